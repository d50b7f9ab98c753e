// Pixel cache, edge overlay: a pixel drawn this frame is darkened where the surface ends beside it
// (a neighbour without a current surface) or folds (the right or upper neighbour's normal turned by
// more than 30 degrees).
layout(std430, binding = 5) readonly buffer SurfaceCache { vec4 cachedSurface[]; };
uniform float alpha;
uniform ivec4 cacheViewport;
uniform ivec4 cacheShift;
uniform int cacheFrame;
noperspective in vec2 screenXY;
out vec4 color;

int cacheSlot(ivec2 pixel)
{
    ivec2 slot = pixel - cacheShift.xy;
    slot += ivec2(lessThan(slot, ivec2(0))) * cacheViewport.zw;
    return slot.y * cacheViewport.z + slot.x;
}

void main()
{
    ivec2 pixel = ivec2(gl_FragCoord.xy) - cacheViewport.xy;
    int slot = cacheSlot(pixel);
    vec4 point = cachedSurface[2 * slot];
    vec4 normal = cachedSurface[2 * slot + 1];
    if (normal.w != float(cacheFrame) || point.w == 0.0)
        discard;
    vec3 n = normalize(normal.xyz);
    bool edge = false;
    const ivec2 steps[4] = ivec2[4](ivec2(1, 0), ivec2(0, 1), ivec2(-1, 0), ivec2(0, -1));
    for (int k = 0; k < 4 && !edge; ++k) {
        ivec2 q = pixel + steps[k];
        if (any(lessThan(q, ivec2(0))) || any(greaterThanEqual(q, cacheViewport.zw)))
            continue;
        int other = cacheSlot(q);
        vec4 otherNormal = cachedSurface[2 * other + 1];
        if (otherNormal.w != float(cacheFrame) || cachedSurface[2 * other].w == 0.0)
            edge = true;
        else if (k < 2 && dot(normalize(otherNormal.xyz), n) < 0.8660254)
            edge = true;
    }
    if (!edge)
        discard;
    vec3 p = point.xyz;
    float shade = placeSurfaceFragment(p, n);
    color = vec4(shadedSurfaceColor(decodeRecord(point.w), p, n, slot) * shade * 0.35, alpha);
}
