// A small host: drives the libraries the way the simulator application does.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "offscreen_png.h"
#include "velmo_mesh_engine.h"
#include "velmo_stock_engine.h"
#include "velmo_toolpath.h"

// Prints the statistics of the loaded program (machine frame, seconds).
static void printStatistics(ToolpathView* view)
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

// Cuts a box stock around the program with a 6 mm flat cutter along the loaded path, as the
// triangle-solid stock, and prints the volume it removed.
static void cutTriangleSolid(ToolpathView* view, uint64_t segments)
{
    std::vector<SegmentCoords> coords(segments);
    std::vector<uint32_t> sourceIds(segments);
    const uint64_t n = tp_copy_segments(view, coords.data(), sourceIds.data(), segments);
    std::vector<MeshMotionRecord> records;
    double lo[3] = {1e300, 1e300, 1e300}, hi[3] = {-1e300, -1e300, -1e300};
    double param = 0;
    for (uint64_t i = 0; i < n; ++i) {
        MeshMotionRecord r{};
        const float* ends[2] = {coords[i].start, coords[i].end};
        double* points[2] = {r.start, r.end};
        for (int k = 0; k < 2; ++k) { // stored (x, y, z) is machine (x, -z, y)
            points[k][0] = ends[k][0];
            points[k][1] = -ends[k][2];
            points[k][2] = ends[k][1];
            for (int a = 0; a < 3; ++a) {
                lo[a] = points[k][a] < lo[a] ? points[k][a] : lo[a];
                hi[a] = points[k][a] > hi[a] ? points[k][a] : hi[a];
            }
        }
        const double dx = r.end[0] - r.start[0], dy = r.end[1] - r.start[1], dz = r.end[2] - r.start[2];
        r.startParam = param;
        param += std::sqrt(dx * dx + dy * dy + dz * dz);
        r.endParam = param;
        r.axis[2] = 1;
        r.cutterId = 1;
        records.push_back(r);
    }
    if (records.empty())
        return;
    // The stock's top lies 2 mm below the highest point of the path.
    const double x0 = lo[0] - 5, y0 = lo[1] - 5, z0 = lo[2] - 5, x1 = hi[0] + 5, y1 = hi[1] + 5, z1 = hi[2] - 2;
    const double pos[] = {x0, y0, z0, x1, y0, z0, x1, y1, z0, x0, y1, z0, x0, y0, z1, x1, y0, z1, x1, y1, z1, x0, y1, z1};
    const uint64_t tri[] = {0, 2, 1, 0, 3, 2, 4, 5, 6, 4, 6, 7, 0, 1, 5, 0, 5, 4,
                            1, 2, 6, 1, 6, 5, 2, 3, 7, 2, 7, 6, 3, 0, 4, 3, 4, 7};
    MeshEngine* engine = mesh_create();
    double removed = 0;
    if (z1 > z0 && mesh_set_stock(engine, pos, 8, tri, 12, nullptr, 0.1) && mesh_define_cutter(engine, 1, 0, 6, 50) &&
        mesh_set_program(engine, records.data(), records.size(), 0) && mesh_advance(engine, param, &removed))
        std::printf("triangle-solid stock: removed volume %.3f of %.3f\n", removed, (x1 - x0) * (y1 - y0) * (z1 - z0));
    else
        std::printf("triangle-solid stock: %s\n", mesh_error(engine));
    mesh_destroy(engine);
}

// Cuts a voxel stock along the loaded program with a 6 mm flat cutter, one swept removal per
// segment, and prints the removed volume. Segments come back in the stored frame (x, z, -y).
static void cutVoxelStock(ToolpathView* view, uint64_t count)
{
    std::vector<SegmentCoords> segments(count);
    std::vector<uint32_t> sourceIds(count);
    if (count == 0 || tp_copy_segments(view, segments.data(), sourceIds.data(), count) != count)
        return;
    std::vector<double> moves; // machine frame: p0, p1 per segment
    double lo[3] = {1e300, 1e300, 1e300}, hi[3] = {-1e300, -1e300, -1e300};
    for (const SegmentCoords& s : segments)
        for (const float* p : {s.start, s.end}) {
            const double m[3] = {p[0], -double(p[2]), p[1]};
            moves.insert(moves.end(), m, m + 3);
            for (int a = 0; a < 3; ++a) {
                lo[a] = std::min(lo[a], m[a]);
                hi[a] = std::max(hi[a], m[a]);
            }
        }
    // The stock spans the program's extent plus the cutter radius; its top is Z0 when the
    // program cuts below it.
    const double radius = 3.0, voxel = 0.25;
    const double stockMin[3] = {lo[0] - radius, lo[1] - radius, lo[2] - 5};
    const double stockMax[3] = {hi[0] + radius, hi[1] + radius, lo[2] < 0 ? 0.0 : hi[2]};
    StockEngine* stock = stock_create();
    if (!stock || stock_initialize_box(stock, stockMin, stockMax, voxel) != 1 ||
        stock_define_cutter(stock, 1, 0, 2 * radius, 30) != 1) {
        std::puts("voxel stock: set-up failed");
        stock_destroy(stock);
        return;
    }
    const double before = stock_remaining_volume(stock);
    int64_t removed = 0;
    for (size_t i = 0; i < moves.size(); i += 6)
        removed += stock_remove_swept(stock, 1, &moves[i], &moves[i + 3]);
    const double h3 = voxel * voxel * voxel;
    std::printf("voxel stock: %.3f before, removed %.3f (%lld voxels), remaining %.3f\n", before,
                double(removed) * h3, static_cast<long long>(removed), stock_remaining_volume(stock));
    stock_destroy(stock);
}

// Loads a G-code program file into a new view and prints what the load reports.
static int loadProgram(const char* path)
{
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        std::printf("cannot open %s\n", path);
        return 1;
    }
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    ToolpathView* view = tp_create();
    if (view == nullptr) {
        std::puts("cannot create a toolpath view");
        return 1;
    }
    LoadSummary summary{};
    if (tp_set_gcode(view, text.data(), text.size(), 0, 0, 0, 0.0, &summary) != 1) {
        std::puts("tp_set_gcode failed");
        tp_destroy(view);
        return 1;
    }
    float bounds[6];
    tp_bounds(view, bounds);
    std::printf("program: %s\n", path);
    std::printf("lines read: %llu, segments added: %llu, arcs built: %llu, diagnostics: %llu\n",
                static_cast<unsigned long long>(summary.linesRead),
                static_cast<unsigned long long>(summary.segmentsAdded),
                static_cast<unsigned long long>(summary.arcsBuilt),
                static_cast<unsigned long long>(summary.diagnosticsAdded));
    std::printf("segments: %llu\n", static_cast<unsigned long long>(summary.segmentsAdded));
    std::printf("program bounds (stored frame): (%g, %g, %g) to (%g, %g, %g)\n", bounds[0], bounds[1], bounds[2],
                bounds[3], bounds[4], bounds[5]);
    printStatistics(view);
    renderViewToPng(view, 640, 480, "toolpath.png");
    cutTriangleSolid(view, summary.segmentsAdded);
    cutVoxelStock(view, summary.segmentsAdded);
    tp_destroy(view);
    return 0;
}

int main(int argc, char** argv)
{
    if (argc > 1 && loadProgram(argv[1]) != 0)
        return 1;
    (void)argc;
    (void)argv;
    std::puts("velmo example host");

    ToolpathView* view = tp_create();
    if (view == nullptr) {
        std::puts("cannot create a toolpath view");
        return 1;
    }
    // A square pocket pass in the stored frame (Y up): rapid in, four feed moves, rapid out.
    const SegmentCoords square[] = {
        {{0, 10, 0}, {0, 1, 0}},    {{0, 1, 0}, {40, 1, 0}},    {{40, 1, 0}, {40, 1, -40}},
        {{40, 1, -40}, {0, 1, -40}}, {{0, 1, -40}, {0, 1, 0}},  {{0, 1, 0}, {0, 10, 0}},
    };
    const uint32_t colors[] = {0xEF6A67FFu, 0x58C780FFu, 0x58C780FFu, 0x58C780FFu, 0x58C780FFu, 0xEF6A67FFu};
    const uint32_t ids[] = {1, 2, 3, 4, 5, 6};
    const uint64_t count = sizeof(square) / sizeof(square[0]);
    if (tp_set_segments(view, square, colors, ids, count) != 1) {
        std::puts("tp_set_segments failed");
        tp_destroy(view);
        return 1;
    }

    float bounds[6];
    tp_bounds(view, bounds);
    SegmentCoords coords[16];
    uint32_t sourceIds[16];
    const uint64_t copied = tp_copy_segments(view, coords, sourceIds, 16);
    std::printf("segments: %llu\n", static_cast<unsigned long long>(copied));
    std::printf("bounds (stored frame): (%g, %g, %g) to (%g, %g, %g)\n", bounds[0], bounds[1], bounds[2], bounds[3],
                bounds[4], bounds[5]);

    tp_destroy(view);
    return 0;
}
