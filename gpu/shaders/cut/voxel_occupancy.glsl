#version 430
// Occupancy grid removal: one invocation per voxel of the region that the swept cutter can reach.
// A voxel is removed at the first cutter position along the move that contains its centre; only the
// positions whose tip lies within the cutter's reach of the centre on every axis are tried.
layout(local_size_x = 256, local_size_y = 1, local_size_z = 1) in;

layout(std430, binding = 0) buffer Occupancy {
    uint cells[];
};
layout(std430, binding = 1) buffer Counter {
    uint remaining;
};

uniform ivec3 dims;
uniform ivec3 regionMin;
uniform ivec3 regionSize;
uniform vec3 origin;
uniform float voxel;
uniform vec3 startPoint;
uniform vec3 endPoint;
uniform int cutterKind; // 0 flat, 1 ball, 2 sphere
uniform float radius;
uniform float cutterLength;
uniform int steps;

bool insideCutter(vec3 point, vec3 tip)
{
    vec3 d = point - tip;
    float q = d.x * d.x + d.y * d.y;
    float r2 = radius * radius;
    if (cutterKind == 2)
        return q + d.z * d.z <= r2;
    if (cutterKind == 1) {
        if (d.z >= radius && d.z <= cutterLength)
            return q <= r2;
        return d.z >= 0.0 && q + (d.z - radius) * (d.z - radius) <= r2;
    }
    return d.z >= 0.0 && d.z <= cutterLength && q <= r2;
}

// Narrows [lo, hi] to the samples s whose tip coordinate a + delta * s / n lies in
// [c - reachHigh, c - reachLow], that is c - tip within [reachLow, reachHigh].
void narrow(float c, float a, float delta, float n, float reachLow, float reachHigh, inout float lo, inout float hi)
{
    float tipLow = c - reachHigh;
    float tipHigh = c - reachLow;
    if (delta == 0.0) {
        if (a < tipLow || a > tipHigh) {
            lo = 1.0;
            hi = 0.0;
        }
        return;
    }
    // A tiny delta gives huge bounds; they are clamped before any conversion to int.
    float s0 = (tipLow - a) / delta * n;
    float s1 = (tipHigh - a) / delta * n;
    lo = max(lo, min(s0, s1));
    hi = min(hi, max(s0, s1));
}

void main()
{
    uint k = gl_GlobalInvocationID.x;
    uint sizeX = uint(regionSize.x);
    uint sizeY = uint(regionSize.y);
    if (k >= sizeX * sizeY * uint(regionSize.z))
        return;
    int x = regionMin.x + int(k % sizeX);
    int y = regionMin.y + int((k / sizeX) % sizeY);
    int z = regionMin.z + int(k / (sizeX * sizeY));
    uint index = uint((z * dims.y + y) * dims.x + x);
    if (cells[index] == 0u)
        return;
    vec3 centre = origin + (vec3(x, y, z) + 0.5) * voxel;
    float n = float(max(steps, 1));
    vec3 delta = endPoint - startPoint;
    float zLow = cutterKind == 2 ? -radius : 0.0;
    float zHigh = cutterKind == 2 ? radius : (cutterKind == 1 ? max(cutterLength, 2.0 * radius) : cutterLength);
    float lo = 0.0;
    float hi = n;
    narrow(centre.x, startPoint.x, delta.x, n, -radius, radius, lo, hi);
    narrow(centre.y, startPoint.y, delta.y, n, -radius, radius, lo, hi);
    narrow(centre.z, startPoint.z, delta.z, n, zLow, zHigh, lo, hi);
    if (!(lo <= hi))
        return;
    // One sample of slack on each side covers the rounding of the bounds; the cutter test decides.
    int first = max(0, int(floor(clamp(lo, -1.0, n + 1.0))) - 1);
    int last = min(steps, int(ceil(clamp(hi, -1.0, n + 1.0))) + 1);
    for (int s = first; s <= last; ++s) {
        vec3 tip = startPoint + delta * (float(s) / n);
        if (insideCutter(centre, tip)) {
            if (atomicExchange(cells[index], 0u) == 1u)
                atomicAdd(remaining, 0xFFFFFFFFu);
            return;
        }
    }
}
