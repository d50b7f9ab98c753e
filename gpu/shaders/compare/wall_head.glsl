#version 430
// Measures the wall pixels that the raster column draw listed into the deviation cache.
layout(local_size_x = 64) in;
layout(std430, binding = 4) readonly buffer WallRequests {
    uint wallCount;
    uint wallCapacity;
    uint wallSlots[];
};
layout(std430, binding = 5) buffer DeviationCache { vec4 deviationEntries[]; };
uniform vec3 baseColor;
uniform usamplerBuffer colorRuns;
uniform int colorRunCount;
