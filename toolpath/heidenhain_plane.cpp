// The Heidenhain working plane (datum shift, mirror, rotation, PLANE) and the stored drilling cycles.
#include <cmath>
#include <numbers>

#include "toolpath/heidenhain_reader.h"

namespace velmo {

namespace {

constexpr double kDegree = std::numbers::pi / 180.0;

bool isDigit(char c)
{
    return c >= '0' && c <= '9';
}

void skipSpaces(std::string_view s, std::size_t& pos)
{
    while (pos < s.size() && s[pos] == ' ')
        ++pos;
}

// Requires a blank or the end after the keyword, so "PLANE RESET STAY" matches "PLANE RESET" but
// "PLANE RESETX" does not.
bool keyword(std::string_view s, std::string_view k)
{
    return s.size() >= k.size() && s.substr(0, k.size()) == k && (s.size() == k.size() || s[k.size()] == ' ');
}

// Works on a copy of the position, so pos moves only when a number was read.
bool signedNumber(std::string_view s, std::size_t& pos, double& value)
{
    double sign = 1.0;
    std::size_t p = pos;
    if (p < s.size() && (s[p] == '+' || s[p] == '-'))
        sign = s[p++] == '-' ? -1.0 : 1.0;
    if (!parseUnsignedNumber(s, p, value))
        return false;
    value *= sign;
    pos = p;
    return true;
}

// Matrices are row-major: the first three entries produce X.
HhPoint apply(const HhMatrix& m, const HhPoint& p)
{
    return {m[0] * p[0] + m[1] * p[1] + m[2] * p[2], m[3] * p[0] + m[4] * p[1] + m[5] * p[2],
            m[6] * p[0] + m[7] * p[1] + m[8] * p[2]};
}

// Positive angles turn counterclockwise: 90 degrees sends (1, 0, 0) to (0, 1, 0).
HhMatrix rotationZ(double degrees)
{
    const double c = std::cos(degrees * kDegree);
    const double s = std::sin(degrees * kDegree);
    return {c, -s, 0, s, c, 0, 0, 0, 1};
}

// A missing parameter returns 0 with set false, which lets the caller tell it from a programmed 0.
// Each call overwrites set, so it must be used before the next one.
double cycleParameter(const ProgramReader& r, std::int32_t n, bool& set)
{
    const auto it = r.cycleParameters.find(qKey(n));
    set = it != r.cycleParameters.end();
    return set ? it->second : 0.0;
}

// Changes the working plane without moving the tool.
template <class F>
void keepMachinePosition(ProgramReader& r, F&& change)
{
    // The order is essential: the machine point is taken with the old plane, then the change is
    // made and the matrices are rebuilt, and only then is the local position derived. With no
    // rotation, local X 10 becomes 6 when the datum moves from 0 to 4.
    const HhPoint machine = heidenhainToMachine(r, r.position);
    change();
    heidenhainUpdatePlane(r);
    r.position = heidenhainToLocal(r, machine);
}

bool datumShift(ProgramReader& r, std::size_t index, std::size_t pos)
{
    const std::string_view s = r.line;
    // Values gather in a copy, so a line that fails halfway leaves the datum untouched, and axes
    // not named keep their shift.
    HhPoint datum = r.datum;
    for (;;) {
        skipSpaces(s, pos);
        if (pos >= s.size())
            break;
        bool incremental = false;
        if (s[pos] == 'I') {
            incremental = true;
            ++pos;
        }
        if (pos >= s.size() || (s[pos] != 'X' && s[pos] != 'Y' && s[pos] != 'Z'))
            return r.fail(index);
        // X, Y and Z are consecutive letters, so the difference is the index 0 to 2.
        const int axis = s[pos] - 'X';
        ++pos;
        double v = 0.0;
        if (!parseSignedValue(r, s, pos, v))
            return r.fail(index);
        // With a datum of X 10, "IX5" gives 15 and "X5" gives 5.
        datum[axis] = incremental ? datum[axis] + v : v;
    }
    keepMachinePosition(r, [&] { r.datum = datum; });
    return true;
}

} // namespace

// Applies mirror, rotation and plane through r.forward, then adds the datum, which is therefore
// measured along machine axes. An identity plane skips the product, which also leaves the
// coordinates free of its rounding.
HhPoint heidenhainToMachine(const ProgramReader& r, const HhPoint& local)
{
    const HhPoint p = r.identityPlane ? local : apply(r.forward, local);
    return {p[0] + r.datum[0], p[1] + r.datum[1], p[2] + r.datum[2]};
}

// Undoes heidenhainToMachine in reverse order, so the datum comes off before the inverse matrix is
// applied.
HhPoint heidenhainToLocal(const ProgramReader& r, const HhPoint& machine)
{
    const HhPoint d{machine[0] - r.datum[0], machine[1] - r.datum[1], machine[2] - r.datum[2]};
    return r.identityPlane ? d : apply(r.inverse, d);
}

HhMatrix matrixProduct3(const HhMatrix& a, const HhMatrix& b)
{
    HhMatrix m{};
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j)
            m[3 * i + j] = a[3 * i] * b[j] + a[3 * i + 1] * b[3 + j] + a[3 * i + 2] * b[6 + j];
    return m;
}

// Turns about fixed axes, X by a first, then Y by b, then Z by c. With a = 90 and the others 0,
// (0, 0, 1) goes to (0, -1, 0). heidenhainAppendSegment uses it for the tool angles too.
HhMatrix rotationFromAngles(double a, double b, double c)
{
    const double ca = std::cos(a * kDegree), sa = std::sin(a * kDegree);
    const double cb = std::cos(b * kDegree), sb = std::sin(b * kDegree);
    const double cc = std::cos(c * kDegree), sc = std::sin(c * kDegree);
    return {cc * cb,
            cc * sb * sa - sc * ca,
            cc * sb * ca + sc * sa,
            sc * cb,
            sc * sb * sa + cc * ca,
            sc * sb * ca - cc * sa,
            -sb,
            cb * sa,
            cb * ca};
}

// Rebuilds what is derived from plane, rotation and mirror, and must run after any of them
// changes; keepMachinePosition does so.
void heidenhainUpdatePlane(ProgramReader& r)
{
    const HhMatrix mirror{r.mirror[0] ? -1.0 : 1.0, 0, 0, 0, r.mirror[1] ? -1.0 : 1.0, 0, 0, 0,
                          r.mirror[2] ? -1.0 : 1.0};
    const HhMatrix& p = r.plane;
    // The plane is a pure rotation, so its transpose is its inverse. The mirror is its own
    // inverse, and the factors of r.inverse stand in reverse order.
    const HhMatrix pt{p[0], p[3], p[6], p[1], p[4], p[7], p[2], p[5], p[8]};
    r.forward = matrixProduct3(matrixProduct3(p, rotationZ(r.rotation)), mirror);
    r.inverse = matrixProduct3(matrixProduct3(mirror, rotationZ(-r.rotation)), pt);
    const HhMatrix identity{1, 0, 0, 0, 1, 0, 0, 0, 1};
    // The datum is not part of this flag, so code that needs local and machine coordinates to be
    // equal must test the datum as well, as heidenhainToolCall does.
    r.identityPlane = p == identity && r.rotation == 0.0 && !r.mirror[0] && !r.mirror[1] && !r.mirror[2];
    // The next appended segment works out the tool axis again from the new plane.
    r.recomputeAxis = true;
}

bool heidenhainCycleDef(ProgramReader& r, std::size_t index)
{
    const std::string_view s = r.line;
    // Eight is the length of "CYCL DEF", which the dispatcher has already matched.
    std::size_t pos = 8;
    skipSpaces(s, pos);
    if (pos < s.size() && (s[pos] == '+' || s[pos] == '-'))
        return r.fail(index);
    std::int32_t number = 0;
    if (!parseSignedInt32(s, pos, number))
        return r.fail(index);
    bool hasSub = false;
    std::int32_t sub = 0;
    if (pos < s.size() && s[pos] == '.') {
        ++pos;
        if (pos >= s.size() || !isDigit(s[pos]) || !parseSignedInt32(s, pos, sub))
            return r.fail(index);
        hasSub = true;
    }
    if (number == 7 && hasSub) {
        if (sub == 0) {
            keepMachinePosition(r, [&] { r.datum = {0.0, 0.0, 0.0}; });
            r.centreDefined = false;
            return true;
        }
        return datumShift(r, index, pos);
    }
    if (number == 8 && hasSub) {
        if (sub != 1)
            return true;
        bool m[2] = {false, false};
        // A letter counts only when it stands alone between blanks, so "8.1 X Y" mirrors both axes
        // and a line with neither switches mirroring off.
        for (std::size_t k = pos; k < s.size(); ++k)
            if ((s[k] == 'X' || s[k] == 'Y') && k > 0 && s[k - 1] == ' ' && (k + 1 == s.size() || s[k + 1] == ' '))
                m[s[k] - 'X'] = true;
        keepMachinePosition(r, [&] {
            r.mirror[0] = m[0];
            r.mirror[1] = m[1];
            r.mirror[2] = false;
        });
        r.centreDefined = false;
        return true;
    }
    if (number == 10 && hasSub) {
        if (sub != 1)
            return true;
        // A line without ROT keeps this 0 and so cancels the rotation.
        double rotation = 0.0;
        const std::size_t rot = s.find("ROT", pos);
        if (rot != std::string_view::npos) {
            std::size_t p = rot + 3;
            skipSpaces(s, p);
            if (!signedNumber(s, p, rotation))
                return r.fail(index);
        }
        keepMachinePosition(r, [&] { r.rotation = rotation; });
        // Turning the plane also ends radius compensation; later moves run uncompensated until a
        // block sets it again.
        r.compensation = 0;
        r.centreDefined = false;
        return true;
    }
    if (number == 11 || number == 26)
        return r.fail(index); // scaled programs are not read
    switch (number) {
    case 200:
    case 201:
    case 202:
    case 203:
    case 205:
    case 206:
    case 207:
    case 209:
    case 240:
        // The definition moves nothing. It replaces the stored cycle and drops the old parameters,
        // so none of them leak into the next heidenhainCycleCall.
        r.cycleDefined = true;
        r.cycleNumber = number;
        r.cycleParameters.clear();
        return true;
    default:
        // Other cycles are skipped, but only if the line carries no feed, radius or program end
        // that skipping would lose.
        return heidenhainIgnoredLineCheck(r) ? true : r.fail(index);
    }
}

bool heidenhainPlane(ProgramReader& r, std::size_t index)
{
    const std::string_view s = r.line;
    HhMatrix plane{1, 0, 0, 0, 1, 0, 0, 0, 1};
    // Nothing to do, since plane already starts as the identity.
    if (keyword(s, "PLANE RESET")) {
    } else if (keyword(s, "PLANE AXIAL")) {
        // Axis angles are not read; the keyword itself is not one.
        if (s.find(" AX", 11) != std::string_view::npos || s.find(" AY", 11) != std::string_view::npos ||
            s.find(" AZ", 11) != std::string_view::npos)
            return r.fail(index);
    } else if (keyword(s, "PLANE SPATIAL")) {
        double angles[3] = {0.0, 0.0, 0.0};
        const char* names[3] = {"SPA", "SPB", "SPC"};
        for (int k = 0; k < 3; ++k) {
            // The search starts behind "PLANE SPATIAL", whose own letters contain SPA. An angle
            // that is not given stays 0.
            const std::size_t at = s.find(names[k], 13);
            if (at == std::string_view::npos)
                continue;
            std::size_t p = at + 3;
            if (!signedNumber(s, p, angles[k]))
                return r.fail(index);
        }
        plane = rotationFromAngles(angles[0], angles[1], angles[2]);
    } else {
        return r.fail(index);
    }
    // The new plane replaces the old one rather than adding to it, so angles in successive PLANE
    // lines do not accumulate.
    keepMachinePosition(r, [&] { r.plane = plane; });
    r.centreDefined = false;
    return true;
}

bool heidenhainMoveZ(ProgramReader& r, std::size_t index, double z, bool rapid, double feed)
{
    r.feed = std::fmax(feed, 1e-9);
    const HhPoint target{r.position[0], r.position[1], z};
    if (!heidenhainMove(r, index, {target}, rapid ? 0 : 1))
        return false;
    r.position = target;
    return true;
}

// Turns the stored cycle into Z moves at the current X and Y: rapid to clearance, plunge or peck
// to the bottom, then retract. With Q203 = 10, Q200 = 2, Q201 = -20 and Q202 = 8, cycle 200 first
// goes to 12 and then pecks to 2, -6 and -10.
bool heidenhainCycleCall(ProgramReader& r, std::size_t index)
{
    const double z0 = r.position[2];
    const double f0 = r.feed;
    const int cycle = r.cycleNumber;
    bool set = false;
    const double q203 = cycleParameter(r, 203, set);
    // Missing values fall back: the surface to the current Z, the final retract to the clearance,
    // the plunge feed to the active feed and the retract feed to the plunge feed.
    const double surface = set ? q203 : z0;
    const double clearance = std::fabs(cycleParameter(r, 200, set));
    const double depth = cycleParameter(r, 201, set);
    const double q204 = cycleParameter(r, 204, set);
    const double retract = set ? std::fabs(q204) : clearance;
    const double q206 = cycleParameter(r, 206, set);
    double plungeFeed = set ? q206 : f0;
    if (cycle == 207 || cycle == 209) {
        // For these cycles the feed follows from pitch times spindle speed: 1.5 at 800 turns gives
        // 1200. A product of 0 keeps the feed found above.
        const double t = std::fabs(cycleParameter(r, 239, set) * r.spindleSpeed);
        if (t != 0.0)
            plungeFeed = t;
    }
    const double q208 = cycleParameter(r, 208, set);
    const double retractFeed = set ? q208 : plungeFeed;

    if (!heidenhainMoveZ(r, index, surface + clearance, true, f0))
        return false;
    const double bottom = surface + depth;
    const double peck = std::fabs(cycleParameter(r, 202, set));
    const bool pecking = (cycle == 200 || cycle == 203 || cycle == 205) && peck != 0.0;
    if (pecking) {
        // A peck depth that cannot reach the bottom in a bounded number of pecks fails the call.
        const double needed = std::ceil(std::fabs(bottom - surface) / peck);
        // Written as a negated comparison so that NaN fails too. The count is checked before the
        // first peck is appended.
        if (!std::isfinite(peck) || !(needed <= static_cast<double>(kHeidenhainMaxPecks)))
            return r.fail(index);
        const double d = surface > bottom ? -1.0 : 1.0;
        double z = surface;
        std::uint64_t pecks = 0;
        // The tolerance keeps a rounding remainder from adding one more tiny peck.
        while ((bottom - z) * d > 1e-9) {
            const double next = z + std::min(std::fabs(bottom - z), peck) * d;
            // A peck too small to change z in floating point would never reach the bottom, so it
            // fails here.
            if (next == z || ++pecks > kHeidenhainMaxPecks)
                return r.fail(index);
            z = next;
            if (!heidenhainMoveZ(r, index, z, false, plungeFeed))
                return false;
            // Each peck but the last returns to the clearance height, as a rapid for cycle 200 and
            // at the retract feed for 203 and 205.
            if ((bottom - z) * d > 1e-9 &&
                !heidenhainMoveZ(r, index, surface + clearance, cycle == 200, retractFeed))
                return false;
        }
    } else if (!heidenhainMoveZ(r, index, bottom, false, plungeFeed)) {
        return false;
    }
    // These cycles leave the hole at the retract feed, the others as a rapid.
    const bool feedRetract = cycle == 201 || cycle == 202 || cycle == 206 || cycle == 207 || cycle == 209;
    if (!heidenhainMoveZ(r, index, surface + retract, !feedRetract, retractFeed))
        return false;
    r.feed = f0;
    return true;
}

} // namespace velmo
