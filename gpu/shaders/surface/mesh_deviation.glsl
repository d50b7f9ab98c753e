void main()
{
    uint corner = uint(itemBase) + gl_GlobalInvocationID.x;
    if (corner >= uint(cornersValue))
        return;
    uint v = quadCorners[corner];
    if (v == 0xffffffffu)
        return;
    if (atomicCompSwap(deviationBits[v], 0xffffffffu, 0xfffffffeu) != 0xffffffffu)
        return;
    vec3 sum = vec3(normalSums[v].xyz);
    vec3 n = dot(sum, sum) > 0.0 ? normalize(sum) : vec3(0.0, 0.0, 1.0);
    // Nudged off the axes, so that the side ray along a flat face's normal never runs exactly
    // along the target's edges and faces.
    float d = targetDeviation(positions[v].xyz, n + vec3(0.0031, 0.0017, 0.0023));
    deviationBits[v] = floatBitsToUint(d);
}
