// Motion blocks of Heidenhain programs: the word parser, L, CC, C, CR and CP, arcs cut into chords and
// the start-point phase. Points here are local working-plane coordinates.
#include <algorithm>
#include <cmath>
#include <numbers>

#include "toolpath/arc_chords.h"
#include "toolpath/heidenhain_reader.h"
#include "toolpath/path_store.h"

namespace velmo {

namespace {

constexpr double kTwoPi = 2.0 * std::numbers::pi;
constexpr double kDegree = std::numbers::pi / 180.0;

bool isDigit(char c)
{
    return c >= '0' && c <= '9';
}

bool wordEnd(std::string_view s, std::size_t pos)
{
    return pos >= s.size() || s[pos] == ' ';
}

// These indices address the arrays of MotionWords: 0 to 2 are the linear axes and 3 to 5 the
// rotary ones, which the tool angles hold at index minus 3.
int axisIndex(char c)
{
    switch (c) {
    case 'X':
        return 0;
    case 'Y':
        return 1;
    case 'Z':
        return 2;
    case 'A':
        return 3;
    case 'B':
        return 4;
    case 'C':
        return 5;
    default:
        return -1;
    }
}

// An optional sign and an unsigned number.
bool signedNumber(std::string_view s, std::size_t& pos, double& value)
{
    double sign = 1.0;
    if (pos < s.size() && (s[pos] == '+' || s[pos] == '-'))
        sign = s[pos++] == '-' ? -1.0 : 1.0;
    if (!parseUnsignedNumber(s, pos, value))
        return false;
    value *= sign;
    return true;
}

// Stores a start marker in machine coordinates, reordered to x, z, -y: machine point (10, 20, 5)
// is kept as (10, 5, -20). A point that cannot be stored sets notFinite and adds no marker.
void placeStartMarker(ProgramReader& r, const HhPoint& local, bool reuse)
{
    const HhPoint m = heidenhainToMachine(r, local);
    if (!storablePoint(m.data())) {
        r.notFinite = true;
        return;
    }
    const PathVertex marker = makePathVertex(static_cast<float>(m[0]), static_cast<float>(m[2]),
                                             static_cast<float>(-m[1]), kStartPointColor);
    // With reuse, the marker of the running phase is moved as further axes become known, so one
    // phase shows one marker. An index of -1, or one past the list, appends a new marker instead.
    if (reuse && r.startMarker >= 0 && static_cast<std::size_t>(r.startMarker) < r.path.startPoints.size()) {
        r.path.startPoints[static_cast<std::size_t>(r.startMarker)] = marker;
    } else {
        r.startMarker = static_cast<std::int64_t>(r.path.startPoints.size());
        r.path.startPoints.push_back(marker);
    }
    growPathBounds(r.path, marker);
}

} // namespace

// Forgets which axes are known but not r.position, so an axis not yet programmed keeps its old
// coordinate in the next target. Clearing startMarker makes the next marker a new one.
void heidenhainEnterStartPhase(ProgramReader& r)
{
    r.startPhase = true;
    r.known[0] = r.known[1] = r.known[2] = false;
    r.startMarker = -1;
    r.approachPending = false;
}

// Reads the words from pos to the end of the line into w and then takes over the modal
// compensation and feed. Callers decide afterwards which words their block allows. A repeated word
// overwrites the earlier one.
bool heidenhainParseWords(ProgramReader& r, std::size_t index, std::size_t pos, MotionWords& w)
{
    w = MotionWords{};
    const std::string_view s = r.line;
    for (;;) {
        while (pos < s.size() && s[pos] == ' ')
            ++pos;
        if (pos >= s.size())
            break;
        const char c = s[pos];
        bool incremental = false;
        int axis = axisIndex(c);
        if (c == 'I') {
            if (pos + 1 < s.size() && s[pos + 1] == 'P') {
                if (pos + 2 >= s.size() || s[pos + 2] != 'A')
                    return r.fail(index);
                pos += 3;
                if (!signedNumber(s, pos, w.polarAngle))
                    return r.fail(index);
                w.polarGiven = true;
                w.polarIncremental = true;
            } else {
                axis = pos + 1 < s.size() ? axisIndex(s[pos + 1]) : -1;
                if (axis < 0)
                    return r.fail(index);
                incremental = true;
                ++pos;
            }
        }
        if (axis >= 0) {
            ++pos;
            if (!parseSignedValue(r, s, pos, w.values[axis]))
                return r.fail(index);
            w.given[axis] = true;
            w.incremental[axis] = incremental;
        } else if (c == 'I') {
            // incremental polar angle, read above
        } else if (c == 'D') {
            if (s.substr(pos, 3) == "DR+")
                w.direction = 1;
            else if (s.substr(pos, 3) == "DR-")
                w.direction = -1;
            else
                return r.fail(index);
            pos += 3;
        } else if (c == 'F') {
            // FMAX must be tested first, or the plain feed branch would try to read a number at
            // the M. It makes only this block rapid and leaves the modal feed alone.
            if (s.substr(pos, 4) == "FMAX") {
                w.rapid = true;
                pos += 4;
            } else if (pos + 1 < s.size() && s[pos + 1] == 'Q') {
                ++pos;
                if (!parseQReference(s, pos, w.feedKey))
                    return r.fail(index);
                w.feedFromQ = true;
            } else {
                ++pos;
                if (!signedNumber(s, pos, w.feed))
                    return r.fail(index);
                w.feedGiven = true;
            }
        } else if (c == 'M') {
            if (pos + 1 < s.size() && isDigit(s[pos + 1])) {
                ++pos;
                std::int32_t m = 0;
                if (!parseSignedInt32(s, pos, m))
                    return r.fail(index);
                if (m == 2 || m == 30)
                    return r.fail(index); // a program end on a motion line
                // Other M numbers are accepted here without any effect on w.
                if (m == 91)
                    w.machineMove = true;
                else if (m == 99)
                    w.cycleCall = true;
            } else if (pos + 2 < s.size() && s[pos + 1] == 'B' && s[pos + 2] == ' ') {
                // "MB MAX" is one word with blanks inside, so it is read across them; it changes
                // nothing in w.
                std::size_t p = pos + 2;
                while (p < s.size() && s[p] == ' ')
                    ++p;
                if (s.substr(p, 3) != "MAX")
                    return r.fail(index);
                pos = p + 3;
            } else {
                return r.fail(index);
            }
        } else if (c == 'P') {
            if (pos + 1 >= s.size() || s[pos + 1] != 'A')
                return r.fail(index);
            pos += 2;
            if (!signedNumber(s, pos, w.polarAngle))
                return r.fail(index);
            w.polarGiven = true;
            w.polarIncremental = false;
        } else if (c == 'R') {
            const char n = pos + 1 < s.size() ? s[pos + 1] : '\0';
            if (n == 'L') {
                w.compensation = 41;
                pos += 2;
            } else if (n == 'R') {
                w.compensation = 42;
                pos += 2;
            } else if (n == '0' && wordEnd(s, pos + 2)) {
                // "R0" standing alone switches compensation off, while "R0.5" fails the word-end
                // test and is read as a radius.
                w.compensation = 0;
                pos += 2;
            } else {
                ++pos;
                if (!signedNumber(s, pos, w.radius))
                    return r.fail(index);
                w.radiusGiven = true;
            }
        } else {
            return r.fail(index);
        }
        // Each word must end at a blank or at the end of the line, so "X10Y20" is refused.
        if (!wordEnd(s, pos))
            return r.fail(index);
    }
    // Modal state changes only after the whole line has been read, so a refused line leaves
    // compensation and feed as they were. A negative compensation means that the line had no such
    // word.
    if (w.compensation >= 0)
        r.compensation = w.compensation;
    if (w.feedFromQ) {
        // An unassigned Q parameter leaves the feed unchanged instead of reading as 0. An assigned
        // one is raised to at least 1e-9, whereas a literal feed of 0 or less is ignored.
        const auto it = r.qParameters.find(w.feedKey);
        if (it != r.qParameters.end())
            r.feed = std::fmax(it->second, 1e-9);
    } else if (w.feedGiven && w.feed > 0) {
        r.feed = w.feed;
    }
    return true;
}

// Answers true when the phase has taken the move: position and marker are set, and the caller must
// not draw it. On false the caller carries on with its normal move.
bool heidenhainStartPhase(ProgramReader& r, const MotionWords& w, const HhPoint& target, bool rapid)
{
    if (!r.startPhase)
        return false;
    // Once some axis is known, a feed move ends the phase and is drawn like any other.
    if ((r.known[0] || r.known[1] || r.known[2]) && !rapid) {
        r.startPhase = false;
        return false;
    }
    if (w.given[0])
        r.known[0] = true;
    else if (!w.given[1] && !w.given[2])
        return false;
    if (w.given[1])
        r.known[1] = true;
    if (w.given[2])
        r.known[2] = true;
    r.position = target;
    r.moved = true;
    placeStartMarker(r, target, true);
    // Only a rapid that leaves an axis unknown keeps the phase open. "L X0 Y0 FMAX" places the
    // marker and stays in the phase; "L Z50 FMAX" then moves the same marker and ends it.
    r.startPhase = rapid && !(r.known[0] && r.known[1] && r.known[2]);
    r.continuation = true;
    r.brk = true;
    r.prevCompensation = r.compensation;
    return true;
}

// Adds a marker of its own instead of moving the one from the start phase.
void heidenhainApproachStart(ProgramReader& r)
{
    r.approachPending = false;
    placeStartMarker(r, r.position, false);
}

// Runs an L block. The order matters: tool angles are stored first, then the start phase may take
// the move, and only a drawn move goes on to the approach and the cycle call.
bool heidenhainLinearMove(ProgramReader& r, std::size_t index)
{
    MotionWords w;
    if (!heidenhainParseWords(r, index, 1, w))
        return false;
    if (w.radiusGiven || w.direction != 0 || w.polarGiven)
        return r.fail(index);
    // With M91 the axis values are not used as a local target, so the position is treated as
    // unknown: the start phase begins again and the circle centre is dropped.
    if (w.machineMove) {
        heidenhainEnterStartPhase(r);
        r.centreDefined = false;
        return true;
    }
    // Without an axis word there is no move; feed and compensation have already been taken over by
    // the parser.
    if (!w.anyAxis())
        return true;
    HhPoint target = r.position;
    // From X10, "IX+5" leads to 15 and "X+5" to 5.
    for (int k = 0; k < 3; ++k)
        if (w.given[k])
            target[k] = w.incremental[k] ? target[k] + w.values[k] : w.values[k];
    double angles[3] = {r.toolAngles[0], r.toolAngles[1], r.toolAngles[2]};
    for (int k = 0; k < 3; ++k)
        if (w.given[3 + k])
            angles[k] = w.incremental[3 + k] ? angles[k] + w.values[3 + k] : w.values[3 + k];
    // The start phase would return before the cycle call at the end of this method. Ending it here
    // lets a partly known position still run the cycle.
    if (r.startPhase && (r.known[0] || r.known[1] || r.known[2]) && r.cycleDefined && w.cycleCall)
        r.startPhase = false;
    // Done before the start phase is asked, so an angle change on a move it takes is not lost.
    if (angles[0] != r.toolAngles[0] || angles[1] != r.toolAngles[1] || angles[2] != r.toolAngles[2]) {
        r.toolAngles[0] = angles[0];
        r.toolAngles[1] = angles[1];
        r.toolAngles[2] = angles[2];
        r.recomputeAxis = true;
    }
    if (heidenhainStartPhase(r, w, target, w.rapid))
        return true;
    // The last argument follows the G-code motion numbers: 0 rapid, 1 feed, and 2 or 3 for the
    // arcs below. r.position is advanced only after the move succeeds, so it still holds the start
    // point during the call.
    if (!heidenhainMove(r, index, {target}, w.rapid ? 0 : 1))
        return false;
    r.position = target;
    // Rapid moves collect their axes over several lines; the marker is placed once X, Y and Z have
    // each been given.
    if (r.approachPending && w.rapid) {
        for (int k = 0; k < 3; ++k)
            if (w.given[k])
                r.approachGiven[k] = true;
        if (r.approachGiven[0] && r.approachGiven[1] && r.approachGiven[2])
            heidenhainApproachStart(r);
    }
    // The cycle is called last, when r.position is already the target of this line.
    if (w.cycleCall && r.cycleDefined)
        return heidenhainCycleCall(r, index);
    return true;
}

// Sets the centre for later C and CP blocks without moving. Only linear axis words are allowed.
bool heidenhainCircleCentre(ProgramReader& r, std::size_t index)
{
    MotionWords w;
    if (!heidenhainParseWords(r, index, 2, w))
        return false;
    if (w.radiusGiven || w.direction != 0 || w.polarGiven || w.machineMove || w.cycleCall || w.rapid ||
        w.feedGiven || w.feedFromQ || w.compensation >= 0 || w.given[3] || w.given[4] || w.given[5])
        return r.fail(index);
    // Axes not named keep the earlier centre, or the current position if there is none.
    // Incremental values count from the position, not from the old centre: at X10, "IX+5" puts the
    // centre at X15.
    HhPoint c = r.centreDefined ? r.centre : r.position;
    for (int k = 0; k < 3; ++k)
        if (w.given[k])
            c[k] = w.incremental[k] ? r.position[k] + w.values[k] : w.values[k];
    r.centre = c;
    r.centreDefined = true;
    return true;
}

// Serves arcs given by centre and by radius; byRadius tells which form the block must have, and a
// missing or surplus radius refuses it.
bool heidenhainCircle(ProgramReader& r, std::size_t index, std::size_t pos, bool byRadius)
{
    MotionWords w;
    if (!heidenhainParseWords(r, index, pos, w))
        return false;
    if (w.polarGiven || w.machineMove || w.cycleCall || w.rapid || w.given[3] || w.given[4] || w.given[5])
        return r.fail(index);
    if (!w.given[0] && !w.given[1] && !w.given[2])
        return true;
    if (w.radiusGiven != byRadius)
        return r.fail(index);
    // Without a direction word the arc runs counterclockwise.
    const bool clockwise = w.direction == -1;
    // This is a reference to r.position, so the position may be overwritten only after the last
    // use of cur.
    const HhPoint& cur = r.position;
    HhPoint target = cur;
    for (int k = 0; k < 3; ++k)
        if (w.given[k])
            target[k] = w.incremental[k] ? target[k] + w.values[k] : w.values[k];

    bool haveCentre = false;
    double cx = 0.0;
    double cy = 0.0;
    if (byRadius) {
        const auto c = arcCentreFromRadius(cur, target, arcPlaneAxes(17), clockwise, w.radius);
        if (!c)
            return r.fail(index);
        cx = (*c)[0];
        cy = (*c)[1];
        haveCentre = true;
    } else if (r.centreDefined) {
        cx = r.centre[0];
        cy = r.centre[1];
        haveCentre = true;
    }
    std::vector<HhPoint> points;
    // With no centre, or when the arc cannot be cut into chords, the block becomes one straight
    // move to the target.
    if (!haveCentre || !heidenhainArcPoints(cur, target, cx, cy, clockwise, points))
        points.assign(1, target);
    // The chords cost their work even when the start-point phase takes the move.
    if (!heidenhainChargePieces(r, index, points.size()))
        return false;
    if (heidenhainStartPhase(r, w, target, false))
        return true;
    if (!heidenhainMove(r, index, points, clockwise ? 2 : 3))
        return false;
    r.position = target;
    return true;
}

// Runs a CP block: the end point comes from a polar angle around the centre set earlier, at the
// radius of the current position.
bool heidenhainPolarCircle(ProgramReader& r, std::size_t index)
{
    MotionWords w;
    if (!heidenhainParseWords(r, index, 2, w))
        return false;
    if (w.radiusGiven || w.machineMove || w.cycleCall || w.rapid || w.given[3] || w.given[4] || w.given[5] ||
        !r.centreDefined || !w.polarGiven)
        return r.fail(index);
    const HhPoint cur = r.position;
    const double cx = r.centre[0];
    const double cy = r.centre[1];
    const double a0 = std::atan2(cur[1] - cy, cur[0] - cx);
    double sweep = 0.0;
    if (w.polarIncremental) {
        // An incremental angle carries its direction in its sign, and the direction word is not
        // consulted. "IPA+720" makes two full turns.
        sweep = w.polarAngle * kDegree;
    } else {
        // A bounded normalisation: the end angle is reached in the programmed direction, an end
        // equal to the start making a full turn, however large the angle is written.
        sweep = w.polarAngle * kDegree - a0;
        // From a start at 0 degrees, "PA+90 DR-" gives 90 and is turned into -270. From 90
        // degrees, "PA+0 DR+" gives -90 and becomes 270.
        if (w.direction == -1) {
            if (sweep >= 0)
                sweep = std::fmod(sweep, kTwoPi) - kTwoPi;
        } else if (sweep <= 0) {
            sweep = kTwoPi - std::fmod(-sweep, kTwoPi);
        }
    }
    const double radius = std::hypot(cur[0] - cx, cur[1] - cy);
    // Written as a negated comparison so that a NaN radius is refused along with a start point on
    // the centre, where no start angle exists.
    if (!(radius > 1e-12))
        return r.fail(index);
    HhPoint end{cx + radius * std::cos(a0 + sweep), cy + radius * std::sin(a0 + sweep), cur[2]};
    // Axis words replace the computed coordinates. A Z word turns the arc into a helix, since the
    // height is spread evenly over the chords.
    for (int k = 0; k < 3; ++k)
        if (w.given[k])
            end[k] = w.incremental[k] ? cur[k] + w.values[k] : w.values[k];
    const int n = arcChordCount(sweep, radius);
    std::vector<HhPoint> points;
    arcFillPoints(cur, end, cx, cy, sweep, a0, radius, radius, n, points);
    // Charged before the start phase is asked, as for the other arcs, so the work counts even if
    // no move is drawn.
    if (!heidenhainChargePieces(r, index, points.size()))
        return false;
    if (heidenhainStartPhase(r, w, end, false))
        return true;
    // The sign of the sweep decides between 2 and 3, which also holds for incremental angles given
    // without a direction word.
    if (!heidenhainMove(r, index, points, sweep < 0 ? 2 : 3))
        return false;
    r.position = end;
    return true;
}

bool heidenhainArcPoints(const HhPoint& start, const HhPoint& end, double cx, double cy, bool clockwise,
                         std::vector<HhPoint>& out)
{
    // The working plane's arcs are the G-code reader's XY arcs: same sweep rule, spirals, helices and cap.
    return gcodeArcPoints(start, end, 0, 1, 2, {cx, cy}, clockwise, out);
}

// Writes the chord end points, leaving out the start. Angle, radius and height advance in equal
// steps: a sweep of 90 degrees with count 2 gives points at 45 and 90 degrees. Different r0 and r1
// make a spiral.
void arcFillPoints(const HhPoint& start, const HhPoint& end, double cx, double cy, double sweep, double a0,
                   double r0, double r1, int count, std::vector<HhPoint>& out)
{
    out.clear();
    out.reserve(static_cast<std::size_t>(std::max(count, 1)));
    for (int i = 1; i <= count; ++i) {
        const double f = static_cast<double>(i) / count;
        const double angle = a0 + f * sweep;
        const double rad = r0 + f * (r1 - r0);
        out.push_back({cx + rad * std::cos(angle), cy + rad * std::sin(angle), start[2] + f * (end[2] - start[2])});
    }
    // The last point is replaced by the exact end, so rounding in the sine and cosine leaves no
    // gap before the next move. A count below 1 yields the end point alone, so out is never empty.
    if (out.empty())
        out.push_back(end);
    else
        out.back() = end;
}

} // namespace velmo
