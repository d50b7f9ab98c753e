// Places one vertex per surface cell: at the mean of the cell's edge crossings, moved onto the
// planes measured at the span ends when sharp edges are kept, and takes the program record of
// the lowest column top around it for its colour.
layout(std430, binding = 12) readonly buffer TopRecords { int topRecord[]; };
layout(std430, binding = 18) readonly buffer VertexCells { uint vertexCells[]; };
layout(std430, binding = 10) writeonly buffer Positions { vec4 positions[]; };
layout(std430, binding = 11) writeonly buffer Normals { ivec4 normalSums[]; };
uniform int itemsValue;
uniform int sharpEdges;

// The span end of a kind (0 bottom, 1 top) of fine column (u, v) nearest target, within reach.
bool nearestEnd(int u, int v, int kind, float target, float reach, out float end)
{
    if (u < 0 || v < 0 || u >= fine.x || v >= fine.y)
        return false;
    uint id = uint(v) * uint(fine.x) + uint(u);
    uint n = min(counts[id], 8u);
    bool found = false;
    float best = reach;
    for (uint s = 0u; s < n; ++s) {
        vec2 span = spans[id * 8u + s];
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

// Slope of the surface across one axis of the grid at a crossing of fine column (u, v).
bool slopeAcross(int u, int v, ivec2 step, int kind, float e, out float slope)
{
    float left;
    float right;
    bool hasLeft = nearestEnd(u - step.x, v - step.y, kind, e, 3.0 * pitch, left);
    bool hasRight = nearestEnd(u + step.x, v + step.y, kind, e, 3.0 * pitch, right);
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
    // Edges along x and y: without side grids their crossings are the edge middles.
    for (int n = 0; n < 4; ++n) {
        int q = n & 1;
        int r = n >> 1;
        if (corner[2 * q + 4 * r] != corner[1 + 2 * q + 4 * r]) {
            points[count] = vec3(0.5 * (xs.x + xs.y), ys[q], zs[r]);
            oriented[count++] = false;
        }
        if (corner[q + 4 * r] != corner[q + 2 + 4 * r]) {
            points[count] = vec3(xs[q], 0.5 * (ys.x + ys.y), zs[r]);
            oriented[count++] = false;
        }
    }
    // Edges along z cross at span ends of the Z grid.
    for (int n = 0; n < 4; ++n) {
        int p = n & 1;
        int q = n >> 1;
        bool lowIn = corner[p + 2 * q];
        if (lowIn == corner[p + 2 * q + 4])
            continue;
        int kind = lowIn ? 1 : 0;
        float middle = 0.5 * (zs.x + zs.y);
        float z = middle;
        bool hit = false;
        if (inLattice(i + p, j + q)) {
            uint id = columnOf(i + p, j + q);
            uint m = min(counts[id], 8u);
            float best = 3.0e38;
            for (uint s = 0u; s < m; ++s) {
                vec2 span = spans[id * 8u + s];
                float e = kind == 1 ? span.y : span.x;
                if (e > zs.x && e <= zs.y && abs(e - middle) < best) {
                    best = abs(e - middle);
                    z = e;
                    hit = true;
                }
            }
        }
        points[count] = vec3(xs[p], ys[q], z);
        oriented[count] = false;
        if (hit && sharpEdges != 0) {
            int u = (i + p) * stride;
            int v = (j + q) * stride;
            float su;
            float sv;
            if (slopeAcross(u, v, ivec2(1, 0), kind, z, su) && slopeAcross(u, v, ivec2(0, 1), kind, z, sv)) {
                vec3 normal = normalize(vec3(-su, -sv, 1.0));
                normals[count] = kind == 0 ? -normal : normal;
                oriented[count] = true;
            }
        }
        ++count;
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
