// Segments appended per second through the path store, and the bytes the view then holds per
// segment in all of its per-segment lists together.
#include <benchmark/benchmark.h>

#include <vector>

#include "toolpath/path_store.h"
#include "velmo_toolpath.h"
#include "view/toolpath_view.h"

namespace {

// Uses capacity, not size, so that unused reserve counts as held memory. A list that doubles as it
// grows has room for 1048576 entries when it holds 1000000.
template <class T>
double heldBytes(const std::vector<T>& list)
{
    return static_cast<double>(list.capacity() * sizeof(T));
}

double bytesPerSegment(const ToolpathView& v)
{
    // sourceIds has one entry per segment and so gives the count. The sum below is written out by
    // hand: a new per-segment list in the view must be added there or the figure comes out too
    // low. An empty view gives 0.
    const double n = static_cast<double>(v.path.sourceIds.size());
    const double total =
        heldBytes(v.path.pathVertices) + heldBytes(v.drawn.visiblePairs) + heldBytes(v.drawn.highlightVertices) +
        heldBytes(v.path.sourceIds) + heldBytes(v.path.pathSegments) + heldBytes(v.path.segmentColors) +
        heldBytes(v.drawn.segmentVisible) + heldBytes(v.drawn.drawnPrefix) + heldBytes(v.drawn.jobStarts) +
        heldBytes(v.drawn.playbackPartials) + heldBytes(v.path.directionArrows) + heldBytes(v.path.pathDistances) +
        heldBytes(v.path.cumulativeTimes) + heldBytes(v.path.toolAxes) + heldBytes(v.path.blockEnds) +
        heldBytes(v.drawn.visibleBlockEnds) + heldBytes(v.path.distanceIndex) + heldBytes(v.path.distanceTop);
    return n > 0 ? total / n : 0.0;
}

// A reader's load: one block per segment (one move per program line), a zig-zag in XY.
void BM_AppendThroughStore(benchmark::State& state)
{
    const auto n = static_cast<std::uint32_t>(state.range(0));
    double perSegment = 0.0;
    for (auto _ : state) {
        // Creating, filling and destroying the view are all timed. The loop reserves nothing
        // itself, so growth of the lists is part of the result.
        ToolpathView* view = tp_create();
        velmo::clearToolpath(view->path);
        double a[3] = {0, 0, -1};
        for (std::uint32_t i = 0; i < n; ++i) {
            const double b[3] = {a[0] + 0.5, (i & 1) ? 0.0 : 3.0, -1.0};
            if (!velmo::appendSegment(view->path, a, b, velmo::kFeedColor, i + 1))
                state.SkipWithError("bound reached");
            // Keeps one time per segment, next to the entries appendSegment made.
            view->path.cumulativeTimes.push_back(static_cast<float>(i));
            a[0] = b[0];
            a[1] = b[1];
        }
        velmo::finishLoad(velmo::pathModel(*view));
        // Taken after finishLoad, so that lists filled there are included, and before tp_destroy,
        // which ends the view's life.
        perSegment = bytesPerSegment(*view);
        benchmark::DoNotOptimize(view->path.pathDistances.back());
        tp_destroy(view);
    }
    state.SetItemsProcessed(state.iterations() * n);
    state.counters["bytes_per_segment"] = perSegment;
}
// The two sizes fall at different points between capacity steps. For a list that doubles, 1000000
// entries hold 1.05 places per segment, while 1500000 hold 1.40.
BENCHMARK(BM_AppendThroughStore)->Arg(1'000'000)->Arg(1'500'000)->Unit(benchmark::kMillisecond);

// The host's raw input: the same path through tp_set_segments (with the default restyle).
void BM_SetSegments(benchmark::State& state)
{
    const auto n = static_cast<std::size_t>(state.range(0));
    std::vector<SegmentCoords> coords(n);
    std::vector<std::uint32_t> ids(n);
    for (std::size_t i = 0; i < n; ++i) {
        // Z goes from 0 to -3 on even segments and back on odd ones, so consecutive ends meet. The
        // half steps in X are exact in float at this size, which makes the shared points equal.
        coords[i] = SegmentCoords{{0.5f * i, 1.0f, (i & 1) ? -3.0f : 0.0f},
                                  {0.5f * (i + 1), 1.0f, (i & 1) ? 0.0f : -3.0f}};
        ids[i] = static_cast<std::uint32_t>(i + 1);
    }
    double perSegment = 0.0;
    for (auto _ : state) {
        ToolpathView* view = tp_create();
        // The input arrays are built once outside the loop and only read here; the view is new
        // each time, so every iteration starts from empty lists.
        if (tp_set_segments(view, coords.data(), nullptr, ids.data(), n) != 1)
            state.SkipWithError("tp_set_segments failed");
        perSegment = bytesPerSegment(*view);
        tp_destroy(view);
    }
    state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(n));
    state.counters["bytes_per_segment"] = perSegment;
}
BENCHMARK(BM_SetSegments)->Arg(1'000'000)->Unit(benchmark::kMillisecond);

} // namespace
