// The fixture itself: a real 4.3+ compatibility context on the software rasteriser, pixels that
// read back as drawn (top row first), and a PNG that decodes to the same pixels.
#include "support/gl_fixture.h"

#include <png.h>

#include <cstdio>
#include <cstring>
#include <filesystem>

using velmo::test::GlTest;
using velmo::test::HeadlessGl;

// Checks the headless GL fixture by drawing with plain GL calls and comparing what comes back
// through pixel, readRgba and writePng. pixel counts y from the bottom as GL does, while readRgba
// starts with the top row, so the same corner has a different position in each. The GlTest cases
// draw in the fixture's own context; the HeadlessGlTest cases build their own and must make one
// current before drawing in it or reading it.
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
    // glClear honours the scissor box, so the second clear reaches only the lower left quadrant.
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
    // Skips all rows but the last, at four bytes per pixel.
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
    // No matrix is set, so the coordinates are clip space. The long edge runs from lower right to
    // upper left, which puts (2, 2) inside and the opposite corner outside.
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

TEST_F(GlTest, PngHoldsTheFrame)
{
    glClearColor(0.2f, 0.4f, 0.6f, 1);
    glClear(GL_COLOR_BUFFER_BIT);
    const std::string path =
        (std::filesystem::temp_directory_path() / ("velmo_fixture_" + std::to_string(::getpid()) + ".png")).string();
    ASSERT_TRUE(gl->writePng(path));

    png_image image;
    // libpng's simplified API wants the struct zeroed and its version set before reading begins.
    std::memset(&image, 0, sizeof image);
    image.version = PNG_IMAGE_VERSION;
    ASSERT_TRUE(png_image_begin_read_from_file(&image, path.c_str()));
    // Must come after the header is read, which fills in the file's own format, and before
    // PNG_IMAGE_SIZE, which depends on it.
    image.format = PNG_FORMAT_RGBA;
    std::vector<std::uint8_t> decoded(PNG_IMAGE_SIZE(image));
    ASSERT_TRUE(png_image_finish_read(&image, nullptr, decoded.data(), 0, nullptr));
    std::remove(path.c_str());
    EXPECT_EQ(int(image.width), frameWidth);
    EXPECT_EQ(int(image.height), frameHeight);
    EXPECT_EQ(decoded, gl->readRgba());
    // 0.2, 0.4 and 0.6 of 255 are 51, 102 and 153; the margin of 1 allows for rounding.
    EXPECT_NEAR(decoded[0], 51, 1);
    EXPECT_NEAR(decoded[1], 102, 1);
    EXPECT_NEAR(decoded[2], 153, 1);
}

TEST(HeadlessGlTest, UnwritablePngPathFails)
{
    HeadlessGl gl(8, 8);
    // Rules out a broken context as the reason for the failed write.
    ASSERT_TRUE(gl.valid()) << gl.error();
    EXPECT_FALSE(gl.writePng("/nonexistent-dir/frame.png"));
}

TEST(HeadlessGlTest, TwoContextsKeepTheirOwnFrames)
{
    HeadlessGl a(8, 8);
    HeadlessGl b(16, 16);
    ASSERT_TRUE(a.valid() && b.valid());
    ASSERT_TRUE(a.makeCurrent());
    glClearColor(1, 0, 0, 1);
    glClear(GL_COLOR_BUFFER_BIT);
    ASSERT_TRUE(b.makeCurrent());
    glClearColor(0, 1, 0, 1);
    glClear(GL_COLOR_BUFFER_BIT);
    // Reads a only after b was drawn, so a shared frame would show green here.
    ASSERT_TRUE(a.makeCurrent());
    EXPECT_EQ(a.pixel(7, 7)[0], 255);
    ASSERT_TRUE(b.makeCurrent());
    EXPECT_EQ(b.pixel(15, 15)[1], 255);
    HeadlessGl::releaseCurrent();
    EXPECT_EQ(eglGetCurrentContext(), EGL_NO_CONTEXT);
}
