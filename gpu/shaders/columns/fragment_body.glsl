#ifdef COLUMN_COMPARE
layout(std430, binding = 4) coherent buffer WallRequests {
    uint wallCount;
    uint wallCapacity;
    uint wallSlots[];
};
// Per pixel, the smallest front key of the colour pass (stockPass 3): only the front fragments of
// a pixel list wall requests (stockPass 1), so hidden fragments never touch the deviation cache.
layout(r32ui, binding = 2) coherent uniform uimageBuffer frontKeys;
uniform int stockPass;
uniform ivec4 columnViewport;
#endif
in vec3 normalEye;
in vec3 tint;
in vec3 eyePoint;
in vec3 stockPoint;
in vec3 stockNormal;
in float columnBand;
out vec4 color;

// Whether p lies in one of the spans (grown by half a pitch) of the four columns around it.
bool inMaterial(vec3 p)
{
    ivec2 c0 = ivec2(floor((p.xy - origin.xy) / pitch - 0.5));
    float halfPitch = pitch * 0.5;
    for (int k = 0; k < 4; ++k) {
        ivec2 c = c0 + ivec2(k & 1, k >> 1);
        if (c.x < 0 || c.y < 0 || c.x >= dims.x || c.y >= dims.y)
            continue;
        uint id = uint(c.y * dims.x + c.x);
        uint n = min(counts[id], 8u);
        for (uint i = 0u; i < n; ++i) {
            vec2 s = spans[id * 8u + i];
            if (s.x - halfPitch <= p.z && p.z <= s.y + halfPitch)
                return true;
        }
    }
    return false;
}

// A unit normal as two signed-normalised 16-bit octahedral components.
uint packNormal(vec3 n)
{
    vec3 v = n / (abs(n.x) + abs(n.y) + abs(n.z));
    vec2 e = v.xy;
    if (v.z < 0.0) {
        vec2 s = vec2(v.x >= 0.0 ? 1.0 : -1.0, v.y >= 0.0 ? 1.0 : -1.0);
        e = (1.0 - abs(v.yx)) * s;
    }
    return packSnorm2x16(e);
}

void main()
{
    vec3 lit = normalize(normalEye);
    vec3 face = normalize(cross(dFdx(eyePoint), dFdy(eyePoint)));
    if (dot(face, lit) < 0.0)
        face = -face;
    if (dot(lit, face) < 0.5)
        lit = face;
    vec3 side = cross(dFdx(stockPoint), dFdy(stockPoint));
    bool steep = false;
    if (dot(side, side) > 1e-30) {
        side = normalize(side);
        steep = abs(side.z) < 0.5;
    }
    if (steep && !inMaterial(stockPoint))
        discard;
    vec3 base = tint;
#if defined(COLUMN_COMPARE) && defined(STOCK_COMPARE)
    if (stockCompare != 0) {
        vec3 n = normalize(stockNormal);
        if (steep)
            n = dot(side, n) < 0.0 ? -side : side;
        ivec2 pixel = ivec2(gl_FragCoord.xy) - columnViewport.xy;
        int slot = pixel.y * columnViewport.z + pixel.x;
        bool cached = deviationCacheReady != 0 && pixel.x >= 0 && pixel.y >= 0 && pixel.x < columnViewport.z &&
                      pixel.y < columnViewport.w && slot < deviationCacheSize;
        // The front key of this fragment: its depth, with the low bit clear when it lacks its entry.
        uint key = floatBitsToUint(gl_FragCoord.z) << 1;
        bool missed = false;
        if (steep || columnBand >= 1e29) {
            if (cached) {
                vec4 entry = imageLoad(deviationCache, slot);
                if (distance(entry.yzw, stockPoint) <= 0.25 * pitch)
                    base = stockBandColor(entry.x, tint);
                else
                    missed = true;
            }
        } else {
            base = stockBandColor(columnBand, tint);
        }
        if (cached && stockPass == 3) {
            imageAtomicMin(frontKeys, slot, key | (missed ? 0u : 1u));
        } else if (missed && stockPass == 1 && (imageLoad(frontKeys, slot).x & ~1u) == key) {
            uint at = atomicAdd(wallCount, 1u);
            if (at < wallCapacity) {
                wallSlots[at] = uint(slot);
                imageStore(deviationCache, slot, vec4(uintBitsToFloat(packNormal(n)), stockPoint));
            }
        }
    }
#endif
    float shade = 0.35 + 0.65 * max(0.0, dot(lit, normalize(vec3(0.3, 0.7, 1.0))));
    color = vec4(base * shade, alpha);
}
