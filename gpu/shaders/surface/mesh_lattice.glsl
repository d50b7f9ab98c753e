#version 430
// Shared by the passes that walk the lattice of column centres: the grid, the counters, the cell
// hash and the lattice geometry of one level of detail.
layout(local_size_x = 64) in;
layout(std430, binding = 0) readonly buffer Intervals { vec2 spans[]; };
layout(std430, binding = 1) readonly buffer Counts { uint counts[]; };
layout(std430, binding = 6) coherent buffer Counters { uint quadCount; uint vertexCount; uint hashOverflow; uint quadOverflow; };
layout(std430, binding = 7) coherent buffer HashKeys { uint hashKeys[]; };
layout(std430, binding = 8) coherent buffer HashValues { uint hashValues[]; };
layout(std430, binding = 17) readonly buffer ChunkSlots { int chunkSlots[]; };
uniform ivec3 dims;
uniform ivec3 fine;
uniform int stride;
uniform vec3 origin;
uniform vec3 maximum;
uniform float pitch;
uniform int sides;
uniform int hashMaskValue;
uniform int chunksX;
uniform int chunksY;
uniform float chunkSpan;
// First item of this dispatch: big passes are split into several dispatches.
uniform int itemBase;

const uint EMPTY = 0xffffffffu;
const uint MIXED = 0xfffffffeu;
const int CHUNK = 64;

uint itemIndex()
{
    return uint(itemBase) + gl_GlobalInvocationID.x;
}

// Centre of lattice coordinate i on an axis; -1 and dims are the empty layers around the grid.
float centreAt(int axis, int i)
{
    if (i < 0)
        return origin[axis] - pitch * 0.5;
    if (i >= dims[axis])
        return maximum[axis] + pitch * 0.5;
    precise float f = float(i * stride);
    precise float low = origin[axis] + f * pitch;
    precise float high = min(origin[axis] + (f + 1.0) * pitch, maximum[axis]);
    precise float centre = (low + high) * 0.5;
    return centre;
}

// The largest coordinate in -1 .. dims - 1 whose centre is at or below value. The estimate is
// clamped while still a float, so span ends far outside the box never overflow the conversion.
int latticeBelow(int axis, float value)
{
    float estimate = floor(((value - origin[axis]) / pitch - 0.5) / float(stride));
    estimate = clamp(estimate, -1.0, float(dims[axis] - 1));
    int k = int(estimate);
    for (int n = 0; n < 3 && k + 1 < dims[axis] && centreAt(axis, k + 1) <= value; ++n)
        ++k;
    for (int n = 0; n < 3 && k > -1 && centreAt(axis, k) > value; ++n)
        --k;
    return k;
}

bool inLattice(int i, int j)
{
    return i >= 0 && j >= 0 && i < dims.x && j < dims.y;
}

uint columnOf(int i, int j)
{
    return uint(j * stride) * uint(fine.x) + uint(i * stride);
}

bool inside(int i, int j, int k)
{
    if (!inLattice(i, j) || k < 0 || k >= dims.z)
        return false;
    uint id = columnOf(i, j);
    uint n = min(counts[id], 8u);
    float z = centreAt(2, k);
    for (uint s = 0u; s < n; ++s) {
        vec2 span = spans[id * 8u + s];
        if (span.x <= z && z <= span.y)
            return true;
    }
    return false;
}

uint cellKey(int i, int j, int k)
{
    return (uint(k + 1) * uint(dims.y + 1) + uint(j + 1)) * uint(dims.x + 1) + uint(i + 1);
}

uint pointIndex(int i, int j, int k)
{
    return (uint(k + 1) * uint(dims.y + 2) + uint(j + 1)) * uint(dims.x + 2) + uint(i + 1);
}

ivec3 pointOf(uint index)
{
    uint wx = uint(dims.x + 2);
    uint wy = uint(dims.y + 2);
    return ivec3(int(index % wx) - 1, int((index / wx) % wy) - 1, int(index / wx / wy) - 1);
}

// Cell (p, r) of the four around the edge from point (i, j, k) along axis, in quad order.
ivec3 edgeCell(ivec3 point, int axis, int n)
{
    int p = (n == 1 || n == 2) ? 1 : 0;
    int r = n >= 2 ? 1 : 0;
    if (axis == 0)
        return ivec3(point.x, point.y - 1 + p, point.z - 1 + r);
    if (axis == 1)
        return ivec3(point.x - 1 + p, point.y, point.z - 1 + r);
    return ivec3(point.x - 1 + p, point.y - 1 + r, point.z);
}

int chunkIndexOf(int i, int j)
{
    int ci = clamp(i, 0, dims.x - 1) / CHUNK;
    int cj = clamp(j, 0, dims.y - 1) / CHUNK;
    return cj * chunksX + ci;
}

uint mixHash(uint key)
{
    key ^= key >> 16;
    key *= 0x7feb352du;
    key ^= key >> 15;
    key *= 0x846ca68bu;
    key ^= key >> 16;
    return key;
}

// The probe loop touches only the keys; the counters are touched once after it, because every
// storage access inside a loop is paid again on each probe.
void enter(uint key)
{
    uint mask = uint(hashMaskValue);
    uint slot = mixHash(key) & mask;
    uint found = atomicCompSwap(hashKeys[slot], EMPTY, key);
    for (int probe = 1; probe < 1024 && found != EMPTY && found != key; ++probe) {
        slot = (slot + 1u) & mask;
        found = atomicCompSwap(hashKeys[slot], EMPTY, key);
    }
    if (found == EMPTY)
        atomicAdd(vertexCount, 1u);
    else if (found != key)
        atomicAdd(hashOverflow, 1u);
}

// The vertex of a cell, EMPTY when the cell has none.
uint lookup(uint key)
{
    uint mask = uint(hashMaskValue);
    uint slot = mixHash(key) & mask;
    for (int probe = 0; probe < 1024; ++probe) {
        uint found = hashKeys[slot];
        if (found == key)
            return hashValues[slot];
        if (found == EMPTY)
            return EMPTY;
        slot = (slot + 1u) & mask;
    }
    return EMPTY;
}
