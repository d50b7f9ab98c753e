// Centres of circular moves and their cutting into chords, shared by the NC readers.
#pragma once

#include <array>
#include <optional>
#include <vector>

#include "toolpath/gcode_words.h"

namespace velmo {

using ArcPoint = std::array<double, 3>; // machine frame x, y, z

// The two in-plane axes and the normal axis (0 x, 1 y, 2 z) of plane 17 (XY), 18 (ZX) or 19 (YZ).
struct ArcPlaneAxes {
    int first;
    int second;
    int normal;
};
ArcPlaneAxes arcPlaneAxes(int plane);

// The centre letter of each in-plane axis: I for X, J for Y, K for Z.
char arcCentreLetter(int axis);

// Whether motion 2 or 3 turns clockwise in the (first, second) orientation: G2 in G17 and G19, G3 in G18.
bool arcClockwise(int motion, int plane);

// Largest number of chords one arc is ever cut into.
inline constexpr int kMaxArcChords = 4096;

// Chords for an arc of this sweep (radians, either sign) about a start radius: enough that none strays
// more than 0.02 from the arc (radii below 0.04 take a sagitta of half the radius), at least 2, for a
// spiral at least one per 0.02 of radius change, at most kMaxArcChords.
int arcChordCount(double sweep, double radius, double radiusChange = 0.0, bool spiral = false);

// Centre from a signed radius word value already scaled to millimetres (positive: the arc of at most half
// a turn, negative: the longer one). None when the radius is zero, the chord is zero or the chord is more
// than 0.01 longer than the diameter.
std::optional<std::array<double, 2>> arcCentreFromRadius(const ArcPoint& start, const ArcPoint& target,
                                                         ArcPlaneAxes axes, bool clockwise, double radius);

// Centre of a G2/G3 move in the plane's (first, second) coordinates: from the plane's centre letters (relative
// to the start, scaled) when either is present, else from R, else none.
std::optional<std::array<double, 2>> gcodeArcCentre(const ArcPoint& start, const ArcPoint& target, int plane,
                                                    bool clockwise, const GcodeWordTable& words, double scale);

// Cuts the arc (or spiral, or helix along the normal axis) from start to end about centre into chords that
// stray at most 0.02 from it, at most kMaxArcChords of them. Replaces out with the chord end points, the last
// being exactly end; answers false (out emptied) when the start lies on the centre.
bool gcodeArcPoints(const ArcPoint& start, const ArcPoint& end, int first, int second, int normal,
                    const std::array<double, 2>& centre, bool clockwise, std::vector<ArcPoint>& out);

} // namespace velmo
