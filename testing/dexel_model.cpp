/*
 * Cuts swept tool shapes out of a grid of vertical columns, each holding up to eight ascending
 * spans of material. An arc is broken into chords that go through the straight cut. That cut picks
 * the cells under the sweep, has modelFlatSpan work out the height interval at each column centre,
 * and has modelSubtract take it from the column's spans. The grid must be initialized first, as
 * cuts and volume read its size, origin and counts.
 */
#include "testing/dexel_model.h"

#include <algorithm>
#include <cmath>

namespace velmo::test {
namespace {

// The last cell ends at the maximum, which moves its centre. With origin 0, maximum 10 and pitch
// 4, cell 2 covers 8 to 10 and its centre is 9, not 10.
float centre(float origin, float maximum, float pitch, int i)
{
    const float lo = origin + static_cast<float>(i) * pitch;
    const float hi = std::min(origin + static_cast<float>(i + 1) * pitch, maximum);
    return (lo + hi) * 0.5f;
}

// The clamp is done in double, before the conversion, because converting a value outside the range
// of int is undefined.
int clampCell(double v, double origin, double pitch, int n)
{
    double c = std::floor((v - origin) / pitch);
    c = std::min(c, static_cast<double>(n - 1));
    return static_cast<int>(std::max(c, 0.0));
}

} // namespace

// Treats the sweep as a path parameter t from 0 to 1 and finds the part t0 to t1 during which the
// cutter's circle covers the column. The tip heights over that part then give the interval.
bool modelFlatSpan(float x, float y, const float a3[3], const float b3[3], int kind, float radius, float length,
                   float& lower, float& upper)
{
    const float dx = b3[0] - a3[0];
    const float dy = b3[1] - a3[1];
    const float dz = b3[2] - a3[2];
    const float qx = x - a3[0];
    const float qy = y - a3[1];
    const float a = dx * dx + dy * dy;
    const float b = qx * dx + qy * dy;
    const float r2 = radius * radius;
    float t0 = 0.0f;
    float t1 = 1.0f;
    float center = 0.0f;
    float px = qx;
    float py = qy;
    if (a > 0.0f) {
        // The path point nearest the column, which may lie outside 0 to 1; px and py are the
        // sideways offset from the path line.
        center = b / a;
        px = qx - dx * center;
        py = qy - dy * center;
        const float rr = r2 - (px * px + py * py);
        // Written as a negated comparison so that a NaN counts as a miss too.
        if (!(rr >= 0.0f))
            return false;
        // Half the covered stretch, in units of t. For a path from (0,0) to (10,0), radius 2 and a
        // column at (5,0), center is 0.5 and root is sqrt(4 / 100) = 0.2, so t runs from 0.3 to
        // 0.7.
        const float root = std::sqrt(std::max(0.0f, rr / a));
        t0 = std::max(0.0f, center - root);
        t1 = std::min(1.0f, center + root);
        if (!(t0 <= t1))
            return false;
    } else {
        // A path with no sideways motion covers the column either for its whole length or not at
        // all.
        const float c = (qx * qx + qy * qy) - r2;
        if (!(c <= 0.0f))
            return false;
    }
    const float z0 = a3[2] + dz * t0;
    const float z1 = a3[2] + dz * t1;
    lower = std::min(z0, z1);
    // The cutter body reaches length above the tip, so the top comes from the highest tip
    // position.
    upper = std::max(z0, z1) + length;
    if (kind == 1) {
        // This first choice stands only for a vertical path, where the lower end cuts deepest.
        float t = dz >= 0.0f ? t0 : t1;
        if (a > 0.0f) {
            const float rr = std::max(0.0f, r2 - (px * px + py * py));
            // Sets the slope of the ball's underside over t to zero to find the deepest point,
            // then keeps it within the covered part. In the example above with dz = 10, t is 0.5 -
            // 10 * sqrt(4 / (100 * 200)), about 0.36: a climbing ball cuts deepest before its
            // nearest point.
            t = std::min(std::max(center - dz * std::sqrt(rr / (a * (a + dz * dz))), t0), t1);
        }
        const float rx = qx - dx * t;
        const float ry = qy - dy * t;
        const float zt = a3[2] + dz * t;
        // zt + radius is the ball's centre, and the root is how far its surface hangs below that
        // at this distance. The max guards against a slightly negative value from rounding.
        lower = (zt + radius) - std::sqrt(std::max(0.0f, r2 - (rx * rx + ry * ry)));
    }
    return upper > lower;
}

void modelSubtract(float* spans, std::uint32_t& count, float lower, float upper, std::uint32_t& softFaults)
{
    // Room for nine spans: the input holds at most eight disjoint ones, and one interval can split
    // only one of them in two.
    float out[18];
    std::uint32_t m = 0;
    for (std::uint32_t k = 0; k < count; ++k) {
        const float bottom = spans[2 * k];
        const float top = spans[2 * k + 1];
        // Spans that merely touch the interval stay whole. Cutting 3 to 5 from a span 0 to 10
        // passes this test and leaves 0 to 3 and 5 to 10.
        if (!(upper > bottom && lower < top)) {
            out[2 * m] = bottom;
            out[2 * m + 1] = top;
            ++m;
            continue;
        }
        if (lower > bottom) {
            out[2 * m] = bottom;
            out[2 * m + 1] = lower;
            ++m;
        }
        if (upper < top) {
            out[2 * m] = upper;
            out[2 * m + 1] = top;
            ++m;
        }
    }
    if (m == 9) {
        std::uint32_t at = 0;
        float narrowest = 1e30f;
        for (std::uint32_t k = 0; k < 8; ++k) {
            const float gap = out[2 * (k + 1)] - out[2 * k + 1];
            // The strict comparison makes the lowest of equally narrow gaps win.
            if (gap < narrowest) {
                narrowest = gap;
                at = k;
            }
        }
        // The span below the gap takes over the top of the one above, which puts the gap's
        // material back; the later spans then move down one place.
        out[2 * at + 1] = out[2 * (at + 1) + 1];
        for (std::uint32_t k = at + 1; k < 8; ++k) {
            out[2 * k] = out[2 * (k + 1)];
            out[2 * k + 1] = out[2 * (k + 1) + 1];
        }
        m = 8;
        ++softFaults;
    }
    // Only the live spans are written back. Floats beyond them keep old values, so readers must go
    // by count.
    std::copy(out, out + 2 * m, spans);
    count = m;
}

void DexelModel::initialize(const float min[3], const float max[3], float p)
{
    pitch = p;
    nx = static_cast<int>(std::ceil((static_cast<double>(max[0]) - min[0]) / p));
    ny = static_cast<int>(std::ceil((static_cast<double>(max[1]) - min[1]) / p));
    for (int k = 0; k < 3; ++k) {
        origin[k] = min[k];
        maximum[k] = max[k];
    }
    const std::size_t cells = static_cast<std::size_t>(nx) * static_cast<std::size_t>(ny);
    spans.assign(cells * 16, 0.0f);
    // Each column starts as one span over the full height.
    counts.assign(cells, 1);
    topRecords.assign(cells, -1);
    for (std::size_t i = 0; i < cells; ++i) {
        spans[i * 16] = min[2];
        spans[i * 16 + 1] = max[2];
    }
    softFaults = 0;
}

float DexelModel::centreX(int x) const
{
    return centre(origin[0], maximum[0], pitch, x);
}

float DexelModel::centreY(int y) const
{
    return centre(origin[1], maximum[1], pitch, y);
}

void DexelModel::cutArc(const float start[3], const float end[3], const double centre[2], int kind, float diameter,
                        float length, std::int32_t record)
{
    const double sx = start[0] - centre[0];
    const double sy = start[1] - centre[1];
    const double ex = end[0] - centre[0];
    const double ey = end[1] - centre[1];
    const double radius = std::hypot(sx, sy);
    // The signed angle from cross and dot product lies between -pi and pi. Equal start and end
    // therefore give one straight cut, not a full circle.
    const double sweep = std::atan2(sx * ey - sy * ex, sx * ex + sy * ey);
    const double phi0 = std::atan2(sy, sx);
    // A chord of angle a has the sagitta radius * (1 - cos(a / 2)).
    const double step = 2.0 * std::acos(std::max(-1.0, 1.0 - 5e-4 / radius));
    // At radius 10 the step is about 0.02 radians, so a quarter turn of 1.571 takes 79 chords. A
    // zero radius makes the step a full 2 pi and leaves one chord.
    const int n = std::max(1, static_cast<int>(std::ceil(std::fabs(sweep) / step)));
    float from[3] = {start[0], start[1], start[2]};
    for (int i = 1; i <= n; ++i) {
        const double m = static_cast<double>(i) / n;
        float to[3] = {static_cast<float>(centre[0] + radius * std::cos(phi0 + m * sweep)),
                       static_cast<float>(centre[1] + radius * std::sin(phi0 + m * sweep)),
                       static_cast<float>(start[2] + (static_cast<double>(end[2]) - start[2]) * m)};
        cut(from, to, kind, diameter, length, record);
        // Each chord starts at the exact floats where the last one ended, so no gap opens between
        // them.
        std::copy(to, to + 3, from);
    }
}

void DexelModel::cut(const float start[3], const float end[3], int kind, float diameter, float length,
                     std::int32_t record)
{
    const float r = diameter / 2.0f;
    const double lox = std::min(start[0], end[0]) - static_cast<double>(r);
    const double hix = std::max(start[0], end[0]) + static_cast<double>(r);
    const double loy = std::min(start[1], end[1]) - static_cast<double>(r);
    const double hiy = std::max(start[1], end[1]) + static_cast<double>(r);
    // Without this exit clampCell would pull a sweep outside the grid onto its edge cells.
    if (origin[0] > hix || lox > maximum[0] || origin[1] > hiy || loy > maximum[1])
        return;
    const int x0 = clampCell(lox, origin[0], pitch, nx);
    const int x1 = clampCell(hix, origin[0], pitch, nx);
    const int y0 = clampCell(loy, origin[1], pitch, ny);
    const int y1 = clampCell(hiy, origin[1], pitch, ny);
    for (int y = y0; y <= y1; ++y)
        for (int x = x0; x <= x1; ++x) {
            float lower = 0.0f;
            float upper = 0.0f;
            // The cell range is only a bounding box; this test drops the columns that the sweep
            // itself misses.
            if (!modelFlatSpan(centreX(x), centreY(y), start, end, kind, r, length, lower, upper))
                continue;
            const std::size_t id = static_cast<std::size_t>(y) * static_cast<std::size_t>(nx) +
                                   static_cast<std::size_t>(x);
            const float top = counts[id] > 0 ? spans[id * 16 + 2 * (counts[id] - 1) + 1] : -1e30f;
            modelSubtract(&spans[id * 16], counts[id], lower, upper, softFaults);
            // The record changes only if material remains and its top has dropped. A cut inside
            // the column or a column cut away entirely keeps the earlier record.
            if (counts[id] > 0 && spans[id * 16 + 2 * (counts[id] - 1) + 1] < top)
                topRecords[id] = record;
        }
}

double DexelModel::volume() const
{
    return columnVolume(spans, counts, nx, ny, origin, maximum, pitch);
}

double columnVolume(const std::vector<float>& spans, const std::vector<std::uint32_t>& counts, int nx, int ny,
                    const float origin[3], const float maximum[3], float pitch)
{
    double total = 0.0;
    for (int y = 0; y < ny; ++y) {
        // Cells at the far edge count only up to the maximum: an extent of 10 at pitch 4 gives
        // rows of 4, 4 and 2.
        const double h = std::min(static_cast<double>(pitch),
                                  maximum[1] - (origin[1] + static_cast<double>(y) * pitch));
        for (int x = 0; x < nx; ++x) {
            const double w = std::min(static_cast<double>(pitch),
                                      maximum[0] - (origin[0] + static_cast<double>(x) * pitch));
            const std::size_t id = static_cast<std::size_t>(y) * static_cast<std::size_t>(nx) +
                                   static_cast<std::size_t>(x);
            double height = 0.0;
            for (std::uint32_t k = 0; k < counts[id]; ++k)
                height += static_cast<double>(spans[id * 16 + 2 * k + 1]) - spans[id * 16 + 2 * k];
            total += height * w * h;
        }
    }
    return total;
}

} // namespace velmo::test
