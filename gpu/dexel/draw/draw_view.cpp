/*
 * Captures the GL matrices and viewport and measures boxes of the stock against them. captureView
 * reads the state and finishView derives the clip matrix, which boxCornerClip applies to one box
 * corner at a time. boxInView, columnPixelSize and dexelScreenExtent build on these to tell
 * whether a box may show, how large a column looks and how many pixels the grid covers.
 */
#include "gpu/dexel/draw/draw_view.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "gpu/dexel/dexel_stock.h"

namespace velmo {

void multiplyMatrices(const float a[16], const float b[16], float out[16])
{
    // The product is built in r and copied at the end, so out may be the same array as a or b.
    float r[16];
    for (int c = 0; c < 4; ++c)
        for (int row = 0; row < 4; ++row) {
            double sum = 0.0;
            for (int k = 0; k < 4; ++k)
                sum += static_cast<double>(a[k * 4 + row]) * b[c * 4 + k];
            r[c * 4 + row] = static_cast<float>(sum);
        }
    std::copy(r, r + 16, out);
}

void finishView(CapturedView& view)
{
    // clip is derived from the two matrices, so this must run again whenever modelView or
    // projection is changed in a captured view.
    multiplyMatrices(view.projection, view.modelView, view.clip);
    view.height = view.viewport[3] < 2 ? 1.0f : static_cast<float>(view.viewport[3]);
}

CapturedView captureView()
{
    CapturedView view;
    glGetFloatv(GL_MODELVIEW_MATRIX, view.modelView);
    glGetFloatv(GL_PROJECTION_MATRIX, view.projection);
    glGetIntegerv(GL_VIEWPORT, view.viewport);
    finishView(view);
    return view;
}

void boxCornerClip(const float clip[16], const double lo[3], const double hi[3], int corner, double c[4])
{
    const double x = (corner & 1) ? hi[0] : lo[0];
    const double y = (corner & 2) ? hi[1] : lo[1];
    const double z = (corner & 4) ? hi[2] : lo[2];
    // The machine's z axis is drawn as GL's y: the machine point (1, 2, 3) becomes (1, 3, -2).
    const double p[4] = {x, z, -y, 1.0};
    for (int row = 0; row < 4; ++row)
        c[row] = clip[row] * p[0] + clip[4 + row] * p[1] + clip[8 + row] * p[2] + clip[12 + row] * p[3];
}

bool boxInView(const CapturedView& view, const float min[3], const float max[3])
{
    const double lo[3] = {min[0], min[1], min[2]};
    const double hi[3] = {max[0], max[1], max[2]};
    // Bit 2k: beyond the lower plane of axis k; bit 2k + 1: beyond the upper one.
    unsigned common = 0x3F;
    for (int corner = 0; corner < 8; ++corner) {
        double c[4];
        boxCornerClip(view.clip, lo, hi, corner, c);
        unsigned outside = 0;
        for (int k = 0; k < 3; ++k) {
            if (c[k] < -c[3])
                outside |= 1u << (2 * k);
            if (c[k] > c[3])
                outside |= 2u << (2 * k);
        }
        // A bit survives only while every corner so far lies beyond that plane. One corner off the
        // left (bit 0) and one off the right (bit 1) leave 0, so the box counts as possibly seen.
        common &= outside;
        if (common == 0)
            return true;
    }
    return common == 0;
}

double columnPixelSize(const DexelStock& stock, const CapturedView& view)
{
    const DexelGrid& g = stock.grid;
    const float* mv = view.modelView;
    double nearest = std::numeric_limits<double>::infinity();
    bool seen = false;
    // The grid is split into 8 by 8 tiles over its full height, so that parts outside the view do
    // not supply the nearest depth.
    for (int j = 0; j < 8; ++j)
        for (int i = 0; i < 8; ++i) {
            const float lo[3] = {g.origin[0] + (g.maximum[0] - g.origin[0]) * static_cast<float>(i) / 8.0f,
                                 g.origin[1] + (g.maximum[1] - g.origin[1]) * static_cast<float>(j) / 8.0f,
                                 g.origin[2]};
            const float hi[3] = {g.origin[0] + (g.maximum[0] - g.origin[0]) * static_cast<float>(i + 1) / 8.0f,
                                 g.origin[1] + (g.maximum[1] - g.origin[1]) * static_cast<float>(j + 1) / 8.0f,
                                 g.maximum[2]};
            if (!boxInView(view, lo, hi))
                continue;
            seen = true;
            for (int corner = 0; corner < 8; ++corner) {
                const double x = (corner & 1) ? hi[0] : lo[0];
                const double y = (corner & 2) ? hi[1] : lo[1];
                const double z = (corner & 4) ? hi[2] : lo[2];
                // Eye depth: minus the third row of the model-view applied to (x, z, -y, 1).
                const double depth = -(mv[2] * x + mv[6] * z - mv[10] * y + mv[14]);
                nearest = std::min(nearest, depth);
            }
        }
    if (!seen)
        return 0.0;
    // Pixels per eye unit at depth 1. A height of 1000 and a projection element of 2 give 1000, so
    // a pitch of 0.5 at depth 100 covers 5 pixels. The floor of 0.001 covers corners at or behind
    // the eye.
    const double m = static_cast<double>(view.height) * view.projection[5] / 2.0;
    // A perspective projection carries the eye depth into w: its element in column 2, row 3.
    if (view.projection[11] != 0.0f)
        return m * g.pitch / std::max(nearest, 0.001);
    return m * g.pitch;
}

} // namespace velmo

namespace velmo {

double dexelScreenExtent(const DexelStock& s, const float modelView[16], const float projection[16],
                         const GLint viewport[4])
{
    const double width = std::max(viewport[2], 0);
    const double height = std::max(viewport[3], 0);
    float clip[16];
    multiplyMatrices(projection, modelView, clip);
    const DexelGrid& g = s.grid;
    double x0 = std::numeric_limits<double>::infinity(), y0 = x0;
    double x1 = -x0, y1 = -x0;
    const double lo[3] = {g.origin[0], g.origin[1], g.origin[2]};
    const double hi[3] = {g.maximum[0], g.maximum[1], g.maximum[2]};
    for (int corner = 0; corner < 8; ++corner) {
        double c[4];
        boxCornerClip(clip, lo, hi, corner, c);
        // A corner at or behind the eye has no usable screen position, so the whole viewport is
        // taken as covered.
        if (!(c[3] > 1e-6))
            return width * height;
        const double wx = (c[0] / c[3] * 0.5 + 0.5) * width;
        const double wy = (c[1] / c[3] * 0.5 + 0.5) * height;
        x0 = std::min(x0, wx);
        x1 = std::max(x1, wx);
        y0 = std::min(y0, wy);
        y1 = std::max(y1, wy);
    }
    // The rectangle is cut to the viewport: in 800 by 600, x from -100 to 300 and y from 200 to
    // 700 leave 300 * 400 = 120000 pixels. A box wholly outside gives 0.
    x0 = std::max(x0, 0.0);
    y0 = std::max(y0, 0.0);
    x1 = std::min(x1, width);
    y1 = std::min(y1, height);
    if (!(x1 > x0 && y1 > y0))
        return 0.0;
    return (x1 - x0) * (y1 - y0);
}

} // namespace velmo
