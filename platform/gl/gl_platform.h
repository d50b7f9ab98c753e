// What the GL code needs beside the two context functions: limit queries that tests can fake,
// and a typed entry-point lookup.
#pragma once

#include <GL/gl.h>

#include "platform/gl/wgl.h"

namespace velmo::gl {

// glGetIntegerv with the test seam's faked values applied. A faked name sets *value and makes no
// GL call.
void getInteger(GLenum name, GLint* value);

// wglGetProcAddress cast to the pointer type of the caller's choice.
template <class Fn>
Fn lookup(const char* name)
{
    // Through void(*)(), the one function type every other may be cast from without a warning.
    return reinterpret_cast<Fn>(reinterpret_cast<void (*)()>(wglGetProcAddress(name)));
}

// Test seam. Real drivers (Mesa's especially) hand out a pointer for every name, so the paths
// that handle a missing entry point or a small GL limit can only be reached by pretending.
// Process-wide; meant for tests only.
void testHideEntryPoint(const char* name);      // later lookups of name answer null
void testFakeInteger(GLenum name, GLint value); // later getInteger(name) answers value
void testResetSeam();                           // forget every hidden name and faked value

} // namespace velmo::gl
