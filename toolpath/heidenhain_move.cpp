// Emission of Heidenhain moves: source ids, the reader's own radius compensation with its corner joins,
// and the append of the resulting pieces in machine coordinates.
#include <algorithm>
#include <cmath>
#include <numbers>

#include "toolpath/heidenhain_reader.h"
#include "toolpath/path_store.h"

namespace velmo {

namespace {

constexpr double kTwoPi = 2.0 * std::numbers::pi;
// Ten degrees in radians, the widest piece allowed when an outside corner is rounded.
constexpr double kTenDegrees = 0.17453292519943295;

// Measures from the stored vertices, two per segment, so a before and after comparison carries the
// same rounding.
double storedLength(const PathData& v, std::size_t seg)
{
    return segmentLength(v.pathVertices[2 * seg], v.pathVertices[2 * seg + 1]);
}

// Pulls the end of the last appended segment back to an inside corner, keeping its time and the tool totals.
void moveLastSegmentEnd(ProgramReader& r, const HhPoint& machine)
{
    PathData& v = r.path;
    // This function returns nothing, so a bad point or time is flagged in r.notFinite, which
    // heidenhainRunLines turns into a failed line once the handler returns.
    if (!storablePoint(machine.data())) {
        r.notFinite = true;
        return;
    }
    const std::size_t seg = static_cast<std::size_t>(r.lastSegment);
    const double before = storedLength(v, seg);
    PathVertex& end = v.pathVertices[2 * seg + 1];
    // Stored vertices use another axis order: machine (1, 2, 3) becomes (1, 3, -2).
    // heidenhainAppendSegment swaps the tool axis the same way, and the two must stay in step.
    end.x = static_cast<float>(machine[0]);
    end.y = static_cast<float>(machine[2]);
    end.z = static_cast<float>(-machine[1]);
    // Times are cumulative, so only the newest segment can change its own alone; with later
    // segments present, each of their entries would need the same shift.
    if (seg + 1 != v.cumulativeTimes.size())
        return;
    const double delta = storedLength(v, seg) - before;
    if (delta == 0.0)
        return;
    const PathSegment& ps = v.pathSegments[seg];
    // Feed is per minute: shortening by 5 at feed 300 gives dt = -1 second. The floor keeps a
    // stored feed of 0 from dividing by zero.
    const double dt = delta / std::max(static_cast<double>(ps.feed), 1e-9) * 60.0;
    if (!storableSeconds(v.cumulativeTimes[seg] + dt)) {
        r.notFinite = true;
        return;
    }
    v.cumulativeTimes[seg] = static_cast<float>(v.cumulativeTimes[seg] + dt);
    r.totalTime += dt;
    if (r.toolIndex >= 0) {
        ToolRecord& tool = v.tools[static_cast<std::size_t>(r.toolIndex)];
        tool.seconds += dt;
        if (ps.kind != 0)
            tool.cutLength += delta;
    }
}

} // namespace

std::uint32_t heidenhainSourceId(ProgramReader& r, std::size_t index)
{
    const std::uint64_t line = static_cast<std::uint64_t>(index) + 1;
    const auto holds = [line](const NamespaceSection& s) { return s.firstLine <= line && line <= s.lastLine; };
    std::size_t found = r.sections.size();
    // Consecutive blocks tend to share a section, so the last hit is tried before the scan, but it
    // must still hold the line.
    if (r.sectionCache < r.sections.size() && holds(r.sections[r.sectionCache])) {
        found = r.sectionCache;
    } else {
        for (std::size_t k = 0; k < r.sections.size(); ++k) {
            if (holds(r.sections[k])) {
                found = k;
                r.sectionCache = k;
                break;
            }
        }
    }
    if (found == r.sections.size())
        return 0;
    const NamespaceSection& s = r.sections[found];
    // Lines far into one section keep the largest number rather than spill into the namespace byte.
    const std::uint64_t number = std::min<std::uint64_t>(line - s.firstLine + 1, 0xFFFFFF);
    return static_cast<std::uint32_t>(number) | (s.sourceNamespace << 24);
}

// Takes points in local plane coordinates, starting from r.position, and appends one piece per
// point plus corner pieces. It does not advance r.position; the caller does that after success, as
// heidenhainMoveZ shows.
bool heidenhainMove(ProgramReader& r, std::size_t index, const std::vector<HhPoint>& points, int kind)
{
    // Points are charged before any work and even when the source id is 0, so the budget bounds
    // the loop as well as the output.
    if (!heidenhainChargePieces(r, index, points.size()))
        return false;
    // Rapids leave the approach pending, so they keep the retract colour; the first other move
    // ends it, before r.position is read as the start.
    if (r.approachPending && kind != 0)
        heidenhainApproachStart(r);
    const std::uint32_t sid = heidenhainSourceId(r, index);
    const int comp = r.compensation;
    const double radius = r.compRadius;
    const double k = comp == 41 ? 1.0 : -1.0;
    HhPoint S = r.position;
    r.moved = true;
    for (std::size_t p = 0; p < points.size(); ++p) {
        const HhPoint& T = points[p];
        HhPoint sp = S;
        HhPoint tp = T;
        if (comp != 0 && radius > 0) {
            const double dx = T[0] - S[0];
            const double dy = T[1] - S[1];
            const double len = std::hypot(dx, dy);
            // A move along Z alone has no direction in the plane, and the division below needs a
            // length.
            if (len >= 1e-10) {
                // (-dy, dx) points left of travel and k flips it for the right side. From (0, 0)
                // to (10, 0) with radius 5, 41 shifts the path to y = 5 and 42 to y = -5.
                const double ox = radius * k * -dy / len;
                const double oy = radius * k * dx / len;
                sp[0] += ox;
                sp[1] += oy;
                tp[0] += ox;
                tp[1] += oy;
            }
        }
        // Kept before sp changes, because the next corner needs the direction of the offset line,
        // not that of the slanted entry piece.
        const HhPoint offsetStart = sp;
        bool joined = false;
        if (p == 0) {
            if (comp == 0 && r.prevCompensation != 0 && r.prevMoveExists && r.continuation && !r.brk) {
                // Leaving compensation starts where the compensated path ended.
                sp = heidenhainToLocal(r, r.prevOffsetEnd);
            } else if (comp != 0 && radius > 0 && (r.prevCompensation != comp || r.brk || !r.continuation)) {
                // Entering compensation runs from the programmed point to the offset end.
                sp = S;
            }
        }
        const bool corner = comp != 0 && r.prevMoveExists &&
                            (p > 0 || (r.continuation && r.prevCompensation == comp && !r.brk));
        if (corner) {
            // The previous piece is remembered in machine coordinates, so it stays valid when the
            // plane changes between blocks.
            const HhPoint p0 = heidenhainToLocal(r, r.prevOffsetStart);
            const HhPoint p1 = heidenhainToLocal(r, r.prevOffsetEnd);
            const double fx = p1[0] - p0[0];
            const double fy = p1[1] - p0[1];
            const double dx = tp[0] - sp[0];
            const double dy = tp[1] - sp[1];
            // The cross product is positive for a left turn. Dividing it by both lengths gives the
            // sine of the turn, which is why the tolerance scales with them.
            const double c = fx * dy - fy * dx;
            const double tol = std::max(std::hypot(dx, dy) * std::hypot(fx, fy) * 1e-12, 1e-12);
            if (std::fabs(c) <= tol) {
                // Straight on, the piece starts exactly where the last one ended, closing any
                // rounding gap. A reversal stays unjoined.
                if (dx * fx + dy * fy >= 0) {
                    sp = p1;
                    joined = true;
                }
            } else if (k * c > 0) {
                // Intersects the two offset lines. For (0, 0), (10, 0), (10, 10) with 41 and
                // radius 5, p0 is (0, 5), sp is (5, 0) and c is 100, so s = 0.5 and both pieces
                // meet at (5, 5).
                const double s = ((sp[0] - p0[0]) * dy - (sp[1] - p0[1]) * dx) / c;
                const HhPoint x{p0[0] + s * fx, p0[1] + s * fy, p1[2]};
                // Without an appended previous piece there is no end to pull back, and only the
                // new start moves.
                if (r.lastSegment >= 0) {
                    const HhPoint xm = heidenhainToMachine(r, x);
                    moveLastSegmentEnd(r, xm);
                    r.prevOffsetEnd = xm;
                }
                sp = x;
                joined = true;
            } else if (sid != 0 && radius > 0) {
                // Outside corner: round it about the programmed corner in ten-degree pieces.
                const double cx = S[0];
                const double cy = S[1];
                const double a0 = std::atan2(p1[1] - cy, p1[0] - cx);
                double sweep = std::atan2(sp[1] - cy, sp[0] - cx) - a0;
                // The raw difference may go the wrong way round. From 170 to -165 degrees it is
                // -335; a left turn adds a full circle, giving 25 degrees and three pieces.
                if (c > 0 && sweep <= 0)
                    sweep += kTwoPi;
                else if (c < 0 && sweep >= 0)
                    sweep -= kTwoPi;
                const double rho = std::hypot(p1[0] - cx, p1[1] - cy);
                const double steps = std::ceil(std::fabs(sweep) / kTenDegrees);
                // The range test is false for NaN, so a bad angle yields two pieces instead of an
                // undefined cast.
                const int n = std::max(2, steps >= 0 && steps <= 64 ? static_cast<int>(steps) : 2);
                HhPoint prev{p1[0], p1[1], S[2]};
                for (int j = 1; j <= n; ++j) {
                    const double a = a0 + j * sweep / n;
                    HhPoint q{cx + rho * std::cos(a), cy + rho * std::sin(a), S[2]};
                    // The last point is taken from sp itself, so the rounding meets the next piece
                    // without a gap.
                    if (j == n)
                        q = sp;
                    if (!heidenhainAppendSegment(r, heidenhainToMachine(r, prev), heidenhainToMachine(r, q), kind,
                                                 sid))
                        return r.fail(index);
                    prev = q;
                }
            }
        }
        const HhPoint ms = heidenhainToMachine(r, sp);
        const HhPoint mt = heidenhainToMachine(r, tp);
        r.prevOffsetStart = joined ? ms : heidenhainToMachine(r, offsetStart);
        r.prevOffsetEnd = mt;
        r.prevMoveExists = true;
        r.lastSegment = -1;
        if (sid != 0 && (comp != 0 || ms != mt)) {
            // The index is read before the append, so it names the new segment; an inside corner
            // at the next point may pull its end back. It stays -1 when nothing is appended.
            r.lastSegment = static_cast<std::int64_t>(r.path.sourceIds.size());
            if (!heidenhainAppendSegment(r, ms, mt, kind, sid))
                return r.fail(index);
        }
        S = T;
    }
    r.prevCompensation = comp;
    r.continuation = true;
    r.brk = false;
    return true;
}

} // namespace velmo
