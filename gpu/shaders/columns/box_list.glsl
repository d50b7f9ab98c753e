#version 430
// Column-box face list: every span of every column is a box; the faces that no neighbour covers are
// listed as (column * 8 + slot, run << 3 | face). Horizontal faces of equal height are merged into
// runs along +x, so a flat stock lists about one record per row and face. A second pass
// (finalize 1, one invocation) clamps the indirect command's instance count to what was stored.
layout(local_size_x = 256) in;
layout(std430, binding = 0) readonly buffer Intervals { vec2 spans[]; };
layout(std430, binding = 1) readonly buffer Counts { uint counts[]; };
layout(std430, binding = 2) coherent buffer Status { uint error; uint softFaults; };
layout(std430, binding = 3) writeonly buffer Records { uvec2 records[]; };
layout(std430, binding = 4) coherent buffer Command { uint vertexCount; uint instanceCount; uint first; uint baseInstance; };
uniform ivec3 dims;
uniform vec3 origin;
uniform vec3 maximum;
uniform float pitch;
uniform int capacity;
uniform int finalize;
shared uint groupError;

uint columnOf(int x, int y)
{
    return uint(y) * uint(dims.x) + uint(x);
}

// Whether column (x, y) has a span whose bottom (face 0) or top (face 1) lies exactly at h.
bool sameFace(int x, int y, uint face, float h)
{
    uint id = columnOf(x, y);
    uint n = min(counts[id], 8u);
    for (uint i = 0u; i < n; ++i) {
        vec2 s = spans[id * 8u + i];
        if ((face == 0u ? s.x : s.y) == h)
            return true;
    }
    return false;
}

// Whether column (x, y) holds a span that spans all of [span.x, span.y]; outside the grid nothing.
bool covered(int x, int y, vec2 span)
{
    if (x < 0 || y < 0 || x >= dims.x || y >= dims.y)
        return false;
    uint id = columnOf(x, y);
    uint n = min(counts[id], 8u);
    for (uint i = 0u; i < n; ++i) {
        vec2 s = spans[id * 8u + i];
        if (s.x <= span.x && s.y >= span.y)
            return true;
    }
    return false;
}

void emit(uint id, uint slot, uint face, uint run)
{
    uint offset = atomicAdd(instanceCount, 1u);
    if (offset >= uint(capacity)) {
        atomicAdd(softFaults, 1u);
        return;
    }
    records[offset] = uvec2(id * 8u + slot, (run << 3) | face);
}

void main()
{
    if (finalize != 0) {
        if (gl_GlobalInvocationID.x == 0u)
            instanceCount = atomicAdd(error, 0u) != 0u ? 0u : min(instanceCount, uint(capacity));
        return;
    }
    if (gl_LocalInvocationIndex == 0u)
        groupError = atomicAdd(error, 0u);
    barrier();
    if (groupError != 0u)
        return;
    uint id = gl_GlobalInvocationID.x;
    if (id >= uint(dims.x) * uint(dims.y))
        return;
    int x = int(id % uint(dims.x));
    int y = int(id / uint(dims.x));
    uint n = min(counts[id], 8u);
    for (uint i = 0u; i < n; ++i) {
        vec2 span = spans[id * 8u + i];
        for (uint face = 0u; face < 2u; ++face) {
            float h = face == 0u ? span.x : span.y;
            // The run is listed once, by the column where it starts.
            if (x > 0 && sameFace(x - 1, y, face, h))
                continue;
            uint run = 1u;
            while (x + int(run) < dims.x && sameFace(x + int(run), y, face, h))
                ++run;
            emit(id, i, face, run);
        }
        if (!covered(x, y - 1, span))
            emit(id, i, 2u, 1u);
        if (!covered(x, y + 1, span))
            emit(id, i, 3u, 1u);
        if (!covered(x - 1, y, span))
            emit(id, i, 4u, 1u);
        if (!covered(x + 1, y, span))
            emit(id, i, 5u, 1u);
    }
}
