// Triangle-solid stock: batched subtraction, stepping in slices and chunk rebuilds.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <numbers>
#include <vector>

#include "bench/bench_target.h"
#include "mesh_engine/mesh_engine.h"
#include "velmo_mesh_engine.h"
#include "velmo_toolpath.h"

namespace {

// A 100 x 100 x 20 box whose top is a k x k grid of triangle pairs.
void setGridStock(MeshEngine* e, int k)
{
    std::vector<double> pos;
    std::vector<uint64_t> tri;
    const double size = 100, height = 20;
    for (int j = 0; j <= k; ++j)
        for (int i = 0; i <= k; ++i)
            pos.insert(pos.end(), {size * i / k, size * j / k, height});
    const uint64_t top = 0;
    const auto at = [&](int i, int j) { return top + static_cast<uint64_t>(j) * (k + 1) + i; };
    for (int j = 0; j < k; ++j)
        for (int i = 0; i < k; ++i)
            tri.insert(tri.end(),
                       {at(i, j), at(i + 1, j), at(i + 1, j + 1), at(i, j), at(i + 1, j + 1), at(i, j + 1)});
    // Bottom corners, and side walls fanned from them to the top rim.
    const uint64_t b = pos.size() / 3;
    pos.insert(pos.end(), {0, 0, 0, size, 0, 0, size, size, 0, 0, size, 0});
    tri.insert(tri.end(), {b, b + 2, b + 1, b, b + 3, b + 2});
    const uint64_t corner[4] = {at(0, 0), at(k, 0), at(k, k), at(0, k)};
    for (int s = 0; s < 4; ++s) {
        const uint64_t b0 = b + s, b1 = b + (s + 1) % 4;
        tri.insert(tri.end(), {b0, b1, corner[(s + 1) % 4]});
        for (int i = 0; i < k; ++i) {
            uint64_t p, q;
            switch (s) {
            case 0:
                p = at(i, 0), q = at(i + 1, 0);
                break;
            case 1:
                p = at(k, i), q = at(k, i + 1);
                break;
            case 2:
                p = at(k - i, k), q = at(k - i - 1, k);
                break;
            default:
                p = at(0, k - i), q = at(0, k - i - 1);
                break;
            }
            tri.insert(tri.end(), {b0, q, p});
        }
    }
    mesh_set_stock(e, pos.data(), pos.size() / 3, tri.data(), tri.size() / 3, nullptr, 0.05);
}

MeshMotionRecord move(double x0, double y0, double z0, double x1, double y1, double z1)
{
    MeshMotionRecord r{};
    r.start[0] = x0, r.start[1] = y0, r.start[2] = z0;
    r.end[0] = x1, r.end[1] = y1, r.end[2] = z1;
    r.axis[2] = 1;
    r.cutterId = 1;
    return r;
}

} // namespace

namespace meshbench {

struct Box {
    double min[3];
    double max[3];
};

void setBoxStock(MeshEngine* e, const Box& b, double tolerance)
{
    const double* lo = b.min;
    const double* hi = b.max;
    const double corners[] = {lo[0], lo[1], lo[2], hi[0], lo[1], lo[2], hi[0], hi[1], lo[2], lo[0], hi[1], lo[2],
                              lo[0], lo[1], hi[2], hi[0], lo[1], hi[2], hi[0], hi[1], hi[2], lo[0], hi[1], hi[2]};
    const uint64_t triangles[] = {0, 2, 1, 0, 3, 2, 4, 5, 6, 4, 6, 7, 0, 1, 5, 0, 5, 4,
                                  1, 2, 6, 1, 6, 5, 2, 3, 7, 2, 7, 6, 3, 0, 4, 3, 4, 7};
    mesh_set_stock(e, corners, 8, triangles, 12, nullptr, tolerance);
}

} // namespace meshbench

namespace {

// The 32 moves of one batch, row by row over the grid stock: 0 level rows, 1 wavy rows, 2 sloped
// diagonals, 3 arcs cut into chords.
std::vector<MeshMotionRecord> batchMoves(int shape, int row)
{
    std::vector<MeshMotionRecord> batch;
    for (int i = 0; i < 32; ++i) {
        double a[3], b[3];
        for (int end = 0; end < 2; ++end) {
            double* p = end ? b : a;
            const double t = i + end;
            const double y = 5 + (row % 18) * 5;
            switch (shape) {
            case 0:
                p[0] = 3 + t * 3, p[1] = y, p[2] = 16;
                break;
            case 1:
                p[0] = 3 + t * 3, p[1] = y, p[2] = 15 + 2 * std::sin((3 + t * 3) * 0.3 + y);
                break;
            case 2:
                p[0] = 3 + t * 2.2, p[1] = 3 + (row % 18) * 2 + t * 1.3, p[2] = 16 - 0.03 * t;
                break;
            default: {
                const double radius = 10 + (row % 8) * 4;
                const double angle = t * 2 * std::numbers::pi / 32;
                p[0] = 50 + radius * std::cos(angle), p[1] = 50 + radius * std::sin(angle), p[2] = 16;
                break;
            }
            }
        }
        batch.push_back(move(a[0], a[1], a[2], b[0], b[1], b[2]));
    }
    return batch;
}

// Args: grid k, cutter type (0 flat, 1 ball), shape (batchMoves), path (1 the engine's first batch
// path, 0 today's). The two paths run the same batches one after the other in the same run, so
// their times compare on a loaded machine; removed_total must agree between them.
void BM_Batch32(benchmark::State& state)
{
    MeshEngine* e = mesh_create();
    e->firstBatchPath = static_cast<uint8_t>(state.range(3));
    setGridStock(e, static_cast<int>(state.range(0)));
    mesh_define_cutter(e, 1, static_cast<int32_t>(state.range(1)), 6, 40);
    size_t nv = 0, nt = 0;
    mesh_snapshot_size(e, &nv, &nt);
    state.counters["stock_triangles"] = static_cast<double>(nt);
    int row = 0;
    double removedTotal = 0;
    for (auto _ : state) {
        const std::vector<MeshMotionRecord> batch = batchMoves(static_cast<int>(state.range(2)), row++);
        double removed = 0;
        if (!mesh_remove_batch(e, batch.data(), batch.size(), &removed))
            state.SkipWithError(mesh_error(e));
        removedTotal += removed;
    }
    mesh_snapshot_size(e, &nv, &nt);
    state.counters["final_triangles"] = static_cast<double>(nt);
    state.counters["removed_total"] = removedTotal;
    mesh_destroy(e);
}
BENCHMARK(BM_Batch32)
    ->ArgsProduct({{70, 224}, {0, 1}, {0, 1, 2, 3}, {1, 0}})
    ->ArgNames({"k", "ball", "shape", "first_path"})
    ->Unit(benchmark::kMillisecond)
    ->Iterations(4);
VELMO_BENCH_TARGET(BM_Batch32, "time", "k 224, first_path 0: <= 1/5 of first_path 1 of the same arguments");

// A zig-zag program of 2000 short moves stepped in slices of 32; then the chunk rebuild after
// one more slice against a full extraction.
void BM_ProgramSlices(benchmark::State& state)
{
    for (auto _ : state) {
        MeshEngine* e = mesh_create();
        setGridStock(e, 20);
        mesh_define_cutter(e, 1, 0, 4, 40);
        std::vector<MeshMotionRecord> program;
        double p = 0;
        for (int i = 0; i < 2000; ++i) {
            const int row = i / 40, col = i % 40;
            const double y = 3 + row * 1.9;
            const double xa = row % 2 ? 97 - col * 2.35 : 3 + col * 2.35;
            const double xb = row % 2 ? xa - 2.35 : xa + 2.35;
            MeshMotionRecord r = move(xa, y, 17, xb, y, 17);
            r.startParam = p;
            r.endParam = p += 2.35;
            program.push_back(r);
        }
        mesh_set_program(e, program.data(), program.size(), 0);
        int32_t done = 0;
        int slices = 0;
        while (!done) {
            if (!mesh_advance_slice(e, p, 32, nullptr, nullptr, &done)) {
                state.SkipWithError(mesh_error(e));
                break;
            }
            ++slices;
        }
        state.counters["slices"] = slices;
        size_t count = 0;
        mesh_chunk_count(e, 0, &count);
        mesh_chunks_ack(e);
        state.counters["volume"] = mesh_volume(e);
        mesh_destroy(e);
    }
}
BENCHMARK(BM_ProgramSlices)->Unit(benchmark::kMillisecond)->Iterations(1);

void BM_ChunkRebuild(benchmark::State& state)
{
    MeshEngine* e = mesh_create();
    setGridStock(e, 150);
    mesh_define_cutter(e, 1, 1, 6, 40);
    size_t count = 0;
    mesh_chunk_count(e, 0, &count);
    mesh_chunks_ack(e);
    int i = 0;
    for (auto _ : state) {
        state.PauseTiming();
        std::vector<MeshMotionRecord> batch;
        for (int k = 0; k < 32; ++k)
            batch.push_back(move(10 + (i % 8) * 10 + k * 0.2, 10 + (i / 8) * 10, 16,
                                 10 + (i % 8) * 10 + k * 0.2 + 0.2, 10 + (i / 8) * 10, 16));
        ++i;
        mesh_remove_batch(e, batch.data(), batch.size(), nullptr);
        state.ResumeTiming();
        mesh_chunk_count(e, 0, &count);
        mesh_chunks_ack(e);
        state.counters["listed"] = static_cast<double>(count);
    }
    mesh_destroy(e);
}
BENCHMARK(BM_ChunkRebuild)->Unit(benchmark::kMillisecond)->Iterations(6);

void BM_FullExtraction(benchmark::State& state)
{
    MeshEngine* e = mesh_create();
    setGridStock(e, 150);
    mesh_define_cutter(e, 1, 1, 6, 40);
    std::vector<MeshMotionRecord> batch;
    for (int k = 0; k < 32; ++k)
        batch.push_back(move(10 + k * 2, 50, 16, 12 + k * 2, 50, 16));
    mesh_remove_batch(e, batch.data(), batch.size(), nullptr);
    size_t nv = 0, nt = 0;
    mesh_snapshot_size(e, &nv, &nt);
    std::vector<double> pos(3 * nv);
    std::vector<uint64_t> tri(3 * nt), ids(nt);
    mesh_snapshot_copy(e, pos.data(), nv, tri.data(), nt, ids.data());
    for (auto _ : state) {
        state.PauseTiming();
        mesh_set_stock(e, pos.data(), nv, tri.data(), nt, ids.data(), 0.05); // empties every chunk
        state.ResumeTiming();
        size_t count = 0;
        mesh_chunk_count(e, 0, &count);
    }
    state.counters["triangles"] = static_cast<double>(nt);
    mesh_destroy(e);
}
BENCHMARK(BM_FullExtraction)->Unit(benchmark::kMillisecond)->Iterations(3);

} // namespace

namespace {

// The stock's triangle count after 1000 flat sweeps along a wavy zig-zag.
void BM_ThousandSweeps(benchmark::State& state)
{
    for (auto _ : state) {
        MeshEngine* e = mesh_create();
        setGridStock(e, 70);
        mesh_define_cutter(e, 1, 0, 6, 40);
        std::vector<MeshMotionRecord> moves;
        for (int i = 0; i < 1000; ++i) {
            const int row = i / 32, col = i % 32;
            const double y = 3 + row * 3;
            const double x0 = 3 + col * 3, x1 = x0 + 3;
            moves.push_back(move(x0, y, 15 + 2 * std::sin(x0 * 0.3 + y), x1, y, 15 + 2 * std::sin(x1 * 0.3 + y)));
        }
        if (!mesh_remove_batch(e, moves.data(), moves.size(), nullptr))
            state.SkipWithError(mesh_error(e));
        size_t nv = 0, nt = 0;
        mesh_snapshot_size(e, &nv, &nt);
        state.counters["triangles"] = static_cast<double>(nt);
        mesh_destroy(e);
    }
}
BENCHMARK(BM_ThousandSweeps)->Unit(benchmark::kMillisecond)->Iterations(1);

} // namespace

namespace {

// The start of a raster finish as real programs have it: 32 overlapping rows of a flat cutter
// skimming a 30 x 30 x 10 box exactly at its top, one batch.
void BM_RasterAtTop(benchmark::State& state)
{
    const double corners[] = {0, 0, -10, 30, 0, -10, 30, 30, -10, 0, 30, -10,
                              0, 0, 0,   30, 0, 0,   30, 30, 0,   0, 30, 0};
    const uint64_t triangles[] = {0, 2, 1, 0, 3, 2, 4, 5, 6, 4, 6, 7, 0, 1, 5, 0, 5, 4,
                                  1, 2, 6, 1, 6, 5, 2, 3, 7, 2, 7, 6, 3, 0, 4, 3, 4, 7};
    std::vector<MeshMotionRecord> rows;
    for (int i = 0; i < 32; ++i) {
        const double y = 0.3 * i;
        rows.push_back(i % 2 ? move(30, y, 0, 0, y, 0) : move(0, y, 0, 30, y, 0));
    }
    for (auto _ : state) {
        state.PauseTiming();
        MeshEngine* e = mesh_create();
        e->firstBatchPath = static_cast<uint8_t>(state.range(0));
        mesh_set_stock(e, corners, 8, triangles, 12, nullptr, 0.1);
        mesh_define_cutter(e, 1, 0, 6, 50);
        state.ResumeTiming();
        double removed = 0;
        if (!mesh_remove_batch(e, rows.data(), rows.size(), &removed))
            state.SkipWithError(mesh_error(e));
        state.counters["removed"] = removed;
        state.PauseTiming();
        size_t nv = 0, nt = 0;
        mesh_snapshot_size(e, &nv, &nt);
        state.counters["triangles"] = static_cast<double>(nt);
        mesh_destroy(e);
        state.ResumeTiming();
    }
}
// Arg: path (1 the engine's first batch path, 0 today's), run side by side.
BENCHMARK(BM_RasterAtTop)->Arg(1)->Arg(0)->ArgName("first_path")->Unit(benchmark::kMillisecond)->Iterations(2);

} // namespace

namespace {

// A checkpoint of a cut grid stock (k 70: about 10k triangles, k 224: about 100k): taking it
// (snapshot with the mend of rounding folds) and restoring it into a fresh engine, next to the
// time of the one batch of 32 wavy sweeps that cut it (BM_Batch32 measures that batch alone).
void BM_CheckpointRestore(benchmark::State& state)
{
    MeshEngine* e = mesh_create();
    setGridStock(e, static_cast<int>(state.range(0)));
    mesh_define_cutter(e, 1, 0, 6, 40);
    std::vector<MeshMotionRecord> batch;
    for (int i = 0; i < 32; ++i) {
        const double x0 = 3 + i * 3, x1 = x0 + 3;
        batch.push_back(move(x0, 25, 15 + 2 * std::sin(x0 * 0.3 + 25), x1, 25, 15 + 2 * std::sin(x1 * 0.3 + 25)));
    }
    const auto t0 = std::chrono::steady_clock::now();
    mesh_remove_batch(e, batch.data(), batch.size(), nullptr);
    const auto t1 = std::chrono::steady_clock::now();
    size_t nv = 0, nt = 0;
    mesh_snapshot_size(e, &nv, &nt);
    const auto t2 = std::chrono::steady_clock::now();
    std::vector<double> pos(3 * nv);
    std::vector<uint64_t> tri(3 * nt), ids(nt);
    mesh_snapshot_copy(e, pos.data(), nv, tri.data(), nt, ids.data());
    state.counters["batch_ms"] = std::chrono::duration<double, std::milli>(t1 - t0).count();
    state.counters["snapshot_ms"] = std::chrono::duration<double, std::milli>(t2 - t1).count();
    state.counters["triangles"] = static_cast<double>(nt);
    for (auto _ : state) {
        MeshEngine* fresh = mesh_create();
        if (!mesh_set_stock(fresh, pos.data(), nv, tri.data(), nt, ids.data(), 0.05))
            state.SkipWithError(mesh_error(fresh));
        mesh_destroy(fresh);
    }
    mesh_destroy(e);
}
BENCHMARK(BM_CheckpointRestore)->Arg(70)->Arg(224)->ArgName("k")->Unit(benchmark::kMillisecond)->Iterations(2);

} // namespace

namespace {

// The corpus's flower mould finishing program cut as the example host cuts it: a box around the
// whole path from 5 below its deepest point up to Z0, a flat cutter of diameter 6 and length 50,
// tolerance 0.1, the first N moves stepped in slices of 32. Args: moves, path (1 the engine's
// first batch path, 0 today's), side by side in the same run.
void BM_CorpusFlowerMold(benchmark::State& state)
{
    // A worktree away from the shared folder names the corpus in the environment.
    const char* corpus = std::getenv("VELMO_CORPUS_DIR");
    std::ifstream in(std::string(corpus ? corpus : VELMO_CORPUS_DIR) + "/iso/camotics_flower_mold.nc",
                     std::ios::binary);
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    ToolpathView* view = tp_create();
    LoadSummary summary{};
    if (text.empty() || !view || !tp_set_gcode(view, text.data(), text.size(), 0, 0, 0, 0.0, &summary)) {
        state.SkipWithError("corpus program not readable");
        tp_destroy(view);
        return;
    }
    std::vector<SegmentCoords> coords(summary.segmentsAdded);
    std::vector<uint32_t> ids(coords.size());
    coords.resize(tp_copy_segments(view, coords.data(), ids.data(), coords.size()));
    tp_destroy(view);
    // The view answers in its stored frame (Y up): a stored (x, y, z) is the machine (x, -z, y).
    std::vector<MeshMotionRecord> records;
    double lo[3] = {1e300, 1e300, 1e300}, hi[3] = {-1e300, -1e300, -1e300};
    double length = 0;
    for (const SegmentCoords& s : coords) {
        const double a[3] = {s.start[0], -double(s.start[2]), s.start[1]};
        const double b[3] = {s.end[0], -double(s.end[2]), s.end[1]};
        for (int k = 0; k < 3; ++k) {
            lo[k] = std::min({lo[k], a[k], b[k]});
            hi[k] = std::max({hi[k], a[k], b[k]});
        }
        MeshMotionRecord r = move(a[0], a[1], a[2], b[0], b[1], b[2]);
        r.startParam = length;
        length += std::hypot(b[0] - a[0], b[1] - a[1], b[2] - a[2]);
        r.endParam = length;
        records.push_back(r);
    }
    records.resize(std::min(records.size(), static_cast<size_t>(state.range(0))));
    const double top = lo[2] < 0 ? 0.0 : hi[2];
    const meshbench::Box box{{lo[0] - 3, lo[1] - 3, lo[2] - 5}, {hi[0] + 3, hi[1] + 3, top}};
    for (auto _ : state) {
        MeshEngine* e = mesh_create();
        e->firstBatchPath = static_cast<uint8_t>(state.range(1));
        meshbench::setBoxStock(e, box, 0.1);
        mesh_define_cutter(e, 1, 0, 6, 50);
        mesh_set_program(e, records.data(), records.size(), 0);
        double removed = 0;
        int32_t done = 0;
        while (!done) {
            double part = 0;
            if (!mesh_advance_slice(e, records.back().endParam, 32, &part, nullptr, &done)) {
                state.SkipWithError(mesh_error(e));
                break;
            }
            removed += part;
        }
        size_t nv = 0, nt = 0;
        mesh_snapshot_size(e, &nv, &nt);
        state.counters["removed"] = removed;
        state.counters["triangles"] = static_cast<double>(nt);
        state.counters["skipped"] = static_cast<double>(mesh_skipped_sweeps(e));
        mesh_destroy(e);
    }
}
BENCHMARK(BM_CorpusFlowerMold)
    ->ArgsProduct({{64, 512}, {1, 0}})
    ->ArgNames({"moves", "first_path"})
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1);
VELMO_BENCH_TARGET(BM_CorpusFlowerMold, "time", "first_path 0: <= 1/10 of first_path 1 of the same moves");

} // namespace
