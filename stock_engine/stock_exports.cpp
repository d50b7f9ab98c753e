// The stock_* entry points of the voxel stock: the guard, the argument checks, then the engine.
#include "platform/c_guard.h"
#include "stock_engine/export_checks.h"
#include "stock_engine/stock_engine.h"
#include "velmo_stock_engine.h"

using velmo::cGuard;
using velmo::countFits;
using velmo::finite3;
using velmo::outputFits;
using velmo::toVec3;

extern "C" {

// Ownership passes to the caller: the engine is allocated with new here, so it must be released
// through stock_destroy and not by the caller's own allocator.
StockEngine* stock_create(void)
{
    return cGuard<StockEngine*>(nullptr, [] { return new StockEngine(); });
}

void stock_destroy(StockEngine* h)
{
    // Deleting a null pointer does nothing, so a null handle needs no test.
    delete h;
}

int stock_initialize_box(StockEngine* h, const double min[3], const double max[3], double voxel)
{
    // The pointer tests must come first, because initializeBox reads min and max without testing
    // them. When it refuses the arguments, the previous grid is put back. Cell counts round up: an
    // axis from 0 to 10 with voxel 3 gets 4 cells and reaches 12.
    return cGuard(0, [&] { return h && min && max && h->initializeBox(min, max, voxel) ? 1 : 0; });
}

// The count is in triangles of nine doubles each; zero is refused. A voxel is filled when an odd
// number of surface crossings lies beyond its centre along x: with crossings at 2 and 8, a centre
// at 5 has one beyond and is filled, while a centre at 1 has two and stays empty.
int stock_initialize_mesh(StockEngine* h, const double* triangles, size_t count, double voxel)
{
    return cGuard(0, [&] {
        return h && triangles && countFits(count, 9 * sizeof(double)) && h->initializeMesh(triangles, count, voxel)
                   ? 1
                   : 0;
    });
}

// Kind 0 fills the whole box, 1 the round bar inside it along local z, 2 the same bar with a bore
// of innerDiameter; other kinds are refused. A size of 10 by 6 gives radius 3 about (5, 3). The
// origin is a corner, and the rotation about it goes x, then y, then z. innerDiameter must be
// finite even for the kinds that ignore it.
int stock_initialize_primitive(StockEngine* h, int kind, const double origin[3], const double size[3],
                               const double anglesDeg[3], double innerDiameter, double voxel)
{
    return cGuard(0, [&] {
        return h && origin && size && anglesDeg &&
                       h->initializePrimitive(kind, origin, size, anglesDeg, innerDiameter, voxel)
                   ? 1
                   : 0;
    });
}

// Each output is optional. The maximum is the one given at set-up, so min plus dims times voxel
// can lie beyond it.
int stock_grid_info(const StockEngine* h, double min[3], double max[3], int32_t dims[3], double* voxel)
{
    if (!h)
        return 0;
    for (int a = 0; a < 3; ++a) {
        if (min)
            min[a] = h->gridMin[a];
        if (max)
            max[a] = h->gridMax[a];
    }
    if (dims) {
        dims[0] = h->nx;
        dims[1] = h->ny;
        dims[2] = h->nz;
    }
    if (voxel)
        *voxel = h->voxelSize;
    return h->hasGrid() ? 1 : 0;
}

int64_t stock_occupied_count(const StockEngine* h)
{
    return h ? h->occupiedCount : 0;
}

double stock_remaining_volume(const StockEngine* h)
{
    // The count times the cube of the voxel size: 64 voxels of 0.5 give 8.0.
    return h ? h->remainingVolume() : 0.0;
}

// Points outside the grid are skipped, but one non-finite coordinate makes the whole query return
// 0.
int stock_any_occupied(const StockEngine* h, const double* points, size_t count)
{
    return h && points && countFits(count, 3 * sizeof(double)) && h->anyOccupied(points, count) ? 1 : 0;
}

int stock_backend_capabilities(void)
{
    return 3967;
}

int stock_gpu_capabilities(void)
{
    return 1;
}

// One occupancy byte and one four-byte distance per voxel, so 64 voxels need 320 bytes.
size_t stock_snapshot_size(const StockEngine* h)
{
    return h ? h->snapshotSize() : 0;
}

int stock_write_snapshot(const StockEngine* h, void* dst, size_t size)
{
    // A null destination passes only with size 0, which writeSnapshot accepts when there is no
    // grid to write.
    if (!h || (!dst && size != 0))
        return 0;
    return h->writeSnapshot(dst, size) ? 1 : 0;
}

// The snapshot holds no dimensions or position, so the engine must already have the matching grid.
// Occupancy bytes alone are accepted too; the distances are then rebuilt from them.
int stock_restore_snapshot(StockEngine* h, const void* src, size_t size)
{
    return cGuard(0, [&] { return h && src && h->restoreSnapshot(src, size) ? 1 : 0; });
}

int stock_define_cutter(StockEngine* h, int id, int kind, double diameter, double length)
{
    return cGuard(0, [&] { return h && h->defineCutter(id, kind, diameter, length) ? 1 : 0; });
}

int stock_define_cutter_profile(StockEngine* h, int id, double diameter, double length, const double* rows,
                                int rowCount)
{
    return cGuard(0,
                  [&] { return h && rows && h->defineCutterProfile(id, diameter, length, rows, rowCount) ? 1 : 0; });
}

int64_t stock_remove_linear(StockEngine* h, int cutterId, const double p0[3], const double p1[3])
{
    // The explicit return type lets the literal 0 and the engine's result share one type.
    return cGuard<int64_t>(0, [&]() -> int64_t {
        // Null tests precede finite3 and toVec3, which take the pointers' contents.
        if (!h || !p0 || !p1 || !finite3(p0) || !finite3(p1))
            return 0;
        return h->removeLinear(cutterId, toVec3(p0), toVec3(p1));
    });
}

int64_t stock_remove_swept(StockEngine* h, int cutterId, const double p0[3], const double p1[3])
{
    return cGuard<int64_t>(0, [&]() -> int64_t {
        if (!h || !p0 || !p1 || !finite3(p0) || !finite3(p1))
            return 0;
        return h->removeSwept(cutterId, toVec3(p0), toVec3(p1));
    });
}

int64_t stock_remove_swept_oriented(StockEngine* h, int cutterId, const double p0[3], const double p1[3],
                                    const double axis[3])
{
    return cGuard<int64_t>(0, [&]() -> int64_t {
        if (!h || !p0 || !p1 || !axis || !finite3(p0) || !finite3(p1) || !finite3(axis))
            return 0;
        return h->removeSweptOriented(cutterId, toVec3(p0), toVec3(p1), toVec3(axis));
    });
}

int stock_intersects_linear(StockEngine* h, int cutterId, const double p0[3], const double p1[3])
{
    return cGuard(0, [&] {
        if (!h || !p0 || !p1 || !finite3(p0) || !finite3(p1))
            return 0;
        return h->intersectsLinear(cutterId, toVec3(p0), toVec3(p1)) ? 1 : 0;
    });
}

int stock_intersects_oriented(StockEngine* h, int cutterId, const double p0[3], const double p1[3],
                              const double axis[3])
{
    return cGuard(0, [&] {
        if (!h || !p0 || !p1 || !axis || !finite3(p0) || !finite3(p1) || !finite3(axis))
            return 0;
        return h->intersectsOriented(cutterId, toVec3(p0), toVec3(p1), toVec3(axis)) ? 1 : 0;
    });
}

// The capacity counts voxels, not floats: 100 needs room for 300 floats.
int64_t stock_surface_voxels(StockEngine* h, float* centres, size_t capacity)
{
    return cGuard<int64_t>(0, [&]() -> int64_t {
        if (!h || !outputFits(centres, capacity, 3 * sizeof(float)))
            return 0;
        return h->copySurfaceVoxels(nullptr, centres, capacity);
    });
}

int64_t stock_surface_voxels_with_ids(StockEngine* h, uint64_t* ids, float* centres, size_t capacity)
{
    return cGuard<int64_t>(0, [&]() -> int64_t {
        if (!h || !outputFits(ids, capacity, sizeof(uint64_t)) || !outputFits(centres, capacity, 3 * sizeof(float)))
            return 0;
        return h->copySurfaceVoxelsWithIds(ids, centres, capacity);
    });
}

int64_t stock_surface_changes(StockEngine* h, int64_t* ids, float* centres, uint8_t* flags, size_t capacity)
{
    return cGuard<int64_t>(0, [&]() -> int64_t {
        // Each array is checked with its own element size, since one capacity covers the three.
        if (!h || !outputFits(ids, capacity, sizeof(int64_t)) || !outputFits(centres, capacity, 3 * sizeof(float)) ||
            !outputFits(flags, capacity, sizeof(uint8_t)))
            return 0;
        return h->copySurfaceChanges(ids, centres, flags, capacity);
    });
}

int64_t stock_surface_mesh(StockEngine* h, float* vertices, size_t capacity)
{
    return cGuard<int64_t>(0, [&]() -> int64_t {
        // Six floats per vertex, so a capacity of 36 means 216 floats.
        if (!h || !outputFits(vertices, capacity, 6 * sizeof(float)))
            return 0;
        return h->copySurfaceMesh(vertices, capacity);
    });
}

int64_t stock_dirty_mesh_chunks(StockEngine* h, uint64_t* ids, size_t capacity)
{
    return cGuard<int64_t>(0, [&]() -> int64_t {
        if (!h || !outputFits(ids, capacity, sizeof(uint64_t)))
            return 0;
        return h->copyDirtyChunks(ids, capacity);
    });
}

void stock_mark_all_mesh_chunks_dirty(StockEngine* h)
{
    // Marking chunks can allocate, so it is guarded even though there is no result to return.
    velmo::cGuardVoid([&] {
        if (h)
            h->voxelMarkAllChunksDirty();
    });
}

int64_t stock_mesh_chunk(StockEngine* h, uint64_t chunkId, float* vertices, size_t capacity)
{
    return cGuard<int64_t>(0, [&]() -> int64_t {
        if (!h || !outputFits(vertices, capacity, 6 * sizeof(float)))
            return 0;
        return h->copyChunkMesh(chunkId, vertices, capacity);
    });
}

int stock_set_surface_refinement(StockEngine* h, int refinement)
{
    return cGuard(0, [&] { return h && h->setSurfaceRefinement(refinement) ? 1 : 0; });
}

} // extern "C"
