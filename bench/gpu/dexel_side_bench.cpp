// Cost of the tri-dexel side grids on the headless software rasteriser: the same immediate flat and
// ball sweeps with the side grids off (argument 0) and on (argument 1), run side by side so that
// the ratio holds under the machine's load, which is printed with the figures.
#include <benchmark/benchmark.h>

#include <cstdint>

#include "gpu/dexel/dexel_stock.h"
#include "bench/gpu/gpu_bench_support.h"
#include "testing/gl_fixture.h"
#include "velmo_toolpath.h"

namespace {

const bool contextNoted = velmo::bench::noteMachineContext();

velmo::test::HeadlessGl* context()
{
    return velmo::bench::gpuContext(8);
}

// 40 x 40 x 20 at pitch 0.1: 400 x 400 main columns, 400 x 200 and 200 x 400 side columns; 24
// level roughing sweeps of a flat D6 and 24 finishing ramps of a ball D4 across it per iteration.
void BM_SweepsWithSideGrids(benchmark::State& state)
{
    DexelStock* stock = context() ? tp_dexel_create() : nullptr;
    if (!stock) {
        state.SkipWithError("no GL stock");
        return;
    }
    const float min[3] = {0, 0, 0};
    const float max[3] = {40, 40, 20};
    tp_dexel_set_tri_dexel(stock, static_cast<int>(state.range(0)));
    // The side programs build on their first use: not part of the figure.
    const float a0[3] = {-4, 20, 16};
    const float b0[3] = {44, 20, 16};
    if (tp_dexel_initialize(stock, min, max, 0.1f) != 1 || tp_dexel_cut(stock, a0, b0, 0, 6, 30) != 1) {
        state.SkipWithError("no cut");
        tp_dexel_destroy(stock);
        return;
    }
    std::int64_t sweeps = 0;
    for (auto _ : state) {
        state.PauseTiming();
        if (tp_dexel_initialize(stock, min, max, 0.1f) != 1) {
            state.SkipWithError("initialise failed");
            break;
        }
        glFinish();
        state.ResumeTiming();
        for (int i = 0; i < 24; ++i) {
            const float y = 1.0f + 1.6f * static_cast<float>(i);
            const float a[3] = {-4, y, 16};
            const float b[3] = {44, y, 16};
            tp_dexel_cut(stock, a, b, 0, 6, 30);
            const float c[3] = {-2, y, 12};
            const float d[3] = {42, y + 0.5f, 14};
            tp_dexel_cut(stock, c, d, 1, 4, 30);
        }
        glFinish();
        sweeps += 48;
    }
    state.counters["sweeps/s"] = benchmark::Counter(static_cast<double>(sweeps), benchmark::Counter::kIsRate);
    tp_dexel_destroy(stock);
}
BENCHMARK(BM_SweepsWithSideGrids)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace
