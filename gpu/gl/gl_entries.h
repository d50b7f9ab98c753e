// The GL entry points above OpenGL 1.1 that the library calls, looked up by name in the host's
// current context and kept process-wide, and the capability answers derived from GL limits.
#pragma once

#include <GL/gl.h>
#include <GL/glext.h>

#include <cstdint>

#include "platform/gl/gl_platform.h"

namespace velmo {

// One pointer per entry point, null until looked up. Pointers found in one context are used in
// every later context of the process, as a Windows host's driver allows.
struct GlEntryTable {
    // Buffer set (loadGlBufferEntries); useProgram is stored by both locked sets.
    PFNGLGENBUFFERSPROC genBuffers = nullptr;
    PFNGLDELETEBUFFERSPROC deleteBuffers = nullptr;
    PFNGLBINDBUFFERPROC bindBuffer = nullptr;
    PFNGLBUFFERDATAPROC bufferData = nullptr;
    PFNGLBUFFERSUBDATAPROC bufferSubData = nullptr;
    PFNGLUSEPROGRAMPROC useProgram = nullptr;
    // Shader set (loadGlShaderEntries).
    PFNGLGETBUFFERSUBDATAPROC getBufferSubData = nullptr;
    PFNGLBINDBUFFERBASEPROC bindBufferBase = nullptr;
    PFNGLCREATESHADERPROC createShader = nullptr;
    PFNGLSHADERSOURCEPROC shaderSource = nullptr;
    PFNGLCOMPILESHADERPROC compileShader = nullptr;
    PFNGLGETSHADERIVPROC getShaderiv = nullptr;
    PFNGLDELETESHADERPROC deleteShader = nullptr;
    PFNGLCREATEPROGRAMPROC createProgram = nullptr;
    PFNGLATTACHSHADERPROC attachShader = nullptr;
    PFNGLLINKPROGRAMPROC linkProgram = nullptr;
    PFNGLGETPROGRAMIVPROC getProgramiv = nullptr;
    PFNGLDELETEPROGRAMPROC deleteProgram = nullptr;
    PFNGLGETUNIFORMLOCATIONPROC getUniformLocation = nullptr;
    PFNGLUNIFORM1IPROC uniform1i = nullptr;
    PFNGLUNIFORM1FPROC uniform1f = nullptr;
    PFNGLUNIFORM3FPROC uniform3f = nullptr;
    PFNGLDISPATCHCOMPUTEPROC dispatchCompute = nullptr;
    PFNGLUNIFORM3IPROC uniform3i = nullptr;
    PFNGLUNIFORM4IPROC uniform4i = nullptr;
    PFNGLMEMORYBARRIERPROC memoryBarrier = nullptr;
    // Timer queries (loadGlQueryEntries): no lock, callers test the pointers they call.
    PFNGLGENQUERIESPROC genQueries = nullptr;
    PFNGLDELETEQUERIESPROC deleteQueries = nullptr;
    PFNGLBEGINQUERYPROC beginQuery = nullptr;
    PFNGLENDQUERYPROC endQuery = nullptr;
    PFNGLGETQUERYOBJECTUIVPROC getQueryObjectuiv = nullptr;
    PFNGLGETQUERYOBJECTUI64VPROC getQueryObjectui64v = nullptr;
    // Fences (loadGlFenceEntries): no lock, looked up while fenceSync is null.
    PFNGLFENCESYNCPROC fenceSync = nullptr;
    PFNGLCLIENTWAITSYNCPROC clientWaitSync = nullptr;
    PFNGLDELETESYNCPROC deleteSync = nullptr;
};

extern GlEntryTable glApi;

// True when a GL context is current on the calling thread.
inline bool glContextCurrent() { return wglGetCurrentContext() != nullptr; }

// Both locked loaders: true once every required entry point of the set was found (now or before);
// a failure leaves the set to be looked up again on the next call. Neither tests for a context:
// without one every lookup answers null and the loader fails.
bool loadGlBufferEntries();
bool loadGlShaderEntries();
// Lookups without a lock or a result; a missing function leaves its pointer null.
void loadGlQueryEntries();
void loadGlFenceEntries();

// Whether the GL limits allow the stock compare; asked of the context current at the first call and
// kept for the rest of the process.
bool stockCompareSupported();
// Usable bytes of one storage block: the driver's limit, at least 128 MiB.
int maxStorageBlockSize();
// Largest motion program the GPU motion buffers hold.
std::uint64_t motionCapacity();

} // namespace velmo
