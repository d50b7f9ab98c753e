// Speed of the advance and the batched cut on the headless software rasteriser: the same sweeps
// queued and applied in tiled batches or cut one at a time, and the upload of long programs. Run by
// hand; llvmpipe's thread count (LP_NUM_THREADS) and the machine's load shape every figure, so both
// are printed with them.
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
#include "bench/gpu/gpu_bench_support.h"
#include "testing/gl_fixture.h"
#include "velmo_toolpath.h"

namespace {

const bool contextNoted = velmo::bench::noteMachineContext();

using Stock = velmo::bench::BenchStock<8>;

constexpr float pitch = 0.1f;

// 1000 x 1000 columns at pitch 0.1, 50 high.
bool initialize(DexelStock* stock)
{
    const float min[3] = {0, 0, 0};
    const float max[3] = {100, 100, 50};
    return tp_dexel_initialize(stock, min, max, pitch) == 1;
}

void add(std::vector<float>& program, const float a[3], const float b[3], float kind, float diameter, float length,
         float profile = 0.0f)
{
    program.insert(program.end(),
                   {a[0], a[1], a[2], b[0], b[1], b[2], diameter, length, kind, 1.0f, 0.0f, 0.0f, 1.0f, profile});
}

// Flat D10 roughing: three levels of zig-zag passes 6 apart over the whole box.
std::vector<float> roughing()
{
    std::vector<float> program;
    for (int level = 0; level < 3; ++level) {
        const float z = 46.0f - 4.0f * static_cast<float>(level);
        for (int pass = 0; pass < 17; ++pass) {
            const float y = 2.0f + 6.0f * static_cast<float>(pass);
            const float a[3] = {pass % 2 ? 98.0f : 2.0f, y, z};
            const float b[3] = {pass % 2 ? 2.0f : 98.0f, y, z};
            add(program, a, b, 0.0f, 10.0f, 20.0f);
        }
    }
    return program;
}

// Ball D6 finishing (or the same path with a ball-shaped profile): passes 1 apart over a wavy
// surface in the middle of the box, in steps of 1.
std::vector<float> finishing(float kind)
{
    std::vector<float> program;
    auto surface = [](float x, float y) { return 36.0f + 3.0f * std::sin(x / 7.0f) * std::cos(y / 9.0f); };
    for (int pass = 0; pass < 50; ++pass) {
        const float y = 25.0f + static_cast<float>(pass);
        for (int step = 0; step < 50; ++step) {
            const float x0 = 25.0f + static_cast<float>(step);
            const float a[3] = {x0, y, surface(x0, y)};
            const float b[3] = {x0 + 1.0f, y, surface(x0 + 1.0f, y)};
            add(program, a, b, kind, 6.0f, 12.0f);
        }
    }
    return program;
}

// Columns inside each sweep's box: the work figure of a cut.
double columnSweeps(const std::vector<float>& program)
{
    double total = 0.0;
    for (std::size_t i = 0; i < program.size(); i += 14) {
        const float* r = &program[i];
        const double reach = r[8] == 2.0f ? 3.0 : r[6] / 2.0;
        auto cells = [&](float a, float b) {
            const double lo = std::max(0.0, std::min(a, b) - reach);
            const double hi = std::min(100.0, std::max(a, b) + reach);
            return std::floor(hi / pitch) - std::floor(lo / pitch) + 1.0;
        };
        total += cells(r[0], r[3]) * cells(r[1], r[4]);
    }
    return total;
}

// A ball of radius 3 as a profile: one arc piece from the tip to the equator, then the shank.
std::vector<float> ballProfile()
{
    std::vector<float> p(24, 0.0f);
    p[0] = 0.0f;
    p[1] = 12.0f;
    p[2] = 3.0f;
    p[3] = 2.0f;
    const float arc[4] = {3.0f, 0.0f, 3.0f, 3.0f};
    const float shank[4] = {12.0f, 0.0f, 3.0f, 0.0f};
    std::copy(arc, arc + 4, p.begin() + 4);
    std::copy(shank, shank + 4, p.begin() + 8);
    return p;
}

std::vector<float> programOf(int which)
{
    switch (which) {
    case 0:
        return roughing();
    case 1:
        return finishing(1.0f);
    default:
        return finishing(2.0f);
    }
}

const char* const names[] = {"flat D10 roughing", "ball D6 finishing", "ball-shaped profile"};

// Arguments: program (0 roughing, 1 finishing, 2 profile finishing), skip (0/1), batched (0/1).
void BM_Cut(benchmark::State& state)
{
    Stock s;
    if (!s.stock || !initialize(s.stock)) {
        state.SkipWithError("no GL stock");
        return;
    }
    const int which = static_cast<int>(state.range(0));
    const bool batched = state.range(2) != 0;
    const std::vector<float> profile = ballProfile();
    if (tp_dexel_profiles(s.stock, profile.data(), 1) != 1) {
        state.SkipWithError("profile refused");
        return;
    }
    const std::vector<float> program = programOf(which);
    tp_dexel_set_cut_skip(s.stock, static_cast<int>(state.range(1)));
    if (!batched)
        s.stock->recordCutProgram.reset();
    for (auto _ : state) {
        state.PauseTiming();
        if (!initialize(s.stock) || tp_dexel_program(s.stock, program.data(), program.size() / 14) != 1) {
            state.SkipWithError("program refused");
            return;
        }
        glFinish();
        state.ResumeTiming();
        float out[4];
        if (tp_dexel_advance(s.stock, 1e9, out) != 1 ||
            tp_dexel_catch_up(s.stock, ~std::uint64_t{0}, nullptr) != 1) {
            state.SkipWithError("cut failed");
            return;
        }
        glFinish();
    }
    state.SetLabel(std::string(names[which]) + (batched ? ", batched" : ", immediate") +
                   (state.range(1) ? ", skip on" : ", skip off"));
    state.counters["column-sweeps/s"] = benchmark::Counter(
        columnSweeps(program) * static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
    state.counters["records"] = static_cast<double>(program.size() / 14);
    if (batched)
        state.counters["batchBudget"] = static_cast<double>(s.stock->batchBudget);
}
BENCHMARK(BM_Cut)
    ->ArgsProduct({{0, 1, 2}, {1, 0}, {1, 0}})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(2);
VELMO_BENCH_TARGET(BM_Cut, "column-sweeps/s", ">= 17e6 for flat and ball, batched, at default threads");
VELMO_BENCH_TARGET(BM_Cut, "time", "batched no slower than immediate for the finishing pass");

// The apply-all loop's settled budget and the time of one batch at it, on the finishing pass
// repeated until the budget stops moving.
void BM_SettledBudget(benchmark::State& state)
{
    Stock s;
    if (!s.stock || !initialize(s.stock)) {
        state.SkipWithError("no GL stock");
        return;
    }
    const std::vector<float> program = finishing(1.0f);
    double batchMs = 0.0;
    double batches = 0.0;
    for (auto _ : state) {
        if (!initialize(s.stock) || tp_dexel_program(s.stock, program.data(), program.size() / 14) != 1) {
            state.SkipWithError("program refused");
            return;
        }
        float out[4];
        tp_dexel_advance(s.stock, 1e9, out);
        while (s.stock->cutQueue.size() > s.stock->firstUnapplied) {
            const auto start = std::chrono::steady_clock::now();
            if (tp_dexel_catch_up(s.stock, s.stock->batchBudget, nullptr) != 1) {
                state.SkipWithError("catch-up failed");
                return;
            }
            glFinish();
            batchMs += std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
            batches += 1.0;
        }
        tp_dexel_catch_up(s.stock, ~std::uint64_t{0}, nullptr);
    }
    state.counters["batchBudget"] = static_cast<double>(s.stock->batchBudget);
    state.counters["batch ms"] = batches > 0.0 ? batchMs / batches : 0.0;
}
BENCHMARK(BM_SettledBudget)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(4);
VELMO_BENCH_TARGET(BM_SettledBudget, "batch ms", "80 to 300 ms at the settled budget");

// Upload of a program of state.range(0) straight motions (the hierarchy build included).
void BM_Upload(benchmark::State& state)
{
    Stock s;
    if (!s.stock || !initialize(s.stock)) {
        state.SkipWithError("no GL stock");
        return;
    }
    const std::size_t count = static_cast<std::size_t>(state.range(0));
    std::vector<float> program;
    program.reserve(count * 14);
    float a[3] = {1, 1, 40};
    for (std::size_t i = 0; i < count; ++i) {
        const float t = static_cast<float>(i) * 1e-3f;
        const float b[3] = {50.0f + 45.0f * std::cos(t), 50.0f + 45.0f * std::sin(t * 1.3f),
                            30.0f + 5.0f * std::sin(t * 0.1f)};
        add(program, a, b, 1.0f, 6.0f, 12.0f);
        std::copy(b, b + 3, a);
    }
    for (auto _ : state) {
        if (tp_dexel_program(s.stock, program.data(), count) != 1) {
            state.SkipWithError("program refused");
            return;
        }
    }
    state.counters["motions/s"] = benchmark::Counter(static_cast<double>(count * state.iterations()),
                                                     benchmark::Counter::kIsRate);
}
BENCHMARK(BM_Upload)->Arg(1000000)->Arg(4000000)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);
VELMO_BENCH_TARGET(BM_Upload, "motions/s", ">= 0.5e6");

} // namespace
