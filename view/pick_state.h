// Picking state of a view: the screen-tile bins of the drawn segments and the last hit.
#pragma once

#include <cstdint>

// Screen-tile bins of the path segments for picking; rebuilt lazily while the draw lists' pick flag
// is raised.
struct PickGrid {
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
