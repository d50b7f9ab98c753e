// Collision boxes, mesh distance and the fast G-code scanner at the sizes a host meets.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "velmo_stock_engine.h"

namespace {

// Builds an engine with a repeatable scene: the generator starts from seed 1 on each call, so
// build and query runs meet the same boxes. Low corners lie in 0..1000 by 0..1000 by 0..250 and
// edges are 1 to 20 long. The tree is not built here; a caller that queries calls stock_build_bvh
// first, and the caller destroys the engine.
StockEngine* engineWithBoxes(int count)
{
    StockEngine* h = stock_create();
    std::mt19937 rng(1);
    std::uniform_real_distribution<double> pos(0, 1000), size(1, 20);
    for (int i = 0; i < count; ++i) {
        const double lo[3] = {pos(rng), pos(rng), pos(rng) / 4};
        const double hi[3] = {lo[0] + size(rng), lo[1] + size(rng), lo[2] + size(rng)};
        stock_add_collision_aabb(h, i, lo, hi);
    }
    stock_define_cutter(h, 1, 1, 10, 40);
    return h;
}

void BM_BvhBuild(benchmark::State& state)
{
    StockEngine* h = engineWithBoxes(static_cast<int>(state.range(0)));
    // Boxes are added before the loop, so only the build is timed, repeated over an unchanged set.
    for (auto _ : state)
        benchmark::DoNotOptimize(stock_build_bvh(h));
    stock_destroy(h);
}
BENCHMARK(BM_BvhBuild)->Arg(10000)->Unit(benchmark::kMillisecond);

// Short moves of a 10 mm ball cutter among 10 000 boxes, as a host checks each move of a program.
void BM_BvhQuery(benchmark::State& state)
{
    StockEngine* h = engineWithBoxes(10000);
    stock_build_bvh(h);
    std::mt19937 rng(2);
    std::uniform_real_distribution<double> pos(0, 1000), step(-5, 5);
    // Moves are drawn ahead of the loop, six doubles each (start, then end), which keeps random
    // number generation out of the query time. The end repeats the start's z, so each move is
    // level.
    std::vector<double> moves;
    for (int i = 0; i < 4096; ++i) {
        const double p[3] = {pos(rng), pos(rng), pos(rng) / 4};
        moves.insert(moves.end(), {p[0], p[1], p[2], p[0] + step(rng), p[1] + step(rng), p[2]});
    }
    int32_t ids[64];
    size_t i = 0;
    int64_t found = 0;
    for (auto _ : state) {
        // 4096 is a power of two, so the mask wraps the index without a division: i = 4096 gives
        // move 0 again. Changing the number of moves means changing the mask with it.
        const double* m = &moves[(i++ & 4095) * 6];
        found += stock_query_collisions(h, 1, m, m + 3, ids, 64);
    }
    state.counters["ids/query"] = static_cast<double>(found) / static_cast<double>(state.iterations());
    state.SetItemsProcessed(state.iterations());
    stock_destroy(h);
}
BENCHMARK(BM_BvhQuery);

// A UV sphere of 2 x rings x sectors triangles.
std::vector<float> sphere(double radius, int rings, int sectors)
{
    std::vector<float> t;
    // Ring 0 is the +z pole and ring `rings` the -z pole. On ring 0 all sectors give the same
    // point, so the a, c, d triangles there have no area, yet they still count towards 2 x rings x
    // sectors.
    auto point = [&](int i, int j, float* out) {
        const double th = M_PI * i / rings, ph = 2 * M_PI * j / sectors;
        out[0] = static_cast<float>(radius * std::sin(th) * std::cos(ph));
        out[1] = static_cast<float>(radius * std::sin(th) * std::sin(ph));
        out[2] = static_cast<float>(radius * std::cos(th));
    };
    for (int i = 0; i < rings; ++i) {
        for (int j = 0; j < sectors; ++j) {
            float a[3], b[3], c[3], d[3];
            point(i, j, a);
            point(i + 1, j, b);
            point(i + 1, j + 1, c);
            point(i, j + 1, d);
            // Each quad is split along a-c, both halves counter-clockwise seen from outside, nine
            // floats per triangle and no shared vertices.
            t.insert(t.end(), {a[0], a[1], a[2], b[0], b[1], b[2], c[0], c[1], c[2]});
            t.insert(t.end(), {a[0], a[1], a[2], c[0], c[1], c[2], d[0], d[1], d[2]});
        }
    }
    return t;
}

void BM_CollMeshCreate(benchmark::State& state)
{
    const auto tris = sphere(50, 100, 100);
    for (auto _ : state) {
        // Creation and destruction are both inside the timed loop, so the figure covers the pair.
        CollMesh* m = coll_mesh_create(tris.data(), tris.size() / 9);
        benchmark::DoNotOptimize(m);
        coll_mesh_destroy(m);
    }
    state.counters["triangles"] = static_cast<double>(tris.size() / 9);
}
BENCHMARK(BM_CollMeshCreate)->Unit(benchmark::kMillisecond);

// Two 20 000-triangle spheres of radius 50: range(0) is the gap between them in hundredths
// (negative: overlapping), range(1) the stop distance.
void BM_CollMeshDistance(benchmark::State& state)
{
    const auto tris = sphere(50, 100, 100);
    CollMesh* a = coll_mesh_create(tris.data(), tris.size() / 9);
    CollMesh* b = coll_mesh_create(tris.data(), tris.size() / 9);
    const double gap = static_cast<double>(state.range(0)) / 100.0;
    // The shift (d, d, d) has length 100 + gap, and with two radii of 50 that leaves the gap. For
    // range(0) = 100 the gap is 1 and d = 101 / 1.732 = 58.31. c is both the sine and the cosine
    // of 45 degrees.
    const double c = std::sqrt(0.5), d = (100 + gap) / std::sqrt(3.0);
    const double poseA[12] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0};
    const double poseB[12] = {c, -c, 0, d, c, c, 0, d, 0, 0, 1, d}; // turned 45 degrees about z
    double result = 0;
    for (auto _ : state)
        benchmark::DoNotOptimize(
            result = coll_mesh_distance(a, poseA, b, poseB, static_cast<double>(state.range(1))));
    state.counters["distance"] = result;
    coll_mesh_destroy(a);
    coll_mesh_destroy(b);
}
BENCHMARK(BM_CollMeshDistance)
    ->Args({100, 0})
    ->Args({1000, 0})
    ->Args({100, 5})
    ->Args({-500, 0})
    ->Unit(benchmark::kMicrosecond);

void BM_NcFastParse(benchmark::State& state)
{
    std::string text = "%\nO1000 (bench)\nG90 G21 G17\nT1 M6\nG43 H1\nG0 X0 Y0 Z5\n";
    std::mt19937 rng(3);
    std::uniform_int_distribution<int> coord(-99999, 99999);
    char line[96];
    // Grows the program to at least 8 MiB, so the header and the closing lines hardly weigh in the
    // rate.
    while (text.size() < (8u << 20)) {
        std::snprintf(line, sizeof line, "G1 X%d.%03d Y%d.%03d Z-%d.%03d F1200\n", coord(rng) / 1000,
                      std::abs(coord(rng)) % 1000, coord(rng) / 1000, std::abs(coord(rng)) % 1000,
                      std::abs(coord(rng)) / 10000, std::abs(coord(rng)) % 1000);
        text += line;
    }
    text += "M30\n%\n";
    // Every line ends in a newline, so this count leaves room for one record of ten doubles per
    // line, and the buffer need not grow while the clock runs.
    const size_t lines = static_cast<size_t>(std::count(text.begin(), text.end(), '\n'));
    std::vector<double> records(lines * 10);
    size_t count = 0;
    for (auto _ : state) {
        if (!nc_fast_parse(text.data(), text.size(), records.data(), lines, &count))
            state.SkipWithError("refused");
    }
    state.counters["records"] = static_cast<double>(count);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(text.size()));
}
BENCHMARK(BM_NcFastParse)->Unit(benchmark::kMillisecond);

} // namespace
