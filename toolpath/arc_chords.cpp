/*
 * Finds the centre of a circular move and replaces the move with short straight chords. A centre
 * comes from offset words or, without those, from a signed radius. It is a pair in the plane's own
 * two coordinates, so axes, turning direction and centre must all be taken from the same plane
 * number. The cutter measures the sweep between start and end, gets a chord count for it, then
 * steps angle, radius and height together. No state is kept between calls.
 */
#include "toolpath/arc_chords.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace velmo {

ArcPlaneAxes arcPlaneAxes(int plane)
{
    switch (plane) {
    case 18:
        // X before Z is a left-handed order seen along Y, so turns look mirrored here;
        // arcClockwise flips its answer for this plane to match.
        return {0, 2, 1};
    case 19:
        return {1, 2, 0};
    default:
        return {0, 1, 2};
    }
}

char arcCentreLetter(int axis)
{
    return static_cast<char>('I' + axis);
}

bool arcClockwise(int motion, int plane)
{
    return (motion == 2) != (plane == 18);
}

std::optional<std::array<double, 2>> arcCentreFromRadius(const ArcPoint& start, const ArcPoint& target,
                                                         ArcPlaneAxes axes, bool clockwise, double radius)
{
    const double r = std::fabs(radius);
    const double d1 = target[axes.first] - start[axes.first];
    const double d2 = target[axes.second] - start[axes.second];
    const double c = std::hypot(d1, d2);
    // The negated comparisons also turn a NaN away, since each comparison with NaN is false.
    if (!(r > 1e-12) || !(c > 1e-6) || !(c <= 2.0 * r + 0.01))
        return std::nullopt;
    // A chord slightly longer than the diameter counts as the diameter: with r 5 and c 10.005, cc
    // is 10, h is 0 and the centre is the midpoint.
    const double cc = std::min(2.0 * r, c);
    const double h = std::sqrt(std::max(r * r - cc * cc / 4.0, 0.0));
    double s = clockwise ? -1.0 : 1.0;
    if (radius < 0)
        s = -s;
    // From (0, 0) to (10, 0) with radius 13, h is 12: counterclockwise the centre is (5, 12), and
    // with radius -13 it is (5, -12).
    return std::array<double, 2>{(target[axes.first] + start[axes.first]) / 2.0 - s * d2 / cc * h,
                                 (target[axes.second] + start[axes.second]) / 2.0 + s * d1 / cc * h};
}

std::optional<std::array<double, 2>> gcodeArcCentre(const ArcPoint& start, const ArcPoint& target, int plane,
                                                    bool clockwise, const GcodeWordTable& words, double scale)
{
    const ArcPlaneAxes axes = arcPlaneAxes(plane);
    const char l1 = arcCentreLetter(axes.first);
    const char l2 = arcCentreLetter(axes.second);
    if (words.has(l1) || words.has(l2)) {
        // Centre letters are offsets from the start in every distance mode.
        return std::array<double, 2>{start[axes.first] + scale * words.getOr(l1, 0.0),
                                     start[axes.second] + scale * words.getOr(l2, 0.0)};
    }
    if (words.has('R'))
        return arcCentreFromRadius(start, target, axes, clockwise, words.get('R') * scale);
    return std::nullopt;
}

int arcChordCount(double sweep, double radius, double radiusChange, bool spiral)
{
    const double q = std::clamp(1.0 - std::min(radius / 2.0, 0.02) / radius, -1.0, 1.0);
    // The floor keeps the division below finite when a huge radius rounds q to 1. For radius 10, q
    // is 0.998 and the step about 0.1265, so a full turn takes 50 chords.
    const double step = std::max(2.0 * std::acos(q), 1e-9);
    double n = std::max(2.0, std::ceil(std::fabs(sweep) / step));
    if (spiral)
        n = std::max(n, std::ceil(std::fabs(radiusChange) / 0.02));
    return static_cast<int>(std::min(n, static_cast<double>(kMaxArcChords)));
}

bool gcodeArcPoints(const ArcPoint& start, const ArcPoint& end, int first, int second, int normal,
                    const std::array<double, 2>& centre, bool clockwise, std::vector<ArcPoint>& out)
{
    // start and end are read again after this, so they must not refer to elements of out.
    out.clear();
    constexpr double twoPi = 2.0 * std::numbers::pi;
    const double s1 = start[first] - centre[0];
    const double s2 = start[second] - centre[1];
    const double e1 = end[first] - centre[0];
    const double e2 = end[second] - centre[1];
    const double a0 = std::atan2(s2, s1);
    const double chord = std::hypot(end[first] - start[first], end[second] - start[second]);
    const bool fullCircle = chord <= 1e-6;
    // The difference lies within one turn either way, so a single correction is enough:
    // counterclockwise from 170 to -170 degrees gives -340, then 20. A full circle starts from 0
    // and becomes exactly one turn.
    double sweep = fullCircle ? 0.0 : std::atan2(e2, e1) - a0;
    if (clockwise) {
        if (sweep >= 0)
            sweep -= twoPi;
    } else if (sweep <= 0) {
        sweep += twoPi;
    }
    const double rs = std::hypot(s1, s2);
    if (!(rs > 1e-12))
        return false;
    const double dr = std::hypot(e1, e2) - rs;
    const bool spiral = !fullCircle && std::fabs(dr) > 0.01;

    const int count = arcChordCount(sweep, rs, dr, spiral);

    out.resize(static_cast<size_t>(count));
    const double dn = end[normal] - start[normal];
    for (int i = 1; i <= count; ++i) {
        const double w = static_cast<double>(i) / count;
        const double angle = a0 + w * sweep;
        const double radius = spiral ? rs + w * dr : rs;
        ArcPoint& p = out[static_cast<size_t>(i - 1)];
        p[first] = centre[0] + std::cos(angle) * radius;
        p[second] = centre[1] + std::sin(angle) * radius;
        p[normal] = start[normal] + w * dn;
    }
    // Overwriting the last point removes rounding, and also the radius difference of up to 0.01
    // that is not treated as a spiral.
    out.back() = end;
    return true;
}

} // namespace velmo
