// A small host: drives the libraries the way the simulator application does. It loads an NC
// program into a toolpath view, prints what the view reports, draws the path into a picture, and
// cuts the same box stock along the path with the triangle-solid and the voxel engines, printing
// each engine's progress while it cuts and its time when it is done.
//
//   velmo_example_host [--engines LIST] [--voxel SIZE] [--moves N] [program [picture.png]]
//
//   --engines LIST  comma-separated engines to run: mesh (triangle solid), voxel, or all (default)
//   --voxel SIZE    voxel edge length of the voxel engine (default 0.25)
//   --moves N       cut only the first N moves of the path (default all)
//
// Programs ending in .mpf or .spf are read as Siemens, .h as Heidenhain, anything else as G-code.
// Without a program, a square pocket pass is given to the view as raw segments.
#include <algorithm>
#include <atomic>
#include <cctype>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "offscreen_png.h"
#include "velmo_mesh_engine.h"
#include "velmo_stock_engine.h"
#include "velmo_toolpath.h"

namespace {

constexpr double cutterDiameter = 6.0;
constexpr double cutterLength = 50.0;

// A path segment in the machine frame (Z up), as the stock engines take it.
struct Move {
    double start[3];
    double end[3];
};

struct Box {
    double min[3];
    double max[3];
};

// The view answers in the stored frame (Y up): a stored (x, y, z) is the machine point (x, -z, y).
std::vector<Move> machineMoves(ToolpathView* view)
{
    PathStatistics stats{};
    if (tp_statistics(view, 0, &stats) != 1)
        return {};
    std::vector<SegmentCoords> coords(static_cast<size_t>(stats.values[1]));
    std::vector<uint32_t> ids(coords.size());
    coords.resize(tp_copy_segments(view, coords.data(), ids.data(), coords.size()));
    std::vector<Move> moves;
    moves.reserve(coords.size());
    for (const SegmentCoords& s : coords)
        moves.push_back({{s.start[0], -double(s.start[2]), s.start[1]}, {s.end[0], -double(s.end[2]), s.end[1]}});
    return moves;
}

// The stock both engines cut: the path's extent widened by the cutter radius, from 5 below the
// deepest point up to Z0 (or to the path's top when it never goes below Z0).
bool stockAround(const std::vector<Move>& moves, Box& box)
{
    if (moves.empty())
        return false;
    double lo[3] = {1e300, 1e300, 1e300}, hi[3] = {-1e300, -1e300, -1e300};
    for (const Move& m : moves)
        for (const double* p : {m.start, m.end})
            for (int a = 0; a < 3; ++a) {
                lo[a] = std::min(lo[a], p[a]);
                hi[a] = std::max(hi[a], p[a]);
            }
    const double r = cutterDiameter / 2;
    box = {{lo[0] - r, lo[1] - r, lo[2] - 5}, {hi[0] + r, hi[1] + r, lo[2] < 0 ? 0.0 : hi[2]}};
    return true;
}

double boxVolume(const Box& b)
{
    return (b.max[0] - b.min[0]) * (b.max[1] - b.min[1]) * (b.max[2] - b.min[2]);
}

// Reports how far an engine has come: a line every second while it cuts, and its total time at
// the end. The lines come from a thread of the host's own, so they keep coming while one long
// library call runs; that thread only reads the count of moves done and the clock.
class Progress {
public:
    Progress(const char* engine, size_t total) : engine_(engine), total_(total), printer_([this] { printLines(); })
    {
    }

    ~Progress() { finish(); }

    Progress(const Progress&) = delete;
    Progress& operator=(const Progress&) = delete;

    double elapsed() const { return seconds(Clock::now() - start_); }

    void update(size_t done) { done_.store(done, std::memory_order_relaxed); }

    // Stops the lines and answers the seconds spent.
    double finish()
    {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            stop_ = true;
        }
        wake_.notify_one();
        if (printer_.joinable())
            printer_.join();
        return elapsed();
    }

private:
    using Clock = std::chrono::steady_clock;
    static double seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

    void printLines()
    {
        std::unique_lock<std::mutex> lock(mutex_);
        while (!wake_.wait_for(lock, std::chrono::seconds(1), [this] { return stop_; })) {
            const size_t done = done_.load(std::memory_order_relaxed);
            const double spent = elapsed();
            std::printf("%s: %zu of %zu moves, %.1f s", engine_, done, total_, spent);
            if (done > 0 && done < total_)
                std::printf(", about %.0f s left",
                            spent / static_cast<double>(done) * static_cast<double>(total_ - done));
            std::printf("\n");
            std::fflush(stdout);
        }
    }

    const char* engine_;
    size_t total_;
    Clock::time_point start_ = Clock::now();
    std::atomic<size_t> done_{0};
    std::mutex mutex_;
    std::condition_variable wake_;
    bool stop_ = false;
    std::thread printer_; // last: starts once everything it reads is in place
};

void printStatistics(ToolpathView* view)
{
    PathStatistics st;
    if (tp_statistics(view, 0, &st) != 1)
        return;
    const double* s = st.values;
    std::printf("blocks: %.0f (rapid %.0f, feed %.0f, arc %.0f), segments: %.0f, tool changes: %.0f\n", s[0], s[3],
                s[4], s[5], s[1], s[6]);
    std::printf("length: %.3f (rapid %.3f, cutting %.3f), time: %.2f s\n", s[2], s[26], s[27], s[10]);
    std::printf("extent (machine frame): %.3f x %.3f x %.3f, min (%.3f, %.3f, %.3f)\n", s[17], s[18], s[19], s[11],
                s[12], s[13]);
    std::printf("cutting rate: mean %.1f, highest %.1f; diagnostics: %.0f; tools: %llu\n", s[29], s[30], s[31],
                static_cast<unsigned long long>(tp_tool_count(view)));
}

// The triangle-solid engine steps one motion program by path length, in slices of 32 records (one
// full batch each), so the host learns between slices how far it has come.
void cutTriangleSolid(const std::vector<Move>& moves, const Box& b)
{
    std::vector<MeshMotionRecord> records;
    double length = 0;
    for (const Move& m : moves) {
        MeshMotionRecord r{};
        std::copy(m.start, m.start + 3, r.start);
        std::copy(m.end, m.end + 3, r.end);
        r.startParam = length;
        length += std::hypot(m.end[0] - m.start[0], m.end[1] - m.start[1], m.end[2] - m.start[2]);
        r.endParam = length;
        r.axis[2] = 1;
        r.cutterId = 1;
        records.push_back(r);
    }
    const double* lo = b.min;
    const double* hi = b.max;
    const double corners[] = {lo[0], lo[1], lo[2], hi[0], lo[1], lo[2], hi[0], hi[1], lo[2], lo[0], hi[1], lo[2],
                              lo[0], lo[1], hi[2], hi[0], lo[1], hi[2], hi[0], hi[1], hi[2], lo[0], hi[1], hi[2]};
    const uint64_t triangles[] = {0, 2, 1, 0, 3, 2, 4, 5, 6, 4, 6, 7, 0, 1, 5, 0, 5, 4,
                                  1, 2, 6, 1, 6, 5, 2, 3, 7, 2, 7, 6, 3, 0, 4, 3, 4, 7};
    const char* name = "triangle-solid stock";
    MeshEngine* engine = mesh_create();
    if (!engine || !mesh_set_stock(engine, corners, 8, triangles, 12, nullptr, 0.1) ||
        !mesh_define_cutter(engine, 1, 0, cutterDiameter, cutterLength) ||
        !mesh_set_program(engine, records.data(), records.size(), 0)) {
        std::printf("%s: %s\n", name, engine ? mesh_error(engine) : "cannot create an engine");
        mesh_destroy(engine);
        return;
    }
    Progress progress(name, records.size());
    double removed = 0;
    int32_t done = records.empty() ? 1 : 0;
    bool ok = true;
    while (!done) {
        double part = 0;
        double reached = 0;
        if (!mesh_advance_slice(engine, length, 32, &part, &reached, &done)) {
            ok = false;
            break;
        }
        removed += part;
        const auto passed = std::upper_bound(records.begin(), records.end(), reached,
                                             [](double p, const MeshMotionRecord& r) { return p < r.endParam; });
        progress.update(done ? records.size() : static_cast<size_t>(passed - records.begin()));
    }
    const double seconds = progress.finish();
    if (ok)
        std::printf("%s: removed %.3f, remaining %.3f, %.2f s\n", name, removed, mesh_volume(engine), seconds);
    else
        std::printf("%s: %s\n", name, mesh_error(engine));
    mesh_destroy(engine);
}

// The voxel engine takes one swept removal per move.
void cutVoxelStock(const std::vector<Move>& moves, const Box& b, double voxel)
{
    StockEngine* stock = stock_create();
    if (!stock || stock_initialize_box(stock, b.min, b.max, voxel) != 1 ||
        stock_define_cutter(stock, 1, 0, cutterDiameter, cutterLength) != 1) {
        std::puts("voxel stock: set-up failed");
        stock_destroy(stock);
        return;
    }
    Progress progress("voxel stock", moves.size());
    const double before = stock_remaining_volume(stock);
    for (size_t i = 0; i < moves.size(); ++i) {
        stock_remove_swept(stock, 1, moves[i].start, moves[i].end);
        progress.update(i + 1);
    }
    const double seconds = progress.finish();
    const double after = stock_remaining_volume(stock);
    std::printf("voxel stock: removed %.3f, remaining %.3f (voxel %.2f), %.2f s\n", before - after, after, voxel,
                seconds);
    stock_destroy(stock);
}

std::string lowerExtension(const std::string& path)
{
    const size_t dot = path.find_last_of('.');
    std::string ext = dot == std::string::npos ? "" : path.substr(dot);
    std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return char(std::tolower(c)); });
    return ext;
}

bool loadProgram(ToolpathView* view, const char* path)
{
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        std::printf("cannot open %s\n", path);
        return false;
    }
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const std::string ext = lowerExtension(path);
    LoadSummary summary{};
    int ok = 0;
    if (ext == ".mpf" || ext == ".spf") {
        ok = tp_set_siemens(view, text.data(), text.size(), 0, 0, 0, 0.0, &summary);
        if (!ok)
            std::printf("unreadable Siemens line %d\n", tp_unreadable_siemens_line(text.data(), text.size()));
    } else if (ext == ".h") {
        int32_t failingLine = 0;
        ok = tp_set_heidenhain(view, text.data(), text.size(), nullptr, 0, nullptr, nullptr, 0, 0.0, &summary,
                               &failingLine);
        if (!ok)
            std::printf("Heidenhain program refused at line %d\n", failingLine);
    } else {
        ok = tp_set_gcode(view, text.data(), text.size(), 0, 0, 0, 0.0, &summary);
    }
    if (!ok)
        return false;
    std::printf("program: %s\n", path);
    std::printf("lines read: %llu, segments added: %llu, arcs built: %llu, diagnostics: %llu\n",
                static_cast<unsigned long long>(summary.linesRead),
                static_cast<unsigned long long>(summary.segmentsAdded),
                static_cast<unsigned long long>(summary.arcsBuilt),
                static_cast<unsigned long long>(summary.diagnosticsAdded));
    return true;
}

// A square pocket pass in the stored frame: rapid in, four feed moves, rapid out.
bool setSquare(ToolpathView* view)
{
    const SegmentCoords square[] = {
        {{0, 10, 0}, {0, -1, 0}},      {{0, -1, 0}, {40, -1, 0}},  {{40, -1, 0}, {40, -1, -40}},
        {{40, -1, -40}, {0, -1, -40}}, {{0, -1, -40}, {0, -1, 0}}, {{0, -1, 0}, {0, 10, 0}},
    };
    const uint32_t colors[] = {0xEF6A67FFu, 0x58C780FFu, 0x58C780FFu, 0x58C780FFu, 0x58C780FFu, 0xEF6A67FFu};
    const uint32_t ids[] = {1, 2, 3, 4, 5, 6};
    std::puts("program: a square pocket pass given as raw segments");
    return tp_set_segments(view, square, colors, ids, 6) == 1;
}

struct Options {
    bool mesh = true;
    bool voxel = true;
    double voxelSize = 0.25;
    size_t moveLimit = static_cast<size_t>(-1);
    const char* program = nullptr;
    const char* picture = "toolpath.png";
};

const char* usage = "usage: velmo_example_host [--engines mesh,voxel|all] [--voxel SIZE] [--moves N] "
                    "[program [picture.png]]\n";

bool parseEngines(const std::string& list, Options& o)
{
    o.mesh = o.voxel = false;
    size_t start = 0;
    while (start <= list.size()) {
        const size_t comma = std::min(list.find(',', start), list.size());
        const std::string name = list.substr(start, comma - start);
        if (name == "all")
            o.mesh = o.voxel = true;
        else if (name == "mesh" || name == "triangle-solid")
            o.mesh = true;
        else if (name == "voxel")
            o.voxel = true;
        else
            return false;
        start = comma + 1;
    }
    return true;
}

bool parseOptions(int argc, char** argv, Options& o)
{
    int positional = 0;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        const bool hasValue = i + 1 < argc;
        char* end = nullptr;
        if (arg == "--engines" && hasValue) {
            if (!parseEngines(argv[++i], o))
                return false;
        } else if (arg == "--voxel" && hasValue) {
            o.voxelSize = std::strtod(argv[++i], &end);
            if (*end != '\0' || !(o.voxelSize > 0) || !std::isfinite(o.voxelSize))
                return false;
        } else if (arg == "--moves" && hasValue) {
            const char* text = argv[++i];
            o.moveLimit = std::strtoull(text, &end, 10);
            if (*end != '\0' || *text == '-' || *text == '\0')
                return false;
        } else if (arg.rfind("--", 0) == 0) {
            return false;
        } else if (positional == 0) {
            o.program = argv[i];
            ++positional;
        } else if (positional == 1) {
            o.picture = argv[i];
            ++positional;
        } else {
            return false;
        }
    }
    return true;
}

} // namespace

int main(int argc, char** argv)
{
    Options options;
    if (!parseOptions(argc, argv, options)) {
        std::fputs(usage, stderr);
        return 2;
    }
    ToolpathView* view = tp_create();
    if (view == nullptr) {
        std::puts("cannot create a toolpath view");
        return 1;
    }
    if (!(options.program ? loadProgram(view, options.program) : setSquare(view))) {
        tp_destroy(view);
        return 1;
    }
    float bounds[6];
    tp_bounds(view, bounds);
    std::printf("bounds (stored frame): (%g, %g, %g) to (%g, %g, %g)\n", bounds[0], bounds[1], bounds[2], bounds[3],
                bounds[4], bounds[5]);
    printStatistics(view);

    renderViewToPng(view, 640, 480, options.picture);

    // The stock is that of the whole path even when only its first moves are cut.
    std::vector<Move> moves = machineMoves(view);
    Box stock{};
    if (stockAround(moves, stock)) {
        if (moves.size() > options.moveLimit) {
            moves.resize(options.moveLimit);
            std::printf("cutting the first %zu moves\n", moves.size());
        }
        std::printf("stock: (%.3f, %.3f, %.3f) to (%.3f, %.3f, %.3f), volume %.3f; flat cutter %.1f\n", stock.min[0],
                    stock.min[1], stock.min[2], stock.max[0], stock.max[1], stock.max[2], boxVolume(stock),
                    cutterDiameter);
        std::fflush(stdout);
        if (options.mesh)
            cutTriangleSolid(moves, stock);
        if (options.voxel)
            cutVoxelStock(moves, stock, options.voxelSize);
    }
    tp_destroy(view);
    return 0;
}
