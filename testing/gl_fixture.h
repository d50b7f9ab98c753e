// Headless OpenGL for tests: a compatibility-profile context on Mesa's software rasteriser through
// the EGL surfaceless platform (no display, no GPU), drawing into an offscreen framebuffer whose
// colour and depth can be read back, and the colour written as a PNG.
#pragma once

#include <EGL/egl.h>
#include <GL/gl.h>
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace velmo::test {

class HeadlessGl {
public:
    // Creates the context and the framebuffer and makes both current; check valid().
    explicit HeadlessGl(int width = 64, int height = 64);
    ~HeadlessGl();
    HeadlessGl(const HeadlessGl&) = delete;
    HeadlessGl& operator=(const HeadlessGl&) = delete;

    bool valid() const { return context_ != EGL_NO_CONTEXT && framebuffer_ != 0; }
    const std::string& error() const { return error_; }

    // Makes this context current on the calling thread and binds its framebuffer and viewport.
    bool makeCurrent();
    // Leaves no EGL context current on the calling thread.
    static void releaseCurrent();

    int width() const { return width_; }
    int height() const { return height_; }
    GLuint framebuffer() const { return framebuffer_; }
    int glVersion() const { return major_ * 10 + minor_; } // 45 for 4.5
    bool compatibilityProfile() const { return compatibility_; }
    std::string renderer() const;

    // The framebuffer's colour as RGBA bytes, top row first.
    std::vector<std::uint8_t> readRgba() const;
    // One pixel in GL's convention: x from the left, y from the bottom.
    std::array<std::uint8_t, 4> pixel(int x, int y) const;
    // The framebuffer's depth in window coordinates (0 near, 1 far; 24 bits), top row first.
    std::vector<float> readDepth() const;
    // The depth of one pixel, in pixel()'s convention.
    float depth(int x, int y) const;
    // Writes the current frame as an RGBA PNG; false when the file cannot be written.
    bool writePng(const std::string& path) const;

private:
    int width_;
    int height_;
    int major_ = 0;
    int minor_ = 0;
    bool compatibility_ = false;
    EGLDisplay display_ = EGL_NO_DISPLAY;
    EGLContext context_ = EGL_NO_CONTEXT;
    GLuint framebuffer_ = 0;
    GLuint colour_ = 0;
    GLuint depth_ = 0;
    std::string error_;
};

// Writes RGBA bytes (top row first) as a PNG.
bool writePng(const std::string& path, int width, int height, const std::vector<std::uint8_t>& rgba);

// Base for tests that draw: a current context with a small framebuffer in every test. TearDown
// fails the test when a GL error is pending in that context (the code under test left it, or the
// test did), and writes a PNG of the frame ("<suite>.<test>.png" in the working directory) when
// the test failed.
class GlTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    int frameWidth = 64;
    int frameHeight = 64;
    std::unique_ptr<HeadlessGl> gl;
};

} // namespace velmo::test
