#include "gpu/gl/gl_entries.h"

#include <algorithm>
#include <atomic>
#include <mutex>

namespace velmo {

GlEntryTable glApi;

namespace {

std::mutex glLoaderMutex;
std::atomic<bool> bufferEntriesLoaded{false};
std::atomic<bool> shaderEntriesLoaded{false};
std::atomic<int> stockCompareSupportState{-1};

template <class Fn>
void lookUp(Fn& pointer, const char* name)
{
    pointer = gl::lookup<Fn>(name);
}

// The double-checked pattern both locked sets share; load() looks the set up and answers whether
// every required pointer was found.
template <class Load>
bool loadLocked(std::atomic<bool>& done, Load load)
{
    if (done.load(std::memory_order_acquire))
        return true;
    std::lock_guard lock(glLoaderMutex);
    if (done.load(std::memory_order_relaxed))
        return true;
    if (!load())
        return false;
    done.store(true, std::memory_order_release);
    return true;
}

} // namespace

bool loadGlBufferEntries()
{
    return loadLocked(bufferEntriesLoaded, [] {
        GlEntryTable& t = glApi;
        lookUp(t.genBuffers, "glGenBuffers");
        lookUp(t.deleteBuffers, "glDeleteBuffers");
        lookUp(t.bindBuffer, "glBindBuffer");
        lookUp(t.bufferData, "glBufferData");
        lookUp(t.bufferSubData, "glBufferSubData");
        lookUp(t.useProgram, "glUseProgram");
        return t.genBuffers && t.deleteBuffers && t.bindBuffer && t.bufferData && t.bufferSubData;
    });
}

bool loadGlShaderEntries()
{
    return loadLocked(shaderEntriesLoaded, [] {
        GlEntryTable& t = glApi;
        lookUp(t.getBufferSubData, "glGetBufferSubData");
        lookUp(t.bindBufferBase, "glBindBufferBase");
        lookUp(t.createShader, "glCreateShader");
        lookUp(t.shaderSource, "glShaderSource");
        lookUp(t.compileShader, "glCompileShader");
        lookUp(t.getShaderiv, "glGetShaderiv");
        lookUp(t.deleteShader, "glDeleteShader");
        lookUp(t.createProgram, "glCreateProgram");
        lookUp(t.attachShader, "glAttachShader");
        lookUp(t.linkProgram, "glLinkProgram");
        lookUp(t.getProgramiv, "glGetProgramiv");
        lookUp(t.deleteProgram, "glDeleteProgram");
        lookUp(t.useProgram, "glUseProgram");
        lookUp(t.getUniformLocation, "glGetUniformLocation");
        lookUp(t.uniform1i, "glUniform1i");
        lookUp(t.uniform1f, "glUniform1f");
        lookUp(t.uniform3f, "glUniform3f");
        lookUp(t.dispatchCompute, "glDispatchCompute");
        lookUp(t.uniform3i, "glUniform3i");
        lookUp(t.uniform4i, "glUniform4i");
        lookUp(t.memoryBarrier, "glMemoryBarrier");
        return t.getBufferSubData && t.bindBufferBase && t.createShader && t.shaderSource &&
               t.compileShader && t.getShaderiv && t.deleteShader && t.createProgram && t.attachShader &&
               t.linkProgram && t.getProgramiv && t.deleteProgram && t.useProgram &&
               t.getUniformLocation && t.uniform1i && t.uniform1f && t.uniform3f && t.dispatchCompute &&
               t.uniform3i && t.uniform4i && t.memoryBarrier;
    });
}

void loadGlQueryEntries()
{
    GlEntryTable& t = glApi;
    if (t.beginQuery)
        return;
    lookUp(t.genQueries, "glGenQueries");
    lookUp(t.deleteQueries, "glDeleteQueries");
    lookUp(t.beginQuery, "glBeginQuery");
    lookUp(t.endQuery, "glEndQuery");
    lookUp(t.getQueryObjectuiv, "glGetQueryObjectuiv");
    lookUp(t.getQueryObjectui64v, "glGetQueryObjectui64v");
}

void loadGlFenceEntries()
{
    GlEntryTable& t = glApi;
    if (t.fenceSync)
        return;
    lookUp(t.fenceSync, "glFenceSync");
    lookUp(t.clientWaitSync, "glClientWaitSync");
    lookUp(t.deleteSync, "glDeleteSync");
}

bool stockCompareSupported()
{
    const int state = stockCompareSupportState.load(std::memory_order_acquire);
    if (state >= 0)
        return state == 1;
    GLint fragmentBlocks = 0;
    GLint bindings = 0;
    gl::getInteger(GL_MAX_FRAGMENT_SHADER_STORAGE_BLOCKS, &fragmentBlocks);
    gl::getInteger(GL_MAX_SHADER_STORAGE_BUFFER_BINDINGS, &bindings);
    glGetError();
    const bool supported = fragmentBlocks >= 10 && bindings >= 10;
    stockCompareSupportState.store(supported ? 1 : 0, std::memory_order_release);
    return supported;
}

int maxStorageBlockSize()
{
    GLint size = 0;
    gl::getInteger(GL_MAX_SHADER_STORAGE_BLOCK_SIZE, &size);
    glGetError();
    return std::max(static_cast<int>(size), 134217728);
}

std::uint64_t motionCapacity()
{
    const std::uint64_t s = static_cast<std::uint64_t>(maxStorageBlockSize());
    return std::min({2 * (s >> 6), s / 48 + 2097152, std::uint64_t{16777216}});
}

} // namespace velmo
