// Cutter definition and geometry against hand-computed values.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "stock_engine/cutter.h"
#include "stock_engine/stock_engine.h"
#include "velmo_stock_engine.h"

using namespace velmo;

namespace {

// Sweep containment, signed distance, move bounds, profile radii and cutter definition are checked
// here against numbers worked out by hand. The geometry tests fill a StockCutter directly, so no
// definition check runs on its values, while the definition test calls the C entry points and then
// reads the engine's cutter list. The last test compares the swept search with containment sampled
// at many positions along the move.
StockCutter cutter(int kind, double diameter, double length)
{
    StockCutter c;
    c.kind = kind;
    c.radius = diameter / 2;
    c.length = length;
    return c;
}

// A row has 24 numbers: z0, z1, an entry left at 0, the piece count, then four numbers per piece,
// which leaves room for five pieces (4 + 5 * 4). The count is passed apart from the data, so a row
// can claim more pieces than it fills. The data must not exceed 20 numbers.
std::vector<double> profileRow(double z0, double z1, double pieces, std::vector<double> data)
{
    std::vector<double> row(24, 0.0);
    row[0] = z0;
    row[1] = z1;
    row[3] = pieces;
    for (size_t i = 0; i < data.size(); ++i)
        row[4 + i] = data[i];
    return row;
}

} // namespace

TEST(StockCutterGeometry, FlatSlotContainsAndDistance)
{
    const StockCutter c = cutter(CutterFlat, 10, 20);
    const Vec3 p0{0, 0, 0}, p1{10, 0, 0};
    struct Case {
        Vec3 q;
        bool inside;
    };
    // The radius is 5 and the length 20, both ends included. The point at x = -4.9 is covered by
    // the round start of the slot, and x = 15.1 lies just past its far end at 10 + 5.
    for (Case t : {Case{{5, 4.9, 0}, true}, Case{{5, 4.9, 20}, true}, Case{{5, 5.1, 0}, false},
                   Case{{5, 0, -0.01}, false}, Case{{-4.9, 0, 1}, true}, Case{{15.1, 0, 1}, false}}) {
        EXPECT_EQ(cutterSweepContains(c, t.q, p0, p1), t.inside) << t.q.x << " " << t.q.y << " " << t.q.z;
        // The sign of the distance must agree with containment, with zero counting as inside.
        EXPECT_EQ(cutterSweepDistance(c, t.q, p0, p1, 0.5) <= 0, t.inside);
    }
    // The point is 8 from the path and the radius is 5, which leaves 3. The next point is on the
    // axis, 5 from the side wall and 10 from either end, so the nearer wall gives -5.
    EXPECT_DOUBLE_EQ(cutterSweepDistance(c, {5, 8, 10}, p0, p1, 0.5), 3.0);
    EXPECT_DOUBLE_EQ(cutterSweepDistance(c, {5, 0, 10}, p0, p1, 0.5), -5.0);
    // Diagonal moves only know the side.
    EXPECT_EQ(cutterSweepDistance(c, {5, 0, 5}, p0, {10, 0, 10}, 0.25), -0.25);
    // The last argument comes back as the magnitude, so a point 30 to the side still answers 0.25.
    EXPECT_EQ(cutterSweepDistance(c, {5, 30, 5}, p0, {10, 0, 10}, 0.25), 0.25);
}

TEST(StockCutterGeometry, BallAndSphere)
{
    const StockCutter ball = cutter(CutterBall, 10, 20);
    const Vec3 o{0, 0, 0};
    EXPECT_TRUE(cutterContainsPoint(ball, {0, 0, 0}, o));
    // The ball's centre is at z = 5, so this point is sqrt(16 + 16) = 5.66 from it, outside the
    // radius of 5. The next one is exactly 5 away and counts as inside.
    EXPECT_FALSE(cutterContainsPoint(ball, {4, 0, 1}, o));
    EXPECT_TRUE(cutterContainsPoint(ball, {5, 0, 5}, o));
    EXPECT_TRUE(cutterContainsPoint(ball, {5, 0, 19}, o));
    EXPECT_FALSE(cutterContainsPoint(ball, {0, 0, 20.5}, o));
    // Shorter than the radius: only the capsule counts.
    const StockCutter stub = cutter(CutterBall, 10, 3);
    EXPECT_TRUE(cutterSweepContains(stub, {0, 0, 9.9}, o, o));
    // The ball centre is at z = 5 although the cutter is 3 long: 12 - 5 - 5 = 2.
    EXPECT_DOUBLE_EQ(cutterSweepDistance(stub, {0, 0, 12}, o, o, 0.5), 2.0);

    const StockCutter sphere = cutter(CutterSphere, 2, 0);
    const Vec3 top{0, 0, 10};
    // A sphere is centred on the programmed position, so it reaches one radius below the start,
    // whereas a ball cutter has its tip there.
    EXPECT_TRUE(cutterSweepContains(sphere, {0, 0, -1}, o, top));
    EXPECT_FALSE(cutterSweepContains(sphere, {0, 0, -1.1}, o, top));
    EXPECT_DOUBLE_EQ(cutterSweepDistance(sphere, {3, 0, 5}, o, top, 0.5), 2.0);
    const MoveBounds b = cutterMoveBounds(sphere, o, top);
    EXPECT_EQ(b.min[2], -1);
    EXPECT_EQ(b.max[2], 11);
    const MoveBounds f = cutterMoveBounds(ball, o, {10, 0, 0});
    EXPECT_EQ(f.min[0], -5);
    EXPECT_EQ(f.max[0], 15);
    EXPECT_EQ(f.min[2], 0);
    EXPECT_EQ(f.max[2], 20);
}

TEST(StockCutterGeometry, ToolFrameAndOrientedBounds)
{
    // A zero axis falls back to +z.
    ToolFrame f = toolFrame({0, 0, 0});
    EXPECT_EQ(f.w.z, 1);
    f = toolFrame({0, 0, -1}); // reference (0, 1, 0)
    // A triple product of 1 means the frame is right-handed and not mirrored.
    EXPECT_NEAR(dot(cross(f.u, f.v), f.w), 1, 1e-12);
    EXPECT_NEAR(f.u.x, -1, 1e-12);
    f = toolFrame({1, 0, 0});
    EXPECT_NEAR(f.toLocal({7, 0, 0}).z, 7, 1e-12);

    // A flat cutter along +x: its band lies along +x from the tip.
    const StockCutter c = cutter(CutterFlat, 2, 10);
    // The axis has length 2 on purpose: it must be normalised, or lengths along the cutter would
    // be scaled with it.
    EXPECT_TRUE(cutterSweepContainsOriented(c, {9.5, 0.5, 0}, {0, 0, 0}, {0, 0, 0}, {2, 0, 0}));
    EXPECT_FALSE(cutterSweepContainsOriented(c, {-0.5, 0, 0}, {0, 0, 0}, {0, 0, 0}, {2, 0, 0}));
    const MoveBounds b = cutterMoveBoundsOriented(c, {0, 0, 0}, {0, 0, 0}, {2, 0, 0});
    EXPECT_DOUBLE_EQ(b.min[0], 0);
    EXPECT_DOUBLE_EQ(b.max[0], 10);
    EXPECT_DOUBLE_EQ(b.min[1], -1);
    EXPECT_DOUBLE_EQ(b.max[2], 1);
}

TEST(StockCutterGeometry, ProfileRadiusAndSweep)
{
    CutterProfileSegment s{};
    s.pieceCount = 1;
    // A piece holds its end height and then its coefficients. With the fourth number 0 it is a
    // line, here r = 0.5 z + 1, which gives 3 at z = 4.
    s.pieces[0][0] = 10;
    s.pieces[0][1] = 0.5;
    s.pieces[0][2] = 1;
    EXPECT_DOUBLE_EQ(cutterProfileRadius(s, 4), 3);
    EXPECT_DOUBLE_EQ(cutterProfileRadius(s, 20), 11); // beyond the last zEnd: last piece
    s.pieces[0][0] = 2;
    s.pieces[0][1] = 0;
    s.pieces[0][2] = 2;
    // A non-zero fourth number makes the piece an arc, here a circle of radius 2 centred on the
    // axis at height 2, so the radius is 2 at z = 2 and 0 at the tip.
    s.pieces[0][3] = 2;
    EXPECT_DOUBLE_EQ(cutterProfileRadius(s, 2), 2);
    EXPECT_DOUBLE_EQ(cutterProfileRadius(s, 0), 0);

    // A cone r = z over 0..5 swept 10 along x: inside at (5, 2.9, 3), outside at (5, 3.1, 3).
    StockCutter cone = cutter(CutterProfile, 10, 5);
    CutterProfileSegment seg{};
    seg.z0 = 0;
    seg.z1 = 5;
    seg.pieceCount = 1;
    seg.pieces[0][0] = 5;
    seg.pieces[0][1] = 1;
    cone.segments.push_back(seg);
    EXPECT_TRUE(cutterSweepContains(cone, {5, 2.9, 3}, {0, 0, 0}, {10, 0, 0}));
    EXPECT_FALSE(cutterSweepContains(cone, {5, 3.1, 3}, {0, 0, 0}, {10, 0, 0}));
    // Diagonal move up: the cone at s = 0.5 has its tip at (5, 0, 5).
    EXPECT_TRUE(cutterSweepContains(cone, {5, 1.9, 7}, {0, 0, 3}, {10, 0, 7}));
    // No other position covers the point either: reaching it from behind needs s >= 0.517 and from
    // ahead s <= 0.493.
    EXPECT_FALSE(cutterSweepContains(cone, {5, 0, 4.9}, {0, 0, 3}, {10, 0, 7}));
    EXPECT_TRUE(cutterContainsPoint(cone, {1, 1, 2}, {0, 0, 0}));
    EXPECT_FALSE(cutterContainsPoint(cone, {2, 1, 2}, {0, 0, 0}));
}

TEST(StockCutterDefine, ValidationAndReplacement)
{
    StockEngine* h = stock_create();
    const double nan = std::nan(""), inf = std::numeric_limits<double>::infinity();
    EXPECT_EQ(stock_define_cutter(h, 1, 0, 10, 20), 1);
    // The same id again replaces the entry, so the list stays at one cutter, and the diameter 4 is
    // stored as radius 2.
    EXPECT_EQ(stock_define_cutter(h, 1, 2, 4, 0), 1); // redefined in place
    ASSERT_EQ(h->cutters.size(), 1u);
    EXPECT_EQ(h->cutters[0].kind, 2);
    EXPECT_EQ(h->cutters[0].radius, 2);
    // Each row breaks one rule: negative id, unknown kind, zero diameter, negative length, or a
    // number that is not finite.
    for (auto args : {std::vector<double>{-1, 0, 10, 20},
                      {2, 3, 10, 20},
                      {2, 0, 0, 20},
                      {2, 0, 10, -1},
                      {2, 0, nan, 20},
                      {2, 0, 10, nan},
                      {2, 0, inf, 20}})
        EXPECT_EQ(stock_define_cutter(h, int(args[0]), int(args[1]), args[2], args[3]), 0);
    EXPECT_EQ(stock_define_cutter(nullptr, 1, 0, 10, 20), 0);

    struct Case {
        double pieces;
        double z0, z1;
        int ok;
    };
    for (Case c : {Case{1, 0, 5, 1}, Case{17.0, 0, 5, 1}, Case{5.9, 0, 5, 1}, Case{0, 0, 5, 0}, Case{6, 0, 5, 0},
                   Case{16, 0, 5, 0}, Case{1, 5, 5, 0}, Case{nan, 0, 5, 0}}) {
        const std::vector<double> row = profileRow(c.z0, c.z1, c.pieces, {5, 1, 0, 0});
        EXPECT_EQ(stock_define_cutter_profile(h, 1, 10, 5, row.data(), 1), c.ok) << c.pieces;
    }
    ASSERT_EQ(h->cutters[0].kind, CutterProfile);
    // The 5.9 row was the last one accepted and its count was cut to 5. The refused rows after it
    // left the cutter alone.
    EXPECT_EQ(h->cutters[0].segments[0].pieceCount, 5);
    // One bad row rejects the whole call and keeps the old cutter.
    std::vector<double> two = profileRow(0, 5, 1, {5, 1, 0, 0});
    const std::vector<double> bad = profileRow(5, 4, 1, {5, 1, 0, 0});
    two.insert(two.end(), bad.begin(), bad.end());
    EXPECT_EQ(stock_define_cutter_profile(h, 1, 10, 5, two.data(), 2), 0);
    // The first row is valid by itself, so the zero length causes this refusal, and the zero row
    // count the next.
    EXPECT_EQ(stock_define_cutter_profile(h, 1, 10, 0, two.data(), 1), 0);
    EXPECT_EQ(stock_define_cutter_profile(h, 1, 10, 5, two.data(), 0), 0);
    EXPECT_EQ(h->cutters[0].segments[0].pieceCount, 5);
    EXPECT_EQ(stock_define_cutter(h, 1, 1, 10, 20), 1); // back to a plain cutter: segments cleared
    EXPECT_TRUE(h->cutters[0].segments.empty());
    stock_destroy(h);
}

TEST(StockCutterGeometry, ProfileSweepAgreesWithDenseSampling)
{
    // A ball-nosed taper: an arc piece to height 2, then a cone; swept along a rising diagonal.
    StockCutter c = cutter(CutterProfile, 8, 12);
    CutterProfileSegment seg{};
    seg.z0 = 0;
    seg.z1 = 12;
    seg.pieceCount = 2;
    // The pieces meet at height 2 with the same radius, 0.2 * 2 + 1.6 = 2, and the cone ends at 4,
    // half the diameter.
    const double arc[4] = {2, 0, 2, 2}, cone[4] = {12, 0.2, 1.6, 0};
    std::copy(arc, arc + 4, seg.pieces[0]);
    std::copy(cone, cone + 4, seg.pieces[1]);
    c.segments.push_back(seg);
    const Vec3 p0{0, 0, 0}, p1{10, 4, 3};
    uint32_t state = 12345;
    auto next = [&] {
        // A fixed seed and unsigned wrap-around give the same points on every run. The top 24 bits
        // are scaled to [0, 1).
        state = state * 1664525u + 1013904223u;
        return double(state >> 8) / double(1u << 24);
    };
    int disagreements = 0, inside = 0;
    const int n = 3000;
    for (int t = 0; t < n; ++t) {
        // The sampled box, x -5..15, y -5..9, z -1..15, encloses the whole sweep with a margin at
        // the sides and below.
        const Vec3 q{next() * 20 - 5, next() * 14 - 5, next() * 16 - 1};
        bool dense = false;
        for (int l = 0; l <= 4000 && !dense; ++l)
            dense = cutterContainsPoint(c, q, p0 + (p1 - p0) * (l / 4000.0));
        const bool search = cutterSweepContains(c, q, p0, p1);
        inside += search;
        disagreements += dense != search;
    }
    // Without this, two methods that both found nothing inside would pass.
    EXPECT_GT(inside, n / 10);
    EXPECT_LE(disagreements, 3); // only points within a hair of the swept surface
}
