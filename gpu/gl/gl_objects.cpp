/*
 * Makes and deletes the GL names that GlObject owns. The create functions check for a current
 * context and answer 0 or null without one, which GlObject::create turns into an empty owner. The
 * destroy functions make no context check: GlObject::reset calls them only while the name's own
 * context is current, and a direct caller has to hold to the same rule.
 */
#include "gpu/gl/gl_objects.h"

#include "gpu/gl/gl_entries.h"

namespace velmo {

GLuint GlBufferKind::create() noexcept
{
    // Stays 0 when the call is skipped; GL gives 0 to no buffer, so it can stand for empty.
    GLuint name = 0;
    if (glContextCurrent() && glApi.genBuffers)
        glApi.genBuffers(1, &name);
    return name;
}

void GlBufferKind::destroy(GLuint name) noexcept
{
    if (glApi.deleteBuffers)
        glApi.deleteBuffers(1, &name);
}

GLuint GlProgramKind::create() noexcept
{
    return glContextCurrent() && glApi.createProgram ? glApi.createProgram() : 0;
}

void GlProgramKind::destroy(GLuint name) noexcept
{
    if (glApi.deleteProgram)
        glApi.deleteProgram(name);
}

GLuint GlQueryKind::create() noexcept
{
    GLuint name = 0;
    if (glContextCurrent() && glApi.genQueries)
        glApi.genQueries(1, &name);
    return name;
}

void GlQueryKind::destroy(GLuint name) noexcept
{
    if (glApi.deleteQueries)
        glApi.deleteQueries(1, &name);
}

GLsync GlFenceKind::create() noexcept
{
    // glFenceSync accepts only this condition and flags of 0.
    return glContextCurrent() && glApi.fenceSync ? glApi.fenceSync(GL_SYNC_GPU_COMMANDS_COMPLETE, 0) : nullptr;
}

void GlFenceKind::destroy(GLsync name) noexcept
{
    if (glApi.deleteSync)
        glApi.deleteSync(name);
}

GLuint GlTextureKind::create() noexcept
{
    GLuint name = 0;
    if (glContextCurrent())
        glGenTextures(1, &name);
    return name;
}

void GlTextureKind::destroy(GLuint name) noexcept
{
    glDeleteTextures(1, &name);
}

GLuint GlFramebufferKind::create() noexcept
{
    GLuint name = 0;
    auto gen = gl::lookup<PFNGLGENFRAMEBUFFERSPROC>("glGenFramebuffers");
    if (glContextCurrent() && gen)
        gen(1, &name);
    return name;
}

void GlFramebufferKind::destroy(GLuint name) noexcept
{
    if (auto remove = gl::lookup<PFNGLDELETEFRAMEBUFFERSPROC>("glDeleteFramebuffers"))
        remove(1, &name);
}

} // namespace velmo
