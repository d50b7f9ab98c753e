// Cutter records and the pure geometry that removal, interference and collision queries run
// against them. A cutter's reference point is its tip (lowest point on its axis); heights are
// measured from the tip along the tool axis. Nothing here reads the voxel grid.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

// The tests below run once per voxel of a move's box: they are forced inline into the voxel loops.
#define VELMO_HOT [[gnu::always_inline]] inline

namespace velmo {

struct Vec3 {
    double x = 0, y = 0, z = 0;
};

inline Vec3 operator+(Vec3 a, Vec3 b)
{
    return {a.x + b.x, a.y + b.y, a.z + b.z};
}
inline Vec3 operator-(Vec3 a, Vec3 b)
{
    return {a.x - b.x, a.y - b.y, a.z - b.z};
}
inline Vec3 operator*(Vec3 a, double s)
{
    return {a.x * s, a.y * s, a.z * s};
}
inline double dot(Vec3 a, Vec3 b)
{
    return a.x * b.x + a.y * b.y + a.z * b.z;
}
inline Vec3 cross(Vec3 a, Vec3 b)
{
    return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x};
}
inline Vec3 toVec3(const double* p)
{
    return {p[0], p[1], p[2]};
}

enum CutterKind : int32_t { CutterFlat = 0, CutterBall = 1, CutterSphere = 2, CutterProfile = 3 };

// One height band of a revolved profile: up to five pieces {zEnd, a, c, R}; R > 0 is an arc
// a + sqrt(R^2 - (z - c)^2), otherwise the line c + a z.
struct CutterProfileSegment {
    double z0 = 0;
    double z1 = 0;
    int32_t pieceCount = 0;
    double pieces[5][4] = {};
};

struct StockCutter {
    int32_t id = 0;
    int32_t kind = CutterFlat;
    double radius = 0;
    double length = 0;
    std::vector<CutterProfileSegment> segments;
};

// Axis-aligned box of a move: minimum x, y, z then maximum x, y, z.
struct MoveBounds {
    double min[3] = {0, 0, 0};
    double max[3] = {0, 0, 0};
};
static_assert(sizeof(MoveBounds) == 6 * sizeof(double));

// Right-handed frame whose w is the tool axis; tool-frame coordinates are (p.u, p.v, p.w).
struct ToolFrame {
    Vec3 u, v, w;
    Vec3 toLocal(Vec3 p) const { return {dot(p, u), dot(p, v), dot(p, w)}; }
};

inline Vec3 normalizeAxis(Vec3 a)
{
    const double len = std::sqrt(dot(a, a));
    if (!(len > 1e-15))
        return {0, 0, 1};
    return a * (1.0 / len);
}

inline ToolFrame toolFrame(Vec3 axis)
{
    ToolFrame f;
    f.w = normalizeAxis(axis);
    const Vec3 ref = std::fabs(f.w.z) < 0.9 ? Vec3{0, 0, 1} : Vec3{0, 1, 0};
    f.u = normalizeAxis(cross(ref, f.w));
    f.v = cross(f.w, f.u);
    return f;
}

VELMO_HOT double pointSegmentDistanceSquared(Vec3 q, Vec3 a, Vec3 b)
{
    const Vec3 e = b - a;
    const double ee = dot(e, e);
    double s = 0;
    if (ee > 1e-24)
        s = std::clamp(dot(q - a, e) / ee, 0.0, 1.0);
    const Vec3 c = q - (a + e * s);
    return dot(c, c);
}

// Parameter interval of a move in which the height of q above the moving tip lies in [zLow, zHigh].
// Answers false when it is empty.
VELMO_HOT bool cutterHeightInterval(double qz, double p0z, double dz, double zLow, double zHigh, double& s0,
                                    double& s1)
{
    if (std::fabs(dz) < 1e-15) {
        const double h = qz - p0z;
        if (h < zLow || h > zHigh)
            return false;
        s0 = 0;
        s1 = 1;
        return true;
    }
    double a = (qz - zHigh - p0z) / dz;
    double b = (qz - zLow - p0z) / dz;
    if (a > b)
        std::swap(a, b);
    s0 = std::max(a, 0.0);
    s1 = std::min(b, 1.0);
    return s0 <= s1;
}

// A cylinder of the cutter's radius between heights zLow and zHigh above the tip, swept along p0-p1.
VELMO_HOT bool cutterBandSweepContains(const StockCutter& c, Vec3 q, Vec3 p0, Vec3 p1, double zLow, double zHigh)
{
    const Vec3 d = p1 - p0;
    double s0, s1;
    if (!cutterHeightInterval(q.z, p0.z, d.z, zLow, zHigh, s0, s1))
        return false;
    const double dxy2 = d.x * d.x + d.y * d.y;
    double s = s0;
    if (dxy2 > 1e-24)
        s = ((q.x - p0.x) * d.x + (q.y - p0.y) * d.y) / dxy2;
    s = std::clamp(s, s0, s1);
    const double ex = q.x - p0.x - s * d.x;
    const double ey = q.y - p0.y - s * d.y;
    return ex * ex + ey * ey <= c.radius * c.radius;
}

// Signed distance (negative inside) to the band cylinder swept along a horizontal or vertical move.
VELMO_HOT double cutterBandDistance(const StockCutter& c, Vec3 q, Vec3 p0, Vec3 p1, double zLow, double zHigh)
{
    const double e = std::sqrt(pointSegmentDistanceSquared({q.x, q.y, 0}, {p0.x, p0.y, 0}, {p1.x, p1.y, 0})) -
                     c.radius;
    const double v = std::max(q.z - (zHigh + std::max(p0.z, p1.z)), (zLow + std::min(p0.z, p1.z)) - q.z);
    const double ve = std::max(v, 0.0);
    const double ee = std::max(e, 0.0);
    return std::sqrt(ve * ve + ee * ee) + std::min(std::max(e, v), 0.0);
}

double cutterProfileRadius(const CutterProfileSegment& s, double z);
bool cutterProfileSweepContains(const StockCutter& c, Vec3 q, Vec3 p0, Vec3 p1);

VELMO_HOT bool cutterContainsPoint(const StockCutter& c, Vec3 point, Vec3 tip)
{
    const double dz = point.z - tip.z;
    const double dx = point.x - tip.x;
    const double dy = point.y - tip.y;
    const double rho2 = dx * dx + dy * dy;
    const double r = c.radius;
    switch (c.kind) {
    case CutterFlat:
        return dz >= 0 && dz <= c.length && rho2 <= r * r;
    case CutterBall:
        return (dz >= r && dz <= c.length && rho2 <= r * r) || (dz >= 0 && rho2 + (dz - r) * (dz - r) <= r * r);
    case CutterSphere:
        return rho2 + dz * dz <= r * r;
    default:
        for (const CutterProfileSegment& s : c.segments) {
            if (dz >= s.z0 && dz <= s.z1 && std::sqrt(rho2) <= cutterProfileRadius(s, dz))
                return true;
        }
        return false;
    }
}

VELMO_HOT bool cutterSweepContains(const StockCutter& c, Vec3 q, Vec3 p0, Vec3 p1)
{
    const double r = c.radius;
    switch (c.kind) {
    case CutterSphere:
        return pointSegmentDistanceSquared(q, p0, p1) <= r * r;
    case CutterFlat:
        return cutterBandSweepContains(c, q, p0, p1, 0, c.length);
    case CutterBall:
        if (c.length >= r && cutterBandSweepContains(c, q, p0, p1, r, c.length))
            return true;
        return pointSegmentDistanceSquared(q, p0 + Vec3{0, 0, r}, p1 + Vec3{0, 0, r}) <= r * r;
    default:
        return cutterProfileSweepContains(c, q, p0, p1);
    }
}

// Sweep test along any tool axis: everything but the sphere is tested in the tool frame.
inline bool cutterSweepContainsOriented(const StockCutter& c, Vec3 q, Vec3 p0, Vec3 p1, Vec3 axis)
{
    if (c.kind == CutterSphere)
        return cutterSweepContains(c, q, p0, p1);
    const ToolFrame f = toolFrame(axis);
    return cutterSweepContains(c, f.toLocal(q), f.toLocal(p0), f.toLocal(p1));
}

// Signed distance to the swept volume, negative inside. Exact for spheres and for flat and ball
// cutters on horizontal or vertical moves; elsewhere only the side is known (+-halfVoxel).
VELMO_HOT double cutterSweepDistance(const StockCutter& c, Vec3 q, Vec3 p0, Vec3 p1, double halfVoxel)
{
    const double r = c.radius;
    if (c.kind == CutterSphere)
        return std::sqrt(pointSegmentDistanceSquared(q, p0, p1)) - r;
    if (c.kind == CutterFlat || c.kind == CutterBall) {
        const bool horizontal = std::fabs(p1.z - p0.z) < 1e-12;
        const bool vertical = std::fabs(p1.x - p0.x) < 1e-12 && std::fabs(p1.y - p0.y) < 1e-12;
        if (horizontal || vertical) {
            if (c.kind == CutterFlat)
                return cutterBandDistance(c, q, p0, p1, 0, c.length);
            const double dc = std::sqrt(pointSegmentDistanceSquared(q, p0 + Vec3{0, 0, r}, p1 + Vec3{0, 0, r})) - r;
            return r <= c.length ? std::min(dc, cutterBandDistance(c, q, p0, p1, r, c.length)) : dc;
        }
    }
    return cutterSweepContains(c, q, p0, p1) ? -halfVoxel : halfVoxel;
}

inline MoveBounds cutterMoveBounds(const StockCutter& c, Vec3 p0, Vec3 p1)
{
    const double r = c.radius;
    const double zBelow = c.kind == CutterSphere ? r : 0.0;
    const double zAbove = c.kind == CutterSphere ? r : c.length;
    MoveBounds b;
    b.min[0] = std::min(p0.x, p1.x) - r;
    b.min[1] = std::min(p0.y, p1.y) - r;
    b.min[2] = std::min(p0.z, p1.z) - zBelow;
    b.max[0] = std::max(p0.x, p1.x) + r;
    b.max[1] = std::max(p0.y, p1.y) + r;
    b.max[2] = std::max(p0.z, p1.z) + zAbove;
    return b;
}

inline MoveBounds cutterMoveBoundsOriented(const StockCutter& c, Vec3 p0, Vec3 p1, Vec3 axis)
{
    if (c.kind == CutterSphere)
        return cutterMoveBounds(c, p0, p1);
    const Vec3 w = normalizeAxis(axis);
    const double L = c.length;
    const double a0[3] = {p0.x, p0.y, p0.z};
    const double a1[3] = {p1.x, p1.y, p1.z};
    const double we[3] = {w.x, w.y, w.z};
    MoveBounds b;
    for (int e = 0; e < 3; ++e) {
        const double margin = c.radius * std::sqrt(std::max(0.0, 1.0 - we[e] * we[e]));
        const double v0 = a0[e], v1 = a1[e], v2 = a0[e] + L * we[e], v3 = a1[e] + L * we[e];
        b.min[e] = std::min(std::min(v0, v1), std::min(v2, v3)) - margin;
        b.max[e] = std::max(std::max(v0, v1), std::max(v2, v3)) + margin;
    }
    return b;
}

// First cutter with the id, or null.
inline const StockCutter* findCutter(const std::vector<StockCutter>& cutters, int id)
{
    for (const StockCutter& c : cutters)
        if (c.id == id)
            return &c;
    return nullptr;
}

} // namespace velmo
