// The voxel grid: set-up, the three stock initialisers, read-only queries and snapshots.
#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstring>
#include <limits>
#include <new>
#include <unordered_set>
#include <utility>
#include <vector>

#include "stock_engine/stock_engine.h"

using velmo::Vec3;

namespace {

bool allFinite(const double* v, size_t n)
{
    for (size_t i = 0; i < n; ++i)
        if (!std::isfinite(v[i]))
            return false;
    return true;
}

// Voxel count along one axis, checked in double before any integer conversion.
bool axisCount(double lo, double hi, double h, int32_t& n)
{
    if (!(lo < hi))
        return false;
    const double c = std::ceil((hi - lo) / h);
    if (!std::isfinite(c) || c < 1.0 || c > double(std::numeric_limits<int32_t>::max()))
        return false;
    n = static_cast<int32_t>(c);
    return true;
}

// The engine stores and hands out grid values as floats: the half-voxel distances, the voxel
// centres, the corners of the mesh faces. Each must stay finite as a float, out to the far end
// of the grid (which may lie up to one voxel past the maximum passed in).
bool floatFinite(double v)
{
    return std::fabs(v) <= double(std::numeric_limits<float>::max());
}

bool gridFitsFloats(const double min[3], const double max[3], double h, const int32_t n[3])
{
    if (!floatFinite(h))
        return false;
    for (int a = 0; a < 3; ++a)
        if (!floatFinite(min[a]) || !floatFinite(max[a]) || !floatFinite(min[a] + double(n[a]) * h))
            return false;
    return true;
}

constexpr double kDegToRad = 3.141592653589793 / 180.0;

Vec3 rotX(Vec3 p, double a)
{
    const double c = std::cos(a), s = std::sin(a);
    return {p.x, c * p.y - s * p.z, s * p.y + c * p.z};
}
Vec3 rotY(Vec3 p, double a)
{
    const double c = std::cos(a), s = std::sin(a);
    return {c * p.x + s * p.z, p.y, -s * p.x + c * p.z};
}
Vec3 rotZ(Vec3 p, double a)
{
    const double c = std::cos(a), s = std::sin(a);
    return {c * p.x - s * p.y, s * p.x + c * p.y, p.z};
}

// Takes the engine's grid and everything derived from it aside, leaving the engine without a grid,
// and puts it back unless the new grid is committed: an initialiser that fails, by a refused argument
// or by running out of memory, leaves the engine exactly as it was.
class GridBackup {
public:
    explicit GridBackup(StockEngine& e) noexcept : e_(e) { exchange(); }
    ~GridBackup()
    {
        if (!committed_)
            exchange();
    }
    GridBackup(const GridBackup&) = delete;
    GridBackup& operator=(const GridBackup&) = delete;
    void commit() noexcept { committed_ = true; }

private:
    void exchange() noexcept
    {
        using std::swap;
        swap(gridMin, e_.gridMin);
        swap(gridMax, e_.gridMax);
        swap(voxelSize, e_.voxelSize);
        swap(nx, e_.nx);
        swap(ny, e_.ny);
        swap(nz, e_.nz);
        occupancy.swap(e_.occupancy);
        distanceField.swap(e_.distanceField);
        swap(occupiedCount, e_.occupiedCount);
        surfaceFlags.swap(e_.surfaceFlags);
        surfaceChanges.swap(e_.surfaceChanges);
        blockyMesh.swap(e_.blockyMesh);
        swap(blockyMeshDirty, e_.blockyMeshDirty);
        dirtyChunks.swap(e_.dirtyChunks);
        chunkCache.swap(e_.chunkCache);
        swap(cachedChunkId, e_.cachedChunkId);
        swap(chunkCacheValid, e_.chunkCacheValid);
    }

    StockEngine& e_;
    bool committed_ = false;
    // A fresh engine's values: what the engine holds while the backup has its grid.
    double gridMin[3] = {0, 0, 0};
    double gridMax[3] = {0, 0, 0};
    double voxelSize = 1.0;
    int32_t nx = 0, ny = 0, nz = 0;
    std::vector<uint8_t> occupancy;
    std::vector<float> distanceField;
    int64_t occupiedCount = 0;
    std::vector<uint8_t> surfaceFlags;
    std::vector<velmo::SurfaceChange> surfaceChanges;
    std::vector<velmo::MeshInputVertex> blockyMesh;
    uint8_t blockyMeshDirty = 1;
    std::unordered_set<uint64_t> dirtyChunks;
    std::vector<velmo::MeshInputVertex> chunkCache;
    uint64_t cachedChunkId = 0;
    uint8_t chunkCacheValid = 0;
};

} // namespace

void StockEngine::dropGrid()
{
    std::vector<uint8_t>().swap(occupancy);
    std::vector<float>().swap(distanceField);
    std::vector<uint8_t>().swap(surfaceFlags);
    surfaceChanges.clear();
    blockyMesh.clear();
    blockyMeshDirty = 1;
    dirtyChunks.clear();
    chunkCache.clear();
    chunkCacheValid = 0;
    nx = ny = nz = 0;
    occupiedCount = 0;
    for (int a = 0; a < 3; ++a)
        gridMin[a] = gridMax[a] = 0;
    voxelSize = 1.0;
}

bool StockEngine::voxelSetupGrid(const double min[3], const double max[3], double h)
{
    if (!(h > 0) || !std::isfinite(h) || !allFinite(min, 3) || !allFinite(max, 3))
        return false;
    int32_t n[3];
    for (int a = 0; a < 3; ++a)
        if (!axisCount(min[a], max[a], h, n[a]))
            return false;
    if (!gridFitsFloats(min, max, h, n))
        return false;
    // Each count is below 2^31, so the product is exact enough in double to compare with the cap.
    if (double(n[0]) * double(n[1]) * double(n[2]) > double(velmo::kMaxVoxels))
        return false;
    const int64_t total = int64_t(n[0]) * n[1] * n[2];

    // The initialisers keep the old grid aside until the new one is complete.
    dropGrid();
    occupancy.assign(size_t(total), 0);
    distanceField.assign(size_t(total), static_cast<float>(h * 0.5));
    for (int a = 0; a < 3; ++a) {
        gridMin[a] = min[a];
        gridMax[a] = max[a];
    }
    voxelSize = h;
    nx = n[0];
    ny = n[1];
    nz = n[2];
    occupiedCount = 0;
    voxelMarkAllChunksDirty();
    return true;
}

void StockEngine::voxelResetDistance()
{
    const float inside = static_cast<float>(-(voxelSize * 0.5));
    const float outside = static_cast<float>(voxelSize * 0.5);
    distanceField.resize(occupancy.size());
    const size_t n = occupancy.size();
    for (size_t i = 0; i < n; ++i)
        distanceField[i] = occupancy[i] ? inside : outside;
}

bool StockEngine::initializeBox(const double min[3], const double max[3], double h)
{
    GridBackup backup(*this);
    if (!voxelSetupGrid(min, max, h))
        return false;
    std::fill(occupancy.begin(), occupancy.end(), uint8_t(1));
    occupiedCount = voxelCount();
    voxelResetDistance();
    backup.commit();
    return true;
}

bool StockEngine::initializeMesh(const double* tri, size_t count, double h)
{
    GridBackup backup(*this);
    if (count == 0 || count > std::numeric_limits<size_t>::max() / 9 || !allFinite(tri, count * 9))
        return false;
    double lo[3], hi[3];
    for (int a = 0; a < 3; ++a)
        lo[a] = hi[a] = tri[a];
    for (size_t c = 0; c < count * 3; ++c)
        for (int a = 0; a < 3; ++a) {
            lo[a] = std::min(lo[a], tri[c * 3 + a]);
            hi[a] = std::max(hi[a], tri[c * 3 + a]);
        }
    if (!voxelSetupGrid(lo, hi, h))
        return false;
    try {
        const double eps = std::max(h * 1e-7, 1e-9);

        // Each row only tests the triangles whose (y, z) extent, grown by what the barycentric
        // tolerance can reach, covers the row: the same crossings as testing every triangle.
        struct Candidate {
            size_t index;
            double det;
            int32_t j0, j1, k0, k1;
        };
        // Coincident triangles (the same three corners, in any order) give the same crossing in
        // every row they cross, which the merge below keeps once: only the first of them is
        // tested, so stacked copies cost no more per row than one.
        std::vector<std::array<double, 9>> keys(count);
        std::vector<size_t> order(count);
        for (size_t t = 0; t < count; ++t) {
            std::array<std::array<double, 3>, 3> corners;
            for (int c = 0; c < 3; ++c)
                for (int a = 0; a < 3; ++a)
                    corners[size_t(c)][size_t(a)] = tri[t * 9 + size_t(c) * 3 + size_t(a)];
            std::sort(corners.begin(), corners.end());
            for (int c = 0; c < 3; ++c)
                for (int a = 0; a < 3; ++a)
                    keys[t][size_t(c) * 3 + size_t(a)] = corners[size_t(c)][size_t(a)];
            order[t] = t;
        }
        std::stable_sort(order.begin(), order.end(), [&](size_t x, size_t y) { return keys[x] < keys[y]; });
        std::vector<uint8_t> repeated(count, 0);
        for (size_t e = 1; e < count; ++e)
            if (keys[order[e]] == keys[order[e - 1]])
                repeated[order[e]] = 1;
        std::vector<std::array<double, 9>>().swap(keys);
        std::vector<size_t>().swap(order);

        std::vector<Candidate> cands;
        for (size_t t = 0; t < count; ++t) {
            if (repeated[t])
                continue;
            const double* A = tri + t * 9;
            const double* B = A + 3;
            const double* C = A + 6;
            const double det = (A[2] - C[2]) * (B[1] - C[1]) + (C[2] - B[2]) * (A[1] - C[1]);
            if (std::fabs(det) < eps)
                continue;
            const double ylo = std::min({A[1], B[1], C[1]}), yhi = std::max({A[1], B[1], C[1]});
            const double zlo = std::min({A[2], B[2], C[2]}), zhi = std::max({A[2], B[2], C[2]});
            const double margin = 4.0 * eps * ((yhi - ylo) + (zhi - zlo)) + 1e-9 * h;
            auto rowRange = [&](double a, double b, double g0, int32_t n, int32_t& r0, int32_t& r1) {
                const double f0 = std::ceil((a - margin - g0) / h - 0.5);
                const double f1 = std::floor((b + margin - g0) / h - 0.5);
                r0 = int32_t(std::clamp(f0, 0.0, double(n)));
                r1 = int32_t(std::clamp(f1, -1.0, double(n - 1)));
                return r0 <= r1;
            };
            Candidate c{t, det, 0, 0, 0, 0};
            if (rowRange(ylo, yhi, gridMin[1], ny, c.j0, c.j1) && rowRange(zlo, zhi, gridMin[2], nz, c.k0, c.k1))
                cands.push_back(c);
        }
        std::sort(cands.begin(), cands.end(), [](const Candidate& a, const Candidate& b) { return a.k0 < b.k0; });

        std::vector<size_t> active;                   // indices into cands whose z rows include k
        std::vector<size_t> rowStart(size_t(ny) + 1); // entries can pass 2^32 in a slab
        std::vector<uint32_t> rowList;
        std::vector<double> xs;
        xs.reserve(64);
        size_t nextCand = 0;
        int64_t occupied = 0;
        for (int32_t k = 0; k < nz; ++k) {
            active.erase(std::remove_if(active.begin(), active.end(), [&](size_t a) { return cands[a].k1 < k; }),
                         active.end());
            while (nextCand < cands.size() && cands[nextCand].k0 <= k) {
                if (cands[nextCand].k1 >= k)
                    active.push_back(nextCand);
                ++nextCand;
            }
            if (active.empty())
                continue;
            // Bucket the slab's triangles by row (counting sort keeps input order inside a row).
            std::fill(rowStart.begin(), rowStart.end(), size_t(0));
            for (size_t a : active)
                for (int32_t j = cands[a].j0; j <= cands[a].j1; ++j)
                    ++rowStart[size_t(j) + 1];
            for (int32_t j = 0; j < ny; ++j)
                rowStart[size_t(j) + 1] += rowStart[size_t(j)];
            rowList.resize(rowStart[size_t(ny)]);
            std::vector<size_t> fill(rowStart.begin(), rowStart.end() - 1);
            for (size_t a : active)
                for (int32_t j = cands[a].j0; j <= cands[a].j1; ++j)
                    rowList[fill[size_t(j)]++] = uint32_t(a);

            const double z = gridMin[2] + (k + 0.5) * h;
            for (int32_t j = 0; j < ny; ++j) {
                if (rowStart[size_t(j)] == rowStart[size_t(j) + 1])
                    continue;
                const double y = gridMin[1] + (j + 0.5) * h;
                xs.clear();
                setupWork += rowStart[size_t(j) + 1] - rowStart[size_t(j)];
                for (size_t e = rowStart[size_t(j)]; e < rowStart[size_t(j) + 1]; ++e) {
                    const Candidate& c = cands[rowList[e]];
                    const double* A = tri + c.index * 9;
                    const double* B = A + 3;
                    const double* C = A + 6;
                    const double dy = y - C[1];
                    const double dz = z - C[2];
                    const double wA = ((B[1] - C[1]) * dz + (C[2] - B[2]) * dy) / c.det;
                    const double wB = ((C[1] - A[1]) * dz + (A[2] - C[2]) * dy) / c.det;
                    const double wC = 1.0 - wA - wB;
                    if (wA >= -eps && wB >= -eps && wC >= -eps)
                        xs.push_back(wA * A[0] + wB * B[0] + wC * C[0]);
                }
                if (xs.empty())
                    continue;
                std::sort(xs.begin(), xs.end());
                size_t kept = 1;
                for (size_t e = 1; e < xs.size(); ++e)
                    if (!(std::fabs(xs[e] - xs[kept - 1]) <= eps))
                        xs[kept++] = xs[e];
                // Material where an odd number of kept crossings lies beyond the centre.
                uint8_t* row = occupancy.data() + linearIndex(0, j, k);
                size_t beyond = 0; // crossings <= centre so far
                for (int32_t i = 0; i < nx; ++i) {
                    const double cx = gridMin[0] + (i + 0.5) * h;
                    while (beyond < kept && !(xs[beyond] > cx))
                        ++beyond;
                    if ((kept - beyond) & 1u) {
                        row[i] = 1;
                        ++occupied;
                    }
                }
            }
        }
        occupiedCount = occupied;
        voxelResetDistance();
    } catch (const std::bad_alloc&) {
        dropGrid();
        throw;
    }
    backup.commit();
    return true;
}

bool StockEngine::initializePrimitive(int kind, const double origin[3], const double size[3],
                                      const double anglesDeg[3], double innerDiameter, double h)
{
    GridBackup backup(*this);
    if (kind < 0 || kind > 2 || !allFinite(origin, 3) || !allFinite(size, 3) || !allFinite(anglesDeg, 3) ||
        !std::isfinite(innerDiameter))
        return false;
    if (!(size[0] > 0) || !(size[1] > 0) || !(size[2] > 0))
        return false;
    const double a0 = anglesDeg[0] * kDegToRad, a1 = anglesDeg[1] * kDegToRad, a2 = anglesDeg[2] * kDegToRad;
    const Vec3 o = velmo::toVec3(origin);
    double lo[3], hi[3];
    for (int c = 0; c < 8; ++c) {
        const Vec3 q{(c & 1) ? size[0] : 0.0, (c & 2) ? size[1] : 0.0, (c & 4) ? size[2] : 0.0};
        const Vec3 w = o + rotZ(rotY(rotX(q, a0), a1), a2);
        const double p[3] = {w.x, w.y, w.z};
        for (int a = 0; a < 3; ++a) {
            lo[a] = c == 0 ? p[a] : std::min(lo[a], p[a]);
            hi[a] = c == 0 ? p[a] : std::max(hi[a], p[a]);
        }
    }
    if (!voxelSetupGrid(lo, hi, h))
        return false;
    const double sx = size[0], sy = size[1], sz = size[2];
    const double R = std::min(sx, sy) / 2;
    const double r = std::max(innerDiameter / 2, 0.0);
    int64_t occupied = 0;
    for (int32_t k = 0; k < nz; ++k)
        for (int32_t j = 0; j < ny; ++j) {
            uint8_t* row = occupancy.data() + linearIndex(0, j, k);
            for (int32_t i = 0; i < nx; ++i) {
                const Vec3 q = rotX(rotY(rotZ(voxelCentre(i, j, k) - o, -a2), -a1), -a0);
                if (!(q.x >= 0 && q.x <= sx && q.y >= 0 && q.y <= sy && q.z >= 0 && q.z <= sz))
                    continue;
                if (kind != 0) {
                    const double d2 = (q.x - sx / 2) * (q.x - sx / 2) + (q.y - sy / 2) * (q.y - sy / 2);
                    if (!(d2 <= R * R))
                        continue;
                    if (kind == 2 && !(d2 >= r * r))
                        continue;
                }
                row[i] = 1;
                ++occupied;
            }
        }
    occupiedCount = occupied;
    voxelResetDistance();
    backup.commit();
    return true;
}

bool StockEngine::anyOccupied(const double* points, size_t count) const
{
    if (!hasGrid() || count == 0 || count > std::numeric_limits<size_t>::max() / 3 || !allFinite(points, count * 3))
        return false;
    const int32_t n[3] = {nx, ny, nz};
    for (size_t p = 0; p < count; ++p) {
        int64_t idx[3];
        bool inside = true;
        for (int a = 0; a < 3 && inside; ++a) {
            const double f = std::floor((points[p * 3 + a] - gridMin[a]) / voxelSize);
            inside = f >= 0 && f < double(n[a]);
            if (inside)
                idx[a] = int64_t(f);
        }
        if (inside && occupancy[size_t(linearIndex(idx[0], idx[1], idx[2]))])
            return true;
    }
    return false;
}

size_t StockEngine::snapshotSize() const
{
    return occupancy.size() + 4 * distanceField.size();
}

bool StockEngine::writeSnapshot(void* dst, size_t size) const
{
    if (size != snapshotSize())
        return false;
    if (size == 0)
        return true;
    auto* out = static_cast<unsigned char*>(dst);
    std::memcpy(out, occupancy.data(), occupancy.size());
    std::memcpy(out + occupancy.size(), distanceField.data(), distanceField.size() * sizeof(float));
    return true;
}

bool StockEngine::restoreSnapshot(const void* src, size_t size)
{
    const size_t n = occupancy.size();
    if (n == 0 || (size != n && size != 5 * n))
        return false;
    // The only step that allocates comes first, so a failed restore leaves the engine as it was.
    voxelMarkAllChunksDirty();
    const auto* in = static_cast<const unsigned char*>(src);
    // A snapshot from elsewhere may hold any byte or float: occupancy is normalised to 0/1 and a
    // non-finite distance takes the value a fresh grid holds there, so the counts stay consistent.
    // Eight bytes at a time: words already made of 0/1 bytes are copied and counted whole.
    constexpr uint64_t kOnes = 0x0101010101010101ull;
    int64_t occupied = 0;
    size_t i = 0;
    for (; i + 8 <= n; i += 8) {
        uint64_t w;
        std::memcpy(&w, in + i, 8);
        if (w & ~kOnes) {
            // Some byte is neither 0 nor 1: fold every non-zero byte to 1.
            uint64_t t = w | (w >> 4);
            t |= t >> 2;
            t |= t >> 1;
            w = t & kOnes;
        }
        std::memcpy(occupancy.data() + i, &w, 8);
        occupied += int64_t((w * kOnes) >> 56); // bytes are 0/1 here: their sum
    }
    for (; i < n; ++i) {
        const uint8_t b = in[i] != 0;
        occupancy[i] = b;
        occupied += b;
    }
    if (size == 5 * n) {
        distanceField.resize(n);
        const float inside = static_cast<float>(-(voxelSize * 0.5));
        const float outside = static_cast<float>(voxelSize * 0.5);
        // Copied and checked a cache-sized block at a time, so the floats cross memory once.
        const float* dist = distanceField.data();
        constexpr size_t kBlock = 4096;
        for (size_t b = 0; b < n; b += kBlock) {
            const size_t e = std::min(n, b + kBlock);
            std::memcpy(distanceField.data() + b, in + n + b * sizeof(float), (e - b) * sizeof(float));
            uint32_t bad = 0;
            for (size_t k = b; k < e; ++k)
                bad |= uint32_t((std::bit_cast<uint32_t>(dist[k]) & 0x7f800000u) == 0x7f800000u);
            if (!bad)
                continue;
            for (size_t k = b; k < e; ++k)
                if (!std::isfinite(distanceField[k]))
                    distanceField[k] = occupancy[k] ? inside : outside;
        }
    } else {
        voxelResetDistance();
    }
    occupiedCount = occupied;
    std::vector<uint8_t>().swap(surfaceFlags);
    surfaceChanges.clear();
    blockyMeshDirty = 1;
    return true;
}

double StockEngine::remainingVolume() const
{
    const double v = voxelSize;
    return double(occupiedCount) * v * v * v;
}
