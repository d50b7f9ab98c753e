// The StockEngine: the object behind every stock_* handle. A voxel grid (one occupancy byte and
// one signed-distance float per voxel), the cutter table, the collision boxes, and the surface
// data derived from the grid (surface flags, pending surface flips, blocky mesh, dirty chunks).
#pragma once

#include <cstddef>
#include <cstdint>
#include <unordered_set>
#include <vector>

#include "stock_engine/collision_bvh.h"
#include "stock_engine/cutter.h"

namespace velmo {

// Six floats per vertex, three vertices per triangle, no index list.
struct MeshInputVertex {
    float x, y, z, nx, ny, nz;
};
static_assert(sizeof(MeshInputVertex) == 24);

// One surface flip appended by a removal.
struct SurfaceChange {
    int64_t index;
    double x, y, z;
    uint8_t surface;
};

// Voxel counts above this are refused: 500 MB of occupancy and 2 GB of distances at most.
inline constexpr int64_t kMaxVoxels = 500000000;
inline constexpr int kChunkEdge = 16;

} // namespace velmo

struct StockEngine {
    double gridMin[3] = {0, 0, 0};
    double gridMax[3] = {0, 0, 0};
    double voxelSize = 1.0;
    int32_t nx = 0, ny = 0, nz = 0;
    std::vector<uint8_t> occupancy;
    std::vector<float> distanceField;
    int64_t occupiedCount = 0;
    std::vector<velmo::StockCutter> cutters;
    std::vector<velmo::CollisionObject> collisionObjects;
    std::vector<int32_t> bvhOrder;
    std::vector<velmo::CollisionBvhNode> bvhNodes;
    std::vector<uint8_t> surfaceFlags;
    std::vector<velmo::SurfaceChange> surfaceChanges;
    std::vector<velmo::MeshInputVertex> blockyMesh;
    uint8_t blockyMeshDirty = 1;
    int32_t refinement = 1;
    std::unordered_set<uint64_t> dirtyChunks;
    std::vector<velmo::MeshInputVertex> chunkCache;
    uint64_t cachedChunkId = 0;
    uint8_t chunkCacheValid = 0;
    // Work counted for tests and benchmarks, which check that it follows the grid and not the
    // input: voxels visited and sample tips in reach of the grid for the moves, crossing tests of
    // the mesh set-up.
    mutable uint64_t moveWork = 0;
    uint64_t setupWork = 0;

    bool hasGrid() const { return !occupancy.empty(); }
    int64_t voxelCount() const { return occupancy.size(); }
    int64_t linearIndex(int64_t i, int64_t j, int64_t k) const { return i + nx * (j + ny * k); }
    velmo::Vec3 voxelCentre(int64_t i, int64_t j, int64_t k) const
    {
        return {gridMin[0] + (i + 0.5) * voxelSize, gridMin[1] + (j + 0.5) * voxelSize,
                gridMin[2] + (k + 0.5) * voxelSize};
    }

    // Grid set-up and stock (stock_grid.cpp).
    bool voxelSetupGrid(const double min[3], const double max[3], double h);
    void voxelResetDistance();
    bool initializeBox(const double min[3], const double max[3], double h);
    bool initializeMesh(const double* triangles, size_t count, double h);
    bool initializePrimitive(int kind, const double origin[3], const double size[3], const double anglesDeg[3],
                             double innerDiameter, double h);
    bool anyOccupied(const double* points, size_t count) const;
    double remainingVolume() const;
    size_t snapshotSize() const;
    bool writeSnapshot(void* dst, size_t size) const;
    bool restoreSnapshot(const void* src, size_t size);
    void dropGrid();

    // Cutter table (cutter.cpp). False, with the table unchanged, for a value out of range.
    bool defineCutter(int id, int kind, double diameter, double length);
    bool defineCutterProfile(int id, double diameter, double length, const double* rows, int rowCount);

    // Removal and interference (removal.cpp). Each answers 0 without a grid or a cutter of the id.
    int64_t removeLinear(int cutterId, velmo::Vec3 p0, velmo::Vec3 p1);
    int64_t removeSwept(int cutterId, velmo::Vec3 p0, velmo::Vec3 p1);
    int64_t removeSweptOriented(int cutterId, velmo::Vec3 p0, velmo::Vec3 p1, velmo::Vec3 axis);
    bool intersectsLinear(int cutterId, velmo::Vec3 p0, velmo::Vec3 p1) const;
    bool intersectsOriented(int cutterId, velmo::Vec3 p0, velmo::Vec3 p1, velmo::Vec3 axis) const;

    // Collision boxes (collision_bvh.cpp).
    bool addCollisionBox(int id, const double min[3], const double max[3]);
    void clearCollisionObjects();
    // Ids of the boxes the cutter's move bounds touch, sorted and distinct; the full count is
    // answered and at most capacity ids copied.
    int64_t queryCollisions(int cutterId, velmo::Vec3 p0, velmo::Vec3 p1, int32_t* ids, size_t capacity);

    // Lists handed out with a capacity (surface.cpp, smooth_mesher.cpp): each answers the full
    // count and copies at most capacity entries.
    int64_t copySurfaceVoxels(uint64_t* ids, float* centres, size_t capacity);
    // As copySurfaceVoxels; a complete copy also takes the pending surface changes.
    int64_t copySurfaceVoxelsWithIds(uint64_t* ids, float* centres, size_t capacity);
    int64_t copySurfaceChanges(int64_t* ids, float* centres, uint8_t* flags, size_t capacity);
    int64_t copySurfaceMesh(float* vertices, size_t capacity);
    int64_t copyDirtyChunks(uint64_t* ids, size_t capacity);
    int64_t copyChunkMesh(uint64_t chunkId, float* vertices, size_t capacity);
    bool setSurfaceRefinement(int value);

    // Surface tracking and chunks (surface.cpp).
    bool voxelIsSurface(int64_t i, int64_t j, int64_t k) const;
    void voxelEnsureSurfaceFlags();
    void voxelRebuildBlockyMesh();
    void voxelMarkAllChunksDirty();
    void voxelMarkChunkRangeDirty(int64_t iLow, int64_t iHigh, int64_t jLow, int64_t jHigh, int64_t kLow,
                                  int64_t kHigh);
    // Re-tests the surface flags of a voxel range after a removal, appending the flips.
    void voxelUpdateSurfaceRange(int64_t i0, int64_t i1, int64_t j0, int64_t j1, int64_t k0, int64_t k1);

    // Smooth chunk meshes (smooth_mesher.cpp).
    double voxelSample(int64_t i, int64_t j, int64_t k) const;
    double voxelSampleTrilinear(double x, double y, double z) const;
    void voxelBuildChunkMesh(uint64_t chunkId, std::vector<velmo::MeshInputVertex>& out) const;
};
