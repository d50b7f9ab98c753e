// Reading Heidenhain programs: a contour program of straight lines and arcs with radius compensation,
// and one of polar helices (thousands of chords per block).
#include <benchmark/benchmark.h>

#include <string>

#include "view/toolpath_view.h"
#include "velmo_toolpath.h"

namespace {

// Each repeat is a closed contour of seven lines from X0 Y0 and back, with two quarter arcs of
// radius 10. RL starts on its first move and R0 ends it on the last. With four header lines and
// the END line, 1000 repeats give 7005 lines.
std::string contourProgram(int repeats)
{
    std::string t = "BEGIN PGM BENCH MM\nTOOL CALL 1 Z S8000 F1200\nL X+0 Y+0 Z+5 R0 FMAX\nL Z-2 F300\n";
    for (int i = 0; i < repeats; ++i) {
        // The depth goes from -2 to -6.9 and is always negative, so to_string supplies the sign
        // that follows Z, as in "Z-2.100000".
        const std::string z = std::to_string(-2 - (i % 50) * 0.1);
        t += "L X+40 Y+0 Z" + z + " RL F1200\n";
        t += "CC X+40 Y+10\n";
        t += "C X+50 Y+10 DR+\n";
        t += "L Y+40\n";
        t += "CR X+40 Y+50 R+10 DR+\n";
        t += "L X+0\n";
        t += "L Y+0 R0\n";
    }
    t += "END PGM BENCH MM\n";
    return t;
}

// Shared timing loop; building the text stays outside it.
void read(benchmark::State& state, const std::string& text)
{
    ToolpathView* view = tp_create();
    NamespaceSection section{1, 0xFFFFFFFFu, 1};
    LoadSummary summary{};
    for (auto _ : state) {
        if (!tp_set_heidenhain(view, text.data(), text.size(), &section, 1, nullptr, nullptr, 0, 3.0, &summary,
                               nullptr))
            state.SkipWithError("read failed");
    }
    // The summary holds the figures of one read. This counter kind multiplies them by the
    // iteration count before dividing by time, so nothing is summed in the loop.
    state.counters["lines/s"] = benchmark::Counter(static_cast<double>(summary.linesRead),
                                                   benchmark::Counter::kIsIterationInvariantRate);
    state.counters["segments/s"] = benchmark::Counter(static_cast<double>(summary.segmentsAdded),
                                                      benchmark::Counter::kIsIterationInvariantRate);
    state.counters["segments"] = static_cast<double>(summary.segmentsAdded);
    tp_destroy(view);
}

void BM_HeidenhainContour(benchmark::State& state)
{
    read(state, contourProgram(static_cast<int>(state.range(0))));
}
BENCHMARK(BM_HeidenhainContour)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond);

// Each block turns 3600 degrees, ten full turns of radius 10, while going down by 1. The 200
// blocks therefore make 2000 turns and end at Z-200.
void BM_HeidenhainHelices(benchmark::State& state)
{
    std::string t = "L X+10 Y+0 Z+0 FMAX\nCC X+0 Y+0\n";
    for (int i = 0; i < state.range(0); ++i)
        t += "CP IPA+3600 IZ-1 DR+ F800\n";
    read(state, t);
}
BENCHMARK(BM_HeidenhainHelices)->Arg(200)->Unit(benchmark::kMillisecond);

} // namespace
