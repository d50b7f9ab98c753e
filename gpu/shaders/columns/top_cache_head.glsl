#version 430
// Per column, once per change of the grid or the colour runs: what a top vertex of the raster column
// draw needs, so that each vertex reads one or two texels instead of nine columns.
layout(local_size_x = 64) in;
layout(std430, binding = 0) readonly buffer Intervals { vec2 spans[]; };
layout(std430, binding = 1) readonly buffer Counts { uint counts[]; };
layout(std430, binding = 3) readonly buffer TopRecords { int topRecord[]; };
layout(std430, binding = 4) writeonly buffer TopCache { uvec4 topCache[]; };
uniform ivec3 dims;
// Negative, so that the surface colour tells the stock's own colour from a run's colour.
uniform vec3 baseColor;
uniform usamplerBuffer colorRuns;
uniform int colorRunCount;
