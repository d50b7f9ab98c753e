// Finds the lattice edges whose two ends differ in material, per listed chunk, the three
// directions of a column in one task: mode 0 counts them, mode 1 records them and enters their
// four cells into the hash.
layout(std430, binding = 9) writeonly buffer QuadRecords { uvec2 quadRecords[]; };
layout(std430, binding = 16) readonly buffer ChunkList { uint chunkList[]; };
// The spans again, two to a read: a storage read costs far more than the arithmetic around it.
layout(std430, binding = 0) readonly buffer IntervalPairs { vec4 spanPairs[]; };
uniform int mode;
uniform int quadCapacityValue;
uniform int chunkCount;

const int TASKS = CHUNK + 2;
uint counted = 0u;
// The edge entered last by this invocation: a wall's side edges come one above the other, and the
// lower two cells of each are the upper two of the one below.
ivec4 lastEdge = ivec4(-2);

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
    int first = axis != 2 && lastEdge == ivec4(i, j, k - 1, axis) ? 2 : 0;
    lastEdge = ivec4(i, j, k, axis);
    for (int n = first; n < 4; ++n) {
        ivec3 c = edgeCell(point, axis, n);
        enter(cellKey(c.x, c.y, c.z));
    }
}

// The first spans of a task's column and of its +x and +y neighbours, read once: every later test
// is arithmetic.
vec2 columnA[8];
vec2 columnX[8];
vec2 columnY[8];

uint readColumn(uint id, out vec2 column[8])
{
    uint n = min(counts[id], 8u);
    for (int q = 0; q < 4; ++q) {
        vec4 pair = 2u * uint(q) < n ? spanPairs[id * 4u + uint(q)] : vec4(0.0);
        column[2 * q] = pair.xy;
        column[2 * q + 1] = pair.zw;
    }
    return n;
}

// inside() of lattice point k of a column read with readColumn (n = 0 outside the lattice).
bool insideColumn(vec2 column[8], uint n, int k)
{
    if (k < 0 || k >= dims.z)
        return false;
    float z = centreAt(2, k);
    for (int q = 0; q < 8; ++q)
        if (uint(q) < n && column[q].x <= z && z <= column[q].y)
            return true;
    return false;
}

// Span end e of a column: bottom, top, next bottom, ...
float endOf(vec2 column[8], uint e)
{
    vec2 span = column[0];
    for (int q = 1; q < 8; ++q)
        if (uint(q) == e / 2u)
            span = column[q];
    return (e & 1u) == 0u ? span.x : span.y;
}

void zEdges(int i, int j, uint n, bool ring)
{
    uint ends = 2u * n;
    int last = -2;
    for (uint e = 0u; e < ends; ++e) {
        int k = latticeBelow(2, endOf(columnA, e));
        // An end exactly on a centre belongs to the edge below that centre as well.
        for (int kk = max(k - 1, last + 1); kk <= k; ++kk) {
            bool low = insideColumn(columnA, n, kk);
            if (low != insideColumn(columnA, n, kk + 1))
                emitQuad(i, j, kk, 2, low, ring);
        }
        last = max(last, k);
    }
}

// Edges between column (i, j), read into columnA, and its neighbour along axis, read into columnB.
void sideEdges(int i, int j, int axis, uint nA, vec2 columnB[8], uint nB, bool ring)
{
    uint endsA = 2u * nA;
    uint endsB = 2u * nB;
    uint ea = 0u;
    uint eb = 0u;
    bool inA = false;
    bool inB = false;
    float from = 0.0;
    int last = -1;
    while (ea < endsA || eb < endsB) {
        float za = ea < endsA ? endOf(columnA, ea) : 3.0e38;
        float zb = eb < endsB ? endOf(columnB, eb) : 3.0e38;
        bool takeA = za <= zb;
        float z = takeA ? za : zb;
        if (inA != inB) {
            // Over this stretch exactly one column holds material.
            int k0 = max(max(latticeBelow(2, from), last + 1), 0);
            int k1 = min(latticeBelow(2, z) + 1, dims.z - 1);
            for (int k = k0; k <= k1; ++k) {
                bool low = insideColumn(columnA, nA, k);
                if (low != insideColumn(columnB, nB, k))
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
    // Column -1 has only its edges to column 0, along x before the first column and along y
    // before the first row.
    if (i < -1 || j < -1 || (i < 0 && j < 0) || i >= dims.x || j >= dims.y)
        return;
    int me = cy * chunksX + cx;
    int owner = chunkIndexOf(i, j);
    bool ring = false;
    if (owner != me) {
        if (chunkSlots[owner] >= 0)
            return;
        // A column of an unlisted chunk next to the piece: its quads only lend their normals to
        // the border vertices, and the smallest listed neighbour takes it.
        // The 3 x 3 columns around span at most 2 x 2 chunks, and its four corners meet them all.
        int best = -1;
        for (int n = 0; n < 4; ++n) {
            int o = chunkIndexOf(i + ((n & 1) != 0 ? 1 : -1), j + (n >= 2 ? 1 : -1));
            if (chunkSlots[o] >= 0 && (best < 0 || o < best))
                best = o;
        }
        if (best != me)
            return;
        ring = true;
    }
    uint n = inLattice(i, j) ? readColumn(columnOf(i, j), columnA) : 0u;
    if (j >= 0) {
        uint nX = inLattice(i + 1, j) ? readColumn(columnOf(i + 1, j), columnX) : 0u;
        sideEdges(i, j, 0, n, columnX, nX, ring);
    }
    if (i >= 0) {
        uint nY = inLattice(i, j + 1) ? readColumn(columnOf(i, j + 1), columnY) : 0u;
        sideEdges(i, j, 1, n, columnY, nY, ring);
    }
    if (i >= 0 && j >= 0)
        zEdges(i, j, n, ring);
    if (mode == 0 && counted > 0u)
        atomicAdd(quadCount, counted);
}
