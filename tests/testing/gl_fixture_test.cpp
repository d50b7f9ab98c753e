// The fixture itself: a real 4.3+ compatibility context on the software rasteriser, pixels and
// depths that read back as drawn (top row first), a PNG that decodes to the same pixels, and the
// pending-error check at the end of each test.
#include "testing/gl_fixture.h"

#include <gtest/gtest-spi.h>
#include <png.h>

#include <cstdio>
#include <cstring>
#include <filesystem>

using velmo::test::GlTest;
using velmo::test::HeadlessGl;

// Tests the GL fixture from the inside: colour, depth and PNG read-back against known drawings,
// then the error check in its TearDown. Single reads through pixel and depth count y from the
// bottom, while readRgba and readDepth return whole frames from the top row down. The
// PendingGlError cases leave an error behind, run TearDown by hand and catch the failures it
// reports. GL calls and the error flag belong to whichever context is current, so the cases with
// several contexts depend on the order of makeCurrent calls.
TEST_F(GlTest, CompatibilityContextOnSoftwareRasteriser)
{
    EXPECT_GE(gl->glVersion(), 43);
    EXPECT_TRUE(gl->compatibilityProfile());
    EXPECT_NE(gl->renderer().find("llvmpipe"), std::string::npos) << gl->renderer();
}

TEST_F(GlTest, ReadBackKeepsOrientation)
{
    // Bottom-left quadrant red through the scissor, the rest blue.
    glClearColor(0, 0, 1, 1);
    glClear(GL_COLOR_BUFFER_BIT);
    // The scissor box limits glClear as well as drawing; left enabled, it would clip later clears
    // too.
    glEnable(GL_SCISSOR_TEST);
    glScissor(0, 0, frameWidth / 2, frameHeight / 2);
    glClearColor(1, 0, 0, 1);
    glClear(GL_COLOR_BUFFER_BIT);
    glDisable(GL_SCISSOR_TEST);

    using Px = std::array<std::uint8_t, 4>;
    EXPECT_EQ(gl->pixel(0, 0), (Px{255, 0, 0, 255}));
    EXPECT_EQ(gl->pixel(frameWidth - 1, frameHeight - 1), (Px{0, 0, 255, 255}));

    const std::vector<std::uint8_t> rgba = gl->readRgba();
    ASSERT_EQ(rgba.size(), std::size_t(frameWidth * frameHeight * 4));
    const std::uint8_t* topLeft = rgba.data();
    // Start of the last row in memory, which is the bottom row of the picture.
    const std::uint8_t* bottomLeft = rgba.data() + std::size_t(frameHeight - 1) * frameWidth * 4;
    EXPECT_EQ(topLeft[0], 0);
    EXPECT_EQ(topLeft[2], 255);
    EXPECT_EQ(bottomLeft[0], 255);
    EXPECT_EQ(bottomLeft[2], 0);
}

TEST_F(GlTest, FixedFunctionTriangleIsRasterised)
{
    glClearColor(0, 0, 0, 1);
    glClear(GL_COLOR_BUFFER_BIT);
    // Half the frame is covered, below the diagonal from lower right to upper left, so one probe
    // near each of the other two corners tells inside from outside.
    glBegin(GL_TRIANGLES);
    glColor3f(0, 1, 0);
    glVertex2f(-1, -1);
    glVertex2f(1, -1);
    glVertex2f(-1, 1);
    glEnd();
    glFinish();
    using Px = std::array<std::uint8_t, 4>;
    EXPECT_EQ(gl->pixel(2, 2), (Px{0, 255, 0, 255}));
    EXPECT_EQ(gl->pixel(frameWidth - 2, frameHeight - 2), (Px{0, 0, 0, 255}));
}

TEST_F(GlTest, DepthReadsBackInWindowCoordinatesTopRowFirst)
{
    // With identity matrices a quad at z = 0.5 lands at window depth (0.5 + 1) / 2 = 0.75; the
    // cleared depth is 1. The quad covers the top half of the frame only.
    glClearDepth(1.0);
    glClear(GL_DEPTH_BUFFER_BIT);
    // GL writes depth only while the depth test is enabled; without it the quad would leave the
    // cleared 1.0 everywhere. GL_LESS then lets 0.75 through.
    glEnable(GL_DEPTH_TEST);
    glDepthFunc(GL_LESS);
    glBegin(GL_QUADS);
    glVertex3f(-1, 0, 0.5f);
    glVertex3f(1, 0, 0.5f);
    glVertex3f(1, 1, 0.5f);
    glVertex3f(-1, 1, 0.5f);
    glEnd();
    glDisable(GL_DEPTH_TEST);
    glFinish();

    // 24-bit depth: steps of 1 / (2^24 - 1).
    const float step = 1.0f / 16777215.0f;
    // Here y = frameHeight - 1 is the top row, inside the quad, and y = 0 is the bottom row, still
    // at the cleared depth.
    EXPECT_NEAR(gl->depth(0, frameHeight - 1), 0.75f, step);
    EXPECT_NEAR(gl->depth(frameWidth - 1, 0), 1.0f, step);

    const std::vector<float> depth = gl->readDepth();
    ASSERT_EQ(depth.size(), std::size_t(frameWidth * frameHeight));
    for (int y = 0; y < frameHeight; ++y) {
        // In the array y = 0 is the top row, so the quad fills the first half of the rows.
        const float expected = y < frameHeight / 2 ? 0.75f : 1.0f;
        // Four columns spread over the width are enough, as depth is constant along a row.
        for (int x = 0; x < frameWidth; x += frameWidth / 4)
            ASSERT_NEAR(depth[std::size_t(y) * frameWidth + x], expected, step) << x << "," << y;
    }
    // readDepth and depth agree, and colour read-back after a depth read is unaffected.
    EXPECT_EQ(depth[std::size_t(frameHeight - 1) * frameWidth + 3], gl->depth(3, 0));
    EXPECT_EQ(gl->readRgba().size(), std::size_t(frameWidth * frameHeight * 4));
}

// A test that leaves an error behind fails at TearDown, with the errors named; reported errors are
// cleared, so one test's error is not the next check's.
class PendingGlError : public GlTest {
protected:
    // Runs the fixture's TearDown early and demands exactly one non-fatal failure whose text
    // contains expected. gtest calls TearDown once more after the test body, so that second call
    // has to cope with a fixture already torn down.
    void tearDownExpectingFailure(const char* expected)
    {
        ::testing::TestPartResultArray failures;
        {
            ::testing::ScopedFakeTestPartResultReporter reporter(
                ::testing::ScopedFakeTestPartResultReporter::INTERCEPT_ONLY_CURRENT_THREAD, &failures);
            // Must run inside the reporter's scope, which diverts failures into the array; the
            // checks below stand outside it, or their own failures would be swallowed too.
            GlTest::TearDown();
        }
        ASSERT_EQ(failures.size(), 1);
        const std::string message = failures.GetTestPartResult(0).message();
        EXPECT_NE(message.find(expected), std::string::npos) << message;
        EXPECT_TRUE(failures.GetTestPartResult(0).nonfatally_failed());
    }
};

TEST_F(PendingGlError, LeftInTheFixtureContextFailsTheTest)
{
    // An unknown capability makes GL record the error and change nothing else.
    glEnable(0x7FFF); // GL_INVALID_ENUM
    tearDownExpectingFailure("GL error pending at the end of the test: 0x0500");
    // TearDown has given up the context by now, so gl must not be used after the helper.
    EXPECT_EQ(gl, nullptr);
}

TEST_F(PendingGlError, IsFoundWhateverContextTheTestLeftCurrent)
{
    glEnable(0x7FFF);
    HeadlessGl other(8, 8);
    ASSERT_TRUE(other.valid());
    ASSERT_TRUE(other.makeCurrent());
    // The error sits in the fixture's context, not in this one. TearDown can find it only by
    // making its own context current first.
    EXPECT_EQ(glGetError(), GLenum(GL_NO_ERROR));
    tearDownExpectingFailure("0x0500");
}

TEST_F(PendingGlError, NoneLeftPassesQuietly)
{
    glEnable(0x7FFF);
    // glGetError returns the flag and clears it, so TearDown finds nothing left to report.
    EXPECT_EQ(glGetError(), GLenum(GL_INVALID_ENUM));
    ::testing::TestPartResultArray failures;
    {
        ::testing::ScopedFakeTestPartResultReporter reporter(
            ::testing::ScopedFakeTestPartResultReporter::INTERCEPT_ONLY_CURRENT_THREAD, &failures);
        GlTest::TearDown();
    }
    EXPECT_EQ(failures.size(), 0);
}

TEST_F(GlTest, PngHoldsTheFrame)
{
    glClearColor(0.2f, 0.4f, 0.6f, 1);
    glClear(GL_COLOR_BUFFER_BIT);
    const std::string path =
        (std::filesystem::temp_directory_path() / ("velmo_fixture_" + std::to_string(::getpid()) + ".png")).string();
    ASSERT_TRUE(gl->writePng(path));

    png_image image;
    std::memset(&image, 0, sizeof image);
    image.version = PNG_IMAGE_VERSION;
    ASSERT_TRUE(png_image_begin_read_from_file(&image, path.c_str()));
    // Asks libpng for four bytes per pixel whatever the file stores, so that the buffer can be
    // compared with readRgba directly. The size macro below reads this field.
    image.format = PNG_FORMAT_RGBA;
    std::vector<std::uint8_t> decoded(PNG_IMAGE_SIZE(image));
    ASSERT_TRUE(png_image_finish_read(&image, nullptr, decoded.data(), 0, nullptr));
    // Removed before the comparisons, so a mismatch leaves no file behind.
    std::remove(path.c_str());
    EXPECT_EQ(int(image.width), frameWidth);
    EXPECT_EQ(int(image.height), frameHeight);
    EXPECT_EQ(decoded, gl->readRgba());
    EXPECT_NEAR(decoded[0], 51, 1);
    EXPECT_NEAR(decoded[1], 102, 1);
    EXPECT_NEAR(decoded[2], 153, 1);
}

TEST(HeadlessGlTest, UnwritablePngPathFails)
{
    HeadlessGl gl(8, 8);
    ASSERT_TRUE(gl.valid()) << gl.error();
    EXPECT_FALSE(gl.writePng("/nonexistent-dir/frame.png"));
}

TEST(HeadlessGlTest, TwoContextsKeepTheirOwnFrames)
{
    // Different sizes and colours make a mixed-up frame visible: the far corners read red in a and
    // green in b.
    HeadlessGl a(8, 8);
    HeadlessGl b(16, 16);
    ASSERT_TRUE(a.valid() && b.valid());
    ASSERT_TRUE(a.makeCurrent());
    glClearColor(1, 0, 0, 1);
    glClear(GL_COLOR_BUFFER_BIT);
    ASSERT_TRUE(b.makeCurrent());
    glClearColor(0, 1, 0, 1);
    glClear(GL_COLOR_BUFFER_BIT);
    ASSERT_TRUE(a.makeCurrent());
    EXPECT_EQ(a.pixel(7, 7)[0], 255);
    ASSERT_TRUE(b.makeCurrent());
    EXPECT_EQ(b.pixel(15, 15)[1], 255);
    // Releasing leaves the thread with no EGL context at all, rather than going back to a.
    HeadlessGl::releaseCurrent();
    EXPECT_EQ(eglGetCurrentContext(), EGL_NO_CONTEXT);
}
