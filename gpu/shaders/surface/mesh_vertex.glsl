// Places one vertex per surface cell: at the mean of the cell's edge crossings, moved onto the
// planes measured at the span ends when sharp edges are kept, and takes the program record of
// the lowest column top around it for its colour. With the tri-dexel side grids, edges along x and
// y cross at the span ends of the columns along x and y, so walls between lattice centres keep
// their place.
layout(std430, binding = 12) readonly buffer TopRecords { int topRecord[]; };
layout(std430, binding = 18) readonly buffer VertexCells { uint vertexCells[]; };
layout(std430, binding = 10) writeonly buffer Positions { vec4 positions[]; };
layout(std430, binding = 11) writeonly buffer Normals { ivec4 normalSums[]; };
// Only this pass reads the side grids: the emit pass has no storage bindings to spare.
layout(std430, binding = 2) readonly buffer SideSpansX { vec2 sideSpansX[]; };
layout(std430, binding = 3) readonly buffer SideCountsX { uint sideCountsX[]; };
layout(std430, binding = 4) readonly buffer SideSpansY { vec2 sideSpansY[]; };
layout(std430, binding = 5) readonly buffer SideCountsY { uint sideCountsY[]; };
uniform int itemsValue;
uniform int sharpEdges;

// The three grids in their own frames: grid 0 has columns along x over (y, z), grid 1 along y
// over (z, x), grid 2 is the Z grid over (x, y).
ivec2 gridSize(int grid)
{
    return grid == 0 ? fine.yz : (grid == 1 ? fine.zx : fine.xy);
}

ivec2 gridDims(int grid)
{
    return grid == 0 ? dims.yz : (grid == 1 ? dims.zx : dims.xy);
}

uint gridCount(int grid, uint id)
{
    uint n = grid == 0 ? sideCountsX[id] : (grid == 1 ? sideCountsY[id] : counts[id]);
    return min(n, 8u);
}

vec2 gridSpan(int grid, uint id, uint s)
{
    uint at = id * 8u + s;
    return grid == 0 ? sideSpansX[at] : (grid == 1 ? sideSpansY[at] : spans[at]);
}

// The span end of a kind (0 bottom, 1 top) of fine column (u, v) of a grid nearest target, within
// reach.
bool nearestEnd(int grid, int u, int v, int kind, float target, float reach, out float end)
{
    ivec2 size = gridSize(grid);
    if (u < 0 || v < 0 || u >= size.x || v >= size.y)
        return false;
    uint id = uint(v) * uint(size.x) + uint(u);
    uint n = gridCount(grid, id);
    bool found = false;
    float best = reach;
    for (uint s = 0u; s < n; ++s) {
        vec2 span = gridSpan(grid, id, s);
        float e = kind == 1 ? span.y : span.x;
        float d = abs(e - target);
        if (d <= best) {
            best = d;
            end = e;
            found = true;
        }
    }
    return found;
}

// Slope of the surface across one axis of a grid at a crossing of its fine column (u, v).
bool slopeAcross(int grid, int u, int v, ivec2 step, int kind, float e, out float slope)
{
    float left;
    float right;
    bool hasLeft = nearestEnd(grid, u - step.x, v - step.y, kind, e, 3.0 * pitch, left);
    bool hasRight = nearestEnd(grid, u + step.x, v + step.y, kind, e, 3.0 * pitch, right);
    if (hasLeft && hasRight) {
        float dr = right - e;
        float dl = e - left;
        if (dr == 0.0 || dl == 0.0 || (dr > 0.0) != (dl > 0.0))
            slope = 0.0;
        else if (abs(dr - dl) <= 0.5 * max(abs(dr), abs(dl)))
            slope = 0.5 * (dr + dl);
        else
            slope = abs(dr) < abs(dl) ? dr : dl;
    } else if (hasRight) {
        slope = right - e;
    } else if (hasLeft) {
        slope = e - left;
    } else {
        return false;
    }
    slope /= pitch;
    return true;
}

// Least-squares offset from the planes: A x = b solved over the eigenvectors whose eigenvalue is
// at least a tenth of the largest, so that a single plane or an edge moves the point only across.
vec3 solvePlanes(mat3 a, vec3 b)
{
    mat3 v = mat3(1.0);
    for (int sweep = 0; sweep < 5; ++sweep) {
        for (int pair = 0; pair < 3; ++pair) {
            int p = pair == 2 ? 1 : 0;
            int q = pair == 0 ? 1 : 2;
            float apq = a[q][p];
            if (abs(apq) < 1e-12)
                continue;
            float theta = (a[q][q] - a[p][p]) / (2.0 * apq);
            float t = theta == 0.0 ? 1.0 : sign(theta) / (abs(theta) + sqrt(theta * theta + 1.0));
            float c = 1.0 / sqrt(t * t + 1.0);
            float s = t * c;
            mat3 j = mat3(1.0);
            j[p][p] = c;
            j[q][q] = c;
            j[q][p] = s;
            j[p][q] = -s;
            a = transpose(j) * a * j;
            v = v * j;
        }
    }
    float largest = max(a[0][0], max(a[1][1], a[2][2]));
    vec3 x = vec3(0.0);
    if (largest <= 0.0)
        return x;
    for (int e = 0; e < 3; ++e)
        if (a[e][e] > 0.1 * largest)
            x += v[e] * (dot(v[e], b) / a[e][e]);
    return x;
}

// The crossing of a lattice edge that runs from low to high along a grid's columns, at that grid's
// lattice column (a, b): the span end of the kind nearest the edge middle in (low, high], else the
// middle. True when the crossing was found and, with sharp edges, the slopes around it give the
// surface normal, which comes back in stock axes.
bool edgeCrossing(int grid, int a, int b, int kind, float low, float high, out float at, out vec3 normal)
{
    float middle = 0.5 * (low + high);
    at = middle;
    normal = vec3(0.0);
    ivec2 lattice = gridDims(grid);
    if (a < 0 || b < 0 || a >= lattice.x || b >= lattice.y)
        return false;
    int u = a * stride;
    int v = b * stride;
    uint id = uint(v) * uint(gridSize(grid).x) + uint(u);
    uint m = gridCount(grid, id);
    float best = 3.0e38;
    bool hit = false;
    for (uint s = 0u; s < m; ++s) {
        vec2 span = gridSpan(grid, id, s);
        float e = kind == 1 ? span.y : span.x;
        if (e > low && e <= high && abs(e - middle) < best) {
            best = abs(e - middle);
            at = e;
            hit = true;
        }
    }
    if (!hit || sharpEdges == 0)
        return false;
    float su;
    float sv;
    if (!slopeAcross(grid, u, v, ivec2(1, 0), kind, at, su) || !slopeAcross(grid, u, v, ivec2(0, 1), kind, at, sv))
        return false;
    vec3 local = normalize(vec3(-su, -sv, 1.0));
    if (kind == 0)
        local = -local;
    normal = grid == 0 ? local.zxy : (grid == 1 ? local.yzx : local);
    return true;
}

void main()
{
    uint vertex = itemIndex();
    if (vertex >= uint(itemsValue))
        return;
    uint key = vertexCells[vertex];
    uint wx = uint(dims.x + 1);
    uint wy = uint(dims.y + 1);
    int i = int(key % wx) - 1;
    int j = int((key / wx) % wy) - 1;
    int k = int(key / wx / wy) - 1;
    bool corner[8];
    for (int n = 0; n < 8; ++n)
        corner[n] = inside(i + (n & 1), j + ((n >> 1) & 1), k + (n >> 2));
    vec2 xs = vec2(centreAt(0, i), centreAt(0, i + 1));
    vec2 ys = vec2(centreAt(1, j), centreAt(1, j + 1));
    vec2 zs = vec2(centreAt(2, k), centreAt(2, k + 1));

    vec3 points[12];
    vec3 normals[12];
    bool oriented[12];
    int count = 0;
    // Edges along x and y cross at span ends of the side grids, or at their middles without them.
    for (int n = 0; n < 4; ++n) {
        int q = n & 1;
        int r = n >> 1;
        bool lowIn = corner[2 * q + 4 * r];
        if (lowIn != corner[1 + 2 * q + 4 * r]) {
            float x = 0.5 * (xs.x + xs.y);
            normals[count] = vec3(0.0);
            oriented[count] = false;
            if (sides != 0)
                oriented[count] = edgeCrossing(0, j + q, k + r, lowIn ? 1 : 0, xs.x, xs.y, x, normals[count]);
            points[count++] = vec3(x, ys[q], zs[r]);
        }
        lowIn = corner[q + 4 * r];
        if (lowIn != corner[q + 2 + 4 * r]) {
            float y = 0.5 * (ys.x + ys.y);
            normals[count] = vec3(0.0);
            oriented[count] = false;
            if (sides != 0)
                oriented[count] = edgeCrossing(1, k + r, i + q, lowIn ? 1 : 0, ys.x, ys.y, y, normals[count]);
            points[count++] = vec3(xs[q], y, zs[r]);
        }
    }
    // Edges along z cross at span ends of the Z grid.
    for (int n = 0; n < 4; ++n) {
        int p = n & 1;
        int q = n >> 1;
        bool lowIn = corner[p + 2 * q];
        if (lowIn == corner[p + 2 * q + 4])
            continue;
        float z;
        oriented[count] = edgeCrossing(2, i + p, j + q, lowIn ? 1 : 0, zs.x, zs.y, z, normals[count]);
        points[count++] = vec3(xs[p], ys[q], z);
    }

    vec3 mean = vec3(0.5 * (xs.x + xs.y), 0.5 * (ys.x + ys.y), 0.5 * (zs.x + zs.y));
    if (count > 0) {
        vec3 sum = vec3(0.0);
        for (int n = 0; n < count; ++n)
            sum += points[n];
        mean = sum / float(count);
    }
    vec3 point = mean;
    mat3 a = mat3(0.0);
    vec3 b = vec3(0.0);
    bool anyOriented = false;
    for (int n = 0; n < count; ++n) {
        if (!oriented[n])
            continue;
        vec3 nn = normals[n];
        a += outerProduct(nn, nn);
        b += nn * dot(nn, points[n] - mean);
        anyOriented = true;
    }
    if (anyOriented)
        point = clamp(mean + solvePlanes(a, b), vec3(xs.x, ys.x, zs.x), vec3(xs.y, ys.y, zs.y));

    // The colour comes from the lowest column top around the vertex: a floor rather than the wall
    // above it. A top far above the vertex is an outer wall, drawn in the stock colour.
    int record = -1;
    float lowest = 3.0e38;
    for (int n = 0; n < 4; ++n) {
        int ci = i + (n & 1);
        int cj = j + (n >> 1);
        if (!inLattice(ci, cj))
            continue;
        uint id = columnOf(ci, cj);
        uint m = min(counts[id], 8u);
        if (m == 0u)
            continue;
        float top = spans[id * 8u + m - 1u].y;
        if (top < lowest) {
            lowest = top;
            record = topRecord[id];
        }
    }
    if (lowest < 3.0e38 && lowest > point.z + 1.5 * pitch * float(stride))
        record = -1;
    positions[vertex] = vec4(point, intBitsToFloat(record));
    normalSums[vertex] = ivec4(0);
}
