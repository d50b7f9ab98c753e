// Speed of the analytic trace, its removal certificates, the surface probe and the volume on the
// headless software rasteriser. llvmpipe's thread count and the machine's load shape every figure,
// so both are printed with them; compare the figures of one run with each other.
#include <benchmark/benchmark.h>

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

// Measures a stock held on the GPU, in two groups. The trace, certificate and probe benchmarks
// fill it through zigzagPocket with a long motion program and place the motion cursor at its end;
// the volume and read-back benchmarks use a bare grid from squareGrid. Each benchmark owns its
// stock through Stock, so an early return needs no clean-up, and set-up stays outside the timed
// loop. Certificates have to be updated after the program is loaded and before traceFrame, which
// binds their buffer. GL work is queued, so traceFrame and the certificate loop end in glFinish to
// bring the drawing and dispatches into the measured time.
const bool contextNoted = velmo::bench::noteMachineContext();

// Side of the square viewport in pixels; it is also the framebuffer size passed to BenchStock, so
// the two stay equal.
constexpr int frame = 512;
constexpr float tile = 40.0f;

using Stock = velmo::bench::BenchStock<frame>;

// A level zigzag pocket of 155 motions per 40 x 40 tile (78 passes 0.5 apart and the steps between
// them, flat cutter of diameter 4 at z 15), tiled n x n over a 20 high box; the cursor at its end.
bool zigzagPocket(DexelStock* stock, int n)
{
    const float min[3] = {0, 0, 0};
    const float max[3] = {tile * n, tile * n, 20};
    // The pitch grows with n, so the grid stays at 80 x 80 columns while the motions multiply: n =
    // 1 gives 40 / 0.5 and n = 16 gives 640 / 8. Differences between sizes therefore come from the
    // program's length, not from a finer grid.
    if (tp_dexel_initialize(stock, min, max, 0.5f * n) != 1)
        return false;
    std::vector<float> records;
    for (int ty = 0; ty < n; ++ty)
        for (int tx = 0; tx < n; ++tx) {
            const float x0 = tx * tile + 2;
            const float x1 = tx * tile + tile - 2;
            float previous[3] = {0, 0, 0};
            for (int pass = 0; pass < 78; ++pass) {
                const float y = ty * tile + 1 + pass * 0.5f;
                const float a[3] = {pass % 2 == 0 ? x0 : x1, y, 15};
                const float b[3] = {pass % 2 == 0 ? x1 : x0, y, 15};
                // The step from the end of the last pass to the start of this one. The first pass
                // of a tile has none, so neighbouring tiles are not joined by a motion and
                // previous is not read before it is set.
                if (pass > 0)
                    records.insert(records.end(), {previous[0], previous[1], previous[2], a[0], a[1], a[2], 4, 20, 0,
                                                   1, 0, 0, 1, 0});
                // A record is 14 floats, beginning with the start point, the end point and the
                // diameter. The divisions by 14 below and the offset of the last position depend
                // on this layout.
                records.insert(records.end(), {a[0], a[1], a[2], b[0], b[1], b[2], 4, 20, 0, 1, 0, 0, 1, 0});
                for (int k = 0; k < 3; ++k)
                    previous[k] = b[k];
            }
        }
    // The length is passed in records, not floats: one tile is 2170 floats and 155 records.
    if (tp_dexel_program(stock, records.data(), records.size() / 14) != 1)
        return false;
    // The cursor is written straight into the stock instead of being advanced along the path, so
    // lastMotion and lastPosition must be set together and agree with the loaded program.
    stock->lastMotion = static_cast<std::uint32_t>(records.size() / 14);
    // Floats 3 to 5 of the last record are its end point. For n = 1 these are indices 2159 to
    // 2161, holding (2, 39.5, 15), since pass 77 is odd and runs back to x0.
    for (int k = 0; k < 3; ++k)
        stock->lastPosition[k] = records[records.size() - 14 + 3 + k];
    return true;
}

// One full trace of the stock into the 512 x 512 frame, looking straight down on all of it.
void traceFrame(DexelStock* s, bool certificates)
{
    const float size = s->grid.maximum[0];
    glViewport(0, 0, frame, frame);
    glMatrixMode(GL_PROJECTION);
    glLoadIdentity();
    glOrtho(0, size, 0, size, 1, 100);
    glMatrixMode(GL_MODELVIEW);
    glLoadIdentity();
    glTranslatef(0, 0, -50);
    glRotatef(90, 1, 0, 0);
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    glEnable(GL_DEPTH_TEST);
    glEnable(GL_CULL_FACE);
    const GLuint program = s->traceProgram.get();
    // Surface colour is bound after the trace program and released after the draw with the same
    // call and false, so one frame leaves no colour binding to the next.
    velmo::dexelBindTrace(*s, program);
    velmo::dexelBindSurfaceColor(*s, program, true);
    velmo::glApi.uniform4i(velmo::glApi.getUniformLocation(program, "cacheViewport"), 0, 0, frame, frame);
    velmo::glApi.uniform1i(velmo::glApi.getUniformLocation(program, "cacheFrame"), 0);
    velmo::glApi.uniform1i(velmo::glApi.getUniformLocation(program, "certificateEnabled"), certificates ? 1 : 0);
    // Binding 6 gets a buffer in both modes: with certificates off the status buffer takes the
    // slot, and certificateEnabled tells the shader which case it is in.
    velmo::glApi.bindBufferBase(GL_SHADER_STORAGE_BUFFER, 6,
                                certificates ? s->certificateBuffer.get() : s->statusBuffer.get());
    glDrawArrays(GL_TRIANGLES, 0, 36);
    velmo::dexelBindSurfaceColor(*s, program, false);
    velmo::glApi.useProgram(0);
    glDisable(GL_CULL_FACE);
    glDisable(GL_DEPTH_TEST);
    glFinish();
}

void BM_TraceZigzagPocket(benchmark::State& state)
{
    Stock s;
    const int n = static_cast<int>(state.range(0));
    if (!s.stock || !zigzagPocket(s.stock, n) || !velmo::dexelUpdateCertificates(*s.stock)) {
        state.SkipWithError("no GL stock");
        return;
    }
    // An untimed first frame keeps one-time costs of the first draw out of the figure.
    traceFrame(s.stock, true);
    for (auto _ : state)
        traceFrame(s.stock, true);
    state.counters["motions"] = static_cast<double>(s.stock->lastMotion);
}
BENCHMARK(BM_TraceZigzagPocket)->Arg(1)->Arg(4)->Arg(16)->Unit(benchmark::kMillisecond)->UseRealTime();
VELMO_BENCH_TARGET(BM_TraceZigzagPocket, "time", "/16 (64x the motions of /4) <= 2x /1");

void BM_TraceCertificates(benchmark::State& state)
{
    Stock s;
    const bool on = state.range(0) != 0;
    // 6 x 6 tiles: 5580 motions.
    if (!s.stock || !zigzagPocket(s.stock, 6) || !velmo::dexelUpdateCertificates(*s.stock)) {
        state.SkipWithError("no GL stock");
        return;
    }
    traceFrame(s.stock, on);
    for (auto _ : state)
        traceFrame(s.stock, on);
}
BENCHMARK(BM_TraceCertificates)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();
VELMO_BENCH_TARGET(BM_TraceCertificates, "time", "/1 (on) <= 1.0x /0 (off)");

void BM_CertificateUpdate(benchmark::State& state)
{
    Stock s;
    if (!s.stock || !zigzagPocket(s.stock, 6)) {
        state.SkipWithError("no GL stock");
        return;
    }
    for (auto _ : state) {
        s.stock->certificateDistanceStamp = -1.0; // a full reset every time
        if (!velmo::dexelUpdateCertificates(*s.stock)) {
            // SkipWithError does not leave the loop by itself, so the break has to follow it.
            state.SkipWithError("update failed");
            break;
        }
        glFinish();
    }
}
BENCHMARK(BM_CertificateUpdate)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_SurfaceProbe(benchmark::State& state)
{
    Stock s;
    if (!s.stock || !zigzagPocket(s.stock, 4)) {
        state.SkipWithError("no GL stock");
        return;
    }
    std::vector<float> rays;
    // Eight floats of result for each of the 256 x 256 = 65536 rays.
    std::vector<float> out(65536 * 8);
    for (int y = 0; y < 256; ++y)
        for (int x = 0; x < 256; ++x)
            rays.insert(rays.end(), {(x + 0.5f) * 160 / 256, (y + 0.5f) * 160 / 256, 40, 0.01f, 0.02f, -1});
    for (auto _ : state)
        if (tp_dexel_surface_probe(s.stock, rays.data(), 65536, out.data()) != 1) {
            state.SkipWithError("probe failed");
            break;
        }
    // An iteration probes the whole batch, so the rate counts 65536 rays per iteration.
    state.counters["rays/s"] = benchmark::Counter(65536.0 * static_cast<double>(state.iterations()),
                                                  benchmark::Counter::kIsRate);
}
BENCHMARK(BM_SurfaceProbe)->Unit(benchmark::kMillisecond)->UseRealTime();
VELMO_BENCH_TARGET(BM_SurfaceProbe, "rays/s", "reported");

// Volume of a side x side grid with its read-back, beside a plain read of the same buffers.
bool squareGrid(DexelStock* stock, int side)
{
    // With pitch 1 the side length is also the column count, so side 1000 makes 1000000 columns.
    const float min[3] = {0, 0, 0};
    const float max[3] = {static_cast<float>(side), static_cast<float>(side), 10};
    return tp_dexel_initialize(stock, min, max, 1.0f) == 1;
}

// The grid is only initialised, with no program loaded, and its sides match those of BM_PlainRead
// so that equal arguments can be compared.
void BM_Volume(benchmark::State& state)
{
    Stock s;
    const int side = static_cast<int>(state.range(0));
    if (!s.stock || !squareGrid(s.stock, side)) {
        state.SkipWithError("no GL stock");
        return;
    }
    double volume = 0.0;
    for (auto _ : state)
        if (tp_dexel_volume(s.stock, &volume) != 1) {
            state.SkipWithError("volume failed");
            break;
        }
}
BENCHMARK(BM_Volume)->Arg(1000)->Arg(1448)->Unit(benchmark::kMillisecond)->UseRealTime();
VELMO_BENCH_TARGET(BM_Volume, "time", "<= 5x BM_PlainRead of the same grid");

void BM_PlainRead(benchmark::State& state)
{
    Stock s;
    const int side = static_cast<int>(state.range(0));
    if (!s.stock || !squareGrid(s.stock, side)) {
        state.SkipWithError("no GL stock");
        return;
    }
    const std::size_t cells = static_cast<std::size_t>(side) * side;
    // 16 floats per cell are the 64 bytes read below, and one count is 4 bytes. Side 1000 reads
    // 64000000 and 4000000 bytes; changing either size means changing the vector and the byte
    // count together.
    std::vector<float> spans(cells * 16);
    std::vector<std::uint32_t> counts(cells);
    for (auto _ : state)
        if (!velmo::readGlBuffer(s.stock->spanBuffer.get(), 0, static_cast<GLsizeiptr>(cells * 64), spans.data()) ||
            !velmo::readGlBuffer(s.stock->countBuffer.get(), 0, static_cast<GLsizeiptr>(cells * 4), counts.data())) {
            state.SkipWithError("read failed");
            break;
        }
}
BENCHMARK(BM_PlainRead)->Arg(1000)->Arg(1448)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace
