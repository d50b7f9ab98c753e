// The analytic trace drawn straight into a frame, looking down on the stock through an orthographic
// camera: each pixel's depth against the height of the cut surface at its centre, and its colour.
#include <cmath>
#include <cstdint>
#include <vector>

#include "dexel_test_support.h"
#include "gpu/gl/gl_entries.h"

using namespace velmo;
using namespace velmo::test;

namespace {

constexpr int frame = 64;
// The camera: machine x and y in [0, 10] fill the frame; eye z = machine z - 10, near 1, far 20.
constexpr double nearPlane = 1.0;
constexpr double farPlane = 20.0;

// Window depth of a machine height under that camera.
double windowDepth(double z)
{
    const double eyeZ = z - 10.0;
    const double ndc = (-2.0 / (farPlane - nearPlane)) * eyeZ - (farPlane + nearPlane) / (farPlane - nearPlane);
    return ndc * 0.5 + 0.5;
}

double pixelCentre(int i)
{
    return (i + 0.5) * 10.0 / frame;
}

double segmentDistance(double px, double py, const float a[3], const float b[3])
{
    const double dx = b[0] - a[0];
    const double dy = b[1] - a[1];
    const double dd = dx * dx + dy * dy;
    double s = dd > 0.0 ? ((px - a[0]) * dx + (py - a[1]) * dy) / dd : 0.0;
    s = std::fmin(1.0, std::fmax(0.0, s));
    return std::hypot(px - a[0] - dx * s, py - a[1] - dy * s);
}

// One motion record of the program (14 floats).
std::vector<float> motion(const float a[3], const float b[3], float diameter, float length, int kind)
{
    return {a[0], a[1], a[2], b[0], b[1], b[2], diameter, length, static_cast<float>(kind), 1, 0, 0, 1, 0};
}

class DexelTraceTest : public DexelStockTest {
protected:
    DexelTraceTest() : DexelStockTest(frame, frame) {}
    void SetUp() override
    {
        DexelStockTest::SetUp();
        if (HasFatalFailure())
            return;
        ASSERT_TRUE(initialize(0, 0, 0, 10, 10, 5, 0.25f));
    }

    void program(const std::vector<float>& records, std::uint32_t reached)
    {
        ASSERT_EQ(tp_dexel_program(stock, records.data(), records.size() / 14), 1) << tp_dexel_error();
        reach(reached, &records[(reached - 1) * 14 + 3]);
    }
    // The cursor as the advance leaves it: motions before `reached` whole, the last one up to `at`.
    void reach(std::uint32_t reached, const float at[3])
    {
        stock->lastMotion = reached;
        for (int k = 0; k < 3; ++k)
            stock->lastPosition[k] = at[k];
    }

    void draw()
    {
        glViewport(0, 0, frame, frame);
        glMatrixMode(GL_PROJECTION);
        glLoadIdentity();
        glOrtho(0, 10, 0, 10, nearPlane, farPlane);
        glMatrixMode(GL_MODELVIEW);
        glLoadIdentity();
        glTranslatef(0, 0, -10);
        glRotatef(90, 1, 0, 0);
        glClearColor(0, 0, 0, 0);
        glClearDepth(1.0);
        glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
        glEnable(GL_DEPTH_TEST);
        glDepthFunc(GL_LESS);
        glEnable(GL_CULL_FACE);
        glCullFace(GL_BACK);
        glFrontFace(GL_CCW);
        const GLuint program = stock->traceProgram.get();
        dexelBindTrace(*stock, program);
        dexelBindSurfaceColor(*stock, program, true);
        glApi.uniform4i(glApi.getUniformLocation(program, "cacheViewport"), 0, 0, frame, frame);
        glApi.uniform1i(glApi.getUniformLocation(program, "cacheFrame"), 0);
        glApi.uniform1i(glApi.getUniformLocation(program, "certificateEnabled"), 0);
        glApi.bindBufferBase(GL_SHADER_STORAGE_BUFFER, 6, stock->statusBuffer.get());
        glDrawArrays(GL_TRIANGLES, 0, 36);
        dexelBindSurfaceColor(*stock, program, false);
        glApi.useProgram(0);
        glDisable(GL_CULL_FACE);
        glDisable(GL_DEPTH_TEST);
        glFinish();
    }

    // Every pixel whose centre lies at least `margin` from any edge of the surface: its depth is
    // the height `expected` gives there (NaN: no surface, the pixel keeps the cleared depth).
    template <class Height>
    void expectHeights(Height expected, double margin, const char* what)
    {
        int checked = 0;
        int wrong = 0;
        for (int y = 0; y < frame; ++y)
            for (int x = 0; x < frame; ++x) {
                const double px = pixelCentre(x);
                const double py = pixelCentre(y);
                bool clear = true;
                const double h = expected(px, py);
                for (double dx : {-margin, margin})
                    for (double dy : {-margin, margin}) {
                        const double other = expected(px + dx, py + dy);
                        clear = clear && (std::isnan(h) ? std::isnan(other) : std::fabs(other - h) < 1e-3 + margin);
                    }
                if (!clear)
                    continue;
                ++checked;
                const double want = std::isnan(h) ? 1.0 : windowDepth(h);
                const float got = gl->depth(x, y);
                if (std::fabs(got - want) > 2e-6 && ++wrong <= 5)
                    ADD_FAILURE() << what << " pixel " << x << "," << y << " (" << px << ", " << py << "): depth "
                                  << got << " for height " << h << " (depth " << want << ")";
            }
        EXPECT_GT(checked, frame * frame / 2) << what;
        EXPECT_EQ(wrong, 0) << what;
    }
};

TEST_F(DexelTraceTest, UncutBoxShowsItsTopInTheBaseColour)
{
    draw();
    expectHeights([](double, double) { return 5.0; }, 0.0, "box top");
    // Head-on, the top face takes the full light: (0.88, 0.65, 0.12) * (0.35 + 0.65 * 0.7956).
    const auto p = gl->pixel(20, 40);
    EXPECT_EQ(p[0], 195);
    EXPECT_EQ(p[1], 144);
    EXPECT_EQ(p[2], 27);
    EXPECT_EQ(p[3], 255);
}

TEST_F(DexelTraceTest, FlatAndBallSweepsShowFloorsAtTheirClosedForms)
{
    const float a[3] = {1.5f, 3, 3};
    const float b[3] = {8.5f, 3, 3};
    const float c[3] = {1.5f, 7.5f, 2};
    const float d[3] = {8.5f, 6.5f, 2};
    std::vector<float> records = motion(a, b, 3, 10, 0);
    const std::vector<float> ball = motion(c, d, 3, 10, 1);
    records.insert(records.end(), ball.begin(), ball.end());
    program(records, 2);
    draw();
    expectHeights(
        [&](double x, double y) {
            double h = 5.0;
            if (segmentDistance(x, y, a, b) <= 1.5)
                h = std::fmin(h, 3.0);
            const double e = segmentDistance(x, y, c, d);
            if (e <= 1.5)
                h = std::fmin(h, 2.0 + 1.5 - std::sqrt(1.5 * 1.5 - e * e));
            return h;
        },
        0.03, "flat slot and ball groove");
}

TEST_F(DexelTraceTest, HeadMotionEndsAtTheTool)
{
    const float a[3] = {1, 5, 2};
    const float b[3] = {9, 5, 2};
    program(motion(a, b, 2, 10, 0), 1);
    const float half[3] = {5, 5, 2};
    reach(1, half);
    draw();
    expectHeights([&](double x, double y) { return segmentDistance(x, y, a, half) <= 1.0 ? 2.0 : 5.0; }, 0.03,
                  "half-done slot");
}

TEST_F(DexelTraceTest, NothingReachedDrawsTheWholeBox)
{
    const float a[3] = {1, 5, 2};
    const float b[3] = {9, 5, 2};
    program(motion(a, b, 2, 10, 0), 1);
    stock->lastMotion = 0;
    draw();
    expectHeights([](double, double) { return 5.0; }, 0.0, "before the first motion");
}

TEST_F(DexelTraceTest, ThroughCutLeavesNoSurface)
{
    const float a[3] = {2, 5, -1};
    const float b[3] = {8, 5, -1};
    program(motion(a, b, 4, 10, 0), 1);
    draw();
    expectHeights([&](double x, double y) { return segmentDistance(x, y, a, b) <= 2.0 ? std::nan("") : 5.0; }, 0.03,
                  "slot through the stock");
}

TEST_F(DexelTraceTest, ColourRunsColourTheSurfacesByRecord)
{
    const float a[3] = {1, 2.5f, 3};
    const float b[3] = {9, 2.5f, 3};
    const float c[3] = {1, 7.5f, 3};
    const float d[3] = {9, 7.5f, 3};
    std::vector<float> records = motion(a, b, 3, 10, 0);
    const std::vector<float> second = motion(c, d, 3, 10, 0);
    records.insert(records.end(), second.begin(), second.end());
    program(records, 2);
    // Record 0 red; from record 1 on a colour whose alpha byte is 0: the base colour.
    const std::uint32_t runs[4] = {0, 0xFF0000FFu, 1, 0x00FF0000u};
    ASSERT_EQ(tp_dexel_color_runs(stock, runs, 2), 1);
    draw();
    const auto red = gl->pixel(32, 16);  // (5, 2.5): the first slot's floor
    const auto base = gl->pixel(32, 48); // (5, 7.5): the second slot's floor
    const auto top = gl->pixel(32, 32);  // (5, 5): uncut top
    EXPECT_EQ(red[0], 221);
    EXPECT_EQ(red[1], 0);
    EXPECT_EQ(red[2], 0);
    EXPECT_EQ(base[0], 195);
    EXPECT_EQ(base[1], 144);
    EXPECT_EQ(base[2], 27);
    EXPECT_EQ(top[0], 195);
    // A new base colour reaches uncut stock and the second slot alike.
    const float blue[4] = {0.0f, 0.0f, 1.0f, 1.0f};
    tp_dexel_color(stock, blue);
    draw();
    EXPECT_EQ(gl->pixel(32, 48)[2], 221);
    EXPECT_EQ(gl->pixel(32, 32)[2], 221);
    EXPECT_EQ(gl->pixel(32, 16)[0], 221);
}

} // namespace
