// Tool display state of a toolpath view: where the tool is, its shape and the channel markers.
#pragma once

#include <cstdint>
#include <vector>

#include "velmo_toolpath.h"

// A channel marker as the view keeps it.
struct ChannelMarker {
    float position[3] = {0.0f, 0.0f, 0.0f}; // stored frame
    float axis[3] = {0.0f, 0.0f, 0.0f};
    float radius = 0.0f;
    std::int32_t channel = 1; // at least 1
};

struct ToolDisplay {
    bool shown = true;
    bool placed = false;
    bool moving = false;                    // hides the pick marker
    float position[3] = {0.0f, 0.0f, 0.0f}; // stored frame
    float axis[3] = {0.0f, 1.0f, 0.0f};     // unit; stored frame, along the machine Z axis
    float diameter = 0.0f;
    float cutterLength = 0.0f;
    float stickOut = 0.0f;
    float holderDiameter = 0.0f;
    float holderLength = 0.0f;
    std::vector<ToolProfilePoint> cutterProfile; // positions from the tip
    std::vector<ToolProfilePoint> bodyProfile;   // positions from the tip
    std::vector<ToolProfilePoint> holderProfile; // positions from the holder's base
    std::int32_t state = 17;                     // stored for the host, not drawn
    std::vector<ChannelMarker> channelTools;
    float mountMatrix[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1}; // column-major, stored frame
    bool mountOn = false;
};
