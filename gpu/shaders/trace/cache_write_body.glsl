// Pixel cache, write pass over the stock box: a pixel whose cached surface is still good is drawn
// from the cache and stamped with this frame; every other one is listed for the retrace.
layout(std430, binding = 0) coherent buffer RetraceCommand {
    uint retraceCount;
    uint retraceInstances;
    uint retraceFirst;
    uint retraceBase;
};
layout(std430, binding = 1) writeonly buffer RetraceList { uint retracePixels[]; };
layout(std430, binding = 4) coherent buffer Status { uint error; };
layout(std430, binding = 5) coherent buffer SurfaceCache { vec4 cachedSurface[]; };
uniform float alpha;
uniform uint retraceCapacity;
uniform ivec4 cacheViewport;
uniform ivec4 dirtyRect;
uniform ivec4 cacheShift;
uniform int cacheFrame;
uniform int cacheReuse;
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
    if (atomicAdd(error, 0u) != 0u)
        discard;
    ivec2 pixel = ivec2(gl_FragCoord.xy) - cacheViewport.xy;
    int slot = cacheSlot(pixel);
    ivec2 from = pixel - cacheShift.zw;
    bool tracked = all(greaterThanEqual(from, ivec2(0))) && all(lessThan(from, cacheViewport.zw));
    bool dirty = all(greaterThanEqual(pixel, dirtyRect.xy)) && all(lessThanEqual(pixel, dirtyRect.zw));
    float frame = cachedSurface[2 * slot + 1].w;
    if (dirty || !tracked || (frame != float(cacheFrame - 1) && frame != float(cacheFrame))) {
        uint index = atomicAdd(retraceCount, 1u);
        if (index < retraceCapacity)
            retracePixels[index] = uint(pixel.x) | (uint(pixel.y) << 16);
        discard;
    }
    cachedSurface[2 * slot + 1].w = float(cacheFrame);
    vec4 point = cachedSurface[2 * slot];
    if (point.w == 0.0)
        discard;
    vec3 p = point.xyz;
    vec3 n = cachedSurface[2 * slot + 1].xyz;
    float shade = placeSurfaceFragment(p, n);
    color = vec4(shadedSurfaceColor(decodeRecord(point.w), p, n, slot) * shade, alpha);
}
