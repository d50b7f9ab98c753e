// Compile and link time of every composed program on the headless software rasteriser. Each
// iteration sets a new VELMO_SHADER_SALT so the driver's program cache never answers. Run with
// VELMO_SHADER_DUMP=<dir> to get the compile and link split per program in <dir>/times.txt.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <memory>
#include <string>

#include "gpu/dexel/dexel_error.h"
#include "gpu/gl/gl_entries.h"
#include "gpu/programs/shader_manager.h"
#include "gpu/programs/shader_texts.h"
#include "testing/gl_fixture.h"

namespace {

// Times the building of GL programs from their composed sources, one benchmark per program. Each
// benchmark picks its texts and shader stage and hands them to compileLoop, which does the timing,
// error reporting and clean-up. A hidden context, made on the first call here and kept for the
// process, serves them all; the GL entry points must load before anything is compiled.
bool contextReady()
{
    static std::unique_ptr<velmo::test::HeadlessGl> gl = [] {
        auto g = std::make_unique<velmo::test::HeadlessGl>(8, 8);
        return g;
    }();
    return gl->valid() && velmo::loadGlBufferEntries() && velmo::loadGlShaderEntries();
}

// A null fragment builds from main alone, as the compute programs do; otherwise main is the vertex
// stage. Deleting the program falls inside the timed loop, so its cost is part of the figure.
void compileLoop(benchmark::State& state, const std::string& main, GLenum kind, const std::string* fragment)
{
    if (!contextReady()) {
        state.SkipWithError("no GL context");
        return;
    }
    // Static, so the count runs on from one benchmark to the next: if the first uses 1 to 5, the
    // second starts at 6. Restarting it would repeat salts within the process.
    static int salt = 0;
    for (auto _ : state) {
        // Must be set before the compile call, as the salt is what makes this build differ from
        // the previous one.
        setenv("VELMO_SHADER_SALT", std::to_string(++salt).c_str(), 1);
        const GLuint program = velmo::compileShaderProgram(main.c_str(), kind,
                                                           fragment ? fragment->c_str() : nullptr);
        if (!program) {
            state.SkipWithError(velmo::dexelLastError().c_str());
            break;
        }
        velmo::glApi.deleteProgram(program);
    }
    // Reached after a failed build too, so the salt does not outlive the loop.
    unsetenv("VELMO_SHADER_SALT");
}

// Vertex stage shared by the trace, cache write and cache replay programs, whose figures thus
// differ through their fragment texts.
const std::string stockBox(velmo::glsl::trace::stockBoxVertex);

void BM_TraceDraw(benchmark::State& s)
{
    // Composed once ahead of the loop, so text assembly is not timed.
    const std::string trace = velmo::addStockCompareDefine(velmo::traceText);
    compileLoop(s, stockBox, GL_VERTEX_SHADER, &trace);
}
void BM_SurfaceProbe(benchmark::State& s)
{
    compileLoop(s, velmo::buildProbeText(velmo::glsl::surface::probeMain), GL_COMPUTE_SHADER, nullptr);
}
void BM_TargetCompare(benchmark::State& s)
{
    // A named local, because compileLoop takes its address and reads it in every iteration.
    const std::string fragment = velmo::buildProbeText(velmo::glsl::compare::targetFragment);
    compileLoop(s, std::string(velmo::glsl::compare::targetVertex), GL_VERTEX_SHADER, &fragment);
}
void BM_CacheWrite(benchmark::State& s)
{
    compileLoop(s, stockBox, GL_VERTEX_SHADER, &velmo::cacheWriteText);
}
void BM_CacheReplay(benchmark::State& s)
{
    compileLoop(s, stockBox, GL_VERTEX_SHADER, &velmo::cacheReplayText);
}
void BM_ColumnDraw(benchmark::State& s)
{
    compileLoop(s, velmo::columnVertexText, GL_VERTEX_SHADER, &velmo::columnFragmentText);
}
// Same vertex text as BM_ColumnDraw, so the gap between the two figures comes from the fragment
// stage.
void BM_ColumnCompareDraw(benchmark::State& s)
{
    compileLoop(s, velmo::columnVertexText, GL_VERTEX_SHADER, &velmo::columnCompareFragmentText);
}
void BM_ProfileCut(benchmark::State& s)
{
    compileLoop(s, velmo::profileCutText, GL_COMPUTE_SHADER, nullptr);
}
void BM_RecordCut(benchmark::State& s)
{
    compileLoop(s, velmo::recordCutText, GL_COMPUTE_SHADER, nullptr);
}
void BM_SideCut(benchmark::State& s)
{
    compileLoop(s, velmo::sideCutText, GL_COMPUTE_SHADER, nullptr);
}

} // namespace

// A fixed count of five builds replaces the library's own search for an iteration count, which
// would repeat slow compiles.
BENCHMARK(BM_TraceDraw)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_SurfaceProbe)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_TargetCompare)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_CacheWrite)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_CacheReplay)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_ColumnDraw)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_ColumnCompareDraw)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_ProfileCut)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_RecordCut)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_SideCut)->Unit(benchmark::kMillisecond)->Iterations(5);
