// Smooth chunk meshes by surface nets over the distance field.
//
// A vertex sits inside every sampling cell that the surface crosses (the mean of its edge
// crossings); each crossing between an inside and an outside sample becomes a quad over the four
// cells around it. Refinement r puts r samples on each voxel edge, interpolated trilinearly.
#include <algorithm>
#include <cmath>
#include <limits>
#include <memory>

#include "stock_engine/stock_engine.h"

using velmo::MeshInputVertex;

double StockEngine::voxelSample(int64_t i, int64_t j, int64_t k) const
{
    const double half = voxelSize * 0.5;
    if (i < 0 || j < 0 || k < 0 || i >= nx || j >= ny || k >= nz)
        return half;
    const size_t idx = size_t(linearIndex(i, j, k));
    if (distanceField.size() == occupancy.size())
        return distanceField[idx];
    return occupancy[idx] ? -half : half;
}

double StockEngine::voxelSampleTrilinear(double x, double y, double z) const
{
    if (x < 0 || y < 0 || z < 0 || x > double(nx - 1) || y > double(ny - 1) || z > double(nz - 1))
        return voxelSize * 0.5;
    const double fx0 = std::floor(x), fy0 = std::floor(y), fz0 = std::floor(z);
    const int64_t x0 = int64_t(fx0), y0 = int64_t(fy0), z0 = int64_t(fz0);
    const int64_t x1 = std::min<int64_t>(x0 + 1, nx - 1), y1 = std::min<int64_t>(y0 + 1, ny - 1),
                  z1 = std::min<int64_t>(z0 + 1, nz - 1);
    const double tx = x - fx0, ty = y - fy0, tz = z - fz0;
    const double c00 = voxelSample(x0, y0, z0) * (1 - tx) + voxelSample(x1, y0, z0) * tx;
    const double c10 = voxelSample(x0, y1, z0) * (1 - tx) + voxelSample(x1, y1, z0) * tx;
    const double c01 = voxelSample(x0, y0, z1) * (1 - tx) + voxelSample(x1, y0, z1) * tx;
    const double c11 = voxelSample(x0, y1, z1) * (1 - tx) + voxelSample(x1, y1, z1) * tx;
    const double c0 = c00 * (1 - ty) + c10 * ty;
    const double c1 = c01 * (1 - ty) + c11 * ty;
    return c0 * (1 - tz) + c1 * tz;
}

namespace {

struct DualVertex {
    double p[3];
    double n[3];
};

// Corner (dx, dy, dz) of a cell is bit dx | dy << 1 | dz << 2.
constexpr int kEdges[12][2] = {{0, 1}, {2, 3}, {4, 5}, {6, 7},  // along x
                               {0, 2}, {1, 3}, {4, 6}, {5, 7},  // along y
                               {0, 4}, {1, 5}, {2, 6}, {3, 7}}; // along z

// Dual vertex from the eight corner values of cell (a, b, c) in sample units; r scales to voxels.
bool dualVertex(const StockEngine& e, const double v[8], int64_t a, int64_t b, int64_t c, int r, DualVertex& out)
{
    int inside = 0;
    for (int i = 0; i < 8; ++i)
        inside += v[i] < 0;
    if (inside == 0 || inside == 8)
        return false;
    double m[3] = {0, 0, 0};
    int crossings = 0;
    for (const auto& edge : kEdges) {
        const double f = v[edge[0]], g = v[edge[1]];
        if ((f < 0) == (g < 0))
            continue;
        const double s = std::fabs(f - g) > 1e-15 ? std::clamp(f / (f - g), 0.0, 1.0) : 0.5;
        for (int ax = 0; ax < 3; ++ax) {
            const double lo = double((edge[0] >> ax) & 1), hi = double((edge[1] >> ax) & 1);
            m[ax] += lo + s * (hi - lo);
        }
        ++crossings;
    }
    const double base[3] = {double(a), double(b), double(c)};
    for (int ax = 0; ax < 3; ++ax)
        out.p[ax] = e.gridMin[ax] + ((base[ax] + m[ax] / crossings) / r + 0.5) * e.voxelSize;
    double g[3] = {0, 0, 0};
    for (int ax = 0; ax < 3; ++ax)
        for (int i = 0; i < 8; ++i)
            if ((i >> ax) & 1)
                g[ax] += v[i] - v[i & ~(1 << ax)];
    const double len = std::sqrt(g[0] * g[0] + g[1] * g[1] + g[2] * g[2]);
    if (len <= 1e-12) {
        out.n[0] = out.n[1] = 0;
        out.n[2] = 1;
    } else {
        for (int ax = 0; ax < 3; ++ax)
            out.n[ax] = g[ax] / len;
    }
    return true;
}

constexpr int kDirs[6][3] = {{-1, 0, 0}, {1, 0, 0}, {0, -1, 0}, {0, 1, 0}, {0, 0, -1}, {0, 0, 1}};

// The quad of the crossing from inside sample (a, b, c) in direction d, if all four cells have
// a vertex; `vertexOf` answers the dual vertex of a cell.
template <class VertexOf>
void emitQuad(int64_t a, int64_t b, int64_t c, int d, VertexOf&& vertexOf, std::vector<MeshInputVertex>& out)
{
    const int* dir = kDirs[d];
    int64_t cells[4][3];
    if (dir[0]) {
        const int64_t u = std::min(a, a + dir[0]);
        const int64_t t[4][3] = {{u, b - 1, c - 1}, {u, b, c - 1}, {u, b, c}, {u, b - 1, c}};
        std::copy(&t[0][0], &t[0][0] + 12, &cells[0][0]);
    } else if (dir[1]) {
        const int64_t v = std::min(b, b + dir[1]);
        const int64_t t[4][3] = {{a - 1, v, c - 1}, {a - 1, v, c}, {a, v, c}, {a, v, c - 1}};
        std::copy(&t[0][0], &t[0][0] + 12, &cells[0][0]);
    } else {
        const int64_t w = std::min(c, c + dir[2]);
        const int64_t t[4][3] = {{a - 1, b - 1, w}, {a, b - 1, w}, {a, b, w}, {a - 1, b, w}};
        std::copy(&t[0][0], &t[0][0] + 12, &cells[0][0]);
    }
    DualVertex q[4];
    for (int i = 0; i < 4; ++i)
        if (!vertexOf(cells[i][0], cells[i][1], cells[i][2], q[i]))
            return;
    // The table lists the cells counter-clockwise about the positive axis, so a crossing towards
    // a negative direction is wound the other way. Deciding this from the order rather than from
    // the first triangle's normal keeps folded quads oriented like their neighbours, which keeps
    // the mesh closed and consistently oriented.
    int order[4] = {0, 1, 2, 3};
    if (dir[0] + dir[1] + dir[2] < 0) {
        order[1] = 3;
        order[3] = 1;
    }
    auto vertex = [&](int i) {
        const DualVertex& s = q[order[i]];
        return MeshInputVertex{float(s.p[0]), float(s.p[1]), float(s.p[2]),
                               float(s.n[0]), float(s.n[1]), float(s.n[2])};
    };
    out.insert(out.end(), {vertex(0), vertex(1), vertex(2), vertex(0), vertex(2), vertex(3)});
}

struct ChunkBox {
    int64_t i0, i1, j0, j1, k0, k1; // voxel range, end exclusive
};

bool decodeChunk(const StockEngine& e, uint64_t id, ChunkBox& box)
{
    if (!e.hasGrid())
        return false;
    const uint64_t ncx = uint64_t(e.nx + 15) / 16, ncy = uint64_t(e.ny + 15) / 16, ncz = uint64_t(e.nz + 15) / 16;
    const uint64_t cx = id % ncx, cy = (id / ncx) % ncy, cz = id / (ncx * ncy);
    if (cz >= ncz) // compared as chunk indices: a huge id never wraps into the grid
        return false;
    box.i0 = int64_t(cx * 16);
    box.j0 = int64_t(cy * 16);
    box.k0 = int64_t(cz * 16);
    box.i1 = std::min<int64_t>(box.i0 + 16, e.nx);
    box.j1 = std::min<int64_t>(box.j0 + 16, e.ny);
    box.k1 = std::min<int64_t>(box.k0 + 16, e.nz);
    return true;
}

bool isOccupied(const StockEngine& e, int64_t i, int64_t j, int64_t k)
{
    return i >= 0 && j >= 0 && k >= 0 && i < e.nx && j < e.ny && k < e.nz &&
           e.occupancy[size_t(e.linearIndex(i, j, k))];
}

// Dual vertices of the cells of one chunk, each computed once: a vertex serves up to twelve quads.
class CellVertices {
public:
    CellVertices(int64_t lo0, int64_t lo1, int64_t lo2, int64_t n0, int64_t n1, int64_t n2)
        : lo_{lo0, lo1, lo2}, size_{n0, n1, n2}, slots_(size_t(n0 * n1 * n2), kUnknown)
    {
    }

    template <class Compute>
    bool get(int64_t a, int64_t b, int64_t c, DualVertex& out, Compute&& compute)
    {
        const int64_t x = a - lo_[0], y = b - lo_[1], z = c - lo_[2];
        if (x < 0 || y < 0 || z < 0 || x >= size_[0] || y >= size_[1] || z >= size_[2])
            return compute(a, b, c, out);
        int32_t& slot = slots_[size_t(x + size_[0] * (y + size_[1] * z))];
        if (slot == kUnknown) {
            DualVertex v;
            if (compute(a, b, c, v)) {
                slot = int32_t(vertices_.size());
                vertices_.push_back(v);
            } else {
                slot = kNone;
            }
        }
        if (slot < 0)
            return false;
        out = vertices_[size_t(slot)];
        return true;
    }

private:
    static constexpr int32_t kUnknown = -2, kNone = -1;
    int64_t lo_[3];
    int64_t size_[3];
    std::vector<int32_t> slots_;
    std::vector<DualVertex> vertices_;
};

void buildCoarse(const StockEngine& e, const ChunkBox& box, std::vector<MeshInputVertex>& out)
{
    const bool hasDistance = e.distanceField.size() == e.occupancy.size();
    auto compute = [&](int64_t a, int64_t b, int64_t c, DualVertex& v) {
        double s[8];
        if (hasDistance && a >= 0 && b >= 0 && c >= 0 && a + 1 < e.nx && b + 1 < e.ny && c + 1 < e.nz) {
            const float* f = e.distanceField.data() + e.linearIndex(a, b, c);
            const int64_t sy = e.nx, sz = int64_t(e.nx) * e.ny;
            const int64_t offset[8] = {0, 1, sy, sy + 1, sz, sz + 1, sz + sy, sz + sy + 1};
            for (int i = 0; i < 8; ++i)
                s[i] = f[offset[i]];
        } else {
            for (int i = 0; i < 8; ++i)
                s[i] = e.voxelSample(a + (i & 1), b + ((i >> 1) & 1), c + ((i >> 2) & 1));
        }
        return dualVertex(e, s, a, b, c, 1, v);
    };
    CellVertices cells(box.i0 - 1, box.j0 - 1, box.k0 - 1, box.i1 - box.i0 + 1, box.j1 - box.j0 + 1,
                       box.k1 - box.k0 + 1);
    auto vertexOf = [&](int64_t a, int64_t b, int64_t c, DualVertex& v) { return cells.get(a, b, c, v, compute); };
    const uint8_t* occ = e.occupancy.data();
    const int64_t stride[3] = {1, e.nx, int64_t(e.nx) * e.ny};
    for (int64_t k = box.k0; k < box.k1; ++k)
        for (int64_t j = box.j0; j < box.j1; ++j) {
            const bool rowInterior = j > 0 && j + 1 < e.ny && k > 0 && k + 1 < e.nz;
            const int64_t base = e.linearIndex(0, j, k);
            for (int64_t i = box.i0; i < box.i1; ++i) {
                const int64_t idx = base + i;
                if (!occ[idx])
                    continue;
                if (rowInterior && i > 0 && i + 1 < e.nx) {
                    // Away from the grid's faces every neighbour is in the grid.
                    for (int d = 0; d < 6; ++d)
                        if (!occ[idx + (d & 1 ? 1 : -1) * stride[d >> 1]])
                            emitQuad(i, j, k, d, vertexOf, out);
                    continue;
                }
                for (int d = 0; d < 6; ++d)
                    if (!isOccupied(e, i + kDirs[d][0], j + kDirs[d][1], k + kDirs[d][2]))
                        emitQuad(i, j, k, d, vertexOf, out);
            }
        }
}

// Trilinear samples of one chunk at refinement r, computed once each and kept for the call.
class RefinedSamples {
public:
    RefinedSamples(const StockEngine& e, const ChunkBox& box, int r)
        : e_(e), r_(r), lo_{r * box.i0 - 1, r * box.j0 - 1, r * box.k0 - 1}
    {
        size_[0] = r * (box.i1 - box.i0) + 3;
        size_[1] = r * (box.j1 - box.j0) + 3;
        size_[2] = r * (box.k1 - box.k0) + 3;
        const size_t n = size_t(size_[0] * size_[1] * size_[2]);
        values_.reset(new double[n]);
        known_.assign(n, 0);
    }

    double at(int64_t a, int64_t b, int64_t c)
    {
        const int64_t x = a - lo_[0], y = b - lo_[1], z = c - lo_[2];
        if (x < 0 || y < 0 || z < 0 || x >= size_[0] || y >= size_[1] || z >= size_[2])
            return trilinear(a, b, c);
        const size_t i = size_t(x + size_[0] * (y + size_[1] * z));
        if (!known_[i]) {
            values_[i] = trilinear(a, b, c);
            known_[i] = 1;
        }
        return values_[i];
    }

private:
    double trilinear(int64_t a, int64_t b, int64_t c) const
    {
        return e_.voxelSampleTrilinear(double(a) / r_, double(b) / r_, double(c) / r_);
    }

    const StockEngine& e_;
    int r_;
    int64_t lo_[3];
    int64_t size_[3];
    std::unique_ptr<double[]> values_;
    std::vector<uint8_t> known_;
};

void buildRefined(const StockEngine& e, const ChunkBox& box, int r, std::vector<MeshInputVertex>& out)
{
    // Sign check over the chunk with a one-voxel margin: no sign change, no surface.
    bool sawInside = false, sawOutside = false;
    for (int64_t k = box.k0 - 1; k <= std::min<int64_t>(box.k0 + 17, e.nz) && !(sawInside && sawOutside); ++k)
        for (int64_t j = box.j0 - 1; j <= std::min<int64_t>(box.j0 + 17, e.ny) && !(sawInside && sawOutside); ++j)
            for (int64_t i = box.i0 - 1; i <= std::min<int64_t>(box.i0 + 17, e.nx); ++i) {
                if (e.voxelSample(i, j, k) < 0)
                    sawInside = true;
                else
                    sawOutside = true;
                if (sawInside && sawOutside)
                    break;
            }
    if (!(sawInside && sawOutside))
        return;

    // Only voxels next to a change of insideness are refined. Insideness of the chunk and a
    // one-voxel margin is read once (outside the grid counts as outside).
    uint8_t inside[18 * 18 * 18];
    for (int64_t z = 0; z < 18; ++z)
        for (int64_t y = 0; y < 18; ++y)
            for (int64_t x = 0; x < 18; ++x)
                inside[(z * 18 + y) * 18 + x] = e.voxelSample(box.i0 - 1 + x, box.j0 - 1 + y, box.k0 - 1 + z) < 0;
    uint8_t mask[16 * 16 * 16] = {};
    for (int64_t k = box.k0; k < box.k1; ++k)
        for (int64_t j = box.j0; j < box.j1; ++j)
            for (int64_t i = box.i0; i < box.i1; ++i) {
                const int64_t x = i - box.i0 + 1, y = j - box.j0 + 1, z = k - box.k0 + 1;
                const uint8_t in = inside[(z * 18 + y) * 18 + x];
                bool differs = false;
                for (int64_t dz = -1; dz <= 1 && !differs; ++dz)
                    for (int64_t dy = -1; dy <= 1 && !differs; ++dy) {
                        const uint8_t* row = inside + ((z + dz) * 18 + (y + dy)) * 18 + x;
                        differs = row[-1] != in || row[0] != in || row[1] != in;
                    }
                if (differs)
                    mask[(k - box.k0) * 256 + (j - box.j0) * 16 + (i - box.i0)] = 1;
            }

    RefinedSamples samples(e, box, r);
    auto compute = [&](int64_t a, int64_t b, int64_t c, DualVertex& v) {
        double s[8];
        for (int i = 0; i < 8; ++i)
            s[i] = samples.at(a + (i & 1), b + ((i >> 1) & 1), c + ((i >> 2) & 1));
        return dualVertex(e, s, a, b, c, r, v);
    };
    CellVertices cells(r * box.i0 - 1, r * box.j0 - 1, r * box.k0 - 1, r * (box.i1 - box.i0) + 1,
                       r * (box.j1 - box.j0) + 1, r * (box.k1 - box.k0) + 1);
    auto vertexOf = [&](int64_t a, int64_t b, int64_t c, DualVertex& v) { return cells.get(a, b, c, v, compute); };
    // Samples in c, b, a order; whole voxels outside the mask are stepped over at once.
    const int64_t width = box.i1 - box.i0;
    for (int64_t c = r * box.k0; c < r * box.k1; ++c)
        for (int64_t b = r * box.j0; b < r * box.j1; ++b) {
            const uint8_t* maskRow = mask + (c / r - box.k0) * 256 + (b / r - box.j0) * 16;
            for (int64_t ii = 0; ii < width; ++ii) {
                if (!maskRow[ii])
                    continue;
                for (int64_t a = r * (box.i0 + ii); a < r * (box.i0 + ii + 1); ++a) {
                    if (!(samples.at(a, b, c) < 0))
                        continue;
                    for (int d = 0; d < 6; ++d)
                        if (!(samples.at(a + kDirs[d][0], b + kDirs[d][1], c + kDirs[d][2]) < 0))
                            emitQuad(a, b, c, d, vertexOf, out);
                }
            }
        }
}

} // namespace

void StockEngine::voxelBuildChunkMesh(uint64_t chunkId, std::vector<MeshInputVertex>& out) const
{
    out.clear();
    ChunkBox box;
    if (!decodeChunk(*this, chunkId, box))
        return;
    if (refinement <= 1)
        buildCoarse(*this, box, out);
    else
        buildRefined(*this, box, refinement, out);
}

int64_t StockEngine::copyChunkMesh(uint64_t chunkId, float* vertices, size_t capacity)
{
    if (!(vertices && chunkCacheValid && cachedChunkId == chunkId)) {
        chunkCacheValid = 0;
        voxelBuildChunkMesh(chunkId, chunkCache);
        cachedChunkId = chunkId;
        chunkCacheValid = 1;
        if (!vertices)
            return int64_t(chunkCache.size());
    }
    const size_t count = chunkCache.size();
    if (capacity > 0) {
        std::copy_n(reinterpret_cast<const float*>(chunkCache.data()), std::min(capacity, count) * 6, vertices);
        chunkCacheValid = 0;
    }
    return int64_t(count);
}

bool StockEngine::setSurfaceRefinement(int value)
{
    if (value < 1 || value > 4)
        return false;
    if (value != refinement) {
        refinement = value;
        voxelMarkAllChunksDirty();
    }
    return true;
}
