// The batched cut: one work group per listed tile of 16 x 16 columns runs the tile's queued sweeps
// in program order against its columns, which stay in registers until the last sweep.
layout(local_size_x = 16, local_size_y = 16) in;
layout(std430, binding = 3) buffer TopRecords { int topRecord[]; };
layout(std430, binding = 4) readonly buffer Entries { vec4 entries[]; };
layout(std430, binding = 5) readonly buffer Tiles { uvec4 tiles[]; };
layout(std430, binding = 6) readonly buffer List { uint list[]; };
layout(std430, binding = 7) buffer Measure { uint tally[16]; uint visitFlags[]; };
uniform ivec3 dims;
uniform vec3 origin;
uniform vec3 maximum;
uniform float pitch;
uniform int measure;
uniform int skipAbove;
uniform int tileCount;
shared uint invalidStock;
shared uint tileTop;
shared uint localTally[12];
// The entries of the next 16 sweeps of the tile, loaded once for all columns.
shared vec4 sweeps[64];

// Keys that order like the floats they come from.
uint heightKey(float h)
{
    uint u = floatBitsToUint(h);
    return (u & 0x80000000u) != 0u ? ~u : (u | 0x80000000u);
}

void main()
{
    uint tileIndex = gl_WorkGroupID.y * 65535u + gl_WorkGroupID.x;
    // Whole groups past the list leave together, before any barrier.
    if (tileIndex >= uint(tileCount))
        return;
    uvec4 tile = tiles[tileIndex];
    uint local = gl_LocalInvocationIndex;
    if (local == 0u) {
        invalidStock = atomicAdd(error, 0u);
        tileTop = 0u;
    }
    if (measure != 0 && local < 12u)
        localTally[local] = 0u;
    barrier();

    ivec2 cell = ivec2(tile.xy) * 16 + ivec2(gl_LocalInvocationID.xy);
    bool live = cell.x < dims.x && cell.y < dims.y && invalidStock == 0u;
    uint id = live ? uint(cell.y * dims.x + cell.x) : 0u;
    spanCount = live ? min(counts[id], 8u) : 0u;
    for (uint k = 0u; k < 8u; ++k)
        column[k] = k < spanCount ? spans[id * 8u + k] : vec2(0.0);
    precise vec2 lo = origin.xy + vec2(cell) * pitch;
    precise vec2 hi = min(origin.xy + vec2(cell + 1) * pitch, maximum.xy);
    precise vec2 xy = (lo + hi) * 0.5;
    bool changed = false;
    int shapedBy = 0;
    bool topShaped = false;
    if (live && spanCount > 0u)
        atomicMax(tileTop, heightKey(column[spanCount - 1u].y));
    barrier();

    uint first = tile.z;
    uint total = tile.w;
    for (uint k = 0u; k < total; ++k) {
        if (k % 16u == 0u) {
            barrier();
            uint slot = local / 4u;
            if (local < 64u && k + slot < total)
                sweeps[local] = entries[list[first + k + slot] * 4u + local % 4u];
            barrier();
        }
        if (k % 16u == 15u) {
            barrier();
            if (local == 0u)
                tileTop = 0u;
            barrier();
            if (live && spanCount > 0u)
                atomicMax(tileTop, heightKey(column[spanCount - 1u].y));
            barrier();
        }
        if (!live)
            continue;
        uint base = (k % 16u) * 4u;
        vec4 e0 = sweeps[base];
        vec4 e1 = sweeps[base + 1u];
        vec4 e2 = sweeps[base + 2u];
        vec4 e3 = sweeps[base + 3u];
        vec3 a = e0.xyz;
        vec3 b = vec3(e0.w, e1.x, e1.y);
        int kind = int(e1.z);
        float lowest = kind == 2 ? e3.y : min(a.z, b.z);
        uint skipKey = heightKey(lowest - (1e-3 + 1e-5 * abs(lowest)));
        if (skipAbove != 0 && (skipKey >= tileTop || spanCount == 0u || skipKey >= heightKey(column[spanCount - 1u].y)))
            continue;

        float lower;
        float upper;
        bool hit;
#ifndef DEXEL_NO_PROFILE
        if (kind == 2)
            hit = profileSpan(xy, a, b, vec3(e2.z, e2.w, e3.x), int(e2.y), e3.yz, lower, upper);
        else
#endif
            if (e2.y > 0.5)
            hit = arcSpan(xy, a, b, e3.yz, e1.w, e2.x, kind == 1, lower, upper);
        else
            hit = flatSpan(xy, a, b, kind, e1.w, e2.x, lower, upper);
        uint kindClass = uint(clamp(kind, 0, 2));
        if (measure != 0)
            atomicAdd(localTally[4u * kindClass], 1u);
        if (!hit)
            continue;

        float top = spanCount > 0u ? column[spanCount - 1u].y : -1e30;
        if (measure != 0) {
            bool removes = false;
            for (uint s = 0u; s < 8u; ++s)
                removes = removes || (s < spanCount && lower < column[s].y && upper > column[s].x);
            bool plain = spanCount > 0u && upper >= top && lower >= column[spanCount - 1u].x;
            uint flags = 1u;
            if (removes)
                flags += 2u;
            if (heightKey(lower) < tileTop)
                flags += 4u;
            if (heightKey(lowest) < tileTop)
                flags += 8u;
            atomicOr(visitFlags[first + k], flags);
            atomicAdd(localTally[4u * kindClass + 1u], 1u);
            if (removes)
                atomicAdd(localTally[4u * kindClass + 2u], 1u);
            if (removes && !plain)
                atomicAdd(localTally[4u * kindClass + 3u], 1u);
        }

        if (!subtractFromColumn(lower, upper))
            continue;
        changed = true;
        if (spanCount > 0u && column[spanCount - 1u].y < top) {
            shapedBy = floatBitsToInt(e3.w);
            topShaped = true;
        }
    }

    if (live && changed) {
        for (uint k = 0u; k < spanCount; ++k)
            spans[id * 8u + k] = column[k];
        counts[id] = spanCount;
        if (topShaped)
            topRecord[id] = shapedBy;
    }
    if (measure != 0) {
        barrier();
        if (local < 12u && localTally[local] != 0u)
            atomicAdd(tally[local], localTally[local]);
    }
}
