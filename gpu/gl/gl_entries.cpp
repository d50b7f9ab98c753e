/*
 * Fills the process-wide glApi table with function pointers, one set at a time. The macro list in
 * the header drives both the name table and the lookups, so one new line there reaches both. The
 * buffer and shader loaders share a mutex and remember success in a flag each; the query and fence
 * loaders test one pointer instead.
 */
#include "gpu/gl/gl_entries.h"

#include <atomic>
#include <mutex>

namespace velmo {

GlEntryTable glApi;

namespace {

std::mutex glLoaderMutex;
std::atomic<bool> bufferEntriesLoaded{false};
std::atomic<bool> shaderEntriesLoaded{false};

constexpr GlEntryPoint entryPoints[] = {
#define VELMO_GL_ENTRY_NAME(member, type, name, sets, required) {name, sets, required},
    VELMO_GL_ENTRY_POINTS(VELMO_GL_ENTRY_NAME)
#undef VELMO_GL_ENTRY_NAME
};

// Looks up every entry point of set, found or not, and answers whether each one the set requires
// was found.
bool lookUpSet(unsigned set)
{
    bool complete = true;
// An entry in two sets is looked up for each: a null useProgram fails the shader set but not the
// buffer set.
#define VELMO_GL_ENTRY_LOOKUP(member, type, name, sets, required)                                                   \
    if ((sets)&set) {                                                                                               \
        glApi.member = gl::lookup<type>(name);                                                                      \
        if (((required)&set) && !glApi.member)                                                                      \
            complete = false;                                                                                       \
    }
    VELMO_GL_ENTRY_POINTS(VELMO_GL_ENTRY_LOOKUP)
#undef VELMO_GL_ENTRY_LOOKUP
    return complete;
}

// The double-checked pattern both locked sets share.
bool loadLocked(std::atomic<bool>& done, unsigned set)
{
    // Pairs with the release store below, so a thread that sees true also sees the pointers.
    if (done.load(std::memory_order_acquire))
        return true;
    std::lock_guard lock(glLoaderMutex);
    // Another thread may have finished the set while this one waited.
    if (done.load(std::memory_order_relaxed))
        return true;
    if (!lookUpSet(set))
        return false;
    done.store(true, std::memory_order_release);
    return true;
}

} // namespace

std::span<const GlEntryPoint> glEntryPoints()
{
    return entryPoints;
}

bool loadGlBufferEntries()
{
    return loadLocked(bufferEntriesLoaded, glBufferSet);
}

bool loadGlShaderEntries()
{
    return loadLocked(shaderEntriesLoaded, glShaderSet);
}

void loadGlQueryEntries()
{
    if (glApi.beginQuery)
        return;
    lookUpSet(glQuerySet);
}

void loadGlFenceEntries()
{
    if (glApi.fenceSync)
        return;
    lookUpSet(glFenceSet);
}

} // namespace velmo
