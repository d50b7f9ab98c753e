// Grid set-up, the three initialisers, queries and snapshots.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

#include "stock_engine/stock_engine.h"
#include "velmo_stock_engine.h"

namespace {

struct Engine {
    StockEngine* h = stock_create();
    ~Engine() { stock_destroy(h); }
};

std::vector<int32_t> dims(const StockEngine* h)
{
    std::vector<int32_t> d(3, -1);
    stock_grid_info(h, nullptr, nullptr, d.data(), nullptr);
    return d;
}

// Closed unit-aligned cube [lo, hi]^3 as 12 triangles, each face split along a diagonal.
std::vector<double> cubeMesh(double lo, double hi)
{
    const double c[8][3] = {{lo, lo, lo}, {hi, lo, lo}, {hi, hi, lo}, {lo, hi, lo},
                            {lo, lo, hi}, {hi, lo, hi}, {hi, hi, hi}, {lo, hi, hi}};
    const int f[12][3] = {{0, 2, 1}, {0, 3, 2}, {4, 5, 6}, {4, 6, 7}, {0, 1, 5}, {0, 5, 4},
                          {1, 2, 6}, {1, 6, 5}, {2, 3, 7}, {2, 7, 6}, {3, 0, 4}, {3, 4, 7}};
    std::vector<double> t;
    for (auto& tri : f)
        for (int v : tri)
            t.insert(t.end(), c[v], c[v] + 3);
    return t;
}

} // namespace

TEST(StockGrid, BoxRoundsCountsUpAndFillsEveryVoxel)
{
    struct Case {
        double extent, h;
        int32_t n;
    };
    for (Case c : {Case{10, 3, 4}, Case{10, 2.5, 4}, Case{1, 1, 1}}) {
        Engine e;
        const double lo[3] = {0, 0, 0}, hi[3] = {c.extent, c.extent, c.extent};
        ASSERT_EQ(stock_initialize_box(e.h, lo, hi, c.h), 1);
        EXPECT_EQ(dims(e.h), (std::vector<int32_t>{c.n, c.n, c.n}));
        EXPECT_EQ(stock_occupied_count(e.h), int64_t(c.n) * c.n * c.n);
        EXPECT_DOUBLE_EQ(stock_remaining_volume(e.h), double(c.n) * c.n * c.n * c.h * c.h * c.h);
        double gmax[3];
        stock_grid_info(e.h, nullptr, gmax, nullptr, nullptr);
        EXPECT_EQ(gmax[0], c.extent); // stored as passed, not snapped
    }
}

TEST(StockGrid, RejectedSetUpKeepsThePreviousGrid)
{
    Engine e;
    const double lo[3] = {0, 0, 0}, hi[3] = {4, 4, 4};
    ASSERT_EQ(stock_initialize_box(e.h, lo, hi, 1.0), 1);
    const double inf = std::numeric_limits<double>::infinity(), nan = std::nan("");
    struct Case {
        double hi[3];
        double h;
    };
    const Case cases[] = {
        {{4, 4, 0}, 1.0},                // flat on z
        {{4, 4, 4}, 0.0},                // zero voxel
        {{4, 4, 4}, -1.0},               // negative voxel
        {{4, 4, 4}, nan},                // NaN voxel
        {{4, 4, 4}, inf},                // infinite voxel
        {{inf, 4, 4}, 1.0},              // infinite bound
        {{nan, 4, 4}, 1.0},              // NaN bound
        {{1000, 1000, 501}, 1.0},        // 501 million voxels, over the cap
        {{1e300, 1e300, 1e300}, 1e-300}, // counts far beyond 32 bits
        {{3e9, 1, 1}, 1.0},              // one count beyond 32 bits
    };
    for (const Case& c : cases) {
        EXPECT_EQ(stock_initialize_box(e.h, lo, c.hi, c.h), 0);
        EXPECT_EQ(dims(e.h), (std::vector<int32_t>{4, 4, 4}));
        EXPECT_EQ(stock_occupied_count(e.h), 64);
    }
    EXPECT_EQ(stock_initialize_box(nullptr, lo, hi, 1.0), 0);
    EXPECT_EQ(stock_initialize_box(e.h, nullptr, hi, 1.0), 0);
}

TEST(StockGrid, GridsBeyondTheFloatRangeAreRefused)
{
    Engine e;
    const double lo[3] = {0, 0, 0}, hi[3] = {4, 4, 4};
    ASSERT_EQ(stock_initialize_box(e.h, lo, hi, 1.0), 1);
    struct Case {
        double lo[3], hi[3];
        double h;
    };
    const Case cases[] = {
        {{0, 0, 0}, {4, 4, 4}, 1e39},            // the voxel edge itself
        {{-1e39, 0, 0}, {0, 4, 4}, 1e38},        // the minimum corner
        {{0, 0, 0}, {1e39, 4, 4}, 1e38},         // the maximum corner
        {{3.3e38, 0, 0}, {3.4e38, 4, 4}, 6e37},  // the far end of the last voxel
        {{0, 0, -3.4e38}, {4, 4, 3.4e38}, 3e38}, // the last voxel, past the maximum
    };
    for (const Case& c : cases) {
        EXPECT_EQ(stock_initialize_box(e.h, c.lo, c.hi, c.h), 0) << c.hi[0] << " " << c.h;
        EXPECT_EQ(dims(e.h), (std::vector<int32_t>{4, 4, 4}));
    }
    const double origin[3] = {0, 0, 0}, huge[3] = {1e39, 1, 1}, angles[3] = {0, 0, 0};
    EXPECT_EQ(stock_initialize_primitive(e.h, 0, origin, huge, angles, 0, 1e38), 0);
    const double triangle[9] = {0, 0, 0, 1e39, 0, 1, 0, 1e39, 2};
    EXPECT_EQ(stock_initialize_mesh(e.h, triangle, 1, 1e38), 0);
    EXPECT_EQ(dims(e.h), (std::vector<int32_t>{4, 4, 4}));

    // Right at the edge of the float range the grid is kept, and all it hands out is finite.
    const double edgeLo[3] = {3.0e38, 3.0e38, 3.0e38}, edgeHi[3] = {3.4e38, 3.4e38, 3.4e38};
    ASSERT_EQ(stock_initialize_box(e.h, edgeLo, edgeHi, 1e37), 1);
    const int64_t vertices = stock_surface_mesh(e.h, nullptr, 0);
    ASSERT_GT(vertices, 0);
    std::vector<float> mesh(size_t(vertices) * 6);
    stock_surface_mesh(e.h, mesh.data(), size_t(vertices));
    std::vector<float> centres(size_t(stock_surface_voxels(e.h, nullptr, 0)) * 3);
    stock_surface_voxels(e.h, centres.data(), centres.size() / 3);
    for (const std::vector<float>* v : {&mesh, &centres})
        for (float f : *v)
            ASSERT_TRUE(std::isfinite(f));
    EXPECT_TRUE(std::isfinite(stock_remaining_volume(e.h)));
}

TEST(StockGrid, NoGridAnswersFailureValues)
{
    Engine e;
    double v = -1;
    int32_t d[3] = {-1, -1, -1};
    EXPECT_EQ(stock_grid_info(e.h, nullptr, nullptr, d, &v), 0);
    EXPECT_EQ(d[0], 0);
    EXPECT_EQ(v, 1.0);
    EXPECT_EQ(stock_snapshot_size(e.h), 0u);
    unsigned char b = 0;
    EXPECT_EQ(stock_write_snapshot(e.h, &b, 0), 1);
    EXPECT_EQ(stock_restore_snapshot(e.h, &b, 0), 0);
    const double p[3] = {0, 0, 0};
    EXPECT_EQ(stock_any_occupied(e.h, p, 1), 0);
    EXPECT_EQ(stock_grid_info(nullptr, nullptr, nullptr, nullptr, nullptr), 0);
    EXPECT_EQ(stock_backend_capabilities(), 3967);
    EXPECT_EQ(stock_gpu_capabilities(), 1);
}

TEST(StockGrid, AnyOccupiedMapsPointsByFloor)
{
    Engine e;
    const double lo[3] = {1, 1, 1}, hi[3] = {3, 3, 3};
    ASSERT_EQ(stock_initialize_box(e.h, lo, hi, 1.0), 1);
    const double onMin[3] = {1, 1, 1};
    const double below[3] = {1 - 1e-12, 1, 1};
    const double pts[6] = {-5, 0, 0, 2.5, 2.5, 2.5};
    const double bad[6] = {2, 2, 2, std::nan(""), 2, 2};
    EXPECT_EQ(stock_any_occupied(e.h, onMin, 1), 1);
    EXPECT_EQ(stock_any_occupied(e.h, below, 1), 0);
    EXPECT_EQ(stock_any_occupied(e.h, pts, 2), 1);
    EXPECT_EQ(stock_any_occupied(e.h, pts, 0), 0);
    EXPECT_EQ(stock_any_occupied(e.h, bad, 2), 0);
}

TEST(StockGrid, MeshCubeIsSolidAndTriangleIsHalfOpen)
{
    Engine e;
    const std::vector<double> cube = cubeMesh(0, 8);
    // h = 1: rays pass through y, z = 0.5, ..., never through the diagonals' end points;
    // h = 2 / 3 puts rays right on shared vertices and diagonals (y = z = 1/3 + 2/3 n).
    ASSERT_EQ(stock_initialize_mesh(e.h, cube.data(), 12, 1.0), 1);
    EXPECT_EQ(stock_occupied_count(e.h), 512);
    ASSERT_EQ(stock_initialize_mesh(e.h, cube.data(), 12, 0.5), 1);
    EXPECT_EQ(stock_occupied_count(e.h), 16 * 16 * 16);

    // One tilted triangle x = 2 + y spanning y, z in [0, 4]: voxels before the crossing are material.
    const double tri[9] = {0 + 2, 0, 0, 4 + 2, 4, 0, 0 + 2, 0, 4};
    // The grid box is the triangle's box x 2..6, y 0..4, z 0..4 (h = 1: 4 x 4 x 4).
    ASSERT_EQ(stock_initialize_mesh(e.h, tri, 1, 1.0), 1);
    // Its (y, z) shadow is y, z >= 0, y + z <= 4: row (j, k) is crossed when j + k <= 3 (the
    // edge counts), at x = 2 + y, so voxel centres x = 2.5 + i lie before it when i < j.
    int64_t expected = 0;
    for (int k = 0; k < 4; ++k)
        for (int j = 0; j < 4; ++j)
            if (j + k <= 3)
                expected += j;
    EXPECT_EQ(stock_occupied_count(e.h), expected);

    const double flat[9] = {0, 0, 0, 1, 0, 0, 0, 1, 0};
    EXPECT_EQ(stock_initialize_mesh(e.h, flat, 1, 1.0), 0);
    EXPECT_EQ(stock_initialize_mesh(e.h, cube.data(), 0, 1.0), 0);
    std::vector<double> broken = cube;
    broken[5] = std::numeric_limits<double>::infinity();
    EXPECT_EQ(stock_initialize_mesh(e.h, broken.data(), 12, 1.0), 0);
    EXPECT_EQ(stock_occupied_count(e.h), expected);
}

TEST(StockGrid, MeshRowBinningMatchesEveryTriangleAgainstEveryRow)
{
    // A closed octahedron |x| + |y| + |z| <= 3.1 (no ray grazes it): every voxel centre inside it,
    // and only those, is material.
    std::vector<double> tris;
    const double top[3] = {0, 0, 3.1}, bottom[3] = {0, 0, -3.1};
    const double ring[4][3] = {{3.1, 0, 0}, {0, 3.1, 0}, {-3.1, 0, 0}, {0, -3.1, 0}};
    for (int s = 0; s < 4; ++s) {
        const double* a = ring[s];
        const double* b = ring[(s + 1) % 4];
        tris.insert(tris.end(), {a[0], a[1], a[2], b[0], b[1], b[2], top[0], top[1], top[2]});
        tris.insert(tris.end(), {b[0], b[1], b[2], a[0], a[1], a[2], bottom[0], bottom[1], bottom[2]});
    }
    Engine e;
    ASSERT_EQ(stock_initialize_mesh(e.h, tris.data(), 8, 0.5), 1);
    // 13 voxels per axis, centres at -2.85 + 0.5 n.
    EXPECT_EQ(dims(e.h), (std::vector<int32_t>{13, 13, 13}));
    int64_t expected = 0;
    for (int k = 0; k < 13; ++k)
        for (int j = 0; j < 13; ++j)
            for (int i = 0; i < 13; ++i) {
                const double x = -2.85 + 0.5 * i, y = -2.85 + 0.5 * j, z = -2.85 + 0.5 * k;
                if (std::fabs(x) + std::fabs(y) + std::fabs(z) <= 3.1)
                    ++expected;
            }
    EXPECT_EQ(stock_occupied_count(e.h), expected);
}

TEST(StockGrid, CoincidentTrianglesCostOneTestPerRow)
{
    // A closed cube on a 100^3 grid with thousands of copies of one of its face triangles (in
    // every corner order): the copies cross the same rows at the same place, so the cube stays
    // solid, and each row still tests only the few triangles whose extent covers it.
    Engine e;
    std::vector<double> mesh = cubeMesh(0, 100);
    const std::vector<double> face(mesh.begin(), mesh.begin() + 9); // the first triangle lies in z = 0
    for (int copy = 0; copy < 3000; ++copy) {
        const int first = copy % 3, step = (copy / 3) % 2 ? 2 : 1; // rotations and flipped windings
        for (int c = 0; c < 3; ++c) {
            const double* corner = face.data() + 3 * ((first + step * c) % 3);
            mesh.insert(mesh.end(), corner, corner + 3);
        }
    }
    // The same stack standing up, in the face x = 0 that the rays cross.
    const double wall[9] = {0, 0, 0, 0, 100, 0, 0, 0, 100};
    for (int copy = 0; copy < 3000; ++copy)
        mesh.insert(mesh.end(), wall, wall + 9);
    e.h->setupWork = 0;
    ASSERT_EQ(stock_initialize_mesh(e.h, mesh.data(), mesh.size() / 9, 1.0), 1);
    EXPECT_EQ(stock_occupied_count(e.h), 100 * 100 * 100);
    EXPECT_LE(e.h->setupWork, uint64_t(8 * 100 * 100));
}

TEST(StockGrid, PrimitiveVoxelCounts)
{
    const double origin[3] = {0, 0, 0}, none[3] = {0, 0, 0};
    struct Case {
        int kind;
        double size[3];
        double inner;
        int64_t count;
    };
    // Box 4 x 3 x 2 at h = 1 -> 24. Cylinder 10 x 6 x 1: radius 3 about (5, 3); centres (i+.5, j+.5)
    // with (x-5)^2 + (y-3)^2 <= 9 -> counted below. Tube with bore 2 takes out the 4 centres at
    // distance sqrt(0.5) from the axis.
    int64_t cyl = 0, bore = 0;
    for (int j = 0; j < 6; ++j)
        for (int i = 0; i < 10; ++i) {
            const double d2 = (i + 0.5 - 5) * (i + 0.5 - 5) + (j + 0.5 - 3) * (j + 0.5 - 3);
            cyl += d2 <= 9;
            bore += d2 < 1;
        }
    const Case cases[] = {
        {0, {4, 3, 2}, 0, 24},          {1, {10, 6, 1}, 0, cyl},
        {1, {10, 6, 1}, 5, cyl},                                  // kind 1 ignores the inner diameter
        {2, {10, 6, 1}, 2, cyl - bore}, {2, {10, 6, 1}, -4, cyl}, // negative bore behaves as none
    };
    for (const Case& c : cases) {
        Engine e;
        ASSERT_EQ(stock_initialize_primitive(e.h, c.kind, origin, c.size, none, c.inner, 1.0), 1);
        EXPECT_EQ(stock_occupied_count(e.h), c.count) << "kind " << c.kind << " inner " << c.inner;
    }
    Engine e;
    const double size[3] = {4, 2, 1}, turn[3] = {0, 0, 90};
    ASSERT_EQ(stock_initialize_primitive(e.h, 0, origin, size, turn, 0, 1.0), 1);
    double lo[3], hi[3];
    stock_grid_info(e.h, lo, hi, nullptr, nullptr);
    EXPECT_NEAR(lo[0], -2, 1e-12); // local x now runs along world y
    EXPECT_NEAR(hi[1], 4, 1e-12);
    EXPECT_EQ(stock_occupied_count(e.h), 8);
    const double zero[3] = {1, 0, 1};
    EXPECT_EQ(stock_initialize_primitive(e.h, 0, origin, zero, none, 0, 1.0), 0);
    EXPECT_EQ(stock_initialize_primitive(e.h, 3, origin, size, none, 0, 1.0), 0);
    EXPECT_EQ(stock_initialize_primitive(e.h, 0, origin, size, none, std::nan(""), 1.0), 0);
    EXPECT_EQ(stock_occupied_count(e.h), 8);
}

TEST(StockGrid, SnapshotLayoutAndRestore)
{
    Engine e;
    const double lo[3] = {0, 0, 0}, hi[3] = {2, 1, 1};
    ASSERT_EQ(stock_initialize_box(e.h, lo, hi, 1.0), 1); // N = 2, h = 1
    ASSERT_EQ(stock_snapshot_size(e.h), 10u);
    unsigned char snap[10];
    EXPECT_EQ(stock_write_snapshot(e.h, snap, 9), 0);
    ASSERT_EQ(stock_write_snapshot(e.h, snap, 10), 1);
    EXPECT_EQ(snap[0], 1);
    EXPECT_EQ(snap[1], 1);
    float d[2];
    std::memcpy(d, snap + 2, 8);
    EXPECT_EQ(d[0], -0.5f);
    EXPECT_EQ(d[1], -0.5f);

    // Occupancy only: non-zero bytes are material, distances reset.
    const unsigned char occ[2] = {0, 7};
    ASSERT_EQ(stock_restore_snapshot(e.h, occ, 2), 1);
    EXPECT_EQ(stock_occupied_count(e.h), 1);
    ASSERT_EQ(stock_write_snapshot(e.h, snap, 10), 1);
    EXPECT_EQ(snap[1], 1);
    std::memcpy(d, snap + 2, 8);
    EXPECT_EQ(d[0], 0.5f);
    EXPECT_EQ(d[1], -0.5f);

    // Full snapshot keeps finite distances and replaces non-finite ones.
    unsigned char full[10] = {1, 0};
    const float given[2] = {-0.25f, std::numeric_limits<float>::quiet_NaN()};
    std::memcpy(full + 2, given, 8);
    ASSERT_EQ(stock_restore_snapshot(e.h, full, 10), 1);
    ASSERT_EQ(stock_write_snapshot(e.h, snap, 10), 1);
    std::memcpy(d, snap + 2, 8);
    EXPECT_EQ(d[0], -0.25f);
    EXPECT_EQ(d[1], 0.5f);
    EXPECT_EQ(stock_occupied_count(e.h), 1);
    EXPECT_EQ(stock_restore_snapshot(e.h, full, 9), 0);
    EXPECT_EQ(stock_restore_snapshot(e.h, nullptr, 10), 0);
    EXPECT_EQ(stock_occupied_count(e.h), 1);
}

TEST(StockGrid, RestoreFoldsAnyNonZeroByteToMaterial)
{
    Engine e;
    const double lo[3] = {0, 0, 0}, hi[3] = {19, 1, 1};
    ASSERT_EQ(stock_initialize_box(e.h, lo, hi, 1.0), 1); // 19 voxels: two whole words and a tail
    std::vector<unsigned char> occ(19, 0);
    const unsigned char odd[] = {0x80, 0x10, 0x02, 0xff, 0x01, 0x40};
    for (size_t i = 0; i < sizeof odd; ++i)
        occ[i * 3] = odd[i]; // positions 0, 3, ..., 15
    occ[18] = 9;
    ASSERT_EQ(stock_restore_snapshot(e.h, occ.data(), occ.size()), 1);
    EXPECT_EQ(stock_occupied_count(e.h), 7);
    for (size_t i = 0; i < 19; ++i)
        EXPECT_EQ(e.h->occupancy[i], occ[i] != 0) << i;
}
