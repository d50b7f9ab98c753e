// Picking of path segments through screen tiles, the pick's block information and tool placement.
// Callers hold the view's mutex.
#pragma once

#include <cstdint>

#include "view/toolpath_view.h"

namespace velmo {

// The camera of tp_render and tp_pick with its rotations worked out once.
struct PickCamera {
    double cosY = 1.0, sinY = 0.0;
    double cosX = 1.0, sinX = 0.0;
    double cosZ = 1.0, sinZ = 0.0;
    double target[3] = {0.0, 0.0, 0.0};
    const float* fixture = nullptr; // column-major fixture matrix, or null when the fixture is off

    PickCamera(float angleY, float angleX, float angleZ, const float target[3], const float* fixture);
};

// Camera-space position of a stored-frame point: x to the right, y up, depth growing towards the
// viewer (the modelview of tp_render without the perspective translation).
void viewCameraTransform(const PickCamera& camera, const float point[3], double out[3]);

// Rebuilds the tile bins for the viewport and camera (distance at least 0.001).
void pickRebuildGrid(ToolpathView& view, int width, int height, const float camera[7]);
// Whether the bins were built for this viewport and camera (every float within 1e-5).
bool pickGridCurrent(const ToolpathView& view, int width, int height, const float camera[7]);
// Searches the 3 x 3 tiles around the mouse, replaces the last pick and answers its source id.
std::uint32_t pickSearch(ToolpathView& view, int mouseX, int mouseY, float radius);

// The block [first, end) of consecutive segments with the source id of segment.
void pickBlockAround(const ToolpathView& view, std::uint64_t segment, std::uint64_t& first, std::uint64_t& end);
// The last pick's block in the machine frame; false when there is no pick or its segment is gone.
bool pickInfo(const ToolpathView& view, double info[22], int& kind, int& plane);

} // namespace velmo
