// The advance along the motion program: every motion the cursor enters is cut from its start to
// the point reached, at once or as queued sweeps that the batch catch-up applies in tiles.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <new>

#include "gpu/dexel/dexel_error.h"
#include "gpu/dexel/dexel_stock.h"

namespace velmo {
namespace {

// Walks the cursor forward over the motion records and turns each stretch of cutting motion into
// sweeps. dexelAdvance finds the point g reached in the current motion and, without a batch
// program, cuts at once; otherwise a short-lived MotionCut picks the sweep's shape and passes it
// to dexelQueueCut, which appends a CutRecord to s.cutQueue. Records from s.firstUnapplied on are
// still waiting, and those of the motion in progress are replaced when the cursor moves further
// along it. MotionCut writes through its pointer to g, so a point moved onto an arc is also the
// one reported as the tool position. At least one motion must be loaded before advancing.
constexpr int tileSize = 16;

// Copies the bit pattern of the index into a float instead of converting it, since a float holds
// whole numbers exactly only up to 2^24. The result must be read back as bits, not used as a
// number.
float motionIndexBits(std::uint64_t motion)
{
    const std::int32_t index = static_cast<std::int32_t>(motion);
    float bits;
    std::memcpy(&bits, &index, sizeof bits);
    return bits;
}

// Tile of a coordinate along one axis: the cell clamped to the grid while still a double, so that
// no distance, however far, overflows the conversion.
std::int32_t tileOf(double v, double origin, double pitch, std::int32_t n)
{
    // With 100 cells, a coordinate 20.5 pitches from the origin falls in cell 20 and tile 1;
    // anything past the far edge ends in cell 99 and tile 6, anything before the origin in tile 0.
    double cell = std::floor((v - origin) / pitch);
    cell = std::min(cell, static_cast<double>(n - 1));
    cell = std::max(cell, 0.0);
    return static_cast<std::int32_t>(cell) / tileSize;
}

struct Point {
    double x, y, z;
};

// The cut of one motion entered by the advance from its start to g.
class MotionCut {
public:
    MotionCut(DexelStock& s, std::uint64_t d, const float* r, float g[3]) : s_(s), d_(d), r_(r), g_(g) {}

    // Chooses the sweep by the record: kind 2 goes to the profile chain, a motion without usable
    // arc geometry to a straight sweep, an arc with equal start and end height to one arc record,
    // and any other arc to a run of chords. False means that a record could not be queued.
    bool queue(double fraction)
    {
        if (r_[8] == 2.0f)
            return queueProfile();
        double centre[2];
        double radius = 0.0;
        double sweep = 0.0;
        double ends[4];
        // The whole arc's geometry is taken here even for a partly travelled motion; the arc
        // methods shorten it to g themselves.
        if (!arcGeometry(s_, d_, r_, centre, radius, sweep, ends, true))
            return queueStraight(r_, g_);
        if (r_[2] == r_[5])
            return queuePlanarArc(fraction, centre, radius, sweep, ends);
        return queueHelix(fraction, centre, radius, sweep, ends);
    }

private:
    float radius() const { return r_[6] / 2.0f; }

    // A straight flat or ball sweep, clipped as the immediate cut clips it.
    bool queueStraight(const float a[3], const float b[3])
    {
        const float r = radius();
        const double low[2] = {-static_cast<double>(r), -static_cast<double>(r)};
        const double high[2] = {r, r};
        float ca[3];
        float cb[3];
        // A sweep the clip rejects adds nothing and still counts as success, so a motion beside
        // the stock does not stop the advance.
        if (!dexelClipSweep(s_.grid, a, b, low, high, ca, cb))
            return true;
        // Entry 9 is 0 for a straight sweep and 1 for an arc, whose centre then fills entries 13
        // and 14. Entry 15 is overwritten with the motion index when the record is queued.
        const float entries[16] = {ca[0], ca[1], ca[2], cb[0], cb[1], cb[2], r_[8], r,
                                   r_[7], 0.0f,  0.0f,  0.0f,  1.0f,  0.0f,  0.0f,  0.0f};
        return dexelQueueCut(s_, d_, entries, std::min(ca[0], cb[0]) - static_cast<double>(r),
                             std::max(ca[0], cb[0]) + static_cast<double>(r),
                             std::min(ca[1], cb[1]) - static_cast<double>(r),
                             std::max(ca[1], cb[1]) + static_cast<double>(r), std::min(ca[2], cb[2]),
                             std::max(ca[2], cb[2]) + static_cast<double>(r_[7]));
    }

    // Moves g radially onto the circle when it lies off the centre.
    bool onCircle(const double centre[2], double radius)
    {
        const double dx = g_[0] - centre[0];
        const double dy = g_[1] - centre[1];
        const double distance = std::hypot(dx, dy);
        if (!(distance > 1e-9))
            return false;
        g_[0] = static_cast<float>(centre[0] + dx * radius / distance);
        g_[1] = static_cast<float>(centre[1] + dy * radius / distance);
        return true;
    }

    bool queuePlanarArc(double fraction, const double centre[2], double R, double sweep, const double ends[4])
    {
        float a[3] = {static_cast<float>(ends[0]), static_cast<float>(ends[1]), r_[2]};
        float b[3] = {static_cast<float>(ends[2]), static_cast<float>(ends[3]), r_[5]};
        // A partly travelled arc ends at g once it is on the circle; a finished one keeps the end
        // from the arc geometry.
        if (fraction < 1.0 && onCircle(centre, R)) {
            b[0] = g_[0];
            b[1] = g_[1];
            b[2] = g_[2];
        }
        // An arc record that turns by nothing (the tool still at the arc's start) has no sector:
        // it is the plunge at the start point.
        const double sx = a[0] - centre[0];
        const double sy = a[1] - centre[1];
        const double ex = b[0] - centre[0];
        const double ey = b[1] - centre[1];
        const double cross = sx * ey - sy * ex;
        // The cross product of the start and end radii is positive for a counter-clockwise turn,
        // as is sweep. Only a turn that agrees with sweep in sign becomes an arc record.
        if (cross == 0.0 || (cross > 0.0) != (sweep > 0.0))
            return queueStraight(a, b);
        const float r = radius();
        const double chord = std::hypot(static_cast<double>(b[0]) - a[0], static_cast<double>(b[1]) - a[1]);
        // The arc bulges past its chord by the sagitta, which must widen the box or tiles under
        // the bulge would be missed. With R = 10 and a chord of 12 it is 10 - sqrt(100 - 36) = 2,
        // plus the small margin. The clamp to zero covers a half chord that rounding makes longer
        // than R.
        const double sag = R - std::sqrt(std::max(0.0, R * R - chord * chord * 0.25)) + 1e-4;
        const float entries[16] = {a[0],
                                   a[1],
                                   a[2],
                                   b[0],
                                   b[1],
                                   b[2],
                                   r_[8],
                                   r,
                                   r_[7],
                                   1.0f,
                                   0.0f,
                                   0.0f,
                                   1.0f,
                                   static_cast<float>(centre[0]),
                                   static_cast<float>(centre[1]),
                                   0.0f};
        const double reach = r + sag;
        return dexelQueueCut(s_, d_, entries, std::min(a[0], b[0]) - reach, std::max(a[0], b[0]) + reach,
                             std::min(a[1], b[1]) - reach, std::max(a[1], b[1]) + reach, std::min(a[2], b[2]),
                             std::max(a[2], b[2]) + static_cast<double>(r_[7]));
    }

    // Approximates the rising arc by straight chords, each queued as a record of its own with the
    // same motion index, up to the share G of the turn that has been reached.
    bool queueHelix(double fraction, const double centre[2], double R, double sweep, const double ends[4])
    {
        double G = 1.0;
        if (fraction < 1.0 && onCircle(centre, R)) {
            const double sx = ends[0] - centre[0];
            const double sy = ends[1] - centre[1];
            const double gx = g_[0] - centre[0];
            const double gy = g_[1] - centre[1];
            // Signed angle from the start radius to the radius through g. Divided by the sweep it
            // gives the share travelled: 45 degrees of a 90 degree sweep is G = 0.5.
            const double angle = std::atan2(sx * gy - sy * gx, sx * gx + sy * gy);
            G = std::clamp(angle / sweep, 0.0, 1.0);
        }
        // The count depends on the whole sweep and not on G, so the chord joints stay at the same
        // places however far the cursor has come.
        const int n = arcChordCount(sweep, R);
        const double phi0 = std::atan2(ends[1] - centre[1], ends[0] - centre[0]);
        const double z0 = r_[2];
        const double z1 = r_[5];
        float from[3] = {static_cast<float>(ends[0]), static_cast<float>(ends[1]), r_[2]};
        for (int i = 1; i <= n; ++i) {
            const double share = static_cast<double>(i) / n;
            const double m = std::min(share, G);
            float to[3];
            // With 8 chords and G = 0.55, chords 1 to 4 end at their regular joints, and the
            // fifth, whose share is 0.625, is cut short at g and ends the loop. With G = 0.5 the
            // fourth ends the loop by itself.
            const bool atG = share > G;
            if (atG) {
                std::copy(g_, g_ + 3, to);
            } else if (i < n) {
                to[0] = static_cast<float>(centre[0] + R * std::cos(phi0 + m * sweep));
                to[1] = static_cast<float>(centre[1] + R * std::sin(phi0 + m * sweep));
                to[2] = static_cast<float>(z0 + (z1 - z0) * m);
            } else {
                // The last chord takes the end point as given instead of computing it by sine and
                // cosine, so no rounding gap opens towards the next motion.
                to[0] = static_cast<float>(ends[2]);
                to[1] = static_cast<float>(ends[3]);
                to[2] = r_[5];
            }
            if (!queueStraight(from, to))
                return false;
            if (atG || G <= m)
                break;
            std::copy(to, to + 3, from);
        }
        return true;
    }

    // Queues one record for each profile in the tool's chain that the clip keeps.
    bool queueProfile()
    {
        const int count = static_cast<int>(s_.profileRecords.size() / profileFloats);
        int chain[profileChainLimit];
        int n = 0;
        // The link sits above the low four bits of the fourth float and is stored plus one: 48 >>
        // 4 is 3 and leads to profile 2, while a link of 0 gives -1 and ends the chain. The length
        // limit protects the fixed array and also ends a chain that loops.
        for (int p = static_cast<int>(r_[13]); p >= 0 && p < count && n < profileChainLimit;
             p = (static_cast<int>(s_.profileRecords[static_cast<std::size_t>(p) * profileFloats + 3]) >> 4) - 1)
            chain[n++] = p;
        const float axis[3] = {r_[10], r_[11], r_[12]};
        // The deepest linked profile first, as the immediate profile cut takes them.
        for (int i = n - 1; i >= 0; --i) {
            const int p = chain[i];
            double low[3];
            double high[3];
            double horizontal = 0.0;
            profileReach(s_, p, axis, low, high, horizontal);
            float a[3];
            float b[3];
            if (!dexelClipSweep(s_.grid, r_, g_, low, high, a, b))
                continue;
            const float* head = &s_.profileRecords[static_cast<std::size_t>(p) * profileFloats];
            const double az = axis[2];
            // Height added by the tilt of the disc across the axis. For az = 0.8, head[2] = 5 and
            // an axis range of 0 to 10, across is 0.6 * 5 = 3 and the heights run from -3 to 11
            // around the tool point. An upright axis adds nothing, and min and max allow for an
            // axis pointing down.
            const double across = std::sqrt(std::max(0.0, 1.0 - az * az)) * head[2];
            const double zLow = std::min(az * head[1], az * head[0]) - across;
            const double zHigh = std::max(az * head[1], az * head[0]) + across;
            const float zMin = static_cast<float>(std::min(a[2], b[2]) + zLow);
            const float zMax = static_cast<float>(std::max(a[2], b[2]) + zHigh);
            const float entries[16] = {
                a[0],    a[1],    a[2],    b[0], b[1], b[2], 2.0f, 0.0f, 0.0f, static_cast<float>(p),
                axis[0], axis[1], axis[2], zMin, zMax, 0.0f};
            if (!dexelQueueCut(s_, d_, entries, std::min(a[0], b[0]) + low[0], std::max(a[0], b[0]) + high[0],
                               std::min(a[1], b[1]) + low[1], std::max(a[1], b[1]) + high[1], zMin, zMax))
                return false;
        }
        return true;
    }

    DexelStock& s_;
    std::uint64_t d_;
    const float* r_;
    float* g_;
};

} // namespace

// Adds one sweep with its box to the queue. A box wholly beside the grid in x or y is dropped and
// reported as success; height is not tested.
bool dexelQueueCut(DexelStock& s, std::uint64_t motion, const float entries[16], double minX, double maxX,
                   double minY, double maxY, double minZ, double maxZ)
{
    const DexelGrid& g = s.grid;
    if (g.origin[0] > maxX || minX > g.maximum[0] || g.origin[1] > maxY || minY > g.maximum[1])
        return true;
    // A full queue is emptied completely before the new record goes in, so queued sweeps keep
    // their order. If that fails, the new sweep is not queued and the caller gets false.
    if (dexelPending(s) >= s.queueLimit && !dexelCatchUp(s, ~std::uint64_t{0}))
        return false;
    CutRecord record;
    record.motion = static_cast<std::int32_t>(motion);
    std::copy(entries, entries + 16, record.entries);
    record.entries[15] = motionIndexBits(motion);
    // Tile bounds are inclusive at both ends, and clamping keeps them on the grid for a box that
    // hangs over its edge.
    record.tileX0 = tileOf(minX, g.origin[0], g.pitch, g.nx);
    record.tileX1 = tileOf(maxX, g.origin[0], g.pitch, g.nx);
    record.tileY0 = tileOf(minY, g.origin[1], g.pitch, g.ny);
    record.tileY1 = tileOf(maxY, g.origin[1], g.pitch, g.ny);
    const double box[6] = {minX, minY, minZ, maxX, maxY, maxZ};
    for (int k = 0; k < 3; ++k) {
        record.boxMin[k] = static_cast<float>(box[k]);
        record.boxMax[k] = static_cast<float>(box[3 + k]);
    }
    try {
        s.cutQueue.push_back(record);
    } catch (const std::bad_alloc&) {
        dexelLastError() = "Cannot queue GPU cut: out of memory";
        return false;
    }
    return true;
}

// Moves the cursor up to distance, capped at the end of the program, and writes the tool's
// position and diameter to out. The cursor never goes back: a target before the current motion
// cuts nothing. On false the cursor still stands on the motion that failed.
bool dexelAdvance(DexelStock& s, double distance, float out[4])
{
    const std::uint64_t count = s.motionRecords.size() / motionFloats;
    const double target = std::min(distance, s.endDistances.back());
    GpuTimerScope timer(s, 0);
    const std::uint8_t traceValid = s.traceValid;
    auto record = [&](std::uint64_t i) { return &s.motionRecords[i * motionFloats]; };
    auto place = [&](const float* p, float diameter) {
        std::copy(p, p + 3, out);
        out[3] = diameter;
    };
    // Gives out a position even if the loop below enters no motion: the program's start, or the
    // end of the last finished motion.
    const std::uint64_t current = static_cast<std::uint64_t>(s.currentMotion);
    if (current == 0)
        place(record(0), record(0)[6]);
    else
        place(record(current - 1) + 3, record(current - 1)[6]);

    while (static_cast<std::uint64_t>(s.currentMotion) < count) {
        const std::uint64_t d = static_cast<std::uint64_t>(s.currentMotion);
        if (d >= s.motionLimit)
            break;
        const double begin = d == 0 ? 0.0 : s.endDistances[d - 1];
        const double end = s.endDistances[d];
        if (target < begin)
            break;
        // With begin 10, end 30 and target 15 the fraction is 0.25. A motion without length counts
        // as complete, which also avoids dividing by zero.
        const double fraction = end > begin ? std::min((target - begin) / (end - begin), 1.0) : 1.0;
        const float* r = record(d);
        float g[3];
        for (int k = 0; k < 3; ++k)
            g[k] = fraction == 1.0 ? r[3 + k]
                                   : static_cast<float>(r[k] + (static_cast<double>(r[3 + k]) - r[k]) * fraction);

        // A motion an earlier advance queued up to a point is queued again up to the new one.
        while (s.cutQueue.size() > s.firstUnapplied && s.cutQueue.back().motion == static_cast<std::int32_t>(d))
            s.cutQueue.pop_back();
        // Nothing is waiting any more, so the records already applied can go and the index starts
        // again at zero.
        if (s.cutQueue.size() == s.firstUnapplied) {
            s.cutQueue.clear();
            s.firstUnapplied = 0;
        }

        // Motions without this mark only move the tool.
        if (r[9] == 1.0f) {
            if (!s.recordCutProgram) {
                const bool cut = r[8] == 2.0f ? dexelCutProfile(s, r, g, static_cast<int>(r[13]), r + 10)
                                              : dexelCut(s, r, g, static_cast<int>(r[8]), r[6], r[7]);
                if (!cut)
                    return false;
            } else if (!MotionCut(s, d, r, g).queue(fraction)) {
                return false;
            }
        }
        s.lastMotion = static_cast<std::uint32_t>(d + 1);
        // Taken after the cut, because queueing may have moved g onto its arc.
        std::copy(g, g + 3, s.lastPosition);
        place(g, r[6]);

        // The motion is only partly done, so the cursor stays on it and the next advance enters it
        // again.
        if (target < end)
            break;
        s.currentMotion = static_cast<std::int64_t>(d + 1);
        // Stops on an exact end, unless the next motion has no length and ends at the same
        // distance. With ends at 10, 20, 20 and 30, a target of 20 finishes the second and third
        // motions and does not enter the fourth.
        if (target == end && !(d + 1 < count && s.endDistances[d + 1] == end))
            break;
    }
    if (static_cast<std::uint64_t>(s.currentMotion) == count)
        place(record(count - 1) + 3, record(count - 1)[6]);
    s.currentDistance = target;
    s.traceValid = traceValid;
    return true;
}

} // namespace velmo
