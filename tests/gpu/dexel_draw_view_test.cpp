// The captured view: the box test against the frustum and the on-screen size of one column.
#include <cmath>

#include "dexel_draw_support.h"
#include "gpu/dexel/draw/draw_view.h"

using namespace velmo;
using namespace velmo::test;

namespace {

using DrawViewTest = DexelDrawTest;

TEST_F(DrawViewTest, CaptureReadsTheHostMatricesAndViewport)
{
    lookDown(0, 0, 0, 16, 8, 10);
    glViewport(3, 4, 40, 1);
    const CapturedView view = captureView();
    EXPECT_EQ(view.viewport[0], 3);
    EXPECT_EQ(view.viewport[2], 40);
    EXPECT_EQ(view.height, 1.0f); // a viewport lower than 2 counts as 1
    EXPECT_FLOAT_EQ(view.projection[0], 2.0f / 16.0f);
    EXPECT_FLOAT_EQ(view.projection[5], 2.0f / 8.0f);
    // The drawn point (x, z, -y) = (16, 10, -8) of machine corner (16, 8, 10) lands on the upper
    // right corner of the near plane.
    const float p[4] = {16, 10, -8, 1};
    float c[4];
    for (int row = 0; row < 4; ++row)
        c[row] = view.clip[row] * p[0] + view.clip[4 + row] * p[1] + view.clip[8 + row] * p[2] + view.clip[12 + row];
    EXPECT_NEAR(c[0] / c[3], 1.0, 1e-6);
    EXPECT_NEAR(c[1] / c[3], 1.0, 1e-6);
    EXPECT_NEAR(c[2] / c[3], -1.0, 1e-6);
    glViewport(0, 0, gl->width(), gl->height());
}

TEST_F(DrawViewTest, BoxIsOutOnlyWhenAllCornersPassOnePlane)
{
    lookDown(0, 0, 0, 10, 10, 10);
    const CapturedView view = captureView();
    struct Case {
        float lo[3], hi[3];
        bool in;
    } cases[] = {
        {{2, 2, 2}, {3, 3, 3}, true},         // inside
        {{-5, 2, 2}, {1, 3, 3}, true},        // across the left plane
        {{-5, 2, 2}, {-1, 3, 3}, false},      // left of it
        {{11, 2, 2}, {12, 3, 3}, false},      // right
        {{2, -9, 2}, {3, -0.5f, 3}, false},   // below the bottom
        {{2, 2, 11}, {3, 3, 12}, false},      // above the near plane
        {{2, 2, -4}, {3, 3, -1}, false},      // beyond the far plane
        {{-50, -50, -50}, {50, 50, 50}, true} // around the whole view
    };
    for (const Case& c : cases)
        EXPECT_EQ(boxInView(view, c.lo, c.hi), c.in) << c.lo[0] << " " << c.lo[1] << " " << c.lo[2];
}

TEST_F(DrawViewTest, ColumnPixelSizeOrthographicAndPerspective)
{
    ASSERT_TRUE(initialize(0, 0, 0, 16, 16, 4, 0.5f));
    // 64 pixels over 16 units: one column of pitch 0.5 covers 2 pixels.
    lookDown(0, 0, -1, 16, 16, 6);
    EXPECT_NEAR(columnPixelSize(*stock, captureView()), 2.0, 1e-5);
    // Looking away from the stock: 0.
    lookDown(100, 100, -1, 116, 116, 6);
    EXPECT_EQ(columnPixelSize(*stock, captureView()), 0.0);

    // Perspective from 20 above the origin corner looking down: the nearest corner is the stock's
    // top, at eye depth 20 - 4 = 16; m = 64 * (2 * near / (top - bottom)) / 2.
    glMatrixMode(GL_PROJECTION);
    glLoadIdentity();
    glFrustum(-1, 1, -1, 1, 1, 100);
    glMatrixMode(GL_MODELVIEW);
    glLoadIdentity();
    glTranslatef(-8, -8, -20);
    glRotatef(90.0f, 1.0f, 0.0f, 0.0f);
    const double m = 64.0 * 1.0 / 2.0;
    EXPECT_NEAR(columnPixelSize(*stock, captureView()), m * 0.5 / 16.0, 1e-5);
}

} // namespace
