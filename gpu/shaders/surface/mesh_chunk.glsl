#version 430
// Shared by the passes that group the extracted vertices and quads by chunk slot.
layout(local_size_x = 64) in;
layout(std430, binding = 10) readonly buffer Positions { vec4 positions[]; };
layout(std430, binding = 11) readonly buffer Normals { ivec4 normalSums[]; };
layout(std430, binding = 15) coherent buffer ChunkData { uint chunkData[]; };
layout(std430, binding = 17) readonly buffer ChunkSlots { int chunkSlots[]; };
uniform vec3 origin;
uniform float chunkSpan;
uniform int chunksX;
uniform int chunksY;
uniform int slotCount;
uniform int itemsValue;
uniform int itemBase;

const uint EMPTY = 0xffffffffu;

uint itemIndex()
{
    return uint(itemBase) + gl_GlobalInvocationID.x;
}

// The chunk slot a point falls in; points over unlisted chunks go to slot 0.
uint chunkOf(vec3 p)
{
    int cx = clamp(int(clamp(floor((p.x - origin.x) / chunkSpan), -1.0, float(chunksX))), 0, chunksX - 1);
    int cy = clamp(int(clamp(floor((p.y - origin.y) / chunkSpan), -1.0, float(chunksY))), 0, chunksY - 1);
    return uint(max(chunkSlots[cy * chunksX + cx], 0));
}
