// Cutter table, cutter solids, swept solids and the batched subtraction.
#include <algorithm>
#include <cmath>
#include <numbers>

#include "mesh_engine/mesh_engine.h"

namespace velmo::mesh {

int32_t facetCount(double radius, double tolerance)
{
    const double angle = std::acos(radius / (radius + tolerance));
    if (!(angle > 0))
        fail(kMsgToleranceTooSmall);
    const double count = std::ceil(std::numbers::pi / angle);
    if (count > 100000)
        fail(kMsgTooManyFacets);
    // Beyond the bound a finer tolerance would only multiply the facets, and with them the cost
    // of every hull and Boolean, without a visible gain.
    return std::clamp(static_cast<int32_t>(count), 12, MESH_MAX_CIRCLE_FACETS);
}

Solid cutterSolid(int32_t type, double diameter, double length, double tolerance)
{
    const double r = diameter / 2;
    const int32_t n = facetCount(r, tolerance);
    if (type == 2)
        return Solid::sphere(r, n);
    if (length <= 0)
        return Solid();
    // Cylinders are circumscribed: flat sides touch the true radius.
    const double outer = r / std::cos(std::numbers::pi / n);
    if (type == 0)
        return Solid::cylinder(length, outer, -1, n);
    Solid ball = Solid::sphere(r, n).translate(0, 0, r);
    if (length > r)
        ball = ball.unite(Solid::cylinder(length - r, outer, -1, n).translate(0, 0, r));
    return ball;
}

void engineDefineCutter(MeshEngine& e, int32_t id, int32_t type, double diameter, double length)
{
    if (id < 0 || type < 0 || type > 2 || !(diameter > 0) || !std::isfinite(diameter) || !(length >= 0) ||
        !std::isfinite(length))
        fail(kMsgInvalidCutter);
    MeshCutter cutter;
    cutter.type = type;
    cutter.diameter = diameter;
    cutter.length = length;
    cutter.solid = cutterSolid(type, diameter, length, e.facetTolerance);
    if (cutter.solid.status() != 0)
        fail(kMsgSolidFailed);
    cutter.boundingRadius = diameter / 2;
    if (type != 2)
        cutter.boundingRadius /= std::cos(std::numbers::pi / facetCount(diameter / 2, e.facetTolerance));
    e.cutters[id] = std::move(cutter);
}

void engineDefineProfile(MeshEngine& e, int32_t id, const double* points, size_t count, double diameter,
                         double length, int32_t append)
{
    if (id < 0 || !points || count < 2 || !hostArrayFits(count, 2 * sizeof(double)) || !(diameter > 0) ||
        !std::isfinite(diameter) || !(length > 0) || !std::isfinite(length))
        fail(kMsgInvalidCutter);
    const int32_t n = facetCount(diameter / 2, e.facetTolerance);
    const double k = 1.0 / std::cos(std::numbers::pi / n);
    std::vector<std::array<double, 2>> polygon;
    polygon.reserve(count + 2);
    if (points[0] > 0)
        polygon.push_back({0, points[1]});
    for (size_t i = 0; i < count; ++i) {
        const double r = points[2 * i];
        const double z = points[2 * i + 1];
        if (!std::isfinite(r) || !std::isfinite(z))
            fail(kMsgInvalidCutter);
        polygon.push_back({r * k, z});
    }
    polygon.push_back({0, points[2 * count - 1]});
    Solid solid = Solid::revolve(polygon, n);
    if (solid.status() != 0)
        fail(kMsgSolidFailed);
    if (append != 0) {
        auto it = e.cutters.find(id);
        if (it == e.cutters.end())
            fail(kMsgInvalidCutter);
        it->second.parts.push_back(std::move(solid));
        return;
    }
    MeshCutter cutter;
    cutter.type = 3;
    cutter.diameter = diameter;
    cutter.length = length;
    cutter.boundingRadius = diameter / 2 * k;
    cutter.solid = std::move(solid);
    e.cutters[id] = std::move(cutter);
}

namespace {

// The cutter's solid turned onto the move's axis (a sphere needs no turning).
Solid placedOnAxis(const MeshCutter& cutter, const MeshMotionRecord& record, const Solid& solid)
{
    if (cutter.type == 2)
        return solid;
    const Vec3 a{record.axis[0], record.axis[1], record.axis[2]};
    const double len = norm(a);
    if (!(len > 1e-12))
        fail(kMsgInvalidAxis);
    const Vec3 w{a[0] / len, a[1] / len, a[2] / len};
    const Vec3 h = std::abs(w[2]) < 0.9 ? Vec3{0, 0, 1} : Vec3{0, 1, 0};
    Vec3 x = cross(h, w);
    const double xl = norm(x);
    x = {x[0] / xl, x[1] / xl, x[2] / xl};
    const Vec3 y = cross(w, x);
    return solid.transform({x[0], y[0], w[0], 0, x[1], y[1], w[1], 0, x[2], y[2], w[2], 0});
}

// The box of sweptPart(cutter, record, p0, p1, cutter.solid) without its hull: the hull's extreme
// corners are corners of the two copies, and rounding a translation keeps the order of values.
SolidBox sweptBounds(const MeshCutter& cutter, const MeshMotionRecord& record, const Vec3& p0, const Vec3& p1)
{
    const SolidBox placed = placedOnAxis(cutter, record, cutter.solid).boundingBox();
    SolidBox box;
    for (int i = 0; i < 3; ++i) {
        box.min[i] = std::min(placed.min[i] + p0[i], placed.min[i] + p1[i]);
        box.max[i] = std::max(placed.max[i] + p0[i], placed.max[i] + p1[i]);
    }
    return box;
}

// Rounding leaves the moves of one straight line a hair off it, and the batch then unites nearly
// coplanar sweeps at a great price in exact arithmetic. Joints within this fraction of the stock's
// extent of the line are taken as on it: a thousandth of the smallest lowering a sweep takes, so
// the material this can change is far less than the lowering already does.
constexpr double kStraightTolerance = 1e-12;
// Every joint is checked again against the longer line, so a gentle curve never drifts away from
// it joint by joint; the count bounds that work.
constexpr size_t kMaxJoints = 64;

// Whether b lies strictly between a and c along a-c, within tolerance of that segment.
bool nearlyBetween(const Vec3& a, const Vec3& b, const Vec3& c, double tolerance)
{
    const Vec3 ac = sub(c, a), ab = sub(b, a);
    const double along = dot(ab, ac);
    const Vec3 off = cross(ab, ac);
    return along > 0 && along < dot(ac, ac) && dot(off, off) <= tolerance * tolerance * dot(ac, ac);
}

// Whether the pending sweep, its joints and the joint p0 stay straight when it goes on to p1.
bool goesStraightOn(const PendingSweep& s, const Vec3& p0, const Vec3& p1, double tolerance)
{
    if (Solid::straightBetween(s.from, p0, p1))
        return true;
    if (s.joints.size() >= kMaxJoints || !nearlyBetween(s.from, p0, p1, tolerance))
        return false;
    return std::all_of(s.joints.begin(), s.joints.end(),
                       [&](const Vec3& joint) { return nearlyBetween(s.from, joint, p1, tolerance); });
}

// The pending sweep's hull in place of its placeholder.
void buildPending(SweepBatch& batch)
{
    if (!batch.pending)
        return;
    const PendingSweep& s = *batch.pending;
    Solid hull = sweptPart(*s.cutter, s.record, s.from, s.to, s.cutter->solid, s.fromDrop, s.toDrop);
    if (hull.status() != 0)
        fail(kMsgSolidFailed);
    batch.solids.back() = std::move(hull);
    batch.pending.reset();
}

} // namespace

Solid sweptPart(const MeshCutter& cutter, const MeshMotionRecord& record, const Vec3& p0, const Vec3& p1,
                const Solid& solid, double d0, double d1)
{
    const Solid placed = placedOnAxis(cutter, record, solid);
    // Placed, then lowered, in two roundings as a whole sweep is lowered: a copy lowered here
    // matches the end copy of a sweep lowered as a whole to the bit.
    Solid a = placed.translate(p0[0], p0[1], p0[2]);
    if (d0 != 0)
        a = a.translate(0, 0, -d0);
    if (norm(sub(p1, p0)) < 1e-15) {
        // A ball end is the exact union of a sphere and a shank; its placed copy is rounded, and
        // rounding can fold where the two meet. The hull of the rounded points, which a moving
        // ball is swept with as well, is always a valid solid.
        return cutter.type == 1 ? Solid::hull({a}) : a;
    }
    Solid b = placed.translate(p1[0], p1[1], p1[2]);
    if (d1 != 0)
        b = b.translate(0, 0, -d1);
    return Solid::hull({a, b});
}

double sweepNudge(uint64_t sweepIndex)
{
    // A golden-ratio sequence: consecutive sweeps never get the same enlargement.
    const double frac = static_cast<double>((sweepIndex * 0x9E3779B97F4A7C15ull) >> 11) * 0x1.0p-53;
    return 1e-9 * (1.0 + frac);
}

namespace {

bool boxesOverlap(const SolidBox& a, const SolidBox& b)
{
    for (int i = 0; i < 3; ++i)
        if (a.max[i] < b.min[i] || b.max[i] < a.min[i])
            return false;
    return true;
}

// Boxes that share at most a face: the solids in them can touch but never share volume, so the
// subtraction would remove nothing. (A cutter skimming the stock's top at exactly its height is
// the common case: finishing rasters start there.)
bool boxesOnlyTouch(const SolidBox& a, const SolidBox& b)
{
    for (int i = 0; i < 3; ++i)
        if (a.max[i] <= b.min[i] || b.max[i] <= a.min[i])
            return true;
    return false;
}

} // namespace

void sweepRecord(MeshEngine& e, const MeshMotionRecord& record, const Vec3& p0, const Vec3& p1, SweepBatch& batch)
{
    if (record.cutterId < 0 || e.stock.isEmpty())
        return;
    ++e.sweepCount;
    const bool chainOpen = e.chainOpen != 0;
    e.chainOpen = 0; // until this sweep is cut
    auto it = e.cutters.find(record.cutterId);
    const MeshCutter* cutter = it == e.cutters.end() ? nullptr : &it->second;
    const bool gridOn = e.broadphase != 0 && !e.heightGrid.heights.empty();
    if (gridOn && cutter && heightGridEligible(*cutter, record)) {
        const double lowZ = std::min(p0[2], p1[2]) - (cutter->type == 2 ? cutter->diameter / 2 : 0.0);
        const double reach = e.heightGrid.cell * 0.7072 + cutter->boundingRadius;
        if (heightGridCanSkip(e.heightGrid, p0, p1, reach, lowZ)) {
            ++e.skippedSweeps;
            return;
        }
    }
    if (!cutter)
        return;
    // Whether a sweep is cut at all is decided on its box. A cutter of one solid has the box of
    // its corners at both ends, and its hull is built only once the batch needs it; a cutter of
    // several parts is united now.
    const bool single = cutter->parts.empty();
    Solid swept;
    if (single) {
        if (cutter->solid.isEmpty())
            return;
    } else {
        swept = sweptPart(*cutter, record, p0, p1, cutter->solid);
        for (const Solid& part : cutter->parts)
            swept = swept.unite(sweptPart(*cutter, record, p0, p1, part));
        if (swept.status() != 0)
            fail(kMsgSolidFailed);
        if (swept.isEmpty())
            return;
    }
    const SolidBox stockBox = e.stock.boundingBox();
    const SolidBox sweptBox = single ? sweptBounds(*cutter, record, p0, p1) : swept.boundingBox();
    if (!boxesOverlap(sweptBox, stockBox))
        return;
    // Dropped before the lowering below: a sweep that takes nothing must not let the grid claim
    // anything about the material under it. Without this test the tiny lowering that follows
    // would carve a sheet a few nanometres thick out of the stock's top, at the price of a full
    // exact Boolean over nearly coplanar faces.
    if (e.firstBatchPath == 0 && boxesOnlyTouch(sweptBox, stockBox))
        return;
    // Cuts at exactly the depth of an earlier floor make the exact Boolean crawl through
    // coplanar faces. Each sweep is therefore lowered by a tiny amount of its own, 1e-9 to 2e-9
    // of the stock's largest extent: their floors never coincide, while vertical walls stay exactly
    // where they were (coplanar walls are cheap; nearly coplanar ones are not).
    // Where a sweep starts at the end of the last one, the cutter there is best one solid in both:
    // two copies a hair apart cross each other in countless slivers. So a sloped sweep keeps the
    // last one's lowering, and a level sweep of a ball or sphere starts at it and ends at its own
    // (a level sweep of a flat bottom takes its own throughout: its neighbour's floor overlaps
    // its floor over a wide area, and must not be nearly coplanar with it).
    const bool continues = e.firstBatchPath == 0 && chainOpen && p0 == e.chainEnd;
    const Vec3 axis{record.axis[0], record.axis[1], record.axis[2]};
    const double extent = std::max(
        {stockBox.max[0] - stockBox.min[0], stockBox.max[1] - stockBox.min[1], stockBox.max[2] - stockBox.min[2]});
    // A sweep that goes straight on from the last one, with the same cutter and axis, is one
    // longer sweep with it: the hull of the cutter at both far ends holds exactly the two (within
    // kStraightTolerance where rounding bent the line). The batch then never unites their overlap.
    if (continues && batch.lastIsChain && batch.pending && record.cutterId == e.chainCutter && axis == e.chainAxis &&
        goesStraightOn(*batch.pending, p0, p1, kStraightTolerance * extent)) {
        if (batch.pending->joints.size() < kMaxJoints)
            batch.pending->joints.push_back(p0);
        batch.pending->to = p1;
    } else {
        const bool sloped = p0[2] != p1[2];
        const double own = sweepNudge(e.sweepCount) * extent;
        const bool rounded = cutter->parts.empty() && (cutter->type == 1 || cutter->type == 2);
        const double fromDrop = continues && (sloped || rounded) ? e.chainDrop : own;
        const double toDrop = continues && sloped ? e.chainDrop : own;
        buildPending(batch);
        if (single) {
            batch.solids.emplace_back();
            batch.pending = PendingSweep{cutter, record, p0, p1, fromDrop, toDrop, {}};
        } else {
            // The cutter lowered as a whole: its parts lie at one depth.
            Solid lowered = swept.translate(0, 0, -toDrop);
            if (lowered.status() != 0)
                fail(kMsgSolidFailed);
            batch.solids.push_back(std::move(lowered));
        }
        batch.lastIsChain = true;
        e.chainStartDrop = fromDrop;
        e.chainDrop = toDrop;
        e.chainCutter = record.cutterId;
        e.chainAxis = axis;
    }
    e.chainEnd = p1;
    e.chainOpen = 1;
    if (gridOn && (cutter->type == 0 || cutter->type == 1) && heightGridEligible(*cutter, record)) {
        const double r = cutter->diameter / 2;
        const bool tall = cutter->type == 0 || r < cutter->length;
        if (tall && cutter->length > 0 && stockBox.max[2] <= cutter->length + std::min(p0[2], p1[2])) {
            const double floor = std::max(p0[2], p1[2]) + (cutter->type == 1 ? r : 0.0);
            batch.lowerings.push_back({p0, p1, r - 1e-9, floor});
        }
    }
    if (batch.solids.size() >= 32)
        flushSweeps(e, batch);
}

void flushSweeps(MeshEngine& e, SweepBatch& batch)
{
    buildPending(batch);
    if (batch.solids.empty())
        return;
    if (cancelSeen(e))
        fail(kMsgCancelled);
    Solid result = Solid::batchSubtract(e.stock, batch.solids);
    if (result.status() != 0)
        fail(kMsgSolidFailed);
    // Only a checked result replaces the stock; the grid learns of the cut only now that the
    // material is really gone.
    e.stock = std::move(result);
    e.surfaceChanged = 1;
    ++e.booleanCount;
    for (const GridLowering& l : batch.lowerings)
        heightGridLower(e.heightGrid, l.p0, l.p1, l.radius, l.floor);
    batch.solids.clear();
    batch.lowerings.clear();
    batch.lastIsChain = false;
}

} // namespace velmo::mesh
