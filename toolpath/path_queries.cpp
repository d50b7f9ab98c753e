// Read-only queries on a loaded toolpath: statistics, positions and sources at a path distance,
// block steps, tools, diagnostics, skipped ranges, arc marks, colour scale and playback ranges.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "toolpath/path_queries.h"
#include "toolpath/path_store.h"
#include "toolpath/path_styles.h"

namespace velmo {

namespace {

// Segments the queries may address: those with vertices, a source id and current distances.
std::uint64_t queryCount(const PathModel& v)
{
    // The smallest of the three lists wins, so for every index i below the result, vertices 2i and
    // 2i + 1, source id i and distances i and i + 1 can be read without further checks.
    const std::uint64_t n = std::min<std::uint64_t>(v.path.sourceIds.size(), v.path.pathVertices.size() / 2);
    // Distances hold one entry more than there are segments. With fewer than two entries no
    // segment has both a start and an end distance, so the count is 0 and the distance queries
    // report an empty path.
    return v.path.pathDistances.size() >= 2 ? std::min<std::uint64_t>(n, v.path.pathDistances.size() - 1) : 0;
}

// The segment at a path distance, clamped to the path; n must be at least 1.
std::uint64_t segmentAt(const PathModel& v, double d, std::uint64_t n)
{
    const double total = v.path.pathDistances.back();
    // std::clamp would pass NaN through, so NaN is taken as the start of the path.
    const double clamped = std::isnan(d) ? 0.0 : std::clamp(d, 0.0, total);
    // The cap keeps the index inside the addressable segments, which also covers a distance equal
    // to the total length.
    return std::min(segmentAtDistance(v.path, clamped), n - 1);
}

// Seconds at the end of segment k. Index -1, the one before the first segment, gives 0, so a block
// that starts the path is timed from zero.
float cumulativeTime(const PathModel& v, std::int64_t k)
{
    return k >= 0 && static_cast<std::size_t>(k) < v.path.cumulativeTimes.size() ? v.path.cumulativeTimes[k] : 0.0f;
}

// Time of the block of segments [first, end).
double blockTime(const PathModel& v, std::size_t first, std::size_t end)
{
    const double t = static_cast<double>(cumulativeTime(v, static_cast<std::int64_t>(end) - 1)) -
                     cumulativeTime(v, static_cast<std::int64_t>(first) - 1);
    // When the times end before the block does, its end reads as 0 and the difference can turn
    // negative; such a block counts as taking no time.
    return std::max(t, 0.0);
}

// Calls f(first, end) for every block of the path, in order.
template <class F>
void forEachBlock(const PathModel& v, F&& f)
{
    const std::size_t n = std::min(v.path.sourceIds.size(), v.path.pathVertices.size() / 2);
    for (std::size_t first = 0; first < n;) {
        std::size_t end = first + 1;
        // A block is a run of neighbouring segments with equal source ids. Ids 5, 5, 6, 5 give [0,
        // 2), [2, 3) and [3, 4), so a source line reached again later forms a block of its own.
        while (end < n && v.path.sourceIds[end] == v.path.sourceIds[first])
            ++end;
        f(first, end);
        first = end;
    }
}

// Turns the stored frame (Y up) back into the machine frame (Z up): stored (1, 2, 3) becomes (1,
// -3, 2).
void toMachine(const PathVertex& p, double out[3])
{
    out[0] = p.x;
    out[1] = -static_cast<double>(p.z);
    out[2] = p.y;
}

bool kindShown(const PathModel& v, const PathSegment& s)
{
    // Tested before the kind, so a retract follows its own switch even when it is also a rapid.
    if (s.retract != 0)
        return v.styles.showRetract;
    if (s.kind == 0)
        return v.styles.showRapid;
    if (s.kind == 1)
        return v.styles.showFeed;
    return v.styles.showArc;
}

} // namespace

// Gathers the figures in one pass over the blocks, writing each to a fixed slot of the result. The
// slot numbers are the contract with readers of out.values and must not be moved.
void pathStatistics(const PathModel& v, bool visibleOnly, PathStatistics& out)
{
    double s[37] = {};
    double mins[3] = {1.7976931348623157e308, 1.7976931348623157e308, 1.7976931348623157e308};
    double maxs[3] = {-1.7976931348623157e308, -1.7976931348623157e308, -1.7976931348623157e308};
    double rateSum = 0.0;
    std::uint64_t rateCount = 0;
    bool any = false;
    forEachBlock(v, [&](std::size_t first, std::size_t end) {
        // The first segment's attributes stand for the whole block; without any, the defaults make
        // it a linear feed.
        const PathSegment head = first < v.path.pathSegments.size() ? v.path.pathSegments[first] : PathSegment{};
        if (visibleOnly) {
            // A hidden block returns before anything is added, so it affects neither bounds nor
            // times nor the start and end points.
            if (v.styles.sourceRangesOn && !inVisibleSourceRanges(v, v.path.sourceIds[first]))
                return;
            if (!kindShown(v, head))
                return;
        }
        double length = 0.0;
        for (std::size_t i = first; i < end; ++i) {
            const PathVertex& a = v.path.pathVertices[2 * i];
            const PathVertex& b = v.path.pathVertices[2 * i + 1];
            length += segmentLength(a, b);
            double p[3];
            for (const PathVertex* q : {&a, &b}) {
                toMachine(*q, p);
                for (int k = 0; k < 3; ++k) {
                    mins[k] = std::min(mins[k], p[k]);
                    maxs[k] = std::max(maxs[k], p[k]);
                }
            }
        }
        const double time = blockTime(v, first, end);
        s[0] += 1;
        s[1] += static_cast<double>(end - first);
        s[2] += length;
        s[10] += time;
        double p[3];
        // The start point is taken once, from the first counted block, while the end point is
        // overwritten by each block so that the last one remains.
        if (!any) {
            toMachine(v.path.pathVertices[2 * first], p);
            std::copy(p, p + 3, s + 20);
        }
        toMachine(v.path.pathVertices[2 * (end - 1) + 1], p);
        std::copy(p, p + 3, s + 23);
        any = true;
        if (length <= 1e-9)
            s[28] += 1;
        if (head.kind == 0) {
            s[3] += 1;
            s[7] += time;
            s[26] += length;
            s[32] = std::max(s[32], length);
            // Rapids leave here, which keeps them out of the cutting length and the feed rates
            // below.
            return;
        }
        s[27] += length;
        s[33] = std::max(s[33], length);
        // Blocks with almost no time or length would give meaningless rates, so they are left out
        // of both the average and the maximum.
        if (time > 1e-12 && length > 1e-12) {
            // Length per minute: 50 units in 2 seconds give 1500.
            const double rate = length / time * 60.0;
            rateSum += rate;
            ++rateCount;
            s[30] = std::max(s[30], rate);
        }
        if (head.kind == 1) {
            s[4] += 1;
            s[8] += time;
        } else {
            s[5] += 1;
            s[9] += time;
        }
    });
    // Tool changes and diagnostics are counted for the whole path, whatever visibleOnly says.
    s[6] = static_cast<double>(v.path.toolChangeCount);
    // With no block counted the bounds still hold their extreme starting values, so the slots are
    // left at 0.
    if (any) {
        for (int k = 0; k < 3; ++k) {
            s[11 + k] = mins[k];
            s[14 + k] = maxs[k];
            s[17 + k] = maxs[k] - mins[k];
        }
    }
    // A plain mean over blocks, not weighted by length or time: rates of 600 and 300 give 450
    // however long each block is.
    s[29] = rateCount > 0 ? rateSum / static_cast<double>(rateCount) : 0.0;
    s[31] = static_cast<double>(v.path.diagnostics.size());
    for (const PathDiagnostic& d : v.path.diagnostics)
        s[d.code == 2 ? 34 : 35] += 1;
    s[36] = s[28];
    std::memcpy(out.values, s, sizeof s);
}

bool positionAtDistance(const PathModel& v, double distance, float out[3])
{
    const std::uint64_t n = queryCount(v);
    if (n == 0)
        return false;
    const double d = std::isnan(distance) ? 0.0 : std::clamp(distance, 0.0, v.path.pathDistances.back());
    const std::uint64_t i = segmentAt(v, distance, n);
    const double a = v.path.pathDistances[i];
    const double b = v.path.pathDistances[i + 1];
    // Fraction along the segment: from 10 to 14, distance 11 gives 0.25. A segment of practically
    // no length yields its end point instead of a division by zero.
    const double f = b - a > 1e-12 ? (d - a) / (b - a) : 1.0;
    const PathVertex& s = v.path.pathVertices[2 * i];
    const PathVertex& e = v.path.pathVertices[2 * i + 1];
    out[0] = static_cast<float>(s.x + f * (static_cast<double>(e.x) - s.x));
    out[1] = static_cast<float>(s.y + f * (static_cast<double>(e.y) - s.y));
    out[2] = static_cast<float>(s.z + f * (static_cast<double>(e.z) - s.z));
    return true;
}

std::uint32_t sourceAtDistance(const PathModel& v, double distance)
{
    const std::uint64_t n = queryCount(v);
    return n == 0 ? 0u : v.path.sourceIds[segmentAt(v, distance, n)];
}

bool toolAxisAtDistance(const PathModel& v, double distance, float out[3])
{
    const std::uint64_t n = queryCount(v);
    // Axes are optional, and are used only when there is exactly one per segment.
    if (n == 0 || v.path.toolAxes.size() != v.path.sourceIds.size())
        return false;
    const ToolAxisRecord& axis = v.path.toolAxes[segmentAt(v, distance, n)];
    out[0] = axis.x;
    out[1] = axis.y;
    out[2] = axis.z;
    return true;
}

// Forward gives the end of the current block, backward the start of the block before it. With ids
// 7, 7, 8, 8, 9 on unit segments, a position in segment 2 steps forward to 4 and back to 0.
double adjacentBlockDistance(const PathModel& v, double distance, std::int32_t direction)
{
    const std::uint64_t n = queryCount(v);
    if (n == 0)
        return 0.0;
    const std::uint64_t i = segmentAt(v, distance, n);
    const auto& ids = v.path.sourceIds;
    std::uint64_t first = i;
    while (first > 0 && ids[first - 1] == ids[i])
        --first;
    if (direction >= 0) {
        std::uint64_t end = i + 1;
        while (end < n && ids[end] == ids[i])
            ++end;
        // end is at most n, and the distances have at least n + 1 entries, so this index is valid
        // even for the last block.
        return v.path.pathDistances[end];
    }
    if (first == 0)
        return 0.0;
    std::uint64_t previous = first - 1;
    while (previous > 0 && ids[previous - 1] == ids[first - 1])
        --previous;
    return v.path.pathDistances[previous];
}

double namespaceStartDistance(const PathModel& v, std::int32_t nameSpace)
{
    const std::size_t n = v.path.sourceIds.size();
    for (std::size_t i = 0; i < n; ++i) {
        // The top byte of a source id is its namespace: 0x02000005 belongs to namespace 2.
        if (static_cast<std::int32_t>(v.path.sourceIds[i] >> 24) == nameSpace)
            return i < v.path.pathDistances.size() ? v.path.pathDistances[i] : 0.0;
    }
    // No distance is negative, so -1 tells a missing namespace from one that starts at 0.
    return -1.0;
}

double namespaceTime(const PathModel& v, std::int32_t nameSpace)
{
    double total = 0.0;
    forEachBlock(v, [&](std::size_t first, std::size_t end) {
        if (static_cast<std::int32_t>(v.path.sourceIds[first] >> 24) == nameSpace)
            total += blockTime(v, first, end);
    });
    return total;
}

// Returns the full number of marks whatever the capacity, so a caller can pass null arrays first
// to learn the size. Nothing is copied unless both arrays are given.
std::uint64_t copyArcMarks(const PathModel& v, std::uint64_t (*segments)[2], double (*geometry)[3],
                           std::uint64_t capacity)
{
    if (segments != nullptr && geometry != nullptr) {
        const std::uint64_t m = std::min<std::uint64_t>(v.path.arcMarks.size(), capacity);
        for (std::uint64_t i = 0; i < m; ++i) {
            const ArcMark& a = v.path.arcMarks[i];
            segments[i][0] = a.firstSegment;
            segments[i][1] = a.endSegment;
            geometry[i][0] = a.centreX;
            geometry[i][1] = a.centreY;
            geometry[i][2] = a.radius;
        }
    }
    return v.path.arcMarks.size();
}

bool cuttingZRange(const PathModel& v, float out[2])
{
    float low = 0.0f, high = 0.0f;
    // On failure out is left untouched.
    if (!pathValueRange(v, false, false, low, high))
        return false;
    out[0] = low;
    out[1] = high;
    return true;
}

bool pathColorScale(const PathModel& v, float out[3])
{
    out[0] = static_cast<float>(v.styles.pathColorMode);
    out[1] = 0.0f;
    out[2] = 1.0f;
    // Only modes 8 and 9 take their range from the path values; the others report 0 to 1.
    if (v.styles.pathColorMode != 8 && v.styles.pathColorMode != 9)
        return true;
    float low = 0.0f, high = 0.0f;
    if (!pathValueRange(v, true, true, low, high))
        return false;
    // A constant value would leave a scale of no width, so it is widened around the value: 5 to 5
    // becomes 4.5 to 5.5.
    if (high - low < 1e-6f) {
        low -= 0.5f;
        high += 0.5f;
    }
    out[1] = low;
    out[2] = high;
    return true;
}

std::uint64_t visibleSegmentCount(const PathModel& v)
{
    // The filtered list holds two entries per visible segment, hence the halving.
    return v.drawn.pathFiltered ? v.drawn.visiblePairs.size() / 2
                                : std::min(v.path.sourceIds.size(), v.path.pathVertices.size() / 2);
}

} // namespace velmo
