// Colouring, playback and distance queries on a path of 10 million segments.
#include <benchmark/benchmark.h>

#include <mutex>
#include <random>
#include <vector>

#include "toolpath/path_store.h"
#include "toolpath/path_styles.h"
#include "velmo_toolpath.h"
#include "view/toolpath_view.h"

namespace {

constexpr std::uint32_t kSegments = 10'000'000;

// Built once for all benchmarks: a zig-zag with varying height, two segments per block, a rapid
// every 50 segments, times and job ranges.
ToolpathView* bigView()
{
    // The static initialiser runs on the first call only, and the view is never destroyed. Since
    // all benchmarks here share it, one that changes its styles or playback must put them back.
    static ToolpathView* view = [] {
        ToolpathView* v = tp_create();
        velmo::clearToolpath(v->path);
        v->path.pathVertices.reserve(2ull * kSegments);
        v->path.sourceIds.reserve(kSegments);
        v->path.pathSegments.reserve(kSegments);
        v->path.segmentColors.reserve(kSegments);
        v->path.cumulativeTimes.reserve(kSegments);
        double a[3] = {0, 0, 0};
        for (std::uint32_t i = 0; i < kSegments; ++i) {
            // X advances by 0.25, Y switches between 5 and 0, and Z falls to -9.99 before it
            // starts again at 0. Copying b into a below makes each segment begin where the last
            // one ended.
            const double b[3] = {a[0] + 0.25, (i & 1) ? 0.0 : 5.0, -static_cast<double>(i % 1000) * 0.01};
            const std::uint32_t color = i % 50 == 0 ? velmo::kRapidColor : velmo::kFeedColor;
            // The source id has 1 in its top byte and a block number from 1 below it, shared by
            // two segments: i = 0 and 1 give block 1, the last i gives 5000000, which still fits
            // in 24 bits. A failed append aborts, as every benchmark here needs the full path.
            if (!velmo::appendSegment(v->path, a, b, color, (1u << 24) | (i / 2 + 1)))
                std::abort();
            // Added by hand after each append, so that the list has one time per segment.
            v->path.cumulativeTimes.push_back(static_cast<float>(i) * 0.01f);
            a[0] = b[0];
            a[1] = b[1];
            a[2] = b[2];
        }
        velmo::finishLoad(velmo::pathModel(*v));
        std::vector<JobColorRange> jobs;
        // Ten adjoining ranges of 500000 blocks, from 1 to 500000 up to 4500001 to 5000000, so
        // each block of the path belongs to exactly one job.
        for (std::uint32_t j = 0; j < 10; ++j)
            jobs.push_back(
                {(1u << 24) | (j * 500'000 + 1), (1u << 24) | ((j + 1) * 500'000), 0x102030FFu * (j + 1)});
        tp_set_job_colors(v, jobs.data(), jobs.size());
        return v;
    }();
    return view;
}

void BM_ApplyStyles(benchmark::State& state)
{
    ToolpathView* v = bigView();
    // Taken once before the loop because pathApplyStyles is called directly on the view's data;
    // the cost of locking is not timed.
    std::lock_guard lock(v->viewMutex);
    v->styles.pathColorMode = static_cast<int>(state.range(0));
    for (auto _ : state)
        velmo::pathApplyStyles(velmo::pathModel(*v));
    v->styles.pathColorMode = 0;
    state.SetItemsProcessed(state.iterations() * kSegments);
}
BENCHMARK(BM_ApplyStyles)->Arg(0)->Arg(8)->Unit(benchmark::kMillisecond)->MinTime(0.5);

// One playback step: the position moves on by a little every call.
void BM_PlaybackStep(benchmark::State& state)
{
    ToolpathView* v = bigView();
    const auto mode = static_cast<std::uint32_t>(state.range(0));
    const double total = tp_total_length(v);
    double position = 0.0;
    tp_set_playback_view(v, mode, position, 50.0); // a job-mode view builds its job starts once here
    for (auto _ : state) {
        // A segment is about 5 long, so it takes 13 or 14 steps to cross one and most calls stay
        // within the same segment. Past the end, the position goes back to 0.
        position += 0.37;
        if (position > total)
            position = 0.0;
        tp_set_playback_view(v, mode, position, 50.0);
    }
    // Back to mode 0, because the view is shared with the other benchmarks.
    tp_set_playback_view(v, 0, 0.0, 500.0);
}
BENCHMARK(BM_PlaybackStep)->Arg(1)->Arg(3)->Arg(4)->Unit(benchmark::kMicrosecond);

// The fixed seed gives both distance benchmarks the same queries, spread over the whole path.
std::vector<double> randomDistances()
{
    std::mt19937_64 rng(7);
    std::uniform_real_distribution<double> pick(0.0, tp_total_length(bigView()));
    // The length must stay a power of two: the callers wrap their index with & (size - 1), so
    // 65536 becomes 0 again.
    std::vector<double> d(1 << 16);
    for (double& x : d)
        x = pick(rng);
    return d;
}

void BM_PositionAtDistance(benchmark::State& state)
{
    ToolpathView* v = bigView();
    const std::vector<double> d = randomDistances();
    std::size_t i = 0;
    float out[3];
    for (auto _ : state) {
        benchmark::DoNotOptimize(tp_position_at_distance(v, d[i++ & (d.size() - 1)], out));
        benchmark::DoNotOptimize(out);
    }
}
BENCHMARK(BM_PositionAtDistance)->Unit(benchmark::kNanosecond);

void BM_SourceAtDistance(benchmark::State& state)
{
    // The view and the distances are ready before the loop, so building the path is not timed.
    ToolpathView* v = bigView();
    const std::vector<double> d = randomDistances();
    std::size_t i = 0;
    for (auto _ : state)
        benchmark::DoNotOptimize(tp_source_at_distance(v, d[i++ & (d.size() - 1)]));
}
BENCHMARK(BM_SourceAtDistance)->Unit(benchmark::kNanosecond);

} // namespace
