// The move-only owners of GL names: each deletes its name only while the context that made it is
// current, and leaves it to that context anywhere else.
#include "gpu/gl/gl_objects.h"

#include <functional>

#include "gpu/gl/gl_entries.h"
#include "testing/gl_fixture.h"

using velmo::test::HeadlessGl;

namespace {

// Two unshared contexts with every entry-point set loaded; a is current.
class GlObjects : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(a.valid()) << a.error();
        ASSERT_TRUE(b.valid()) << b.error();
        ASSERT_TRUE(a.makeCurrent());
        ASSERT_TRUE(velmo::loadGlBufferEntries());
        ASSERT_TRUE(velmo::loadGlShaderEntries());
        velmo::loadGlQueryEntries();
        velmo::loadGlFenceEntries();
    }
    void TearDown() override
    {
        if (a.makeCurrent()) {
            EXPECT_EQ(glGetError(), GLenum(GL_NO_ERROR));
        }
    }
    HeadlessGl a{8, 8};
    HeadlessGl b{8, 8};
};

// Makes an owner in a and gives GL a first use of its name (use), so that glIs* (alive) reports the
// object; the owner is destroyed in a, or in b when destroyInB. Answers whether the name is still
// alive in a afterwards.
template <class Owner>
bool lifetime(HeadlessGl& a, HeadlessGl& b, const std::function<void(typename Owner::Name)>& use,
              const std::function<bool(typename Owner::Name)>& alive, bool destroyInB)
{
    typename Owner::Name name{};
    {
        Owner owner = Owner::create();
        EXPECT_TRUE(owner);
        EXPECT_EQ(owner.context(), wglGetCurrentContext());
        name = owner.get();
        use(name);
        EXPECT_TRUE(alive(name));
        if (destroyInB) {
            EXPECT_TRUE(b.makeCurrent());
        }
    }
    EXPECT_TRUE(a.makeCurrent());
    return alive(name);
}

template <class Owner>
void checkKind(HeadlessGl& a, HeadlessGl& b, const char* kind, std::function<void(typename Owner::Name)> use,
               std::function<bool(typename Owner::Name)> alive)
{
    EXPECT_FALSE(lifetime<Owner>(a, b, use, alive, false)) << kind << ": deleted in its own context";
    EXPECT_TRUE(lifetime<Owner>(a, b, use, alive, true)) << kind << ": left alone in another context";
}

} // namespace

TEST_F(GlObjects, EachKindDeletesInItsContextAndLeavesItsNameElsewhere)
{
    checkKind<velmo::GlBuffer>(
        a, b, "buffer",
        [](GLuint n) {
            glBindBuffer(GL_ARRAY_BUFFER, n);
            glBindBuffer(GL_ARRAY_BUFFER, 0);
        },
        [](GLuint n) { return glIsBuffer(n) == GL_TRUE; });
    checkKind<velmo::GlTexture>(
        a, b, "texture",
        [](GLuint n) {
            glBindTexture(GL_TEXTURE_2D, n);
            glBindTexture(GL_TEXTURE_2D, 0);
        },
        [](GLuint n) { return glIsTexture(n) == GL_TRUE; });
    checkKind<velmo::GlProgram>(
        a, b, "program", [](GLuint) {}, [](GLuint n) { return glIsProgram(n) == GL_TRUE; });
    checkKind<velmo::GlQuery>(
        a, b, "query",
        [](GLuint n) {
            glBeginQuery(GL_SAMPLES_PASSED, n);
            glEndQuery(GL_SAMPLES_PASSED);
        },
        [](GLuint n) { return glIsQuery(n) == GL_TRUE; });
    checkKind<velmo::GlFence>(
        a, b, "fence", [](GLsync) {}, [](GLsync n) { return glIsSync(n) == GL_TRUE; });
}

TEST_F(GlObjects, WithoutAContextNothingIsMadeOrDeleted)
{
    velmo::GlBuffer buffer = velmo::GlBuffer::create();
    const GLuint name = buffer.get();
    glBindBuffer(GL_ARRAY_BUFFER, name);
    glBindBuffer(GL_ARRAY_BUFFER, 0);
    HeadlessGl::releaseCurrent();
    EXPECT_FALSE(velmo::GlBuffer::create());
    EXPECT_FALSE(velmo::GlFence::create());
    EXPECT_FALSE(velmo::GlTexture::create());
    buffer.reset();
    EXPECT_FALSE(buffer);
    ASSERT_TRUE(a.makeCurrent());
    EXPECT_TRUE(glIsBuffer(name));

    // A name taken while no context was current belongs to none and is never deleted.
    HeadlessGl::releaseCurrent();
    {
        velmo::GlBuffer adopted(name);
        EXPECT_EQ(adopted.context(), nullptr);
        ASSERT_TRUE(a.makeCurrent());
    }
    EXPECT_TRUE(glIsBuffer(name));
    glDeleteBuffers(1, &name);
}

TEST_F(GlObjects, MovesCarryTheNameAndItsContext)
{
    velmo::GlBuffer first = velmo::GlBuffer::create();
    velmo::GlBuffer second = velmo::GlBuffer::create();
    const GLuint firstName = first.get();
    const GLuint secondName = second.get();
    for (GLuint n : {firstName, secondName}) {
        glBindBuffer(GL_ARRAY_BUFFER, n);
        glBindBuffer(GL_ARRAY_BUFFER, 0);
    }

    velmo::GlBuffer moved(std::move(first));
    EXPECT_FALSE(first);
    EXPECT_EQ(first.context(), nullptr);
    EXPECT_EQ(moved.get(), firstName);
    EXPECT_EQ(moved.context(), wglGetCurrentContext());

    // Assigning over a held name deletes it (its context is current).
    moved = std::move(second);
    EXPECT_EQ(moved.get(), secondName);
    EXPECT_FALSE(glIsBuffer(firstName));
    EXPECT_TRUE(glIsBuffer(secondName));

    velmo::GlBuffer& same = moved;
    moved = std::move(same);
    EXPECT_EQ(moved.get(), secondName);

    // release gives the name up: neither reset nor the destructor deletes it.
    const GLuint released = moved.release();
    EXPECT_EQ(released, secondName);
    EXPECT_FALSE(moved);
    moved.reset();
    EXPECT_TRUE(glIsBuffer(secondName));
    glDeleteBuffers(1, &released);
}

TEST_F(GlObjects, AMissingEntryPointMakesNoName)
{
    // The table is the process's; clearing a pointer stands for a driver without the function.
    const auto saved = velmo::glApi.genBuffers;
    velmo::glApi.genBuffers = nullptr;
    EXPECT_FALSE(velmo::GlBuffer::create());
    velmo::glApi.genBuffers = saved;
    EXPECT_TRUE(velmo::GlBuffer::create());
}

TEST_F(GlObjects, AnotherContextsObjectOfTheSameNumberIsLeftAlone)
{
    velmo::GlBuffer buffer = velmo::GlBuffer::create();
    velmo::GlTexture texture = velmo::GlTexture::create();
    glBindBuffer(GL_ARRAY_BUFFER, buffer.get());
    glBindTexture(GL_TEXTURE_2D, texture.get());
    ASSERT_TRUE(b.makeCurrent());
    // Binding an unused number makes an object of it in a compatibility context.
    glBindBuffer(GL_ARRAY_BUFFER, buffer.get());
    glBindTexture(GL_TEXTURE_2D, texture.get());
    ASSERT_TRUE(glIsBuffer(buffer.get()));
    ASSERT_TRUE(glIsTexture(texture.get()));
    const GLuint bufferName = buffer.get();
    const GLuint textureName = texture.get();
    buffer.reset();
    texture.reset();
    EXPECT_TRUE(glIsBuffer(bufferName));
    EXPECT_TRUE(glIsTexture(textureName));
    EXPECT_EQ(glGetError(), GLenum(GL_NO_ERROR));
    ASSERT_TRUE(a.makeCurrent());
    EXPECT_TRUE(glIsBuffer(bufferName));
    EXPECT_TRUE(glIsTexture(textureName));
}
