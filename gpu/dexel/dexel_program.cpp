// The motion program: the host's moves kept on the CPU for the advance, and their cutting motions
// (arcs cut into chords) uploaded with a bounding hierarchy for the rays of the trace.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <exception>
#include <limits>
#include <numeric>
#include <string>

#include "gpu/dexel/dexel_error.h"
#include "gpu/dexel/dexel_stock.h"
#include "gpu/gl/gl_entries.h"
#include "gpu/gl/gl_objects.h"
#include "gpu/gl/gl_limits.h"

namespace velmo {
namespace {

// Turns a list of moves into GPU motion records under a tree of bounding boxes, and keeps the full
// list and its running path lengths in the stock. dexelSetProgram checks the moves and calls
// dexelUploadProgram, which cuts arcs into chords and lets buildMotionHierarchy reorder the
// motions to suit the tree's leaves. New arcs or profiles can run the same upload again over the
// kept records. The upload reads arcs and profiles from the stock, so callers put those in place
// first and put the old ones back if it fails.
float floatDown(double v)
{
    float f = static_cast<float>(v);
    if (static_cast<double>(f) > v)
        f = std::nextafter(f, -std::numeric_limits<float>::infinity());
    return f;
}

// A cast rounds to nearest and may land below v; one step up then keeps an upper bound from
// shrinking. 0.7 casts to about 0.69999999 and is raised to about 0.70000005.
float floatUp(double v)
{
    float f = static_cast<float>(v);
    if (static_cast<double>(f) < v)
        f = std::nextafter(f, std::numeric_limits<float>::infinity());
    return f;
}

std::int32_t floatBits(float v)
{
    std::int32_t bits;
    std::memcpy(&bits, &v, sizeof bits);
    return bits;
}

// Gate for all records of a new program. Later code casts the kind and profile index to integers
// and indexes profiles with them, relying on these checks.
bool validRecord(const DexelStock& s, const float* r)
{
    for (std::size_t k = 0; k < motionFloats; ++k)
        if (!std::isfinite(r[k]))
            return false;
    const float kind = r[8];
    if (!(r[6] > 0.0f) || !(r[7] > 0.0f) || (kind != 0.0f && kind != 1.0f && kind != 2.0f) ||
        (r[9] != 0.0f && r[9] != 1.0f))
        return false;
    if (kind == 1.0f && r[7] < r[6])
        return false;
    if (kind == 2.0f) {
        // The axis may miss unit length slightly: a length of 1.0004 squares to about 1.0008 and
        // passes, while 1.001 squares to about 1.002 and fails.
        const double length2 = static_cast<double>(r[10]) * r[10] + static_cast<double>(r[11]) * r[11] +
                               static_cast<double>(r[12]) * r[12];
        if (!(std::fabs(length2 - 1.0) <= 0.001))
            return false;
        // The index must be a whole number below the profile count, so that the later cast to int
        // neither truncates nor runs past the profiles.
        const double profiles = static_cast<double>(s.profileRecords.size() / profileFloats);
        if (!(r[13] >= 0.0f) || r[13] != std::floor(r[13]) || !(r[13] < profiles))
            return false;
    }
    return true;
}

// Does not report failure; the caller checks the returned handle and the pending GL errors. Null
// data reserves storage without filling it.
GlBuffer uploadBuffer(GLsizeiptr bytes, const void* data)
{
    GlBuffer buffer = GlBuffer::create();
    glApi.bindBuffer(GL_SHADER_STORAGE_BUFFER, buffer.get());
    glApi.bufferData(GL_SHADER_STORAGE_BUFFER, bytes, data, GL_STATIC_DRAW);
    glApi.bindBuffer(GL_SHADER_STORAGE_BUFFER, 0);
    return buffer;
}

// Per-motion data the hierarchy build reads many times: the swept box and the capsule inputs.
struct MotionBound {
    float lo[3];
    float hi[3];
    double horizontal;
};

} // namespace

// Gives the tool's extent relative to its path point, plus its greatest sideways distance from
// that point. For kinds 0 and 1, r[6] = 10 and r[7] = 30 give -5 to 5 in x and y, 0 to 30 in z,
// and a horizontal reach of 5.
void motionReach(const DexelStock& s, const float* r, double low[3], double high[3], double& horizontal)
{
    if (r[8] == 2.0f) {
        const float axis[3] = {r[10], r[11], r[12]};
        profileReach(s, static_cast<int>(r[13]), axis, low, high, horizontal);
        return;
    }
    const double radius = r[6] / 2.0;
    low[0] = low[1] = -radius;
    high[0] = high[1] = radius;
    low[2] = 0.0;
    high[2] = r[7];
    horizontal = radius;
}

// The term under the root is the height of the whole arc over its chord, divided by the allowed
// 0.0005. Splitting into n chords shrinks that height by about n squared, hence the root. A
// quarter turn of radius 1 gives sqrt(585.8), about 24.2, so 25 chords. The cap of 64 can leave
// larger arcs with a greater deviation.
int arcChordCount(double sweep, double radius)
{
    const double n = std::ceil(std::sqrt((1.0 - std::cos(sweep / 2.0)) * radius / 0.0005));
    // Compared as a double first: a huge radius must not overflow the conversion.
    return static_cast<int>(std::clamp(std::isfinite(n) ? n : 64.0, 1.0, 64.0));
}

// Returning false means the move is handled as a straight one, not that the program is bad. The
// outputs are written only after every check has passed, and chordEnds may be null when just the
// count is needed.
bool arcGeometry(const DexelStock& s, std::uint64_t i, const float* r, double centre[2], double& radius,
                 double& sweep, double* chordEnds, bool allowHelix)
{
    // The arc list may be empty or shorter than the program; move i needs its own three floats.
    if (s.arcData.size() < 3 * i + 3)
        return false;
    const float* arc = &s.arcData[3 * i];
    if (!std::isfinite(arc[0]) || !std::isfinite(arc[1]))
        return false;
    if (r[8] == 2.0f || r[9] != 1.0f || (!allowHelix && r[2] != r[5]))
        return false;
    if (!(r[12] > 0.999999f))
        return false;
    const double cx = arc[0];
    const double cy = arc[1];
    const double sx = r[0] - cx;
    const double sy = r[1] - cy;
    const double ex = r[3] - cx;
    const double ey = r[4] - cy;
    const double r0 = std::hypot(sx, sy);
    const double r1 = std::hypot(ex, ey);
    // A radius that is not finite means none was given, so the distance from centre to start is
    // used.
    const double R = std::isfinite(arc[2]) ? static_cast<double>(arc[2]) : r0;
    if (!(R > 1e-6) || !(r0 > 1e-9) || !(r1 > 1e-9))
        return false;
    // Signed angle from start to end, from the cross and dot products. From (1, 0) to (0, 1) about
    // the origin it is +1.5708; with the ends swapped it is -1.5708.
    const double turn = std::atan2(sx * ey - sy * ex, sx * ex + sy * ey);
    // Near a half turn the sign no longer tells reliably which way round the arc goes, and a zero
    // turn has no arc to cut, so both are refused.
    if (turn == 0.0 || !(std::fabs(turn) < 3.14))
        return false;
    centre[0] = cx;
    centre[1] = cy;
    radius = R;
    sweep = turn;
    if (chordEnds) {
        // Slides both ends along their rays from the centre onto the circle of radius R. With the
        // centre at the origin, R = 10 and start (3, 4), the first end becomes (6, 8).
        chordEnds[0] = cx + sx * R / r0;
        chordEnds[1] = cy + sy * R / r0;
        chordEnds[2] = cx + ex * R / r1;
        chordEnds[3] = cy + ey * R / r1;
    }
    return true;
}

// Covers non-cutting moves as well, and returns -1 when no move uses a profile.
// dexelReplaceProfiles relies on that to tell whether the program depends on profiles at all.
int programLargestProfile(const DexelStock& s)
{
    int largest = -1;
    for (std::size_t i = 0; i + motionFloats <= s.motionRecords.size(); i += motionFloats)
        if (s.motionRecords[i + 8] == 2.0f)
            largest = std::max(largest, static_cast<int>(s.motionRecords[i + 13]));
    return largest;
}

namespace {

// A motion and its bound, moved together while the hierarchy build sorts them: one array to
// partition in place instead of an index order and gathered copies at every node.
struct HierarchyItem {
    GpuMotion motion;
    MotionBound bound;
};

struct HierarchyBuild {
    std::vector<HierarchyItem>& items; // in the motions' current order
    std::size_t base;                  // the motion index of items[0]
    std::vector<GpuCutNode>& nodes;

    // Builds the subtree for items[first, end) and returns its node index. The range must not be
    // empty, since the first item seeds the extremes. A node is appended before its children, so a
    // parent's index is lower than theirs.
    int build(std::size_t first, std::size_t end)
    {
        GpuCutNode node{};
        double lo[3] = {std::numeric_limits<double>::infinity(), std::numeric_limits<double>::infinity(),
                        std::numeric_limits<double>::infinity()};
        double hi[3] = {-lo[0], -lo[0], -lo[0]};
        std::int32_t smallest = std::numeric_limits<std::int32_t>::max();
        std::int32_t largest = 0;
        auto mid = [&](std::size_t m, int k) {
            return (static_cast<double>(items[m].motion.a[k]) + items[m].motion.b[k]) * 0.5;
        };
        // The first motions with the lowest and the highest middle along x and along y, found in the
        // same pass as the box: the capsule below takes them along the box's longer side.
        std::size_t lowest[2] = {first, first};
        std::size_t highest[2] = {first, first};
        double least[2] = {mid(first, 0), mid(first, 1)};
        double most[2] = {least[0], least[1]};
        for (std::size_t m = first; m < end; ++m) {
            const MotionBound& bound = items[m].bound;
            for (int k = 0; k < 3; ++k) {
                lo[k] = std::min<double>(lo[k], bound.lo[k]);
                hi[k] = std::max<double>(hi[k], bound.hi[k]);
            }
            smallest = std::min(smallest, items[m].motion.meta[0]);
            largest = std::max(largest, items[m].motion.meta[0]);
            for (int k = 0; k < 2; ++k) {
                const double middle = mid(m, k);
                if (middle < least[k]) {
                    least[k] = middle;
                    lowest[k] = m;
                }
                if (middle > most[k]) {
                    most[k] = middle;
                    highest[k] = m;
                }
            }
        }
        for (int k = 0; k < 3; ++k) {
            // These casts lose nothing, because the extremes were picked from values that were
            // already floats.
            node.lo[k] = static_cast<float>(lo[k]);
            node.hi[k] = static_cast<float>(hi[k]);
        }
        // Rounded up: a reader that skips nodes by their largest record must never skip too early.
        node.hi[3] = floatUp(static_cast<double>(largest));
        node.meta[1] = smallest;

        // The capsule runs between the middles of the two extreme motions along the longer
        // horizontal side; equal sides choose x.
        const int c = hi[0] - lo[0] >= hi[1] - lo[1] ? 0 : 1;
        const double ax = mid(lowest[c], 0);
        const double ay = mid(lowest[c], 1);
        const double bx = mid(highest[c], 0);
        const double by = mid(highest[c], 1);
        const double dx = bx - ax;
        const double dy = by - ay;
        const double length2 = dx * dx + dy * dy;
        double radius = 0.0;
        // Measures both ends of each motion against the capsule's segment and adds the tool's
        // horizontal reach. Distance to a segment is convex, so covering both ends of a straight
        // motion covers the points between them.
        for (std::size_t m = first; m < end; ++m)
            for (const float* p : {items[m].motion.a, items[m].motion.b}) {
                double t = 0.0;
                // When both capsule ends coincide, t stays 0 and the division by zero is avoided;
                // the distance is then taken from that single point.
                if (length2 > 0.0)
                    t = std::clamp(((p[0] - ax) * dx + (p[1] - ay) * dy) / length2, 0.0, 1.0);
                const double ex = p[0] - (ax + dx * t);
                const double ey = p[1] - (ay + dy * t);
                // The plain square root is within a few units in the last place of hypot (and within
                // 1e-150 where the squares underflow): only a point that may reach the largest
                // radius so far pays for the exact distance, so the radius stays the same.
                const double horizontal = items[m].bound.horizontal;
                if ((std::sqrt(ex * ex + ey * ey) + 1e-150) * (1.0 + 1e-12) + horizontal < radius)
                    continue;
                radius = std::max(radius, std::hypot(ex, ey) + horizontal);
            }
        node.lo[3] = floatUp(radius);
        node.capsule[0] = static_cast<float>(ax);
        node.capsule[1] = static_cast<float>(ay);
        node.capsule[2] = static_cast<float>(bx);
        node.capsule[3] = static_cast<float>(by);

        // Keeps an index rather than a reference, because building the children grows the vector
        // and may move its elements.
        const int index = static_cast<int>(nodes.size());
        nodes.push_back(node);
        // A leaf stores where its motions start in the full list and how many there are, at least
        // one. Inner nodes store a count of 0, which tells the two apart.
        if (end - first <= 8) {
            nodes[static_cast<std::size_t>(index)].meta[2] = static_cast<std::int32_t>(base + first);
            nodes[static_cast<std::size_t>(index)].meta[3] = static_cast<std::int32_t>(end - first);
            return index;
        }
        // Splits along the box's longest side; z is taken only when strictly longer than the
        // better of x and y.
        int axis = hi[1] - lo[1] > hi[0] - lo[0] ? 1 : 0;
        if (hi[2] - lo[2] > hi[axis] - lo[axis])
            axis = 2;
        const std::size_t half = (first + end) / 2;
        const auto begin = items.begin();
        // Partitions around the median without a full sort. Comparing a + b orders items as their
        // middles would, without the halving. Nine items split into 4 and 5, so the depth grows
        // only with the logarithm of the count, even when many middles are equal.
        std::nth_element(begin + static_cast<std::ptrdiff_t>(first), begin + static_cast<std::ptrdiff_t>(half),
                         begin + static_cast<std::ptrdiff_t>(end),
                         [axis](const HierarchyItem& x, const HierarchyItem& y) {
                             return static_cast<double>(x.motion.a[axis]) + x.motion.b[axis] <
                                    static_cast<double>(y.motion.a[axis]) + y.motion.b[axis];
                         });
        const int left = build(first, half);
        const int right = build(half, end);
        // Taken only now, since both recursive calls have finished adding nodes.
        GpuCutNode& inner = nodes[static_cast<std::size_t>(index)];
        inner.meta[0] = left;
        inner.meta[2] = right;
        inner.meta[3] = 0;
        return index;
    }
};

} // namespace

// Reorders motions[first, end) and appends their tree to nodes, returning the root's index. Each
// motion's meta[0] must already hold its record index, because the tool size is looked up through
// it. The range must not be empty.
int buildMotionHierarchy(const DexelStock& s, std::vector<GpuMotion>& motions, const float* records,
                         std::vector<GpuCutNode>& nodes, std::size_t first, std::size_t end)
{
    std::vector<HierarchyItem> items(end - first);
    for (std::size_t m = first; m < end; ++m) {
        const GpuMotion& motion = motions[m];
        double low[3];
        double high[3];
        double horizontal = 0.0;
        motionReach(s, records + static_cast<std::size_t>(motion.meta[0]) * motionFloats, low, high, horizontal);
        HierarchyItem& item = items[m - first];
        item.motion = motion;
        MotionBound& b = item.bound;
        for (int k = 0; k < 3; ++k) {
            // The box spans both ends plus the tool's reach, rounded outwards: ends at x = 2 and x
            // = 8 with a radius of 5 give -3 to 13.
            b.lo[k] = floatDown(std::min(motion.a[k], motion.b[k]) + low[k]);
            b.hi[k] = floatUp(std::max(motion.a[k], motion.b[k]) + high[k]);
        }
        b.horizontal = horizontal;
    }
    // Passing first as the base makes leaves refer to positions in the whole motions list, not in
    // this temporary copy.
    HierarchyBuild build{items, first, nodes};
    const int root = build.build(0, end - first);
    // Writes the partitioned order back; without it the leaves' ranges would name the wrong
    // motions.
    for (std::size_t m = first; m < end; ++m)
        motions[m] = items[m - first].motion;
    return root;
}

// Builds everything in local buffers and moves them into the stock only after all have succeeded,
// so a failure leaves the previous upload in use. It does not store the records themselves; that
// is left to the caller.
bool dexelUploadProgram(DexelStock& s, const float* records, std::size_t count)
{
    // Arcs count only when there are exactly three floats per record; otherwise all moves go up as
    // straight ones.
    const bool arcs = s.arcData.size() == 3 * count && count > 0;
    std::uint64_t cutting = 0;
    std::uint64_t chords = 0;
    for (std::size_t i = 0; i < count; ++i) {
        const float* r = records + i * motionFloats;
        if (r[9] != 1.0f)
            continue;
        ++cutting;
        double centre[2];
        double radius = 0.0;
        double sweep = 0.0;
        // Counts the records that chords would need, using the same tests as the second pass
        // below, so that the two agree on the total.
        chords += arcs && arcGeometry(s, i, r, centre, radius, sweep, nullptr, true) ? arcChordCount(sweep, radius)
                                                                                     : 1;
    }
    const std::uint64_t capacity = motionCapacity();
    // Too many cutting moves is an error, but too many chords is not: with room for 100, ten arcs
    // of 25 chords go up as ten straight records instead of 250.
    if (capacity < cutting) {
        dexelLastError() = "Analytic GPU surface capacity exceeds " + std::to_string(capacity) +
                           " cutting segments on this graphics driver";
        return false;
    }
    const bool cutArcs = arcs && chords <= capacity;

    std::vector<GpuMotion> motions;
    motions.reserve(cutArcs ? chords : cutting);
    for (std::size_t i = 0; i < count; ++i) {
        const float* r = records + i * motionFloats;
        if (r[9] != 1.0f)
            continue;
        GpuMotion m{};
        // Non-cutting moves are skipped, so a position in this list differs from the record
        // number. meta[0] keeps the link back to the host's record.
        m.meta[0] = static_cast<std::int32_t>(i);
        m.meta[1] = static_cast<std::int32_t>(r[8]);
        for (int k = 0; k < 3; ++k) {
            m.a[k] = r[k];
            m.b[k] = r[3 + k];
        }
        if (r[8] == 2.0f) {
            // For kind 2 the first two axis parts take the slots that hold radius and r[7]
            // otherwise. The axis has unit length, so the sign of r[12] is enough to recover the
            // third part: 0.6 and 0 with sign -1 give -0.8.
            m.a[3] = r[10];
            m.b[3] = r[11];
            m.meta[2] = static_cast<std::int32_t>(r[13]);
            m.meta[3] = r[12] < 0.0f ? -1 : 1;
            motions.push_back(m);
            continue;
        }
        m.a[3] = r[6] / 2.0f;
        m.b[3] = r[7];
        double centre[2];
        double radius = 0.0;
        double sweep = 0.0;
        double ends[4];
        const int n = cutArcs && arcGeometry(s, i, r, centre, radius, sweep, ends, true)
                          ? arcChordCount(sweep, radius)
                          : 1;
        // A single piece keeps the record's own end points rather than the ones projected onto the
        // circle.
        if (n == 1) {
            motions.push_back(m);
            continue;
        }
        const double theta0 = std::atan2(r[1] - centre[1], r[0] - centre[0]);
        double px = ends[0];
        double py = ends[1];
        for (int k = 0; k < n; ++k) {
            GpuMotion chord = m;
            double qx = ends[2];
            double qy = ends[3];
            // Inner points come from the angle, while the last chord ends on the projected end
            // point exactly, free of rounding from sine and cosine.
            if (k + 1 < n) {
                const double angle = theta0 + (k + 1) * sweep / n;
                qx = centre[0] + radius * std::cos(angle);
                qy = centre[1] + radius * std::sin(angle);
            }
            // Height changes evenly along the arc. From z = 0 to z = -2 in 4 chords, chord k = 1
            // runs from -0.5 to -1.
            const double z0 = r[2] + (static_cast<double>(r[5]) - r[2]) * k / n;
            const double z1 = k + 1 == n ? r[5] : r[2] + (static_cast<double>(r[5]) - r[2]) * (k + 1) / n;
            chord.a[0] = static_cast<float>(px);
            chord.a[1] = static_cast<float>(py);
            chord.a[2] = static_cast<float>(z0);
            chord.b[0] = static_cast<float>(qx);
            chord.b[1] = static_cast<float>(qy);
            chord.b[2] = static_cast<float>(z1);
            // The share of the move that this chord covers, stored as float bits: k = 1 of 4
            // stores 0.25 and 0.5. The last chord stores exactly 1.
            chord.meta[2] = floatBits(static_cast<float>(static_cast<double>(k) / n));
            chord.meta[3] = floatBits(k + 1 == n ? 1.0f : static_cast<float>(static_cast<double>(k + 1) / n));
            motions.push_back(chord);
            // The next chord starts from the very point where this one ended, so no gap opens
            // between them.
            px = qx;
            py = qy;
        }
    }

    std::vector<GpuCutNode> nodes;
    // Enough for the whole tree: only ranges of 9 or more are split, so split leaves hold at least
    // 4 motions and the nodes stay below half the motion count. Nine motions give 3 nodes, with
    // room for 5.
    nodes.reserve(motions.size() / 2 + 1);
    // The build reads its first item at once, so a program without cutting moves must skip it.
    if (!motions.empty())
        buildMotionHierarchy(s, motions, records, nodes, 0, motions.size());

    drainGlErrors();
    // Motions beyond mainMotionBlock go into a second buffer in unbroken order. Each buffer gets
    // room for at least one element, so none is created with size zero.
    const std::size_t mainCount = std::min<std::size_t>(motions.size(), mainMotionBlock);
    const std::size_t tailCount = motions.size() - mainCount;
    GlBuffer main = uploadBuffer(static_cast<GLsizeiptr>(std::max<std::size_t>(mainCount, 1) * sizeof(GpuMotion)),
                                 mainCount ? motions.data() : nullptr);
    GlBuffer tail = uploadBuffer(static_cast<GLsizeiptr>(std::max<std::size_t>(tailCount, 1) * sizeof(GpuMotion)),
                                 tailCount ? motions.data() + mainCount : nullptr);
    GlBuffer tree = uploadBuffer(
        static_cast<GLsizeiptr>(std::max<std::size_t>(nodes.size(), 1) * sizeof(GpuCutNode)),
        nodes.empty() ? nullptr : nodes.data());
    // A name of 0 means no buffer was made at all (no context, or a driver that refused).
    if (glErrorPending() || !main || !tail || !tree) {
        dexelLastError() = "Cannot allocate analytic GPU surface program";
        return false;
    }
    s.motionBuffer = std::move(main);
    s.tailMotionBuffer = std::move(tail);
    s.motionNodeBuffer = std::move(tree);
    s.lastMotion = 0;
    s.traceValid = 1;
    // Counts cutting moves of the host's program, not the chords they were cut into.
    s.cuttingMotionCount = cutting;
    ++s.programGeneration;
    return true;
}

// Checks and copies the input before touching the stock. The new records, distances and reset
// counters take effect only once the upload has succeeded; exceptions become an error text and
// false.
bool dexelSetProgram(DexelStock& s, const float* records, std::size_t count)
{
    std::vector<double> ends;
    try {
        ends.reserve(count);
        double sum = 0.0;
        for (std::size_t i = 0; i < count; ++i) {
            const float* r = records + i * motionFloats;
            if (!validRecord(s, r))
                return false;
            const double dx = static_cast<double>(r[3]) - r[0];
            const double dy = static_cast<double>(r[4]) - r[1];
            const double dz = static_cast<double>(r[5]) - r[2];
            // Each entry is the path length up to the end of its move, non-cutting moves included:
            // moves of length 3 and 4 give 3 and 7.
            sum += std::sqrt(dx * dx + dy * dy + dz * dz);
            ends.push_back(sum);
        }
        std::vector<float> copy(records, records + count * motionFloats);
        // The stored arcs belong to the previous program, so they are set aside before the upload,
        // which then treats every move as straight. They return if the upload fails or throws.
        std::vector<float> oldArcs;
        oldArcs.swap(s.arcData);
        bool uploaded = false;
        try {
            uploaded = dexelUploadProgram(s, records, count);
        } catch (...) {
            s.arcData.swap(oldArcs);
            throw;
        }
        if (!uploaded) {
            s.arcData.swap(oldArcs);
            return false;
        }
        s.motionRecords.swap(copy);
        s.cutQueue.clear();
        s.firstUnapplied = 0;
        s.endDistances.swap(ends);
        s.currentMotion = 0;
        return true;
    } catch (const std::exception& e) {
        dexelLastError() = std::string("Cannot prepare GPU motion program: ") + e.what();
        return false;
    }
}

// Expects the program to be set already, since the kept records are uploaded again with the new
// arcs. Unlike dexelSetProgram, it passes exceptions on after restoring the old arcs.
bool dexelSetProgramArcs(DexelStock& s, const float* arcs, std::size_t count)
{
    // Only infinities are refused. NaN is allowed because arcGeometry gives it a meaning: no arc
    // when in the centre, radius taken from the start point when in the third float.
    for (std::size_t i = 0; i < 3 * count; ++i)
        if (std::isinf(arcs[i]))
            return false;
    std::vector<float> copy(arcs, arcs + 3 * count);
    copy.swap(s.arcData);
    if (count > 0) {
        bool uploaded = false;
        try {
            uploaded = dexelUploadProgram(s, s.motionRecords.data(), s.motionRecords.size() / motionFloats);
        } catch (...) {
            // After the first swap, copy holds the old arcs, so swapping again restores them.
            copy.swap(s.arcData);
            throw;
        }
        if (!uploaded) {
            copy.swap(s.arcData);
            return false;
        }
    }
    return true;
}

// Replaces the computed distances with the caller's own, which must be finite, not negative and
// never falling. Equal neighbours are fine: 0, 5, 5, 9 passes, while 5, 4 is refused. Nothing is
// stored unless the whole list passes.
bool dexelSetProgramEnds(DexelStock& s, const double* ends, std::size_t count)
{
    for (std::size_t i = 0; i < count; ++i)
        if (!std::isfinite(ends[i]) || (i == 0 && ends[i] < 0.0) || (i > 0 && ends[i] < ends[i - 1]))
            return false;
    s.endDistances.assign(ends, ends + count);
    return true;
}

// Chooses between three cases: no move uses a profile, so they are simply set; the advance has
// left distance 0, so the profiles in use must stay identical; or it is still at 0, so the motions
// are uploaded again with new bounds.
bool dexelReplaceProfiles(DexelStock& s, const float* records, std::uint64_t count)
{
    const int largest = programLargestProfile(s);
    if (largest < 0)
        return dexelSetProfiles(s, records, count);
    // The program's bounds and the advance's chain walks read the profiles its motions name.
    if (count <= static_cast<std::uint64_t>(largest) || !records)
        return false;
    if (s.currentDistance != 0.0) {
        // Cuts already made and queued follow the old shapes: the profiles the program reaches stay.
        bool used[maxCutterProfiles] = {};
        const int old = static_cast<int>(s.profileRecords.size() / profileFloats);
        // Follows each profile's chain: the fourth float, shifted right by 4, is the next index
        // plus one. A value of 48 leads to profile 2, and one below 16 gives -1 and ends the
        // chain. Stopping at marked profiles also ends a chain that loops.
        for (std::size_t i = 0; i + motionFloats <= s.motionRecords.size(); i += motionFloats)
            if (s.motionRecords[i + 8] == 2.0f)
                for (int p = static_cast<int>(s.motionRecords[i + 13]); p >= 0 && p < old && !used[p];
                     p = (static_cast<int>(s.profileRecords[static_cast<std::size_t>(p) * profileFloats + 3]) >> 4) -
                         1)
                    used[p] = true;
        // A used profile that the new list no longer reaches counts as changed. The comparison is
        // by bytes, so even 0.0 against -0.0 is refused.
        for (int p = 0; p < old; ++p)
            if (used[p] && (static_cast<std::uint64_t>(p) >= count ||
                            std::memcmp(&s.profileRecords[static_cast<std::size_t>(p) * profileFloats],
                                        records + static_cast<std::size_t>(p) * profileFloats,
                                        profileFloats * sizeof(float)) != 0))
                return false;
        // No new upload is needed, because the profiles behind the motions' bounds are unchanged.
        return dexelSetProfiles(s, records, count);
    }
    // Kept for undoing: the upload reads profiles from the stock, so the new ones must be set
    // before it is known whether it succeeds.
    std::vector<float> old = s.profileRecords;
    if (!dexelSetProfiles(s, records, count))
        return false;
    bool uploaded = false;
    try {
        uploaded = dexelUploadProgram(s, s.motionRecords.data(), s.motionRecords.size() / motionFloats);
    } catch (...) {
        dexelSetProfiles(s, old.data(), old.size() / profileFloats);
        throw;
    }
    if (!uploaded)
        dexelSetProfiles(s, old.data(), old.size() / profileFloats);
    return uploaded;
}

} // namespace velmo
