// Picking state of a view: the screen-tile bins of the drawn segments and the last hit.
#pragma once

#include <cstdint>
#include <vector>

// Screen-tile bins of the path segments for picking; rebuilt lazily while the draw lists' pick flag
// is raised.
// Bins are kept per segment over all path segments, not only the visible ones.
struct PickGrid {
    // Per segment: x0, y0, x1, y1 in pixels, origin at the top left, y downwards. Kept in double so
    // that a close-up view of a long segment keeps its sub-pixel position.
    std::vector<double> screenEnds;
    // Per segment: t0, t1 (the visible part of the segment), eye distance at t0 and at t1; (0, 1, 1, 1)
    // in the orthographic view; all 0 for a segment left out of the build.
    std::vector<double> clip;
    std::vector<std::vector<std::uint32_t>> tiles; // segment indices of tile tx + ty * tilesX
    int width = 0;
    int height = 0;
    int tilesX = 0;
    int tilesY = 0;
    float camera[7] = {0, 0, 0, 0, 0, 0, 0}; // the camera the bins were built for
};

// The segment that the last pick hit.
struct LastPick {
    float position[3] = {0.0f, 0.0f, 0.0f}; // stored frame
    bool picked = false;
    bool snapped = false;
    std::uint64_t segment = 0;
};

struct PickState {
    PickGrid grid;
    LastPick lastPick;
};
