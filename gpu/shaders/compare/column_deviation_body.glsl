void main()
{
    // Playback lowers a few columns per frame, and a neighbour's change only tilts the normal: a step
    // measures just the listed columns whose top moved.
    uint id = gl_GlobalInvocationID.x;
    if (everyColumn == 0) {
        if (id >= changedCount)
            return;
        id = changedColumns[id];
    } else if (id >= uint(dims.x) * uint(dims.y)) {
        return;
    }
    ivec2 c = ivec2(int(id % uint(dims.x)), int(id / uint(dims.x)));
    float z;
    if (!columnTop(c, z)) {
        columnDeviation[id] = vec4(-1e30, 0.0, -1.0, 0.0);
        return;
    }
    float dx, dy;
    bool hasR, hasF;
    topSlope(c, z, dx, dy, hasR, hasF);
    vec3 normal = normalize(vec3(-dx / pitch, -dy / pitch, 1.0));
    vec2 lo = origin.xy + vec2(c) * pitch;
    vec2 centre = (lo + min(origin.xy + vec2(c + 1) * pitch, maximum.xy)) * 0.5;
    float deviation = stockDeviation(vec3(centre, z), normal);
    columnDeviation[id] = vec4(z, deviation, float(nearestTriangle), 0.0);
}
