// Tool display: the silhouette of cutter, shank and holder in an orthographic front view against
// rows and columns worked out by hand, the lit colours from the lighting formula, the placed-tool
// disc, the channel markers and the setters' checks.
#include <GL/gl.h>

#include <array>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <vector>

#include "testing/view_fixture.h"
#include "view/tool_display.h"
#include "view/toolpath_view.h"

namespace {

constexpr int kSize = 100;

using Rgb = std::array<int, 3>;

class ToolDisplayTest : public velmo::test::ViewTest {
protected:
    ToolDisplayTest() : ViewTest(kSize) {}
    // Front view, 100 units over 100 pixels: pixel column c covers x in [c - 50, c - 49], row r
    // (from the bottom) covers y in [r - 50, r - 49].
    void render() { tp_render(view, kSize, kSize, 0, 0, 0, 100, 0, 0, 0); }
    Rgb at(int x, int y) const
    {
        const auto p = gl->pixel(x, y);
        return {p[0], p[1], p[2]};
    }
    bool background(int x, int y) const
    {
        const Rgb c = at(x, y);
        return c[0] + c[1] + c[2] < 60;
    }
    // Pixels of a row (or column) that are not background.
    std::vector<int> coveredColumns(int row) const
    {
        std::vector<int> out;
        for (int x = 0; x < kSize; ++x)
            if (!background(x, row))
                out.push_back(x);
        return out;
    }
};

bool near(const Rgb& a, const Rgb& b, int tolerance)
{
    for (int i = 0; i < 3; ++i)
        if (std::abs(a[i] - b[i]) > tolerance)
            return false;
    return true;
}

// A colour lit by the tool's light with the normal facing the eye: global ambient 0.65 plus diffuse
// 0.35 x N.L, N.L = 1 / |(0.25, 0.5, 1)|.
Rgb litFront(int r, int g, int b)
{
    const double f = 0.65 + 0.35 / std::sqrt(0.25 * 0.25 + 0.5 * 0.5 + 1.0);
    return {static_cast<int>(std::lround(r * f)), static_cast<int>(std::lround(g * f)),
            static_cast<int>(std::lround(b * f))};
}

TEST_F(ToolDisplayTest, CutterShankAndHolderSilhouettes)
{
    tp_set_tool_state(view, 0, -40, 0, 10, 1, 0, 17);
    tp_set_tool_geometry(view, 20, 30, 30, 20);
    render();
    const Rgb cutter = litFront(218, 169, 47), shank = litFront(150, 150, 155), holder = litFront(90, 100, 110);
    // Column 50 (x = 0.5): cutter y -40..-20 (rows 10..29), shank -20..-10 (30..39), holder -10..10 (40..59).
    for (int row = 0; row < kSize; ++row) {
        const Rgb c = at(50, row);
        if (row >= 10 && row <= 29)
            EXPECT_TRUE(near(c, cutter, 5)) << "row " << row << ": " << c[0] << "," << c[1] << "," << c[2];
        else if (row >= 30 && row <= 39)
            EXPECT_TRUE(near(c, shank, 5)) << "row " << row << ": " << c[0] << "," << c[1] << "," << c[2];
        else if (row >= 40 && row <= 59)
            EXPECT_TRUE(near(c, holder, 5)) << "row " << row << ": " << c[0] << "," << c[1] << "," << c[2];
        else
            EXPECT_TRUE(background(50, row)) << "row " << row;
    }
    // Widths: diameter 10 covers columns 45..54, the holder's 30 columns 35..64.
    std::vector<int> expected;
    for (int x = 45; x <= 54; ++x)
        expected.push_back(x);
    EXPECT_EQ(coveredColumns(20), expected);
    EXPECT_EQ(coveredColumns(35), expected);
    expected.clear();
    for (int x = 35; x <= 64; ++x)
        expected.push_back(x);
    EXPECT_EQ(coveredColumns(50), expected);
}

TEST_F(ToolDisplayTest, DiameterOnlyGivesThreeDiametersOfCutterAndHolder)
{
    // Diameter 8: cutter 24 long (y -40..-16), no shank, holder 24 long and 20 wide (y -16..8).
    tp_set_tool_state(view, 0, -40, 0, 8, 1, 0, 17);
    render();
    const Rgb cutter = litFront(218, 169, 47), holder = litFront(90, 100, 110);
    EXPECT_TRUE(near(at(50, 33), cutter, 5));
    EXPECT_TRUE(near(at(50, 34), holder, 5) || near(at(50, 34), cutter, 5)); // the seam at y = -16
    EXPECT_TRUE(near(at(50, 35), holder, 5));
    EXPECT_TRUE(near(at(50, 57), holder, 5));
    EXPECT_TRUE(background(50, 58));
    EXPECT_EQ(coveredColumns(45).size(), 20u);
    EXPECT_EQ(coveredColumns(20).size(), 8u);
}

TEST_F(ToolDisplayTest, RevolvedCutterProfileNarrowsTowardsTheTip)
{
    tp_set_tool_state(view, 0, -40, 0, 10, 1, 0, 17);
    tp_set_tool_geometry(view, 20, 0, 30, 20);
    const ToolProfilePoint cone[3] = {{0.0f, 0.0f}, {5.0f, 10.0f}, {5.0f, 20.0f}};
    tp_set_tool_profile(view, cone, 3);
    render();
    // Row 25 (y -24.5) lies on the cylinder part: 10 columns. Row 12 (y -37.5), half-width 1.25:
    // the columns whose centres lie within it are 49 and 50.
    EXPECT_EQ(coveredColumns(25).size(), 10u);
    const auto tip = coveredColumns(12);
    EXPECT_GE(tip.size(), 2u);
    EXPECT_LE(tip.size(), 4u);
    EXPECT_TRUE(background(50, 9)); // below the tip
}

TEST_F(ToolDisplayTest, PlacedToolWithoutDiameterIsAFivePixelDisc)
{
    tp_set_tool_state(view, 0, 0, 0, 0, 1, 0, 17);
    render();
    int count = 0;
    for (int y = 0; y < kSize; ++y)
        for (int x = 0; x < kSize; ++x)
            if (near(at(x, y), {218, 169, 47}, 3)) {
                ++count;
                EXPECT_LE(std::hypot(x + 0.5 - 50, y + 0.5 - 50), 5.5) << x << "," << y;
            }
    // A 24-gon of radius 5: 0.5 x 24 x 25 x sin(15 degrees) = 77.6 pixels.
    EXPECT_NEAR(count, 78, 8);
    // Not placed: nothing.
    tp_set_tool_state(view, 0, 0, 0, 0, 0, 0, 17);
    render();
    EXPECT_TRUE(background(50, 50));
}

TEST_F(ToolDisplayTest, ChannelMarkersTakeTheirChannelColours)
{
    const ChannelTool tools[4] = {{{-30, 0, 0}, 2, {0, 1, 0}, 0.0f},
                                  {{-10, 0, 0}, 2, {0, 1, 0}, 1.0f},
                                  {{10, 0, 0}, 2, {0, 1, 0}, 9.0f},
                                  {{30, 0, 0}, 2, {0, 1, 0}, 2.0f}};
    tp_set_channel_tools(view, tools, 4, 0);
    render();
    const Rgb first{218, 169, 47}, second{52, 152, 219};
    EXPECT_TRUE(near(at(20, 50), first, 2));
    EXPECT_TRUE(near(at(40, 50), first, 2));
    EXPECT_TRUE(near(at(60, 50), first, 2));
    EXPECT_TRUE(near(at(80, 50), second, 2));
    // Radius 9: 8 pixels away still marked, 11 not.
    EXPECT_TRUE(near(at(20, 58), first, 2));
    EXPECT_TRUE(background(20, 61));
    // Setting the tool state empties the channel markers.
    tp_set_tool_state(view, 0, 0, 0, 0, 0, 0, 17);
    EXPECT_TRUE(view->tool.channelTools.empty());
}

TEST(ToolSetters, ChecksOfAxisGeometryProfilesAndChannels)
{
    ToolpathView* view = tp_create();
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    tp_set_tool_axis(view, 0, 0, 0);
    EXPECT_EQ(view->tool.axis[1], 1.0f);
    tp_set_tool_axis(view, 0, 0, 5);
    EXPECT_EQ(view->tool.axis[2], 1.0f);
    tp_set_tool_axis(view, nan, 1, 0);
    tp_set_tool_axis(view, inf, 0, 0);
    EXPECT_EQ(view->tool.axis[2], 1.0f);
    tp_set_tool_axis(view, 3e38f, 3e38f, 0); // the length is taken in double
    EXPECT_NEAR(view->tool.axis[0], std::sqrt(0.5), 1e-6);

    tp_set_tool_geometry(view, 10, -1, inf, nan);
    EXPECT_EQ(view->tool.cutterLength, 10.0f);
    EXPECT_EQ(view->tool.stickOut, 0.0f);
    EXPECT_EQ(view->tool.holderDiameter, 0.0f);
    EXPECT_EQ(view->tool.holderLength, 0.0f);

    std::vector<ToolProfilePoint> points(65, ToolProfilePoint{1.0f, 0.0f});
    tp_set_tool_body(view, points.data(), 3);
    EXPECT_EQ(view->tool.bodyProfile.size(), 3u);
    tp_set_tool_body(view, points.data(), 65);
    EXPECT_TRUE(view->tool.bodyProfile.empty());
    tp_set_tool_profile(view, points.data(), 65);
    EXPECT_EQ(view->tool.cutterProfile.size(), 65u);
    tp_set_tool_profile(view, points.data(), 1);
    EXPECT_TRUE(view->tool.cutterProfile.empty());
    tp_set_tool_holder(view, points.data(), 2);
    EXPECT_EQ(view->tool.holderProfile.size(), 2u);

    const ChannelTool odd[4] = {{{0, 0, 0}, -3, {0, 1, 0}, nan},
                                {{0, 0, 0}, 1, {0, 1, 0}, 1e20f},
                                {{0, 0, 0}, 1, {0, 1, 0}, -5.0f},
                                {{0, 0, 0}, 1, {0, 1, 0}, 3.9f}};
    tp_set_channel_tools(view, odd, 4, 1);
    ASSERT_EQ(view->tool.channelTools.size(), 4u);
    EXPECT_EQ(view->tool.channelTools[0].channel, 1);
    EXPECT_EQ(view->tool.channelTools[0].radius, 0.0f);
    EXPECT_EQ(view->tool.channelTools[1].channel, 2147483520);
    EXPECT_EQ(view->tool.channelTools[2].channel, 1);
    EXPECT_EQ(view->tool.channelTools[3].channel, 3);
    EXPECT_TRUE(view->tool.moving);
    tp_set_channel_tools(view, nullptr, 2, 0); // rejected
    EXPECT_EQ(view->tool.channelTools.size(), 4u);
    EXPECT_TRUE(view->tool.moving);
    tp_set_tool_state(view, 1, 2, 3, -4, 1, 0, 5);
    EXPECT_EQ(view->tool.diameter, 0.0f);
    EXPECT_EQ(view->tool.state, 5);
    EXPECT_FALSE(view->tool.moving);
    tp_destroy(view);
}

} // namespace
