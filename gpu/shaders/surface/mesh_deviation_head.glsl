#version 430
#define STOCK_COMPARE
// Signed deviation of every extracted vertex from the target, measured once per vertex from the
// quad corners of the normal-summing emit phase.
layout(local_size_x = 64) in;
layout(std430, binding = 10) readonly buffer Positions { vec4 positions[]; };
layout(std430, binding = 11) readonly buffer Normals { ivec4 normalSums[]; };
// Cleared to all ones; the first corner of a vertex claims it, so each vertex is measured once.
layout(std430, binding = 12) coherent buffer Deviations { uint deviationBits[]; };
layout(std430, binding = 13) readonly buffer QuadCorners { uint quadCorners[]; };
uniform int cornersValue;
uniform int itemBase;
uniform vec3 baseColor;
uniform usamplerBuffer colorRuns;
uniform int colorRunCount;
