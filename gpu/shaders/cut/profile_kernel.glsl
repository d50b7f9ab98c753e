// One straight sweep of one cutter profile removed from the columns of its region. The swept volume
// is convex, so one inside point on a column brackets both of its crossings.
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
uniform vec3 toolAxis;
uniform vec2 zRange;
uniform int profile;
// Largest horizontal distance from the tip's path that the profile's chain reaches.
uniform float horizontalReach;
shared uint invalidStock;

float columnField(vec2 xy, float z)
{
    float s;
    return sweepField(vec3(xy, z) - startPoint, endPoint - startPoint, toolAxis, profile, s);
}

// The removed interval of the column at xy; a NaN field value counts as outside.
bool profileSpan(vec2 xy, out float lower, out float upper)
{
    float step = (zRange.y - zRange.x) / 24.0;
    float inside = 0.0;
    bool found = false;
    float bestZ = zRange.x;
    float bestValue = 1e30;
    for (int i = 0; i < 24; ++i) {
        float z = zRange.x + (float(i) + 0.5) * step;
        float v = columnField(xy, z);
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
            float v1 = columnField(xy, p1);
            if (v1 <= 0.0) {
                inside = p1;
                found = true;
                break;
            }
            float v2 = columnField(xy, p2);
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
        if (columnField(xy, mid) <= 0.0)
            b = mid;
        else
            a = mid;
    }
    lower = b;
    a = inside;
    b = zRange.y;
    for (int i = 0; i < 18; ++i) {
        float mid = (a + b) * 0.5;
        if (columnField(xy, mid) <= 0.0)
            a = mid;
        else
            b = mid;
    }
    upper = a;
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
    uint id = uint(cell.y * dims.x + cell.x);
    uint n = min(counts[id], 8u);
    // The removed interval lies inside zRange: a column without material there keeps its spans.
    if (n == 0u || !(spans[id * 8u].x < zRange.y && spans[id * 8u + n - 1u].y > zRange.x))
        return;
    precise vec2 lo = origin.xy + vec2(cell) * pitch;
    precise vec2 hi = min(origin.xy + vec2(cell + 1) * pitch, maximum.xy);
    precise vec2 xy = (lo + hi) * 0.5;
    // No placement reaches a column farther from the path than the reach: skip the span search.
    vec2 path = endPoint.xy - startPoint.xy;
    float along = dot(path, path) > 0.0 ? clamp(dot(xy - startPoint.xy, path) / dot(path, path), 0.0, 1.0) : 0.0;
    if (length(xy - startPoint.xy - path * along) > horizontalReach)
        return;
    float lower;
    float upper;
    if (!profileSpan(xy, lower, upper))
        return;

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
