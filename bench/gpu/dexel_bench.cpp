// Speed of the GPU dexel stock on the headless software rasteriser: fill, carve, immediate cuts,
// read-back and checkpoint. Run by hand; llvmpipe's thread count (LP_NUM_THREADS) and the machine's
// load shape every figure, so both are printed with them.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "gpu/dexel/dexel_stock.h"
#include "gpu/gl/gl_entries.h"
#include "bench/gpu/gpu_bench_support.h"
#include "testing/gl_fixture.h"
#include "velmo_toolpath.h"

namespace {

constexpr double pi = 3.14159265358979323846;

// Initialised at namespace scope so that the call runs at program start, ahead of the benchmarks.
const bool contextNoted = velmo::bench::noteMachineContext();

// Divisor for the per-thread rate of BM_Cut. atoi gives 0 for text that is no number and
// hardware_concurrency may return 0, so anything below 1 becomes 1 and the division stays defined.
int llvmpipeThreads()
{
    const char* threads = std::getenv("LP_NUM_THREADS");
    const int n = threads ? std::atoi(threads) : static_cast<int>(std::thread::hardware_concurrency());
    return n > 0 ? n : 1;
}

using Stock = velmo::bench::BenchStock<8>;

// 100 x 50 at pitch 0.05: 2000000 columns.
bool initializeLarge(DexelStock* stock)
{
    // 100 / 0.05 = 2000 columns by 50 / 0.05 = 1000. The 2e6 in the rates of BM_Fill and BM_Read
    // and the buffer sizes in BM_Read repeat this product, so a change of box or pitch must reach
    // them too.
    const float min[3] = {0, 0, 0};
    const float max[3] = {100, 50, 20};
    return tp_dexel_initialize(stock, min, max, 0.05f) == 1;
}

// The untimed initialise before the loop leaves a grid of the same size behind, so the loop times
// a refill and not the first allocation.
void BM_Fill(benchmark::State& state)
{
    Stock s;
    if (!s.stock || !initializeLarge(s.stock)) {
        state.SkipWithError("no GL stock");
        return;
    }
    for (auto _ : state) {
        if (!initializeLarge(s.stock)) {
            state.SkipWithError("initialise failed");
            break;
        }
        // GL may return before the work is done; without this wait an iteration would time little
        // more than the submission.
        glFinish();
    }
    state.counters["columns/s"] = benchmark::Counter(2e6 * static_cast<double>(state.iterations()),
                                                     benchmark::Counter::kIsRate);
}
// Real time, because the rasteriser works on its own threads and the CPU time of the calling
// thread would miss them. The kIsRate counters divide by the same clock.
BENCHMARK(BM_Fill)->Unit(benchmark::kMillisecond)->UseRealTime();

// The same with new storage every time: two grids of nearly the same size in turn.
void BM_FillNewStorage(benchmark::State& state)
{
    Stock s;
    if (!s.stock) {
        state.SkipWithError("no GL stock");
        return;
    }
    const float min[3] = {0, 0, 0};
    // At pitch 0.05 the second box is one row shorter, about 999 rows against 1000, so the size
    // differs on each call while the work stays nearly equal.
    const float max[2][3] = {{100, 50, 20}, {100, 49.95f, 20}};
    int which = 0;
    double columns = 0.0;
    for (auto _ : state) {
        if (tp_dexel_initialize(s.stock, min, max[which], 0.05f) != 1) {
            state.SkipWithError("initialise failed");
            break;
        }
        glFinish();
        // Summed from the actual grid, since the two sizes differ. The cast comes first so that
        // the product is formed in double.
        columns += static_cast<double>(s.stock->grid.nx) * s.stock->grid.ny;
        which ^= 1;
    }
    state.counters["columns/s"] = benchmark::Counter(columns, benchmark::Counter::kIsRate);
}
BENCHMARK(BM_FillNewStorage)->Unit(benchmark::kMillisecond)->UseRealTime();

// A UV sphere of about state.range(0) triangles carved on 1000 x 1000 columns.
void BM_Carve(benchmark::State& state)
{
    Stock s;
    const float min[3] = {-50, -50, -50};
    const float max[3] = {50, 50, 50};
    if (!s.stock || tp_dexel_initialize(s.stock, min, max, 0.1f) != 1) {
        state.SkipWithError("no GL stock");
        return;
    }
    // Each ring has 2 * rings quads of two triangles, 4 * rings^2 in all, hence the root of a
    // quarter. 10000 gives 50 rings, 100 segments and exactly 10000 triangles; a request that is
    // not four times a square is rounded down.
    const int rings = static_cast<int>(std::sqrt(static_cast<double>(state.range(0)) / 4.0));
    const int segments = 2 * rings;
    std::vector<float> mesh;
    mesh.reserve(static_cast<std::size_t>(rings) * segments * 18);
    // Ring 0 is the pole at +z and ring `rings` the one at -z. The radius of 45 leaves 5 between
    // the sphere and the box on all sides.
    auto point = [&](int ring, int segment, float* out) {
        const double theta = pi * ring / rings;
        const double phi = 2.0 * pi * segment / segments;
        out[0] = static_cast<float>(45.0 * std::sin(theta) * std::cos(phi));
        out[1] = static_cast<float>(45.0 * std::sin(theta) * std::sin(phi));
        out[2] = static_cast<float>(45.0 * std::cos(theta));
    };
    for (int r = 0; r < rings; ++r)
        for (int g = 0; g < segments; ++g) {
            float p[4][3];
            point(r, g, p[0]);
            point(r, g + 1, p[1]);
            point(r + 1, g, p[2]);
            point(r + 1, g + 1, p[3]);
            // Splits the quad along the diagonal from 1 to 2, both halves counter-clockwise seen
            // from outside, so the normals point outwards. At the poles one of the two collapses
            // to a sliver but still counts as a triangle.
            for (int k : {0, 2, 1, 1, 2, 3})
                mesh.insert(mesh.end(), p[k], p[k] + 3);
        }
    const std::size_t triangles = mesh.size() / 9;
    for (auto _ : state) {
        if (tp_dexel_initialize_mesh(s.stock, mesh.data(), triangles) != 1) {
            state.SkipWithError("carve failed");
            break;
        }
        glFinish();
    }
    // The count really built, which can be lower than the argument.
    state.counters["triangles"] = static_cast<double>(triangles);
    state.counters["columns/s"] = benchmark::Counter(1e6 * static_cast<double>(state.iterations()),
                                                     benchmark::Counter::kIsRate);
}
BENCHMARK(BM_Carve)->Arg(10000)->Arg(640000)->Arg(1000000)->Unit(benchmark::kMillisecond)->UseRealTime();

// Level sweeps 20 long at random places and depths over 1000 x 1000 columns; range(0) is the
// cutter kind (0 flat, 1 ball, 2 a ball-shaped profile), range(1) the diameter.
void BM_Cut(benchmark::State& state)
{
    Stock s;
    const float min[3] = {0, 0, 0};
    const float max[3] = {100, 100, 50};
    const float pitch = 0.1f;
    if (!s.stock || tp_dexel_initialize(s.stock, min, max, pitch) != 1) {
        state.SkipWithError("no GL stock");
        return;
    }
    const int kind = static_cast<int>(state.range(0));
    const float diameter = static_cast<float>(state.range(1));
    const float r = diameter / 2.0f;
    if (kind == 2) {
        // Same layout as a ball of radius r: four header values, four for the arc from tip to
        // equator, four for the shank. D 10 gives 0, 20, 5, 2, then 5, 0, 5, 5, then 20, 0, 5, 0;
        // the other twelve floats are zero.
        const float profile[24] = {0, 2 * diameter, r, 2, r, 0, r, r, 2 * diameter, 0, r, 0};
        if (tp_dexel_profiles(s.stock, profile, 1) != 1) {
            state.SkipWithError("profiles refused");
            return;
        }
    }
    // The fixed seed gives all cutter kinds and repeated runs the same sequence of sweeps, so
    // their figures can be compared.
    std::mt19937 rng(11);
    std::uniform_real_distribution<float> place(10.0f, 70.0f);
    std::uniform_real_distribution<float> angle(0.0f, 6.2831853f);
    // Below the stock top at 50, so a sweep over untouched columns goes at least 1 deep. The stock
    // is not refilled between iterations, and later sweeps also cross columns that are already
    // lowered.
    std::uniform_real_distribution<float> depth(30.0f, 49.0f);
    const float up[3] = {0, 0, 1};
    double evaluations = 0.0;
    for (auto _ : state) {
        const float a[3] = {place(rng), place(rng), depth(rng)};
        const float t = angle(rng);
        const float b[3] = {a[0] + 20.0f * std::cos(t), a[1] + 20.0f * std::sin(t), a[2]};
        const int ok = kind == 2 ? tp_dexel_cut_profile(s.stock, a, b, 0, up)
                                 : tp_dexel_cut(s.stock, a, b, kind, diameter, 2 * diameter);
        if (ok != 1) {
            state.SkipWithError("cut failed");
            break;
        }
        // Columns in the sweep's bounding box, both end columns included. D 2 from x 20.05 to
        // 40.05 at y 30.05 gives 410 - 190 + 1 = 221 by 310 - 290 + 1 = 21, so 4641 columns.
        const double w = std::floor((std::max(a[0], b[0]) + r) / pitch) -
                         std::floor((std::min(a[0], b[0]) - r) / pitch) + 1;
        const double h = std::floor((std::max(a[1], b[1]) + r) / pitch) -
                         std::floor((std::min(a[1], b[1]) - r) / pitch) + 1;
        evaluations += w * h;
    }
    glFinish();
    state.counters["sweeps/s"] = benchmark::Counter(static_cast<double>(state.iterations()),
                                                    benchmark::Counter::kIsRate);
    // Bounding-box columns, not columns actually lowered. Dividing by the thread count lets runs
    // with different LP_NUM_THREADS be set side by side.
    state.counters["columns/s/thread"] = benchmark::Counter(evaluations / llvmpipeThreads(),
                                                            benchmark::Counter::kIsRate);
}
// Each kind runs at a small and a large diameter, which separates the cost of the cutter's shape
// from that of the area it covers.
BENCHMARK(BM_Cut)
    ->ArgNames({"kind", "D"})
    ->Args({0, 2})
    ->Args({0, 10})
    ->Args({1, 2})
    ->Args({1, 10})
    ->Args({2, 2})
    ->Args({2, 10})
    ->UseRealTime();

void BM_Read(benchmark::State& state)
{
    Stock s;
    if (!s.stock || !initializeLarge(s.stock)) {
        state.SkipWithError("no GL stock");
        return;
    }
    // 16 floats per column: 8 spans of two floats. That makes 32 million floats, 128 MB, allocated
    // before the loop so that the zero fill is not timed.
    std::vector<float> spans(2000000u * 16u);
    std::vector<std::uint32_t> counts(2000000u);
    std::int32_t status = 0;
    for (auto _ : state)
        if (tp_dexel_read(s.stock, spans.data(), counts.data(), counts.size(), &status) != 1) {
            state.SkipWithError("read failed");
            break;
        }
    state.counters["columns/s"] = benchmark::Counter(2e6 * static_cast<double>(state.iterations()),
                                                     benchmark::Counter::kIsRate);
}
BENCHMARK(BM_Read)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_Checkpoint(benchmark::State& state)
{
    Stock s;
    if (!s.stock || !initializeLarge(s.stock)) {
        state.SkipWithError("no GL stock");
        return;
    }
    for (auto _ : state) {
        // The caller owns the checkpoint. It is released within the same iteration, so copies do
        // not pile up in memory, and the release is part of the measured time.
        DexelCheckpoint* checkpoint = tp_dexel_checkpoint(s.stock);
        if (!checkpoint) {
            state.SkipWithError("checkpoint failed");
            break;
        }
        glFinish();
        tp_dexel_checkpoint_destroy(checkpoint);
    }
}
BENCHMARK(BM_Checkpoint)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace
