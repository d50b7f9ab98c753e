// The top of column c: the end of its highest span; false outside the grid or where the column is
// empty.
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
// The height differences along x and y that tilt the top normal of column c with top z: across both
// neighbours where both have material, else to the one that has. The raster draw, its top cache and
// the column deviations all take them from here, so their normals keep the same bits.
void topSlope(ivec2 c, float z, out float dx, out float dy, out bool hasR, out bool hasF)
{
    float l, r, b, f;
    bool hasL = columnTop(c - ivec2(1, 0), l);
    hasR = columnTop(c + ivec2(1, 0), r);
    bool hasB = columnTop(c - ivec2(0, 1), b);
    hasF = columnTop(c + ivec2(0, 1), f);
    dx = hasL && hasR ? (r - l) * 0.5 : (hasR ? r - z : (hasL ? z - l : 0.0));
    dy = hasB && hasF ? (f - b) * 0.5 : (hasF ? f - z : (hasB ? z - b : 0.0));
}
