// The GPU voxel stock: a dense occupancy grid in the machine frame (Z up) cut by one compute dispatch
// per linear move of a flat, ball or sphere cutter. Callers hold the view's mutex and have a current
// GL context.
#pragma once

#include <cstdint>

#include "view/toolpath_view.h"

namespace velmo {

// The largest grid: 65535 work groups of 256 voxels.
inline constexpr std::uint64_t kGpuVoxelLimit = 16776960;

// Builds the compute program unless it exists; false (and disabled for good) when that fails.
bool gpuVoxelBuildProgram(ToolpathView& view);
// Fills the grid with ones (mask null) or the mask's non-zero bytes; false when the GL allocation
// fails, leaving the old grid.
bool gpuVoxelInitialize(ToolpathView& view, int nx, int ny, int nz, const std::uint8_t* mask);

struct GpuVoxelMove {
    float origin[3];
    float voxel;
    float start[3];
    float end[3];
    int kind; // 0 flat, 1 ball, 2 sphere
    float diameter;
    float cutterLength;
};

// The region of the grid that the move can reach and the samples along it.
struct GpuVoxelRegion {
    std::int32_t lower[3] = {0, 0, 0};
    std::int32_t size[3] = {0, 0, 0};
    std::uint64_t voxels = 0;
    std::uint64_t groups = 0;
    std::uint64_t steps = 0;
};
// False when the move needs more than 1000000 samples or 65535 work groups.
bool gpuVoxelRegion(const GpuVoxelStock& stock, const GpuVoxelMove& move, GpuVoxelRegion& region);
bool gpuVoxelDispatch(ToolpathView& view, const GpuVoxelMove& move);
bool gpuVoxelReadCount(ToolpathView& view, std::uint64_t& remaining);
bool gpuVoxelReadMask(ToolpathView& view, std::uint8_t* mask, std::uint64_t byteCount);

} // namespace velmo
