bool topOf(ivec2 c, out float z)
{
    z = 0.0;
    if (c.x < 0 || c.y < 0 || c.x >= dims.x || c.y >= dims.y)
        return false;
    uint id = uint(c.y * dims.x + c.x);
    uint n = min(counts[id], 8u);
    if (n == 0u)
        return false;
    z = spans[id * 8u + n - 1u].y;
    return true;
}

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
    if (!topOf(c, z)) {
        columnDeviation[id] = vec4(-1e30, 0.0, -1.0, 0.0);
        return;
    }
    float l, r, b, f;
    bool hasL = topOf(c - ivec2(1, 0), l);
    bool hasR = topOf(c + ivec2(1, 0), r);
    bool hasB = topOf(c - ivec2(0, 1), b);
    bool hasF = topOf(c + ivec2(0, 1), f);
    float dx = hasL && hasR ? (r - l) * 0.5 : (hasR ? r - z : (hasL ? z - l : 0.0));
    float dy = hasB && hasF ? (f - b) * 0.5 : (hasF ? f - z : (hasB ? z - b : 0.0));
    vec3 normal = normalize(vec3(-dx / pitch, -dy / pitch, 1.0));
    vec2 lo = origin.xy + vec2(c) * pitch;
    vec2 centre = (lo + min(origin.xy + vec2(c + 1) * pitch, maximum.xy)) * 0.5;
    float deviation = stockDeviation(vec3(centre, z), normal);
    columnDeviation[id] = vec4(z, deviation, float(nearestTriangle), 0.0);
}
