// Writes the emitted quads into the patch by chunk slot, with remapped corners, and grows each
// slot's bounds through order-preserving codes of the corner coordinates.
layout(std430, binding = 13) readonly buffer Unsorted { uvec4 unsorted[]; };
layout(std430, binding = 14) readonly buffer QuadSlots { uint quadSlots[]; };
layout(std430, binding = 19) readonly buffer Remap { uint remap[]; };
layout(std430, binding = 20) readonly buffer Placed { vec4 placed[]; };
layout(std430, binding = 22) writeonly buffer Elements { uvec4 elements[]; };

uint orderCode(float f)
{
    uint b = floatBitsToUint(f);
    return (b & 0x80000000u) != 0u ? ~b : b | 0x80000000u;
}

void main()
{
    uint q = itemIndex();
    if (q >= uint(itemsValue))
        return;
    uvec4 corners = unsorted[q];
    uvec4 vs = uvec4(remap[corners.x], remap[corners.y], remap[corners.z], remap[corners.w]);
    uint slot = quadSlots[q];
    uint at = chunkData[2u * uint(slotCount) + slot] + atomicAdd(chunkData[slot], 1u);
    elements[at] = vs;
    uint bounds = 4u * uint(slotCount) + 6u * slot;
    for (int c = 0; c < 4; ++c) {
        vec3 p = placed[vs[c]].xyz;
        for (int e = 0; e < 3; ++e) {
            atomicMin(chunkData[bounds + uint(e)], orderCode(p[e]));
            atomicMax(chunkData[bounds + 3u + uint(e)], orderCode(p[e]));
        }
    }
}
