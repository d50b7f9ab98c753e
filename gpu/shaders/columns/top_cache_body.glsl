// Entry per column: x the top (float bits), y and z the height differences along x and y that
// tilt the top normal (float bits), w the run colour in bits 8 to 31 and flags in the low byte:
// 1 the column has material, 2 the four columns of the quad that starts here all have material,
// 4 a run colour in place of the stock's own colour.
void main()
{
    uint cells = uint(dims.x) * uint(dims.y);
    uint id = gl_GlobalInvocationID.x;
    if (id >= cells)
        return;
    ivec2 c = ivec2(int(id % uint(dims.x)), int(id / uint(dims.x)));
    float z;
    if (!columnTop(c, z)) {
        topCache[id] = uvec4(0u);
        return;
    }
    float dx, dy;
    bool hasR, hasF;
    topSlope(c, z, dx, dy, hasR, hasF);
    float corner;
    uint flags = 1u;
    if (hasR && hasF && columnTop(c + ivec2(1, 1), corner))
        flags |= 2u;
    vec3 colour = surfaceColor(topRecord[id]);
    uint word = 0u;
    if (colour.x >= 0.0) {
        uvec3 bytes = uvec3(round(colour * 255.0));
        word = (bytes.x << 24) | (bytes.y << 16) | (bytes.z << 8) | 4u;
    }
    topCache[id] = uvec4(floatBitsToUint(z), floatBitsToUint(dx), floatBitsToUint(dy), word | flags);
}
