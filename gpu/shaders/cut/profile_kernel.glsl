// One straight sweep of one cutter profile removed from the columns of its region. The swept volume
// is convex, so one inside point on a column brackets both of its crossings.
layout(local_size_x = 256) in;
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
    if (!profileSpan(xy, startPoint, endPoint, toolAxis, profile, zRange, lower, upper))
        return;

    subtractFromGrid(id, n, lower, upper);
}
