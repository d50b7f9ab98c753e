// Speed of the surface mesh on the headless software rasteriser: full builds of the four levels of
// detail on machined 512 x 512 and 1448 x 1448-column stocks, the fixed cost of a patch after a small
// batched cut, and the level draw at a 512 x 512 viewport. Run by hand; llvmpipe's thread count
// (LP_NUM_THREADS) and the machine's load shape every figure, so both are printed with them.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "bench/bench_target.h"
#include "bench/gpu/gpu_bench_support.h"
#include "gpu/dexel/dexel_stock.h"
#include "gpu/dexel/draw/draw_view.h"
#include "gpu/dexel/mesh/surface_mesh.h"
#include "gpu/gl/gl_entries.h"
#include "velmo_toolpath.h"

namespace {

const bool contextNoted = velmo::bench::noteMachineContext();

constexpr int viewport = 512;
constexpr float pitch = 0.1f;
constexpr float height = 30.0f;
// Short ball passes kept back from the machining, one advanced before each measured patch.
constexpr int tailMotions = 96;

velmo::test::HeadlessGl* context()
{
    return velmo::bench::gpuContext(viewport);
}

void add(std::vector<float>& program, float x0, float y0, float z0, float x1, float y1, float z1, float kind,
         float diameter, float cuts = 1.0f)
{
    program.insert(program.end(),
                   {x0, y0, z0, x1, y1, z1, diameter, 3.0f * diameter, kind, cuts, 0.0f, 0.0f, 1.0f, 0.0f});
}

// A part of side columns * pitch: a flat D6 zig-zag pocket in three levels over the middle, ball D4
// finishing passes 1 apart in steps of 1 over a wavy surface on the whole top, then the tail of
// short ball D6 passes scattered over the part, each joined to the next by a rapid above the stock.
std::vector<float> machining(int columns, int& tailStart)
{
    const float side = static_cast<float>(columns) * pitch;
    std::vector<float> program;
    const float lo = 0.15f * side;
    const float hi = 0.85f * side;
    for (int level = 0; level < 3; ++level) {
        const float z = height - 4.0f - 4.0f * static_cast<float>(level);
        const int passes = static_cast<int>((hi - lo) / 4.0f);
        for (int pass = 0; pass <= passes; ++pass) {
            const float y = lo + 4.0f * static_cast<float>(pass);
            const bool back = pass % 2 != 0;
            add(program, back ? hi : lo, y, z, back ? lo : hi, y, z, 0.0f, 6.0f);
            if (pass < passes)
                add(program, back ? lo : hi, y, z, back ? lo : hi, y + 4.0f, z, 0.0f, 6.0f);
        }
    }
    auto surface = [&](float x, float y) { return height - 2.5f + 1.5f * std::sin(x / 5.0f) * std::cos(y / 6.0f); };
    const int steps = static_cast<int>(side) - 1;
    for (int pass = 0; pass < steps; ++pass) {
        const float y = 0.5f + static_cast<float>(pass);
        for (int step = 0; step < steps; ++step) {
            const float x0 = 0.5f + static_cast<float>(pass % 2 ? steps - step : step);
            const float x1 = x0 + (pass % 2 ? -1.0f : 1.0f);
            add(program, x0, y, surface(x0, y), x1, y, surface(x1, y), 1.0f, 4.0f);
        }
    }
    tailStart = static_cast<int>(program.size() / 14);
    for (int i = 0; i < tailMotions; ++i) {
        // A spread of places over the part from a fixed quasi-random sequence.
        const float u = std::fmod(0.618034f * static_cast<float>(i + 1), 1.0f);
        const float v = std::fmod(0.754878f * static_cast<float>(i + 1), 1.0f);
        const float x = 4.0f + u * (side - 12.0f);
        const float y = 4.0f + v * (side - 8.0f);
        const float z = height - 5.0f;
        add(program, x, y, height + 5.0f, x, y, z, 1.0f, 6.0f, 0.0f);
        add(program, x, y, z, x + 3.0f, y, z, 1.0f, 6.0f);
        add(program, x + 3.0f, y, z, x + 3.0f, y, height + 5.0f, 1.0f, 6.0f, 0.0f);
    }
    return program;
}

// A machined stock of columns x columns, shared by the benchmarks of one process.
struct Machined {
    DexelStock* stock = nullptr;
    int tailStart = 0;
    int tailDone = 0;
    std::string error;
    ~Machined() { tp_dexel_destroy(stock); }
};

Machined* machined(int columns)
{
    static std::map<int, std::unique_ptr<Machined>> stocks;
    auto& slot = stocks[columns];
    if (slot)
        return slot->stock ? slot.get() : nullptr;
    slot = std::make_unique<Machined>();
    if (!context())
        return nullptr;
    DexelStock* s = tp_dexel_create();
    // The side rounded down to a float whose column count is exactly columns.
    float side = static_cast<float>(columns) * pitch;
    while (std::ceil(static_cast<double>(side) / pitch) > columns)
        side = std::nextafter(side, 0.0f);
    const float min[3] = {0, 0, 0};
    const float max[3] = {side, side, height};
    std::vector<float> program = machining(columns, slot->tailStart);
    float out[4];
    if (!s || tp_dexel_initialize(s, min, max, pitch) != 1 || s->grid.nx != columns ||
        tp_dexel_program(s, program.data(), program.size() / 14) != 1 ||
        tp_dexel_advance(s, s->endDistances[static_cast<std::size_t>(slot->tailStart) - 1], out) != 1 ||
        tp_dexel_catch_up(s, ~std::uint64_t{0}, nullptr) != 1) {
        tp_dexel_destroy(s);
        return nullptr;
    }
    // Every level is built at once when asked; the draw never patches within a frame.
    tp_dexel_set_surface_mesh(s, 2);
    tp_dexel_set_surface_mesh_patches(s, 0.0f, 64);
    slot->stock = s;
    return slot.get();
}

struct Built {
    double countedQuads = 0.0;
    double buildMs = 0.0;
    double msPerChunk = 0.0;
    double liveQuads = 0.0;
};

bool build(DexelStock* s, int level, Built& out)
{
    if (tp_dexel_set_surface_mesh_level(s, 1 << level) != 1)
        return false;
    double r[19] = {};
    if (tp_dexel_surface_mesh(s, 3, r, 19) != 1)
        return false;
    out.countedQuads = r[0];
    out.buildMs = r[2];
    out.liveQuads = r[8];
    out.msPerChunk = s->meshLevels[level].msPerChunk;
    return true;
}

// Arguments: columns per side, level. Each iteration rebuilds the level; its time is the build
// time of the report. Beside it, level 0 is rebuilt untimed so that the cost per lattice quad of
// the coarser levels is compared within one run.
void BM_BuildLevel(benchmark::State& state)
{
    const int columns = static_cast<int>(state.range(0));
    const int level = static_cast<int>(state.range(1));
    Machined* m = machined(columns);
    if (!m) {
        state.SkipWithError("no machined GL stock");
        return;
    }
    Built b;
    Built base;
    // The first build compiles the programs; it is not measured.
    if (!build(m->stock, level, b) || !build(m->stock, 0, base)) {
        state.SkipWithError((std::string("build failed: ") + tp_dexel_error()).c_str());
        return;
    }
    double levelMs = 0.0;
    double baseMs = 0.0;
    double quads = 0.0;
    double baseQuads = 0.0;
    double chunkMs = 0.0;
    for (auto _ : state) {
        if (!build(m->stock, level, b)) {
            state.SkipWithError("build failed");
            return;
        }
        state.SetIterationTime(b.buildMs / 1000.0);
        levelMs += b.buildMs;
        quads += b.countedQuads;
        chunkMs += b.msPerChunk;
        if (level > 0) {
            if (!build(m->stock, 0, base)) {
                state.SkipWithError("build failed");
                return;
            }
            baseMs += base.buildMs;
            baseQuads += base.countedQuads;
        }
    }
    const double n = static_cast<double>(state.iterations());
    state.counters["lattice quads"] = b.countedQuads;
    state.counters["live quads"] = b.liveQuads;
    state.counters["lattice quads/s"] = quads / (levelMs / 1000.0);
    state.counters["msPerChunk"] = chunkMs / n;
    state.counters["ns/lattice quad"] = 1e6 * levelMs / quads;
    if (level > 0)
        state.counters["per quad vs level 0"] = (levelMs / quads) / (baseMs / baseQuads);
    state.SetLabel(std::to_string(columns) + "^2 columns, level " + std::to_string(level));
}
BENCHMARK(BM_BuildLevel)
    ->ArgsProduct({{512, 1448}, {0, 1, 2, 3}})
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime()
    ->Iterations(3);
VELMO_BENCH_TARGET("BM_BuildLevel/512/0", "lattice quads/s", ">= 0.5e6");
VELMO_BENCH_TARGET("BM_BuildLevel/1448/0", "lattice quads/s", ">= 0.5e6");
VELMO_BENCH_TARGET("BM_BuildLevel/512/0", "msPerChunk", "<= 40 ms");
VELMO_BENCH_TARGET("BM_BuildLevel/1448/0", "msPerChunk", "<= 40 ms");
VELMO_BENCH_TARGET(BM_BuildLevel, "per quad vs level 0", "<= 2 (level 3)");

// Argument: columns per side. Each iteration advances one short ball pass of the tail, applies it
// in a batch and patches the dirty chunks of level 0; the overhead is the patch time beyond the
// built level's msPerChunk for each chunk patched.
void BM_PatchOverhead(benchmark::State& state)
{
    const int columns = static_cast<int>(state.range(0));
    Machined* m = machined(columns);
    Built b;
    if (!m || !build(m->stock, 0, b)) {
        state.SkipWithError("no machined GL stock");
        return;
    }
    DexelStock* s = m->stock;
    double overhead = 0.0;
    double chunks = 0.0;
    double patchMs = 0.0;
    auto step = [&](double& ms, double& patched) {
        if (m->tailDone >= tailMotions)
            return false;
        // Through the rapid in, the pass and into the rapid out.
        const std::size_t pass = static_cast<std::size_t>(m->tailStart + 3 * m->tailDone + 1);
        const double distance = 0.5 * (s->endDistances[pass] + s->endDistances[pass + 1]);
        ++m->tailDone;
        float out[4];
        if (tp_dexel_advance(s, distance, out) != 1 || tp_dexel_catch_up(s, ~std::uint64_t{0}, nullptr) != 1)
            return false;
        glFinish();
        double r[19] = {};
        if (tp_dexel_surface_mesh(s, 2, r, 19) != 1 || r[7] != 1.0)
            return false;
        ms = r[17];
        patched = r[18];
        return true;
    };
    double ms = 0.0;
    double patched = 0.0;
    if (!step(ms, patched)) { // the first patch allocates the scratch
        state.SkipWithError("patch failed");
        return;
    }
    for (auto _ : state) {
        if (!step(ms, patched)) {
            state.SkipWithError("patch failed");
            return;
        }
        state.SetIterationTime(ms / 1000.0);
        patchMs += ms;
        chunks += patched;
        overhead += std::max(ms - patched * b.msPerChunk, 0.0);
    }
    const double n = static_cast<double>(state.iterations());
    state.counters["updateOverheadMs"] = overhead / n;
    state.counters["reported overhead"] = s->meshLevels[0].updateOverheadMs;
    state.counters["chunks/patch"] = chunks / n;
    state.counters["msPerChunk"] = b.msPerChunk;
    state.SetLabel(std::to_string(columns) + "^2 columns, level 0");
}
BENCHMARK(BM_PatchOverhead)->Arg(512)->Arg(1448)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(24);
VELMO_BENCH_TARGET(BM_PatchOverhead, "updateOverheadMs", "<= 20 ms");

// An oblique orthographic view of the whole part filling the viewport.
void lookAtPart(float side)
{
    glViewport(0, 0, viewport, viewport);
    glMatrixMode(GL_PROJECTION);
    glLoadIdentity();
    const double r = 0.8 * side;
    glOrtho(-r, r, -r, r, -4.0 * side, 4.0 * side);
    glMatrixMode(GL_MODELVIEW);
    glLoadIdentity();
    glRotated(-55.0, 1, 0, 0);
    glRotated(-30.0, 0, 0, 1);
    glTranslated(-0.5 * side, -0.5 * side, -0.5 * height);
}

// Argument: level. The 512^2 part drawn at each level into a 512 x 512 viewport, chunks culled
// against the view (none is, the whole part is in view).
void BM_LevelDraw(benchmark::State& state)
{
    const int level = static_cast<int>(state.range(0));
    Machined* m = machined(512);
    Built b;
    if (!m || !build(m->stock, level, b)) {
        state.SkipWithError("no machined GL stock");
        return;
    }
    DexelStock* s = m->stock;
    lookAtPart(static_cast<float>(512) * pitch);
    const velmo::CapturedView view = velmo::captureView();
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    if (!velmo::dexelDrawMeshLevel(*s, level, view)) { // compiles the draw program
        state.SkipWithError("draw failed");
        return;
    }
    glFinish();
    double drawn = 0.0;
    for (auto _ : state) {
        state.PauseTiming();
        glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
        glFinish();
        state.ResumeTiming();
        if (!velmo::dexelDrawMeshLevel(*s, level, view)) {
            state.SkipWithError("draw failed");
            return;
        }
        glFinish();
        drawn += static_cast<double>(s->quadsDrawn);
    }
    state.counters["quads"] = static_cast<double>(s->quadsDrawn);
    state.counters["quads/s"] = benchmark::Counter(drawn, benchmark::Counter::kIsRate);
    state.SetLabel("512^2 columns at a 512 x 512 viewport, level " + std::to_string(level));
}
BENCHMARK(BM_LevelDraw)->DenseRange(0, 3)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(10);
VELMO_BENCH_TARGET("BM_LevelDraw/0", "quads/s", ">= 1e6");

} // namespace
