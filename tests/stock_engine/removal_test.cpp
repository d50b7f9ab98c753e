// Removal and interference: volumes against closed forms, change order, untouched state on misses.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <iterator>
#include <vector>

#include "stock_engine/stock_engine.h"
#include "velmo_stock_engine.h"

namespace {

constexpr double kPi = 3.141592653589793;

struct Engine {
    StockEngine* h = stock_create();
    ~Engine() { stock_destroy(h); }
    void box(double x0, double y0, double z0, double x1, double y1, double z1, double voxel)
    {
        const double lo[3] = {x0, y0, z0}, hi[3] = {x1, y1, z1};
        ASSERT_EQ(stock_initialize_box(h, lo, hi, voxel), 1);
    }
    double removedVolume(int64_t removed) const
    {
        double v;
        stock_grid_info(h, nullptr, nullptr, nullptr, &v);
        return double(removed) * v * v * v;
    }
};

using RemoveFn = int64_t (*)(StockEngine*, int, const double*, const double*);

int64_t removeOrientedZ(StockEngine* h, int id, const double* p0, const double* p1)
{
    const double up[3] = {0, 0, 1};
    return stock_remove_swept_oriented(h, id, p0, p1, up);
}

} // namespace

TEST(StockRemoval, FlatSlotVolumeMatchesClosedForm)
{
    // A flat cutter of diameter 10 slots from x 20 to 80 at depth 5 of a 10 mm high stock:
    // a stadium (60 x 10 plus a disc of radius 5) times 5.
    const double expected = (60.0 * 10.0 + kPi * 25.0) * 5.0;
    const double p0[3] = {20, 0, 5}, p1[3] = {80, 0, 5};
    for (RemoveFn fn : {RemoveFn(stock_remove_linear), RemoveFn(stock_remove_swept), RemoveFn(removeOrientedZ)}) {
        Engine e;
        e.box(0, -10, 0, 100, 10, 10, 0.25);
        ASSERT_EQ(stock_define_cutter(e.h, 3, 0, 10, 30), 1);
        const int64_t before = stock_occupied_count(e.h);
        const int64_t removed = fn(e.h, 3, p0, p1);
        EXPECT_NEAR(e.removedVolume(removed), expected, expected * 0.01);
        EXPECT_EQ(stock_occupied_count(e.h), before - removed);
        EXPECT_EQ(fn(e.h, 3, p0, p1), 0); // nothing left to take
    }
}

TEST(StockRemoval, BallSphereAndOrientedVolumes)
{
    struct Case {
        const char* name;
        int kind;
        double diameter, length;
        double p0[3], p1[3], axis[3];
        double volume;
    };
    // Ball of r = 4 plunged with its tip 6 below the top of a 20-high stock: a hemisphere plus a
    // cylinder of height 2. Sphere r = 3 swept 20 along y inside the stock: a capsule.
    // Flat r = 4, length 10 lying along +x from (-5, 0, 10), and r = 5, length 12
    // tilted 45 degrees: pi 25 12.
    const Case cases[] = {
        {"ball plunge", 1, 8, 30, {0, 0, 14}, {0, 0, 14}, {0, 0, 1}, 2.0 / 3 * kPi * 64 + kPi * 16 * 2},
        {"sphere capsule", 2, 6, 0, {0, -10, 10}, {0, 10, 10}, {0, 0, 1}, kPi * 9 * 20 + 4.0 / 3 * kPi * 27},
        {"flat along x", 0, 8, 10, {-5, 0, 10}, {-5, 0, 10}, {3, 0, 0}, kPi * 16 * 10},
        {"flat tilted 45", 0, 10, 12, {-3, 0, 5}, {-3, 0, 5}, {1, 0, 1}, kPi * 25 * 12},
    };
    for (const Case& c : cases) {
        Engine e;
        e.box(-20, -20, 0, 20, 20, 20, 0.25);
        ASSERT_EQ(stock_define_cutter(e.h, 1, c.kind, c.diameter, c.length), 1);
        const int64_t removed = stock_remove_swept_oriented(e.h, 1, c.p0, c.p1, c.axis);
        EXPECT_NEAR(e.removedVolume(removed), c.volume, c.volume * 0.01) << c.name;
    }
}

TEST(StockRemoval, ProfileConeMatchesFlatWhereTheyCoincide)
{
    // A profile of constant radius 3 from 0 to 8 behaves as a flat cutter of length 8.
    std::vector<double> row(24, 0.0);
    row[0] = 0;
    row[1] = 8;
    row[3] = 1;
    row[4] = 8; // zEnd
    row[5] = 0; // slope
    row[6] = 3; // radius at 0
    Engine e;
    e.box(-10, -10, 0, 10, 10, 10, 0.5);
    ASSERT_EQ(stock_define_cutter_profile(e.h, 1, 6, 8, row.data(), 1), 1);
    ASSERT_EQ(stock_define_cutter(e.h, 2, 0, 6, 8), 1);
    const double p0[3] = {-5, -5, 4}, p1[3] = {5, 3, 6};
    std::vector<uint8_t> a, b;
    Engine f;
    f.box(-10, -10, 0, 10, 10, 10, 0.5);
    ASSERT_EQ(stock_define_cutter(f.h, 2, 0, 6, 8), 1);
    const int64_t rp = stock_remove_swept(e.h, 1, p0, p1);
    const int64_t rf = stock_remove_swept(f.h, 2, p0, p1);
    EXPECT_GT(rp, 0);
    EXPECT_NEAR(double(rp), double(rf), rf * 0.005);
    // Sampled removal with the profile agrees with the sampled flat removal exactly.
    Engine g, k;
    g.box(-10, -10, 0, 10, 10, 10, 0.5);
    k.box(-10, -10, 0, 10, 10, 10, 0.5);
    ASSERT_EQ(stock_define_cutter_profile(g.h, 1, 6, 8, row.data(), 1), 1);
    ASSERT_EQ(stock_define_cutter(k.h, 1, 0, 6, 8), 1);
    EXPECT_EQ(stock_remove_linear(g.h, 1, p0, p1), stock_remove_linear(k.h, 1, p0, p1));
}

TEST(StockRemoval, LinearSamplesMatchBruteForce)
{
    // Every tip position tried on every voxel, here, against the interval shortcut.
    // Kind 3 is a two-segment profile (a ball-nosed arc, a taper, a shank that narrows) whose
    // radius varies with height, so its interval comes from a bound rather than an exact radius;
    // kind 4 runs the same profile on a level move.
    std::vector<double> rows(48, 0.0);
    const double seg0[] = {0, 2, 0, 2, 1, 0, 1, 1, 2, 0.4, 0.8, 0};
    const double seg1[] = {2, 3, 0, 1, 3, -0.2, 1.8, 0};
    std::copy(std::begin(seg0), std::end(seg0), rows.begin());
    std::copy(std::begin(seg1), std::end(seg1), rows.begin() + 24);
    for (int kind : {0, 1, 2, 3, 4}) {
        Engine e;
        e.box(0, 0, 0, 6, 6, 6, 0.5);
        if (kind < 3)
            ASSERT_EQ(stock_define_cutter(e.h, 0, kind, 2.2, 3), 1);
        else
            ASSERT_EQ(stock_define_cutter_profile(e.h, 0, 3, 3, rows.data(), 2), 1);
        const double p0[3] = {0.3, 0.7, 2.1}, p1[3] = {5.2, 4.1, kind == 4 ? 2.1 : 3.9};
        std::vector<uint8_t> expected(e.h->occupancy.size(), 1);
        const velmo::StockCutter& c = e.h->cutters[0];
        const velmo::Vec3 a{p0[0], p0[1], p0[2]}, b{p1[0], p1[1], p1[2]};
        const double len = std::sqrt(velmo::dot(b - a, b - a));
        const int64_t n = std::max<int64_t>(int64_t(std::ceil(len / 0.25)), 1);
        int64_t removedRef = 0;
        for (int k = 0; k < 12; ++k)
            for (int j = 0; j < 12; ++j)
                for (int i = 0; i < 12; ++i)
                    for (int64_t l = 0; l <= n; ++l)
                        if (velmo::cutterContainsPoint(c, e.h->voxelCentre(i, j, k),
                                                       a + (b - a) * (double(l) / n))) {
                            expected[size_t(i + 12 * (j + 12 * k))] = 0;
                            ++removedRef;
                            break;
                        }
        EXPECT_GT(removedRef, 0) << kind;
        EXPECT_EQ(stock_remove_linear(e.h, 0, p0, p1), removedRef) << kind;
        EXPECT_EQ(e.h->occupancy, expected) << kind;
    }
}

TEST(StockRemoval, SurfaceChangesComeInGridOrder)
{
    Engine e;
    e.box(0, 0, 0, 5, 5, 5, 1.0);
    ASSERT_EQ(stock_define_cutter(e.h, 7, 2, 0.8, 0), 1);
    // Build the baseline flags by hand: no changes are reported for it.
    auto surface = [](const std::vector<uint8_t>& occ, int i, int j, int k) {
        if (!occ[size_t(i + 5 * (j + 5 * k))])
            return false;
        const int d[6][3] = {{1, 0, 0}, {-1, 0, 0}, {0, 1, 0}, {0, -1, 0}, {0, 0, 1}, {0, 0, -1}};
        for (auto& o : d) {
            const int a = i + o[0], b = j + o[1], c = k + o[2];
            if (a < 0 || b < 0 || c < 0 || a > 4 || b > 4 || c > 4 || !occ[size_t(a + 5 * (b + 5 * c))])
                return true;
        }
        return false;
    };
    const std::vector<uint8_t> before = e.h->occupancy;
    const double p0[3] = {0.5, 2.5, 2.5}, p1[3] = {4.5, 2.5, 2.5};
    ASSERT_EQ(stock_remove_swept(e.h, 7, p0, p1), 5);
    const std::vector<uint8_t>& after = e.h->occupancy;
    std::vector<int64_t> expectedIds;
    std::vector<uint8_t> expectedFlags;
    for (int k = 0; k < 5; ++k)
        for (int j = 0; j < 5; ++j)
            for (int i = 0; i < 5; ++i)
                if (surface(before, i, j, k) != surface(after, i, j, k)) {
                    expectedIds.push_back(i + 5 * (j + 5 * k));
                    expectedFlags.push_back(surface(after, i, j, k));
                }
    ASSERT_EQ(expectedIds.size(), 2u + 12u); // the two end voxels leave, 3 x 4 neighbours join
    std::vector<int64_t> ids(20);
    std::vector<uint8_t> flags(20);
    std::vector<float> centres(60);
    ASSERT_EQ(stock_surface_changes(e.h, ids.data(), centres.data(), flags.data(), 20), int64_t(expectedIds.size()));
    ids.resize(expectedIds.size());
    flags.resize(expectedIds.size());
    EXPECT_EQ(ids, expectedIds);
    EXPECT_EQ(flags, expectedFlags);
    EXPECT_EQ(centres[0], float(expectedIds[0] % 5) + 0.5f);
    EXPECT_EQ(stock_surface_changes(e.h, nullptr, nullptr, nullptr, 0), 0); // complete copy emptied it
}

TEST(StockRemoval, MissesAndBadInputChangeNothing)
{
    Engine e;
    e.box(0, 0, 0, 32, 32, 16, 1.0);
    ASSERT_EQ(stock_define_cutter(e.h, 1, 0, 4, 10), 1);
    uint64_t ids[64];
    ASSERT_EQ(stock_dirty_mesh_chunks(e.h, ids, 64), 4);
    e.h->voxelEnsureSurfaceFlags();
    (void)stock_surface_mesh(e.h, nullptr, 0);
    const double far0[3] = {100, 100, 50}, far1[3] = {120, 100, 50};
    const double nan[3] = {std::nan(""), 0, 0};
    const double up[3] = {0, 0, 1};
    EXPECT_EQ(stock_remove_linear(e.h, 1, far0, far1), 0);
    EXPECT_EQ(stock_remove_swept(e.h, 1, far0, far1), 0);
    EXPECT_EQ(stock_remove_swept_oriented(e.h, 1, far0, far1, up), 0);
    EXPECT_EQ(stock_remove_swept(e.h, 9, far0, far0), 0);
    EXPECT_EQ(stock_remove_swept(e.h, 1, nan, far0), 0);
    EXPECT_EQ(stock_remove_swept_oriented(e.h, 1, far0, far0, nan), 0);
    EXPECT_EQ(stock_remove_linear(e.h, 1, nullptr, far0), 0);
    EXPECT_EQ(stock_remove_linear(nullptr, 1, far0, far0), 0);
    EXPECT_EQ(stock_dirty_mesh_chunks(e.h, nullptr, 0), 0);
    EXPECT_EQ(e.h->blockyMeshDirty, 0);
    EXPECT_EQ(stock_occupied_count(e.h), 32 * 32 * 16);

    // Passing 0.2 below the top, above the top layer's centres (15.5), raises the distance field
    // there to -0.3 without removing anything.
    const double over0[3] = {10, 10, 15.8}, over1[3] = {20, 10, 15.8};
    EXPECT_EQ(stock_remove_swept(e.h, 1, over0, over1), 0);
    EXPECT_GT(stock_dirty_mesh_chunks(e.h, nullptr, 0), 0);
    EXPECT_EQ(e.h->blockyMeshDirty, 1);
    const size_t top = size_t(e.h->linearIndex(15, 10, 15));
    EXPECT_FLOAT_EQ(e.h->distanceField[top], -0.3f);

    Engine none;
    ASSERT_EQ(stock_define_cutter(none.h, 1, 0, 4, 10), 1);
    EXPECT_EQ(stock_remove_swept(none.h, 1, over0, over1), 0);
}

TEST(StockRemoval, ZeroLengthAndSampleCount)
{
    Engine e;
    e.box(0, 0, 0, 10, 10, 10, 1.0);
    ASSERT_EQ(stock_define_cutter(e.h, 1, 2, 2.2, 0), 1);
    const double p[3] = {5, 5, 5};
    // Sphere of radius 1.1 about the centre of voxel corner (5, 5, 5): the 8 voxels around it.
    EXPECT_EQ(stock_remove_linear(e.h, 1, p, p), 8);
    // A graze between two samples: the sampled test misses, the swept test touches.
    Engine g;
    g.box(0, 0, 0, 10, 10, 10, 1.0);
    ASSERT_EQ(stock_define_cutter(g.h, 1, 2, 0.2, 0), 1);
    // Sphere r = 0.1 moving along x at the height of voxel centres; samples every 0.5 from
    // x = 0.25, so none lands within 0.1 of a centre at x = 0.5 + n.
    const double a[3] = {0.25, 0.5, 0.5}, b[3] = {3.25, 0.5, 0.5};
    const double up[3] = {0, 0, 1};
    EXPECT_EQ(stock_intersects_linear(g.h, 1, a, b), 0);
    EXPECT_EQ(stock_intersects_oriented(g.h, 1, a, b, up), 1);
    EXPECT_EQ(stock_occupied_count(g.h), 1000);
}

TEST(StockRemoval, SweptDistanceFieldMatchesTheGeometryExactly)
{
    // Every voxel of the widened box holds max(initial, -distance) and is cleared where the
    // distance is not positive: checked here voxel by voxel with the plain geometry functions.
    struct Case {
        int kind;
        double length;
        double p0[3], p1[3];
    };
    const Case cases[] = {
        {1, 9, {1.3, 2.2, 3.1}, {6.7, 4.9, 3.1}},  // ball, level
        {1, 2, {1.3, 2.2, 6.5}, {6.7, 4.9, 6.5}},  // short ball: its box ends at the length, above the grid
        {0, 9, {1.3, 2.2, 3.1}, {6.7, 4.9, 3.1}},  // flat, level
        {1, 9, {4.1, 4.2, 6.0}, {4.1, 4.2, 2.5}}}; // ball, vertical
    for (const Case& c : cases) {
        Engine e;
        e.box(0, 0, 0, 8, 8, 8, 0.5);
        ASSERT_EQ(stock_define_cutter(e.h, 1, c.kind, 5, c.length), 1);
        const std::vector<float> before = e.h->distanceField;
        const std::vector<uint8_t> occBefore = e.h->occupancy;
        stock_remove_swept(e.h, 1, c.p0, c.p1);
        const velmo::StockCutter& cut = e.h->cutters[0];
        const velmo::Vec3 a{c.p0[0], c.p0[1], c.p0[2]}, b{c.p1[0], c.p1[1], c.p1[2]};
        int mismatches = 0;
        for (int k = 0; k < 16; ++k)
            for (int j = 0; j < 16; ++j)
                for (int i = 0; i < 16; ++i) {
                    const size_t idx = size_t(i + 16 * (j + 16 * k));
                    const double d = velmo::cutterSweepDistance(cut, e.h->voxelCentre(i, j, k), a, b, 0.25);
                    const float want = std::max(before[idx], static_cast<float>(-d));
                    mismatches += e.h->distanceField[idx] != want;
                    mismatches += e.h->occupancy[idx] != uint8_t(occBefore[idx] && !(d <= 0));
                }
        EXPECT_EQ(mismatches, 0) << c.kind << " " << c.length;
    }
}

TEST(StockRemoval, LongMovesCostWhatTheGridHoldsAndRemoveAllTheyReach)
{
    // A 28^3 grid and a flat cutter wide and long enough to take all of it from a level pass
    // along x below the grid. However long the pass, every voxel goes, and the work (voxels
    // visited plus sample tips tried) stays a small multiple of the grid.
    const int64_t voxels = 28 * 28 * 28;
    const double up[3] = {0, 0, 1};
    for (double length : {1e2, 1e8, 1e15, 1e16, 1e100, 1e300}) {
        const double p0[3] = {-length, 14, -1}, p1[3] = {length, 14, -1};
        for (RemoveFn fn :
             {RemoveFn(stock_remove_linear), RemoveFn(stock_remove_swept), RemoveFn(removeOrientedZ)}) {
            Engine e;
            e.box(0, 0, 0, 28, 28, 28, 1.0);
            ASSERT_EQ(stock_define_cutter(e.h, 1, 0, 60, 100), 1);
            e.h->voxelEnsureSurfaceFlags();
            EXPECT_EQ(stock_intersects_linear(e.h, 1, p0, p1), 1) << length;
            EXPECT_EQ(stock_intersects_oriented(e.h, 1, p0, p1, up), 1) << length;
            e.h->moveWork = 0;
            EXPECT_EQ(fn(e.h, 1, p0, p1), voxels) << length;
            EXPECT_LE(e.h->moveWork, uint64_t(8 * voxels)) << length;
            // Nothing left: both tests visit the grid and find nothing, in the same bounded work.
            e.h->moveWork = 0;
            EXPECT_EQ(stock_intersects_linear(e.h, 1, p0, p1), 0) << length;
            EXPECT_EQ(stock_intersects_oriented(e.h, 1, p0, p1, up), 0) << length;
            EXPECT_LE(e.h->moveWork, uint64_t(8 * voxels)) << length;
        }
        // Diagonal and downward moves of the same reach end on the grid's faces too.
        const double d0[3] = {-length, -length, 14}, d1[3] = {length, length, 14};
        Engine e;
        e.box(0, 0, 0, 28, 28, 28, 1.0);
        ASSERT_EQ(stock_define_cutter(e.h, 1, 2, 4, 0), 1);
        e.h->moveWork = 0;
        stock_remove_swept(e.h, 1, d0, d1);
        stock_remove_linear(e.h, 1, d1, d0);
        EXPECT_LE(e.h->moveWork, uint64_t(8 * voxels)) << length;
    }
    // A steep move that ends far above the grid: its parameters round onto the grid's box, but
    // nothing of it comes near the stock.
    Engine e;
    e.box(0, 0, 0, 10, 10, 10, 1.0);
    ASSERT_EQ(stock_define_cutter(e.h, 1, 0, 27.6, 3.9), 1);
    const double high0[3] = {-0.8235, 9.5148, 7.1e181}, high1[3] = {6.9405, 8.8275, 7.85e20};
    e.h->moveWork = 0;
    EXPECT_EQ(stock_intersects_linear(e.h, 1, high0, high1), 0);
    EXPECT_EQ(stock_remove_linear(e.h, 1, high0, high1), 0);
    EXPECT_EQ(stock_remove_swept(e.h, 1, high0, high1), 0);
    EXPECT_EQ(stock_remove_swept_oriented(e.h, 1, high0, high1, up), 0);
    EXPECT_EQ(stock_occupied_count(e.h), 1000);
    EXPECT_LE(e.h->moveWork, 8000u);
}

TEST(StockRemoval, ClippedMovesKeepTheirSamplesAndDistances)
{
    // A long sampled move keeps the tips of the whole move: the grid ends up as if every tip had
    // been tried on every voxel.
    Engine e;
    e.box(0, 0, 0, 6, 6, 6, 0.5);
    ASSERT_EQ(stock_define_cutter(e.h, 0, 1, 2.2, 3), 1);
    const double p0[3] = {-300.3, -150.1, 2.7}, p1[3] = {299.9, 150.2, 3.4};
    const velmo::StockCutter& c = e.h->cutters[0];
    const velmo::Vec3 a{p0[0], p0[1], p0[2]}, b{p1[0], p1[1], p1[2]};
    const int64_t n = int64_t(std::ceil(std::sqrt(velmo::dot(b - a, b - a)) / 0.25));
    std::vector<uint8_t> expected(e.h->occupancy.size(), 1);
    int64_t removedRef = 0;
    for (int64_t l = 0; l <= n; ++l) {
        const velmo::Vec3 tip = a + (b - a) * (double(l) / double(n));
        if (tip.x < -3 || tip.x > 9) // too far from the grid for the cutter to reach it
            continue;
        for (int k = 0; k < 12; ++k)
            for (int j = 0; j < 12; ++j)
                for (int i = 0; i < 12; ++i) {
                    uint8_t& voxel = expected[size_t(i + 12 * (j + 12 * k))];
                    if (voxel && velmo::cutterContainsPoint(c, e.h->voxelCentre(i, j, k), tip)) {
                        voxel = 0;
                        ++removedRef;
                    }
                }
    }
    ASSERT_GT(removedRef, 0);
    EXPECT_EQ(stock_remove_linear(e.h, 0, p0, p1), removedRef);
    EXPECT_EQ(e.h->occupancy, expected);

    // A swept move of any length leaves the grid as its stretch across the grid does, distances
    // included (to float rounding), along +Z and along a tilted axis.
    const double tilt[3] = {1, 0, 1}, up[3] = {0, 0, 1};
    for (const double* axis : {up, tilt})
        for (double length : {1e6, 1e300}) {
            Engine longMove, shortMove;
            longMove.box(0, 0, 0, 8, 8, 8, 0.5);
            shortMove.box(0, 0, 0, 8, 8, 8, 0.5);
            for (Engine* x : {&longMove, &shortMove})
                ASSERT_EQ(stock_define_cutter(x->h, 1, 1, 5, 9), 1);
            const double l0[3] = {-length, 4.2, 3.1}, l1[3] = {length, 4.2, 3.1};
            const double s0[3] = {-40, 4.2, 3.1}, s1[3] = {40, 4.2, 3.1};
            const int64_t removed = stock_remove_swept_oriented(longMove.h, 1, l0, l1, axis);
            EXPECT_GT(removed, 0);
            EXPECT_EQ(removed, stock_remove_swept_oriented(shortMove.h, 1, s0, s1, axis));
            EXPECT_EQ(longMove.h->occupancy, shortMove.h->occupancy);
            float worst = 0;
            for (size_t i = 0; i < longMove.h->distanceField.size(); ++i)
                worst = std::max(worst, std::fabs(longMove.h->distanceField[i] - shortMove.h->distanceField[i]));
            EXPECT_LE(worst, 1e-5f) << length;
        }
}
