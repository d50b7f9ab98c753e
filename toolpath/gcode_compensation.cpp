// Cutter radius compensation of the G-code reader's line and arc moves, and the arc marks it leaves.
#include <algorithm>
#include <cmath>
#include <numbers>

#include "toolpath/gcode_reader.h"
#include "toolpath/path_store.h"

namespace velmo {

// The mark runs from first to the current segment count, so the segments must be appended before
// the call. Other planes, empty ranges and tiny radii are passed over silently, while an infinite
// radius or a non-finite centre flags the block.
void GcodeInterpreter::addArcMark(std::uint64_t first, double cx, double cy, double radius)
{
    const std::uint64_t n = segmentCount(path_);
    if (s_.plane != 17 || first >= n || !(radius > 1e-6))
        return;
    if (!std::isfinite(cx) || !std::isfinite(cy) || !std::isfinite(radius)) {
        blockNotFinite_ = true;
        return;
    }
    path_.arcMarks.push_back(ArcMark{first, n, cx, cy, radius});
}

// Moves the end of the last stored segment to x, the inside corner found by gcodeCompensatedMove,
// which then starts the next segment at the same point.
void GcodeInterpreter::trimLastSegment(const ArcPoint& x)
{
    const std::size_t n = static_cast<std::size_t>(segmentCount(path_));
    if (n == 0)
        return;
    if (!storablePoint(x.data())) {
        blockNotFinite_ = true;
        return;
    }
    // Each segment owns two vertices, so segment n - 1 sits at 2n - 2 and 2n - 1.
    PathVertex& end = path_.pathVertices[2 * n - 1];
    const PathVertex& start = path_.pathVertices[2 * n - 2];
    const double oldLength = segmentLength(start, end);
    end.x = static_cast<float>(x[0]);
    // Stored vertices hold (x, z, -y): the machine point (1, 2, 3) becomes (1, 3, -2).
    end.y = static_cast<float>(x[2]);
    end.z = static_cast<float>(-x[1]);
    if (path_.cumulativeTimes.size() != n)
        return; // the segment belongs to the move being built; its time is computed from the new length
    // Here the segment belongs to an earlier move that was already timed, so the clock and the
    // tool totals take the signed difference. Shortening 10 to 8 with a divisor of 600 gives -0.2
    // seconds.
    const double change = segmentLength(start, end) - oldLength;
    // The same divisor the segment's time was computed with.
    const double seconds = change / lastTimeDivisor_ * 60.0;
    if (!storableSeconds(elapsed_ + seconds)) {
        blockNotFinite_ = true;
        return;
    }
    path_.cumulativeTimes.back() = static_cast<float>(elapsed_ + seconds);
    elapsed_ += seconds;
    if (s_.currentTool >= 0 && static_cast<std::size_t>(s_.currentTool) < path_.tools.size()) {
        ToolRecord& tool = path_.tools[static_cast<std::size_t>(s_.currentTool)];
        tool.seconds += seconds;
        if (path_.pathSegments[n - 1].kind != 0)
            tool.cutLength += change;
    }
}

// Shifts each segment sideways by the radius, joins it to the one before and appends it. The chain
// carries the last offset segment from call to call, so corners between moves are joined like
// those inside one. s_.position is read but not set here.
void GcodeInterpreter::gcodeCompensatedMove(const std::vector<ArcPoint>& points, std::uint32_t color,
                                            std::uint32_t sourceId, const ArcInfo* arc)
{
    constexpr double kPi = std::numbers::pi;
    CompensationChain& chain = s_.chain;
    const int code = s_.compensation;
    const double radius = s_.compensationRadius;
    const bool active = code != 0 && radius > 0;
    const double d = code == 41 ? 1.0 : -1.0;
    // A change of plane or side breaks the join, as the old offset segment no longer fits; a
    // change of radius does not.
    const bool continuing = active && chain.previousCompensated && s_.plane == chain.previousPlane &&
                            code == chain.previousCode;
    const ArcPlaneAxes ax = arcPlaneAxes(s_.plane);
    const std::size_t f = static_cast<std::size_t>(ax.first);
    const std::size_t g = static_cast<std::size_t>(ax.second);
    const std::size_t nrm = static_cast<std::size_t>(ax.normal);

    const ArcPoint programmedStart = s_.position;
    ArcPoint a = s_.position;
    std::uint64_t moveFirst = 0;
    for (std::size_t j = 0; j < points.size(); ++j) {
        const ArcPoint& p = points[j];
        ArcPoint s = a;
        ArcPoint e = p;
        if (active) {
            const double df = p[f] - a[f];
            const double dg = p[g] - a[g];
            const double len = std::hypot(df, dg);
            // A shorter in-plane step has no usable direction, and dividing by its length would
            // blow up.
            if (len >= 1e-10) {
                // The normal (-dg, df) points left of travel. From (0, 0) to (10, 0) with radius
                // 3, code 41 gives the line from (0, 3) to (10, 3), and code 42 the one at -3.
                const double nf = -dg / len * d * radius;
                const double ng = df / len * d * radius;
                s[f] += nf;
                s[g] += ng;
                e[f] += nf;
                e[g] += ng;
            }
        }
        // Kept before a lead-in replaces s, because the next corner needs the direction of the
        // true offset line and not that of the slanted lead.
        const ArcPoint offsetStart = s;

        int lead = 0;
        if (j == 0) {
            if (code == 0 && chain.previousCompensated && s_.plane == chain.previousPlane) {
                s = chain.previousEnd; // lead-out: from where the compensated path ended to the programmed target
                lead = 1;
            } else if (active && moveCompensationStart_ && !chain.previousCompensated) {
                s = a; // lead-in: from the uncompensated start to the first offset end
                lead = 1;
            }
        }

        bool cornered = false;
        if ((j == 0 && continuing) || (j > 0 && active)) {
            cornered = true;
            const ArcPoint& ps = chain.previousStart;
            const ArcPoint& pe = chain.previousEnd;
            const double uf = e[f] - s[f];
            const double ug = e[g] - s[g];
            const double vf = pe[f] - ps[f];
            const double vg = pe[g] - ps[g];
            // The cross product of old and new direction is positive for a left turn. Times d, it
            // is positive when the path turns towards the offset side, which is an inside corner.
            const double c = vf * ug - vg * uf;
            const double parallelLimit = std::max(std::hypot(uf, ug) * std::hypot(vf, vg) * 1e-12, 1e-12);
            if (std::fabs(c) <= parallelLimit) {
                // Going straight on, the new segment starts at the stored end, so rounding leaves
                // no gap.
                if (uf * vf + ug * vg >= 0)
                    s = pe;
                // Opposite directions: no corner, the path jumps to the new offset start.
            } else if (c * d > 0) {
                // k is where the new offset line cuts the old one, as a fraction of the old. For
                // (0, 0), (10, 0), (10, 10) with code 41 and radius 1, k is 0.9 and both segments
                // meet at (9, 1).
                const double k = ((s[f] - ps[f]) * ug - (s[g] - ps[g]) * uf) / c;
                ArcPoint x = pe;
                x[f] = ps[f] + k * vf;
                x[g] = ps[g] + k * vg;
                trimLastSegment(x);
                s = x;
            } else {
                // Outside corner: round it with an arc about the programmed corner.
                const double a0 = std::atan2(pe[g] - a[g], pe[f] - a[f]);
                double sweep = std::atan2(s[g] - a[g], s[f] - a[f]) - a0;
                // The rounding has to turn the same way as the path, so a sweep of the wrong sign
                // is taken the other way round.
                if (c > 0 && sweep <= 0)
                    sweep += 2 * kPi;
                else if (c < 0 && sweep >= 0)
                    sweep -= 2 * kPi;
                const double rho = std::hypot(pe[f] - a[f], pe[g] - a[g]);
                // One chord for each started 10 degrees, at least two: a 45 degree corner takes 5.
                const int n = static_cast<int>(std::max(2.0, std::ceil(std::fabs(sweep) / (kPi / 18.0))));
                const std::uint64_t cornerFirst = segmentCount(path_);
                ArcPoint from = pe;
                for (int i = 1; i < n; ++i) {
                    const double angle = a0 + i * sweep / n;
                    ArcPoint q = a;
                    q[f] = a[f] + std::cos(angle) * rho;
                    q[g] = a[g] + std::sin(angle) * rho;
                    if (!append(from, q, color, sourceId))
                        return;
                    from = q;
                }
                if (!append(from, s, color, sourceId))
                    return;
                // Only a corner between two moves at constant height gets its own mark.
                if (j == 0 && pe[nrm] == s[nrm])
                    addArcMark(cornerFirst, a[f], a[g], rho);
            }
        }
        // Counted after the corner and past any lead segment, since neither lies on the programmed
        // arc.
        if (j == 0)
            moveFirst = segmentCount(path_) + static_cast<std::uint64_t>(lead);
        if (!append(s, e, color, sourceId))
            return;
        chain.previousEnd = e;
        chain.previousStart = cornered ? s : offsetStart;
        a = p;
    }

    if (arc && !points.empty()) {
        const double rs = std::hypot(programmedStart[f] - arc->centreFirst, programmedStart[g] - arc->centreSecond);
        const double re = std::hypot(points.back()[f] - arc->centreFirst, points.back()[g] - arc->centreSecond);
        // A spiral has no single radius, so it gets no mark.
        if (std::fabs(re - rs) <= 0.001) {
            // Offsetting left of a counterclockwise arc goes towards its centre: radius 10 with
            // offset 2 becomes 8, and clockwise 12.
            const double k = active ? (arc->clockwise ? 1.0 : -1.0) * d * radius : 0.0;
            addArcMark(std::min(segmentCount(path_), moveFirst), arc->centreFirst, arc->centreSecond, rs + k);
        }
    }
    // Reached only when each append succeeded. An uncompensated move clears the flag, so the
    // lead-out is made just once.
    chain.previousCompensated = active;
    chain.previousPlane = s_.plane;
    chain.previousCode = code;
}

} // namespace velmo
