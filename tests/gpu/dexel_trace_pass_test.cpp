// The trace pass with its pixel cache: every cached frame equals a frame traced from scratch of the
// same view, and the retrace list (read from its indirect command) holds only what had to change.
// The render scale and the column-box stand-in are pinned by the force switches; llvmpipe's timer
// queries mean nothing, so no test reads a time.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "dexel_draw_support.h"
#include "gpu/dexel/draw/trace_cache.h"
#include "gpu/gl/gl_entries.h"

using namespace velmo;
using namespace velmo::test;

namespace {

const float nan = std::numeric_limits<float>::quiet_NaN();

std::vector<float> motion(float x0, float y0, float z0, float x1, float y1, float z1, float diameter = 4.0f)
{
    return {x0, y0, z0, x1, y1, z1, diameter, 30.0f, 0.0f, 1.0f, 0.0f, 0.0f, 1.0f, 0.0f};
}

struct Frame {
    std::vector<std::uint8_t> rgba;
    std::vector<float> depth;
};

class DexelTracePassTest : public DexelDrawTest {
protected:
    // A 40 x 40 x 20 box with a pocket program: three lines along the top, a short pass in the
    // corner and a quarter arc of radius 12 about the middle.
    void makeStock()
    {
        ASSERT_TRUE(initialize(0, 0, 0, 40, 40, 20, 0.5f));
        std::vector<float> records;
        for (const auto& m :
             {motion(5, 5, 17, 35, 5, 17), motion(35, 5, 17, 35, 35, 17), motion(35, 35, 17, 5, 35, 15),
              motion(2, 2, 14, 7, 2, 14), motion(32, 20, 12, 20, 32, 12)})
            records.insert(records.end(), m.begin(), m.end());
        ASSERT_EQ(tp_dexel_program(stock, records.data(), 5), 1) << tp_dexel_error();
        const float arcs[15] = {nan, nan, nan, nan, nan, nan, nan, nan, nan, nan, nan, nan, 20, 20, 12};
        ASSERT_EQ(tp_dexel_program_arcs(stock, arcs, 5), 1);
        const double arcLength = 12.0 * std::acos(0.0);
        ends = {30.0, 60.0, 60.0 + std::sqrt(904.0), 65.0 + std::sqrt(904.0), 65.0 + std::sqrt(904.0) + arcLength};
        ASSERT_EQ(tp_dexel_program_ends(stock, ends.data(), 5), 1);
    }

    void advance(double distance)
    {
        float out[4];
        ASSERT_EQ(tp_dexel_advance(stock, distance, out), 1);
    }

    // Orthographic, looking at the stock's middle from the front and above; halfWidth units each side.
    static void obliqueView(double halfWidth, double tx = 0.0, double ty = 0.0)
    {
        glMatrixMode(GL_PROJECTION);
        glLoadIdentity();
        glOrtho(-halfWidth, halfWidth, -halfWidth, halfWidth, -200, 200);
        glMatrixMode(GL_MODELVIEW);
        glLoadIdentity();
        glTranslated(tx, ty, 0.0);
        glRotated(50.0, 1, 0, 0);
        glRotated(30.0, 0, 1, 0);
        glTranslated(-20.0, -10.0, 20.0);
    }

    static void perspectiveView(double eyeShift)
    {
        glMatrixMode(GL_PROJECTION);
        glLoadIdentity();
        glFrustum(-1, 1, -1, 1, 2, 400);
        glMatrixMode(GL_MODELVIEW);
        glLoadIdentity();
        glTranslated(eyeShift, 0.0, -90.0);
        glRotated(50.0, 1, 0, 0);
        glRotated(30.0, 0, 1, 0);
        glTranslated(-20.0, -10.0, 20.0);
    }

    Frame draw()
    {
        clearFrame();
        EXPECT_EQ(tp_dexel_draw(stock), 1);
        return {gl->readRgba(), gl->readDepth()};
    }

    // The same view traced from scratch.
    Frame fresh()
    {
        tp_dexel_surface_cache_invalidate(stock);
        return draw();
    }

    std::uint32_t retraced()
    {
        std::uint32_t count = ~0u;
        EXPECT_TRUE(readGlBuffer(stock->retraceCommandBuffer.get(), 0, 4, &count));
        return count;
    }

    static void expectSame(const Frame& a, const Frame& b, const std::string& what)
    {
        ASSERT_EQ(a.rgba.size(), b.rgba.size());
        int colour = 0, depth = 0, covered = 0;
        for (std::size_t i = 0; i < a.rgba.size(); ++i)
            colour += std::abs(int(a.rgba[i]) - int(b.rgba[i])) > 1;
        for (std::size_t i = 0; i < a.depth.size(); ++i) {
            depth += std::fabs(a.depth[i] - b.depth[i]) > 1e-6f;
            covered += a.depth[i] < 1.0f;
        }
        EXPECT_EQ(colour, 0) << what << ": channels that differ by more than 1";
        EXPECT_EQ(depth, 0) << what << ": depths that differ by more than 1e-6";
        EXPECT_GT(covered, 300) << what << ": the stock is in view";
    }

    std::vector<double> ends;
};

TEST_F(DexelTracePassTest, CachedFramesEqualFreshTraces)
{
    struct Step {
        std::string name;
        std::function<void()> change;
        std::function<void()> view;
    };
    const double pixel = 2.0 * 32.0 / 64.0; // units per pixel of the oblique view
    const std::vector<Step> steps = {
        {"still frame", [] {}, [] { obliqueView(32); }},
        {"advance cutting in a corner", [&] { advance(ends[3]); }, [] { obliqueView(32); }},
        {"planar arc advance", [&] { advance(ends[3] + 9.0); }, [] { obliqueView(32); }},
        {"rest of the arc", [&] { advance(ends[4]); }, [] { obliqueView(32); }},
        {"certificates toggled", [&] { tp_dexel_certificates_enabled(stock, 0); }, [] { obliqueView(32); }},
        {"colour runs changed",
         [&] {
             const std::uint32_t runs[4] = {0, 0xFF0000FFu, 3, 0x00FF00FFu};
             ASSERT_EQ(tp_dexel_color_runs(stock, runs, 2), 1);
         },
         [] { obliqueView(32); }},
        {"whole-pixel pan", [] {}, [&] { obliqueView(32, 10 * pixel, -3 * pixel); }},
        {"10.4-pixel pan, snapped", [] {}, [&] { obliqueView(32, 20.4 * pixel, -3 * pixel); }},
        {"perspective", [] {}, [] { perspectiveView(0.0); }},
        {"perspective move", [] {}, [] { perspectiveView(1.5); }},
        {"resize", [] {},
         [] {
             glViewport(0, 0, 48, 40);
             perspectiveView(1.5);
         }},
    };
    makeStock();
    advance(ends[2]);
    obliqueView(32);
    draw();
    for (const Step& step : steps) {
        SCOPED_TRACE(step.name);
        step.change();
        step.view();
        const Frame cached = draw();
        if (step.name.find("10.4") != std::string::npos)
            obliqueView(32, 20.0 * pixel, -3 * pixel); // the snapped view
        expectSame(cached, fresh(), step.name);
        step.view();
        draw(); // the next step starts from a cache of this view
    }
    glViewport(0, 0, gl->width(), gl->height());
}

TEST_F(DexelTracePassTest, StillFrameRetracesNothing)
{
    makeStock();
    advance(ends[1]);
    obliqueView(32);
    draw();
    const Frame cached = draw();
    EXPECT_EQ(retraced(), 0u);
    expectSame(cached, fresh(), "still");
}

TEST_F(DexelTracePassTest, CornerCutRetracesItsProjectedBox)
{
    makeStock();
    advance(ends[2]);
    obliqueView(32);
    draw();
    advance(ends[3]);
    draw();
    // The corner pass sweeps x 2..7 at y 2 with radius 2 from z 14 up: its box, clipped to the stock,
    // projected by hand with the view's matrices.
    obliqueView(32);
    float mv[16], pr[16];
    glGetFloatv(GL_MODELVIEW_MATRIX, mv);
    glGetFloatv(GL_PROJECTION_MATRIX, pr);
    double x0 = 1e9, y0 = 1e9, x1 = -1e9, y1 = -1e9;
    for (int c = 0; c < 8; ++c) {
        const double p[4] = {(c & 1) ? 9.0 : 0.0, (c & 4) ? 20.0 : 14.0, -((c & 2) ? 4.0 : 0.0), 1.0};
        double e[4], q[4];
        for (int r = 0; r < 4; ++r)
            e[r] = mv[r] * p[0] + mv[4 + r] * p[1] + mv[8 + r] * p[2] + mv[12 + r] * p[3];
        for (int r = 0; r < 4; ++r)
            q[r] = pr[r] * e[0] + pr[4 + r] * e[1] + pr[8 + r] * e[2] + pr[12 + r] * e[3];
        const double wx = (q[0] / q[3] * 0.5 + 0.5) * 64, wy = (q[1] / q[3] * 0.5 + 0.5) * 64;
        x0 = std::min(x0, wx), x1 = std::max(x1, wx), y0 = std::min(y0, wy), y1 = std::max(y1, wy);
    }
    const double box = (std::ceil(x1 + 2) - std::floor(x0 - 2) + 1) * (std::ceil(y1 + 2) - std::floor(y0 - 2) + 1);
    EXPECT_GT(retraced(), 0u);
    EXPECT_LE(retraced(), box);
    EXPECT_LT(box, 64 * 64 / 4);
}

TEST_F(DexelTracePassTest, PanRetracesTheStripThatCameIntoView)
{
    makeStock();
    advance(ends[1]);
    // Zoomed in so that the stock's top fills the view: every pixel shows stock.
    const double pixel = 2.0 * 8.0 / 64.0;
    obliqueView(8);
    const Frame before = draw();
    ASSERT_EQ(std::count(before.depth.begin(), before.depth.end(), 1.0f), 0);
    obliqueView(8, 10.4 * pixel, 0.0);
    const Frame cached = draw();
    EXPECT_EQ(retraced(), 10u * 64u);
    obliqueView(8, 10.0 * pixel, 0.0);
    expectSame(cached, fresh(), "pan");
    // A pan back by whole pixels and a vertical one.
    obliqueView(8, 10.0 * pixel, -4.0 * pixel);
    draw();
    EXPECT_EQ(retraced(), 4u * 64u);
}

TEST_F(DexelTracePassTest, CheckpointRestoreTracesTheEarlierState)
{
    makeStock();
    advance(ends[0]);
    DexelCheckpoint* saved = tp_dexel_checkpoint(stock);
    ASSERT_NE(saved, nullptr);
    obliqueView(32);
    draw();
    advance(ends[2]);
    draw();
    ASSERT_EQ(tp_dexel_restore(stock, saved), 1);
    const Frame cached = draw();
    expectSame(cached, fresh(), "restored");
    tp_dexel_checkpoint_destroy(saved);
}

TEST_F(DexelTracePassTest, ArcBulgeIsRetraced)
{
    // A quarter arc of radius 50 bulges 14.6 beyond the chord between its ends; a thin cutter keeps
    // the bulge far outside the box of the end points.
    ASSERT_TRUE(initialize(0, 0, 0, 120, 120, 20, 1.0f));
    const double c = 50.0 / std::sqrt(2.0);
    const auto m = motion(static_cast<float>(60 + c), static_cast<float>(60 - c), 15, static_cast<float>(60 + c),
                          static_cast<float>(60 + c), 15, 2.0f);
    ASSERT_EQ(tp_dexel_program(stock, m.data(), 1), 1);
    const float arc[3] = {60, 60, 50};
    ASSERT_EQ(tp_dexel_program_arcs(stock, arc, 1), 1);
    glMatrixMode(GL_PROJECTION);
    glLoadIdentity();
    glOrtho(0, 120, 0, 120, -100, 100);
    glMatrixMode(GL_MODELVIEW);
    glLoadIdentity();
    glRotated(90.0, 1, 0, 0); // straight down the machine Z axis
    draw();
    advance(tp_dexel_length(stock));
    const Frame cached = draw();
    expectSame(cached, fresh(), "arc");
}

TEST_F(DexelTracePassTest, OverflowingRetraceListIsClampedAndFinishedLater)
{
    makeStock();
    stock->retraceLimit = 100;
    advance(ends[1]);
    obliqueView(32);
    draw();
    advance(ends[2]); // a long cut across the view: many more than 100 pixels to retrace
    draw();
    EXPECT_EQ(retraced(), 100u);
    Frame cached;
    for (int i = 0; i < 64 && retraced() > 0; ++i)
        cached = draw();
    EXPECT_EQ(retraced(), 0u);
    expectSame(cached, fresh(), "after the overflow");
}

TEST_F(DexelTracePassTest, RetraceNeedsItsEntryPoints)
{
    for (const char* name : {"glUniform1ui", "glActiveTexture", "glTexBuffer", "glDrawArraysIndirect"}) {
        SCOPED_TRACE(name);
        tp_dexel_destroy(stock);
        stock = tp_dexel_create();
        ASSERT_NE(stock, nullptr);
        makeStock();
        advance(ends[1]);
        const double pixel = 2.0 * 32.0 / 64.0;
        obliqueView(32);
        draw();
        gl::testHideEntryPoint(name);
        obliqueView(32, 10 * pixel, 0);
        const Frame cached = draw();
        gl::testResetSeam();
        EXPECT_EQ(stock->retraceCapacity, 0u);
        expectSame(cached, fresh(), name);
    }
}

TEST_F(DexelTracePassTest, OnlyFullTracesRecordWorkUnits)
{
    makeStock();
    advance(ends[1]);
    obliqueView(32);
    auto lastUnits = [&] {
        const std::uint32_t slot = (stock->timerRing[2] + 7) % 8;
        return stock->timerUnits[16 + slot];
    };
    const std::uint32_t ring = stock->timerRing[2];
    draw();
    ASSERT_EQ(stock->timerRing[2], ring + 1) << "the trace was not timed";
    float mv[16], pr[16];
    GLint vp[4];
    glGetFloatv(GL_MODELVIEW_MATRIX, mv);
    glGetFloatv(GL_PROJECTION_MATRIX, pr);
    glGetIntegerv(GL_VIEWPORT, vp);
    EXPECT_NEAR(lastUnits(), dexelScreenExtent(*stock, mv, pr, vp), 1e-6);
    EXPECT_GT(lastUnits(), 1024.0);
    draw();
    EXPECT_EQ(lastUnits(), 0.0); // still
    obliqueView(32, 3.0, 0.0);
    draw();
    EXPECT_EQ(lastUnits(), 0.0); // pan
}

TEST_F(DexelTracePassTest, HugeViewportLeavesTheCacheOff)
{
    GLint dims[2] = {0, 0};
    glGetIntegerv(GL_MAX_VIEWPORT_DIMS, dims);
    if (dims[0] < 16384 || dims[1] < 16384)
        GTEST_SKIP() << "viewports of 16384 pixels are not allowed here";
    ASSERT_TRUE(initialize(0, 0, 0, 1, 1, 1, 0.5f));
    // 16384 x 16384 pixels at 32 bytes each need 8 GiB, a size whose 32-bit product is 0. The box is
    // kept to a few pixels so that the pass itself stays cheap.
    glViewport(0, 0, 16384, 16384);
    glMatrixMode(GL_PROJECTION);
    glLoadIdentity();
    glOrtho(0, 8192, 0, 8192, -100, 100);
    glMatrixMode(GL_MODELVIEW);
    glLoadIdentity();
    glRotated(90.0, 1, 0, 0);
    clearFrame();
    EXPECT_EQ(tp_dexel_draw(stock), 1);
    EXPECT_EQ(stock->surfaceCachePixels, 0u);
    EXPECT_EQ(stock->cacheFrame, 0u);
    glViewport(0, 0, gl->width(), gl->height());
}

TEST_F(DexelTracePassTest, FixedHalfScaleEqualsAHalfSizeTraceUpsampled)
{
    makeStock();
    advance(ends[2]);
    tp_dexel_force_mesh(stock, 2); // never the column boxes
    // A half-size trace as the reduced pass draws it (no cache, so no edge overlay), into the lower
    // left quarter.
    glViewport(0, 0, 32, 32);
    obliqueView(32);
    clearFrame();
    stock->reducedPass = 1;
    ASSERT_TRUE(dexelTracePass(*stock));
    stock->reducedPass = 0;
    const Frame half{gl->readRgba(), gl->readDepth()};
    glViewport(0, 0, 64, 64);
    tp_dexel_set_interactive(stock, 1);
    tp_dexel_force_lod(stock, 0.5f);
    const Frame full = draw();
    EXPECT_EQ(stock->reducedSize[0], 32);
    EXPECT_EQ(stock->reducedSize[1], 32);
    int differing = 0, covered = 0;
    for (int y = 0; y < 64; ++y)
        for (int x = 0; x < 64; ++x) {
            // Rows are stored top first.
            const std::size_t at = static_cast<std::size_t>(63 - y) * 64 + x;
            const std::size_t from = static_cast<std::size_t>(63 - y / 2) * 64 + x / 2;
            for (int k = 0; k < 4; ++k)
                differing += std::abs(int(full.rgba[at * 4 + k]) - int(half.rgba[from * 4 + k])) > 1;
            differing += std::fabs(full.depth[at] - half.depth[from]) > 1e-6f;
            covered += full.depth[at] < 1.0f;
        }
    EXPECT_EQ(differing, 0);
    EXPECT_GT(covered, 1000);
    // Scales of 1 or more, and values that are no scale at all, draw the full pass.
    tp_dexel_force_lod(stock, 0.0f);
    tp_dexel_set_interactive(stock, 0);
    const Frame still = draw();
    for (float scale : {1.0f, 7.0f, std::numeric_limits<float>::infinity(), nan, 1e30f}) {
        tp_dexel_set_interactive(stock, 1);
        tp_dexel_force_lod(stock, scale);
        tp_dexel_surface_cache_invalidate(stock);
        expectSame(draw(), still, "scale " + std::to_string(scale));
    }
}

TEST_F(DexelTracePassTest, RenderScaleAdaptsToInjectedTimings)
{
    // No timer, so that the injected figures stay.
    gl::testHideEntryPoint("glBeginQuery");
    glApi.beginQuery = nullptr;
    makeStock();
    advance(ends[1]);
    obliqueView(32);
    tp_dexel_force_mesh(stock, 2);
    tp_dexel_set_interactive(stock, 1);
    stock->timerLastMs[2] = 64.0;
    stock->timerCount[2] = 1.0;
    draw();
    EXPECT_FLOAT_EQ(stock->renderScale, 0.5f);
    EXPECT_EQ(stock->reducedSize[0], 32);
    draw(); // no new timing: the scale stays
    EXPECT_FLOAT_EQ(stock->renderScale, 0.5f);
    stock->timerLastMs[2] = 4.0;
    stock->timerCount[2] = 2.0;
    draw();
    EXPECT_FLOAT_EQ(stock->renderScale, 0.625f);
    // Slow at the smallest scale: the column boxes take over until the camera stops.
    stock->renderScale = 0.25f;
    stock->timerLastMs[2] = 30.0;
    tp_dexel_force_mesh(stock, 0);
    stock->timerCount[2] = 3.0;
    draw();
    EXPECT_EQ(stock->stickyBoxDraw, 1);
    tp_dexel_set_interactive(stock, 0);
    draw();
    EXPECT_EQ(stock->stickyBoxDraw, 0);
    gl::testResetSeam();
    loadGlQueryEntries();
}

TEST_F(DexelTracePassTest, MeshModeOneDrawsBoxesWhileInteractive)
{
    makeStock();
    advance(ends[1]);
    obliqueView(32);
    tp_dexel_force_mesh(stock, 1);
    tp_dexel_set_interactive(stock, 1);
    const Frame boxes = draw();
    clearFrame();
    ASSERT_TRUE(dexelDrawColumnBoxes(*stock));
    EXPECT_EQ(gl->readDepth(), boxes.depth);
    tp_dexel_set_interactive(stock, 0);
    const Frame traced = draw();
    EXPECT_NE(traced.depth, boxes.depth);
}

} // namespace
