// The batched cut: one work group per listed tile of 16 x 16 columns runs the tile's queued sweeps
// in program order against its columns, which stay in registers until the last sweep.
layout(local_size_x = 16, local_size_y = 16) in;
layout(std430, binding = 0) buffer Intervals { vec2 spans[]; };
layout(std430, binding = 1) buffer Counts { uint counts[]; };
layout(std430, binding = 2) coherent buffer Status { uint error; uint softFaults; };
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

// The immediate cut's flat or ball span, with the sweep given as arguments: the same arithmetic, so
// that a queued sweep removes exactly what the immediate cut would.
bool flatSpan(vec2 xy, vec3 startPoint, vec3 endPoint, int cutterKind, float radius, float cutterLength,
              out float lower, out float upper)
{
    precise vec3 delta = endPoint - startPoint;
    precise vec2 q = xy - startPoint.xy;
    precise float a = delta.x * delta.x + delta.y * delta.y;
    precise float b = q.x * delta.x + q.y * delta.y;
    precise float r2 = radius * radius;
    precise float t0 = 0.0;
    precise float t1 = 1.0;
    precise float center = 0.0;
    precise vec2 perpendicular = q;
    lower = 0.0;
    upper = 0.0;
    if (a > 0.0) {
        center = b / a;
        perpendicular = q - delta.xy * center;
        precise float rr = r2 - (perpendicular.x * perpendicular.x + perpendicular.y * perpendicular.y);
        if (!(rr >= 0.0))
            return false;
        precise float root = sqrt(max(0.0, rr / a));
        t0 = max(0.0, center - root);
        t1 = min(1.0, center + root);
        if (!(t0 <= t1))
            return false;
    } else {
        precise float c = (q.x * q.x + q.y * q.y) - r2;
        if (!(c <= 0.0))
            return false;
    }
    precise float z0 = startPoint.z + delta.z * t0;
    precise float z1 = startPoint.z + delta.z * t1;
    precise float top = max(z0, z1) + cutterLength;
    lower = min(z0, z1);
    upper = top;
    if (cutterKind == 1) {
        precise float t = delta.z >= 0.0 ? t0 : t1;
        if (a > 0.0) {
            precise float rr = max(0.0, r2 - (perpendicular.x * perpendicular.x + perpendicular.y * perpendicular.y));
            t = clamp(center - delta.z * sqrt(rr / (a * (a + delta.z * delta.z))), t0, t1);
        }
        precise vec2 radial = q - delta.xy * t;
        precise float zt = startPoint.z + delta.z * t;
        precise float lowest = (zt + radius) - sqrt(max(0.0, r2 - (radial.x * radial.x + radial.y * radial.y)));
        lower = lowest;
    }
    return upper > lower;
}

#ifndef DEXEL_NO_PROFILE
// The profile cut's span search, with the sweep given as arguments.
float columnField(vec2 xy, float z, vec3 startPoint, vec3 endPoint, vec3 toolAxis, int profile)
{
    float s;
    return sweepField(vec3(xy, z) - startPoint, endPoint - startPoint, toolAxis, profile, s);
}

bool profileSpan(vec2 xy, vec3 startPoint, vec3 endPoint, vec3 toolAxis, int profile, vec2 zRange, out float lower,
                 out float upper)
{
    lower = 0.0;
    upper = 0.0;
    float step = (zRange.y - zRange.x) / 24.0;
    float inside = 0.0;
    bool found = false;
    float bestZ = zRange.x;
    float bestValue = 1e30;
    for (int i = 0; i < 24; ++i) {
        float z = zRange.x + (float(i) + 0.5) * step;
        float v = columnField(xy, z, startPoint, endPoint, toolAxis, profile);
        if (v <= 0.0) {
            inside = z;
            found = true;
            break;
        }
        if (v < bestValue) {
            bestValue = v;
            bestZ = z;
        }
    }
    if (!found) {
        float lo = bestZ - step;
        float hi = bestZ + step;
        for (int i = 0; i < 14; ++i) {
            float p1 = lo + 0.382 * (hi - lo);
            float p2 = lo + 0.618 * (hi - lo);
            float v1 = columnField(xy, p1, startPoint, endPoint, toolAxis, profile);
            if (v1 <= 0.0) {
                inside = p1;
                found = true;
                break;
            }
            float v2 = columnField(xy, p2, startPoint, endPoint, toolAxis, profile);
            if (v2 <= 0.0) {
                inside = p2;
                found = true;
                break;
            }
            if (v1 < v2)
                hi = p2;
            else
                lo = p1;
        }
    }
    if (!found)
        return false;
    float a = zRange.x;
    float b = inside;
    for (int i = 0; i < 18; ++i) {
        float mid = (a + b) * 0.5;
        if (columnField(xy, mid, startPoint, endPoint, toolAxis, profile) <= 0.0)
            b = mid;
        else
            a = mid;
    }
    lower = b;
    a = inside;
    b = zRange.y;
    for (int i = 0; i < 18; ++i) {
        float mid = (a + b) * 0.5;
        if (columnField(xy, mid, startPoint, endPoint, toolAxis, profile) <= 0.0)
            a = mid;
        else
            b = mid;
    }
    upper = a;
    return upper > lower;
}
#endif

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
    uint n = live ? min(counts[id], 8u) : 0u;
    vec2 column[8];
    for (uint k = 0u; k < 8u; ++k)
        column[k] = k < n ? spans[id * 8u + k] : vec2(0.0);
    precise vec2 lo = origin.xy + vec2(cell) * pitch;
    precise vec2 hi = min(origin.xy + vec2(cell + 1) * pitch, maximum.xy);
    precise vec2 xy = (lo + hi) * 0.5;
    bool changed = false;
    int shapedBy = 0;
    bool topShaped = false;
    if (live && n > 0u)
        atomicMax(tileTop, heightKey(column[n - 1u].y));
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
            if (live && n > 0u)
                atomicMax(tileTop, heightKey(column[n - 1u].y));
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
        if (skipAbove != 0 && (skipKey >= tileTop || n == 0u || skipKey >= heightKey(column[n - 1u].y)))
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

        float top = n > 0u ? column[n - 1u].y : -1e30;
        if (measure != 0) {
            bool removes = false;
            for (uint s = 0u; s < 8u; ++s)
                removes = removes || (s < n && lower < column[s].y && upper > column[s].x);
            bool plain = n > 0u && upper >= top && lower >= column[n - 1u].x;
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

        vec2 result[9];
        uint m = 0u;
        bool cut = false;
        for (uint s = 0u; s < n; ++s) {
            vec2 span = column[s];
            if (!(upper > span.x && lower < span.y)) {
                result[m++] = span;
                continue;
            }
            cut = true;
            if (lower > span.x)
                result[m++] = vec2(span.x, lower);
            if (upper < span.y)
                result[m++] = vec2(upper, span.y);
        }
        if (!cut)
            continue;
        changed = true;
        if (m == 9u) {
            // Nine spans: the narrowest gap closes and the merge is counted.
            uint at = 0u;
            float narrowest = 1e30;
            for (uint s = 0u; s < 8u; ++s) {
                float gap = result[s + 1u].x - result[s].y;
                if (gap < narrowest) {
                    narrowest = gap;
                    at = s;
                }
            }
            for (uint s = 0u; s < 8u; ++s) {
                vec2 span = s < at ? result[s] : result[s + 1u];
                if (s == at)
                    span = vec2(result[s].x, result[s + 1u].y);
                column[s] = span;
            }
            m = 8u;
            atomicAdd(softFaults, 1u);
        } else {
            for (uint s = 0u; s < 8u; ++s)
                column[s] = s < m ? result[s] : vec2(0.0);
        }
        n = m;
        if (n > 0u && column[n - 1u].y < top) {
            shapedBy = floatBitsToInt(e3.w);
            topShaped = true;
        }
    }

    if (live && changed) {
        for (uint k = 0u; k < n; ++k)
            spans[id * 8u + k] = column[k];
        counts[id] = n;
        if (topShaped)
            topRecord[id] = shapedBy;
    }
    if (measure != 0) {
        barrier();
        if (local < 12u && localTally[local] != 0u)
            atomicAdd(tally[local], localTally[local]);
    }
}
