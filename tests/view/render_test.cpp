// Frames rendered on the software rasteriser, checked pixel by pixel against positions and colours
// worked out by hand from the camera and lighting formulas.
#include <GL/gl.h>
#include <GL/glext.h>

#include <array>
#include <cmath>
#include <cstdlib>
#include <vector>

#include "testing/view_fixture.h"
#include "view/toolpath_view.h"
#include "view/frame_render.h"

namespace {

using Rgb = std::array<int, 3>;

constexpr int kSize = 128;
constexpr Rgb kFeed{88, 199, 128};            // 0x58C780FF
constexpr Rgb kRapid{239, 106, 103};          // 0xEF6A67FF
constexpr Rgb kDefaultBackground{14, 15, 17}; // 0.055, 0.06, 0.065 of 255

class Render : public velmo::test::ViewTest {
protected:
    Render() : ViewTest(kSize) {}

    void setSegments(const std::vector<SegmentCoords>& segments, const std::vector<std::uint32_t>& colors)
    {
        std::vector<std::uint32_t> ids(segments.size());
        for (std::size_t i = 0; i < ids.size(); ++i)
            ids[i] = static_cast<std::uint32_t>(i + 1);
        ASSERT_EQ(tp_set_segments(view, segments.data(), colors.data(), ids.data(), segments.size()), 1);
    }

    // A front view of the stored frame: x to the right, y up, 100 units over the frame height.
    void renderFront(float distance = 100.0f) { tp_render(view, kSize, kSize, 0, 0, 0, distance, 0, 0, 0); }

    Rgb at(int x, int y) const
    {
        const auto p = gl->pixel(x, y);
        return {p[0], p[1], p[2]};
    }
    static bool near(const Rgb& a, const Rgb& b, int tolerance = 2)
    {
        for (int i = 0; i < 3; ++i)
            if (std::abs(a[i] - b[i]) > tolerance)
                return false;
        return true;
    }
    // Whether the colour appears within one pixel of (x, y).
    bool colourAround(int x, int y, const Rgb& colour) const
    {
        for (int dy = -1; dy <= 1; ++dy)
            for (int dx = -1; dx <= 1; ++dx)
                if (near(at(x + dx, y + dy), colour))
                    return true;
        return false;
    }
    // Mean row of the pixels of the colour in one column, -1 when none.
    double meanRow(int x, const Rgb& colour) const
    {
        double sum = 0.0;
        int count = 0;
        for (int y = 0; y < kSize; ++y) {
            if (near(at(x, y), colour)) {
                sum += y + 0.5;
                ++count;
            }
        }
        return count == 0 ? -1.0 : sum / count;
    }
};

TEST_F(Render, OrthographicMapsAStoredPointToItsPixel)
{
    // Visible height 100 over 128 pixels: 1.28 pixels per unit around the centre.
    setSegments({{{-60, 20, 0}, {60, 20, 0}}, {{-30, -70, 0}, {-30, 70, 0}}}, {0x58C780FFu, 0xEF6A67FFu});
    renderFront();
    EXPECT_NEAR(meanRow(100, kFeed), 64 + 20 * 1.28, 1.0);
    int firstColumn = -1;
    for (int x = 0; x < kSize && firstColumn < 0; ++x)
        if (near(at(x, 10), kRapid))
            firstColumn = x;
    EXPECT_NEAR(firstColumn + 0.5, 64 - 30 * 1.28, 1.5);
    EXPECT_TRUE(near(at(100, 20), kDefaultBackground, 1));
}

TEST_F(Render, DistanceBelowTheMinimumDrawsAsTheMinimum)
{
    // At the 0.001 minimum a segment 0.0002 above the target lands 0.4 of the half height up.
    setSegments({{{-1, 0.0002f, 0}, {1, 0.0002f, 0}}}, {0x58C780FFu});
    tp_render(view, kSize, kSize, 0, 0, 0, -5.0f, 0, 0, 0);
    EXPECT_NEAR(meanRow(64, kFeed), 64 + 0.4 * 64, 1.0);
}

TEST_F(Render, PerspectiveShowsTheDistanceAtTheTargetAndScalesByDepth)
{
    view->display.perspective = true;
    // At the target plane: 25 up is half of the half height. 30 nearer the eye (eye distance
    // 100 x 1.2071): 25 / (90.71 x tan 22.5 degrees) of the half height.
    setSegments({{{-60, 25, 0}, {0, 25, 0}}, {{0, 25, 30}, {60, 25, 30}}}, {0x58C780FFu, 0xEF6A67FFu});
    renderFront();
    EXPECT_NEAR(meanRow(40, kFeed), 64 + 0.5 * 64, 1.0);
    const double nearer = 25.0 / ((100.0 * 1.2071067811865475 - 30.0) * 0.414213562373095);
    EXPECT_NEAR(meanRow(80, kRapid), 64 + nearer * 64, 1.0);
}

struct RotationCase {
    float angleY, angleX, angleZ;
    float end[3];           // stored-frame end of a segment from the target
    int screenDx, screenDy; // where its far end shows, in units of 0.6 x 40 x 1.28 pixels
};

TEST_F(Render, RotationsApplyZThenXThenYToTheView)
{
    // The point is rotated about Y first, then X, then Z: angleX 90 is the top view (machine +Y up).
    const RotationCase cases[] = {
        {0, 0, 0, {40, 0, 0}, 1, 0},     {0, 90, 0, {0, 0, -40}, 0, 1}, // machine +Y, seen from above
        {0, 90, 0, {40, 0, 0}, 1, 0},    {90, 90, 0, {40, 0, 0}, 0, 1}, // +X turned away by Y, then up by X
        {90, 90, 90, {40, 0, 0}, -1, 0},                                // and then left by Z
    };
    for (const RotationCase& c : cases) {
        setSegments({{{0, 0, 0}, {c.end[0], c.end[1], c.end[2]}}}, {0x58C780FFu});
        tp_render(view, kSize, kSize, c.angleY, c.angleX, c.angleZ, 100.0f, 0, 0, 0);
        const double reach = 0.6 * 40 * 1.28;
        const int x = static_cast<int>(64 + c.screenDx * reach);
        const int y = static_cast<int>(64 + c.screenDy * reach);
        const int ox = static_cast<int>(64 - c.screenDx * reach);
        const int oy = static_cast<int>(64 - c.screenDy * reach);
        EXPECT_TRUE(colourAround(x, y, kFeed)) << c.angleY << " " << c.angleX << " " << c.angleZ;
        EXPECT_FALSE(colourAround(ox, oy, kFeed)) << c.angleY << " " << c.angleX << " " << c.angleZ;
    }
}

TEST_F(Render, TargetIsTheCentreOfTheFrame)
{
    setSegments({{{10, 5, 0}, {30, 5, 0}}}, {0x58C780FFu});
    tp_render(view, kSize, kSize, 0, 0, 0, 100.0f, 20, 5, 0);
    EXPECT_NEAR(meanRow(64, kFeed), 64.0, 1.0);
}

TEST_F(Render, BackgroundAndGradient)
{
    renderFront();
    EXPECT_TRUE(near(at(5, 5), kDefaultBackground, 1));

    view->display.backgroundColor[0] = 0.2f;
    view->display.backgroundColor[1] = 0.4f;
    view->display.backgroundColor[2] = 0.6f;
    renderFront();
    EXPECT_TRUE(near(at(70, 90), {51, 102, 153}, 1));

    view->display.gradientOn = true;
    view->display.gradientTop[0] = 1.0f;
    view->display.gradientTop[1] = 0.0f;
    view->display.gradientTop[2] = 0.0f;
    view->display.gradientBottom[0] = 0.0f;
    view->display.gradientBottom[1] = 0.0f;
    view->display.gradientBottom[2] = 1.0f;
    renderFront();
    for (const int row : {0, 32, 64, 127}) {
        const double t = (row + 0.5) / kSize;
        EXPECT_TRUE(near(at(10, row),
                         {static_cast<int>(std::lround(255 * t)), 0, static_cast<int>(std::lround(255 * (1 - t)))},
                         2))
            << row;
    }
}

struct GhostCase {
    float background[3];
    Rgb ghost;
};

TEST_F(Render, PlaybackDrawsGhostPlayedAndPartialSegments)
{
    // Four segments of 25 along one line; played up to the middle plus a partial piece of the third.
    const GhostCase cases[] = {
        {{0.055f, 0.06f, 0.065f}, {55, 56, 57}}, // dark: 0.16 lighter
        {{0.9f, 0.95f, 1.0f}, {189, 201, 214}},  // light: 0.16 darker
        {{0.1f, 0.4f, 0.95f}, {66, 143, 255}},   // dark on average, blue saturates at 1
    };
    for (const GhostCase& c : cases) {
        setSegments({{{-50, 0, 0}, {-25, 0, 0}},
                     {{-25, 0, 0}, {0, 0, 0}},
                     {{0, 0, 0}, {25, 0, 0}},
                     {{25, 0, 0}, {50, 0, 0}}},
                    {0x58C780FFu, 0x58C780FFu, 0x58C780FFu, 0x58C780FFu});
        std::copy(c.background, c.background + 3, view->display.backgroundColor);
        view->styles.playbackOn = true;
        view->styles.playbackMode = 1;
        view->drawn.ghostFirst = 0;
        view->drawn.ghostEnd = 4;
        view->drawn.playedFirst = 0;
        view->drawn.playedEnd = 2;
        PathVertex a = view->path.pathVertices[4];
        PathVertex b = a;
        b.x = 10.0f;
        view->drawn.playbackPartials = {a, b};
        view->drawn.playbackPartialsDirty = true;
        renderFront();
        const auto played = [&](float x) { return meanRow(static_cast<int>(64 + x * 1.28), kFeed); };
        EXPECT_NEAR(played(-40), 64.0, 1.0);
        EXPECT_NEAR(played(-10), 64.0, 1.0);
        EXPECT_NEAR(played(5), 64.0, 1.0);
        EXPECT_TRUE(colourAround(static_cast<int>(64 + 20 * 1.28), 64, c.ghost)) << c.background[0];
        EXPECT_TRUE(colourAround(static_cast<int>(64 + 40 * 1.28), 64, c.ghost)) << c.background[0];
        EXPECT_FALSE(colourAround(static_cast<int>(64 + 20 * 1.28), 64, kFeed));
    }
}

TEST_F(Render, PlaybackThroughTheSettersAndAHiddenMotionKind)
{
    // A rapid down at x = -40, then feed segments of 15, 25, 25 and 25 along y = 0.
    setSegments({{{-40, 40, 0}, {-40, 0, 0}},
                 {{-40, 0, 0}, {-25, 0, 0}},
                 {{-25, 0, 0}, {0, 0, 0}},
                 {{0, 0, 0}, {25, 0, 0}},
                 {{25, 0, 0}, {50, 0, 0}}},
                {0xEF6A67FFu, 0x58C780FFu, 0x58C780FFu, 0x58C780FFu, 0x58C780FFu});
    // Played up to x = 10: the rapid (40), two whole feeds (40) and 10 of the fourth segment.
    tp_set_playback_view(view, 1, 90.0, 500.0);
    const auto uploadsBefore = velmo::viewUploadCounters.pathVertices;
    renderFront();
    const Rgb ghost{55, 56, 57};
    const auto column = [](float x) { return static_cast<int>(64 + x * 1.28); };
    EXPECT_TRUE(colourAround(column(-10), 64, kFeed));
    EXPECT_TRUE(colourAround(column(5), 64, kFeed)); // the partial piece
    EXPECT_TRUE(colourAround(column(20), 64, ghost));
    EXPECT_TRUE(colourAround(column(-40), 64 + static_cast<int>(20 * 1.28), kRapid));

    // A playback step moves the ranges without a path upload.
    tp_set_playback_view(view, 1, 95.0, 500.0);
    renderFront();
    EXPECT_TRUE(colourAround(column(15), 64, kFeed));
    EXPECT_EQ(velmo::viewUploadCounters.pathVertices - uploadsBefore, 10u);

    // Hidden rapids leave the drawn list, which is uploaded again; the feeds keep their playback.
    tp_set_motion_visibility(view, 0, 1, 1);
    renderFront();
    EXPECT_FALSE(colourAround(column(-40), 64 + static_cast<int>(20 * 1.28), kRapid));
    EXPECT_TRUE(colourAround(column(-10), 64, kFeed));
    EXPECT_TRUE(colourAround(column(15), 64, kFeed));
    EXPECT_TRUE(colourAround(column(40), 64, ghost));
    EXPECT_EQ(velmo::viewUploadCounters.pathVertices - uploadsBefore, 18u);
}

TEST_F(Render, PlaybackRangesAreCutAtTheEndOfTheDrawnList)
{
    setSegments({{{-50, 0, 0}, {0, 0, 0}}, {{0, 0, 0}, {50, 0, 0}}}, {0x58C780FFu, 0x58C780FFu});
    view->styles.playbackOn = true;
    view->styles.playbackMode = 2;
    view->drawn.playedFirst = 1;
    view->drawn.playedEnd = 1000;
    renderFront();
    EXPECT_EQ(glGetError(), GLenum(GL_NO_ERROR));
    EXPECT_FALSE(colourAround(static_cast<int>(64 - 25 * 1.28), 64, kFeed));
    EXPECT_TRUE(colourAround(static_cast<int>(64 + 25 * 1.28), 64, kFeed));
}

TEST_F(Render, FramesUploadOnlyWhatChanged)
{
    setSegments({{{-50, 0, 0}, {0, 0, 0}}, {{0, 0, 0}, {50, 0, 0}}, {{50, 0, 0}, {50, 40, 0}}},
                {0x58C780FFu, 0x58C780FFu, 0x58C780FFu});
    auto& counters = velmo::viewUploadCounters;
    const auto before = counters.pathVertices;
    renderFront();
    EXPECT_EQ(counters.pathVertices - before, 6u);
    EXPECT_FALSE(view->drawn.pathVerticesDirty);
    renderFront();
    EXPECT_EQ(counters.pathVertices - before, 6u);

    // A playback step: new ranges and a new partial piece, and only the partial pair goes up.
    view->styles.playbackOn = true;
    view->styles.playbackMode = 2;
    view->drawn.playedFirst = 0;
    view->drawn.playedEnd = 1;
    view->drawn.playbackPartials = {view->path.pathVertices[2], view->path.pathVertices[2]};
    view->drawn.playbackPartials[1].x = 20.0f;
    view->drawn.playbackPartialsDirty = true;
    const auto partialsBefore = counters.partialVertices;
    renderFront();
    EXPECT_EQ(counters.pathVertices - before, 6u);
    EXPECT_EQ(counters.partialVertices - partialsBefore, 2u);
    EXPECT_TRUE(colourAround(static_cast<int>(64 + 10 * 1.28), 64, kFeed));
}

TEST_F(Render, FrameWithoutAContextChangesNothing)
{
    setSegments({{{-50, 0, 0}, {50, 0, 0}}}, {0x58C780FFu});
    const auto before = velmo::viewUploadCounters.pathVertices;
    velmo::test::HeadlessGl::releaseCurrent();
    renderFront();
    EXPECT_TRUE(view->drawn.pathVerticesDirty);
    EXPECT_EQ(view->buffers.pathBuffer, 0u);
    EXPECT_EQ(velmo::viewUploadCounters.pathVertices, before);

    // The next frame with a context uploads and draws the whole path.
    ASSERT_TRUE(gl->makeCurrent());
    renderFront();
    EXPECT_EQ(velmo::viewUploadCounters.pathVertices - before, 2u);
    EXPECT_FALSE(view->drawn.pathVerticesDirty);
    for (const int x : {20, 64, 108})
        EXPECT_TRUE(colourAround(x, 64, kFeed)) << x;
}

TEST_F(Render, StartPointDiscsFollowRapidVisibility)
{
    const float points[] = {20, 10, 0};
    ASSERT_EQ(tp_set_start_points(view, points, 1), 1);
    view->tool.diameter = 20.0f; // radius 3 x 1.28 pixels, clamped to 3
    renderFront();
    const int x = static_cast<int>(64 + 20 * 1.28);
    const int y = static_cast<int>(64 + 10 * 1.28);
    EXPECT_TRUE(near(at(x, y), {255, 55, 55}, 1));
    EXPECT_TRUE(near(at(x + 2, y), {255, 55, 55}, 1));
    EXPECT_TRUE(near(at(x + 5, y), kDefaultBackground, 1));

    view->styles.showRapid = false;
    renderFront();
    EXPECT_TRUE(near(at(x, y), kDefaultBackground, 1));
}

TEST_F(Render, PointMarksUseTheFilteredList)
{
    setSegments({{{-40, 0, 0}, {-20, 0, 0}}, {{20, 0, 0}, {40, 30, 0}}}, {0x58C780FFu, 0x58C780FFu});
    view->display.showPointMarks = true;
    view->display.lineWidth = 1.0f;
    renderFront();
    const int x0 = static_cast<int>(64 - 20 * 1.28);
    const int x1 = static_cast<int>(64 + 40 * 1.28);
    const int y1 = static_cast<int>(64 + 30 * 1.28);
    // Points are 6 pixels: a pixel two off the end of the line is still covered.
    EXPECT_TRUE(colourAround(x0 + 2, 64, kFeed));
    EXPECT_TRUE(colourAround(x1 + 2, y1, kFeed));

    view->drawn.pathFiltered = true;
    view->drawn.visiblePairs = {view->path.pathVertices[0], view->path.pathVertices[1]};
    view->drawn.visibleBlockEnds = {view->path.pathVertices[1]};
    view->drawn.pathVerticesDirty = true;
    renderFront();
    EXPECT_TRUE(colourAround(x0 + 2, 64, kFeed));
    EXPECT_FALSE(colourAround(x1 + 2, y1, kFeed));
    EXPECT_FALSE(colourAround(static_cast<int>(64 + 30 * 1.28), 64 + static_cast<int>(15 * 1.28), kFeed));
}

TEST_F(Render, HighlightIsDrawnWideOverThePath)
{
    setSegments({{{-50, 0, 0}, {50, 0, 0}}}, {0x58C780FFu});
    PathVertex a = view->path.pathVertices[0];
    PathVertex b = view->path.pathVertices[1];
    a.r = b.r = 255;
    a.g = b.g = 255;
    a.b = b.b = 0;
    view->drawn.highlightVertices = {a, b};
    view->drawn.highlightDirty = true;
    renderFront();
    // At least 4 pixels wide: two rows above and below the line centre.
    for (const int y : {63, 64, 65})
        EXPECT_TRUE(near(at(30, y), {255, 255, 0}, 1)) << y;

    // Its arrowhead: tip 0.58 along (x = 8), arms 10 pixels back and 4.5 aside.
    const int tip = static_cast<int>(64 + 8 * 1.28);
    EXPECT_TRUE(colourAround(tip - 9, 64 + 4, {255, 255, 0}));
    EXPECT_TRUE(colourAround(tip - 9, 64 - 4, {255, 255, 0}));
    // Direction arrows, when shown, replace the highlight arrows.
    view->display.showDirectionArrows = true;
    renderFront();
    EXPECT_FALSE(colourAround(tip - 9, 64 + 4, {255, 255, 0}));
}

TEST_F(Render, DirectionArrowsShowOnlyForShownMotion)
{
    // One rapid along +x; its arrows sit at 1/4, 2/4 and 3/4 with heads 10 pixels long.
    setSegments({{{-40, 0, 0}, {40, 0, 0}}}, {0xEF6A67FFu});
    view->display.showDirectionArrows = true;
    renderFront();
    ASSERT_EQ(view->path.directionArrows.size(), 3u);
    // The head's arms end 10 pixels behind and 4.5 pixels beside the tip at x = 0.
    EXPECT_TRUE(colourAround(64 - 9, 64 + 4, kRapid));
    EXPECT_TRUE(colourAround(64 - 9, 64 - 4, kRapid));

    view->styles.showRapid = false;
    renderFront();
    EXPECT_FALSE(colourAround(64 - 9, 64 + 4, kRapid));
}

TEST_F(Render, ZeroSizeFrameOrBadCameraDrawsNothing)
{
    setSegments({{{-50, 0, 0}, {50, 0, 0}}}, {0x58C780FFu});
    glClearColor(1, 1, 1, 1);
    glClear(GL_COLOR_BUFFER_BIT);
    tp_render(view, 0, kSize, 0, 0, 0, 100, 0, 0, 0);
    tp_render(view, kSize, -1, 0, 0, 0, 100, 0, 0, 0);
    tp_render(view, kSize, kSize, 0, 0, 0, NAN, 0, 0, 0);
    tp_render(nullptr, kSize, kSize, 0, 0, 0, 100, 0, 0, 0);
    EXPECT_TRUE(view->drawn.pathVerticesDirty);
    EXPECT_TRUE(near(at(64, 64), {255, 255, 255}, 0));
}

TEST_F(Render, HostGlStateIsLeftAsItWas)
{
    setSegments({{{-50, 0, 0}, {50, 0, 0}}}, {0x58C780FFu});
    const float points[] = {0, 0, 0};
    ASSERT_EQ(tp_set_start_points(view, points, 1), 1);
    view->display.showPointMarks = true;
    view->display.gradientOn = true;
    view->drawn.highlightVertices = {view->path.pathVertices[0], view->path.pathVertices[1]};
    const MeshInputVertex tri[] = {{-10, 0, -10, 0, -1, 0}, {10, 0, -10, 0, -1, 0}, {0, 0, 10, 0, -1, 0}};
    ASSERT_EQ(tp_add_machine_mesh(view, tri, 3, 0x808080FFu), 0);

    GLuint hostBuffer = 0;
    glGenBuffers(1, &hostBuffer);
    glBindBuffer(GL_ARRAY_BUFFER, hostBuffer);
    glClearColor(0.25f, 0.5f, 0.75f, 1.0f);
    glLineWidth(3.0f);
    glDepthFunc(GL_GREATER);
    glEnable(GL_BLEND);
    glViewport(2, 3, 40, 50);
    glMatrixMode(GL_PROJECTION);
    glLoadIdentity();
    glOrtho(-2, 2, -3, 3, -4, 4);
    glMatrixMode(GL_MODELVIEW);
    glLoadIdentity();
    glTranslatef(1, 2, 3);
    glMatrixMode(GL_TEXTURE);
    GLint modelviewDepth = 0;
    glGetIntegerv(GL_MODELVIEW_STACK_DEPTH, &modelviewDepth);

    for (const float diameter : {0.0f, 6.0f}) { // both tool branches of the frame's end
        view->tool.diameter = diameter;
        tp_render(view, kSize, kSize, 30, 20, 10, 100, 0, 0, 0);
        EXPECT_EQ(glGetError(), GLenum(GL_NO_ERROR));
        GLint value = 0;
        glGetIntegerv(GL_ARRAY_BUFFER_BINDING, &value);
        EXPECT_EQ(value, GLint(hostBuffer));
        glGetIntegerv(GL_DEPTH_FUNC, &value);
        EXPECT_EQ(value, GLint(GL_GREATER));
        glGetIntegerv(GL_MATRIX_MODE, &value);
        EXPECT_EQ(value, GLint(GL_TEXTURE));
        glGetIntegerv(GL_MODELVIEW_STACK_DEPTH, &value);
        EXPECT_EQ(value, modelviewDepth);
        GLint viewport[4];
        glGetIntegerv(GL_VIEWPORT, viewport);
        EXPECT_EQ(viewport[0], 2);
        EXPECT_EQ(viewport[3], 50);
        GLfloat f[16];
        glGetFloatv(GL_LINE_WIDTH, f);
        EXPECT_FLOAT_EQ(f[0], 3.0f);
        glGetFloatv(GL_COLOR_CLEAR_VALUE, f);
        EXPECT_FLOAT_EQ(f[1], 0.5f);
        glGetFloatv(GL_MODELVIEW_MATRIX, f);
        EXPECT_FLOAT_EQ(f[12], 1.0f);
        EXPECT_FLOAT_EQ(f[14], 3.0f);
        glGetFloatv(GL_PROJECTION_MATRIX, f);
        EXPECT_FLOAT_EQ(f[0], 0.5f);
        EXPECT_TRUE(glIsEnabled(GL_BLEND));
        EXPECT_FALSE(glIsEnabled(GL_DEPTH_TEST));
        EXPECT_FALSE(glIsEnabled(GL_LIGHTING));
        EXPECT_FALSE(glIsEnabled(GL_VERTEX_ARRAY));
    }
    glDeleteBuffers(1, &hostBuffer);
}

TEST_F(Render, FixtureTransformMovesThePathAndTheStackStaysBalanced)
{
    setSegments({{{-60, 0, 0}, {60, 0, 0}}}, {0x58C780FFu});
    // Machine translation (0, 0, 20) is stored-frame height +20.
    const float lift[12] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 20};
    tp_set_fixture_transform(view, lift, 1);
    view->tool.diameter = 5.0f;
    renderFront();
    EXPECT_NEAR(meanRow(64, kFeed), 64 + 20 * 1.28, 1.0);
    EXPECT_EQ(glGetError(), GLenum(GL_NO_ERROR));

    tp_set_fixture_transform(view, lift, 0);
    view->tool.diameter = 0.0f;
    renderFront();
    EXPECT_NEAR(meanRow(64, kFeed), 64.0, 1.0);
    EXPECT_EQ(glGetError(), GLenum(GL_NO_ERROR)); // no pop of a matrix that was not pushed
}

} // namespace

namespace {

TEST(RenderDestroy, DestroyDeletesTheFrameBuffers)
{
    velmo::test::HeadlessGl gl(16, 16);
    ASSERT_TRUE(gl.valid()) << gl.error();
    ToolpathView* view = tp_create();
    ASSERT_NE(view, nullptr);
    const SegmentCoords segment{{0, 0, 0}, {1, 1, 1}};
    const std::uint32_t color = 0x58C780FFu;
    const std::uint32_t id = 1;
    ASSERT_EQ(tp_set_segments(view, &segment, &color, &id, 1), 1);
    view->drawn.highlightVertices = view->path.pathVertices;
    view->styles.playbackOn = true;
    view->drawn.playbackPartials = view->path.pathVertices;
    const MeshInputVertex tri[] = {{0, 0, 0, 0, 0, 1}, {1, 0, 0, 0, 0, 1}, {0, 1, 0, 0, 0, 1}};
    ASSERT_EQ(tp_add_machine_mesh(view, tri, 3, 0x808080FFu), 0);
    tp_render(view, 16, 16, 0, 0, 0, 10, 0, 0, 0);
    const GLuint buffers[] = {view->buffers.pathBuffer, view->buffers.highlightBuffer,
                              view->buffers.playbackPartialsBuffer, view->machines.machineMeshes[0].buffer,
                              view->machines.machineMeshes[0].featureLines.buffer};
    for (const GLuint b : buffers)
        EXPECT_TRUE(glIsBuffer(b)) << b;
    tp_destroy(view);
    for (const GLuint b : buffers)
        EXPECT_FALSE(glIsBuffer(b)) << b;
}

} // namespace
