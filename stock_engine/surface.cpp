// Surface voxels, their flips, the blocky mesh of exposed faces and the dirty chunk set.
#include <algorithm>

#include "stock_engine/stock_engine.h"

namespace {

// Face table in output order: normal, then the four corner offsets in grid units.
struct Face {
    // Each normal has exactly one non-zero component, which the mesh builder relies on to find the
    // face's axis and direction.
    int normal[3];
    // The corners run counter-clockwise seen from outside, so the cross product of the first two
    // edges points along the normal. For the -x face the edges (0,0,1) and (0,1,1) give (-1,0,0).
    // Reordering corners would flip or twist the triangles.
    int corner[4][3];
};
constexpr Face kFaces[6] = {
    {{-1, 0, 0}, {{0, 0, 0}, {0, 0, 1}, {0, 1, 1}, {0, 1, 0}}},
    {{1, 0, 0}, {{1, 0, 0}, {1, 1, 0}, {1, 1, 1}, {1, 0, 1}}},
    {{0, -1, 0}, {{0, 0, 0}, {1, 0, 0}, {1, 0, 1}, {0, 0, 1}}},
    {{0, 1, 0}, {{0, 1, 0}, {0, 1, 1}, {1, 1, 1}, {1, 1, 0}}},
    {{0, 0, -1}, {{0, 0, 0}, {0, 1, 0}, {1, 1, 0}, {1, 0, 0}}},
    {{0, 0, 1}, {{0, 0, 1}, {1, 0, 1}, {1, 1, 1}, {0, 1, 1}}},
};

} // namespace

// An occupied voxel is surface when at least one of its six face neighbours is empty or lies
// outside the grid. The voxel's own coordinates are not checked, so they must be inside the grid.
bool StockEngine::voxelIsSurface(int64_t i, int64_t j, int64_t k) const
{
    const size_t idx = size_t(linearIndex(i, j, k));
    if (!occupancy[idx])
        return false;
    const int64_t sx = 1, sy = nx, sz = int64_t(nx) * ny;
    // The bounds test has to come first: at i = nx - 1 the index idx + 1 is already the first
    // voxel of the next row, or past the end of the array.
    if (i + 1 >= nx || !occupancy[idx + sx])
        return true;
    if (i == 0 || !occupancy[idx - sx])
        return true;
    if (j + 1 >= ny || !occupancy[idx + sy])
        return true;
    if (j == 0 || !occupancy[idx - sy])
        return true;
    if (k + 1 >= nz || !occupancy[idx + sz])
        return true;
    return k == 0 || !occupancy[idx - sz];
}

namespace {

// Surface test along one row: voxels away from the grid's faces read their six neighbours
// directly, the rest go through the bounds-checked test.
template <class Visit>
void surfaceRow(const StockEngine& e, int64_t j, int64_t k, int64_t i0, int64_t i1, Visit&& visit)
{
    const uint8_t* occ = e.occupancy.data();
    const int64_t base = e.linearIndex(0, j, k);
    const int64_t sy = e.nx, sz = int64_t(e.nx) * e.ny;
    // Decided once per row, so the loop only has to test i. A grid less than three voxels thick in
    // y or z has no interior row and takes the checked path throughout.
    const bool rowInterior = j > 0 && j + 1 < e.ny && k > 0 && k + 1 < e.nz;
    for (int64_t i = i0; i <= i1; ++i) {
        const int64_t idx = base + i;
        uint8_t surface;
        if (rowInterior && i > 0 && i + 1 < e.nx)
            surface = occ[idx] && (!occ[idx + 1] || !occ[idx - 1] || !occ[idx + sy] || !occ[idx - sy] ||
                                   !occ[idx + sz] || !occ[idx - sz]);
        else
            surface = e.voxelIsSurface(i, j, k);
        // The visitor also sees empty and buried voxels, with 0, so that it can clear a flag as
        // well as set one.
        visit(i, idx, surface);
    }
}

} // namespace

void StockEngine::voxelEnsureSurfaceFlags()
{
    // Equal length is the whole test for flags being present. Code that changes occupancy without
    // changing its size has to refresh the flags through voxelUpdateSurfaceRange.
    if (surfaceFlags.size() == occupancy.size())
        return;
    surfaceFlags.assign(occupancy.size(), 0);
    uint8_t* flags = surfaceFlags.data();
    for (int64_t k = 0; k < nz; ++k)
        for (int64_t j = 0; j < ny; ++j)
            surfaceRow(*this, j, k, 0, nx - 1, [&](int64_t, int64_t idx, uint8_t s) { flags[idx] = s; });
    // Flips recorded against the former flags mean nothing once all flags have been computed
    // afresh.
    surfaceChanges.clear();
}

// Recomputes the flags in an inclusive box and records each flip. The box must lie inside the grid
// and the flags must already be sized, as neither is checked here. Filling or emptying a voxel can
// also change its six neighbours, so the box has to reach one voxel beyond the edit where the grid
// allows.
void StockEngine::voxelUpdateSurfaceRange(int64_t i0, int64_t i1, int64_t j0, int64_t j1, int64_t k0, int64_t k1)
{
    blockyMeshDirty = 1;
    voxelMarkChunkRangeDirty(i0, i1, j0, j1, k0, k1);
    uint8_t* flags = surfaceFlags.data();
    for (int64_t k = k0; k <= k1; ++k)
        for (int64_t j = j0; j <= j1; ++j)
            surfaceRow(*this, j, k, i0, i1, [&](int64_t i, int64_t idx, uint8_t now) {
                // Only real changes are recorded. A voxel that flips in two separate updates is
                // listed twice, so the entries have to be applied in order.
                if (now != flags[idx]) {
                    flags[idx] = now;
                    const velmo::Vec3 c = voxelCentre(i, j, k);
                    surfaceChanges.push_back({idx, c.x, c.y, c.z, now});
                }
            });
}

void StockEngine::voxelRebuildBlockyMesh()
{
    blockyMesh.clear();
    voxelEnsureSurfaceFlags();
    size_t surfaceCount = 0;
    for (uint8_t f : surfaceFlags)
        surfaceCount += f;
    // Room for three faces of six vertices per surface voxel. This is an estimate, not a limit: a
    // lone voxel shows six faces, 36 vertices, and the vector then grows.
    blockyMesh.reserve(surfaceCount * 18);
    const double h = voxelSize;
    const int64_t stride[3] = {1, nx, int64_t(nx) * ny};
    for (int64_t k = 0; k < nz; ++k)
        for (int64_t j = 0; j < ny; ++j)
            for (int64_t i = 0; i < nx; ++i) {
                const int64_t idx = linearIndex(i, j, k);
                if (!surfaceFlags[size_t(idx)])
                    continue; // an occupied voxel with all six neighbours full shows no face
                const int64_t ijk[3] = {i, j, k};
                const int64_t n[3] = {nx, ny, nz};
                for (const Face& f : kFaces) {
                    int axis = f.normal[0] ? 0 : (f.normal[1] ? 1 : 2);
                    const int dir = f.normal[axis];
                    const int64_t nb = ijk[axis] + dir;
                    // A face is skipped only when its neighbour is inside the grid and occupied.
                    // For the -y face axis is 1 and dir is -1, so the neighbour sits at idx - nx.
                    if (nb >= 0 && nb < n[axis] && occupancy[size_t(idx + dir * stride[axis])])
                        continue;
                    velmo::MeshInputVertex v[4];
                    for (int c = 0; c < 4; ++c) {
                        v[c].x = float(gridMin[0] + double(i) * h + f.corner[c][0] * h);
                        v[c].y = float(gridMin[1] + double(j) * h + f.corner[c][1] * h);
                        v[c].z = float(gridMin[2] + double(k) * h + f.corner[c][2] * h);
                        v[c].nx = float(f.normal[0]);
                        v[c].ny = float(f.normal[1]);
                        v[c].nz = float(f.normal[2]);
                    }
                    // Two triangles, 0-1-2 and 0-2-3, share the diagonal and keep the winding of
                    // the corner table.
                    blockyMesh.insert(blockyMesh.end(), {v[0], v[1], v[2], v[0], v[2], v[3]});
                }
            }
    // Cleared last, so an allocation that throws during the build leaves the mesh marked for
    // another try.
    blockyMeshDirty = 0;
}

void StockEngine::voxelMarkAllChunksDirty()
{
    // Built aside, so that running out of memory leaves the old set.
    std::unordered_set<uint64_t> all;
    // Chunks are 16 voxels wide and a partial one counts as whole: nx = 33 gives (33 + 15) / 16 =
    // 3.
    const uint64_t total = uint64_t((nx + 15) / 16) * uint64_t((ny + 15) / 16) * uint64_t((nz + 15) / 16);
    all.reserve(size_t(total));
    for (uint64_t id = 0; id < total; ++id)
        all.insert(id);
    dirtyChunks.swap(all);
    chunkCacheValid = 0;
}

void StockEngine::voxelMarkChunkRangeDirty(int64_t iLow, int64_t iHigh, int64_t jLow, int64_t jHigh, int64_t kLow,
                                           int64_t kHigh)
{
    chunkCacheValid = 0;
    const int64_t ncx = (nx + 15) / 16, ncy = (ny + 15) / 16;
    // Clamping lets callers pass a box that overhangs the grid. With nx = 40, the range -1 to 16
    // becomes 0 to 16 and marks chunks 0 and 1.
    const int64_t cx0 = std::max<int64_t>(iLow, 0) / 16, cx1 = std::min<int64_t>(iHigh, nx - 1) / 16;
    const int64_t cy0 = std::max<int64_t>(jLow, 0) / 16, cy1 = std::min<int64_t>(jHigh, ny - 1) / 16;
    const int64_t cz0 = std::max<int64_t>(kLow, 0) / 16, cz1 = std::min<int64_t>(kHigh, nz - 1) / 16;
    // Ids run x fastest, then y, then z, the numbering that voxelMarkAllChunksDirty covers from 0
    // to total - 1. Marking a chunk twice has no effect, as the container is a set.
    for (int64_t cz = cz0; cz <= cz1; ++cz)
        for (int64_t cy = cy0; cy <= cy1; ++cy)
            for (int64_t cx = cx0; cx <= cx1; ++cx)
                dirtyChunks.insert(uint64_t(cx + ncx * (cy + ncy * cz)));
}

// ---- lists handed out ----

int64_t StockEngine::copySurfaceVoxels(uint64_t* ids, float* centres, size_t capacity)
{
    if (!hasGrid())
        return 0;
    voxelEnsureSurfaceFlags();
    int64_t total = 0;
    for (int64_t k = 0; k < nz; ++k)
        for (int64_t j = 0; j < ny; ++j)
            for (int64_t i = 0; i < nx; ++i) {
                const int64_t idx = linearIndex(i, j, k);
                if (!surfaceFlags[size_t(idx)])
                    continue;
                // Past the capacity the loop goes on counting, so the caller learns the size
                // needed for a second call.
                if (size_t(total) < capacity) {
                    if (ids)
                        ids[total] = uint64_t(idx);
                    if (centres) {
                        const velmo::Vec3 c = voxelCentre(i, j, k);
                        float* o = centres + size_t(total) * 3;
                        o[0] = float(c.x);
                        o[1] = float(c.y);
                        o[2] = float(c.z);
                    }
                }
                ++total;
            }
    return total;
}

// A call that only counts, or one whose arrays are too small, leaves the pending flips in place.
int64_t StockEngine::copySurfaceVoxelsWithIds(uint64_t* ids, float* centres, size_t capacity)
{
    const int64_t total = copySurfaceVoxels(ids, centres, capacity);
    // The host now holds the complete set: pending flips are part of it.
    if ((ids || centres) && capacity >= size_t(total))
        surfaceChanges.clear();
    return total;
}

// With all three arrays null this only reports the count. Otherwise it copies from the oldest flip
// on.
int64_t StockEngine::copySurfaceChanges(int64_t* ids, float* centres, uint8_t* flags, size_t capacity)
{
    const size_t count = surfaceChanges.size();
    if (!ids && !centres && !flags)
        return int64_t(count);
    const size_t n = std::min(capacity, count);
    for (size_t e = 0; e < n; ++e) {
        const velmo::SurfaceChange& c = surfaceChanges[e];
        if (ids)
            ids[e] = c.index;
        if (centres) {
            centres[e * 3] = float(c.x);
            centres[e * 3 + 1] = float(c.y);
            centres[e * 3 + 2] = float(c.z);
        }
        if (flags)
            flags[e] = c.surface;
    }
    // The list is dropped only when all of it fitted. After a short copy the next call starts
    // again from the first entry, not from where this one stopped.
    if (capacity >= count)
        surfaceChanges.clear();
    return int64_t(count);
}

// Both capacity and the result count vertices, not floats; each vertex takes six floats in the
// output.
int64_t StockEngine::copySurfaceMesh(float* vertices, size_t capacity)
{
    if (!hasGrid())
        return 0;
    if (blockyMeshDirty)
        voxelRebuildBlockyMesh();
    const size_t count = blockyMesh.size();
    // The copy reads the vertex array as plain floats, so the vertex type must stay exactly six
    // packed floats.
    if (vertices && capacity > 0)
        std::copy_n(reinterpret_cast<const float*>(blockyMesh.data()), std::min(capacity, count) * 6, vertices);
    return int64_t(count);
}

int64_t StockEngine::copyDirtyChunks(uint64_t* ids, size_t capacity)
{
    const size_t count = dirtyChunks.size();
    if (!ids)
        return int64_t(count);
    // The set has no order of its own; sorting makes the output repeatable and gives a short copy
    // the lowest ids.
    std::vector<uint64_t> sorted(dirtyChunks.begin(), dirtyChunks.end());
    std::sort(sorted.begin(), sorted.end());
    std::copy_n(sorted.begin(), std::min(capacity, count), ids);
    if (capacity >= count)
        dirtyChunks.clear();
    return int64_t(count);
}
