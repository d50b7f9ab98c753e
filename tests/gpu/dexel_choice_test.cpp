// The draw path choice: the pure rule by table, the setters' checks, the cost estimate and screen
// extent against hand-computed values, and tp_dexel_draw's paths on llvmpipe with the choice pinned.
#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

#include "dexel_draw_support.h"
#include "gpu/dexel/draw/draw_choice.h"
#include "gpu/dexel/draw/draw_view.h"
#include "gpu/dexel/draw/trace_cache.h"
#include "gpu/gl/gl_entries.h"

using namespace velmo;
using namespace velmo::test;

namespace {

TEST(DrawChoice, RuleWithItsHysteresisEdges)
{
    struct Case {
        bool autoChoice, traceWhenUnknown, interactive;
        double cost;
        int last;
        std::uint64_t pending;
        double pixels;
        bool trace;
    } cases[] = {
        {false, true, false, 1.0, 0, 4096, 10.0, false},     // no automatic choice: baked
        {true, true, false, -1.0, 2, 4096, 0.0, true},       // never timed: trace when asked to
        {true, false, false, -1.0, 0, 4096, 10.0, false},    // never timed: baked otherwise
        {true, true, false, 35.0, 0, 4096, 0.0, true},       // 35 <= 30 x 1.2 keeps the trace
        {true, true, false, 36.0, 0, 4096, 0.0, true},       // the edge itself
        {true, true, false, 36.001, 0, 4096, 1.99, false},   // past it, a fine grid: baked
        {true, true, false, 36.001, 0, 4096, 2.0, true},     // past it, a coarse grid: trace
        {true, true, false, 25.0, 2, 4096, 0.0, true},       // coming back at 30 / 1.2
        {true, true, false, 35.0, 2, 4096, 1.0, false},      // 35 > 25 with a fine grid: stays baked
        {true, true, false, 35.0, 2, 4096, 3.0, true},       // ... but a coarse grid comes back
        {true, true, false, 35.0, 1, 4096, 3.0, true},       // the same from the raster columns
        {true, true, false, 100.0, 0, 4096, 3.0, true},      // between the thresholds, coarse grid
        {true, true, true, 100.0, 0, 4096, 3.0, false},      // ... but the camera moves
        {true, true, false, 100.0, 0, 0, 3.0, false},        // ... or no cut may wait for a draw
        {true, true, true, 36.0, 0, 4096, 0.0, true},        // below the low edge even while moving
        {true, true, false, 360.0, 0, 4096, 3.0, true},      // 300 x 1.2 is still the band
        {true, true, false, 360.001, 0, 4096, 100.0, false}, // above it: baked whatever the grid
        {true, true, false, 250.0, 2, 4096, 3.0, true},      // 300 / 1.2 from a baked path
        {true, true, false, 250.001, 2, 4096, 100.0, false},
    };
    for (const Case& c : cases) {
        DrawChoiceInputs in;
        in.autoChoice = c.autoChoice;
        in.traceWhenUnknown = c.traceWhenUnknown;
        in.interactive = c.interactive;
        in.cost = c.cost;
        in.lastDrawPath = c.last;
        in.drawPending = c.pending;
        in.columnPixelSize = c.pixels;
        EXPECT_EQ(chooseDrawPath(in), c.trace) << "cost " << c.cost << " last " << c.last << " pixels " << c.pixels;
    }
}

TEST(DrawChoice, RenderScaleFollowsTheMeasuredTrace)
{
    EXPECT_FLOAT_EQ(nextRenderScale(1.0f, 16.0), 1.0f);    // on target
    EXPECT_FLOAT_EQ(nextRenderScale(0.5f, 4.0), 0.625f);   // fast: at most x 1.25
    EXPECT_FLOAT_EQ(nextRenderScale(1.0f, 64.0), 0.5f);    // sqrt(16 / 64)
    EXPECT_FLOAT_EQ(nextRenderScale(1.0f, 1000.0), 0.5f);  // at most halved per measurement
    EXPECT_FLOAT_EQ(nextRenderScale(0.3f, 1000.0), 0.25f); // never below a quarter
    EXPECT_FLOAT_EQ(nextRenderScale(0.9f, 0.0), 1.0f);     // never above 1
}

class DexelChoiceTest : public DexelDrawTest {
protected:
    struct Settings {
        std::uint8_t baked, autoChoice, unknown, raster;
        float low, high, pixels;
    };
    Settings settings() const
    {
        return {stock->bakedDraw,    stock->autoChoice,    stock->traceWhenUnknown, stock->allowRaster,
                stock->traceCostLow, stock->traceCostHigh, stock->columnPixelLimit};
    }
};

TEST_F(DexelChoiceTest, SurfaceChoiceSetterChecksEveryValue)
{
    const float nan = std::numeric_limits<float>::quiet_NaN();
    EXPECT_EQ(tp_dexel_set_surface_choice(nullptr, 7, 30, 300, 2), 0);
    EXPECT_EQ(tp_dexel_set_surface_choice(stock, 7, 30, 300, 2), 0); // no grid yet
    ASSERT_TRUE(initialize(0, 0, 0, 10, 10, 5, 0.5f));
    ASSERT_EQ(tp_dexel_set_surface_choice(stock, 5, 10, 20, 3), 1);
    const Settings before = settings();
    EXPECT_EQ(before.baked, 1);
    EXPECT_EQ(before.autoChoice, 1);
    EXPECT_EQ(before.unknown, 0);
    EXPECT_EQ(before.raster, 1);
    struct Case {
        unsigned mode;
        float low, high, pixels;
    } refused[] = {{8, 30, 300, 2},  {7, -1, 300, 2}, {7, 30, 29, 2},    {7, 30, 300, 0},  {7, 30, 300, -1},
                   {7, nan, 300, 2}, {7, 30, nan, 2}, {7, 30, 300, nan}, {~0u, 30, 300, 2}};
    for (const Case& c : refused) {
        EXPECT_EQ(tp_dexel_set_surface_choice(stock, c.mode, c.low, c.high, c.pixels), 0) << c.mode << " " << c.low;
        const Settings after = settings();
        EXPECT_EQ(std::memcmp(&after, &before, sizeof after), 0) << c.mode << " " << c.low;
    }
    // The edges of the rules are accepted.
    EXPECT_EQ(tp_dexel_set_surface_choice(stock, 0, 0, 0, 1e-6f), 1);
    EXPECT_EQ(stock->bakedDraw, 0);
    EXPECT_EQ(stock->autoChoice, 0);
    EXPECT_EQ(tp_dexel_set_surface_choice(stock, 2, 5, 5, 1), 1);
    EXPECT_EQ(stock->traceWhenUnknown, 1);
    // Switching the baked draw on needs the top-record buffer.
    velmo::GlBuffer tops = std::move(stock->topRecordBuffer);
    EXPECT_EQ(tp_dexel_set_surface_choice(stock, 1, 30, 300, 2), 0);
    EXPECT_EQ(tp_dexel_set_surface_choice(stock, 6, 30, 300, 2), 1);
    stock->topRecordBuffer = std::move(tops);
}

TEST_F(DexelChoiceTest, ForcingSettersStoreUncheckedAndIgnoreNull)
{
    tp_dexel_set_interactive(nullptr, 1);
    tp_dexel_force_lod(nullptr, 0.5f);
    tp_dexel_force_mesh(nullptr, 1);
    tp_dexel_surface_cache_invalidate(nullptr);
    tp_dexel_set_interactive(stock, 5);
    EXPECT_EQ(stock->interactiveCamera, 1);
    tp_dexel_set_interactive(stock, 0);
    EXPECT_EQ(stock->interactiveCamera, 0);
    tp_dexel_force_lod(stock, -3.0f);
    EXPECT_EQ(stock->fixedRenderScale, -3.0f);
    tp_dexel_force_mesh(stock, 9);
    EXPECT_EQ(stock->meshMode, 9);
    stock->cacheFrame = 12;
    tp_dexel_surface_cache_invalidate(stock);
    EXPECT_EQ(stock->cacheFrame, 0u);
}

TEST_F(DexelChoiceTest, ScreenExtentOfTheProjectedBox)
{
    ASSERT_TRUE(initialize(0, 0, 0, 16, 16, 4, 0.5f));
    struct Case {
        double x0, y0, x1, y1, area;
    } cases[] = {
        {0, 0, 16, 16, 64.0 * 64.0},   // the box fills the view
        {-8, -8, 24, 24, 32.0 * 32.0}, // half the width and height
        {8, -16, 40, 16, 16.0 * 32.0}, // clipped at the left edge and the top
        {100, 100, 132, 132, 0.0},     // beside the view
    };
    for (const Case& c : cases) {
        lookDown(c.x0, c.y0, -1, c.x1, c.y1, 6);
        const CapturedView view = captureView();
        EXPECT_NEAR(dexelScreenExtent(*stock, view.modelView, view.projection, view.viewport), c.area, 1e-4)
            << c.x0 << " " << c.y0;
    }
    // A corner behind a perspective eye: the whole viewport.
    glMatrixMode(GL_PROJECTION);
    glLoadIdentity();
    glFrustum(-1, 1, -1, 1, 1, 100);
    glMatrixMode(GL_MODELVIEW);
    glLoadIdentity();
    glTranslatef(-8, -2, 0);
    const CapturedView view = captureView();
    EXPECT_EQ(dexelScreenExtent(*stock, view.modelView, view.projection, view.viewport), 64.0 * 64.0);
}

TEST_F(DexelChoiceTest, CostScalesTheLastTimingToTheViewAndMotionCount)
{
    ASSERT_TRUE(initialize(0, 0, 0, 16, 16, 4, 0.5f));
    lookDown(-8, -8, -1, 24, 24, 6); // 1024 pixels
    EXPECT_EQ(dexelDrawCost(*stock), -1.0);
    stock->gpuMsPerMillion = 100.0;
    stock->gpuCostTag = 0;
    EXPECT_NEAR(dexelDrawCost(*stock), 1024 * 100e-6, 1e-8); // motion counts below 1000 count as 1000
    stock->lastMotion = 3000;
    stock->gpuCostTag = 1500;
    EXPECT_NEAR(dexelDrawCost(*stock), 1024 * 100e-6 * 2.0, 1e-8);
}

TEST_F(DexelChoiceTest, SurfaceChoiceReport)
{
    EXPECT_EQ(tp_dexel_surface_choice(stock, nullptr, 6), 0); // no grid
    ASSERT_TRUE(initialize(0, 0, 0, 16, 16, 4, 0.5f));
    lookDown(-8, -8, -1, 24, 24, 6);
    double out[8];
    for (int count : {0, -1, -100}) {
        std::fill(out, out + 8, 7.0);
        EXPECT_EQ(tp_dexel_surface_choice(stock, out, count), 1);
        for (double v : out)
            EXPECT_EQ(v, 7.0) << count;
    }
    EXPECT_EQ(tp_dexel_surface_choice(stock, nullptr, 6), 1);
    std::fill(out, out + 8, 7.0);
    ASSERT_EQ(tp_dexel_surface_choice(stock, out, 8), 1);
    EXPECT_EQ(out[0], 0.0);  // last path: nothing drawn yet counts as the trace
    EXPECT_EQ(out[1], -1.0); // no timing
    EXPECT_EQ(out[2], -1.0);
    EXPECT_EQ(out[3], 0.0);
    EXPECT_NEAR(out[4], 1.0, 1e-6); // 64 pixels over 32 units: a pitch of 0.5 covers one pixel
    EXPECT_NEAR(out[5], 1024.0, 1e-4);
    EXPECT_EQ(out[6], 7.0);
    std::fill(out, out + 8, 7.0);
    ASSERT_EQ(tp_dexel_surface_choice(stock, out, 2), 1);
    EXPECT_EQ(out[2], 7.0);
    HeadlessGl::releaseCurrent();
    EXPECT_EQ(tp_dexel_surface_choice(stock, out, 6), 0);
    gl->makeCurrent();
}

TEST_F(DexelChoiceTest, DrawRefusesWithoutStockGridOrContext)
{
    EXPECT_EQ(tp_dexel_draw(nullptr), 0);
    EXPECT_EQ(tp_dexel_draw(stock), 0);
    ASSERT_TRUE(initialize(0, 0, 0, 16, 16, 4, 0.5f));
    HeadlessGl::releaseCurrent();
    EXPECT_EQ(tp_dexel_draw(stock), 0);
    gl->makeCurrent();
}

TEST_F(DexelChoiceTest, ErrorLeftByTheHostDoesNotFailTheDraw)
{
    ASSERT_TRUE(initialize(0, 0, 0, 16, 16, 4, 0.5f));
    lookDown(-8, -8, -1, 24, 24, 6);
    clearFrame();
    glEnable(0xFFFFu); // GL_INVALID_ENUM, left pending
    EXPECT_EQ(tp_dexel_draw(stock), 1);
    EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
}

TEST_F(DexelChoiceTest, PathsOfAFreshStock)
{
    ASSERT_TRUE(initialize(0, 0, 0, 16, 16, 4, 0.5f));
    lookDown(-8, -8, -1, 24, 24, 6);
    // Baked draw off: the trace, whatever was drawn before.
    stock->lastDrawPath = 2;
    clearFrame();
    ASSERT_EQ(tp_dexel_draw(stock), 1);
    EXPECT_EQ(stock->lastDrawPath, 0);
    EXPECT_EQ(coveredPixels(), 1024);

    // Baked on without the automatic choice: there is no surface mesh, so the raster columns.
    ASSERT_EQ(tp_dexel_set_baked(stock, 1), 1);
    clearFrame();
    ASSERT_EQ(tp_dexel_draw(stock), 1);
    EXPECT_EQ(stock->lastDrawPath, 1);
    EXPECT_GT(coveredPixels(), 900);

    // Automatic choice with no timing: the trace; a costly timing: the baked paths.
    ASSERT_EQ(tp_dexel_set_surface_choice(stock, 7, 30, 300, 2), 1);
    ASSERT_EQ(tp_dexel_draw(stock), 1);
    EXPECT_EQ(stock->lastDrawPath, 0);
    stock->gpuMsPerMillion = 1e6; // 1024 pixels cost 1024 ms
    ASSERT_EQ(tp_dexel_draw(stock), 1);
    EXPECT_EQ(stock->lastDrawPath, 1);
    // Without raster columns in the choice and no mesh, the trace draws after all.
    ASSERT_EQ(tp_dexel_set_surface_choice(stock, 3, 30, 300, 2), 1);
    clearFrame();
    ASSERT_EQ(tp_dexel_draw(stock), 1);
    EXPECT_EQ(stock->lastDrawPath, 0);
    EXPECT_EQ(coveredPixels(), 1024);
}

TEST_F(DexelChoiceTest, ImmediateCutSendsTheDrawToTheColumnBoxes)
{
    ASSERT_TRUE(initialize(0, 0, 0, 16, 16, 4, 0.5f));
    const float a[3] = {8, 8, 2}, b[3] = {8, 8, 2};
    ASSERT_EQ(tp_dexel_cut(stock, a, b, 0, 4, 10), 1);
    ASSERT_EQ(stock->traceValid, 0);
    lookDown(0, 0, -1, 16, 16, 6);
    clearFrame();
    ASSERT_EQ(tp_dexel_draw(stock), 1);
    EXPECT_EQ(stock->lastDrawPath, 0);
    const std::vector<float> drawn = gl->readDepth();
    clearFrame();
    ASSERT_TRUE(dexelDrawColumnBoxes(*stock));
    EXPECT_EQ(gl->readDepth(), drawn);
    // The hole's floor lies at z = 2: depth (6 - 2) / 7 of the way.
    EXPECT_NEAR(gl->depth(32, 32), 4.0 / 7.0, 1e-5);
}

} // namespace

namespace {

TEST_F(DexelChoiceTest, BakedDrawAppliesOnlyFewEnoughQueuedCuts)
{
    ASSERT_TRUE(initialize(0, 0, 0, 16, 16, 4, 0.5f));
    std::vector<float> records;
    for (int i = 0; i < 5000; ++i) {
        const float x = 1.0f + 14.0f * static_cast<float>(i) / 5000.0f;
        const float m[14] = {x, 8, 3, x + 0.002f, 8, 3, 1, 5, 0, 1, 0, 0, 1, 0};
        records.insert(records.end(), m, m + 14);
    }
    ASSERT_EQ(tp_dexel_program(stock, records.data(), 5000), 1);
    float out[4];
    ASSERT_EQ(tp_dexel_advance(stock, tp_dexel_length(stock), out), 1);
    auto pending = [&] {
        std::uint64_t p = ~std::uint64_t{0};
        EXPECT_EQ(tp_dexel_catch_up(stock, 0, &p), 1);
        return p;
    };
    ASSERT_EQ(pending(), 5000u);
    ASSERT_EQ(tp_dexel_set_baked(stock, 1), 1);
    lookDown(0, 0, -1, 16, 16, 6);
    ASSERT_EQ(tp_dexel_draw(stock), 1);
    EXPECT_EQ(pending(), 5000u);
    ASSERT_EQ(tp_dexel_set_draw_pending(stock, 5000), 1);
    ASSERT_EQ(tp_dexel_draw(stock), 1);
    EXPECT_EQ(pending(), 0u);
}

} // namespace
