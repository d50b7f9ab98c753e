#version 430
// Lists the columns whose top moved since they were measured, so that a playback step measures only
// the columns it lowered: this pass reads two words a column, where the measuring pass carries the
// whole target search even for the columns it leaves alone. One work group a tile of 16 x 16
// columns: every tile, or only the listed tiles that changes of the grid were noted in. Empty
// columns take their entry here.
layout(local_size_x = 16, local_size_y = 16) in;
layout(std430, binding = 0) readonly buffer Intervals { vec2 spans[]; };
layout(std430, binding = 1) readonly buffer Counts { uint counts[]; };
layout(std430, binding = 7) buffer ColumnDeviation { vec4 columnDeviation[]; };
layout(std430, binding = 2) buffer ChangedColumns { uint changedCount; uint changedColumns[]; };
layout(std430, binding = 3) readonly buffer ChangedTiles { uint changedTiles[]; };
uniform ivec3 dims;
uniform int tileCount;
uniform int listedTiles;

void main()
{
    uint group = gl_WorkGroupID.y * gl_NumWorkGroups.x + gl_WorkGroupID.x;
    if (group >= uint(tileCount))
        return;
    uint tile = listedTiles != 0 ? changedTiles[group] : group;
    uint across = (uint(dims.x) + 15u) / 16u;
    uvec2 c = uvec2(tile % across, tile / across) * 16u + gl_LocalInvocationID.xy;
    if (c.x >= uint(dims.x) || c.y >= uint(dims.y))
        return;
    uint id = c.y * uint(dims.x) + c.x;
    uint n = min(counts[id], 8u);
    float stored = columnDeviation[id].x;
    if (n == 0u) {
        if (stored != -1e30)
            columnDeviation[id] = vec4(-1e30, 0.0, -1.0, 0.0);
        return;
    }
    if (stored != spans[id * 8u + n - 1u].y)
        changedColumns[atomicAdd(changedCount, 1u)] = id;
}
