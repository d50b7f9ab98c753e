/*
 * Draws a toolpath view without a window and saves the picture as a PNG. renderViewToPng first
 * builds a HeadlessContext, whose constructor makes an OpenGL context current and leaves its own
 * framebuffer bound. It then renders, reads the pixels back and hands them to writePng. The
 * context is a local object, so it lives through rendering and reading and is torn down on each
 * way out. A missing context or an unwritten file gives a printed message and false.
 */
#include "offscreen_png.h"

#include <EGL/egl.h>
#include <EGL/eglext.h>
#include <GL/gl.h>
#include <GL/glext.h>
#include <png.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

// A compatibility-profile context on Mesa's surfaceless platform, drawing into renderbuffers.
class HeadlessContext {
public:
    // A failing step returns early and leaves ready_ false, so ready() must be asked before any GL
    // call is made.
    HeadlessContext(int width, int height)
    {
        // The final 0 keeps a value already present in the environment, so a user can still
        // override the software renderer. It is set ahead of the EGL calls so that they see it.
        setenv("LIBGL_ALWAYS_SOFTWARE", "1", 0);
        // Asked without a display, EGL lists its client extensions, or answers null if it cannot.
        const char* extensions = eglQueryString(EGL_NO_DISPLAY, EGL_EXTENSIONS);
        if (!extensions || !std::strstr(extensions, "EGL_MESA_platform_surfaceless"))
            return;
        auto getPlatformDisplay = reinterpret_cast<PFNEGLGETPLATFORMDISPLAYEXTPROC>(
            eglGetProcAddress("eglGetPlatformDisplayEXT"));
        if (!getPlatformDisplay)
            return;
        display_ = getPlatformDisplay(EGL_PLATFORM_SURFACELESS_MESA, EGL_DEFAULT_DISPLAY, nullptr);
        if (display_ == EGL_NO_DISPLAY || !eglInitialize(display_, nullptr, nullptr) || !eglBindAPI(EGL_OPENGL_API))
            return;
        const EGLint configAttributes[] = {EGL_RENDERABLE_TYPE, EGL_OPENGL_BIT, EGL_NONE};
        EGLConfig config = nullptr;
        EGLint count = 0;
        if (!eglChooseConfig(display_, configAttributes, &config, 1, &count) || count < 1)
            config = nullptr; // a context without a config is accepted on the surfaceless platform
        const EGLint contextAttributes[] = {EGL_CONTEXT_MAJOR_VERSION,
                                            4,
                                            EGL_CONTEXT_MINOR_VERSION,
                                            3,
                                            EGL_CONTEXT_OPENGL_PROFILE_MASK,
                                            EGL_CONTEXT_OPENGL_COMPATIBILITY_PROFILE_BIT,
                                            EGL_NONE};
        context_ = eglCreateContext(display_, config, EGL_NO_CONTEXT, contextAttributes);
        // No surfaces are given, since drawing goes to the framebuffer object built below.
        if (context_ == EGL_NO_CONTEXT || !eglMakeCurrent(display_, EGL_NO_SURFACE, EGL_NO_SURFACE, context_))
            return;
        glGenRenderbuffers(2, renderbuffers_);
        glBindRenderbuffer(GL_RENDERBUFFER, renderbuffers_[0]);
        glRenderbufferStorage(GL_RENDERBUFFER, GL_RGBA8, width, height);
        glBindRenderbuffer(GL_RENDERBUFFER, renderbuffers_[1]);
        glRenderbufferStorage(GL_RENDERBUFFER, GL_DEPTH24_STENCIL8, width, height);
        glGenFramebuffers(1, &framebuffer_);
        glBindFramebuffer(GL_FRAMEBUFFER, framebuffer_);
        glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_RENDERBUFFER, renderbuffers_[0]);
        glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_DEPTH_STENCIL_ATTACHMENT, GL_RENDERBUFFER, renderbuffers_[1]);
        ready_ = glCheckFramebufferStatus(GL_FRAMEBUFFER) == GL_FRAMEBUFFER_COMPLETE;
    }
    ~HeadlessContext()
    {
        if (context_ == EGL_NO_CONTEXT)
            return;
        // A zero name means the constructor stopped before the GL set-up, perhaps with no current
        // context, so GL calls are skipped.
        if (framebuffer_ != 0) {
            glBindFramebuffer(GL_FRAMEBUFFER, 0);
            glDeleteFramebuffers(1, &framebuffer_);
            glDeleteRenderbuffers(2, renderbuffers_);
        }
        eglMakeCurrent(display_, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
        eglDestroyContext(display_, context_);
    }
    // A copy would delete the same context and GL objects twice.
    HeadlessContext(const HeadlessContext&) = delete;
    HeadlessContext& operator=(const HeadlessContext&) = delete;

    bool ready() const { return ready_; }

private:
    EGLDisplay display_ = EGL_NO_DISPLAY;
    EGLContext context_ = EGL_NO_CONTEXT;
    GLuint framebuffer_ = 0;
    GLuint renderbuffers_[2] = {0, 0};
    bool ready_ = false;
};

bool writePng(const char* path, int width, int height, const std::vector<unsigned char>& bottomUp)
{
    std::FILE* file = std::fopen(path, "wb");
    if (!file)
        return false;
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png ? png_create_info_struct(png) : nullptr;
    bool ok = false;
    // libpng reports errors by jumping back here with a nonzero value, which skips the block. ok
    // is set after the last write call, so after a jump it still holds false.
    if (info && setjmp(png_jmpbuf(png)) == 0) {
        png_init_io(png, file);
        png_set_IHDR(png, info, static_cast<png_uint_32>(width), static_cast<png_uint_32>(height), 8,
                     PNG_COLOR_TYPE_RGBA, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
        png_write_info(png, info);
        // Four bytes per RGBA pixel: a width of 640 gives 2560 bytes, and with height 480 the
        // first row written starts at 479 * 2560.
        const std::size_t row = static_cast<std::size_t>(width) * 4;
        for (int y = height - 1; y >= 0; --y) // GL rows run bottom up, PNG rows top down
            png_write_row(png, bottomUp.data() + row * static_cast<std::size_t>(y));
        png_write_end(png, nullptr);
        ok = true;
    }
    png_destroy_write_struct(&png, &info);
    // The file is closed whatever ok holds, and a failed close, such as a last flush to a full
    // disk, also counts as failure.
    return std::fclose(file) == 0 && ok;
}

} // namespace

bool renderViewToPng(ToolpathView* view, int width, int height, const char* path)
{
    HeadlessContext context(width, height);
    if (!context.ready()) {
        std::puts("no headless OpenGL 4.3 compatibility context: no picture written");
        return false;
    }
    float b[6];
    tp_bounds(view, b);
    // The floor of 1 keeps the view size above zero for an empty or single-point path. Bounds of
    // 40 by 11 by 40 give 40, so 1.4 * 40 = 56 is passed on.
    const float extent = std::max({b[3] - b[0], b[4] - b[1], b[5] - b[2], 1.0f});
    // From the front right, 35 degrees above the machine table.
    tp_render(view, width, height, -30.0f, 35.0f, 0.0f, 1.4f * extent, 0.5f * (b[0] + b[3]), 0.5f * (b[1] + b[4]),
              0.5f * (b[2] + b[5]));
    std::vector<unsigned char> pixels(static_cast<std::size_t>(width) * static_cast<std::size_t>(height) * 4);
    // Rows are packed without padding, the layout writePng indexes.
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glReadPixels(0, 0, width, height, GL_RGBA, GL_UNSIGNED_BYTE, pixels.data());
    if (!writePng(path, width, height, pixels)) {
        std::printf("cannot write %s\n", path);
        return false;
    }
    std::printf("picture: %s (%d x %d)\n", path, width, height);
    return true;
}
