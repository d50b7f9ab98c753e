// tp_destroy deletes the view's GL objects only while a context is current and the buffer entry
// points load; otherwise they stay with the context.
#include "platform/gl/gl_platform.h"
#include "testing/gl_fixture.h"
#include "view/toolpath_view.h"

using velmo::test::HeadlessGl;

namespace {

// A buffer object that exists in the current context (a name only becomes a buffer once bound).
GLuint makeBuffer()
{
    GLuint buffer = 0;
    glGenBuffers(1, &buffer);
    glBindBuffer(GL_ARRAY_BUFFER, buffer);
    glBufferData(GL_ARRAY_BUFFER, 64, nullptr, GL_STATIC_DRAW);
    glBindBuffer(GL_ARRAY_BUFFER, 0);
    return buffer;
}

} // namespace

TEST(DestroyGl, CurrentContextDeletesTheViewsBuffers)
{
    HeadlessGl gl(8, 8);
    ASSERT_TRUE(gl.valid()) << gl.error();
    const GLuint buffer = makeBuffer();
    const GLuint unrelated = makeBuffer();
    ToolpathView* view = tp_create();
    ASSERT_NE(view, nullptr);
    view->buffers.playbackPartialsBuffer = buffer;
    tp_destroy(view);
    EXPECT_FALSE(glIsBuffer(buffer));
    EXPECT_TRUE(glIsBuffer(unrelated));
    EXPECT_EQ(glGetError(), GLenum(GL_NO_ERROR));
}

TEST(DestroyGl, WithoutContextTheBuffersStayWithTheContext)
{
    HeadlessGl gl(8, 8);
    ASSERT_TRUE(gl.valid()) << gl.error();
    const GLuint buffer = makeBuffer();
    ToolpathView* view = tp_create();
    ASSERT_NE(view, nullptr);
    view->buffers.playbackPartialsBuffer = buffer;
    HeadlessGl::releaseCurrent();
    tp_destroy(view);
    ASSERT_TRUE(gl.makeCurrent());
    EXPECT_TRUE(glIsBuffer(buffer));
}

TEST(DestroyGl, MissingBufferEntryPointsLeaveTheBuffers)
{
    HeadlessGl gl(8, 8);
    ASSERT_TRUE(gl.valid()) << gl.error();
    velmo::gl::testHideEntryPoint("glDeleteBuffers");
    const GLuint buffer = makeBuffer();
    ToolpathView* view = tp_create();
    ASSERT_NE(view, nullptr);
    view->buffers.playbackPartialsBuffer = buffer;
    tp_destroy(view);
    EXPECT_TRUE(glIsBuffer(buffer));
    velmo::gl::testResetSeam();
}

TEST(DestroyGl, ViewWithoutGlObjectsAndNullAreFine)
{
    HeadlessGl gl(8, 8);
    ASSERT_TRUE(gl.valid()) << gl.error();
    tp_destroy(tp_create());
    tp_destroy(nullptr);
    HeadlessGl::releaseCurrent();
    tp_destroy(tp_create());
    EXPECT_EQ(eglGetCurrentContext(), EGL_NO_CONTEXT);
}
