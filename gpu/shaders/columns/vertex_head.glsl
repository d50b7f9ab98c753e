#version 430 compatibility
// Raster column draw, vertex stage: the column tops as a height field between column centres, the
// outer walls and the gap layers of undercuts, pulled from the grid by gl_VertexID.
layout(std430, binding = 0) readonly buffer Intervals { vec2 spans[]; };
layout(std430, binding = 1) readonly buffer Counts { uint counts[]; };
layout(std430, binding = 2) readonly buffer GapQuads { uint gapQuads[]; };
layout(std430, binding = 3) readonly buffer TopRecords { int topRecord[]; };
#ifdef STOCK_COMPARE
layout(std430, binding = 7) readonly buffer ColumnDeviation { vec4 columnDeviation[]; };
#endif
uniform ivec3 dims;
uniform vec3 origin;
uniform vec3 maximum;
uniform vec3 baseColor;
uniform float pitch;
uniform float alpha;
uniform int layer;
uniform int skirt;
uniform int deviationReady;
uniform usamplerBuffer colorRuns;
uniform int colorRunCount;
// Per-column entries of the top cache pass; topCached 0 reads the columns themselves.
uniform usamplerBuffer topCache;
uniform int topCached;
