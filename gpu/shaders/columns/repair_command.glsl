#version 430
// After the wall pass of a compare frame: the indirect commands of the second colour pass, which
// draws again only when the first one listed wall pixels that the deviation cache lacked, so that a
// still frame decides on the GPU, without a read-back, to draw its geometry once in colour.
layout(local_size_x = 1) in;
layout(std430, binding = 4) readonly buffer WallRequests {
    uint wallCount;
    uint wallCapacity;
};
layout(std430, binding = 5) readonly buffer GapCommand { uvec4 gapCommand; };
layout(std430, binding = 6) writeonly buffer RepairCommands { uvec4 repairCommands[3]; };
uniform int topVertices;
uniform int wallVertices;
uniform int gapLayers;

void main()
{
    bool again = wallCount > 0u;
    repairCommands[0] = uvec4(again ? uint(topVertices) : 0u, 1u, 0u, 0u);
    repairCommands[1] = uvec4(again ? uint(wallVertices) : 0u, 1u, 0u, 0u);
    repairCommands[2] = uvec4(again && gapLayers != 0 ? gapCommand.x : 0u, 1u, 0u, 0u);
}
