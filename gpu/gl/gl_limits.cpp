/*
 * Turns driver limits into capability answers. The compare answer is cached after the first query
 * with a context, while the block size is read anew on each call and motionCapacity is derived
 * from it.
 */
#include "gpu/gl/gl_limits.h"

#include <GL/gl.h>
#include <GL/glext.h>

#include <algorithm>
#include <atomic>

#include "gpu/gl/gl_entries.h"
#include "platform/gl/gl_platform.h"

namespace velmo {
namespace {

// -1 means not asked yet, 0 no and 1 yes.
std::atomic<int> stockCompareSupportState{-1};

} // namespace

bool stockCompareSupported()
{
    const int state = stockCompareSupportState.load(std::memory_order_acquire);
    if (state >= 0)
        return state == 1;
    // Without a context the limits read 0; keeping that answer would switch the compare off for
    // the life of the process.
    if (!glContextCurrent())
        return false;
    GLint fragmentBlocks = 0;
    GLint bindings = 0;
    gl::getInteger(GL_MAX_FRAGMENT_SHADER_STORAGE_BLOCKS, &fragmentBlocks);
    gl::getInteger(GL_MAX_SHADER_STORAGE_BUFFER_BINDINGS, &bindings);
    // Takes one pending error off, such as that of a limit name the driver does not know.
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
    // At the 134217728 floor the terms are 4194304, 4893354 and 16777216, so the first decides.
    return std::min({2 * (s >> 6), s / 48 + 2097152, std::uint64_t{16777216}});
}

} // namespace velmo
