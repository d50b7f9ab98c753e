// Read speed of the G-code reader, chord speed of the arc cutter and peak memory of a read.
#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <new>
#include <string>
#include <vector>

#include "toolpath/arc_chords.h"
#include "view/toolpath_view.h"
#include "velmo_toolpath.h"

namespace {

// Heap bytes in use and their peak, counted by the replaced global allocation functions below.
std::atomic<size_t> heapNow{0};
// Highest value heapNow has reached since BM_ReadPeakMemory last lowered it. Both counters start
// from constants, so allocations made by static constructors before main are already counted
// correctly.
std::atomic<size_t> heapPeak{0};

std::string plainLines(int count)
{
    std::string text = "G0 X0 Y0 Z5\n";
    char line[96];
    for (int i = 0; i < count; ++i) {
        const double x = (i % 997) * 0.137;
        const double y = (i % 613) * 0.211;
        const double z = -((i % 31) * 0.05);
        std::snprintf(line, sizeof line, "G1 X%.3f Y%.3f Z%.3f F%d\n", x, y, z, 800 + (i % 5) * 100);
        text += line;
    }
    return text;
}

// Each arc ends where it starts, at X0 Y0, with its centre 50 away in X, so it is a full turn of
// radius 50. G2 and G3 alternate, and the feed is given once at the top.
std::string arcProgram(int count)
{
    std::string text = "G0 X0 Y0 Z0\nF600\n";
    for (int i = 0; i < count; ++i)
        text += (i % 2) ? "G3 X0 Y0 I50 J0\n" : "G2 X0 Y0 I50 J0\n";
    return text;
}

// Returns the number after the first line that starts with key, or -1 if no line does or the file
// can't be opened. The key must include the colon: atol skips the blanks after it and stops at the
// unit, but would give 0 if it met the colon first.
long procStatusKb(const char* key)
{
    std::ifstream in("/proc/self/status");
    std::string line;
    const size_t n = std::strlen(key);
    while (std::getline(in, line))
        if (line.compare(0, n, key) == 0)
            return std::atol(line.c_str() + n);
    return -1;
}

void BM_ReadPlainG1Lines(benchmark::State& state)
{
    const int lines = static_cast<int>(state.range(0));
    const std::string text = plainLines(lines);
    ToolpathView* view = tp_create();
    for (auto _ : state) {
        LoadSummary s{};
        tp_set_gcode(view, text.data(), text.size(), 0, 0, 0, 0.0, &s);
        benchmark::DoNotOptimize(s);
    }
    tp_destroy(view);
    // The extra line is the opening G0. kIsRate divides by the elapsed time only, so the count has
    // to cover all iterations.
    state.counters["lines/s"] = benchmark::Counter(
        static_cast<double>(lines + 1) * static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_ReadPlainG1Lines)->Arg(1000000)->Unit(benchmark::kMillisecond);

void BM_ArcChords(benchmark::State& state)
{
    std::vector<velmo::ArcPoint> out;
    // Reserved before timing starts, so a result that fits this capacity costs no vector growth in
    // the loop.
    out.reserve(velmo::kMaxArcChords);
    size_t chords = 0;
    double z = 0;
    for (auto _ : state) {
        // A helical full turn of radius 50: 111 chords.
        velmo::gcodeArcPoints({0, 0, z}, {0, 0, z - 1}, 0, 1, 2, {50, 0}, true, out);
        chords += out.size();
        // The next turn starts at the height where this one ended: 0 to -1, then -1 to -2.
        z -= 1;
        benchmark::DoNotOptimize(out.data());
    }
    state.counters["chords/s"] = benchmark::Counter(static_cast<double>(chords), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_ArcChords);

// Measures parsing and arc cutting together, where BM_ArcChords calls the cutter directly.
// Segments are summed over the iterations because the rate divides by the total time.
void BM_ReadArcProgram(benchmark::State& state)
{
    const std::string text = arcProgram(static_cast<int>(state.range(0)));
    ToolpathView* view = tp_create();
    uint64_t segments = 0;
    for (auto _ : state) {
        LoadSummary s{};
        tp_set_gcode(view, text.data(), text.size(), 0, 0, 0, 0.0, &s);
        segments += s.segmentsAdded;
    }
    tp_destroy(view);
    state.counters["chords/s"] = benchmark::Counter(static_cast<double>(segments), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_ReadArcProgram)->Arg(20000)->Unit(benchmark::kMillisecond);

// A pocket of square passes with rounded inside corners, read with and without compensation.
std::string pocketProgram(int passes, bool compensated)
{
    std::string text = "G0 X0 Y0 Z5\nF900\n";
    char line[128];
    for (int i = 0; i < passes; ++i) {
        const double z = -0.1 * (i % 50);
        // Depth runs from 0 to -4.9 over 50 passes, then starts again. This piece holds five of
        // the nine program lines of a pass, which BM_ReadPocket relies on for its line rate.
        std::snprintf(line, sizeof line,
                      "%sG1 X5 Y5 Z%.2f\nG1 X95\nG2 X100 Y10 I0 J5\nG1 Y90\nG3 X90 Y100 I-10 J0\n",
                      compensated ? "G41 " : "", z);
        text += line;
        text += "G1 X10\nG1 X5 Y95\nG1 Y5\n";
        // G41 on the first move and G40 on this last one keep compensation within a single pass.
        // Both variants return to X0 Y0, where the next pass begins, and have the same number of
        // lines.
        text += compensated ? "G40 G1 X0 Y0\n" : "G1 X0 Y0\n";
    }
    return text;
}

void BM_ReadPocket(benchmark::State& state)
{
    const bool compensated = state.range(0) != 0;
    const std::string text = pocketProgram(20000, compensated);
    ToolpathView* view = tp_create();
    uint64_t segments = 0;
    for (auto _ : state) {
        LoadSummary s{};
        tp_set_gcode(view, text.data(), text.size(), 0, 0, 0, compensated ? 3.0 : 0.0, &s);
        // Assigned, not summed: the counter shows the segments of one read, so the two variants
        // can be compared directly.
        segments = s.segmentsAdded;
    }
    tp_destroy(view);
    state.SetLabel(compensated ? "G41 radius 3" : "uncompensated");
    state.counters["segments"] = static_cast<double>(segments);
    // 20000 passes of nine lines make 180000 lines per read; the two header lines are left out.
    // Keep the 9 in step with pocketProgram.
    state.counters["lines/s"] = benchmark::Counter(20000.0 * 9 * static_cast<double>(state.iterations()),
                                                   benchmark::Counter::kIsRate);
}
BENCHMARK(BM_ReadPocket)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

// Scans the text without a view. Only the returned count is used, so no output list is passed.
void BM_UnreadableLines(benchmark::State& state)
{
    const std::string text = plainLines(1000000);
    uint64_t bad = 0;
    for (auto _ : state)
        bad += tp_unreadable_gcode_lines(text.data(), text.size(), nullptr, 0);
    benchmark::DoNotOptimize(bad);
    state.SetBytesProcessed(static_cast<int64_t>(text.size()) * static_cast<int64_t>(state.iterations()));
}
BENCHMARK(BM_UnreadableLines)->Unit(benchmark::kMillisecond);

// Peak memory of one read beyond the text: resident (the kernel's high-water mark, reset before the
// read) and heap (bytes allocated, reserved capacity included), per segment.
void BM_ReadPeakMemory(benchmark::State& state)
{
    const int lines = static_cast<int>(state.range(0));
    const std::string text = plainLines(lines);
    double residentPerSegment = 0;
    double heapPerSegment = 0;
    for (auto _ : state) {
        ToolpathView* view = tp_create();
        {
            // Writing 5 here makes Linux reset the process's peak resident size to its present
            // size. The inner scope matters: closing the stream flushes the buffered digit to the
            // kernel before the read begins.
            std::ofstream reset("/proc/self/clear_refs");
            reset << "5";
        }
        const long rssBefore = procStatusKb("VmRSS:");
        const size_t heapBefore = heapNow.load();
        // The peak otherwise only rises, so without this it could still hold a higher value from
        // earlier work. The program text is already part of heapBefore and drops out of the
        // difference.
        heapPeak.store(heapBefore);
        LoadSummary s{};
        tp_set_gcode(view, text.data(), text.size(), 0, 0, 0, 0.0, &s);
        const long rssPeak = procStatusKb("VmHWM:");
        const double n = static_cast<double>(s.segmentsAdded);
        // The kernel reports kB, hence the 1024. A rise of 97656 kB over 2000000 segments would
        // give about 50 bytes each.
        residentPerSegment = static_cast<double>(rssPeak - rssBefore) * 1024.0 / n;
        heapPerSegment = static_cast<double>(heapPeak.load() - heapBefore) / n;
        tp_destroy(view);
    }
    state.counters["resident_B/seg"] = residentPerSegment;
    state.counters["heap_B/seg"] = heapPerSegment;
}
BENCHMARK(BM_ReadPeakMemory)->Arg(2000000)->Iterations(1)->Unit(benchmark::kMillisecond);

} // namespace

// Counting allocation functions for the heap figure (the size travels in a header before each block).
namespace {
// A full alignment unit, not just sizeof(size_t), so the block handed out after the header stays
// aligned for ordinary types.
constexpr size_t kHeader = alignof(std::max_align_t);
void* countedAlloc(size_t size)
{
    void* p = std::malloc(size + kHeader);
    if (!p)
        throw std::bad_alloc();
    *static_cast<size_t*>(p) = size;
    // fetch_add returns the old value, so size is added to get this thread's new total. If another
    // thread changes the peak first, the failed exchange reloads it. With now = 300 and a peak
    // that has just become 350, the loop ends without lowering it.
    const size_t now = heapNow.fetch_add(size) + size;
    size_t peak = heapPeak.load();
    while (now > peak && !heapPeak.compare_exchange_weak(peak, now)) {
    }
    return static_cast<char*>(p) + kHeader;
}
// Accepts only null or a pointer from countedAlloc, since it steps back over the header to find
// the size and the address malloc gave.
void countedFree(void* p) noexcept
{
    if (!p)
        return;
    char* base = static_cast<char*>(p) - kHeader;
    heapNow.fetch_sub(*reinterpret_cast<size_t*>(base));
    std::free(base);
}
} // namespace

// Replaces the global operator for the whole program, so library allocations made through it count
// too. Direct malloc calls and over-aligned new do not pass through here.
void* operator new(size_t size)
{
    return countedAlloc(size);
}
void* operator new[](size_t size)
{
    return countedAlloc(size);
}
void operator delete(void* p) noexcept
{
    countedFree(p);
}
void operator delete[](void* p) noexcept
{
    countedFree(p);
}
// The size argument is ignored because the header already holds the figure that was added.
void operator delete(void* p, size_t) noexcept
{
    countedFree(p);
}
void operator delete[](void* p, size_t) noexcept
{
    countedFree(p);
}
