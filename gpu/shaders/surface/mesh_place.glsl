// Copies the used vertices into the patch, grouped by chunk slot, with their normals packed.
layout(std430, binding = 12) readonly buffer Deviations { float deviations[]; };
layout(std430, binding = 19) writeonly buffer Remap { uint remap[]; };
layout(std430, binding = 20) writeonly buffer Placed { vec4 placed[]; };
layout(std430, binding = 21) writeonly buffer PackedNormals { uint packedNormals[]; };
layout(std430, binding = 23) writeonly buffer PlacedDeviations { float placedDeviations[]; };
uniform int withDeviations;

vec2 octahedral(vec3 n)
{
    n /= abs(n.x) + abs(n.y) + abs(n.z);
    vec2 e = n.xy;
    if (n.z < 0.0)
        e = (1.0 - abs(n.yx)) * vec2(n.x >= 0.0 ? 1.0 : -1.0, n.y >= 0.0 ? 1.0 : -1.0);
    return e;
}

void main()
{
    uint v = itemIndex();
    if (v >= uint(itemsValue))
        return;
    ivec4 sums = normalSums[v];
    if (sums.w == 0) {
        remap[v] = EMPTY;
        return;
    }
    vec4 p = positions[v];
    uint slot = chunkOf(p.xyz);
    uint at = chunkData[3u * uint(slotCount) + slot] + atomicAdd(chunkData[uint(slotCount) + slot], 1u);
    remap[v] = at;
    placed[at] = p;
    if (withDeviations != 0)
        placedDeviations[at] = deviations[v];
    vec3 n = vec3(sums.xyz);
    n = dot(n, n) > 0.0 ? normalize(n) : vec3(0.0, 0.0, 1.0);
    packedNormals[at] = packSnorm2x16(octahedral(n));
}
