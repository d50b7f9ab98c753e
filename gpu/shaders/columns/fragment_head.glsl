#version 430 compatibility
// Raster column draw, fragment stage: lighting, the steep-fragment material test and, in the
// compare variant, the deviation bands of tops and cached walls.
layout(std430, binding = 0) readonly buffer Intervals { vec2 spans[]; };
layout(std430, binding = 1) readonly buffer Counts { uint counts[]; };
uniform ivec3 dims;
uniform vec3 origin;
uniform vec3 maximum;
uniform vec3 baseColor;
uniform float pitch;
uniform float alpha;
uniform usamplerBuffer colorRuns;
uniform int colorRunCount;
