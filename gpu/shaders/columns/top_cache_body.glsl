// Entry per column: x the top (float bits), y and z the height differences along x and y that
// tilt the top normal (float bits), w the run colour in bits 8 to 31 and flags in the low byte:
// 1 the column has material, 2 the four columns of the quad that starts here all have material,
// 4 a run colour in place of the stock's own colour.
bool columnTop(ivec2 c, out float z)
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
    // The same expressions as the vertex stage used, so that the normals keep their bits.
    float l, r, b, f;
    bool hasL = columnTop(c - ivec2(1, 0), l);
    bool hasR = columnTop(c + ivec2(1, 0), r);
    bool hasB = columnTop(c - ivec2(0, 1), b);
    bool hasF = columnTop(c + ivec2(0, 1), f);
    float dx = hasL && hasR ? (r - l) * 0.5 : (hasR ? r - z : (hasL ? z - l : 0.0));
    float dy = hasB && hasF ? (f - b) * 0.5 : (hasF ? f - z : (hasB ? z - b : 0.0));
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
