// Base for tests that draw a toolpath view: a square framebuffer and a view made in the test's
// context, destroyed in that context at the end.
#pragma once

#include <cstdlib>

#include "testing/gl_fixture.h"
#include "velmo_toolpath.h"

namespace velmo::test {

class ViewTest : public GlTest {
protected:
    explicit ViewTest(int size)
    {
        // CTest sets it for GL tests; a direct run of the test program gets the same.
        setenv("LP_NUM_THREADS", "2", 0);
        frameWidth = size;
        frameHeight = size;
    }
    void SetUp() override
    {
        GlTest::SetUp();
        view = tp_create();
        ASSERT_NE(view, nullptr);
    }
    void TearDown() override
    {
        if (gl && gl->valid())
            gl->makeCurrent();
        tp_destroy(view);
        view = nullptr;
        GlTest::TearDown();
    }

    ToolpathView* view = nullptr;
};

} // namespace velmo::test
