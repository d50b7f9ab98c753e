// Broadphase height grid: per XY cell an upper bound of the material height.
#include <algorithm>
#include <cmath>
#include <limits>

#include "mesh_engine/mesh_engine.h"

namespace velmo::mesh {

// Keeps a map, seen from above, of how high material can still stand, so a sweep through cleared
// space can be recognised without a solid operation. Building sizes the map from the stock's box,
// lowering pulls cells down where a cutter has passed, and the skip test reads them. Doubt leaves
// a bound too high: cells start at infinity, and only a fully covered cell is lowered.
void heightGridBuild(MeshEngine& e)
{
    HeightGrid& g = e.heightGrid;
    g.nx = g.ny = 0;
    g.heights.clear();
    if (e.stock.isEmpty())
        return;
    const SolidBox box = e.stock.boundingBox();
    g.origin = box.min;
    const double dx = box.max[0] - box.min[0];
    const double dy = box.max[1] - box.min[1];
    // About a million cells, and never more than a million along one axis, so a long thin stock
    // keeps its cell counts in range.
    g.cell = std::max({0.001, std::sqrt(dx * dy / 1000000.0), std::max(dx, dy) / 1000000.0});
    // Stock of 100 by 50 gets a cell of about 0.0707, hence 1415 by 708 cells. The floor of 1
    // keeps a row even for a zero extent.
    g.nx = std::max(1, static_cast<int32_t>(std::ceil(dx / g.cell)));
    g.ny = std::max(1, static_cast<int32_t>(std::ceil(dy / g.cell)));
    // Infinity means no removal is known yet, so no finite lowZ passes an untouched cell.
    g.heights.assign(static_cast<size_t>(g.nx) * static_cast<size_t>(g.ny), std::numeric_limits<double>::infinity());
}

// A sphere looks the same from any axis, so its axis is not examined. Other cutters need one along
// +Z: (0, 0, 5) passes, (0, 0, -1) and a zero vector do not.
bool heightGridEligible(const MeshCutter& cutter, const MeshMotionRecord& record)
{
    if (cutter.type == 2)
        return true;
    const double* a = record.axis;
    const double len = std::sqrt(a[0] * a[0] + a[1] * a[1] + a[2] * a[2]);
    return len > 1e-12 && a[2] > 0 && std::abs(a[0]) <= 1e-12 * len && std::abs(a[1]) <= 1e-12 * len;
}

namespace {

struct CellRange {
    int32_t x0, x1, y0, y1;
};

int32_t clampIndex(double v, int32_t hi)
{
    // Written as a negation so that NaN also lands on 0 and never reaches the integer cast.
    if (!(v >= 0))
        return 0;
    if (v >= hi)
        return hi;
    return static_cast<int32_t>(v);
}

// The low index may clamp to the cell count but the high one only to the last cell, so a sweep
// beyond the far edge gives an empty range: with nx 10, columns 11 to 16 become 10 to 9.
CellRange cellRange(const HeightGrid& g, const Vec3& p0, const Vec3& p1, double r)
{
    CellRange c;
    c.x0 = clampIndex(std::floor((std::min(p0[0], p1[0]) - r - g.origin[0]) / g.cell), g.nx);
    c.x1 = clampIndex(std::floor((std::max(p0[0], p1[0]) + r - g.origin[0]) / g.cell), g.nx - 1);
    c.y0 = clampIndex(std::floor((std::min(p0[1], p1[1]) - r - g.origin[1]) / g.cell), g.ny);
    c.y1 = clampIndex(std::floor((std::max(p0[1], p1[1]) + r - g.origin[1]) / g.cell), g.ny - 1);
    return c;
}

// XY distance from (x, y) to the segment p0-p1, the projection clamped to the segment.
double segmentDistance(double x, double y, const Vec3& p0, const Vec3& p1)
{
    const double dx = p1[0] - p0[0], dy = p1[1] - p0[1];
    const double len2 = dx * dx + dy * dy;
    double t = 0;
    // A pure Z move has no XY length; t then stays 0 and the distance is taken to p0.
    if (len2 > 0)
        t = std::clamp(((x - p0[0]) * dx + (y - p0[1]) * dy) / len2, 0.0, 1.0);
    return std::hypot(x - (p0[0] + t * dx), y - (p0[1] + t * dy));
}

} // namespace

bool heightGridCanSkip(const HeightGrid& g, const Vec3& p0, const Vec3& p1, double reach, double lowZ)
{
    const CellRange c = cellRange(g, p0, p1, reach);
    for (int32_t iy = c.y0; iy <= c.y1; ++iy)
        for (int32_t ix = c.x0; ix <= c.x1; ++ix) {
            const double cx = (ix + 0.5) * g.cell + g.origin[0];
            const double cy = (iy + 0.5) * g.cell + g.origin[1];
            if (segmentDistance(cx, cy, p0, p1) > reach)
                continue;
            // One cell above lowZ is enough to refuse the skip, so the scan stops at the first.
            if (g.heights[static_cast<size_t>(iy) * g.nx + ix] <= lowZ + 1e-9)
                continue;
            return false;
        }
    return true;
}

// The area within radius of a segment is convex, so four covered corners prove the whole cell
// covered. Taking the minimum makes repeated or reordered lowerings harmless.
void heightGridLower(HeightGrid& g, const Vec3& p0, const Vec3& p1, double radius, double floor)
{
    if (g.heights.empty())
        return;
    const CellRange c = cellRange(g, p0, p1, radius);
    for (int32_t iy = c.y0; iy <= c.y1; ++iy)
        for (int32_t ix = c.x0; ix <= c.x1; ++ix) {
            bool covered = true;
            for (int corner = 0; corner < 4 && covered; ++corner) {
                // Bit 0 of corner picks the X side and bit 1 the Y side, so 2 is the low X, high Y
                // corner.
                const double x = g.origin[0] + (ix + (corner & 1)) * g.cell;
                const double y = g.origin[1] + (iy + (corner >> 1)) * g.cell;
                covered = segmentDistance(x, y, p0, p1) <= radius;
            }
            if (covered) {
                double& h = g.heights[static_cast<size_t>(iy) * g.nx + ix];
                h = std::min(h, floor);
            }
        }
}

} // namespace velmo::mesh
