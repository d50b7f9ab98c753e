// One straight sweep of a flat (0) or ball (1) cutter removed from the columns of its region.
layout(local_size_x = 256) in;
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
    if (!flatSpan(xy, startPoint, endPoint, cutterKind, radius, cutterLength, lower, upper))
        return;

    uint id = uint(cell.y * dims.x + cell.x);
    subtractFromGrid(id, min(counts[id], 8u), lower, upper);
}
