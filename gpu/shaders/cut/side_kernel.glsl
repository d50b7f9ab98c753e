// The side-grid cut: one invocation per column of a listed 16 x 16 tile of a grid whose columns run
// along X (columnAxis 0; cross axes Y, Z) or Y (1; cross axes Z, X). Each listed sweep is solved as
// a ray along the column, and the intervals it removes are cut from the column's spans.
layout(local_size_x = 16, local_size_y = 16) in;
layout(std430, binding = 4) readonly buffer Entries { vec4 entries[]; };
layout(std430, binding = 5) readonly buffer Tiles { uvec4 tiles[]; };
layout(std430, binding = 6) readonly buffer List { uint list[]; };
uniform ivec3 dims;
uniform vec3 origin;
uniform vec3 maximum;
uniform float pitch;
uniform int columnAxis;
uniform int groupCount;
shared uint invalidStock;

bool changed;

// Machine coordinates to the side frame (u, v, column axis) and back.
vec3 sideOf(vec3 m)
{
    return columnAxis == 0 ? m.yzx : m.zxy;
}

vec3 world(vec3 f)
{
    return columnAxis == 0 ? f.zxy : f.yzx;
}

bool overlaps(float lower, float upper)
{
    for (uint i = 0u; i < spanCount; ++i)
        if (lower < column[i].y && upper > column[i].x)
            return true;
    return false;
}

// Removes [lower, upper] from the column; an empty interval removes nothing.
void subtract(float lower, float upper)
{
    if (lower < upper && subtractFromColumn(lower, upper))
        changed = true;
}

// The software rasteriser runs both sides of a branch that its lanes take apart, so the profile and
// arc solvers cost every sweep; the host builds variants without them for lists that hold none.
#ifndef DEXEL_NO_PROFILE
// The interval a profile sweep removes within range (ray parameters), where the field of the sweep
// is <= 0: a sampled inside point, found by a golden-section search when no sample is inside, then
// both boundaries by bisection.
bool profileInterval(vec2 range, vec3 a, vec3 d, vec3 axis, int p, out vec2 hit)
{
    hit = vec2(0.0);
    float best;
    float step = (range.y - range.x) / 24.0;
    float inside = 0.0;
    bool found = false;
    float bestT = range.x;
    float bestValue = 1e30;
    for (int i = 0; i < 24; ++i) {
        float t = range.x + (float(i) + 0.5) * step;
        float f = sweepField(ro + rd * t - a, d, axis, p, best);
        if (f <= 0.0) {
            inside = t;
            found = true;
            break;
        }
        if (f < bestValue) {
            bestValue = f;
            bestT = t;
        }
    }
    if (!found) {
        float lo = bestT - step;
        float hi = bestT + step;
        for (int i = 0; i < 14 && !found; ++i) {
            float t1 = lo + 0.382 * (hi - lo);
            float t2 = lo + 0.618 * (hi - lo);
            float f1 = sweepField(ro + rd * t1 - a, d, axis, p, best);
            if (f1 <= 0.0) {
                inside = t1;
                found = true;
                break;
            }
            float f2 = sweepField(ro + rd * t2 - a, d, axis, p, best);
            if (f2 <= 0.0) {
                inside = t2;
                found = true;
                break;
            }
            if (f1 < f2)
                hi = t2;
            else
                lo = t1;
        }
        if (!found)
            return false;
    }
    float outside = range.x;
    float held = inside;
    for (int i = 0; i < 18; ++i) {
        float mid = (outside + held) * 0.5;
        if (sweepField(ro + rd * mid - a, d, axis, p, best) <= 0.0)
            held = mid;
        else
            outside = mid;
    }
    float lower = held;
    held = inside;
    outside = range.y;
    for (int i = 0; i < 18; ++i) {
        float mid = (held + outside) * 0.5;
        if (sweepField(ro + rd * mid - a, d, axis, p, best) <= 0.0)
            held = mid;
        else
            outside = mid;
    }
    hit = vec2(lower, held);
    return held > lower;
}

// The profile's bounding cylinder along its tool axis, as a flat sweep in the tool's frame.
bool profileBound(vec3 a, vec3 b, vec3 axis, int p, out vec2 hit)
{
    vec4 head = profiles[6 * p];
    mat3 toTool = mat3(1.0);
    if (axis.z < 0.999999) {
        vec3 h = abs(axis.z) < 0.9 ? vec3(0.0, 0.0, 1.0) : vec3(1.0, 0.0, 0.0);
        vec3 e0 = normalize(cross(h, axis));
        vec3 e1 = cross(axis, e0);
        toTool = transpose(mat3(e0, e1, axis));
    }
    vec3 keepOrigin = ro;
    vec3 keepDirection = rd;
    ro = toTool * ro;
    rd = toTool * rd;
    vec3 raise = vec3(0.0, 0.0, head.x);
    vec3 n;
    bool met = flatHit(toTool * a + raise, toTool * b + raise, head.z, head.y - head.x, hit, n);
    ro = keepOrigin;
    rd = keepDirection;
    return met;
}

#endif

void main()
{
    uint group = gl_WorkGroupID.y * gl_NumWorkGroups.x + gl_WorkGroupID.x;
    if (group >= uint(groupCount))
        return;
    // One read of the error word per group: an atomic per column costs more than most sweeps.
    if (gl_LocalInvocationIndex == 0u)
        invalidStock = atomicAdd(error, 0u);
    barrier();
    uvec4 tile = tiles[group];
    ivec2 cell = ivec2(tile.xy) * 16 + ivec2(gl_LocalInvocationID.xy);
    if (cell.x >= dims.x || cell.y >= dims.y || invalidStock != 0u)
        return;
    int id = cell.y * dims.x + cell.x;
    vec2 low = origin.xy + vec2(cell) * pitch;
    vec2 uv = (low + min(low + pitch, maximum.xy)) * 0.5;
    float height = columnAxis == 0 ? uv.y : uv.x;
    epsilon = 0.001;
    spanCount = min(counts[id], 8u);
    for (uint i = 0u; i < spanCount; ++i)
        column[i] = spans[id * 8 + int(i)];
    changed = false;
    for (uint k = 0u; k < tile.w && spanCount > 0u; ++k) {
        int r = int(list[tile.z + k]);
        vec4 e0 = entries[6 * r];
        vec4 e1 = entries[6 * r + 1];
        vec4 e2 = entries[6 * r + 2];
        vec4 e3 = entries[6 * r + 3];
        vec4 boxHigh = entries[6 * r + 5];
        vec3 lo = sideOf(entries[6 * r + 4].xyz);
        vec3 hi = sideOf(boxHigh.xyz);
        if (uv.x < lo.x || uv.x > hi.x || uv.y < lo.y || uv.y > hi.y || height > boxHigh.w ||
            !overlaps(lo.z, hi.z))
            continue;
        float middle = (lo.z + hi.z) * 0.5;
        ro = world(vec3(uv, middle));
        rd = world(vec3(0.0, 0.0, 1.0));
        vec3 a = e0.xyz;
        vec3 b = vec3(e0.w, e1.x, e1.y);
        int kind = int(e1.z);
        float radius = e1.w;
        float len = e2.x;
        vec2 hit;
        vec3 n;
#ifndef DEXEL_NO_PROFILE
        if (kind == 2) {
            vec3 axis = vec3(e2.z, e2.w, e3.x);
            int p = int(clamp(e2.y, 0.0, 63.0));
            if (!profileBound(a, b, axis, p, hit) || !overlaps(hit.x + middle, hit.y + middle))
                continue;
            vec2 range = vec2(max(lo.z - middle, hit.x - 0.002), min(hi.z - middle, hit.y + 0.002));
            if (profileInterval(range, a, b - a, axis, p, hit))
                subtract(hit.x + middle, hit.y + middle);
        } else
#endif
#ifndef DEXEL_NO_ARC
            if (e2.y > 0.5) {
            vec2 parts[4];
            int m = arcRaySpans(a, b, e3.yz, radius, len, kind == 1, parts);
            for (int i = 0; i < m; ++i)
                subtract(parts[i].x + middle, parts[i].y + middle);
        } else
#endif
            if (kind == 0) {
            if (flatHit(a, b, radius, len, hit, n))
                subtract(hit.x + middle, hit.y + middle);
        } else {
            vec3 up = vec3(0.0, 0.0, radius);
            vec2 ballHit;
            bool shank = flatHit(a + up, b + up, radius, len - radius, hit, n);
            bool ballMet = capsuleHit(a + up, b + up, radius, ballHit, n);
            if (shank && ballMet)
                hit = vec2(min(hit.x, ballHit.x), max(hit.y, ballHit.y));
            else if (ballMet)
                hit = ballHit;
            if (shank || ballMet)
                subtract(hit.x + middle, hit.y + middle);
        }
    }
    if (!changed)
        return;
    for (uint i = 0u; i < spanCount; ++i)
        spans[id * 8 + int(i)] = column[i];
    counts[id] = spanCount;
}
