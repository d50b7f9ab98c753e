#version 430 compatibility
// Level draw of the surface mesh: one vertex per element index, read from the patch's buffers.
layout(std430, binding = 10) readonly buffer Positions { vec4 positions[]; };
layout(std430, binding = 11) readonly buffer PackedNormals { uint packedNormals[]; };
layout(std430, binding = 12) readonly buffer Deviations { float deviations[]; };
uniform vec3 baseColor;
uniform usamplerBuffer colorRuns;
uniform int colorRunCount;
uniform int meshCompare;
out vec3 eyePoint;
out vec3 stockPoint;
out vec3 normalEye;
out vec3 tint;
out float deviation;
