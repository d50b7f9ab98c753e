// The host's view as the stock's draws see it: the fixed-function matrices and viewport captured
// once per draw, a box-against-frustum test and the size of one grid column on screen.
#pragma once

#include <GL/gl.h>

struct DexelStock;

namespace velmo {

struct CapturedView {
    float modelView[16] = {};  // column-major, as GL hands it out
    float projection[16] = {}; // column-major
    GLint viewport[4] = {0, 0, 0, 0};
    float clip[16] = {}; // projection times model-view
    float height = 1.0f; // viewport height, 1 when below 2
};

// Column-major product a * b.
void multiplyMatrices(const float a[16], const float b[16], float out[16]);
// Fills clip and height from the matrices and viewport already in view.
void finishView(CapturedView& view);
// Clip coordinates of one corner of a machine-frame box drawn as (x, z, -y): bits 0, 1 and 2 of
// corner pick the upper end along x, y and z.
void boxCornerClip(const float clip[16], const double lo[3], const double hi[3], int corner, double c[4]);
// Reads the current model-view, projection and viewport.
CapturedView captureView();
// Whether any part of a machine-frame box may be seen: false only when all eight corners, drawn as
// (x, z, -y), lie beyond the same clip plane.
bool boxInView(const CapturedView& view, const float min[3], const float max[3]);
// How many pixels one column pitch covers where the grid comes nearest the eye; 0 when no part of
// the grid is in view.
double columnPixelSize(const DexelStock& stock, const CapturedView& view);

} // namespace velmo
