#version 430
// One straight sweep of a flat (0) or ball (1) cutter removed from the columns of its region.
layout(local_size_x = 256) in;
layout(std430, binding = 0) buffer Intervals { vec2 spans[]; };
layout(std430, binding = 1) buffer Counts { uint counts[]; };
layout(std430, binding = 2) coherent buffer Status { uint error; uint softFaults; };
uniform ivec3 dims;
uniform vec3 origin;
uniform vec3 maximum;
uniform float pitch;
uniform ivec3 regionMin;
uniform ivec3 regionSize;
uniform vec3 startPoint;
uniform vec3 endPoint;
uniform int cutterKind;
uniform float radius;
uniform float cutterLength;
shared uint invalidStock;

// The removed interval of the column at xy, if the sweep reaches it. Every test is written so
// that a NaN answers a miss.
bool flatSpan(vec2 xy, out float lower, out float upper)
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
        // The tip is the lowest point of the ball; the envelope's lowest point over the placements
        // that reach the column.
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

void main()
{
    if (gl_LocalInvocationIndex == 0u)
        invalidStock = atomicAdd(error, 0u);
    barrier();
    if (invalidStock != 0u)
        return;
    int i = int(gl_GlobalInvocationID.x);
    if (i >= regionSize.x * regionSize.y)
        return;
    ivec2 cell = regionMin.xy + ivec2(i % regionSize.x, i / regionSize.x);
    if (cell.x >= dims.x || cell.y >= dims.y)
        return;
    precise vec2 lo = origin.xy + vec2(cell) * pitch;
    precise vec2 hi = min(origin.xy + vec2(cell + 1) * pitch, maximum.xy);
    precise vec2 xy = (lo + hi) * 0.5;
    float lower;
    float upper;
    if (!flatSpan(xy, lower, upper))
        return;

    uint id = uint(cell.y * dims.x + cell.x);
    uint n = min(counts[id], 8u);
    vec2 result[9];
    uint m = 0u;
    bool changed = false;
    for (uint k = 0u; k < n; ++k) {
        vec2 s = spans[id * 8u + k];
        if (!(upper > s.x && lower < s.y)) {
            result[m++] = s;
            continue;
        }
        changed = true;
        if (lower > s.x)
            result[m++] = vec2(s.x, lower);
        if (upper < s.y)
            result[m++] = vec2(upper, s.y);
    }
    if (!changed)
        return;
    if (m == 9u) {
        // Nine spans: the narrowest gap closes and the merge is counted.
        uint at = 0u;
        float narrowest = 1e30;
        for (uint k = 0u; k < 8u; ++k) {
            float gap = result[k + 1u].x - result[k].y;
            if (gap < narrowest) {
                narrowest = gap;
                at = k;
            }
        }
        for (uint k = 0u; k < 8u; ++k) {
            vec2 s = k < at ? result[k] : result[k + 1u];
            if (k == at)
                s = vec2(result[k].x, result[k + 1u].y);
            spans[id * 8u + k] = s;
        }
        counts[id] = 8u;
        atomicAdd(softFaults, 1u);
        return;
    }
    for (uint k = 0u; k < m; ++k)
        spans[id * 8u + k] = result[k];
    counts[id] = m;
}
