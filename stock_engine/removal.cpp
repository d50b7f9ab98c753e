// Material removal and interference along straight cutter moves.
//
// Every call visits only the voxels of the move's box (k outermost, i innermost). The sampled
// (linear) removal does not try every tip position on every voxel: it solves for the interval of
// move parameters in which the cutter can hold the voxel centre and tries only the samples in it,
// with the exact point test, so the answer is the same as trying all of them in order.
#include <algorithm>
#include <cmath>

#include "stock_engine/stock_engine.h"

using velmo::MoveBounds;
using velmo::StockCutter;
using velmo::Vec3;

namespace {

struct VoxelRange {
    int64_t lo[3], hi[3];
};

// Voxel index of a bound, floored and clamped in double so that no huge or infinite value is
// ever converted to an integer.
int64_t clampedIndex(double value, double origin, double h, int64_t n)
{
    double f = std::floor((value - origin) / h);
    if (!(f <= double(n - 1)))
        f = double(n - 1);
    if (!(f >= 0))
        f = 0;
    return int64_t(f);
}

VoxelRange voxelRange(const StockEngine& e, const MoveBounds& b, double widen)
{
    const int64_t n[3] = {e.nx, e.ny, e.nz};
    VoxelRange r;
    for (int a = 0; a < 3; ++a) {
        r.lo[a] = clampedIndex(b.min[a] - widen, e.gridMin[a], e.voxelSize, n[a]);
        r.hi[a] = clampedIndex(b.max[a] + widen, e.gridMin[a], e.voxelSize, n[a]);
    }
    return r;
}

void updateAfterChange(StockEngine& e, const VoxelRange& r)
{
    e.voxelUpdateSurfaceRange(std::max<int64_t>(r.lo[0] - 1, 0), std::min<int64_t>(r.hi[0] + 1, e.nx - 1),
                              std::max<int64_t>(r.lo[1] - 1, 0), std::min<int64_t>(r.hi[1] + 1, e.ny - 1),
                              std::max<int64_t>(r.lo[2] - 1, 0), std::min<int64_t>(r.hi[2] + 1, e.nz - 1));
}

// ---- sampled moves ----

struct Interval {
    double lo, hi;
};

// Parameters s in which |a + s e|^2 <= r2 (a, e given per component over `dims` components).
bool quadraticInterval(const double* a, const double* e, int dims, double r2, Interval& out)
{
    double ee = 0, ae = 0, aa = 0;
    for (int i = 0; i < dims; ++i) {
        ee += e[i] * e[i];
        ae += a[i] * e[i];
        aa += a[i] * a[i];
    }
    if (ee < 1e-24) {
        if (aa > r2 * (1 + 1e-9) + 1e-18)
            return false;
        out = {0, 1};
        return true;
    }
    // ee s^2 + 2 ae s + aa - r2 <= 0
    const double disc = ae * ae - ee * (aa - r2);
    const double slack = 1e-9 * (ae * ae + ee * (aa + r2)) + 1e-30;
    if (disc < -slack)
        return false;
    const double root = std::sqrt(std::max(disc, 0.0) + slack);
    out = {(-ae - root) / ee, (-ae + root) / ee};
    return true;
}

bool intersect(Interval& a, Interval b)
{
    a.lo = std::max(a.lo, b.lo);
    a.hi = std::min(a.hi, b.hi);
    return a.lo <= a.hi;
}

// Height interval [zLow, zHigh] above the moving tip, as parameters (widened for rounding).
bool heightInterval(double qz, double p0z, double dz, double zLow, double zHigh, Interval& out)
{
    const double tol = 1e-9 * (std::fabs(zLow) + std::fabs(zHigh) + std::fabs(qz - p0z) + 1.0);
    if (std::fabs(dz) < 1e-15) {
        const double hgt = qz - p0z;
        if (hgt < zLow - tol || hgt > zHigh + tol)
            return false;
        out = {0, 1};
        return true;
    }
    double a = (qz - zHigh - tol - p0z) / dz;
    double b = (qz - zLow + tol - p0z) / dz;
    if (a > b)
        std::swap(a, b);
    out = {a, b};
    return true;
}

// Largest radius a profile can reach anywhere (a bound, not the exact maximum), and its height span.
struct ProfileBound {
    double radius = 0, zLow = 0, zHigh = 0;
};

ProfileBound profileBound(const StockCutter& c)
{
    ProfileBound b;
    bool first = true;
    for (const velmo::CutterProfileSegment& s : c.segments) {
        b.zLow = first ? s.z0 : std::min(b.zLow, s.z0);
        b.zHigh = first ? s.z1 : std::max(b.zHigh, s.z1);
        first = false;
        for (int p = 0; p < s.pieceCount; ++p) {
            const double a = s.pieces[p][1], cc = s.pieces[p][2], R = s.pieces[p][3];
            const double r = R > 0 ? a + R : std::max(cc + a * s.z0, cc + a * s.z1);
            b.radius = std::max(b.radius, r);
        }
    }
    return b;
}

// ---- clipping a move to the grid ----

// The box around the tip that holds the cutter wherever it stands, per grid axis, with the tool
// axis along w. It bounds the cutter itself, not only the move bounds' radius and length: a ball
// shorter than its radius and a profile wider than its diameter reach further.
struct Reach {
    double lo[3], hi[3];
};

Reach cutterReach(const StockCutter& c, Vec3 w)
{
    Reach r;
    if (c.kind == velmo::CutterSphere) {
        for (int a = 0; a < 3; ++a) {
            r.lo[a] = -c.radius;
            r.hi[a] = c.radius;
        }
        return r;
    }
    double radius = c.radius, zLow = 0, zHigh = c.length;
    if (c.kind == velmo::CutterBall)
        zHigh = std::max(zHigh, 2 * c.radius);
    if (c.kind == velmo::CutterProfile) {
        const ProfileBound b = profileBound(c);
        radius = std::max(radius, b.radius);
        zLow = std::min(zLow, b.zLow);
        zHigh = std::max(zHigh, b.zHigh);
    }
    const double we[3] = {w.x, w.y, w.z};
    for (int a = 0; a < 3; ++a) {
        const double margin = radius * std::sqrt(std::max(0.0, 1.0 - we[a] * we[a]));
        r.lo[a] = std::min(zLow * we[a], zHigh * we[a]) - margin;
        r.hi[a] = std::max(zLow * we[a], zHigh * we[a]) + margin;
    }
    return r;
}

// The part of a move p0 -> p1 whose tips can bring the cutter within two voxels of the grid: the
// move clipped, in double, to the grid's box grown by the cutter's reach. Every other tip is too
// far from every voxel centre to hold it or to set its distance, so a move costs what the grid
// holds of it, however long it is. Parameters s0 <= s1 locate the ends on the move; a coordinate
// the move does not change is carried over exactly, and an end on a face of the box takes the
// face's value, so long axis-parallel moves lose nothing to rounding.
struct ClippedMove {
    Vec3 a, b;
    double s0 = 0, s1 = 1;
    bool clipped = false;
    bool empty = false;
};

ClippedMove clipMove(const StockEngine& e, const Reach& reach, Vec3 p0, Vec3 p1)
{
    ClippedMove m{p0, p1};
    const double pad = 2 * e.voxelSize;
    const int64_t n[3] = {e.nx, e.ny, e.nz};
    const double P[3] = {p0.x, p0.y, p0.z}, Q[3] = {p1.x, p1.y, p1.z};
    double lo[3], hi[3];
    // Halves keep every difference below the double limit, whatever the move's ends.
    double half[3];
    for (int a = 0; a < 3; ++a) {
        lo[a] = e.gridMin[a] - reach.hi[a] - pad;
        hi[a] = e.gridMin[a] + double(n[a]) * e.voxelSize - reach.lo[a] + pad;
        half[a] = Q[a] / 2 - P[a] / 2;
    }
    int enterAxis = -1, exitAxis = -1;
    double enterValue = 0, exitValue = 0;
    for (int a = 0; a < 3; ++a) {
        if (half[a] == 0) {
            if (!(P[a] >= lo[a] && P[a] <= hi[a])) {
                m.empty = true;
                return m;
            }
            continue;
        }
        const double tLo = (lo[a] / 2 - P[a] / 2) / half[a];
        const double tHi = (hi[a] / 2 - P[a] / 2) / half[a];
        const bool rising = half[a] > 0;
        const double enter = rising ? tLo : tHi, exit = rising ? tHi : tLo;
        if (enter > m.s0) {
            m.s0 = enter;
            enterAxis = a;
            enterValue = rising ? lo[a] : hi[a];
        }
        if (exit < m.s1) {
            m.s1 = exit;
            exitAxis = a;
            exitValue = rising ? hi[a] : lo[a];
        }
    }
    if (!(m.s0 <= m.s1)) {
        m.empty = true;
        return m;
    }
    // The point of the move on the face `value` of axis k, kept inside the box on the other axes.
    auto onFace = [&](int k, double value) {
        double r[3];
        for (int a = 0; a < 3; ++a) {
            if (a == k) {
                r[a] = value;
                continue;
            }
            r[a] = half[a] == 0 ? P[a] : P[a] + (value / 2 - P[k] / 2) * (half[a] / half[k]) * 2;
            if (!(r[a] >= lo[a]))
                r[a] = lo[a];
            if (!(r[a] <= hi[a]))
                r[a] = hi[a];
        }
        return Vec3{r[0], r[1], r[2]};
    };
    if (enterAxis >= 0)
        m.a = onFace(enterAxis, enterValue);
    if (exitAxis >= 0)
        m.b = onFace(exitAxis, exitValue);
    // An end kept as given lies in the box, except where the parameters of a move far longer
    // than the box rounded onto its end: such an end is brought onto the box too, so the move
    // kept never leaves the box.
    auto inBox = [&](Vec3 v) {
        double c[3] = {v.x, v.y, v.z};
        for (int a = 0; a < 3; ++a)
            c[a] = std::clamp(c[a], lo[a], hi[a]);
        return Vec3{c[0], c[1], c[2]};
    };
    const Vec3 a = inBox(m.a), b = inBox(m.b);
    m.clipped = enterAxis >= 0 || exitAxis >= 0 || a.x != m.a.x || a.y != m.a.y || a.z != m.a.z || b.x != m.b.x ||
                b.y != m.b.y || b.z != m.b.z;
    m.a = a;
    m.b = b;
    return m;
}

// ---- sampled moves ----

// Beyond 2^52 positions the samples are finer than doubles can tell apart.
constexpr double kMaxSamples = 4503599627370496.0;

// The samples of a move: tip l sits at p0 + (l / count) d, l = 0..count; tips first..last are
// tried. The parameter intervals are solved on the stretch from tip first to tip last, so their
// rounding follows that stretch, not the whole move.
struct SampledMove {
    const StockCutter* cutter = nullptr;
    Vec3 p0, d;
    int64_t count = 1;
    int64_t first = 0, last = 1;
    Vec3 base, span;
    bool level = false;
    // Samples tried beyond each end of an interval: one for the rounding of the interval, one
    // more where the stretch is part of a longer move, whose tips it holds only to rounding.
    int64_t margin = 1;
    ProfileBound profile;

    Vec3 tip(int64_t l) const { return p0 + d * (double(l) / double(count)); }

    // Does some sample tip hold q? Only the samples inside the solved parameter intervals (and
    // margin either side, for rounding) are tried.
    bool hit(Vec3 q) const
    {
        Interval iv[2];
        const int n = candidates(q, iv);
        const int64_t tips = last - first;
        for (int k = 0; k < n; ++k) {
            const double lo = std::max(iv[k].lo, 0.0), hi = std::min(iv[k].hi, 1.0);
            if (!(lo <= hi))
                continue;
            const int64_t l0 = first + std::max<int64_t>(int64_t(std::ceil(lo * double(tips))) - margin, 0);
            const int64_t l1 = first + std::min<int64_t>(int64_t(std::floor(hi * double(tips))) + margin, tips);
            for (int64_t l = l0; l <= l1; ++l)
                if (velmo::cutterContainsPoint(*cutter, q, tip(l)))
                    return true;
        }
        return false;
    }

    int candidates(Vec3 q, Interval* out) const
    {
        const StockCutter& c = *cutter;
        const double r = c.radius;
        const Vec3 o = base, dd = span;
        const double rel[3] = {q.x - o.x, q.y - o.y, q.z - o.z};
        const double dir[3] = {dd.x, dd.y, dd.z};
        // Parameters of tip positions whose axis is within the radius and height band.
        auto cylinder = [&](double radius, double zLow, double zHigh, Interval& iv) {
            const double mrel[2] = {-rel[0], -rel[1]};
            if (!quadraticInterval(mrel, dir, 2, radius * radius, iv))
                return false;
            Interval hz;
            return heightInterval(q.z, o.z, dd.z, zLow, zHigh, hz) && intersect(iv, hz);
        };
        switch (c.kind) {
        case velmo::CutterFlat:
            return cylinder(r, 0, c.length, out[0]) ? 1 : 0;
        case velmo::CutterSphere: {
            const double mrel[3] = {-rel[0], -rel[1], -rel[2]};
            return quadraticInterval(mrel, dir, 3, r * r, out[0]) ? 1 : 0;
        }
        case velmo::CutterBall: {
            int n = 0;
            const double mrel[3] = {-rel[0], -rel[1], -(rel[2] - r)};
            if (quadraticInterval(mrel, dir, 3, r * r, out[n]))
                ++n;
            if (r <= c.length && cylinder(r, r, c.length, out[n]))
                ++n;
            return n;
        }
        default:
            if (level) {
                // Level move: the height above the tip, and so the radius, is the same at every
                // sample, which gives the exact interval.
                const double h = q.z - o.z;
                double radius = -1;
                for (const velmo::CutterProfileSegment& s : c.segments)
                    if (h >= s.z0 && h <= s.z1)
                        radius = std::max(radius, velmo::cutterProfileRadius(s, h));
                if (radius < 0)
                    return 0;
                const double mrel[2] = {-rel[0], -rel[1]};
                return quadraticInterval(mrel, dir, 2, radius * radius, out[0]) ? 1 : 0;
            }
            return cylinder(profile.radius, profile.zLow, profile.zHigh, out[0]) ? 1 : 0;
        }
    }
};

// The samples of p0 -> p1 that can reach the grid, and their move bounds; false when none can.
// Where the move's own samples are no more than 2^52, the tips tried are exactly those of the
// whole move near the grid, so a long move removes what it always did, in time that follows the
// grid. Past that the whole move's samples lie further apart than half a voxel (or closer than
// doubles can tell), and the clipped stretch is sampled afresh at half a voxel.
bool sampledMove(const StockEngine& e, const StockCutter& c, Vec3 p0, Vec3 p1, SampledMove& m, MoveBounds& bounds)
{
    const ClippedMove clip = clipMove(e, cutterReach(c, {0, 0, 1}), p0, p1);
    if (clip.empty)
        return false;
    m = SampledMove{};
    m.cutter = &c;
    m.p0 = p0;
    m.d = p1 - p0;
    m.level = p1.z == p0.z;
    if (c.kind == velmo::CutterProfile)
        m.profile = profileBound(c);
    const double half = e.voxelSize / 2;
    const double len = std::sqrt(velmo::dot(m.d, m.d));
    const double samples = std::ceil(len / half);
    if (samples <= kMaxSamples) {
        m.count = samples >= 2 ? int64_t(samples) : 1;
        m.first = 0;
        m.last = m.count;
        if (clip.clipped) {
            m.margin = 2;
            const double c0 = std::floor(clip.s0 * double(m.count)) - 2,
                         c1 = std::ceil(clip.s1 * double(m.count)) + 2;
            m.first = int64_t(std::clamp(c0, 0.0, double(m.count)));
            m.last = int64_t(std::clamp(c1, double(m.first), double(m.count)));
        }
    } else {
        m.p0 = clip.a;
        m.d = clip.b - clip.a;
        const double fresh = std::ceil(std::sqrt(velmo::dot(m.d, m.d)) / half);
        m.count = fresh >= 2 ? int64_t(fresh) : 1;
        m.first = 0;
        m.last = m.count;
    }
    m.base = m.tip(m.first);
    m.span = m.tip(m.last) - m.base;
    bounds = clip.clipped || m.p0.x != p0.x || m.p0.y != p0.y || m.p0.z != p0.z
                 ? velmo::cutterMoveBounds(c, m.base, m.tip(m.last))
                 : velmo::cutterMoveBounds(c, p0, p1);
    return true;
}

// ---- swept moves ----

// Distance to the swept volume and whether the centre is inside, computed once when the distance
// is only a side test.
struct SweepProbe {
    const StockCutter* cutter;
    Vec3 p0, p1;
    double half;
    bool exactDistance;

    SweepProbe(const StockCutter& c, Vec3 a, Vec3 b, double halfVoxel) : cutter(&c), p0(a), p1(b), half(halfVoxel)
    {
        const bool horizontal = std::fabs(b.z - a.z) < 1e-12;
        const bool vertical = std::fabs(b.x - a.x) < 1e-12 && std::fabs(b.y - a.y) < 1e-12;
        exactDistance = c.kind == velmo::CutterSphere ||
                        ((c.kind == velmo::CutterFlat || c.kind == velmo::CutterBall) && (horizontal || vertical));
        ballLevel = c.kind == velmo::CutterBall && a.z == b.z;
    }

    bool ballLevel = false;

    double distance(Vec3 q) const
    {
        if (ballLevel)
            return ballLevelDistance(q);
        return velmo::cutterSweepDistance(*cutter, q, p0, p1, half);
    }

    // A ball on a level move: the capsule and the band share the move's plan direction, so one
    // closest parameter serves both. The sums are formed in the same order as the general
    // functions, which gives the same values.
    double ballLevelDistance(Vec3 q) const
    {
        const StockCutter& c = *cutter;
        const double r = c.radius;
        const double ex = p1.x - p0.x, ey = p1.y - p0.y;
        const double ee = ex * ex + ey * ey;
        double s = 0;
        if (ee > 1e-24)
            s = std::clamp(((q.x - p0.x) * ex + (q.y - p0.y) * ey) / ee, 0.0, 1.0);
        const double cx = q.x - (p0.x + ex * s), cy = q.y - (p0.y + ey * s), cz = q.z - (p0.z + r);
        const double plan = cx * cx + cy * cy;
        const double dc = std::sqrt(plan + cz * cz) - r;
        if (!(r <= c.length))
            return dc;
        const double e = std::sqrt(plan) - r;
        const double v = std::max(q.z - (c.length + std::max(p0.z, p1.z)), (r + std::min(p0.z, p1.z)) - q.z);
        const double ve = std::max(v, 0.0), eo = std::max(e, 0.0);
        return std::min(dc, std::sqrt(ve * ve + eo * eo) + std::min(std::max(e, v), 0.0));
    }

    void distanceAndInside(Vec3 q, double& d, bool& inside) const
    {
        if (exactDistance) {
            d = distance(q);
            inside = velmo::cutterSweepContains(*cutter, q, p0, p1);
        } else {
            inside = velmo::cutterSweepContains(*cutter, q, p0, p1);
            d = inside ? -half : half;
        }
    }
};

// The cutter a move uses, or null when there is no grid or no cutter has the id.
const StockCutter* moveCutter(const StockEngine& e, int cutterId)
{
    return e.hasGrid() ? velmo::findCutter(e.cutters, cutterId) : nullptr;
}

// What a sweep does with the voxels whose centres the move's cutter holds.
enum class SweepMode {
    // Swept removals: every voxel of the range is tested with its distance to the swept volume;
    // held occupied voxels are cleared and the distance field is raised to the sweep's distance.
    RaiseDistance,
    // Sampled removal: only occupied voxels are tested; a held one is cleared and takes the
    // distance an empty voxel of a fresh grid holds.
    ClearOccupied,
    // Interference: only occupied voxels are tested; the sweep stops at the first one held.
    FirstContact,
};

// The one voxel loop of every move, k outermost and i innermost over the range r. For
// RaiseDistance, contains(centre, d) sets d and answers whether the centre is inside; for the
// other modes contains(centre) answers whether it is. Answers the voxels removed, or for
// FirstContact 1 on contact and 0 without.
template <SweepMode Mode, class Engine, class Contains>
int64_t sweepVoxels(Engine& e, const VoxelRange& r, Contains&& contains)
{
    constexpr bool changes = Mode != SweepMode::FirstContact;
    const bool hasDistance = e.distanceField.size() == e.occupancy.size();
    auto* occ = e.occupancy.data();
    auto* df = e.distanceField.data();
    const float emptyDistance = static_cast<float>(e.voxelSize * 0.5);
    int64_t removed = 0;
    bool raised = false;
    e.moveWork += uint64_t(r.hi[0] - r.lo[0] + 1) * uint64_t(r.hi[1] - r.lo[1] + 1) *
                  uint64_t(r.hi[2] - r.lo[2] + 1);
    for (int64_t k = r.lo[2]; k <= r.hi[2]; ++k)
        for (int64_t j = r.lo[1]; j <= r.hi[1]; ++j) {
            const int64_t base = e.linearIndex(0, j, k);
            for (int64_t i = r.lo[0]; i <= r.hi[0]; ++i) {
                const size_t idx = size_t(base + i);
                if constexpr (Mode == SweepMode::RaiseDistance) {
                    double d;
                    if (contains(e.voxelCentre(i, j, k), d) && occ[idx]) {
                        occ[idx] = 0;
                        ++removed;
                    }
                    if (hasDistance) {
                        const float nd = static_cast<float>(-d);
                        if (nd > df[idx]) {
                            df[idx] = nd;
                            raised = true;
                        }
                    }
                } else {
                    if (!occ[idx] || !contains(e.voxelCentre(i, j, k)))
                        continue;
                    if constexpr (Mode == SweepMode::FirstContact) {
                        return 1;
                    } else {
                        occ[idx] = 0;
                        ++removed;
                        if (hasDistance)
                            df[idx] = std::max(df[idx], emptyDistance);
                    }
                }
            }
        }
    if constexpr (changes) {
        e.occupiedCount -= removed;
        if (removed || raised)
            updateAfterChange(e, r);
    }
    return removed;
}

} // namespace

int64_t StockEngine::removeLinear(int cutterId, Vec3 a, Vec3 b)
{
    const StockCutter* c = moveCutter(*this, cutterId);
    if (!c)
        return 0;
    voxelEnsureSurfaceFlags();
    SampledMove m;
    MoveBounds bounds;
    if (!sampledMove(*this, *c, a, b, m, bounds))
        return 0;
    const VoxelRange r = voxelRange(*this, bounds, 0.0);
    // A cleared voxel takes the distance an empty voxel of a fresh grid holds, so the smooth
    // meshes, which follow the distance field, show sampled cuts too.
    const int64_t removed = sweepVoxels<SweepMode::ClearOccupied>(*this, r,
                                                                  [&](Vec3 centre) { return m.hit(centre); });
    moveWork += uint64_t(m.last - m.first + 1);
    return removed;
}

bool StockEngine::intersectsLinear(int cutterId, Vec3 a, Vec3 b) const
{
    const StockCutter* c = moveCutter(*this, cutterId);
    if (!c)
        return false;
    SampledMove m;
    MoveBounds bounds;
    if (!sampledMove(*this, *c, a, b, m, bounds))
        return false;
    const VoxelRange r = voxelRange(*this, bounds, 0.0);
    const bool hit = sweepVoxels<SweepMode::FirstContact>(*this, r, [&](Vec3 centre) { return m.hit(centre); }) != 0;
    moveWork += uint64_t(m.last - m.first + 1);
    return hit;
}

int64_t StockEngine::removeSwept(int cutterId, Vec3 p0, Vec3 p1)
{
    const StockCutter* c = moveCutter(*this, cutterId);
    if (!c)
        return 0;
    voxelEnsureSurfaceFlags();
    const ClippedMove clip = clipMove(*this, cutterReach(*c, {0, 0, 1}), p0, p1);
    if (clip.empty)
        return 0;
    const double hv = voxelSize;
    const VoxelRange r = voxelRange(*this, velmo::cutterMoveBounds(*c, clip.a, clip.b), hv);
    const SweepProbe probe(*c, clip.a, clip.b, hv / 2);
    return sweepVoxels<SweepMode::RaiseDistance>(*this, r, [&](Vec3 centre, double& d) {
        d = probe.distance(centre);
        return d <= 0;
    });
}

int64_t StockEngine::removeSweptOriented(int cutterId, Vec3 p0, Vec3 p1, Vec3 axis)
{
    const StockCutter* c = moveCutter(*this, cutterId);
    if (!c)
        return 0;
    voxelEnsureSurfaceFlags();
    const Vec3 w = velmo::normalizeAxis(axis);
    const ClippedMove clip = clipMove(*this, cutterReach(*c, w), p0, p1);
    if (clip.empty)
        return 0;
    const velmo::ToolFrame f = velmo::toolFrame(w);
    const double hv = voxelSize;
    const VoxelRange r = voxelRange(*this, velmo::cutterMoveBoundsOriented(*c, clip.a, clip.b, w), hv);
    const SweepProbe probe(*c, f.toLocal(clip.a), f.toLocal(clip.b), hv / 2);
    return sweepVoxels<SweepMode::RaiseDistance>(*this, r, [&](Vec3 centre, double& d) {
        bool inside;
        probe.distanceAndInside(f.toLocal(centre), d, inside);
        return inside;
    });
}

bool StockEngine::intersectsOriented(int cutterId, Vec3 p0, Vec3 p1, Vec3 axis) const
{
    const StockCutter* cp = moveCutter(*this, cutterId);
    if (!cp)
        return false;
    const StockCutter& c = *cp;
    const Vec3 w = velmo::normalizeAxis(axis);
    const ClippedMove clip = clipMove(*this, cutterReach(c, w), p0, p1);
    if (clip.empty)
        return false;
    const Vec3 a = clip.a, b = clip.b;
    const velmo::ToolFrame f = velmo::toolFrame(w);
    const VoxelRange r = voxelRange(*this, velmo::cutterMoveBoundsOriented(c, a, b, w), 0.0);
    const bool sphere = c.kind == velmo::CutterSphere;
    const Vec3 la = sphere ? a : f.toLocal(a), lb = sphere ? b : f.toLocal(b);
    return sweepVoxels<SweepMode::FirstContact>(*this, r, [&](Vec3 q) {
               return velmo::cutterSweepContains(c, sphere ? q : f.toLocal(q), la, lb);
           }) != 0;
}
