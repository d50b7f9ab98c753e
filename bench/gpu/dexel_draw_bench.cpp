// Speed of the stock's draws on the headless software rasteriser: the trace pass with its pixel
// cache (full trace, still frame, pan, one playback step) and the column-box draw against the raster
// column draw. Each benchmark measures its cases side by side in one run and reports their ratios,
// as the machine's load moves every absolute figure. llvmpipe's timer queries read 0, so the host's
// clock around glFinish times everything.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "bench/bench_target.h"
#include "gpu/dexel/dexel_stock.h"
#include "gpu/gl/gl_entries.h"
#include "bench/gpu/gpu_bench_support.h"
#include "testing/gl_fixture.h"
#include "velmo_toolpath.h"

namespace {

const bool contextNoted = velmo::bench::noteMachineContext();

using Stock = velmo::bench::BenchStock<512>;

double elapsedMs(std::chrono::steady_clock::time_point start)
{
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
}

// Runs f between two glFinish calls and returns milliseconds. The first drains work issued earlier
// so that it is not charged to f; the second waits for what f itself issued.
template <class F>
double timed(F&& f)
{
    glFinish();
    const auto start = std::chrono::steady_clock::now();
    f();
    glFinish();
    return elapsedMs(start);
}

// One program record of 14 floats, the stride by which BM_TracePass divides the list: start, end,
// diameter, length 40, then kind 0, a flat cutter.
std::vector<float> motion(float x0, float y0, float z0, float x1, float y1, float z1, float diameter)
{
    return {x0, y0, z0, x1, y1, z1, diameter, 40.0f, 0.0f, 1.0f, 0.0f, 0.0f, 1.0f, 0.0f};
}

// A pocket in a 100 x 100 x 30 box: zig-zag passes over the middle at two depths, count motions in
// all, then 64 short passes in the corner at x, y < 8 for the playback steps.
std::vector<float> pocketProgram(int count, int& pocketMotions)
{
    std::vector<float> records;
    const int rows = std::max(2, count / 2);
    // Even motions cut from x 20 to 80, odd ones step one row in y at x 80. The first half of the
    // rows lies at z 26, the rest at 22. With count 155 there are 77 rows and the depth changes at
    // row 38; the last motion has row 77, which wraps to y 20 and cuts there at z 22.
    for (int i = 0; i < count; ++i) {
        const int row = i / 2;
        const float y = 20.0f + 60.0f * static_cast<float>(row % rows) / static_cast<float>(rows);
        const float z = row < rows / 2 ? 26.0f : 22.0f;
        const auto m = (i % 2 == 0) ? motion(20, y, z, 80, y, z, 6) : motion(80, y, z, 80, y + 60.0f / rows, z, 6);
        records.insert(records.end(), m.begin(), m.end());
    }
    // Also the index of the first corner motion, which is where the caller starts its playback
    // steps.
    pocketMotions = count;
    // Each pass lies 0.1 beside the one before, so a playback step changes a small patch. The
    // corner stays below y 8 while the pocket starts at y 17, so the steps meet material the
    // pocket left alone.
    for (int i = 0; i < 64; ++i) {
        const float x = 1.0f + 0.1f * static_cast<float>(i);
        const auto m = motion(x, 2, 25, x, 6, 25, 2);
        records.insert(records.end(), m.begin(), m.end());
    }
    return records;
}

// tx is applied after the rotations, in eye space, so it slides the picture sideways without
// turning it. The last translation brings the centre of the 100 x 100 x 30 box to the origin;
// stock z is up in GL and stock y runs along -z.
void lookAtStock(double tx)
{
    glMatrixMode(GL_PROJECTION);
    glLoadIdentity();
    glOrtho(-75, 75, -75, 75, -400, 400);
    glMatrixMode(GL_MODELVIEW);
    glLoadIdentity();
    glTranslated(tx, 0.0, 0.0);
    glRotated(50.0, 1, 0, 0);
    glRotated(30.0, 0, 1, 0);
    glTranslated(-50.0, -15.0, 50.0);
}

void BM_TracePass(benchmark::State& state)
{
    Stock s;
    const float min[3] = {0, 0, 0};
    const float max[3] = {100, 100, 30};
    int pocket = 0;
    const std::vector<float> records = pocketProgram(static_cast<int>(state.range(0)), pocket);
    if (!s.stock || tp_dexel_initialize(s.stock, min, max, 0.25f) != 1 ||
        tp_dexel_program(s.stock, records.data(), records.size() / 14) != 1) {
        state.SkipWithError("no GL stock");
        return;
    }
    float out[4];
    // The distance at which the last pocket motion ends. Advancing exactly this far leaves the 64
    // corner motions unplayed for the loop.
    const double pocketEnd = s.stock->endDistances[static_cast<std::size_t>(pocket) - 1];
    tp_dexel_advance(s.stock, pocketEnd, out);
    // The largest possible budget, so the queued pocket cuts are applied here and not during a
    // timed draw.
    tp_dexel_catch_up(s.stock, ~std::uint64_t{0}, nullptr);
    // The view is 150 units wide on 512 pixels, about 0.293 per pixel. The pan below moves by 10
    // whole pixels, about 2.93 units.
    const double pixel = 150.0 / 512.0;
    lookAtStock(0.0);
    tp_dexel_draw(s.stock); // programs built, cache filled
    double full = 0, still = 0, pan = 0, step = 0;
    int corner = pocket;
    for (auto _ : state) {
        lookAtStock(0.0);
        // The invalidation forces a full trace and refills the cache, which the still draw right
        // after it depends on.
        full += timed([&] {
            tp_dexel_surface_cache_invalidate(s.stock);
            tp_dexel_draw(s.stock);
        });
        still += timed([&] { tp_dexel_draw(s.stock); });
        lookAtStock(10.0 * pixel);
        pan += timed([&] { tp_dexel_draw(s.stock); });
        // Back to the first view with an untimed draw, so that the step below measures the change
        // of the stock and not the return from the pan.
        lookAtStock(0.0);
        tp_dexel_draw(s.stock);
        // The bound keeps the index inside the program; 8 iterations use 8 of the 64 corner
        // motions. The advance stays outside the clock, and the first glFinish in timed waits for
        // any GL work it issued.
        if (corner < pocket + 64) {
            tp_dexel_advance(s.stock, s.stock->endDistances[static_cast<std::size_t>(corner)], out);
            ++corner;
        }
        step += timed([&] { tp_dexel_draw(s.stock); });
    }
    const double n = static_cast<double>(state.iterations());
    state.counters["full_ms"] = full / n;
    state.counters["still_ms"] = still / n;
    state.counters["pan_ms"] = pan / n;
    state.counters["step_ms"] = step / n;
    // Ratios of the sums; the iteration count cancels out.
    state.counters["still_ratio"] = still / full;
    state.counters["pan_ratio"] = pan / full;
    state.counters["step_ratio"] = step / full;
}
// The benchmark's own time also covers the untimed draws and the advance, so the counters are the
// figures to read.
BENCHMARK(BM_TracePass)->Arg(155)->Arg(1000)->Iterations(8)->Unit(benchmark::kMillisecond);
VELMO_BENCH_TARGET(BM_TracePass, "still_ratio", "<= 0.1 at >= 1000 motions");
VELMO_BENCH_TARGET(BM_TracePass, "pan_ratio", "<= 0.2");
VELMO_BENCH_TARGET(BM_TracePass, "step_ratio", "<= 0.33");

// 1000 x 1000 columns with a pocket of immediate cuts.
bool pocketGrid(DexelStock* stock)
{
    const float min[3] = {0, 0, 0};
    const float max[3] = {100, 100, 30};
    if (tp_dexel_initialize(stock, min, max, 0.1f) != 1)
        return false;
    // Passes 1.75 apart with a cutter 6 wide overlap. The first 20 run at z 25 up to y 48.25, the
    // rest at z 20 from y 50 to 83.25, which leaves a step across the middle of the floor.
    for (int i = 0; i < 40; ++i) {
        const float y = 15.0f + 1.75f * static_cast<float>(i);
        const float a[3] = {15, y, i < 20 ? 25.0f : 20.0f}, b[3] = {85, y, i < 20 ? 25.0f : 20.0f};
        if (tp_dexel_cut(stock, a, b, 1, 6, 40) != 1)
            return false;
    }
    return true;
}

void BM_ColumnBoxes(benchmark::State& state)
{
    Stock s;
    if (!s.stock || !pocketGrid(s.stock)) {
        state.SkipWithError("no GL stock");
        return;
    }
    lookAtStock(0.0);
    // Both draws run once untimed so that first-use setup does not land in the first iteration.
    velmo::dexelDrawColumnBoxes(*s.stock);
    velmo::dexelDrawColumns(*s.stock);
    double first = 0, second = 0, raster = 0;
    for (auto _ : state) {
        // Makes the next box draw rebuild its list. first therefore includes the rebuild, while
        // second, on the unchanged stock, can reuse the list.
        s.stock->boxListStamp = 0; // as after a cut
        first += timed([&] { velmo::dexelDrawColumnBoxes(*s.stock); });
        second += timed([&] { velmo::dexelDrawColumnBoxes(*s.stock); });
        raster += timed([&] { velmo::dexelDrawColumns(*s.stock); });
    }
    // Four words, as in GL's indirect array draw, where the second is the instance count; that one
    // is reported as the faces.
    std::uint32_t command[4] = {};
    velmo::readGlBuffer(s.stock->boxCommandBuffer.get(), 0, sizeof command, command);
    const double n = static_cast<double>(state.iterations());
    state.counters["faces"] = command[1];
    state.counters["first_ms"] = first / n;
    state.counters["second_ms"] = second / n;
    state.counters["raster_ms"] = raster / n;
    state.counters["second_ratio"] = second / first;
    // Uses second and not first, so a frame of a still stock is compared with the raster draw of
    // the same stock.
    state.counters["box_raster_ratio"] = second / raster;
}
BENCHMARK(BM_ColumnBoxes)->Iterations(5)->Unit(benchmark::kMillisecond);
VELMO_BENCH_TARGET(BM_ColumnBoxes, "second_ratio", "<= 0.8");
VELMO_BENCH_TARGET(BM_ColumnBoxes, "box_raster_ratio", "<= 0.5");

} // namespace
