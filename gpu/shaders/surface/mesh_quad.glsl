// Finds the lattice edges whose two ends differ in material, per listed chunk and direction:
// mode 0 counts them, mode 1 records them and enters their four cells into the hash.
layout(std430, binding = 9) writeonly buffer QuadRecords { uvec2 quadRecords[]; };
layout(std430, binding = 16) readonly buffer ChunkList { uint chunkList[]; };
uniform int mode;
uniform int quadCapacityValue;
uniform int chunkCount;
uniform int direction;

const int TASKS = CHUNK + 2;
uint counted = 0u;

void emitQuad(int i, int j, int k, int axis, bool lowInside, bool ring)
{
    if (mode == 0) {
        ++counted;
        return;
    }
    uint at = atomicAdd(quadCount, 1u);
    if (at >= uint(quadCapacityValue)) {
        atomicAdd(quadOverflow, 1u);
        return;
    }
    ivec3 point = ivec3(i, j, k);
    quadRecords[at] = uvec2(pointIndex(i, j, k), uint(axis) | (lowInside ? 4u : 0u) | (ring ? 8u : 0u));
    for (int n = 0; n < 4; ++n) {
        ivec3 c = edgeCell(point, axis, n);
        enter(cellKey(c.x, c.y, c.z));
    }
}

float spanEnd(uint id, uint e)
{
    vec2 span = spans[id * 8u + e / 2u];
    return (e & 1u) == 0u ? span.x : span.y;
}

void zEdges(int i, int j, bool ring)
{
    uint id = columnOf(i, j);
    uint ends = 2u * min(counts[id], 8u);
    int last = -2;
    for (uint e = 0u; e < ends; ++e) {
        int k = latticeBelow(2, spanEnd(id, e));
        // An end exactly on a centre belongs to the edge below that centre as well.
        for (int kk = max(k - 1, last + 1); kk <= k; ++kk) {
            bool low = inside(i, j, kk);
            if (low != inside(i, j, kk + 1))
                emitQuad(i, j, kk, 2, low, ring);
        }
        last = max(last, k);
    }
}

void sideEdges(int i, int j, int axis, bool ring)
{
    int i2 = i + (axis == 0 ? 1 : 0);
    int j2 = j + (axis == 1 ? 1 : 0);
    bool hasA = inLattice(i, j);
    bool hasB = inLattice(i2, j2);
    uint a = hasA ? columnOf(i, j) : 0u;
    uint b = hasB ? columnOf(i2, j2) : 0u;
    uint endsA = hasA ? 2u * min(counts[a], 8u) : 0u;
    uint endsB = hasB ? 2u * min(counts[b], 8u) : 0u;
    uint ea = 0u;
    uint eb = 0u;
    bool inA = false;
    bool inB = false;
    float from = 0.0;
    int last = -1;
    while (ea < endsA || eb < endsB) {
        float za = ea < endsA ? spanEnd(a, ea) : 3.0e38;
        float zb = eb < endsB ? spanEnd(b, eb) : 3.0e38;
        bool takeA = za <= zb;
        float z = takeA ? za : zb;
        if (inA != inB) {
            // Over this stretch exactly one column holds material.
            int k0 = max(max(latticeBelow(2, from), last + 1), 0);
            int k1 = min(latticeBelow(2, z) + 1, dims.z - 1);
            for (int k = k0; k <= k1; ++k) {
                bool low = inside(i, j, k);
                if (low != inside(i2, j2, k))
                    emitQuad(i, j, k, axis, low, ring);
            }
            last = max(last, k1);
        }
        if (takeA) {
            inA = !inA;
            ++ea;
        } else {
            inB = !inB;
            ++eb;
        }
        from = z;
    }
}

void main()
{
    uint t = itemIndex();
    uint per = uint(TASKS * TASKS);
    if (t >= uint(chunkCount) * per)
        return;
    uint listed = chunkList[t / per];
    uint local = t % per;
    int cx = int(listed & 0xffffu);
    int cy = int(listed >> 16);
    int i = CHUNK * cx + int(local % uint(TASKS)) - 1;
    int j = CHUNK * cy + int(local / uint(TASKS)) - 1;
    if (i < (direction == 0 ? -1 : 0) || j < (direction == 1 ? -1 : 0) || i >= dims.x || j >= dims.y)
        return;
    int me = cy * chunksX + cx;
    int owner = chunkIndexOf(i, j);
    bool ring = false;
    if (owner != me) {
        if (chunkSlots[owner] >= 0)
            return;
        // A column of an unlisted chunk next to the piece: its quads only lend their normals to
        // the border vertices, and the smallest listed neighbour takes it.
        int best = -1;
        for (int dj = -1; dj <= 1; ++dj)
            for (int di = -1; di <= 1; ++di) {
                int o = chunkIndexOf(i + di, j + dj);
                if (chunkSlots[o] >= 0 && (best < 0 || o < best))
                    best = o;
            }
        if (best != me)
            return;
        ring = true;
    }
    if (direction == 2)
        zEdges(i, j, ring);
    else
        sideEdges(i, j, direction, ring);
    if (mode == 0 && counted > 0u)
        atomicAdd(quadCount, counted);
}
