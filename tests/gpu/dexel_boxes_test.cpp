// The column-box draw against the CPU column model: face counts, a top-down depth image and the
// list's rebuild, overflow and fault rules.
#include <cmath>
#include <cstring>
#include <vector>

#include "dexel_draw_support.h"
#include "gpu/gl/gl_entries.h"
#include "testing/dexel_model.h"

using namespace velmo;
using namespace velmo::test;

namespace {

// Draws the stock's columns as boxes through an indirect draw and checks both the faces listed and
// the pixels that result. The tests share one order: initialize the stock, aim the camera with
// lookDown, clear the frame, draw, then read back. The face count is the instance word of the
// command in boxCommandBuffer, which outlives the draw, so a test can read or overwrite it between
// two draws. The depth test runs the same sweeps through a CPU model and compares column tops.
class DexelBoxesTest : public DexelDrawTest {
protected:
    std::uint32_t listed()
    {
        // The four words of an indirect array draw: vertex count, instance count, first vertex,
        // base instance. Six vertices make a face of two triangles, and each instance is one face.
        std::uint32_t command[4] = {};
        EXPECT_TRUE(readGlBuffer(stock->boxCommandBuffer.get(), 0, sizeof command, command));
        EXPECT_EQ(command[0], 6u);
        return command[1];
    }
};

TEST_F(DexelBoxesTest, UncutGridListsTwoFacesPerColumnAlongXAndFourPerRow)
{
    // The face count follows nx + ny and not the number of columns: 10 x 6 gives 2 * 10 + 4 * 6 =
    // 44 faces for 60 columns. In the last case a width of 10.5 at pitch 1 rounds up to 11
    // columns.
    struct Case {
        float x1, y1, pitch;
        int nx, ny;
    } cases[] = {{10, 6, 1, 10, 6}, {7.5f, 3, 0.5f, 15, 6}, {1, 7, 1, 1, 7}, {9, 1, 1, 9, 1}, {10.5f, 2, 1, 11, 2}};
    for (const Case& c : cases) {
        ASSERT_TRUE(initialize(0, 0, 0, c.x1, c.y1, 4, c.pitch));
        ASSERT_EQ(stock->grid.nx, c.nx);
        ASSERT_EQ(stock->grid.ny, c.ny);
        lookDown(-1, -1, -1, c.x1 + 1, c.y1 + 1, 5);
        clearFrame();
        ASSERT_TRUE(dexelDrawColumnBoxes(*stock));
        EXPECT_EQ(listed(), static_cast<std::uint32_t>(2 * c.nx + 4 * c.ny)) << c.nx << " x " << c.ny;
        EXPECT_GT(coveredPixels(), 0) << c.nx << " x " << c.ny;
    }
}

TEST_F(DexelBoxesTest, TopDownDepthEqualsTheColumnModel)
{
    const float min[3] = {0, 0, 0};
    const float max[3] = {16, 16, 10};
    const float pitch = 0.5f; // 32 x 32 columns, two pixels each in the 64-pixel frame
    ASSERT_TRUE(initialize(min[0], min[1], min[2], max[0], max[1], max[2], pitch));
    DexelModel model;
    model.initialize(min, max, pitch);
    struct Sweep {
        float a[3], b[3];
        int kind;
        float diameter, length;
    } sweeps[] = {
        {{2, 3, 6}, {13, 5, 6}, 0, 3, 20},    // a slot
        {{4, 12, 3}, {12, 9, 7}, 1, 4, 20},   // a ramp with a ball
        {{8, 8, 2}, {8, 14, 2}, 0, 2.5f, 3},  // a short cutter: two spans left under it
        {{14, 1, -1}, {14, 15, -1}, 0, 2, 20} // through the floor: empty columns
    };
    for (const Sweep& w : sweeps) {
        ASSERT_EQ(tp_dexel_cut(stock, w.a, w.b, w.kind, w.diameter, w.length), 1);
        model.cut(w.a, w.b, w.kind, w.diameter, w.length);
    }
    const float zFar = -2, zNear = 12;
    lookDown(min[0], min[1], zFar, max[0], max[1], zNear);
    clearFrame();
    ASSERT_TRUE(dexelDrawColumnBoxes(*stock));
    const std::vector<float> depth = gl->readDepth();
    const int w = gl->width(), h = gl->height();
    int compared = 0, empty = 0;
    for (int row = 0; row < h; ++row)
        for (int px = 0; px < w; ++px) {
            const double x = (px + 0.5) * 16.0 / w;
            const double y = 16.0 - (row + 0.5) * 16.0 / h; // row 0 is the top of the image
            const double ex = std::fmod(x, pitch), ey = std::fmod(y, pitch);
            // In a 64-pixel frame the centres fall 0.125 from the nearest column border and pass.
            // In a frame of another size, centres within 0.1 of a border are skipped, since
            // rounding could give them to either neighbour.
            if (std::min(ex, pitch - ex) < 0.1 || std::min(ey, pitch - ey) < 0.1)
                continue;
            const int cx = static_cast<int>(x / pitch), cy = static_cast<int>(y / pitch);
            const std::size_t id = static_cast<std::size_t>(cy) * model.nx + cx;
            const float d = depth[static_cast<std::size_t>(row) * w + px];
            ++compared;
            if (model.counts[id] == 0) {
                ++empty;
                EXPECT_EQ(d, 1.0f) << "column " << cx << ", " << cy;
                continue;
            }
            // A column owns 16 floats, eight bottom and top pairs in ascending order, so the last
            // pair in use holds the surface seen from above: with two spans the offset is 2 * 1 +
            // 1 = 3.
            const float top = model.spans[id * 16 + 2 * (model.counts[id] - 1) + 1];
            const double z = zNear - d * (zNear - zFar); // window depth 0 at zNear, 1 at zFar
            EXPECT_NEAR(z, top, 1e-3) << "column " << cx << ", " << cy;
        }
    EXPECT_GT(compared, 1000);
    EXPECT_GT(empty, 10);
}

TEST_F(DexelBoxesTest, ListIsBuiltOncePerChangeOfTheGrid)
{
    ASSERT_TRUE(initialize(0, 0, 0, 10, 10, 5, 0.5f));
    lookDown(0, 0, -1, 10, 10, 6);
    clearFrame();
    ASSERT_TRUE(dexelDrawColumnBoxes(*stock));
    ASSERT_GT(listed(), 0u);
    // Empty the command behind the draw's back: a second draw without a cut must not list again.
    const std::uint32_t none = 0;
    glApi.bindBuffer(GL_DRAW_INDIRECT_BUFFER, stock->boxCommandBuffer.get());
    // Byte offset 4 is the instance count; while it is zero, an unchanged list draws nothing.
    glApi.bufferSubData(GL_DRAW_INDIRECT_BUFFER, 4, 4, &none);
    glApi.bindBuffer(GL_DRAW_INDIRECT_BUFFER, 0);
    clearFrame();
    ASSERT_TRUE(dexelDrawColumnBoxes(*stock));
    EXPECT_EQ(listed(), 0u);
    EXPECT_EQ(coveredPixels(), 0);
    // A cut lists again.
    const float a[3] = {5, 5, 2}, b[3] = {5, 5, 2};
    ASSERT_EQ(tp_dexel_cut(stock, a, b, 0, 2, 10), 1);
    clearFrame();
    ASSERT_TRUE(dexelDrawColumnBoxes(*stock));
    EXPECT_GT(listed(), 0u);
    // The cut starts at z = 2, so its hole has a floor and every pixel is still covered.
    EXPECT_EQ(coveredPixels(), gl->width() * gl->height());
}

TEST_F(DexelBoxesTest, OverflowDropsFacesAndCountsSoftFaults)
{
    ASSERT_TRUE(initialize(0, 0, 0, 10, 6, 4, 1)); // 44 faces
    stock->boxListLimit = 10;
    lookDown(-1, -1, -1, 11, 7, 5);
    clearFrame();
    ASSERT_TRUE(dexelDrawColumnBoxes(*stock));
    EXPECT_EQ(listed(), 10u);
    // 44 faces less the 10 that fit leave 34 soft faults, which do not show in the status.
    EXPECT_EQ(softFaults(stock), 34u);
    std::int32_t status = -1;
    ASSERT_EQ(tp_dexel_status(stock, &status), 1);
    EXPECT_EQ(status, 0);
}

TEST_F(DexelBoxesTest, FaultedStockDrawsNothing)
{
    ASSERT_TRUE(initialize(0, 0, 0, 10, 10, 5, 1));
    const std::uint32_t fault = 1u << 16;
    glApi.bindBuffer(GL_SHADER_STORAGE_BUFFER, stock->statusBuffer.get());
    glApi.bufferSubData(GL_SHADER_STORAGE_BUFFER, 0, 4, &fault);
    glApi.bindBuffer(GL_SHADER_STORAGE_BUFFER, 0);
    lookDown(0, 0, -1, 10, 10, 6);
    clearFrame();
    // A fault is not a draw failure: the call returns true with an empty list, unlike a missing
    // entry point.
    ASSERT_TRUE(dexelDrawColumnBoxes(*stock));
    EXPECT_EQ(listed(), 0u);
    EXPECT_EQ(coveredPixels(), 0);
}

TEST_F(DexelBoxesTest, MissingIndirectDrawFails)
{
    ASSERT_TRUE(initialize(0, 0, 0, 10, 10, 5, 1));
    gl::testHideEntryPoint("glDrawArraysIndirect");
    lookDown(0, 0, -1, 10, 10, 6);
    clearFrame();
    // EXPECT and not ASSERT, because returning here would skip the reset below.
    EXPECT_FALSE(dexelDrawColumnBoxes(*stock));
    gl::testResetSeam();
    EXPECT_EQ(coveredPixels(), 0);
}

TEST_F(DexelBoxesTest, TopFaceIsShadedByTheFixedLight)
{
    ASSERT_TRUE(initialize(0, 0, 0, 10, 10, 5, 1));
    lookDown(0, 0, -1, 10, 10, 6);
    clearFrame();
    ASSERT_TRUE(dexelDrawColumnBoxes(*stock));
    // The top's normal (0, 0, 1) is drawn as (0, 1, 0), which the camera turns to the eye's (0, 0, 1):
    // shade 0.35 + 0.65 * 1 / |(0.3, 0.7, 1)|.
    const double shade = 0.35 + 0.65 * 1.0 / std::sqrt(0.09 + 0.49 + 1.0);
    const auto p = gl->pixel(32, 32);
    // shade is about 0.867, so red is 0.88 * 0.867 * 255, near 194.6; the margin of 1.5 absorbs
    // rounding to 8 bits.
    EXPECT_NEAR(p[0], 0.88 * shade * 255, 1.5);
    EXPECT_NEAR(p[1], 0.65 * shade * 255, 1.5);
    EXPECT_NEAR(p[2], 0.12 * shade * 255, 1.5);
}

} // namespace
