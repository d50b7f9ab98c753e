// The GPU voxel stock of a toolpath view: an occupancy flag per voxel and the count of those left.
#pragma once

#include <cstdint>

#include "gpu/gl/gl_objects.h"

struct GpuVoxelStock {
    velmo::GlProgram program;  // compute program, empty until built
    velmo::GlBuffer occupancy; // storage block Occupancy: one uint per voxel, 1 material, 0 removed
    velmo::GlBuffer counter;   // storage block Counter: one uint, the voxels left
    std::int32_t nx = 0;
    std::int32_t ny = 0;
    std::int32_t nz = 0;
    bool disabled = false; // never builds the program again once set
};
