#version 430 compatibility
// Retrace: one point per listed pixel, at the pixel's centre; the trace fragment text traces it.
uniform usamplerBuffer retraceList;
uniform ivec4 cacheViewport;
noperspective out vec2 screenXY;
void main()
{
    uint entry = texelFetch(retraceList, gl_VertexID).x;
    vec2 centre = vec2(float(entry & 0xFFFFu), float(entry >> 16)) + 0.5;
    screenXY = centre / vec2(cacheViewport.zw) * 2.0 - 1.0;
    gl_Position = vec4(screenXY, 0.0, 1.0);
    gl_PointSize = 1.0;
}
