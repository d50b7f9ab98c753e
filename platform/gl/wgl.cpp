/*
 * Answers the Windows-shaped context calls through EGL first and GLX second, and lets tests
 * override limits and entry points. The overrides sit in one process-wide Seam: the test functions
 * change its lists under the mutex and then set an atomic flag. Lookups read that flag first, so
 * they take no lock while nothing is faked. getInteger falls through to the driver when no faked
 * value matches.
 */
#include "platform/gl/wgl.h"

#include <EGL/egl.h>
#include <GL/glx.h>

#include <atomic>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "platform/gl/gl_platform.h"

namespace velmo::gl {
namespace {

struct Seam {
    std::mutex mutex;
    std::vector<std::string> hidden;
    std::vector<std::pair<GLenum, GLint>> integers;
    // Only a shortcut past the lock; the lists themselves are read under the mutex.
    std::atomic<bool> active{false};
};

Seam& seam()
{
    static Seam instance;
    return instance;
}

bool hidden(const char* name)
{
    Seam& s = seam();
    if (!s.active.load(std::memory_order_acquire))
        return false;
    std::lock_guard lock(s.mutex);
    for (const std::string& h : s.hidden)
        if (h == name)
            return true;
    return false;
}

} // namespace

void getInteger(GLenum name, GLint* value)
{
    Seam& s = seam();
    if (s.active.load(std::memory_order_acquire)) {
        std::lock_guard lock(s.mutex);
        for (const auto& [n, v] : s.integers)
            if (n == name) {
                *value = v;
                return;
            }
    }
    glGetIntegerv(name, value);
}

void testHideEntryPoint(const char* name)
{
    Seam& s = seam();
    std::lock_guard lock(s.mutex);
    s.hidden.emplace_back(name);
    s.active.store(true, std::memory_order_release);
}

void testFakeInteger(GLenum name, GLint value)
{
    Seam& s = seam();
    std::lock_guard lock(s.mutex);
    for (auto& entry : s.integers)
        if (entry.first == name) {
            entry.second = value;
            // An entry exists only while active is set, since testResetSeam clears both under the
            // lock, so no store is needed.
            return;
        }
    s.integers.emplace_back(name, value);
    s.active.store(true, std::memory_order_release);
}

void testResetSeam()
{
    Seam& s = seam();
    std::lock_guard lock(s.mutex);
    s.hidden.clear();
    s.integers.clear();
    s.active.store(false, std::memory_order_release);
}

} // namespace velmo::gl

HGLRC wglGetCurrentContext()
{
    // The handle is the EGL or GLX context pointer under another type.
    if (EGLContext egl = eglGetCurrentContext(); egl != EGL_NO_CONTEXT)
        return reinterpret_cast<HGLRC>(egl);
    return reinterpret_cast<HGLRC>(glXGetCurrentContext());
}

PROC wglGetProcAddress(LPCSTR name)
{
    // Mesa resolves any name, known or not, with or without a context; a Windows driver answers
    // null without a context, and callers rely on that.
    if (!name || velmo::gl::hidden(name))
        return nullptr;
    if (eglGetCurrentContext() != EGL_NO_CONTEXT)
        return reinterpret_cast<PROC>(eglGetProcAddress(name));
    if (glXGetCurrentContext())
        return reinterpret_cast<PROC>(glXGetProcAddressARB(reinterpret_cast<const GLubyte*>(name)));
    return nullptr;
}
