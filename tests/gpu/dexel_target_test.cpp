// The target-compare program: a flagged mesh coloured by its distance from the stock, read back from
// the frame for the analytic trace and for the march over the column tops.
#include <GL/gl.h>

#include <array>
#include <cmath>
#include <limits>
#include <vector>

#include "dexel_test_support.h"
#include "gpu/dexel/dexel_stock.h"
#include "gpu/gl/gl_entries.h"

using namespace velmo::test;

namespace {

constexpr float kIdentity[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};

class DexelTargetTest : public DexelStockTest {
protected:
    DexelTargetTest() : DexelStockTest(64, 64) {}
    void SetUp() override
    {
        DexelStockTest::SetUp();
        if (HasFatalFailure())
            return;
        ASSERT_TRUE(initialize(0, 0, 0, 10, 10, 5, 0.5f));
        // Bands: 0 red, 1 green, 2 blue, 3 yellow, 4 cyan.
        const float bands[5][4] = {{1, 0, 0, 1}, {0, 1, 0, 1}, {0, 0, 1, 1}, {1, 1, 0, 1}, {0, 1, 1, 1}};
        for (int b = 0; b < 5; ++b)
            for (int c = 0; c < 4; ++c)
                style.bandColors[b][c] = bands[b][c];
        style.tolerance = 0.05f;
        style.coarse = 0.5f;
    }

    // Looks down on [-2, 14] x [-2, 14]: pixel (i, j) sees x = -2 + (i + 0.5) / 4.
    void lookDown()
    {
        glViewport(0, 0, 64, 64);
        glMatrixMode(GL_PROJECTION);
        glLoadIdentity();
        glOrtho(-2, 14, -2, 14, -20, 20);
        glMatrixMode(GL_MODELVIEW);
        glLoadIdentity();
        glRotatef(90.0f, 1.0f, 0.0f, 0.0f);
        glClearColor(0, 0, 0, 0);
        glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    }
    // A horizontal square at machine height z over [x0, x1] x [y0, y1], in the view's stored frame,
    // drawn with the target-compare program; false when the binding refused.
    bool drawPlane(float z, float x0, float x1, float y0, float y1)
    {
        if (!velmo::dexelBindTargetCompare(*stock, kIdentity, style))
            return false;
        const float v[6][3] = {{x0, z, -y0}, {x1, z, -y0}, {x1, z, -y1}, {x0, z, -y0}, {x1, z, -y1}, {x0, z, -y1}};
        const float n[6][3] = {{0, 1, 0}, {0, 1, 0}, {0, 1, 0}, {0, 1, 0}, {0, 1, 0}, {0, 1, 0}};
        glEnable(GL_DEPTH_TEST);
        glEnableClientState(GL_VERTEX_ARRAY);
        glEnableClientState(GL_NORMAL_ARRAY);
        glVertexPointer(3, GL_FLOAT, 0, v);
        glNormalPointer(GL_FLOAT, 0, n);
        glDrawArrays(GL_TRIANGLES, 0, 6);
        glDisableClientState(GL_VERTEX_ARRAY);
        glDisableClientState(GL_NORMAL_ARRAY);
        glDisable(GL_DEPTH_TEST);
        velmo::glApi.useProgram(0);
        return true;
    }
    std::array<std::uint8_t, 4> at(double x, double y) const
    {
        return gl->pixel(static_cast<int>((x + 2) * 4), static_cast<int>((y + 2) * 4));
    }

    velmo::CompareStyle style;
};

using Rgb = std::array<std::uint8_t, 3>;
Rgb rgb(const std::array<std::uint8_t, 4>& p)
{
    return {p[0], p[1], p[2]};
}

TEST_F(DexelTargetTest, PlaneUnderTheTopShowsItsBand)
{
    struct Case {
        const char* name;
        bool columns;
        float z;
        Rgb colour;
    };
    const Case cases[] = {
        {"trace, 0.3 below the top: material left", false, 4.7f, {255, 255, 0}},
        {"columns, 0.3 below the top: material left", true, 4.7f, {255, 255, 0}},
        {"trace, at the top: within tolerance", false, 5.0f, {0, 0, 255}},
        {"columns, 0.02 below the top: within tolerance", true, 4.98f, {0, 0, 255}},
        {"trace, 1.8 below the top: beyond the coarse step", false, 3.2f, {0, 255, 255}},
    };
    for (const Case& c : cases) {
        ASSERT_EQ(tp_dexel_set_baked(stock, c.columns ? 1 : 0), 1) << c.name;
        lookDown();
        ASSERT_TRUE(drawPlane(c.z, 1, 9, 1, 9)) << c.name << tp_dexel_error();
        for (double x = 1.5; x < 9; x += 1.7)
            for (double y = 1.5; y < 9; y += 1.9)
                ASSERT_EQ(rgb(at(x, y)), c.colour) << c.name << " at " << x << ", " << y;
        EXPECT_EQ(at(0.5, 0.5)[3], 0) << c.name;
    }
}

TEST_F(DexelTargetTest, PlaneBesideTheGridMeetsNoColumns)
{
    // Every other column of the +x border cut away, so that the four columns around a point just
    // beside the grid always hold an empty one.
    for (int y = 0; y < 20; y += 2) {
        const float a[3] = {9.75f, 0.25f + 0.5f * y, 6.0f};
        const float b[3] = {9.75f, 0.25f + 0.5f * y, -1.0f};
        ASSERT_EQ(tp_dexel_cut(stock, a, b, 0, 0.3f, 20.0f), 1);
    }
    stock->traceValid = 1; // the columns stand for the stock here
    ASSERT_EQ(tp_dexel_set_baked(stock, 1), 1);
    lookDown();
    ASSERT_TRUE(drawPlane(4.7f, 10.2f, 13, 1, 9));
    // No stock under it: the stock surface lies below by more than reach, a gouge past the coarse step.
    for (double y = 1.5; y < 9; y += 0.5)
        ASSERT_EQ(rgb(at(11.0, y)), (Rgb{255, 0, 0})) << y;
}

TEST_F(DexelTargetTest, UnusableStylesAndStocksRefuseTheBinding)
{
    const float inf = std::numeric_limits<float>::infinity();
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float cases[][2] = {{inf, 0.5f}, {0.05f, inf}, {nan, 0.5f}, {0.05f, nan}, {-0.05f, 0.5f}, {0.05f, -0.5f}};
    for (const auto& c : cases) {
        style.tolerance = c[0];
        style.coarse = c[1];
        EXPECT_FALSE(velmo::dexelBindTargetCompare(*stock, kIdentity, style)) << c[0] << " " << c[1];
    }
    style.tolerance = 0.05f;
    style.coarse = 0.5f;
    EXPECT_TRUE(velmo::dexelBindTargetCompare(*stock, kIdentity, style));
    velmo::glApi.useProgram(0);
    stock->traceValid = 0;
    EXPECT_FALSE(velmo::dexelBindTargetCompare(*stock, kIdentity, style));
}

} // namespace
