// Voxel stock: set-up, snapshots, cutter tests, removal and meshing rates (single thread).
#include <benchmark/benchmark.h>

#include <cmath>
#include <vector>

#include "stock_engine/cutter.h"
#include "stock_engine/stock_engine.h"
#include "velmo_stock_engine.h"

namespace {

constexpr double kPi = 3.141592653589793;

// Makes the 100 x 40 x 20 stock shared by the removal and smoothing runs, with cutter ids 0
// (flat), 1 (ball) and 2 (profile) that the table of removals refers to. At voxel 0.25 the box
// alone spans 400 x 160 x 80 cells. The caller destroys the engine.
StockEngine* slotStock(double voxel)
{
    StockEngine* h = stock_create();
    const double lo[3] = {0, 0, 0}, hi[3] = {100, 40, 20};
    stock_initialize_box(h, lo, hi, voxel);
    stock_define_cutter(h, 0, 0, 10, 30);
    stock_define_cutter(h, 1, 1, 10, 30);
    std::vector<double> row(24, 0.0); // a 60-degree spot drill tip below a 10 mm shank
    row[0] = 0;
    row[1] = 30;
    row[3] = 2;
    // The cone reaches radius 5 at 5 / tan 30° = 8.66, and the next entry is its slope, 0.577 per
    // unit of height. The second piece then holds radius 5 up to 30.
    row[4] = 5 / std::tan(kPi / 6); // cone up to radius 5
    row[5] = std::tan(kPi / 6);
    row[8] = 30;
    row[10] = 5;
    stock_define_cutter_profile(h, 2, 10, 30, row.data(), 1);
    return h;
}

// Counts the grid cells in a move's bounds, grown by `widen` on each side, as the nominal work
// behind visits/s. With gridMin 0 and voxel 0.25, bounds 5..95 widened by 0.25 give cells 19..381,
// which is 363 on that axis. Clamping keeps the indices in the grid, so a range wholly outside
// still counts one border cell per axis.
int64_t rangeVoxels(const StockEngine* h, const velmo::MoveBounds& b, double widen)
{
    int64_t n = 1;
    const int64_t dims[3] = {h->nx, h->ny, h->nz};
    for (int a = 0; a < 3; ++a) {
        const double lo = std::clamp(std::floor((b.min[a] - widen - h->gridMin[a]) / h->voxelSize), 0.0,
                                     double(dims[a] - 1));
        const double hi = std::clamp(std::floor((b.max[a] + widen - h->gridMin[a]) / h->voxelSize), 0.0,
                                     double(dims[a] - 1));
        n *= int64_t(hi - lo) + 1;
    }
    return n;
}

enum Mode { Swept, Oriented, Linear };

// Times one kind of removal on a fresh stock. `axis` is read in Oriented mode alone, so the other
// modes may pass null. `cutter` must be an id that slotStock defines, because the lookup result is
// dereferenced at once.
void runRemoval(benchmark::State& state, int cutter, Mode mode, const double* p0, const double* p1,
                const double* axis)
{
    StockEngine* h = slotStock(0.25);
    // The uncut stock is kept as a snapshot and put back before each pass; without that, the
    // second pass would sweep through space already emptied.
    std::vector<unsigned char> fresh(stock_snapshot_size(h));
    stock_write_snapshot(h, fresh.data(), fresh.size());
    const velmo::StockCutter& c = *velmo::findCutter(h->cutters, cutter);
    const velmo::Vec3 a = velmo::toVec3(p0), b = velmo::toVec3(p1);
    const int64_t visits = mode == Oriented
                               ? rangeVoxels(h, velmo::cutterMoveBoundsOriented(c, a, b, velmo::toVec3(axis)), 0.25)
                               : rangeVoxels(h, velmo::cutterMoveBounds(c, a, b), mode == Linear ? 0.0 : 0.25);
    int64_t removed = 0;
    for (auto _ : state) {
        state.PauseTiming();
        stock_restore_snapshot(h, fresh.data(), fresh.size());
        // Brought up to date while the clock is stopped, so that this work is not charged to the
        // removal.
        h->voxelEnsureSurfaceFlags();
        state.ResumeTiming();
        // The timed part is the removal plus the surface change call after it, which gets no
        // buffers and whose result is dropped.
        if (mode == Swept)
            removed = stock_remove_swept(h, cutter, p0, p1);
        else if (mode == Oriented)
            removed = stock_remove_swept_oriented(h, cutter, p0, p1, axis);
        else
            removed = stock_remove_linear(h, cutter, p0, p1);
        (void)stock_surface_changes(h, nullptr, nullptr, nullptr, 0);
    }
    state.counters["removed"] = double(removed);
    // `visits` is the count for one pass; the flag makes the library multiply it by the iterations
    // before dividing by the time.
    state.counters["visits/s"] = benchmark::Counter(double(visits), benchmark::Counter::kIsIterationInvariantRate);
    stock_destroy(h);
}

// The slot runs level along x at half the stock's height, while the diagonal crosses in y and
// drops from z 15 to 5. kTilt leans 45 degrees from z towards x and is not of unit length.
const double kSlot0[3] = {10, 20, 10}, kSlot1[3] = {90, 20, 10};
const double kDiag0[3] = {10, 10, 15}, kDiag1[3] = {90, 30, 5};
const double kTilt[3] = {1, 0, 1};

// The removal benchmarks: one row each, registered under the names they have always had.
struct Removal {
    const char* name;
    int cutter;
    Mode mode;
    const double* p0;
    const double* p1;
    const double* axis;
};
const Removal kRemovals[] = {
    {"BM_SweptFlatSlot", 0, Swept, kSlot0, kSlot1, nullptr},
    {"BM_SweptBallSlot", 1, Swept, kSlot0, kSlot1, nullptr},
    {"BM_SweptFlatDiagonal", 0, Swept, kDiag0, kDiag1, nullptr},
    {"BM_SweptBallDiagonal", 1, Swept, kDiag0, kDiag1, nullptr},
    {"BM_OrientedFlat45", 0, Oriented, kSlot0, kSlot1, kTilt},
    {"BM_OrientedBall45", 1, Oriented, kSlot0, kSlot1, kTilt},
    {"BM_SweptProfileSlot", 2, Swept, kSlot0, kSlot1, nullptr},
    {"BM_SweptProfileDiagonal", 2, Swept, kDiag0, kDiag1, nullptr},
    {"BM_LinearFlatSlot", 0, Linear, kSlot0, kSlot1, nullptr},
    {"BM_LinearBallDiagonal", 1, Linear, kDiag0, kDiag1, nullptr},
    {"BM_LinearProfileSlot", 2, Linear, kSlot0, kSlot1, nullptr},
};
// Runs during static initialisation, so the rows are registered before main starts; the bool
// exists to give the lambda something to initialise. Each benchmark captures its own copy of the
// row, and the pointers in it refer to constants that live as long as the program.
const bool removalsRegistered = [] {
    for (const Removal& r : kRemovals)
        benchmark::RegisterBenchmark(r.name, [r](benchmark::State& s) {
            runRemoval(s, r.cutter, r.mode, r.p0, r.p1, r.axis);
        })->Unit(benchmark::kMillisecond);
    return true;
}();

void BM_BoxSetup200(benchmark::State& state)
{
    StockEngine* h = stock_create();
    const double lo[3] = {0, 0, 0}, hi[3] = {200, 200, 200};
    for (auto _ : state)
        benchmark::DoNotOptimize(stock_initialize_box(h, lo, hi, 1.0));
    // Uses the snapshot size as the bytes per pass, the same measure as BM_Snapshot200, so the two
    // rates can be compared.
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(stock_snapshot_size(h)));
    stock_destroy(h);
}
BENCHMARK(BM_BoxSetup200)->Unit(benchmark::kMillisecond);

void BM_Snapshot200(benchmark::State& state)
{
    StockEngine* h = stock_create();
    const double lo[3] = {0, 0, 0}, hi[3] = {200, 200, 200};
    stock_initialize_box(h, lo, hi, 1.0);
    std::vector<unsigned char> buf(stock_snapshot_size(h));
    const bool restore = state.range(0) != 0;
    // Fills the buffer before the loop, since the restore variant needs a valid snapshot from its
    // first pass.
    stock_write_snapshot(h, buf.data(), buf.size());
    for (auto _ : state)
        benchmark::DoNotOptimize(restore ? stock_restore_snapshot(h, buf.data(), buf.size())
                                         : stock_write_snapshot(h, buf.data(), buf.size()));
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(buf.size()));
    state.SetLabel(restore ? "restore" : "write");
    // Engine memory per voxel: occupancy, distance and surface flags.
    h->voxelEnsureSurfaceFlags();
    // Capacity is used instead of size so that reserved but unused memory counts too. The distance
    // field is taken at four bytes per entry, the other two at one.
    state.counters["bytes/voxel"] = double(h->occupancy.capacity() + h->distanceField.capacity() * 4 +
                                           h->surfaceFlags.capacity()) /
                                    double(h->occupancy.size());
    stock_destroy(h);
}
BENCHMARK(BM_Snapshot200)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

// A UV sphere of about 10 000 triangles on a 200^3 grid.
void BM_MeshSetupSphere(benchmark::State& state)
{
    std::vector<double> tris;
    const int stacks = 50, slices = 100;
    auto point = [&](int i, int j) {
        const double th = kPi * i / stacks, ph = 2 * kPi * j / slices;
        return std::vector<double>{50 * std::sin(th) * std::cos(ph), 50 * std::sin(th) * std::sin(ph),
                                   50 * std::cos(th)};
    };
    for (int i = 0; i < stacks; ++i)
        for (int j = 0; j < slices; ++j) {
            // Corners run down a stack and then across a slice; a-c is the diagonal both triangles
            // share, giving 2 x 50 x 100 = 10 000 in all.
            const auto a = point(i, j), b = point(i + 1, j), c = point(i + 1, j + 1), d = point(i, j + 1);
            for (const auto* v : {&a, &b, &c, &a, &c, &d})
                tris.insert(tris.end(), v->begin(), v->end());
        }
    const size_t count = tris.size() / 9;
    StockEngine* h = stock_create();
    for (auto _ : state)
        benchmark::DoNotOptimize(stock_initialize_mesh(h, tris.data(), count, 100.0 / 200));
    state.counters["triangles"] = double(count);
    state.counters["occupied"] = double(stock_occupied_count(h));
    stock_destroy(h);
}
BENCHMARK(BM_MeshSetupSphere)->Unit(benchmark::kMillisecond);

void BM_CutterTests(benchmark::State& state)
{
    const int which = int(state.range(0));
    velmo::StockCutter c;
    c.kind = which == 2 ? velmo::CutterProfile : velmo::CutterFlat;
    c.radius = 5;
    c.length = 30;
    velmo::CutterProfileSegment seg{};
    seg.z0 = 0;
    seg.z1 = 30;
    seg.pieceCount = 1;
    seg.pieces[0][0] = 30;
    seg.pieces[0][1] = 0.2;
    seg.pieces[0][2] = 1;
    c.segments.push_back(seg);
    const velmo::Vec3 p0{0, 0, 0}, p1{40, 10, 5};
    double x = 0;
    int64_t inside = 0;
    for (auto _ : state) {
        // Walks the query point through a box around the sweep: x in -5..45, y in -5..15, z in
        // 0..12. The unequal factors keep the axes out of step, mixing hits and misses. For x =
        // 100 the point is (-5, 12, 11).
        const velmo::Vec3 q{std::fmod(x, 50.0) - 5, std::fmod(x * 0.37, 20.0) - 5, std::fmod(x * 0.11, 12.0)};
        x += 0.731;
        if (which == 1)
            benchmark::DoNotOptimize(velmo::cutterSweepDistance(c, q, p0, {40, 10, 0}, 0.125));
        else
            inside += velmo::cutterSweepContains(c, q, p0, p1);
    }
    // Consumes the sum, so the compiler cannot drop the contains calls as unused.
    benchmark::DoNotOptimize(inside);
    state.SetLabel(which == 0   ? "flat sweep contains"
                   : which == 1 ? "flat sweep distance"
                                : "profile sweep contains");
    state.SetItemsProcessed(int64_t(state.iterations()));
}
BENCHMARK(BM_CutterTests)->Arg(0)->Arg(1)->Arg(2);

// Smooth meshes of every chunk that carries surface after a few cuts; chunks per second.
void BM_SmoothChunks(benchmark::State& state)
{
    StockEngine* h = slotStock(0.25);
    stock_set_surface_refinement(h, int(state.range(0)));
    stock_remove_swept(h, 1, kSlot0, kSlot1);
    stock_remove_swept(h, 0, kDiag0, kDiag1);
    std::vector<uint64_t> chunks;
    // Chunks are 16 voxels wide and a partial one at the end counts as a whole: 400 cells give 25
    // chunks, 401 give 26.
    const uint64_t total = uint64_t((h->nx + 15) / 16) * ((h->ny + 15) / 16) * ((h->nz + 15) / 16);
    // A call without a buffer returns the vertex count, which is used here to drop empty chunks
    // before timing starts.
    for (uint64_t id = 0; id < total; ++id)
        if (stock_mesh_chunk(h, id, nullptr, 0) > 0)
            chunks.push_back(id);
    std::vector<float> buf;
    int64_t vertices = 0;
    for (auto _ : state) {
        // Reset on each pass, so the counter reports one pass over the chunks and not a running
        // total.
        vertices = 0;
        for (uint64_t id : chunks) {
            // Both calls are timed: the first gives the size, the second fills the buffer at six
            // floats per vertex. The buffer is shared by all chunks and keeps its capacity when
            // resized down, so allocation soon stops.
            const int64_t n = stock_mesh_chunk(h, id, nullptr, 0);
            buf.resize(size_t(n) * 6);
            vertices += stock_mesh_chunk(h, id, buf.data(), size_t(n));
        }
    }
    state.counters["chunks/s"] = benchmark::Counter(double(chunks.size()),
                                                    benchmark::Counter::kIsIterationInvariantRate);
    state.counters["vertices"] = double(vertices);
    stock_destroy(h);
}
BENCHMARK(BM_SmoothChunks)->Arg(1)->Arg(2)->Arg(4)->Unit(benchmark::kMillisecond);

} // namespace
