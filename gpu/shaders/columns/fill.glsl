#version 430
// Every column becomes one span over the stock's height.
layout(local_size_x = 256) in;
layout(std430, binding = 0) writeonly buffer Intervals { vec2 spans[]; };
layout(std430, binding = 1) writeonly buffer Counts { uint counts[]; };
uniform int cells;
uniform vec3 height;
void main()
{
    uint id = gl_GlobalInvocationID.x;
    if (id >= uint(cells))
        return;
    counts[id] = 1u;
    spans[id * 8u] = height.xy;
}
