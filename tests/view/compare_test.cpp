// The view's compare settings and the attached GPU stock: setters and their checks, the state the
// host reads back, which flagged machine meshes the frame leaves to the compare, and what an
// attached stock changes in the frame.
#include <GL/gl.h>
#include <GL/glext.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <vector>

#include "gpu/dexel/dexel_stock.h"
#include "platform/gl/gl_platform.h"
#include "testing/view_fixture.h"
#include "velmo_toolpath.h"
#include "view/frame_render.h"
#include "view/stock_compare.h"
#include "view/toolpath_view.h"

namespace {

constexpr int kSize = 32;
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr float kIdentity[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};

// Shared base of the fixtures below. It starts without a stock, so that each test decides when one
// is attached and whether it has a grid.
class CompareTest : public velmo::test::ViewTest {
protected:
    CompareTest() : ViewTest(kSize) {}
    void TearDown() override
    {
        // A test may have released the context, and the stock holds GL objects that need it to be
        // freed.
        if (gl && gl->valid())
            gl->makeCurrent();
        // Detach first, so the view does not keep a pointer to a destroyed stock. This still needs
        // the view, which is why the base teardown follows.
        tp_attach_dexel(view, nullptr);
        if (stock != nullptr)
            tp_dexel_destroy(stock);
        ViewTest::TearDown();
        // Gives back entry points a test has hidden, or the next test would run without them.
        velmo::gl::testResetSeam();
    }
    // A stock with a 10 x 10 grid, attached to the view.
    void attachStock()
    {
        stock = tp_dexel_create();
        ASSERT_NE(stock, nullptr);
        // From -5 to 5 at pitch 1 makes ten cells each way, with the top of the box at z 0. The
        // ASSERTs here leave only this helper, not the test that called it.
        const float min[3] = {-5, -5, -5};
        const float max[3] = {5, 5, 0};
        ASSERT_EQ(tp_dexel_initialize(stock, min, max, 1.0f), 1);
        tp_attach_dexel(view, stock);
    }
    // A square of side 60 facing the camera of render(), in the machine frame's XZ plane.
    void addFacingSquare(std::uint32_t color)
    {
        // All corners lie at y 0 with the normal along -y. Colours are written red first and alpha
        // last, so 0xff0000ff is opaque red.
        const MeshInputVertex v[6] = {{-30, 0, -30, 0, -1, 0}, {30, 0, -30, 0, -1, 0}, {30, 0, 30, 0, -1, 0},
                                      {-30, 0, -30, 0, -1, 0}, {30, 0, 30, 0, -1, 0},  {-30, 0, 30, 0, -1, 0}};
        ASSERT_GE(tp_add_machine_mesh(view, v, 6, color), 0);
    }
    void render() { tp_render(view, kSize, kSize, 0, 0, 0, 100.0f, 0, 0, 0); }
    std::array<std::int32_t, 5> state()
    {
        // Filled with -9 so that a slot the call leaves unwritten is noticed. The tests read slot
        // 0 as the mode, 2 as compare active, 3 as the flagged meshes and 4 as whether the context
        // can do the compare.
        std::array<std::int32_t, 5> s{-9, -9, -9, -9, -9};
        tp_stock_compare_state(view, s.data());
        return s;
    }

    // Null until a test or a derived SetUp creates the stock; TearDown destroys it.
    DexelStock* stock = nullptr;
};

TEST_F(CompareTest, StyleStartsTransparentAndTakesBytesOverTwoFiftyFive)
{
    // A reference into the view, so it shows the values after each later setter call as well.
    const velmo::CompareStyle& style = view->compare.style;
    EXPECT_FLOAT_EQ(style.tolerance, 0.05f);
    EXPECT_FLOAT_EQ(style.coarse, 0.5f);
    EXPECT_FLOAT_EQ(style.alpha, 1.0f);
    EXPECT_EQ(style.shownBands, 31);
    for (const auto& band : style.bandColors) {
        for (const float c : band)
            EXPECT_EQ(c, 0.0f);
    }

    // Red is the highest byte and alpha the lowest: 0xff000080 becomes red 1.0 with alpha 128/255,
    // about 0.5.
    const std::uint32_t colors[5] = {0xff000080u, 0x00ff00ffu, 0x0000ff00u, 0x336699ccu, 0xffffffffu};
    tp_set_compare_style(view, 0.1f, 0.7f, colors, 5, 0.5f);
    EXPECT_FLOAT_EQ(style.tolerance, 0.1f);
    EXPECT_FLOAT_EQ(style.coarse, 0.7f);
    EXPECT_FLOAT_EQ(style.alpha, 0.5f);
    EXPECT_EQ(style.shownBands, 5);
    EXPECT_FLOAT_EQ(style.bandColors[0][0], 1.0f);
    EXPECT_FLOAT_EQ(style.bandColors[0][3], 128.0f / 255.0f);
    EXPECT_FLOAT_EQ(style.bandColors[2][2], 1.0f);
    EXPECT_FLOAT_EQ(style.bandColors[2][3], 0.0f);
    EXPECT_FLOAT_EQ(style.bandColors[3][0], 0x33 / 255.0f);
    EXPECT_FLOAT_EQ(style.bandColors[3][1], 0x66 / 255.0f);
    EXPECT_FLOAT_EQ(style.bandColors[3][2], 0x99 / 255.0f);
    EXPECT_FLOAT_EQ(style.bandColors[3][3], 0xcc / 255.0f);

    // Values are stored without range checks; only non-finite ones are refused.
    tp_set_compare_style(view, -1.0f, 0.0f, nullptr, 0, 2.0f);
    // Storing a value does not mean it can be used: with a negative tolerance the compare of the
    // stock stays off when the frame is drawn.
    EXPECT_FLOAT_EQ(style.tolerance, -1.0f);
    EXPECT_FLOAT_EQ(style.alpha, 2.0f);
    // A null colour table is not ignored: it makes every band opaque white.
    for (const auto& band : style.bandColors) {
        for (const float c : band)
            EXPECT_EQ(c, 1.0f);
    }
}

TEST_F(CompareTest, NonFiniteStyleValuesKeepTheStyle)
{
    // Null colours make the bands white, so the black table passed below would be seen if a
    // refused call still copied its colours.
    tp_set_compare_style(view, 0.2f, 0.9f, nullptr, 7, 0.8f);
    const float inf = std::numeric_limits<float>::infinity();
    // Puts a bad value into each of the three float arguments in turn. One is enough to refuse the
    // whole call, including the colours and the shown bands, which are valid.
    const float cases[][3] = {{kNaN, 1, 1}, {1, kNaN, 1}, {1, 1, kNaN}, {inf, 1, 1}, {1, -inf, 1}, {1, 1, inf}};
    const std::uint32_t black[5] = {0, 0, 0, 0, 0};
    for (const auto& c : cases) {
        tp_set_compare_style(view, c[0], c[1], black, 1, c[2]);
        const velmo::CompareStyle& style = view->compare.style;
        EXPECT_FLOAT_EQ(style.tolerance, 0.2f);
        EXPECT_FLOAT_EQ(style.coarse, 0.9f);
        EXPECT_FLOAT_EQ(style.alpha, 0.8f);
        EXPECT_EQ(style.shownBands, 7);
        EXPECT_EQ(style.bandColors[4][0], 1.0f);
    }
}

TEST_F(CompareTest, ModeStoresOnlyOneOrZero)
{
    // The last pair matters: 7 comes right after a stored 1 and must give 0, so an unknown mode
    // switches the compare off instead of keeping the old mode.
    const int cases[][2] = {{1, 1}, {0, 0}, {2, 0}, {-1, 0}, {1, 1}, {7, 0}};
    for (const auto& c : cases) {
        tp_set_compare_mode(view, c[0]);
        EXPECT_EQ(state()[0], c[1]) << c[0];
    }
}

TEST_F(CompareTest, MachineCompareFlagsAndTransforms)
{
    addFacingSquare(0xff0000ffu);
    addFacingSquare(0x00ff00ffu);
    EXPECT_EQ(state()[3], 0);

    // Row by row, with the translation in elements 3, 7 and 11: this one moves by (5, 6, 7).
    const float m[16] = {1, 0, 0, 5, 0, 1, 0, 6, 0, 0, 1, 7, 0, 0, 0, 1};
    tp_set_machine_compare(view, 1, m);
    EXPECT_EQ(state()[3], 1);
    EXPECT_TRUE(view->machines.machineMeshes[1].compare);
    EXPECT_EQ(view->machines.machineMeshes[1].compareTransform[3], 5.0f);
    EXPECT_EQ(view->machines.machineMeshes[1].compareTransform[11], 7.0f);

    // Past the end, negative, non-finite: nothing changes.
    float bad[16];
    std::copy(kIdentity, kIdentity + 16, bad);
    bad[5] = kNaN;
    // Two meshes exist, so index 2 is the first one past the end.
    tp_set_machine_compare(view, 2, m);
    tp_set_machine_compare(view, -1, m);
    tp_set_machine_compare(view, 0, bad);
    EXPECT_EQ(state()[3], 1);
    EXPECT_FALSE(view->machines.machineMeshes[0].compare);
    EXPECT_EQ(view->machines.machineMeshes[1].compareTransform[3], 5.0f);

    // A null transform is how a mesh loses its flag.
    tp_set_machine_compare(view, 1, nullptr);
    EXPECT_EQ(state()[3], 0);
}

TEST_F(CompareTest, AvailabilityFollowsTheAttachedStock)
{
    // The compare needs an attached stock, a grid in it and a valid trace. The test adds these one
    // after the other and then takes the trace away again.
    EXPECT_EQ(tp_compare_available(view), 0);
    EXPECT_EQ(tp_stock_compare_available(view), 0);
    const auto none = state();
    EXPECT_EQ(none[2], 0);
    EXPECT_EQ(none[4], 1); // the software rasteriser has the storage blocks the compare needs

    stock = tp_dexel_create();
    ASSERT_NE(stock, nullptr);
    tp_attach_dexel(view, stock);
    EXPECT_EQ(tp_compare_available(view), 0); // no grid yet

    const float min[3] = {0, 0, 0};
    const float max[3] = {4, 4, 4};
    ASSERT_EQ(tp_dexel_initialize(stock, min, max, 1.0f), 1);
    EXPECT_EQ(tp_compare_available(view), 1);
    EXPECT_EQ(tp_stock_compare_available(view), 1);

    // Set directly to break this one condition while the grid stays in place.
    stock->traceValid = 0;
    EXPECT_EQ(tp_compare_available(view), 0);
    EXPECT_EQ(tp_stock_compare_available(view), 0);
    stock->traceValid = 1;

    // Slot 2 reports what the stock itself holds, not what the view was asked for.
    stock->compareActive = 1;
    EXPECT_EQ(state()[2], 1);
    stock->compareActive = 0;

    tp_attach_dexel(view, nullptr);
    EXPECT_EQ(tp_compare_available(view), 0);
}

TEST_F(CompareTest, FlaggedMeshesLeftToTheCompare)
{
    addFacingSquare(0xff0000ffu);
    tp_set_machine_compare(view, 0, kIdentity);
    const MachineMesh& mesh = view->machines.machineMeshes[0];
    EXPECT_FALSE(velmo::viewCompareDrawsMesh(*view, mesh)) << "no stock: an ordinary mesh";

    stock = tp_dexel_create();
    ASSERT_NE(stock, nullptr);
    tp_attach_dexel(view, stock);
    EXPECT_FALSE(velmo::viewCompareDrawsMesh(*view, mesh)) << "a stock without a grid";
    const float min[3] = {0, 0, 0};
    const float max[3] = {4, 4, 4};
    ASSERT_EQ(tp_dexel_initialize(stock, min, max, 1.0f), 1);

    struct Case {
        int mode;
        std::uint8_t traceValid;
        int stockVisible;
        bool skipped;
    };
    // In mode 0 only the trace decides, so a hidden stock still leaves the mesh to the compare
    // pass. In mode 1 only visibility decides: with the stock hidden nothing would show the
    // deviation, and the mesh is drawn as an ordinary one.
    const Case cases[] = {
        {0, 1, 1, true}, {0, 0, 1, false}, {0, 1, 0, true},  // mode 0: the compare pass needs the trace
        {1, 1, 1, true}, {1, 0, 1, true},  {1, 1, 0, false}, // mode 1: the visible stock shows it
    };
    for (const Case& c : cases) {
        tp_set_compare_mode(view, c.mode);
        stock->traceValid = c.traceValid;
        tp_set_stock_visible(view, c.stockVisible);
        EXPECT_EQ(velmo::viewCompareDrawsMesh(*view, mesh), c.skipped)
            << "mode " << c.mode << " trace " << int(c.traceValid) << " visible " << c.stockVisible;
    }
    stock->traceValid = 1;
}

TEST_F(CompareTest, StockModeHidesTheFlaggedMeshInTheFrame)
{
    addFacingSquare(0xff0000ffu);
    tp_set_machine_compare(view, 0, kIdentity);
    tp_set_compare_mode(view, 1);
    render();
    // Mode 1 alone does not hide the mesh. As long as no stock is attached its red is still in the
    // middle of the frame.
    const auto drawn = gl->pixel(kSize / 2, kSize / 2);
    EXPECT_GT(drawn[0], 100) << "without a stock the flagged mesh is an ordinary mesh";
    EXPECT_LT(drawn[1], 60);

    attachStock();
    tp_set_stock_visible(view, 1);
    render();
    const auto hidden = gl->pixel(kSize / 2, kSize / 2);
    EXPECT_LT(hidden[0], 60) << "the stock shows the deviation instead";
}

TEST_F(CompareTest, AttachedStockReplacesTheHostFedStockAndTakesTheInteractiveFlag)
{
    // A host-fed stock mesh in front of the camera.
    const MeshInputVertex v[6] = {{-30, -1, -30, 0, -1, 0}, {30, -1, -30, 0, -1, 0}, {30, -1, 30, 0, -1, 0},
                                  {-30, -1, -30, 0, -1, 0}, {30, -1, 30, 0, -1, 0},  {-30, -1, 30, 0, -1, 0}};
    // Stays in the view when the stock is attached below; the attached stock just takes its place
    // in the frame.
    ASSERT_EQ(tp_set_stock_mesh(view, v, 6, 0x00ff00ffu), 1);
    render();
    EXPECT_GT(gl->pixel(kSize / 2, kSize / 2)[1], 100);

    attachStock();
    tp_set_interactive_camera(view, 1);
    render();
    EXPECT_LT(gl->pixel(kSize / 2, kSize / 2)[1], 60) << "the host-fed mesh is not drawn while a stock is attached";
    // Read after a render, the point by which the view's flag must have reached the stock.
    EXPECT_EQ(stock->interactiveCamera, 1);
    tp_set_interactive_camera(view, 0);
    render();
    EXPECT_EQ(stock->interactiveCamera, 0);

    // Any attached stock with an alpha below 1 has to be reported as translucent; at exactly 1 it
    // is opaque.
    stock->alpha = 0.5f;
    EXPECT_TRUE(velmo::viewStockTranslucent(*view));
    stock->alpha = 1.0f;
    EXPECT_FALSE(velmo::viewStockTranslucent(*view));
}

TEST_F(CompareTest, AFailedStockDrawIsAHostFault)
{
    // Created without tp_dexel_initialize on purpose. Hidden, it is not drawn and records no
    // fault; made visible, the failed draw sets hostFault.
    stock = tp_dexel_create(); // no grid: the stock cannot draw
    ASSERT_NE(stock, nullptr);
    tp_attach_dexel(view, stock);
    tp_set_stock_visible(view, 0);
    render();
    EXPECT_EQ(stock->hostFault, 0) << "a hidden stock is not drawn";
    tp_set_stock_visible(view, 1);
    render();
    EXPECT_EQ(stock->hostFault, 1);
}

TEST_F(CompareTest, NullArgumentsAreIgnored)
{
    tp_attach_dexel(nullptr, nullptr);
    EXPECT_EQ(tp_compare_available(nullptr), 0);
    EXPECT_EQ(tp_stock_compare_available(nullptr), 0);
    tp_stock_compare_state(nullptr, nullptr);
    tp_stock_compare_state(view, nullptr);
    tp_set_compare_mode(nullptr, 1);
    tp_set_compare_style(nullptr, 1, 1, nullptr, 1, 1);
    tp_set_machine_compare(nullptr, 0, kIdentity);
    tp_set_interactive_camera(nullptr, 1);
    // The calls with a null view asked for mode 1; the real view must still be in mode 0.
    EXPECT_EQ(state()[0], 0);
}

// A 10 x 10 x 5 box stock at pitch 1 against a plane target at machine height z.
class CompareColumnsTest : public CompareTest {
protected:
    void SetUp() override
    {
        CompareTest::SetUp();
        // Does not use attachStock, because the columns need a box that stands on z 0 with its top
        // at 5. 10 by 10 at pitch 1 gives the 100 columns the tests ask for.
        stock = tp_dexel_create();
        ASSERT_NE(stock, nullptr);
        const float min[3] = {0, 0, 0};
        const float max[3] = {10, 10, 5};
        ASSERT_EQ(tp_dexel_initialize(stock, min, max, 1.0f), 1);
        tp_attach_dexel(view, stock);
    }
    void addPlane(float z)
    {
        // Reaches one unit past the box on each side, so every column, also those at the edge, has
        // the plane above or below it.
        const MeshInputVertex v[6] = {{-1, -1, z, 0, 0, 1}, {11, -1, z, 0, 0, 1}, {11, 11, z, 0, 0, 1},
                                      {-1, -1, z, 0, 0, 1}, {11, 11, z, 0, 0, 1}, {-1, 11, z, 0, 0, 1}};
        const int index = tp_add_machine_mesh(view, v, 6, 0x808080ffu);
        ASSERT_GE(index, 0);
        tp_set_machine_compare(view, index, kIdentity);
    }
};

TEST_F(CompareColumnsTest, EveryColumnReportsItsTopAndDistanceToAPlane)
{
    tp_set_compare_style(view, 0.05f, 0.5f, nullptr, 31, 1.0f);
    for (const float d : {0.3f, -0.2f}) {
        // Without this the plane of the first round would still be flagged in the second and the
        // columns would have two targets.
        tp_clear_machine_meshes(view);
        // For 0.3 the plane lies at 4.7 and the top at 5, so the deviation is +0.3. For -0.2 the
        // plane lies at 5.2 and the deviation is -0.2.
        addPlane(5.0f - d); // d above the plane: material left; below it: a gouge
        // Starts at 7, a value neither result can have, so an entry that was not written fails the
        // checks.
        std::vector<CompareColumn> columns(100, CompareColumn{7.0f, 7.0f});
        ASSERT_EQ(tp_stock_compare_columns(view, columns.data(), columns.size()), 1) << d;
        for (const CompareColumn& c : columns) {
            EXPECT_NEAR(c.top, 5.0f, 1e-4f);
            EXPECT_NEAR(c.deviation, d, 1e-4f);
        }
    }
    EXPECT_EQ(state()[0], 0) << "the mode is given back";
    EXPECT_EQ(state()[2], 0) << "in mode 0 the stock's compare is off again";
}

TEST_F(CompareColumnsTest, RefusalsWriteNothing)
{
    // One entry more than there are columns, so the call with 101 below stays inside the buffer.
    // The count has to match the grid exactly: 99 and 101 are both refused.
    std::vector<CompareColumn> columns(101, CompareColumn{7.0f, 7.0f});
    EXPECT_EQ(tp_stock_compare_columns(view, columns.data(), 100), 0) << "no flagged mesh, no target";
    addPlane(4.0f);
    EXPECT_EQ(tp_stock_compare_columns(view, columns.data(), 99), 0);
    EXPECT_EQ(tp_stock_compare_columns(view, columns.data(), 101), 0);
    EXPECT_EQ(tp_stock_compare_columns(view, nullptr, 100), 0);
    EXPECT_EQ(tp_stock_compare_columns(nullptr, columns.data(), 100), 0);
    for (const CompareColumn& c : columns)
        EXPECT_EQ(c.top, 7.0f);

    // With no context current, the call that has everything else it needs must be refused too.
    velmo::test::HeadlessGl::releaseCurrent();
    EXPECT_EQ(tp_stock_compare_columns(view, columns.data(), 100), 0) << "no context";
    // Needed again before the successful call below.
    gl->makeCurrent();
    EXPECT_EQ(columns[0].top, 7.0f);

    tp_set_compare_mode(view, 1);
    ASSERT_EQ(tp_stock_compare_columns(view, columns.data(), 100), 1);
    // The plane is at 4 and the top at 5, hence 1.
    EXPECT_NEAR(columns[0].deviation, 1.0f, 1e-4f);
    EXPECT_EQ(state()[2], 1) << "mode 1 keeps the compare on";
}

// A square flagged for compare across the middle of an attached stock, compare mode 0, opaque bands.
class ComparePassTest : public CompareTest {
protected:
    void SetUp() override
    {
        CompareTest::SetUp();
        // Added first, so that it is mesh 0, the index flagged below. The mode is left at 0, where
        // the compare pass draws the mesh itself.
        addFacingSquare(0x808080ffu);
        attachStock();
        tp_set_machine_compare(view, 0, kIdentity);
        const std::uint32_t bands[5] = {0xff0000ffu, 0x00ff00ffu, 0x0000ffffu, 0xffff00ffu, 0x00ffffffu};
        tp_set_compare_style(view, 0.05f, 0.5f, bands, 31, 1.0f);
    }
    std::uint64_t rendersAfter(int width, int height)
    {
        // The counter belongs to no single view and keeps running, so only the difference across
        // one render says anything.
        const std::uint64_t before = velmo::viewCompareRenders;
        tp_render(view, width, height, 0, 0, 0, 100.0f, 0, 0, 0);
        return velmo::viewCompareRenders - before;
    }
};

TEST_F(ComparePassTest, OffscreenImageEqualsTheDirectDraw)
{
    render();
    const std::vector<std::uint8_t> composite = gl->readRgba();
    const auto centre = gl->pixel(kSize / 2, kSize / 2);
    EXPECT_FALSE(centre[0] < 30 && centre[1] < 30 && centre[2] < 30) << "the compare colours the square";
    // Proves the first frame went through the offscreen image. Otherwise both frames would be
    // direct draws and comparing them would show nothing.
    EXPECT_EQ(view->compare.meshTarget.width, kSize);

    // Without this entry point no offscreen framebuffer can be made, so the pass has to draw
    // straight into the frame. TearDown gives it back.
    velmo::gl::testHideEntryPoint("glGenFramebuffers");
    render();
    const std::vector<std::uint8_t> direct = gl->readRgba();
    ASSERT_EQ(direct.size(), composite.size());
    int worst = 0;
    for (std::size_t i = 0; i < direct.size(); ++i)
        worst = std::max(worst, std::abs(int(direct[i]) - int(composite[i])));
    // One step of 255 is allowed for rounding on the way through the intermediate image.
    EXPECT_LE(worst, 1);
}

TEST_F(ComparePassTest, TranslucentCompositeWritesNoDepth)
{
    render();
    // The opaque square writes its depth; a depth still at the far value, close to 1, means
    // nothing was written.
    EXPECT_LT(gl->depth(kSize / 2, kSize / 2), 0.999f);
    tp_set_compare_style(view, 0.05f, 0.5f, nullptr, 31, 0.5f);
    render();
    EXPECT_GE(gl->depth(kSize / 2, kSize / 2), 0.999f);
    const auto blended = gl->pixel(kSize / 2, kSize / 2);
    EXPECT_GT(blended[0], 20) << "white bands at half opacity over the background";
}

TEST_F(ComparePassTest, StillFramesReuseTheImage)
{
    // The first frame has no image yet and must render one. After that each change to size, stock
    // position or compare transform costs exactly one render, and the next unchanged frame costs
    // none.
    EXPECT_EQ(rendersAfter(kSize, kSize), 1u);
    EXPECT_EQ(rendersAfter(kSize, kSize), 0u);
    EXPECT_EQ(rendersAfter(kSize, kSize), 0u);
    EXPECT_EQ(rendersAfter(kSize - 1, kSize), 1u) << "a one-pixel resize";
    EXPECT_EQ(rendersAfter(kSize - 1, kSize), 0u);

    // Changed directly in the stock, with no call on the view, so the view has to notice it by
    // itself when it draws.
    stock->currentDistance += 1.0; // the stock moved on along its program
    EXPECT_EQ(rendersAfter(kSize - 1, kSize), 1u);
    EXPECT_EQ(rendersAfter(kSize - 1, kSize), 0u);

    float moved[16];
    std::copy(kIdentity, kIdentity + 16, moved);
    // Element 3 is the x translation, so the target moves by 0.5.
    moved[3] = 0.5f;
    tp_set_machine_compare(view, 0, moved);
    EXPECT_EQ(rendersAfter(kSize - 1, kSize), 1u);
    EXPECT_EQ(rendersAfter(kSize - 1, kSize), 0u);
}

TEST_F(ComparePassTest, InteractiveCameraRendersAtReducedSize)
{
    tp_set_interactive_camera(view, 1);
    render();
    EXPECT_EQ(view->compare.meshTarget.width, 11); // int(0.35 * 32)
    EXPECT_EQ(view->compare.meshTarget.height, 11);
    // 0.35 * 2 is 0.7, which would be cut to 0; the size must not fall below one pixel.
    tp_render(view, 2, 2, 0, 0, 0, 100.0f, 0, 0, 0);
    EXPECT_EQ(view->compare.meshTarget.width, 1);
}

TEST_F(ComparePassTest, HostStateIsKept)
{
    GLuint buffers[2];
    glGenBuffers(2, buffers);
    // These bindings, the texture unit and the viewport all differ from the GL defaults, so a pass
    // that reset them to defaults instead of restoring them would fail.
    glBindBuffer(GL_ARRAY_BUFFER, buffers[0]);
    glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, buffers[1]);
    glActiveTexture(GL_TEXTURE2);
    glViewport(1, 2, 20, 25);
    GLint framebuffer = 0;
    glGetIntegerv(GL_DRAW_FRAMEBUFFER_BINDING, &framebuffer);
    // If it were 0, a pass that simply bound framebuffer 0 at the end would look correct.
    ASSERT_NE(framebuffer, 0) << "the fixture draws into a framebuffer of its own";

    render();

    GLint value = 0;
    glGetIntegerv(GL_DRAW_FRAMEBUFFER_BINDING, &value);
    EXPECT_EQ(value, framebuffer);
    glGetIntegerv(GL_ARRAY_BUFFER_BINDING, &value);
    EXPECT_EQ(GLuint(value), buffers[0]);
    glGetIntegerv(GL_ELEMENT_ARRAY_BUFFER_BINDING, &value);
    EXPECT_EQ(GLuint(value), buffers[1]);
    glGetIntegerv(GL_ACTIVE_TEXTURE, &value);
    EXPECT_EQ(value, GL_TEXTURE2);
    GLint viewport[4];
    glGetIntegerv(GL_VIEWPORT, viewport);
    EXPECT_EQ(viewport[0], 1);
    EXPECT_EQ(viewport[3], 25);
    glGetIntegerv(GL_CURRENT_PROGRAM, &value);
    EXPECT_EQ(value, 0);
    // Shows that the offscreen pass really ran in this frame, so there was state to put back.
    EXPECT_EQ(view->compare.meshTarget.width, 32);

    // Returns to the defaults before the buffers are deleted, so that the teardown does not start
    // with this test's state.
    glBindBuffer(GL_ARRAY_BUFFER, 0);
    glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, 0);
    glActiveTexture(GL_TEXTURE0);
    glDeleteBuffers(2, buffers);
}

} // namespace
