// The column grid every cut works on and the removal of an interval from a column's spans: one
// text, so that the immediate, profile, batched and side-grid cuts leave the same spans for the
// same removed interval. No array is passed as an argument: llvmpipe copies it at each call, which
// costs the batched cut about a third of its speed.
layout(std430, binding = 0) buffer Intervals { vec2 spans[]; };
layout(std430, binding = 1) buffer Counts { uint counts[]; };
layout(std430, binding = 2) coherent buffer Status { uint error; uint softFaults; };

// A column keeps at most eight spans: of the nine a split leaves, the narrowest gap closes and the
// merge is counted as a soft fault. Called with nine spans only, so the copy of the array is rare.
void closeNarrowestGap(inout vec2 kept[9])
{
    uint at = 0u;
    float narrowest = 1e30;
    for (uint k = 0u; k < 8u; ++k) {
        float gap = kept[k + 1u].x - kept[k].y;
        if (gap < narrowest) {
            narrowest = gap;
            at = k;
        }
    }
    for (uint k = 0u; k < 8u; ++k) {
        vec2 s = k < at ? kept[k] : kept[k + 1u];
        if (k == at)
            s = vec2(kept[k].x, kept[k + 1u].y);
        kept[k] = s;
    }
    atomicAdd(softFaults, 1u);
}

// Removes [lower, upper] from the n spans (ascending, disjoint) of grid column id, read from and
// written to the buffers directly: the cuts that visit a column once. A NaN bound keeps every span.
void subtractFromGrid(uint id, uint n, float lower, float upper)
{
    vec2 kept[9];
    uint m = 0u;
    bool cut = false;
    for (uint k = 0u; k < n; ++k) {
        vec2 s = spans[id * 8u + k];
        if (!(upper > s.x && lower < s.y)) {
            kept[m++] = s;
            continue;
        }
        cut = true;
        if (lower > s.x)
            kept[m++] = vec2(s.x, lower);
        if (upper < s.y)
            kept[m++] = vec2(upper, s.y);
    }
    if (!cut)
        return;
    if (m == 9u) {
        closeNarrowestGap(kept);
        m = 8u;
    }
    for (uint k = 0u; k < m; ++k)
        spans[id * 8u + k] = kept[k];
    counts[id] = m;
}

// The column a cut that runs a list of sweeps against each column holds across them, for
// subtractFromColumn: a global rather than an argument, so that no copy of it is made for each sweep.
vec2 column[8];
uint spanCount;

// Removes [lower, upper] from the held column and answers whether it took anything away.
bool subtractFromColumn(float lower, float upper)
{
    vec2 kept[9];
    uint m = 0u;
    bool cut = false;
    for (uint k = 0u; k < spanCount; ++k) {
        vec2 s = column[k];
        if (!(upper > s.x && lower < s.y)) {
            kept[m++] = s;
            continue;
        }
        cut = true;
        if (lower > s.x)
            kept[m++] = vec2(s.x, lower);
        if (upper < s.y)
            kept[m++] = vec2(upper, s.y);
    }
    if (!cut)
        return false;
    if (m == 9u) {
        closeNarrowestGap(kept);
        m = 8u;
    }
    for (uint k = 0u; k < 8u; ++k)
        column[k] = k < m ? kept[k] : vec2(0.0);
    spanCount = m;
    return true;
}
