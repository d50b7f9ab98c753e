// The two context functions the GL code calls, with the names and shapes a Windows host's
// OpenGL layer gives them. On Linux they answer through EGL, or GLX when a GLX context is
// current, so the drawing and compute code reads the same on both systems.
#pragma once

#include <cstdint>

typedef struct HGLRC__* HGLRC;
typedef const char* LPCSTR;
typedef std::intptr_t (*PROC)();

// The context current on the calling thread, or null.
HGLRC wglGetCurrentContext();

// The named GL entry point of the current context, or null when no context is current, the
// name is null, or the name was hidden through the test seam (see gl_platform.h).
PROC wglGetProcAddress(LPCSTR name);
