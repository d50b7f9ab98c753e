// The host's display settings of a view: background, projection, line width, marks and arrows.
#pragma once

#include <cstdint>

struct DisplaySettings {
    float backgroundColor[3] = {0.055f, 0.06f, 0.065f};
    bool gradientOn = false;
    float gradientTop[3] = {0.055f, 0.06f, 0.065f};
    float gradientBottom[3] = {0.055f, 0.06f, 0.065f};
    bool perspective = false;
    float lineWidth = 1.25f;
    bool showPointMarks = false;
    bool showDirectionArrows = false;
};

// The GL buffers of the path lists (0 until the first draw); tp_destroy deletes them.
struct PathBuffers {
    std::uint32_t pathBuffer = 0;             // the drawn path list
    std::uint32_t highlightBuffer = 0;        // the highlight list
    std::uint32_t playbackPartialsBuffer = 0; // the partly played pieces
};
