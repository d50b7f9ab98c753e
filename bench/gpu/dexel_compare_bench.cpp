// Speed of the raster column draw and the stock compare on the headless software rasteriser: the
// column-deviation pass in full and after a playback step, the raster draw beside a plain
// vertex-pulling draw of the same vertex count, and a compare frame beside the plain raster frame.
// llvmpipe's thread count and the machine's load shape every figure, so both are printed with them.
#include <benchmark/benchmark.h>

#include <GL/gl.h>
#include <GL/glext.h>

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
#include "platform/gl/gl_platform.h"
#include "gpu/programs/shader_manager.h"
#include "bench/gpu/gpu_bench_support.h"
#include "testing/gl_fixture.h"
#include "velmo_toolpath.h"

namespace {

const bool contextNoted = velmo::bench::noteMachineContext();

velmo::test::HeadlessGl* context()
{
    return velmo::bench::gpuContext(512);
}

struct Stock {
    DexelStock* stock = nullptr;
    Stock() : stock(context() ? tp_dexel_create() : nullptr) {}
    ~Stock() { tp_dexel_destroy(stock); }
    Stock(const Stock&) = delete;
    Stock& operator=(const Stock&) = delete;
};

// 100 x 100 x 20 at pitch 0.1: 1000 x 1000 columns, with a few pockets so that tops differ.
bool makeGrid(DexelStock* stock)
{
    const float min[3] = {0, 0, 0};
    const float max[3] = {100, 100, 20};
    if (tp_dexel_initialize(stock, min, max, 0.1f) != 1)
        return false;
    for (int i = 0; i < 8; ++i) {
        const float a[3] = {10.0f + 10 * i, 10, 15.0f - i};
        const float b[3] = {10.0f + 10 * i, 90, 15.0f - i};
        if (tp_dexel_cut(stock, a, b, 1, 6.0f, 30.0f) != 1)
            return false;
    }
    return true;
}

// A wavy sheet of 200 x 200 quads (80000 triangles) a little under the stock top.
std::vector<float> wavyTarget()
{
    std::vector<float> list;
    const int n = 200;
    auto z = [](double x, double y) { return static_cast<float>(18.0 + std::sin(x * 0.2) * std::cos(y * 0.15)); };
    for (int j = 0; j < n; ++j)
        for (int i = 0; i < n; ++i) {
            const float x0 = -1.0f + 102.0f * i / n, x1 = -1.0f + 102.0f * (i + 1) / n;
            const float y0 = -1.0f + 102.0f * j / n, y1 = -1.0f + 102.0f * (j + 1) / n;
            const float q[4][3] = {{x0, y0, z(x0, y0)},
                                   {x1, y0, z(x1, y0)},
                                   {x1, y1, z(x1, y1)},
                                   {x0, y1, z(x0, y1)}};
            for (int k : {0, 1, 2, 0, 2, 3})
                list.insert(list.end(), q[k], q[k] + 3);
        }
    return list;
}

bool compareOn(DexelStock* stock)
{
    const std::vector<float> target = wavyTarget();
    if (!velmo::dexelUploadTarget(*stock, target.data(), target.size() / 9))
        return false;
    stock->compareActive = 1;
    stock->stockTolerance = 0.05f;
    stock->stockCoarse = 0.5f;
    const float bands[20] = {1, 0, 0, 1, 0, 1, 0, 1, 0, 0, 1, 1, 1, 1, 0, 1, 0, 1, 1, 1};
    std::copy(bands, bands + 20, stock->stockBands);
    return true;
}

void lookAtStock()
{
    glViewport(0, 0, 512, 512);
    glMatrixMode(GL_PROJECTION);
    glLoadIdentity();
    glOrtho(-60, 60, -60, 60, -300, 300);
    glMatrixMode(GL_MODELVIEW);
    glLoadIdentity();
    glRotatef(35.0f, 1.0f, 0.0f, 0.0f);
    glRotatef(-30.0f, 0.0f, 1.0f, 0.0f);
    glTranslatef(-50.0f, -10.0f, 50.0f);
}

double seconds(std::chrono::steady_clock::time_point since)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}

// Every column measured: a new reach forces the full pass.
void BM_ColumnDeviationFull(benchmark::State& state)
{
    Stock s;
    if (!s.stock || !makeGrid(s.stock) || !compareOn(s.stock)) {
        state.SkipWithError("no GL stock");
        return;
    }
    for (auto _ : state) {
        s.stock->stockTolerance = s.stock->stockTolerance == 0.05f ? 0.06f : 0.05f;
        if (!velmo::dexelUpdateColumnDeviation(*s.stock)) {
            state.SkipWithError("column pass failed");
            break;
        }
        glFinish();
    }
    state.counters["columns/s"] = benchmark::Counter(1e6 * static_cast<double>(state.iterations()),
                                                     benchmark::Counter::kIsRate);
}
BENCHMARK(BM_ColumnDeviationFull)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(2);

// A playback step that lowers 1 % of the columns (a 10 x 10 pocket), then the column pass.
void BM_ColumnDeviationStep(benchmark::State& state)
{
    Stock s;
    if (!s.stock || !makeGrid(s.stock) || !compareOn(s.stock) || !velmo::dexelUpdateColumnDeviation(*s.stock)) {
        state.SkipWithError("no GL stock");
        return;
    }
    float depth = 19.5f;
    int step = 0;
    for (auto _ : state) {
        const float x = 5.0f + static_cast<float>((step * 11) % 80);
        const float a[3] = {x, 45, depth};
        const float b[3] = {x + 10.0f, 45, depth};
        // A 10 wide flat cutter over 10 along x: 100 x 100 columns lowered.
        if (tp_dexel_cut(s.stock, a, b, 0, 10.0f, 30.0f) != 1) {
            state.SkipWithError("cut failed");
            break;
        }
        glFinish();
        const auto start = std::chrono::steady_clock::now();
        if (!velmo::dexelUpdateColumnDeviation(*s.stock)) {
            state.SkipWithError("column pass failed");
            break;
        }
        glFinish();
        state.SetIterationTime(seconds(start));
        depth -= 0.01f;
        ++step;
    }
    state.counters["measured"] = static_cast<double>(s.stock->columnsMeasured);
    state.counters["tiles"] = static_cast<double>(s.stock->columnTilesScanned);
}
BENCHMARK(BM_ColumnDeviationStep)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(5);
VELMO_BENCH_TARGET(BM_ColumnDeviationStep, "time", "<= 1/20 of BM_ColumnDeviationFull");

// The programs are built and the per-grid passes run before the clock starts: the figure is the
// frame of a still grid. With per-column entries off (range 1) every vertex reads its columns.
void BM_RasterColumns(benchmark::State& state)
{
    Stock s;
    if (!s.stock || !makeGrid(s.stock)) {
        state.SkipWithError("no GL stock");
        return;
    }
    if (state.range(0) == 1)
        velmo::gl::testFakeInteger(GL_MAX_TEXTURE_BUFFER_SIZE, 1);
    lookAtStock();
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    if (!velmo::dexelDrawColumns(*s.stock)) {
        state.SkipWithError("draw failed");
        velmo::gl::testResetSeam();
        return;
    }
    for (auto _ : state) {
        glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
        if (!velmo::dexelDrawColumns(*s.stock)) {
            state.SkipWithError("draw failed");
            break;
        }
        glFinish();
    }
    velmo::gl::testResetSeam();
    state.counters["vertices"] = 6.0 * 999 * 999;
}
BENCHMARK(BM_RasterColumns)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
VELMO_BENCH_TARGET("BM_RasterColumns/0", "time", "<= 8 x BM_PlainVertexPull");

// The same vertex count pulled from the span buffer by the plainest vertex program: one position per
// vertex, one colour.
void BM_PlainVertexPull(benchmark::State& state)
{
    Stock s;
    if (!s.stock || !makeGrid(s.stock)) {
        state.SkipWithError("no GL stock");
        return;
    }
    const char* vertex = "#version 430 compatibility\n"
                         "layout(std430, binding = 0) readonly buffer Intervals { vec2 spans[]; };\n"
                         "void main(){int q=gl_VertexID/6;int x=q%999;int y=q/999;int k=gl_VertexID%6;\n"
                         "ivec2 c=ivec2(x,y)+ivec2(k==1||k==2||k==4?1:0,k==2||k==4||k==5?1:0);\n"
                         "float z=spans[(c.y*1000+c.x)*8].y;\n"
                         "gl_Position=gl_ModelViewProjectionMatrix*vec4(float(c.x)*0.1,z,-float(c.y)*0.1,1.0);}\n";
    const char* fragment =
        "#version 430 compatibility\nout vec4 color;\nvoid main(){color=vec4(0.8,0.6,0.1,1.0);}\n";
    const GLuint program = velmo::compileShaderProgram(vertex, GL_VERTEX_SHADER, fragment);
    if (!program) {
        state.SkipWithError("no program");
        return;
    }
    lookAtStock();
    glEnable(GL_DEPTH_TEST);
    for (auto _ : state) {
        glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
        velmo::glApi.useProgram(program);
        velmo::glApi.bindBufferBase(GL_SHADER_STORAGE_BUFFER, 0, s.stock->spanBuffer.get());
        glDrawArrays(GL_TRIANGLES, 0, 6 * 999 * 999);
        glFinish();
    }
    velmo::glApi.useProgram(0);
    velmo::glApi.deleteProgram(program);
    glDisable(GL_DEPTH_TEST);
    state.counters["vertices"] = 6.0 * 999 * 999;
}
BENCHMARK(BM_PlainVertexPull)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

// A still compare frame: the column deviations are current and every visible wall pixel is cached,
// so the frame lists no wall requests.
void BM_CompareRasterFrame(benchmark::State& state)
{
    Stock s;
    if (!s.stock || !makeGrid(s.stock) || !compareOn(s.stock)) {
        state.SkipWithError("no GL stock");
        return;
    }
    lookAtStock();
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    if (!velmo::dexelDrawColumns(*s.stock)) {
        state.SkipWithError("draw failed");
        return;
    }
    for (auto _ : state) {
        glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
        if (!velmo::dexelDrawColumns(*s.stock)) {
            state.SkipWithError("draw failed");
            break;
        }
        glFinish();
    }
}
BENCHMARK(BM_CompareRasterFrame)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
VELMO_BENCH_TARGET(BM_CompareRasterFrame, "time", "<= 1.3 x BM_RasterColumns");

} // namespace
