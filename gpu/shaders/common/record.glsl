float encodeRecord(int r)
{
    return uintBitsToFloat(0x40000000u + uint(r + 1));
}
int decodeRecord(float v)
{
    return int(floatBitsToUint(v) - 0x40000000u) - 1;
}
// The colour of the last run that starts at or before record; baseColor for uncut stock, records
// before the first run and runs whose alpha byte is 0.
vec3 surfaceColor(int record)
{
    uint word = recordColor(record);
    if (word == 0u)
        return baseColor;
    return vec3(float(word >> 24), float((word >> 16) & 0xffu), float((word >> 8) & 0xffu)) / 255.0;
}
#ifdef STOCK_COMPARE
struct TargetTriangle {
    vec4 a;
    vec4 b;
    vec4 c;
};
struct TargetNode {
    vec4 lo;
    vec4 hi;
    ivec4 meta;
};
layout(std430, binding = 8) readonly buffer TargetTriangles { TargetTriangle targetTriangles[]; };
layout(std430, binding = 9) readonly buffer TargetNodes { TargetNode targetNodes[]; };
uniform int stockCompare;
uniform float stockTolerance;
uniform float stockCoarse; // 0 when the coarse bands are off
uniform float targetSpan;
uniform vec4 stockBands[5];
uniform int stockShown;
uniform samplerBuffer columnDeviations;
uniform int columnDeviationReady;
uniform ivec2 columnCells;
uniform vec3 columnLow;
uniform vec3 columnHigh;
uniform float columnStep;
#ifdef DEXEL_PIXEL_CACHE
layout(rgba32f, binding = 1) coherent uniform imageBuffer deviationCache;
uniform int deviationCacheReady;
uniform int deviationCacheSize;
#endif
int nearestTriangle = -1;

vec3 closestOnTriangle(vec3 p, vec3 a, vec3 b, vec3 c)
{
    vec3 ab = b - a;
    vec3 ac = c - a;
    vec3 ap = p - a;
    float d1 = dot(ab, ap);
    float d2 = dot(ac, ap);
    if (d1 <= 0.0 && d2 <= 0.0)
        return a;
    vec3 bp = p - b;
    float d3 = dot(ab, bp);
    float d4 = dot(ac, bp);
    if (d3 >= 0.0 && d4 <= d3)
        return b;
    float vc = d1 * d4 - d3 * d2;
    if (vc <= 0.0 && d1 >= 0.0 && d3 <= 0.0)
        return a + ab * (d1 / (d1 - d3));
    vec3 cp = p - c;
    float d5 = dot(ab, cp);
    float d6 = dot(ac, cp);
    if (d6 >= 0.0 && d5 <= d6)
        return c;
    float vb = d5 * d2 - d1 * d6;
    if (vb <= 0.0 && d2 >= 0.0 && d6 <= 0.0)
        return a + ac * (d2 / (d2 - d6));
    float va = d3 * d6 - d5 * d4;
    if (va <= 0.0 && d4 - d3 >= 0.0 && d5 - d6 >= 0.0)
        return b + (c - b) * ((d4 - d3) / ((d4 - d3) + (d5 - d6)));
    float s = va + vb + vc;
    return a + ab * (vb / s) + ac * (vc / s);
}

float boxDistanceSquared(vec3 p, vec3 lo, vec3 hi)
{
    vec3 d = max(max(lo - p, p - hi), vec3(0.0));
    return dot(d, d);
}

// Distance from p to the nearest target point within limit (1e30 when none); outside tells the
// side, and nearestTriangle the triangle.
float targetNearest(vec3 p, float limit, out bool outside)
{
    float best = limit * limit;
    float facing = -1.0;
    bool found = false;
    outside = true;
    nearestTriangle = -1;
    int stack[64];
    int top = 0;
    stack[top++] = 0;
    while (top > 0) {
        TargetNode node = targetNodes[stack[--top]];
        if (boxDistanceSquared(p, node.lo.xyz, node.hi.xyz) > best)
            continue;
        if (node.meta.w == 0) {
            if (top > 62)
                break;
            stack[top++] = node.meta.x;
            stack[top++] = node.meta.y;
            continue;
        }
        for (int i = node.meta.z; i < node.meta.z + node.meta.w; ++i) {
            TargetTriangle t = targetTriangles[i];
            vec3 normal = cross(t.b.xyz - t.a.xyz, t.c.xyz - t.a.xyz);
            float area = length(normal);
            if (area < 1e-20)
                continue;
            vec3 n = normal / area;
            vec3 v = p - closestOnTriangle(p, t.a.xyz, t.b.xyz, t.c.xyz);
            float squared = dot(v, v);
            float square = squared <= 1e-24 ? 1.0 : abs(dot(v, n)) / sqrt(squared);
            if (squared < best * (1.0 - 1e-5) || (squared <= best * (1.0 + 1e-5) && square > facing)) {
                best = min(best, squared);
                facing = square;
                outside = dot(v, n) >= 0.0;
                nearestTriangle = i;
                found = true;
            }
        }
    }
    return found ? sqrt(best) : 1e30;
}

// Whether p lies outside the target, judged by the nearest crossing of the line through p along n.
bool targetOutside(vec3 p, vec3 n)
{
    float best = targetSpan;
    bool outside = true;
    vec3 invDir;
    for (int k = 0; k < 3; ++k)
        invDir[k] = abs(n[k]) <= 1e-12 ? 1e12 : 1.0 / n[k];
    int stack[64];
    int top = 0;
    stack[top++] = 0;
    while (top > 0) {
        TargetNode node = targetNodes[stack[--top]];
        vec3 t0 = (node.lo.xyz - p) * invDir;
        vec3 t1 = (node.hi.xyz - p) * invDir;
        vec3 entering = min(t0, t1);
        vec3 leaving = max(t0, t1);
        float enter = max(max(entering.x, entering.y), max(entering.z, -best));
        float leave = min(min(leaving.x, leaving.y), min(leaving.z, best));
        if (enter > leave)
            continue;
        if (node.meta.w == 0) {
            if (top > 62)
                break;
            stack[top++] = node.meta.x;
            stack[top++] = node.meta.y;
            continue;
        }
        for (int i = node.meta.z; i < node.meta.z + node.meta.w; ++i) {
            TargetTriangle t = targetTriangles[i];
            vec3 e1 = t.b.xyz - t.a.xyz;
            vec3 e2 = t.c.xyz - t.a.xyz;
            vec3 h = cross(n, e2);
            float det = dot(e1, h);
            if (abs(det) < 1e-20)
                continue;
            float f = 1.0 / det;
            vec3 q = p - t.a.xyz;
            float u = f * dot(q, h);
            if (u < 0.0 || u > 1.0)
                continue;
            vec3 k = cross(q, e1);
            float v = f * dot(n, k);
            if (v < 0.0 || u + v > 1.0)
                continue;
            float along = f * dot(e2, k);
            if (abs(along) < best) {
                best = abs(along);
                outside = -along * dot(cross(e1, e2), n) >= 0.0;
            }
        }
    }
    return outside;
}

vec2 columnCentreOf(ivec2 c)
{
    vec2 lo = columnLow.xy + vec2(c) * columnStep;
    return (lo + min(columnLow.xy + vec2(c + 1) * columnStep, columnHigh.xy)) * 0.5;
}

// The deviation of p settled from the measured column tops around it, without a search; false when
// no column decides. Both bounds keep the band exact.
bool columnDeviationNear(vec3 p, out float deviation)
{
    deviation = 0.0;
    if (columnDeviationReady == 0)
        return false;
    ivec2 c0 = ivec2(floor((p.xy - columnLow.xy) / columnStep - 0.5));
    for (int k = 0; k < 4; ++k) {
        ivec2 c = c0 + ivec2(k & 1, k >> 1);
        if (c.x < 0 || c.y < 0 || c.x >= columnCells.x || c.y >= columnCells.y)
            continue;
        vec4 v = texelFetch(columnDeviations, c.y * columnCells.x + c.x);
        if (v.x < -1e29)
            continue;
        float upper = 1e30;
        if (v.z >= 0.0) {
            TargetTriangle t = targetTriangles[int(v.z)];
            upper = distance(p, closestOnTriangle(p, t.a.xyz, t.b.xyz, t.c.xyz));
        }
        if (upper <= stockTolerance) {
            deviation = 0.0;
            return true;
        }
        float lower = abs(v.y) - distance(p, vec3(columnCentreOf(c), v.x)) - 1e-4;
        if (lower <= stockTolerance)
            continue;
        float side = v.y >= 0.0 ? 1.0 : -1.0;
        if (stockCoarse <= 0.0 || lower > stockCoarse) {
            deviation = side * lower;
            return true;
        }
        if (upper <= stockCoarse) {
            deviation = side * upper;
            return true;
        }
    }
    return false;
}

// The distance to the nearest target point within reach; beyond reach the reach itself, with the
// side taken along the normal. Positive outside the part (material left), negative inside.
float targetDeviation(vec3 p, vec3 n)
{
    float reach = 2.0 * max(stockTolerance, stockCoarse);
    bool outside;
    float distanceTo = targetNearest(p, reach, outside);
    if (distanceTo >= 1e29) {
        outside = targetOutside(p, normalize(n));
        distanceTo = reach;
    }
    return outside ? distanceTo : -distanceTo;
}

// Signed distance of the stock point p with surface normal n from the target: positive outside
// (material left), negative inside (a gouge), at most reach in size.
float stockDeviation(vec3 p, vec3 n)
{
    float deviation;
    if (columnDeviationNear(p, deviation))
        return deviation;
    return targetDeviation(p, n);
}

int stockBand(float d)
{
    float t = stockTolerance;
    float c = stockCoarse;
    if (d < -t)
        return c > 0.0 && d < -c ? 0 : 1;
    if (d <= t)
        return 2;
    return c > 0.0 && d > c ? 4 : 3;
}

vec3 stockBandColor(float d, vec3 own)
{
    int band = stockBand(d);
    return (stockShown & (1 << band)) != 0 ? stockBands[band].rgb : own;
}

vec3 stockCompareColor(vec3 p, vec3 n, vec3 own)
{
    return stockBandColor(stockDeviation(p, n), own);
}

vec3 cachedCompareColor(int slot, vec3 p, vec3 n, vec3 own)
{
#ifdef DEXEL_PIXEL_CACHE
    if (deviationCacheReady != 0 && slot >= 0 && slot < deviationCacheSize) {
        vec4 entry = imageLoad(deviationCache, slot);
        if (entry.yzw == p)
            return stockBandColor(entry.x, own);
        float d = stockDeviation(p, n);
        imageStore(deviationCache, slot, vec4(d, p));
        return stockBandColor(d, own);
    }
#endif
    return stockCompareColor(p, n, own);
}

vec3 shadedSurfaceColor(int record, vec3 p, vec3 n, int slot)
{
    if (stockCompare != 0)
        return cachedCompareColor(slot, p, n, surfaceColor(record));
    return surfaceColor(record);
}
#else
vec3 shadedSurfaceColor(int record, vec3 p, vec3 n, int slot)
{
    return surfaceColor(record);
}
#endif
