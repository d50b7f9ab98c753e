vec3 unpackNormal(uint bits)
{
    vec2 e = unpackSnorm2x16(bits);
    vec3 n = vec3(e, 1.0 - abs(e.x) - abs(e.y));
    if (n.z < 0.0)
        n.xy = (1.0 - abs(n.yx)) * vec2(n.x >= 0.0 ? 1.0 : -1.0, n.y >= 0.0 ? 1.0 : -1.0);
    return normalize(n);
}

void main()
{
    // Two-dimensional dispatch: a 4K viewport needs more groups than one dimension allows.
    uint i = gl_GlobalInvocationID.y * gl_NumWorkGroups.x * gl_WorkGroupSize.x + gl_GlobalInvocationID.x;
    if (i >= min(wallCount, wallCapacity))
        return;
    uint slot = wallSlots[i];
    vec4 entry = deviationEntries[slot];
    entry.x = stockDeviation(entry.yzw, unpackNormal(floatBitsToUint(entry.x)));
    deviationEntries[slot] = entry;
}
