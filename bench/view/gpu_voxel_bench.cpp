// One diagonal move of the GPU voxel stock on a 256 x 256 x 255 grid, per voxel of the region the
// dispatch covers (target: at most 50 ns per voxel with 8 llvmpipe threads).
#include <benchmark/benchmark.h>

#include <cstdlib>

#include "testing/gl_fixture.h"
#include "view/gpu_voxel_stock.h"
#include "view/toolpath_view.h"

namespace {

struct Context {
    Context() { setenv("LP_NUM_THREADS", "8", 0); }
    velmo::test::HeadlessGl gl{8, 8};
};

Context& context()
{
    static Context c;
    return c;
}

// Ball cutter of diameter 10 from (22, 22) to (172, 172) at mid height: 212 voxels long.
void BM_GpuVoxelDiagonalMove(benchmark::State& state)
{
    if (!context().gl.valid()) {
        state.SkipWithError("no GL context");
        return;
    }
    ToolpathView* view = tp_create();
    const float origin[3] = {0, 0, 0};
    const float start[3] = {22, 22, 100};
    const float end[3] = {172, 172, 100};
    velmo::GpuVoxelMove move{{0, 0, 0}, 1.0f, {22, 22, 100}, {172, 172, 100}, 1, 10.0f, 30.0f};
    velmo::GpuVoxelRegion region;
    if (tp_gpu_stock_initialize(view, 256, 256, 255) != 1 || !velmo::gpuVoxelRegion(view->gpuVoxel, move, region)) {
        state.SkipWithError("no GPU voxel stock");
        tp_destroy(view);
        return;
    }
    std::uint64_t remaining = 0;
    for (auto _ : state) {
        state.PauseTiming();
        tp_gpu_stock_initialize(view, 256, 256, 255);
        tp_gpu_stock_read_count(view, &remaining);
        state.ResumeTiming();
        remaining = tp_gpu_stock_remove(view, origin, 1.0f, start, end, 1, 10.0f, 30.0f);
    }
    benchmark::DoNotOptimize(remaining);
    state.counters["box_voxels"] = static_cast<double>(region.voxels);
    state.counters["time_per_box_voxel"] = benchmark::Counter(
        static_cast<double>(region.voxels) * static_cast<double>(state.iterations()),
        benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    state.counters["removed"] = static_cast<double>(256u * 256u * 255u - remaining);
    tp_destroy(view);
}
BENCHMARK(BM_GpuVoxelDiagonalMove)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace
