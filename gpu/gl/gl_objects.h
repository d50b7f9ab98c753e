// Move-only owners of GL object names. Each remembers the context current when it took its name and
// deletes the name only while that context is current again. Anywhere else (another context, or
// none) it leaves the name to that context, which frees it when it is destroyed: deleting a name in
// the wrong context would free an unrelated object of the same number there.
#pragma once

#include <GL/gl.h>
#include <GL/glext.h>

#include <utility>

#include "platform/gl/wgl.h"

namespace velmo {

template <class Kind>
class GlObject {
public:
    using Name = typename Kind::Name;

    GlObject() noexcept = default;
    // Takes name, made in the context current now. A name taken while no context is current is
    // never deleted.
    explicit GlObject(Name name) noexcept : name_(name), context_(name ? wglGetCurrentContext() : nullptr) {}
    ~GlObject() { reset(); }

    GlObject(GlObject&& other) noexcept
        : name_(std::exchange(other.name_, Name{})), context_(std::exchange(other.context_, nullptr))
    {
    }
    GlObject& operator=(GlObject&& other) noexcept
    {
        if (this != &other) {
            reset();
            name_ = std::exchange(other.name_, Name{});
            context_ = std::exchange(other.context_, nullptr);
        }
        return *this;
    }
    GlObject(const GlObject&) = delete;
    GlObject& operator=(const GlObject&) = delete;

    // A fresh name made in the current context; empty when no context is current or the entry
    // point is missing. The entry-point set of the kind must have been loaded.
    static GlObject create() { return GlObject(Kind::create()); }

    Name get() const noexcept { return name_; }
    // The context the name belongs to.
    HGLRC context() const noexcept { return context_; }
    explicit operator bool() const noexcept { return name_ != Name{}; }

    // Deletes the name when its context is current, else leaves it to that context; empty after.
    void reset() noexcept
    {
        if (name_ != Name{} && context_ && wglGetCurrentContext() == context_)
            Kind::destroy(name_);
        name_ = Name{};
        context_ = nullptr;
    }
    // Gives the name up without deleting it.
    Name release() noexcept
    {
        context_ = nullptr;
        return std::exchange(name_, Name{});
    }

private:
    Name name_{};
    HGLRC context_ = nullptr;
};

// The kinds: how a name is made and deleted. Buffers need the buffer set of gl_entries.h, programs
// the shader set, queries the query set and fences the fence set; textures are OpenGL 1.1.
struct GlBufferKind {
    using Name = GLuint;
    static Name create() noexcept;
    static void destroy(Name name) noexcept;
};
struct GlProgramKind {
    using Name = GLuint;
    static Name create() noexcept;
    static void destroy(Name name) noexcept;
};
struct GlQueryKind {
    using Name = GLuint;
    static Name create() noexcept;
    static void destroy(Name name) noexcept;
};
struct GlFenceKind {
    using Name = GLsync;
    // A fence after every command issued so far.
    static Name create() noexcept;
    static void destroy(Name name) noexcept;
};
struct GlTextureKind {
    using Name = GLuint;
    static Name create() noexcept;
    static void destroy(Name name) noexcept;
};

// Framebuffer objects: their entry points are looked up by name on each use, and a name is only
// made when they exist.
struct GlFramebufferKind {
    using Name = GLuint;
    static Name create() noexcept;
    static void destroy(Name name) noexcept;
};

using GlBuffer = GlObject<GlBufferKind>;
using GlProgram = GlObject<GlProgramKind>;
using GlQuery = GlObject<GlQueryKind>;
using GlFence = GlObject<GlFenceKind>;
using GlTexture = GlObject<GlTextureKind>;
using GlFramebuffer = GlObject<GlFramebufferKind>;

} // namespace velmo
