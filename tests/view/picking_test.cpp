// Picking against a brute-force projection of every segment, snapping, block information of arcs
// with known circles, perspective clipping, grid reuse and tool placement. Picking runs on the CPU,
// so these tests need no GL context.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <vector>

#include "view/toolpath_view.h"
#include "velmo_toolpath.h"

namespace {

constexpr double kPi = 3.141592653589793;
constexpr std::uint32_t kFeedColor = 0x58C780FF;
constexpr std::uint32_t kRapidColor = 0xEF6A67FF;
constexpr std::uint32_t kArcColor = 0x65A1E6FF;

struct Camera {
    float angleY = 0, angleX = 0, angleZ = 0, distance = 100, tx = 0, ty = 0, tz = 0;
};

struct ViewHandle {
    ToolpathView* view = tp_create();
    ~ViewHandle() { tp_destroy(view); }
};

SegmentCoords seg(float ax, float ay, float az, float bx, float by, float bz)
{
    return SegmentCoords{{ax, ay, az}, {bx, by, bz}};
}

void load(ToolpathView* view, const std::vector<SegmentCoords>& segments, const std::vector<std::uint32_t>& ids,
          const std::vector<std::uint32_t>& colors)
{
    ASSERT_EQ(tp_set_segments(view, segments.data(), colors.data(), ids.data(), segments.size()), 1);
}

std::uint32_t pick(ToolpathView* view, int x, int y, int w, int h, const Camera& c, float radius)
{
    return tp_pick(view, x, y, w, h, c.angleY, c.angleX, c.angleZ, c.distance, c.tx, c.ty, c.tz, radius);
}

// The GL modelview of the frame as one matrix product (rows of a 3 x 3 rotation), built from the
// rotation matrices rather than from the view's formulas.
struct Projector {
    double r[3][3];
    Camera c;
    bool perspective;
    int w, h;

    Projector(const Camera& cam, bool persp, int width, int height) : c(cam), perspective(persp), w(width), h(height)
    {
        const auto rot = [](int axis, double degrees, double m[3][3]) {
            const double a = degrees * kPi / 180.0, co = std::cos(a), si = std::sin(a);
            for (int i = 0; i < 3; ++i)
                for (int j = 0; j < 3; ++j)
                    m[i][j] = i == j ? 1.0 : 0.0;
            const int p = (axis + 1) % 3, q = (axis + 2) % 3;
            m[p][p] = co;
            m[p][q] = -si;
            m[q][p] = si;
            m[q][q] = co;
        };
        double rz[3][3], rx[3][3], ry[3][3], t[3][3];
        rot(2, c.angleZ, rz);
        rot(0, c.angleX, rx);
        rot(1, c.angleY, ry);
        for (int i = 0; i < 3; ++i)
            for (int j = 0; j < 3; ++j) {
                t[i][j] = 0;
                for (int k = 0; k < 3; ++k)
                    t[i][j] += rz[i][k] * rx[k][j];
            }
        for (int i = 0; i < 3; ++i)
            for (int j = 0; j < 3; ++j) {
                r[i][j] = 0;
                for (int k = 0; k < 3; ++k)
                    r[i][j] += t[i][k] * ry[k][j];
            }
    }

    void eye(const float p[3], double out[3]) const
    {
        const double d[3] = {p[0] - c.tx, p[1] - c.ty, p[2] - static_cast<double>(c.tz)};
        for (int i = 0; i < 3; ++i)
            out[i] = r[i][0] * d[0] + r[i][1] * d[1] + r[i][2] * d[2];
    }

    // Screen segment of the visible part; false when none.
    bool project(const SegmentCoords& s, double out[4]) const
    {
        double a[3], b[3];
        eye(s.start, a);
        eye(s.end, b);
        const double dist = std::max<double>(c.distance, 0.001);
        const double e = 1.2071068 * dist;
        const double px = h / dist;
        if (!perspective) {
            out[0] = w / 2.0 + px * a[0];
            out[1] = h / 2.0 - px * a[1];
            out[2] = w / 2.0 + px * b[0];
            out[3] = h / 2.0 - px * b[1];
            return true;
        }
        // Eye space with the camera at the origin looking down -z.
        a[2] -= e;
        b[2] -= e;
        const double nearZ = -0.01 * e, farZ = -(std::max(100.0 * dist, 1000.0) + e);
        double t0 = 0, t1 = 1;
        const double dz = b[2] - a[2];
        if (std::fabs(dz) < 1e-12) {
            if (a[2] > nearZ || a[2] < farZ)
                return false;
        } else {
            const double tn = (nearZ - a[2]) / dz, tf = (farZ - a[2]) / dz;
            t0 = std::max(0.0, std::min(tn, tf));
            t1 = std::min(1.0, std::max(tn, tf));
            if (t0 > t1)
                return false;
        }
        for (int k = 0; k < 2; ++k) {
            const double t = k == 0 ? t0 : t1;
            const double p[3] = {a[0] + t * (b[0] - a[0]), a[1] + t * (b[1] - a[1]), a[2] + t * dz};
            const double scale = e / -p[2] * px;
            out[2 * k] = w / 2.0 + scale * p[0];
            out[2 * k + 1] = h / 2.0 - scale * p[1];
        }
        return true;
    }
};

double screenDistance2(const double s[4], double mx, double my)
{
    const double dx = s[2] - s[0], dy = s[3] - s[1], len2 = dx * dx + dy * dy;
    const double u = len2 <= 1e-12 ? 0.0 : std::clamp(((mx - s[0]) * dx + (my - s[1]) * dy) / len2, 0.0, 1.0);
    const double ex = s[0] + u * dx - mx, ey = s[1] + u * dy - my;
    return ex * ex + ey * ey;
}

TEST(Picking, MatchesBruteForceOnRandomPaths)
{
    std::mt19937 rng(1234);
    std::uniform_real_distribution<float> coord(-60.0f, 60.0f);
    std::uniform_real_distribution<float> angle(-180.0f, 180.0f);
    // Tile columns and rows reach at least 16 pixels past the right and bottom edges, so every
    // segment within a 16-pixel radius of a mouse inside the viewport lies in a searched tile.
    const int w = 330, h = 240;
    int hits = 0;
    for (int round = 0; round < 12; ++round) {
        const bool perspective = round % 2 == 1;
        ViewHandle v;
        tp_set_camera_projection(v.view, perspective ? 1 : 0);
        std::vector<SegmentCoords> segments;
        std::vector<std::uint32_t> ids, colors;
        for (int i = 0; i < 300; ++i) {
            const float x = coord(rng), y = coord(rng), z = coord(rng);
            segments.push_back(seg(x, y, z, x + coord(rng) / 3, y + coord(rng) / 3, z + coord(rng) / 3));
            ids.push_back(static_cast<std::uint32_t>(i + 1));
            colors.push_back(kFeedColor);
        }
        load(v.view, segments, ids, colors);
        Camera cam{angle(rng),     angle(rng),     angle(rng),    80.0f + round * 5.0f,
                   coord(rng) / 4, coord(rng) / 4, coord(rng) / 4};
        const Projector projector(cam, perspective, w, h);
        std::uniform_int_distribution<int> mx(0, w - 1), my(0, h - 1);
        std::uniform_real_distribution<float> radius(1.0f, 16.0f);
        for (int trial = 0; trial < 200; ++trial) {
            const int x = mx(rng), y = my(rng);
            const float r = radius(rng);
            double best = static_cast<double>(r) * r;
            std::uint32_t expected = 0;
            for (std::size_t i = 0; i < segments.size(); ++i) {
                double s[4];
                if (!projector.project(segments[i], s))
                    continue;
                const double d2 = screenDistance2(s, x, y);
                if (d2 < best) {
                    best = d2;
                    expected = ids[i];
                }
            }
            ASSERT_EQ(pick(v.view, x, y, w, h, cam, r), expected)
                << "round " << round << " trial " << trial << " mouse " << x << "," << y;
            hits += expected != 0;
        }
    }
    EXPECT_GT(hits, 100); // the cases above include many hits, not only misses
}

class PickBlock : public ::testing::Test {
protected:
    // Front view, 100 units over 100 pixels: screen x = 50 + x, screen y = 50 - y.
    Camera cam{0, 0, 0, 100, 0, 0, 0};
    ViewHandle v;
};

TEST_F(PickBlock, SnapsToTheNearerBlockEndWithinTheRadius)
{
    // Block 7: three segments from x = -30 to x = 30 at y = 0; block 8 after it.
    load(v.view,
         {seg(-30, 0, 0, -10, 0, 0), seg(-10, 0, 0, 10, 0, 0), seg(10, 0, 0, 30, 0, 0), seg(30, 0, 0, 30, 30, 0)},
         {7, 7, 7, 8}, {kFeedColor, kFeedColor, kFeedColor, kFeedColor});
    float p[3];
    // Near the start (x = -27 is 3 pixels from it): snapped to the block start.
    EXPECT_EQ(pick(v.view, 50 - 27, 50, 100, 100, cam, 5.0f), 7u);
    EXPECT_EQ(tp_last_pick_snapped(v.view), 1);
    ASSERT_EQ(tp_last_pick_position(v.view, p), 1);
    EXPECT_FLOAT_EQ(p[0], -30.0f);
    EXPECT_FLOAT_EQ(p[1], 0.0f);
    // In the middle segment, away from both ends: the hit point itself.
    EXPECT_EQ(pick(v.view, 50 + 4, 50 + 2, 100, 100, cam, 5.0f), 7u);
    EXPECT_EQ(tp_last_pick_snapped(v.view), 0);
    ASSERT_EQ(tp_last_pick_position(v.view, p), 1);
    EXPECT_NEAR(p[0], 4.0f, 1e-4);
    // A radius that reaches both ends: equal distances take the start.
    EXPECT_EQ(pick(v.view, 50, 50 + 1, 100, 100, cam, 40.0f), 7u);
    EXPECT_EQ(tp_last_pick_snapped(v.view), 1);
    ASSERT_EQ(tp_last_pick_position(v.view, p), 1);
    EXPECT_FLOAT_EQ(p[0], -30.0f);
    // Nearer the end.
    EXPECT_EQ(pick(v.view, 50 + 2, 50 + 1, 100, 100, cam, 40.0f), 7u);
    ASSERT_EQ(tp_last_pick_position(v.view, p), 1);
    EXPECT_FLOAT_EQ(p[0], 30.0f);
    // Exactly radius pixels away is no hit, and a miss replaces the last pick.
    EXPECT_EQ(pick(v.view, 50, 50 + 5, 100, 100, cam, 5.0f), 0u);
    EXPECT_EQ(tp_last_pick_position(v.view, p), 0);
    EXPECT_EQ(tp_last_pick_snapped(v.view), 0);
}

TEST_F(PickBlock, NeverSnapsToTheEndOfAHiddenSegment)
{
    // Block 5: a hidden rapid from x = -20 to -10, then a feed to 10. The mouse lies 2 pixels from
    // the block's (hidden) start and 8 pixels from the shown segment.
    load(v.view, {seg(-20, 0, 0, -10, 0, 0), seg(-10, 0, 0, 10, 0, 0), seg(10, 0, 0, 10, 20, 0)}, {5, 5, 6},
         {kRapidColor, kFeedColor, kFeedColor});
    tp_set_motion_visibility(v.view, 0, 1, 1);
    EXPECT_EQ(pick(v.view, 50 - 18, 50, 100, 100, cam, 9.0f), 5u);
    EXPECT_EQ(tp_last_pick_snapped(v.view), 0);
    float p[3];
    ASSERT_EQ(tp_last_pick_position(v.view, p), 1);
    EXPECT_FLOAT_EQ(p[0], -10.0f);
    // The shown block end still snaps.
    EXPECT_EQ(pick(v.view, 50 + 8, 50 + 1, 100, 100, cam, 5.0f), 5u);
    EXPECT_EQ(tp_last_pick_snapped(v.view), 1);
    ASSERT_EQ(tp_last_pick_position(v.view, p), 1);
    EXPECT_FLOAT_EQ(p[0], 10.0f);
}

TEST_F(PickBlock, SourceIdZeroIsNeverPicked)
{
    load(v.view, {seg(-20, 0, 0, 20, 0, 0)}, {0}, {kFeedColor});
    EXPECT_EQ(pick(v.view, 50, 51, 100, 100, cam, 5.0f), 0u);
    float p[3];
    EXPECT_EQ(tp_last_pick_position(v.view, p), 0);
}

// Machine-frame point to the stored frame.
SegmentCoords machineSeg(const double a[3], const double b[3])
{
    return seg(static_cast<float>(a[0]), static_cast<float>(a[2]), static_cast<float>(-a[1]),
               static_cast<float>(b[0]), static_cast<float>(b[2]), static_cast<float>(-b[1]));
}

// Chords of a circle in a machine plane (axes u, v), block id 3, then a feed with id 4.
void loadArc(ToolpathView* view, int u, int v, double cu, double cv, double fixed, double radius, double startDeg,
             double sweepDeg, int chords)
{
    std::vector<SegmentCoords> segments;
    std::vector<std::uint32_t> ids, colors;
    double prev[3];
    for (int i = 0; i <= chords; ++i) {
        const double a = (startDeg + sweepDeg * i / chords) * kPi / 180.0;
        double p[3] = {fixed, fixed, fixed};
        p[u] = cu + radius * std::cos(a);
        p[v] = cv + radius * std::sin(a);
        if (i > 0) {
            segments.push_back(machineSeg(prev, p));
            ids.push_back(3);
            colors.push_back(kArcColor);
        }
        std::copy(p, p + 3, prev);
    }
    double next[3] = {prev[0] + 5, prev[1], prev[2]};
    segments.push_back(machineSeg(prev, next));
    ids.push_back(4);
    colors.push_back(kFeedColor);
    load(view, segments, ids, colors);
}

TEST(PickInfoArcs, FittedCirclesInEachPlane)
{
    struct Case {
        int u, v;
        double sweep;
        int plane, kind;
    };
    for (const Case& c :
         {Case{0, 1, 90.0, 17, 3}, Case{0, 1, -120.0, 17, 2}, Case{0, 2, 60.0, 18, 3}, Case{1, 2, -75.0, 19, 2}}) {
        ViewHandle v;
        loadArc(v.view, c.u, c.v, 4.0, -2.0, 1.5, 10.0, 30.0, c.sweep, 12);
        v.view->pick.lastPick.picked = true; // the block information does not depend on the camera
        v.view->pick.lastPick.segment = 5;
        PickInfo info;
        int kind = -1, plane = -1;
        ASSERT_EQ(tp_last_pick_info(v.view, &info, &kind, &plane), 1);
        EXPECT_EQ(plane, c.plane);
        EXPECT_EQ(kind, c.kind);
        EXPECT_NEAR(info.arcCentre[c.u], 4.0, 1e-4);
        EXPECT_NEAR(info.arcCentre[c.v], -2.0, 1e-4);
        EXPECT_NEAR(info.arcCentre[3 - c.u - c.v], 1.5, 1e-5);
        EXPECT_NEAR(info.arcRadius, 10.0, 1e-4);
        EXPECT_NEAR(info.arcDiameter, 20.0, 2e-4);
        EXPECT_NEAR(info.arcSweep, c.sweep, 1e-3);
        EXPECT_NEAR(info.arcStartAngle, 30.0, 1e-3);
        EXPECT_NEAR(info.angleXY, 30.0 + c.sweep, 1e-3);
        // Chord length of 12 chords of the sweep.
        const double chord = 2 * 10.0 * std::sin(std::fabs(c.sweep) / 12 / 2 * kPi / 180.0);
        EXPECT_NEAR(info.length, 12 * chord, 1e-3);
        const double a0 = 30.0 * kPi / 180.0, a1 = (30.0 + c.sweep) * kPi / 180.0;
        EXPECT_NEAR(info.blockStart[c.u], 4.0 + 10 * std::cos(a0), 1e-4);
        EXPECT_NEAR(info.blockEnd[c.v], -2.0 + 10 * std::sin(a1), 1e-4);
        EXPECT_NEAR(info.delta[c.v], 10 * (std::sin(a1) - std::sin(a0)), 1e-4);
    }
}

TEST(PickInfoArcs, TwoChordsAndCollinearPointsLeaveNoCircle)
{
    ViewHandle v;
    loadArc(v.view, 0, 2, 0.0, 0.0, 0.0, 10.0, 0.0, 60.0, 2);
    v.view->pick.lastPick.picked = true;
    v.view->pick.lastPick.segment = 0;
    PickInfo info;
    int kind = -1, plane = -1;
    ASSERT_EQ(tp_last_pick_info(v.view, &info, &kind, &plane), 1);
    EXPECT_EQ(kind, 2);
    EXPECT_EQ(plane, 18);
    EXPECT_TRUE(std::isnan(info.arcCentre[0]) && std::isnan(info.arcRadius) && std::isnan(info.arcSweep));
    // Chord angles of the block in the machine XZ plane: from (10, 0, 0) to (5, 0, 8.66).
    EXPECT_NEAR(info.angleXZ, std::atan2(10 * std::sin(kPi / 3), 10 * std::cos(kPi / 3) - 10) * 180 / kPi, 1e-3);
    EXPECT_NEAR(info.angleXY, 180.0, 1e-9);

    // Three collinear arc chords: kind stays 2, no circle.
    ViewHandle w;
    load(w.view, {seg(0, 0, 0, 1, 0, 0), seg(1, 0, 0, 2, 0, 0), seg(2, 0, 0, 3, 0, 0)}, {9, 9, 9},
         {kArcColor, kArcColor, kArcColor});
    w.view->pick.lastPick.picked = true;
    ASSERT_EQ(tp_last_pick_info(w.view, &info, &kind, &plane), 1);
    EXPECT_EQ(kind, 2);
    EXPECT_TRUE(std::isnan(info.arcRadius));
}

TEST(PickInfoTimes, BlockTimeNeedsATimeForEverySegment)
{
    ViewHandle v;
    load(v.view, {seg(0, 0, 0, 1, 0, 0), seg(1, 0, 0, 2, 0, 0), seg(2, 0, 0, 3, 0, 0)}, {1, 2, 2},
         {kFeedColor, kFeedColor, kRapidColor});
    const float times[3] = {1.5f, 2.0f, 4.0f};
    ASSERT_EQ(tp_set_segment_times(v.view, times, 3), 1);
    v.view->pick.lastPick.picked = true;
    v.view->pick.lastPick.segment = 2;
    PickInfo info;
    int kind = -1, plane = -1;
    ASSERT_EQ(tp_last_pick_info(v.view, &info, &kind, &plane), 1);
    EXPECT_DOUBLE_EQ(info.blockTime, 2.5);
    EXPECT_DOUBLE_EQ(info.cumulativeTime, 4.0);
    EXPECT_EQ(kind, 1);
    EXPECT_EQ(plane, 0);
    EXPECT_DOUBLE_EQ(info.length, 2.0);
    // Stored (x, y, z) is machine (x, -z, y).
    EXPECT_DOUBLE_EQ(info.blockStart[0], 1.0);

    v.view->path.cumulativeTimes.resize(2);
    ASSERT_EQ(tp_last_pick_info(v.view, &info, &kind, &plane), 1);
    EXPECT_EQ(info.blockTime, 0.0);
    EXPECT_EQ(info.cumulativeTime, 0.0);

    // A stale segment index answers 0.
    v.view->pick.lastPick.segment = 3;
    EXPECT_EQ(tp_last_pick_info(v.view, &info, &kind, &plane), 0);
    EXPECT_EQ(tp_last_pick_info(v.view, nullptr, &kind, &plane), 0);
}

TEST(PickPerspective, SegmentsBehindTheNearPlaneAreNeverPicked)
{
    ViewHandle v;
    tp_set_camera_projection(v.view, 1);
    // Eye at depth e = 120.71 in front of the target; near plane at depth e - 1.2071.
    // Segment 1 lies entirely between the near plane and the eye; segment 2 crosses the near plane.
    load(v.view, {seg(-1, 0, 120.0f, 1, 0, 120.0f), seg(0, -5, 100.0f, 0, -5, 130.0f)}, {1, 2},
         {kFeedColor, kFeedColor});
    const Camera cam{0, 0, 0, 100, 0, 0, 0};
    for (int x = 0; x < 100; x += 7)
        for (int y = 0; y < 100; y += 7)
            EXPECT_NE(pick(v.view, x, y, 100, 100, cam, 16.0f), 1u);
    // The crossing segment's visible part starts at the near plane: no snapping to its start.
    // Its end (depth 130) is behind the eye; the visible part runs from depth 100 to the near plane.
    const double e = 1.2071068 * 100;
    const double scaleFar = e / (e - 100.0) * 1.0; // pixels per unit at depth 100
    const int yPix = static_cast<int>(std::lround(50 + 5 * scaleFar));
    EXPECT_EQ(pick(v.view, 50, yPix, 100, 100, cam, 3.0f), 2u);
    EXPECT_EQ(tp_last_pick_snapped(v.view), 1); // the block's start is at depth 100, visible
    EXPECT_FLOAT_EQ(v.view->pick.grid.clip[4 * 1 + 0], 0.0f);
    EXPECT_LT(v.view->pick.grid.clip[4 * 1 + 1], 1.0);
}

TEST(PickGridReuse, CameraWithin1e5ReusesTheGrid)
{
    ViewHandle v;
    load(v.view, {seg(-20, 0, 0, 20, 0, 0)}, {11}, {kFeedColor});
    Camera cam{10, 20, 0, 100, 0, 0, 0};
    ASSERT_EQ(pick(v.view, 50, 50, 100, 100, cam, 5.0f), 11u);
    // Empty the bins by hand: a reused grid finds nothing now.
    for (auto& tile : v.view->pick.grid.tiles)
        tile.clear();
    cam.angleY += 5e-6f;
    EXPECT_EQ(pick(v.view, 50, 50, 100, 100, cam, 5.0f), 0u);
    cam.angleY += 2e-5f;
    EXPECT_EQ(pick(v.view, 50, 50, 100, 100, cam, 5.0f), 11u);
    // A new path marks the grid for rebuild.
    for (auto& tile : v.view->pick.grid.tiles)
        tile.clear();
    load(v.view, {seg(-20, 0, 0, 20, 0, 0)}, {12}, {kFeedColor});
    EXPECT_EQ(pick(v.view, 50, 50, 100, 100, cam, 5.0f), 12u);
}

TEST(PickRejects, BadCameraAndSizesKeepTheLastPick)
{
    ViewHandle v;
    load(v.view, {seg(-20, 0, 0, 20, 0, 0)}, {11}, {kFeedColor});
    const Camera cam{0, 0, 0, 100, 0, 0, 0};
    ASSERT_EQ(pick(v.view, 50, 50, 100, 100, cam, 5.0f), 11u);
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    EXPECT_EQ(tp_pick(v.view, 50, 50, 16385, 100, 0, 0, 0, 100, 0, 0, 0, 5), 0u);
    EXPECT_EQ(tp_pick(v.view, 50, 50, 100, 0, 0, 0, 0, 100, 0, 0, 0, 5), 0u);
    EXPECT_EQ(tp_pick(v.view, 50, 50, 100, 100, nan, 0, 0, 100, 0, 0, 0, 5), 0u);
    EXPECT_EQ(tp_pick(v.view, 50, 50, 100, 100, 0, 0, 0, inf, 0, 0, 0, 5), 0u);
    EXPECT_EQ(tp_pick(v.view, 50, 50, 100, 100, 0, 0, 0, 100, 0, 0, 0, nan), 0u);
    EXPECT_EQ(tp_pick(v.view, 50, 50, 100, 100, 0, 0, 0, 0, 0, 0, 0, 5), 0u);
    EXPECT_EQ(tp_pick(nullptr, 50, 50, 100, 100, 0, 0, 0, 100, 0, 0, 0, 5), 0u);
    float p[3];
    EXPECT_EQ(tp_last_pick_position(v.view, p), 1);
    // Distances below 0.001 count as 0.001, as in the frame: 100 pixels over 0.001 units.
    EXPECT_EQ(tp_pick(v.view, 50, 50, 100, 100, 0, 0, 0, 1e-6f, 0, 0, 0, 5), 11u);
    tp_clear_pick(v.view);
    EXPECT_EQ(tp_last_pick_position(v.view, p), 0);
}

TEST(PickExtremes, MicrometreViewOfAMetreSegmentAndNonFiniteEnds)
{
    ViewHandle v;
    const float nan = std::numeric_limits<float>::quiet_NaN();
    load(v.view,
         {seg(-500, 0.0002f, 0, 500, 0.0002f, 0), seg(nan, 0, 0, 1, 1, 1), seg(-1e30f, 1e30f, 0, 1e30f, -1e30f, 0)},
         {21, 22, 23}, {kFeedColor, kFeedColor, kFeedColor});
    const Camera cam{0, 0, 0, 0.001f, 0, 0, 0};
    // 0.0002 units above the centre at 1080 pixels over 0.001 units: 216 pixels up.
    EXPECT_EQ(pick(v.view, 960, 1080 / 2 - 216, 1920, 1080, cam, 3.0f), 21u);
    EXPECT_EQ(tp_last_pick_snapped(v.view), 0);
    float p[3];
    ASSERT_EQ(tp_last_pick_position(v.view, p), 1);
    EXPECT_NEAR(p[0], 0.0f, 1e-5);
    // The huge diagonal lies 1e36 pixels out at both ends; what matters is that the build returns
    // (it once sampled every 16 pixels of such a segment) and that the segment with a NaN end is
    // left out.
    const std::uint32_t id = pick(v.view, 960, 540, 1920, 1080, cam, 3.0f);
    EXPECT_TRUE(id == 0u || id == 23u);
    EXPECT_EQ(v.view->pick.grid.clip[4 * 1 + 2], 0.0);
}

TEST(ToolPlacement, AtThePickAndAtTheLastSegmentOfASource)
{
    ViewHandle v;
    load(v.view, {seg(0, 0, 0, 10, 0, 0), seg(10, 0, 0, 10, 10, 0), seg(10, 10, 0, 0, 10, 0)}, {4, 0xFFFFFFFFu, 4},
         {kFeedColor, kFeedColor, kFeedColor});
    EXPECT_EQ(tp_place_tool_at_last_pick(v.view), 0);
    EXPECT_FALSE(v.view->tool.placed);
    tp_place_tool_at_source(v.view, 4);
    EXPECT_TRUE(v.view->tool.placed);
    EXPECT_FLOAT_EQ(v.view->tool.position[0], 0.0f);
    EXPECT_FLOAT_EQ(v.view->tool.position[1], 10.0f);
    tp_place_tool_at_source(v.view, -1); // the id 0xFFFFFFFF
    EXPECT_FLOAT_EQ(v.view->tool.position[0], 10.0f);
    EXPECT_FLOAT_EQ(v.view->tool.position[1], 10.0f);
    tp_place_tool_at_source(v.view, 99);
    tp_place_tool_at_source(v.view, 0);
    EXPECT_FLOAT_EQ(v.view->tool.position[0], 10.0f);
    const Camera cam{0, 0, 0, 100, 0, 0, 0};
    ASSERT_EQ(pick(v.view, 50 + 5, 50, 100, 100, cam, 2.0f), 4u);
    EXPECT_EQ(tp_place_tool_at_last_pick(v.view), 1);
    EXPECT_NEAR(v.view->tool.position[0], 5.0f, 1e-5);
    EXPECT_NEAR(v.view->tool.position[1], 0.0f, 1e-5);
}

} // namespace
