// The GPU voxel stock of a toolpath view: an occupancy flag per voxel and the count of those left.
#pragma once

#include <cstdint>

struct GpuVoxelStock {
    std::uint32_t program = 0;   // compute program, 0 until built
    std::uint32_t occupancy = 0; // storage buffer, one uint per voxel
    std::uint32_t counter = 0;   // storage buffer, one uint: voxels left
    std::int32_t nx = 0;
    std::int32_t ny = 0;
    std::int32_t nz = 0;
    bool disabled = false; // never builds the program again once set
};
