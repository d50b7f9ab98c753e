/*
 * Checks the arithmetic that turns a G-code arc into straight chords: finding the centre from I,
 * J, K or R words, choosing the number of chords and placing their end points. Expected values
 * come from hand calculation or the chord-height formula, and shapes are verified by walking the
 * returned points around the centre. arcPlaneAxes and arcClockwise supply the axis order and
 * turning sense that the arc functions take as arguments. The last test goes through the public
 * view functions and expects a G-code and a Heidenhain circle to hold exactly arcChordCount
 * chords.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <numbers>

#include "toolpath/arc_chords.h"
#include "velmo_toolpath.h"
#include "view/toolpath_view.h"

using namespace velmo;

namespace {

GcodeWordTable words(std::initializer_list<std::pair<char, double>> list)
{
    GcodeWordTable w;
    for (auto [letter, value] : list)
        w.set(letter, value);
    return w;
}

// Largest distance of a chord's middle from the circle through its ends (the chord's sagitta).
double largestSagitta(const ArcPoint& start, const std::vector<ArcPoint>& pts, int a, int b, double c1, double c2,
                      double radius)
{
    double worst = 0;
    ArcPoint prev = start;
    for (const ArcPoint& p : pts) {
        // The radius less the distance from the centre to the chord's middle is the chord height.
        // At radius 5, a chord of 10 degrees gives 5 * (1 - cos 5°) = 0.019.
        const double m1 = (prev[a] + p[a]) / 2 - c1;
        const double m2 = (prev[b] + p[b]) / 2 - c2;
        worst = std::max(worst, radius - std::hypot(m1, m2));
        prev = p;
    }
    return worst;
}

} // namespace

TEST(ArcCentre, Cases)
{
    struct Case {
        const char* name;
        ArcPoint target;
        int plane;
        int motion;
        GcodeWordTable w;
        bool found;
        double c1, c2;
    };
    // The chord from (0, 0) to (0, 10) has half length 5, so with R10 the centre lies sqrt(100 -
    // 25) = 8.66 to one side of its middle (0, 5). A negative R or the opposite turning sense each
    // flips that side.
    const double r3 = 5.0 * std::sqrt(3.0); // 8.660254...
    const Case cases[] = {
        {"R5 half circle", {10, 0, 0}, 17, 2, words({{'R', 5}}), true, 5, 0},
        {"R4 too short", {10, 0, 0}, 17, 2, words({{'R', 4}}), false, 0, 0},
        {"R4.999 within 0.01", {10, 0, 0}, 17, 2, words({{'R', 4.999}}), true, 5, 0},
        {"R10 short arc", {0, 10, 0}, 17, 2, words({{'R', 10}}), true, r3, 5},
        {"R-10 long arc", {0, 10, 0}, 17, 2, words({{'R', -10}}), true, -r3, 5},
        {"R10 counter-clockwise", {0, 10, 0}, 17, 3, words({{'R', 10}}), true, -r3, 5},
        {"zero chord by R", {0, 0, 0}, 17, 2, words({{'R', 5}}), false, 0, 0},
        {"zero R", {10, 0, 0}, 17, 2, words({{'R', 0}}), false, 0, 0},
        {"I only", {0, 0, 0}, 17, 3, words({{'I', 5}}), true, 5, 0},
        {"letters win over R", {10, 0, 0}, 17, 2, words({{'J', 2}, {'R', 5}}), true, 0, 2},
        {"G18 uses I K", {10, 0, 0}, 18, 2, words({{'I', 5}, {'K', 1}, {'J', 7}}), true, 5, 1},
        {"G19 uses J K", {0, 10, 0}, 19, 2, words({{'J', 5}, {'I', 9}}), true, 5, 0},
        {"G19 ignores I", {0, 10, 0}, 19, 2, words({{'I', 5}}), false, 0, 0},
        {"nothing", {10, 0, 0}, 17, 2, words({}), false, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto centre = gcodeArcCentre({0, 0, 0}, c.target, c.plane, arcClockwise(c.motion, c.plane), c.w, 1.0);
        ASSERT_EQ(centre.has_value(), c.found);
        if (c.found) {
            EXPECT_NEAR((*centre)[0], c.c1, 1e-6);
            EXPECT_NEAR((*centre)[1], c.c2, 1e-6);
        }
    }
}

TEST(ArcCentre, LettersAreScaledAndRelativeToStart)
{
    const auto centre = gcodeArcCentre({1, 2, 3}, {9, 9, 9}, 17, true, words({{'I', 1}, {'J', -1}}), 25.4);
    ASSERT_TRUE(centre);
    EXPECT_DOUBLE_EQ((*centre)[0], 1 + 25.4);
    EXPECT_DOUBLE_EQ((*centre)[1], 2 - 25.4);
}

TEST(ArcPoints, ChordCountsAndShapes)
{
    struct Case {
        const char* name;
        ArcPoint start, end;
        int plane;
        int motion;
        std::array<double, 2> centre;
        size_t chords;
        double sweep; // signed, radians
    };
    const double pi = std::numbers::pi;
    // A chord of half angle h has height r * (1 - cos h). With r = 5 and height 0.02 each chord
    // spans 2 * acos(0.996) = 0.179 radians, so a half circle takes 17.6 chords, rounded up to 18.
    const auto halfCircle5 = static_cast<size_t>(std::ceil(pi / (2 * std::acos(1 - 0.004)))); // 18
    const auto full5 = static_cast<size_t>(std::ceil(2 * pi / (2 * std::acos(1 - 0.004))));
    // A chord count of 0 leaves the number unchecked. An end equal to the start means a full turn,
    // not an empty arc.
    const Case cases[] = {
        {"half circle R5", {0, 0, 0}, {10, 0, 0}, 17, 2, {5, 0}, 18, -pi},
        {"full circle ccw", {0, 0, 0}, {0, 0, 0}, 17, 3, {5, 0}, full5, 2 * pi},
        {"full circle cw", {0, 0, 0}, {0, 0, 0}, 17, 2, {5, 0}, full5, -2 * pi},
        {"60 degrees", {0, 0, 0}, {0, 10, 0}, 17, 2, {5 * std::sqrt(3.0), 5}, 0, -pi / 3},
        {"300 degrees", {0, 0, 0}, {0, 10, 0}, 17, 2, {-5 * std::sqrt(3.0), 5}, 0, -5 * pi / 3},
        {"tiny full circle", {0, 0, 0}, {0, 0, 0}, 17, 3, {0.01, 0}, 3, 2 * pi},
        {"radius 10000", {0, 0, 0}, {0, 0, 0}, 17, 3, {10000, 0}, 1571, 2 * pi},
        {"radius 100000 capped", {0, 0, 0}, {0, 0, 0}, 17, 3, {100000, 0}, 4096, 2 * pi},
    };
    EXPECT_EQ(halfCircle5, 18u);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const ArcPlaneAxes ax = arcPlaneAxes(c.plane);
        std::vector<ArcPoint> pts;
        ASSERT_TRUE(gcodeArcPoints(c.start, c.end, ax.first, ax.second, ax.normal, c.centre,
                                   arcClockwise(c.motion, c.plane), pts));
        const double r = std::hypot(c.start[0] - c.centre[0], c.start[1] - c.centre[1]);
        if (c.chords) {
            EXPECT_EQ(pts.size(), c.chords);
        }
        EXPECT_EQ(pts.back(), c.end);
        // Walk the angles: each step turns the same way, and the steps add up to the sweep.
        double total = 0;
        double prev = std::atan2(c.start[1] - c.centre[1], c.start[0] - c.centre[0]);
        for (const ArcPoint& p : pts) {
            const double a = std::atan2(p[1] - c.centre[1], p[0] - c.centre[0]);
            // atan2 jumps by a full turn at the negative first axis, and remainder folds the
            // difference back into -pi to pi. That gives the true step only while a chord turns
            // less than half a circle; the coarsest case here has three chords of 120 degrees.
            double d = std::remainder(a - prev, 2 * pi);
            total += d;
            prev = a;
            EXPECT_NEAR(std::hypot(p[0] - c.centre[0], p[1] - c.centre[1]), r, 1e-9 * std::max(1.0, r));
        }
        EXPECT_NEAR(total, c.sweep, 1e-9);
        // At radius 100000 the cap of 4096 chords lets the height grow to about 0.029, so that
        // case is left out. Below radius 0.04 the height limit is half the radius instead of 0.02.
        if (c.chords != 4096 && r >= 0.04) {
            EXPECT_LE(largestSagitta(c.start, pts, 0, 1, c.centre[0], c.centre[1], r), 0.02 + 1e-9);
        }
    }
}

TEST(ArcPoints, HalfCirclePassesThroughTop)
{
    std::vector<ArcPoint> pts;
    ASSERT_TRUE(gcodeArcPoints({0, 0, 0}, {10, 0, 0}, 0, 1, 2, {5, 0}, true, pts));
    ASSERT_EQ(pts.size(), 18u);
    // Index 8 is the ninth chord end, 9/18 of the half circle, which is exactly the quarter turn
    // at (5, 5).
    EXPECT_NEAR(pts[8][0], 5, 1e-12);
    EXPECT_NEAR(pts[8][1], 5, 1e-12);
}

TEST(ArcPoints, PlanesG18AndG17GoToOppositeSides)
{
    // G2 with I5 from the origin to X10: in G18 (clockwise flag off) through Z -5, in G17 through Y 5.
    std::vector<ArcPoint> pts;
    const ArcPlaneAxes zx = arcPlaneAxes(18);
    ASSERT_TRUE(
        gcodeArcPoints({0, 0, 0}, {10, 0, 0}, zx.first, zx.second, zx.normal, {5, 0}, arcClockwise(2, 18), pts));
    double lowestZ = 0;
    for (const ArcPoint& p : pts) {
        lowestZ = std::min(lowestZ, p[2]);
        EXPECT_EQ(p[1], 0.0);
    }
    EXPECT_NEAR(lowestZ, -5, 1e-12);

    const ArcPlaneAxes xy = arcPlaneAxes(17);
    ASSERT_TRUE(
        gcodeArcPoints({0, 0, 0}, {10, 0, 0}, xy.first, xy.second, xy.normal, {5, 0}, arcClockwise(2, 17), pts));
    double highestY = 0;
    for (const ArcPoint& p : pts)
        highestY = std::max(highestY, p[1]);
    EXPECT_NEAR(highestY, 5, 1e-12);
}

TEST(ArcPoints, HelixRisesLinearly)
{
    std::vector<ArcPoint> pts;
    ASSERT_TRUE(gcodeArcPoints({0, 0, 0}, {10, 0, 5}, 0, 1, 2, {5, 0}, false, pts));
    ASSERT_EQ(pts.size(), 18u);
    for (size_t i = 0; i < pts.size(); ++i)
        EXPECT_NEAR(pts[i][2], 5.0 * static_cast<double>(i + 1) / 18.0, 1e-12);
}

TEST(ArcPoints, SpiralGetsChordPerRadiusStep)
{
    std::vector<ArcPoint> pts;
    ASSERT_TRUE(gcodeArcPoints({0, 0, 0}, {11, 0, 0}, 0, 1, 2, {5, 0}, true, pts));
    // The start lies 5 from the centre and the end 6. One chord per 0.02 of that change makes 50,
    // more than the 18 the half turn needs. Index 24 is then half way, at radius 5.5.
    EXPECT_EQ(pts.size(), 50u);
    // The radius grows linearly from 5 to 6.
    EXPECT_NEAR(std::hypot(pts[24][0] - 5, pts[24][1]), 5.5, 1e-9);
}

TEST(ArcPoints, StartOnCentreIsRefused)
{
    // The list starts with a point in it, so the final check shows that a refused arc empties the
    // output.
    std::vector<ArcPoint> pts{{1, 2, 3}};
    EXPECT_FALSE(gcodeArcPoints({5, 0, 0}, {10, 0, 0}, 0, 1, 2, {5, 0}, true, pts));
    EXPECT_TRUE(pts.empty());
}

// The count alone, against the closed form: a chord height of 0.02 (half the radius below radius
// 0.04), at least 2 chords, one per 0.02 of radius change on a spiral, at most 4096.
TEST(ArcChordCount, ClosedForms)
{
    const double pi = std::numbers::pi;
    const auto expected = [](double sweep, double r) {
        const double e = std::min(r / 2, 0.02);
        return static_cast<int>(std::ceil(std::fabs(sweep) / (2 * std::acos(1 - e / r))));
    };
    EXPECT_EQ(arcChordCount(pi, 5), expected(pi, 5));
    EXPECT_EQ(arcChordCount(pi, 5), 18);
    EXPECT_EQ(arcChordCount(-2 * pi, 0.01), 3);
    EXPECT_EQ(arcChordCount(2 * pi, 10000), 1571);
    EXPECT_EQ(arcChordCount(2 * pi, 100000), 4096);
    EXPECT_EQ(arcChordCount(1e-6, 5), 2);
    // A radius change of 1 at 0.02 per chord gives 50 when the last argument is true. With false
    // only the angle counts: 0.1 radians needs one chord, raised to the minimum of 2.
    EXPECT_EQ(arcChordCount(0.1, 5, 1.0, true), 50);
    EXPECT_EQ(arcChordCount(0.1, 5, 1.0, false), 2);
    EXPECT_EQ(arcChordCount(6 * pi, 5), expected(6 * pi, 5));
}

// G-code circles and Heidenhain polar circles of the same radius are cut into as many chords.
TEST(ArcChordCount, GcodeAndHeidenhainCirclesAgree)
{
    for (const double r : {0.01, 0.03, 0.5, 5.0, 10000.0, 100000.0}) {
        SCOPED_TRACE(r);
        char text[256];
        std::snprintf(text, sizeof text, "G0 X0 Y0 Z0\nG1 Z-1 F100\nG3 X0 Y0 I%.6f J0\n", r);
        ToolpathView* gcode = tp_create();
        ASSERT_EQ(tp_set_gcode(gcode, text, std::strlen(text), 0, 0, 0, 0.0, nullptr), 1);
        std::snprintf(text, sizeof text,
                      "BEGIN PGM C MM\nL X+0 Y+0 Z+0 R0 FMAX\nL Z-1 F100\nCC X+%.6f Y+0\nCP IPA+360 DR+\n"
                      "END PGM C MM\n",
                      r);
        ToolpathView* heidenhain = tp_create();
        const NamespaceSection section{1, 6, 1};
        ASSERT_EQ(tp_set_heidenhain(heidenhain, text, std::strlen(text), &section, 1, nullptr, nullptr, 0, 0.0,
                                    nullptr, nullptr),
                  1);
        // In both programs the first positioning makes no segment and the move to Z-1 makes one,
        // so the remaining segments are the circle's chords.
        const std::size_t chords = gcode->path.sourceIds.size() - 1;
        EXPECT_EQ(chords, static_cast<std::size_t>(arcChordCount(2 * std::numbers::pi, r)));
        EXPECT_EQ(heidenhain->path.sourceIds.size() - 1, chords);
        tp_destroy(gcode);
        tp_destroy(heidenhain);
    }
}
