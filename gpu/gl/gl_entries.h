// The GL entry points above OpenGL 1.1 that the library calls, looked up by name in the host's
// current context and kept process-wide.
#pragma once

#include <GL/gl.h>
#include <GL/glext.h>

#include <span>

#include "platform/gl/gl_platform.h"

namespace velmo {

// The sets the loaders below look up. An entry point may belong to several sets and be required
// by only some of them.
enum GlEntrySet : unsigned {
    glBufferSet = 1u,
    glShaderSet = 2u,
    glQuerySet = 4u,
    glFenceSet = 8u,
};

// Every entry point the library calls, one line each: table member, pointer type, GL name, the sets
// that look it up and the sets that fail without it.
// clang-format off
#define VELMO_GL_ENTRY_POINTS(X) \
    X(genBuffers,          PFNGLGENBUFFERSPROC,          "glGenBuffers",          glBufferSet,               glBufferSet) \
    X(deleteBuffers,       PFNGLDELETEBUFFERSPROC,       "glDeleteBuffers",       glBufferSet,               glBufferSet) \
    X(bindBuffer,          PFNGLBINDBUFFERPROC,          "glBindBuffer",          glBufferSet,               glBufferSet) \
    X(bufferData,          PFNGLBUFFERDATAPROC,          "glBufferData",          glBufferSet,               glBufferSet) \
    X(bufferSubData,       PFNGLBUFFERSUBDATAPROC,       "glBufferSubData",       glBufferSet,               glBufferSet) \
    X(useProgram,          PFNGLUSEPROGRAMPROC,          "glUseProgram",          glBufferSet | glShaderSet, glShaderSet) \
    X(getBufferSubData,    PFNGLGETBUFFERSUBDATAPROC,    "glGetBufferSubData",    glShaderSet,               glShaderSet) \
    X(bindBufferBase,      PFNGLBINDBUFFERBASEPROC,      "glBindBufferBase",      glShaderSet,               glShaderSet) \
    X(createShader,        PFNGLCREATESHADERPROC,        "glCreateShader",        glShaderSet,               glShaderSet) \
    X(shaderSource,        PFNGLSHADERSOURCEPROC,        "glShaderSource",        glShaderSet,               glShaderSet) \
    X(compileShader,       PFNGLCOMPILESHADERPROC,       "glCompileShader",       glShaderSet,               glShaderSet) \
    X(getShaderiv,         PFNGLGETSHADERIVPROC,         "glGetShaderiv",         glShaderSet,               glShaderSet) \
    X(deleteShader,        PFNGLDELETESHADERPROC,        "glDeleteShader",        glShaderSet,               glShaderSet) \
    X(createProgram,       PFNGLCREATEPROGRAMPROC,       "glCreateProgram",       glShaderSet,               glShaderSet) \
    X(attachShader,        PFNGLATTACHSHADERPROC,        "glAttachShader",        glShaderSet,               glShaderSet) \
    X(linkProgram,         PFNGLLINKPROGRAMPROC,         "glLinkProgram",         glShaderSet,               glShaderSet) \
    X(getProgramiv,        PFNGLGETPROGRAMIVPROC,        "glGetProgramiv",        glShaderSet,               glShaderSet) \
    X(deleteProgram,       PFNGLDELETEPROGRAMPROC,       "glDeleteProgram",       glShaderSet,               glShaderSet) \
    X(getUniformLocation,  PFNGLGETUNIFORMLOCATIONPROC,  "glGetUniformLocation",  glShaderSet,               glShaderSet) \
    X(uniform1i,           PFNGLUNIFORM1IPROC,           "glUniform1i",           glShaderSet,               glShaderSet) \
    X(uniform1f,           PFNGLUNIFORM1FPROC,           "glUniform1f",           glShaderSet,               glShaderSet) \
    X(uniform3f,           PFNGLUNIFORM3FPROC,           "glUniform3f",           glShaderSet,               glShaderSet) \
    X(dispatchCompute,     PFNGLDISPATCHCOMPUTEPROC,     "glDispatchCompute",     glShaderSet,               glShaderSet) \
    X(uniform3i,           PFNGLUNIFORM3IPROC,           "glUniform3i",           glShaderSet,               glShaderSet) \
    X(uniform4i,           PFNGLUNIFORM4IPROC,           "glUniform4i",           glShaderSet,               glShaderSet) \
    X(memoryBarrier,       PFNGLMEMORYBARRIERPROC,       "glMemoryBarrier",       glShaderSet,               glShaderSet) \
    X(genQueries,          PFNGLGENQUERIESPROC,          "glGenQueries",          glQuerySet,                0u) \
    X(deleteQueries,       PFNGLDELETEQUERIESPROC,       "glDeleteQueries",       glQuerySet,                0u) \
    X(beginQuery,          PFNGLBEGINQUERYPROC,          "glBeginQuery",          glQuerySet,                0u) \
    X(endQuery,            PFNGLENDQUERYPROC,            "glEndQuery",            glQuerySet,                0u) \
    X(getQueryiv,          PFNGLGETQUERYIVPROC,          "glGetQueryiv",          glQuerySet,                0u) \
    X(getQueryObjectuiv,   PFNGLGETQUERYOBJECTUIVPROC,   "glGetQueryObjectuiv",   glQuerySet,                0u) \
    X(getQueryObjectui64v, PFNGLGETQUERYOBJECTUI64VPROC, "glGetQueryObjectui64v", glQuerySet,                0u) \
    X(fenceSync,           PFNGLFENCESYNCPROC,           "glFenceSync",           glFenceSet,                0u) \
    X(clientWaitSync,      PFNGLCLIENTWAITSYNCPROC,      "glClientWaitSync",      glFenceSet,                0u) \
    X(deleteSync,          PFNGLDELETESYNCPROC,          "glDeleteSync",          glFenceSet,                0u)
// clang-format on

// One pointer per entry point, null until looked up. Pointers found in one context are used in
// every later context of the process, as a Windows host's driver allows.
struct GlEntryTable {
#define VELMO_GL_ENTRY_MEMBER(member, type, name, sets, required) type member = nullptr;
    VELMO_GL_ENTRY_POINTS(VELMO_GL_ENTRY_MEMBER)
#undef VELMO_GL_ENTRY_MEMBER
};

// One line of the table above without its pointer, for code that walks the names.
struct GlEntryPoint {
    const char* name;
    unsigned sets;     // GlEntrySet bits of the loaders that look it up
    unsigned required; // GlEntrySet bits of the loaders that fail without it
};
std::span<const GlEntryPoint> glEntryPoints();

extern GlEntryTable glApi;

// True when a GL context is current on the calling thread.
inline bool glContextCurrent()
{
    return wglGetCurrentContext() != nullptr;
}

// Both locked loaders: true once every required entry point of the set was found (now or before);
// a failure leaves the set to be looked up again on the next call. Neither tests for a context:
// without one every lookup answers null and the loader fails.
bool loadGlBufferEntries();
bool loadGlShaderEntries();
// Lookups without a lock or a result; a missing function leaves its pointer null.
void loadGlQueryEntries();
void loadGlFenceEntries();

} // namespace velmo
