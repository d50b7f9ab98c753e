// The Linux stand-ins for wglGetProcAddress / wglGetCurrentContext and the test seam.
#include "platform/gl/gl_platform.h"
#include "testing/gl_fixture.h"

using velmo::test::HeadlessGl;
namespace vgl = velmo::gl;

namespace {

// The teardown runs after every test, even one that a failed ASSERT cut short, so names hidden and
// integers faked in one test cannot leak into the next.
class SeamReset : public ::testing::Test {
protected:
    void TearDown() override { vgl::testResetSeam(); }
};

} // namespace

TEST_F(SeamReset, NoContextAnswersNull)
{
    // Mesa would hand out a pointer here; the layer must not.
    EXPECT_EQ(wglGetCurrentContext(), nullptr);
    EXPECT_EQ(wglGetProcAddress("glGenBuffers"), nullptr);
    EXPECT_EQ(wglGetProcAddress("glDispatchCompute"), nullptr);
}

TEST_F(SeamReset, CurrentContextResolvesWorkingEntryPoints)
{
    HeadlessGl gl(8, 8);
    ASSERT_TRUE(gl.valid()) << gl.error();
    // The handle is the current EGL context itself, cast to HGLRC, so this checks identity and not
    // just a non-null answer.
    EXPECT_EQ(wglGetCurrentContext(), reinterpret_cast<HGLRC>(eglGetCurrentContext()));

    auto genBuffers = vgl::lookup<PFNGLGENBUFFERSPROC>("glGenBuffers");
    auto isBuffer = vgl::lookup<PFNGLISBUFFERPROC>("glIsBuffer");
    auto bindBuffer = vgl::lookup<PFNGLBINDBUFFERPROC>("glBindBuffer");
    auto deleteBuffers = vgl::lookup<PFNGLDELETEBUFFERSPROC>("glDeleteBuffers");
    // Fatal, because the lines below call through all four pointers.
    ASSERT_TRUE(genBuffers && isBuffer && bindBuffer && deleteBuffers);
    GLuint buffer = 0;
    genBuffers(1, &buffer);
    // glGenBuffers only reserves a name. The first bind creates the buffer object, and glIsBuffer
    // answers false before that.
    bindBuffer(GL_ARRAY_BUFFER, buffer);
    EXPECT_TRUE(isBuffer(buffer));
    deleteBuffers(1, &buffer);
    EXPECT_FALSE(isBuffer(buffer));
    EXPECT_EQ(wglGetProcAddress(nullptr), nullptr);

    // Only the binding goes away here. The context survives, so the same object can be made
    // current again below and lookups resolve once more.
    HeadlessGl::releaseCurrent();
    EXPECT_EQ(wglGetCurrentContext(), nullptr);
    EXPECT_EQ(wglGetProcAddress("glGenBuffers"), nullptr);
    ASSERT_TRUE(gl.makeCurrent());
    EXPECT_NE(wglGetProcAddress("glGenBuffers"), nullptr);
}

TEST_F(SeamReset, HiddenEntryPointsAnswerNullUntilReset)
{
    HeadlessGl gl(8, 8);
    ASSERT_TRUE(gl.valid()) << gl.error();
    vgl::testHideEntryPoint("glBufferSubData");
    vgl::testHideEntryPoint("glUseProgram");
    EXPECT_EQ(wglGetProcAddress("glBufferSubData"), nullptr);
    EXPECT_EQ(wglGetProcAddress("glUseProgram"), nullptr);
    // Hiding works by exact name, so a neighbour that was not hidden still resolves.
    EXPECT_NE(wglGetProcAddress("glBufferData"), nullptr);
    vgl::testResetSeam();
    EXPECT_NE(wglGetProcAddress("glBufferSubData"), nullptr);
}

TEST_F(SeamReset, FakedLimitsReplaceOnlyTheirName)
{
    HeadlessGl gl(8, 8);
    ASSERT_TRUE(gl.valid()) << gl.error();
    GLint real = 0;
    glGetIntegerv(GL_MAX_SHADER_STORAGE_BUFFER_BINDINGS, &real);
    ASSERT_GT(real, 0);

    vgl::testFakeInteger(GL_MAX_FRAGMENT_SHADER_STORAGE_BLOCKS, 9);
    vgl::testFakeInteger(GL_MAX_FRAGMENT_SHADER_STORAGE_BLOCKS, 3); // the later value holds
    // Preset to a value no real limit has, so a call that writes nothing is caught. The same
    // preset comes before each later read.
    GLint value = -1;
    vgl::getInteger(GL_MAX_FRAGMENT_SHADER_STORAGE_BLOCKS, &value);
    EXPECT_EQ(value, 3);
    value = -1;
    vgl::getInteger(GL_MAX_SHADER_STORAGE_BUFFER_BINDINGS, &value);
    EXPECT_EQ(value, real);

    vgl::testResetSeam();
    value = -1;
    vgl::getInteger(GL_MAX_FRAGMENT_SHADER_STORAGE_BLOCKS, &value);
    // This relies on the driver's own limit being something other than the faked 3.
    EXPECT_NE(value, 3);
    EXPECT_EQ(glGetError(), GLenum(GL_NO_ERROR));
}
