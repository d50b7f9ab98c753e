#version 430
// Mode 0: the highest material top of each 16 x 16 tile of the main grid in the rectangle of tiles
// that starts at (tileX0, tileY0) and is tileRow tiles wide (-1e30 for a tile without material);
// the host makes it cover every tile that mode 1 reads, so that a small sweep does not read the
// whole grid. Mode 1: for each sweep, the highest tile top around its box, plus a pitch, into the w
// of its box maximum (-1e30 when none of those tiles holds material).
layout(local_size_x = 16, local_size_y = 16) in;
layout(std430, binding = 0) readonly buffer Intervals { vec2 spans[]; };
layout(std430, binding = 1) readonly buffer Counts { uint counts[]; };
layout(std430, binding = 4) buffer Entries { vec4 entries[]; };
layout(std430, binding = 5) buffer TileTops { float tileTops[]; };
uniform ivec3 dims;
uniform vec3 origin;
uniform vec3 maximum;
uniform float pitch;
uniform int mode;
uniform int sweeps;
uniform int groupCount;
uniform int tileX0;
uniform int tileY0;
uniform int tileRow;
shared uint tileKey;

// Unsigned keys that order like the floats: non-negative floats get the sign bit, negative ones
// are inverted. Key 0 stands for no material.
uint heightKey(float h)
{
    uint u = floatBitsToUint(h);
    return (u & 0x80000000u) != 0u ? ~u : u | 0x80000000u;
}

float keyHeight(uint k)
{
    return uintBitsToFloat((k & 0x80000000u) != 0u ? k & 0x7FFFFFFFu : ~k);
}

// The cell of a bound along one axis, clamped as a float before it becomes an integer.
int boundCell(float v, float low, int size, float shift)
{
    return int(clamp(floor((v - low) / pitch) + shift, 0.0, float(size - 1)));
}

void main()
{
    uint group = gl_WorkGroupID.y * gl_NumWorkGroups.x + gl_WorkGroupID.x;
    bool live = group < uint(groupCount);
    int tilesX = (dims.x + 15) / 16;
    if (mode == 0) {
        if (gl_LocalInvocationIndex == 0u)
            tileKey = 0u;
        barrier();
        ivec2 tile = ivec2(tileX0, tileY0) + ivec2(int(group) % tileRow, int(group) / tileRow);
        ivec2 cell = tile * 16 + ivec2(gl_LocalInvocationID.xy);
        if (live && cell.x < dims.x && cell.y < dims.y) {
            int id = cell.y * dims.x + cell.x;
            uint n = min(counts[id], 8u);
            if (n > 0u)
                atomicMax(tileKey, heightKey(spans[id * 8 + int(n) - 1].y));
        }
        barrier();
        if (live && gl_LocalInvocationIndex == 0u)
            tileTops[tile.y * tilesX + tile.x] = tileKey == 0u ? -1e30 : keyHeight(tileKey);
        return;
    }
    int k = int(group * 256u + gl_LocalInvocationIndex);
    if (!live || k >= sweeps)
        return;
    vec4 low = entries[6 * k + 4];
    vec4 high = entries[6 * k + 5];
    int x0 = boundCell(low.x, origin.x, dims.x, -1.0) / 16;
    int x1 = boundCell(high.x, origin.x, dims.x, 1.0) / 16;
    int y0 = boundCell(low.y, origin.y, dims.y, -1.0) / 16;
    int y1 = boundCell(high.y, origin.y, dims.y, 1.0) / 16;
    float reach = -1e30;
    for (int y = y0; y <= y1; ++y)
        for (int x = x0; x <= x1; ++x)
            reach = max(reach, tileTops[y * tilesX + x]);
    entries[6 * k + 5].w = reach > -1e29 ? reach + pitch : -1e30;
}
