// Rebuild of the picking bins for a million segments at 1920 x 1080, with the path filling the view
// (distance 120), seen close up (1) and very close up (0.01), where almost every segment runs off
// the screen.
#include <benchmark/benchmark.h>

#include <cmath>
#include <vector>

#include "view/toolpath_view.h"

namespace {

// A zigzag raster of n segments over a 100 x 100 square, rows of 1000 segments.
ToolpathView* makeView(std::int64_t n)
{
    std::vector<SegmentCoords> segments(static_cast<std::size_t>(n));
    std::vector<std::uint32_t> colors(segments.size(), 0x58C780FFu);
    std::vector<std::uint32_t> ids(segments.size());
    const std::int64_t perRow = 1000;
    const double step = 100.0 / perRow;
    const double rows = static_cast<double>((n + perRow - 1) / perRow);
    for (std::int64_t i = 0; i < n; ++i) {
        const std::int64_t row = i / perRow;
        const std::int64_t col = i % perRow;
        const double y = -50.0 + 100.0 * row / rows;
        const double x0 = -50.0 + (row % 2 == 0 ? col : perRow - col) * step;
        const double x1 = x0 + (row % 2 == 0 ? step : -step);
        const float z = static_cast<float>(std::sin(0.01 * static_cast<double>(i)));
        segments[i] = {{static_cast<float>(x0), static_cast<float>(y), z},
                       {static_cast<float>(x1), static_cast<float>(y), z}};
        ids[i] = static_cast<std::uint32_t>(i + 1);
    }
    ToolpathView* view = tp_create();
    tp_set_segments(view, segments.data(), colors.data(), ids.data(), segments.size());
    return view;
}

// Target: at most 100 ms per rebuild at every distance.
void BM_PickRebuild(benchmark::State& state)
{
    const float distance = static_cast<float>(state.range(0)) / 100.0f;
    ToolpathView* view = makeView(1000000);
    std::uint32_t hits = 0;
    for (auto _ : state) {
        view->drawn.pickGridDirty = true;
        hits += tp_pick(view, 960, 540, 1920, 1080, 20.0f, 30.0f, 0.0f, distance, 0.0f, 0.0f, 0.0f, 8.0f) != 0;
    }
    benchmark::DoNotOptimize(hits);
    state.counters["distance"] = distance;
    tp_destroy(view);
}
BENCHMARK(BM_PickRebuild)->Arg(12000)->Arg(100)->Arg(1)->Unit(benchmark::kMillisecond);

// A pick with the bins in place: nine tile lists at most.
void BM_PickReuse(benchmark::State& state)
{
    ToolpathView* view = makeView(1000000);
    std::uint32_t hits = 0;
    for (auto _ : state)
        hits += tp_pick(view, 960, 540, 1920, 1080, 20.0f, 30.0f, 0.0f, 120.0f, 0.0f, 0.0f, 0.0f, 8.0f) != 0;
    benchmark::DoNotOptimize(hits);
    tp_destroy(view);
}
BENCHMARK(BM_PickReuse)->Unit(benchmark::kMicrosecond);

} // namespace
