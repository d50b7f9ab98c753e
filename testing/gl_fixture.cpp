/*
 * Gives tests an OpenGL context with no window and a framebuffer whose pixels and depths can be
 * read back. The HeadlessGl constructor opens a surfaceless EGL display, creates a context, makes
 * it current and builds the framebuffer, stopping with an error text at the first step that fails.
 * Drawing and reading need that context current, which makeCurrent restores. GlTest builds one
 * instance for each test, then reports leftover GL errors and saves a picture when the test has
 * failed.
 */
#include "testing/gl_fixture.h"

#include <EGL/eglext.h>
#include <GL/glext.h>
#include <png.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace velmo::test {
namespace {

// The display stays initialised for the life of the process: terminating it unloads the driver,
// and allocations the driver keeps for the process could then no longer be told apart from ours
// by the leak checker (their stacks would point into an unloaded module).
EGLDisplay openDisplay(std::string& error)
{
    // The software rasteriser everywhere, so frames are the same on every machine.
    setenv("LIBGL_ALWAYS_SOFTWARE", "1", 0);
    // The last argument 0 keeps a value already in the environment, so a user can still choose
    // another driver. Both variables must be set before EGL loads a driver.
    setenv("GALLIUM_DRIVER", "llvmpipe", 0);
    // Asking without a display returns the client extensions, or null where EGL does not support
    // that query.
    const char* extensions = eglQueryString(EGL_NO_DISPLAY, EGL_EXTENSIONS);
    if (!extensions || !std::strstr(extensions, "EGL_MESA_platform_surfaceless")) {
        error = "EGL_MESA_platform_surfaceless is not available";
        return EGL_NO_DISPLAY;
    }
    // An extension entry point, so it is looked up at run time and not linked directly.
    auto getPlatformDisplay = reinterpret_cast<PFNEGLGETPLATFORMDISPLAYEXTPROC>(
        eglGetProcAddress("eglGetPlatformDisplayEXT"));
    if (!getPlatformDisplay) {
        error = "eglGetPlatformDisplayEXT is missing";
        return EGL_NO_DISPLAY;
    }
    EGLDisplay display = getPlatformDisplay(EGL_PLATFORM_SURFACELESS_MESA, EGL_DEFAULT_DISPLAY, nullptr);
    if (display == EGL_NO_DISPLAY) {
        error = "no surfaceless EGL display";
        return EGL_NO_DISPLAY;
    }
    EGLint major = 0;
    EGLint minor = 0;
    if (!eglInitialize(display, &major, &minor)) {
        error = "eglInitialize failed";
        return EGL_NO_DISPLAY;
    }
    return display;
}

} // namespace

HeadlessGl::HeadlessGl(int width, int height) : width_(width), height_(height)
{
    display_ = openDisplay(error_);
    if (display_ == EGL_NO_DISPLAY)
        return;
    // eglCreateContext makes a context for the bound API, and EGL's default is OpenGL ES, so this
    // has to come first.
    if (!eglBindAPI(EGL_OPENGL_API)) {
        error_ = "eglBindAPI(EGL_OPENGL_API) failed";
        return;
    }
    const EGLint configAttributes[] = {EGL_RENDERABLE_TYPE, EGL_OPENGL_BIT, EGL_NONE};
    EGLConfig config = nullptr;
    EGLint count = 0;
    if (!eglChooseConfig(display_, configAttributes, &config, 1, &count) || count < 1)
        config = nullptr; // EGL_KHR_no_config_context: Mesa accepts a context without a config
    const EGLint contextAttributes[] = {EGL_CONTEXT_MAJOR_VERSION,
                                        4,
                                        EGL_CONTEXT_MINOR_VERSION,
                                        3,
                                        EGL_CONTEXT_OPENGL_PROFILE_MASK,
                                        EGL_CONTEXT_OPENGL_COMPATIBILITY_PROFILE_BIT,
                                        EGL_NONE};
    context_ = eglCreateContext(display_, config, EGL_NO_CONTEXT, contextAttributes);
    if (context_ == EGL_NO_CONTEXT) {
        error_ = "no OpenGL 4.3 compatibility context (EGL error " + std::to_string(eglGetError()) + ")";
        return;
    }
    // Without a surface there is no default framebuffer to draw to, which is why the renderbuffers
    // below are needed.
    if (!eglMakeCurrent(display_, EGL_NO_SURFACE, EGL_NO_SURFACE, context_)) {
        error_ = "eglMakeCurrent failed";
        return;
    }
    // The driver may return a later compatible version than the one requested, so the real one is
    // read back.
    glGetIntegerv(GL_MAJOR_VERSION, &major_);
    glGetIntegerv(GL_MINOR_VERSION, &minor_);
    GLint profile = 0;
    glGetIntegerv(GL_CONTEXT_PROFILE_MASK, &profile);
    compatibility_ = (profile & GL_CONTEXT_COMPATIBILITY_PROFILE_BIT) != 0;

    glGenRenderbuffers(1, &colour_);
    glBindRenderbuffer(GL_RENDERBUFFER, colour_);
    glRenderbufferStorage(GL_RENDERBUFFER, GL_RGBA8, width_, height_);
    glGenRenderbuffers(1, &depth_);
    glBindRenderbuffer(GL_RENDERBUFFER, depth_);
    // Depth and stencil share one buffer, attached below at the combined attachment point.
    glRenderbufferStorage(GL_RENDERBUFFER, GL_DEPTH24_STENCIL8, width_, height_);
    glBindRenderbuffer(GL_RENDERBUFFER, 0);
    glGenFramebuffers(1, &framebuffer_);
    glBindFramebuffer(GL_FRAMEBUFFER, framebuffer_);
    glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_RENDERBUFFER, colour_);
    glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_DEPTH_STENCIL_ATTACHMENT, GL_RENDERBUFFER, depth_);
    if (glCheckFramebufferStatus(GL_FRAMEBUFFER) != GL_FRAMEBUFFER_COMPLETE) {
        error_ = "offscreen framebuffer is incomplete";
        glDeleteFramebuffers(1, &framebuffer_);
        // Zeroed so that the destructor does not delete it a second time; the renderbuffers are
        // still released there.
        framebuffer_ = 0;
        return;
    }
    glViewport(0, 0, width_, height_);
    glClearColor(0, 0, 0, 1);
    // New renderbuffer storage has undefined contents, so a test that draws nothing would
    // otherwise read arbitrary pixels.
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT | GL_STENCIL_BUFFER_BIT);
    glFinish();
}

HeadlessGl::~HeadlessGl()
{
    if (context_ != EGL_NO_CONTEXT) {
        // GL names can be deleted only while their context is current, and the test may have left
        // another one current or none.
        if (eglMakeCurrent(display_, EGL_NO_SURFACE, EGL_NO_SURFACE, context_)) {
            glBindFramebuffer(GL_FRAMEBUFFER, 0);
            if (framebuffer_)
                glDeleteFramebuffers(1, &framebuffer_);
            if (colour_)
                glDeleteRenderbuffers(1, &colour_);
            if (depth_)
                glDeleteRenderbuffers(1, &depth_);
        }
        // A context that is still current is only marked for destruction, so it is released first.
        // The display is left open on purpose.
        eglMakeCurrent(display_, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
        eglDestroyContext(display_, context_);
    }
}

bool HeadlessGl::makeCurrent()
{
    if (!valid() || !eglMakeCurrent(display_, EGL_NO_SURFACE, EGL_NO_SURFACE, context_))
        return false;
    // Restores the framebuffer and viewport, which a test may have changed; other GL state stays
    // as it was left.
    glBindFramebuffer(GL_FRAMEBUFFER, framebuffer_);
    glViewport(0, 0, width_, height_);
    return true;
}

void HeadlessGl::releaseCurrent()
{
    // Works from the thread's current display, so it releases whichever context is current, not
    // just one made by this class.
    EGLDisplay display = eglGetCurrentDisplay();
    if (display != EGL_NO_DISPLAY)
        eglMakeCurrent(display, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
}

std::string HeadlessGl::renderer() const
{
    // The query gives null when no context is current, and building a std::string from null is
    // undefined.
    const GLubyte* text = glGetString(GL_RENDERER);
    return text ? reinterpret_cast<const char*>(text) : "";
}

std::vector<std::uint8_t> HeadlessGl::readRgba() const
{
    const std::size_t row = static_cast<std::size_t>(width_) * 4;
    std::vector<std::uint8_t> bottomUp(row * static_cast<std::size_t>(height_));
    // This binding and the pack alignment stay in place after the call.
    glBindFramebuffer(GL_READ_FRAMEBUFFER, framebuffer_);
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glReadPixels(0, 0, width_, height_, GL_RGBA, GL_UNSIGNED_BYTE, bottomUp.data());
    std::vector<std::uint8_t> topDown(bottomUp.size());
    // GL returns the bottom row first while images start at the top. With height 3, output row 0
    // is read row 2.
    for (int y = 0; y < height_; ++y)
        std::memcpy(topDown.data() + row * static_cast<std::size_t>(y),
                    bottomUp.data() + row * static_cast<std::size_t>(height_ - 1 - y), row);
    return topDown;
}

// Here y counts from the bottom, as in GL. Row r of readRgba is found at y = height - 1 - r.
std::array<std::uint8_t, 4> HeadlessGl::pixel(int x, int y) const
{
    std::array<std::uint8_t, 4> rgba{};
    glBindFramebuffer(GL_READ_FRAMEBUFFER, framebuffer_);
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glReadPixels(x, y, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, rgba.data());
    return rgba;
}

// Depths come row by row from the top like readRgba, one float per pixel between 0 and 1.
std::vector<float> HeadlessGl::readDepth() const
{
    const std::size_t row = static_cast<std::size_t>(width_);
    std::vector<float> bottomUp(row * static_cast<std::size_t>(height_));
    glBindFramebuffer(GL_READ_FRAMEBUFFER, framebuffer_);
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glReadPixels(0, 0, width_, height_, GL_DEPTH_COMPONENT, GL_FLOAT, bottomUp.data());
    std::vector<float> topDown(bottomUp.size());
    for (int y = 0; y < height_; ++y)
        std::memcpy(topDown.data() + row * static_cast<std::size_t>(y),
                    bottomUp.data() + row * static_cast<std::size_t>(height_ - 1 - y), row * sizeof(float));
    return topDown;
}

// Takes y from the bottom, as pixel does, and not in the row order of readDepth.
float HeadlessGl::depth(int x, int y) const
{
    float value = 0.0f;
    glBindFramebuffer(GL_READ_FRAMEBUFFER, framebuffer_);
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glReadPixels(x, y, 1, 1, GL_DEPTH_COMPONENT, GL_FLOAT, &value);
    return value;
}

bool HeadlessGl::writePng(const std::string& path) const
{
    // The qualified name is needed because the member of the same name hides the free function.
    return velmo::test::writePng(path, width_, height_, readRgba());
}

bool writePng(const std::string& path, int width, int height, const std::vector<std::uint8_t>& rgba)
{
    // The cast makes the product size_t, so large dimensions do not overflow int.
    if (width <= 0 || height <= 0 || rgba.size() < static_cast<std::size_t>(width) * height * 4)
        return false;
    png_image image;
    // libpng's simplified API requires the structure to be zeroed, apart from the version, before
    // use.
    std::memset(&image, 0, sizeof image);
    image.version = PNG_IMAGE_VERSION;
    image.width = static_cast<png_uint_32>(width);
    image.height = static_cast<png_uint_32>(height);
    image.format = PNG_FORMAT_RGBA;
    // Row stride 0 means tightly packed rows, top row first, which matches what readRgba returns.
    const int ok = png_image_write_to_file(&image, path.c_str(), 0, rgba.data(), 0, nullptr);
    png_image_free(&image);
    return ok != 0;
}

void GlTest::SetUp()
{
    gl = std::make_unique<HeadlessGl>(frameWidth, frameHeight);
    // A fatal failure in SetUp makes GoogleTest skip the test body, so tests can rely on a working
    // context.
    ASSERT_TRUE(gl->valid()) << gl->error();
}

void GlTest::TearDown()
{
    // TearDown runs even after a failed SetUp, when there is no context to question.
    if (!gl || !gl->valid())
        return;
    // Errors are read from the fixture's own context, whatever the test left current.
    if (gl->makeCurrent()) {
        std::string pending;
        // Several errors can be pending at once, so they are drained one by one. The limit stops
        // the loop if the driver keeps reporting an error.
        for (int i = 0; i < 16; ++i) {
            const GLenum error = glGetError();
            if (error == GL_NO_ERROR)
                break;
            char code[16];
            std::snprintf(code, sizeof code, " 0x%04X", error);
            pending += code;
        }
        if (!pending.empty())
            ADD_FAILURE() << "GL error pending at the end of the test:" << pending;
    }
    // A GL error reported just above counts as a failure too, so it also produces a picture.
    if (HasFailure() && gl->makeCurrent()) {
        const ::testing::TestInfo* info = ::testing::UnitTest::GetInstance()->current_test_info();
        // Names of parameterised tests contain slashes, which would be read as directories; they
        // become underscores below.
        std::string name = std::string(info->test_suite_name()) + "." + info->name() + ".png";
        for (char& c : name)
            if (c == '/')
                c = '_';
        gl->writePng(name);
    }
    gl.reset();
}

} // namespace velmo::test
