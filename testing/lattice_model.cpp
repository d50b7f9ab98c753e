/*
 * Rebuilds on the CPU the surface that a column-span grid should give, and compares quad meshes
 * with one another. The constructor, and then setSides when side grids are used, fix the lattice
 * sizes that the queries rely on. From there inside() classifies lattice points, quads() emits one
 * quad for each lattice edge whose two ends differ, cells() names the four cells around that edge,
 * and cellMean() places each cell's vertex. The free functions need only a QuadMesh: signed
 * volume, an edge balance check, and a comparison that ignores numbering and corner order.
 */
#include "testing/lattice_model.h"

#include <algorithm>
#include <cmath>
#include <utility>

namespace velmo::test {

// Keeps every stride-th fine column. dims is the fine count divided by stride, rounded up: 10 fine
// cells at level 2 (stride 4) give 9 / 4 + 1 = 3 lattice points, at fine cells 0, 4 and 8. The z
// count is rounded up too, so a last partial cell is kept.
LatticeModel::LatticeModel(int nx, int ny, const float min[3], const float max[3], float p, std::vector<float> s,
                           std::vector<std::uint32_t> c, int level)
    : stride(1 << level), pitch(p), spans(std::move(s)), counts(std::move(c))
{
    fine[0] = nx;
    fine[1] = ny;
    fine[2] = static_cast<int>(std::ceil((static_cast<double>(max[2]) - min[2]) / p));
    for (int k = 0; k < 3; ++k) {
        origin[k] = min[k];
        maximum[k] = max[k];
        dims[k] = (fine[k] - 1) / stride + 1;
    }
}

// Call it before any query, because it replaces the z cell count derived from the box with the
// side grid's own, and dims[2] with it. Both the loops in quads() and the outside test in inside()
// depend on that value.
void LatticeModel::setSides(SideColumns alongX, SideColumns alongY)
{
    fine[2] = alongX.height;
    dims[2] = (fine[2] - 1) / stride + 1;
    sides = {std::move(alongX), std::move(alongY)};
}

float LatticeModel::crossing(int g, int u, int v, bool upper, float low, float high) const
{
    const float middle = 0.5f * (low + high);
    // Each grid's (u, v) limits follow its own axis order: (y, z) for grid 0, (z, x) for grid 1,
    // (x, y) for the Z grid. Callers must pass indices in that order.
    const int limits[3][2] = {{dims[1], dims[2]}, {dims[2], dims[0]}, {dims[0], dims[1]}};
    if (u < 0 || v < 0 || u >= limits[g][0] || v >= limits[g][1])
        return middle;
    const int width = g == 2 ? fine[0] : sides[g].width;
    const std::vector<float>& s = g == 2 ? spans : sides[g].spans;
    const std::vector<std::uint32_t>& c = g == 2 ? counts : sides[g].counts;
    // Lattice indices are scaled to fine ones before addressing, since the columns are stored at
    // full resolution whatever the level.
    const std::size_t id = static_cast<std::size_t>(v * stride) * width + static_cast<std::size_t>(u * stride);
    // A column has room for 8 pairs in its 16 floats, so a larger count must not be followed past
    // them.
    const std::uint32_t n = std::min(c[id], 8u);
    float at = middle;
    float best = 3.0e38f;
    for (std::uint32_t k = 0; k < n; ++k) {
        // Pairs are stored as start, end. Going up the axis, material is left at a span's end and
        // entered at its start, hence callers pass whether the low point is inside as upper.
        const float e = s[16 * id + 2 * k + (upper ? 1 : 0)];
        // The interval is open below and closed above, so an end lying exactly on a lattice point
        // belongs to one edge only. With low 1 and high 2, ends at 1.2 and 1.6 give 1.6, being 0.1
        // from the middle instead of 0.3. On a tie the earlier span wins.
        if (e > low && e <= high && std::fabs(e - middle) < best) {
            best = std::fabs(e - middle);
            at = e;
        }
    }
    return at;
}

// A lattice point sits at the centre of the first fine cell of its block, not of the whole block.
// With origin 0, pitch 0.5 and stride 2, i = 3 is fine cell 6, from 3.0 to 3.5, so 3.25; a maximum
// of 3.2 clips the cell and gives 3.1. Indices beyond either end land half a pitch outside the
// box.
float LatticeModel::centreAt(int axis, int i) const
{
    if (i < 0)
        return origin[axis] - pitch * 0.5f;
    if (i >= dims[axis])
        return maximum[axis] + pitch * 0.5f;
    const float f = static_cast<float>(i * stride);
    const float low = origin[axis] + f * pitch;
    const float high = std::min(origin[axis] + (f + 1.0f) * pitch, maximum[axis]);
    return (low + high) * 0.5f;
}

// Decided by the Z columns alone, even with side grids set. Points outside the lattice count as
// empty, which is what closes the surface at the box faces. Both span ends count as material.
bool LatticeModel::inside(int i, int j, int k) const
{
    if (i < 0 || j < 0 || k < 0 || i >= dims[0] || j >= dims[1] || k >= dims[2])
        return false;
    const std::size_t id = static_cast<std::size_t>(j * stride) * fine[0] + static_cast<std::size_t>(i * stride);
    const float z = centreAt(2, k);
    for (std::uint32_t s = 0; s < std::min(counts[id], 8u); ++s)
        if (spans[16 * id + 2 * s] <= z && z <= spans[16 * id + 2 * s + 1])
            return true;
    return false;
}

std::vector<LatticeQuad> LatticeModel::quads() const
{
    std::vector<LatticeQuad> out;
    // Starting at -1 includes the edges that enter the lattice from outside. A single solid point
    // in a 1 x 1 x 1 lattice thus gives six quads, three entering it and three leaving it.
    for (int k = -1; k < dims[2]; ++k)
        for (int j = -1; j < dims[1]; ++j)
            for (int i = -1; i < dims[0]; ++i)
                for (int a = 0; a < 3; ++a) {
                    int e[3] = {i, j, k};
                    e[a] += 1;
                    const bool low = inside(i, j, k);
                    if (low != inside(e[0], e[1], e[2]))
                        out.push_back({{i, j, k}, a, low});
                }
    return out;
}

// Cell c spans lattice points c to c + 1, so the cells sharing an edge differ by -1 or 0 in the
// two other axes. For point (2, 3, 4) on axis 0 the ring is (2, 2, 3), (2, 3, 3), (2, 3, 4), (2,
// 2, 4). The order does not depend on lowInside.
std::array<std::array<int, 3>, 4> LatticeModel::cells(const LatticeQuad& q) const
{
    std::array<std::array<int, 3>, 4> c;
    const int pr[4][2] = {{0, 0}, {1, 0}, {1, 1}, {0, 1}};
    const auto [i, j, k] = q.point;
    for (int n = 0; n < 4; ++n) {
        const int p = pr[n][0];
        const int r = pr[n][1];
        if (q.axis == 0)
            c[n] = {i, j - 1 + p, k - 1 + r};
        else if (q.axis == 1)
            c[n] = {i - 1 + p, j, k - 1 + r};
        else
            c[n] = {i - 1 + p, j - 1 + r, k};
    }
    return c;
}

std::array<float, 3> LatticeModel::cellMean(const std::array<int, 3>& cell) const
{
    const auto [i, j, k] = cell;
    bool corner[8];
    for (int n = 0; n < 8; ++n)
        corner[n] = inside(i + (n & 1), j + ((n >> 1) & 1), k + (n >> 2));
    const float xs[2] = {centreAt(0, i), centreAt(0, i + 1)};
    const float ys[2] = {centreAt(1, j), centreAt(1, j + 1)};
    const float zs[2] = {centreAt(2, k), centreAt(2, k + 1)};
    std::vector<std::array<float, 3>> points;
    const bool withSides = !sides.empty();
    for (int n = 0; n < 4; ++n) {
        const int q = n & 1;
        const int r = n >> 1;
        bool lowIn = corner[2 * q + 4 * r];
        if (lowIn != corner[1 + 2 * q + 4 * r]) {
            // Side columns may hold no end in this interval although the Z grid sees a change;
            // crossing() then gives the midpoint, the same as without side grids.
            const float x = withSides ? crossing(0, j + q, k + r, lowIn, xs[0], xs[1]) : 0.5f * (xs[0] + xs[1]);
            points.push_back({x, ys[q], zs[r]});
        }
        lowIn = corner[q + 4 * r];
        if (lowIn != corner[q + 2 + 4 * r]) {
            const float y = withSides ? crossing(1, k + r, i + q, lowIn, ys[0], ys[1]) : 0.5f * (ys[0] + ys[1]);
            points.push_back({xs[q], y, zs[r]});
        }
    }
    for (int n = 0; n < 4; ++n) {
        const int p = n & 1;
        const int q = n >> 1;
        const bool lowIn = corner[p + 2 * q];
        if (lowIn != corner[p + 2 * q + 4])
            points.push_back({xs[p], ys[q], crossing(2, i + p, j + q, lowIn, zs[0], zs[1])});
    }
    // The cell's centre stands when no edge crosses.
    std::array<float, 3> mean = {0.5f * (xs[0] + xs[1]), 0.5f * (ys[0] + ys[1]), 0.5f * (zs[0] + zs[1])};
    if (!points.empty()) {
        double sum[3] = {};
        for (const auto& p : points)
            for (int a = 0; a < 3; ++a)
                sum[a] += p[a];
        for (int a = 0; a < 3; ++a)
            mean[a] = static_cast<float>(sum[a] / static_cast<double>(points.size()));
    }
    return mean;
}

// Sums signed tetrahedra from the origin. The result is independent of where the mesh lies only
// when it is closed, and its sign follows the winding.
double divergenceVolume(const QuadMesh& m)
{
    auto triple = [&](std::int32_t a, std::int32_t b, std::int32_t c) {
        const auto p = m.at(a);
        const auto q = m.at(b);
        const auto r = m.at(c);
        const double cx = static_cast<double>(q[1]) * r[2] - static_cast<double>(q[2]) * r[1];
        const double cy = static_cast<double>(q[2]) * r[0] - static_cast<double>(q[0]) * r[2];
        const double cz = static_cast<double>(q[0]) * r[1] - static_cast<double>(q[1]) * r[0];
        return (p[0] * cx + p[1] * cy + p[2] * cz) / 6.0;
    };
    double v = 0.0;
    for (std::size_t q = 0; q < m.quads(); ++q) {
        const std::int32_t* e = &m.indices[4 * q];
        v += triple(e[0], e[1], e[2]) + triple(e[0], e[2], e[3]);
    }
    return v;
}

// Adjacency goes by vertex index, so coincident vertices with different numbers do not join. An
// edge 3 to 7 needs another quad running 7 to 3 to return both balances to zero. An empty mesh
// passes.
bool closedAndOriented(const QuadMesh& m)
{
    std::map<std::pair<std::int32_t, std::int32_t>, int> edges;
    for (std::size_t q = 0; q < m.quads(); ++q)
        for (int c = 0; c < 4; ++c) {
            const std::int32_t a = m.indices[4 * q + c];
            const std::int32_t b = m.indices[4 * q + (c + 1) % 4];
            ++edges[{a, b}];
            --edges[{b, a}];
        }
    for (const auto& [edge, balance] : edges)
        if (balance != 0)
            return false;
    return true;
}

namespace {

// Vertex of b within tolerance of each vertex of a, -1 where none.
std::vector<std::int32_t> matchVertices(const QuadMesh& a, const QuadMesh& b, float tolerance)
{
    // Vertices within tolerance differ by at most a quarter bucket per axis, so they round to the
    // same or adjacent buckets and 27 lookups suffice. The tolerance must be above zero.
    const double cell = 4.0 * tolerance;
    auto bucket = [&](const std::array<float, 3>& p) {
        return std::array<std::int64_t, 3>{std::llround(p[0] / cell), std::llround(p[1] / cell),
                                           std::llround(p[2] / cell)};
    };
    std::map<std::array<std::int64_t, 3>, std::vector<std::int32_t>> grid;
    for (std::size_t v = 0; v < b.positions.size() / 4; ++v)
        grid[bucket(b.at(static_cast<std::int32_t>(v)))].push_back(static_cast<std::int32_t>(v));
    std::vector<std::int32_t> out(a.positions.size() / 4, -1);
    for (std::size_t v = 0; v < out.size(); ++v) {
        const auto p = a.at(static_cast<std::int32_t>(v));
        const auto c = bucket(p);
        for (int d = 0; d < 27 && out[v] < 0; ++d) {
            // Base-3 digits of d give the offsets: d = 5 is (+1, 0, -1).
            const auto it = grid.find({c[0] + d % 3 - 1, c[1] + (d / 3) % 3 - 1, c[2] + d / 9 - 1});
            if (it == grid.end())
                continue;
            for (std::int32_t w : it->second) {
                const auto q = b.at(w);
                if (std::fabs(p[0] - q[0]) <= tolerance && std::fabs(p[1] - q[1]) <= tolerance &&
                    std::fabs(p[2] - q[2]) <= tolerance) {
                    // The first vertex within tolerance is taken, not the nearest, so tolerance
                    // should stay well below the vertex spacing.
                    out[v] = w;
                    break;
                }
            }
        }
    }
    return out;
}

} // namespace

bool sameQuads(const QuadMesh& a, const QuadMesh& b, float tolerance, std::string* why)
{
    if (a.quads() != b.quads()) {
        if (why)
            *why = "quad counts " + std::to_string(a.quads()) + " and " + std::to_string(b.quads());
        return false;
    }
    // Quads of a are rewritten in b's numbering, so both sides can be compared as index sets.
    const std::vector<std::int32_t> map = matchVertices(a, b, tolerance);
    std::multiset<std::array<std::int32_t, 4>> left;
    std::multiset<std::array<std::int32_t, 4>> right;
    for (std::size_t q = 0; q < a.quads(); ++q) {
        std::array<std::int32_t, 4> k;
        for (int c = 0; c < 4; ++c) {
            k[c] = map[a.indices[4 * q + c]];
            if (k[c] < 0) {
                if (why) {
                    const auto p = a.at(a.indices[4 * q + c]);
                    *why = "no match for vertex at " + std::to_string(p[0]) + " " + std::to_string(p[1]) + " " +
                           std::to_string(p[2]);
                }
                return false;
            }
        }
        // Sorting drops the starting corner and also the winding, so a flipped quad still matches.
        // The multisets keep repeated quads distinct in number.
        std::sort(k.begin(), k.end());
        left.insert(k);
    }
    for (std::size_t q = 0; q < b.quads(); ++q) {
        std::array<std::int32_t, 4> k;
        std::copy_n(&b.indices[4 * q], 4, k.begin());
        std::sort(k.begin(), k.end());
        right.insert(k);
    }
    if (left != right && why)
        *why = "same counts, different quads";
    return left == right;
}

} // namespace velmo::test
