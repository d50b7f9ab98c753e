vec3 at(uint v)
{
    return positions[v].xyz;
}

bool quadVertices(ivec3 point, int axis, out uvec4 vs)
{
    for (int n = 0; n < 4; ++n) {
        ivec3 c = edgeCell(point, axis, n);
        uint v = lookup(cellKey(c.x, c.y, c.z));
        if (v == EMPTY)
            return false;
        vs[n] = v;
    }
    return true;
}

// The band rule of the stock compare.
int deviationBand(float d)
{
    float t = stockTolerance;
    float c = stockCoarse;
    if (d < -t)
        return c > 0.0 && d < -c ? 0 : 1;
    if (d <= t)
        return 2;
    return c > 0.0 && d > c ? 4 : 3;
}

// What a vertex shows: its band when the band is shown, else the colour of its record. A band key
// has a zero alpha byte, so it never equals a colour word.
uint vertexKey(uint v)
{
    if (compareKeys != 0) {
        int band = deviationBand(deviations[v]);
        if ((stockShown & (1 << band)) != 0)
            return uint(band + 1) << 8;
    }
    return recordColor(floatBitsToInt(positions[v].w));
}

// MIXED unless the quad is flat across its axis with straight sides and one colour.
uint quadKey(uvec4 vs, int axis)
{
    if (mergeRuns == 0)
        return MIXED;
    vec3 p0 = at(vs.x);
    vec3 p1 = at(vs.y);
    vec3 p2 = at(vs.z);
    vec3 p3 = at(vs.w);
    float level = p0[axis];
    if (abs(p1[axis] - level) > 1e-4 || abs(p2[axis] - level) > 1e-4 || abs(p3[axis] - level) > 1e-4)
        return MIXED;
    int across = axis == 2 ? 1 : 2;
    if (abs(p0[across] - p1[across]) > 1e-4 || abs(p3[across] - p2[across]) > 1e-4)
        return MIXED;
    uint key = vertexKey(vs.x);
    if (vertexKey(vs.y) != key || vertexKey(vs.z) != key || vertexKey(vs.w) != key)
        return MIXED;
    return key;
}

bool edgeInLattice(ivec3 p, int axis)
{
    return p.x >= (axis == 0 ? -1 : 0) && p.y >= (axis == 1 ? -1 : 0) && p.x < dims.x && p.y < dims.y &&
           p.z >= (axis == 2 ? -1 : 0) && p.z < dims.z;
}

// Whether the quad of the edge at p continues a run: same chunk, same crossing, flat in the same
// plane and of the same key.
bool joins(ivec3 p, int axis, bool lowInside, int chunk, float level, uint key, out uvec4 vs)
{
    if (!edgeInLattice(p, axis) || chunkIndexOf(p.x, p.y) != chunk)
        return false;
    ivec3 q = p;
    q[axis] += 1;
    bool low = inside(p.x, p.y, p.z);
    if (low != lowInside || low == inside(q.x, q.y, q.z))
        return false;
    if (!quadVertices(p, axis, vs))
        return false;
    if (abs(at(vs.x)[axis] - level) > 1e-4)
        return false;
    return quadKey(vs, axis) == key;
}

void emit(uvec4 vs, int axis, bool lowInside, uint slot)
{
    vec3 n = cross(at(vs.z) - at(vs.x), at(vs.w) - at(vs.y));
    if (lowInside ? n[axis] < 0.0 : n[axis] > 0.0)
        vs = vs.xwzy;
    uint place = atomicAdd(quadOverflow, 1u);
    unsorted[place] = vs;
    quadSlots[place] = slot;
    atomicAdd(chunkData[slot], 1u);
    for (int c = 0; c < 4; ++c)
        normalSums[vs[c] * 4u + 3u] = 1;
}

void main()
{
    uint q = itemIndex();
    if (q >= uint(quadsValue))
        return;
    uvec2 record = quadRecords[q];
    ivec3 point = pointOf(record.x);
    int axis = int(record.y & 3u);
    bool lowInside = (record.y & 4u) != 0u;
    bool ring = (record.y & 8u) != 0u;
    uvec4 vs;
    if (!quadVertices(point, axis, vs)) {
        if (phase == 0)
            unsorted[q] = uvec4(EMPTY);
        return;
    }
    if (phase != 1) {
        vec3 n = cross(at(vs.z) - at(vs.x), at(vs.w) - at(vs.y));
        if (lowInside ? n[axis] < 0.0 : n[axis] > 0.0)
            n = -n;
        float len = length(n);
        if (len > 0.0) {
            ivec3 add = ivec3(round(n / len * 65536.0));
            for (int c = 0; c < 4; ++c)
                for (int e = 0; e < 3; ++e)
                    atomicAdd(normalSums[vs[c] * 4u + uint(e)], add[e]);
        }
    }
    if (phase == 0) {
        unsorted[q] = ring ? uvec4(EMPTY) : vs;
        return;
    }
    if (ring)
        return;
    int chunk = chunkIndexOf(point.x, point.y);
    uint slot = uint(max(chunkSlots[chunk], 0));
    uint key = quadKey(vs, axis);
    if (key == MIXED) {
        emit(vs, axis, lowInside, slot);
        return;
    }
    // Runs go along +y for x edges and along +x for the others; the first quad of a run emits it.
    ivec3 step = axis == 0 ? ivec3(0, 1, 0) : ivec3(1, 0, 0);
    float level = at(vs.x)[axis];
    uvec4 other;
    if (joins(point - step, axis, lowInside, chunk, level, key, other))
        return;
    uvec4 last = vs;
    ivec3 p = point;
    for (int steps = 0; steps < 8191; ++steps) {
        if (!joins(p + step, axis, lowInside, chunk, level, key, other))
            break;
        p += step;
        last = other;
    }
    emit(uvec4(vs.x, last.y, last.z, vs.w), axis, lowInside, slot);
}
