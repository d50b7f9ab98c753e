#version 430
// Lists the quads of the raster column draw that have a corner column with an undercut (a gap
// wider than one pitch) and counts their vertices into the indirect command of the gap layers.
layout(local_size_x = 64) in;
layout(std430, binding = 0) readonly buffer Intervals { vec2 spans[]; };
layout(std430, binding = 1) readonly buffer Counts { uint counts[]; };
layout(std430, binding = 2) writeonly buffer GapQuads { uint gapQuads[]; };
layout(std430, binding = 3) coherent buffer Command {
    uint vertexCount;
    uint instanceCount;
    uint first;
    uint baseInstance;
};
uniform ivec3 dims;
uniform float pitch;

bool hasGap(ivec2 c)
{
    uint id = uint(c.y * dims.x + c.x);
    uint n = min(counts[id], 8u);
    for (uint i = 1u; i < n; ++i)
        if (spans[id * 8u + i].x - spans[id * 8u + i - 1u].y > pitch)
            return true;
    return false;
}

void main()
{
    uint quads = uint(dims.x - 1) * uint(dims.y - 1);
    uint quad = gl_GlobalInvocationID.x;
    if (quad >= quads)
        return;
    ivec2 q = ivec2(int(quad % uint(dims.x - 1)), int(quad / uint(dims.x - 1)));
    if (hasGap(q) || hasGap(q + ivec2(1, 0)) || hasGap(q + ivec2(0, 1)) || hasGap(q + ivec2(1, 1)))
        gapQuads[atomicAdd(vertexCount, 6u) / 6u] = quad;
}
