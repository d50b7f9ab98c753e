#version 430
// Per column: the deviation of the column's top point from the target, with the nearest target
// triangle, so that surfaces near measured tops settle their band without a search.
layout(local_size_x = 64) in;
layout(std430, binding = 0) readonly buffer Intervals { vec2 spans[]; };
layout(std430, binding = 1) readonly buffer Counts { uint counts[]; };
layout(std430, binding = 7) buffer ColumnDeviation { vec4 columnDeviation[]; };
layout(std430, binding = 2) readonly buffer ChangedColumns { uint changedCount; uint changedColumns[]; };
uniform ivec3 dims;
uniform vec3 origin;
uniform vec3 maximum;
uniform float pitch;
uniform int everyColumn;
uniform vec3 baseColor;
uniform usamplerBuffer colorRuns;
uniform int colorRunCount;
