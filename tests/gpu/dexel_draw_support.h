// Helpers shared by the stock draw tests: a stock in a 64 x 64 frame and the host cameras they use.
#pragma once

#include <GL/gl.h>

#include "dexel_test_support.h"

namespace velmo::test {

class DexelDrawTest : public DexelStockTest {
protected:
    DexelDrawTest() : DexelStockTest(64, 64) {}

    bool initialize(float x0, float y0, float z0, float x1, float y1, float z1, float pitch)
    {
        // The surface mesh builds once the stock has been still for a while, so it would take the
        // baked path at a time of the machine's choosing; these tests choose the path themselves.
        return DexelStockTest::initialize(x0, y0, z0, x1, y1, z1, pitch) && tp_dexel_set_surface_mesh(stock, 0) == 1;
    }

    // Orthographic camera straight down the machine Z axis over [x0, x1] x [y0, y1]; heights z1..z0
    // go to window depth 0..1. The model-view turns the drawn frame (x, z, -y) back into (x, y, z).
    static void lookDown(double x0, double y0, double z0, double x1, double y1, double z1)
    {
        glMatrixMode(GL_PROJECTION);
        glLoadIdentity();
        glOrtho(x0, x1, y0, y1, -z1, -z0);
        glMatrixMode(GL_MODELVIEW);
        glLoadIdentity();
        glRotatef(90.0f, 1.0f, 0.0f, 0.0f);
    }

    static void clearFrame()
    {
        glClearColor(0, 0, 0, 0);
        glClearDepth(1.0);
        glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    }

    // Pixels the last draws covered (depth below the cleared 1).
    int coveredPixels() const
    {
        int n = 0;
        for (float d : gl->readDepth())
            n += d < 1.0f;
        return n;
    }
};

} // namespace velmo::test
