// The surface mesh of a dexel stock: extraction, levels of detail, their draw and the host's
// settings and read-backs.
#pragma once

#include <cstdint>
#include <vector>

#include "gpu/dexel/dexel_stock.h"
#include "gpu/dexel/draw/draw_view.h"

namespace velmo {

// Lattice of one level: dims lattice points per axis, fine cells, stride and the chunk grid.
struct MeshLattice {
    std::int64_t dims[3] = {};
    std::int64_t fine[3] = {};
    int stride = 1;
    int chunksX = 0;
    int chunksY = 0;
    // Whether the tri-dexel side grids take part in placing vertices.
    bool sides = false;
};
// False when the level's cell keys and point indices would not fit 32 bits (or no grid).
bool meshLatticeOf(const DexelStock& stock, int level, MeshLattice& lattice);
// Whether a lattice of dims points per axis can be numbered in 32 bits with the empty layers
// around it, keeping the all-ones word free.
bool meshLatticeFits(const std::int64_t dims[3]);

// Extracts the listed chunks (ascending chunk indices of the level) into patch. On failure the
// patch's buffers are the caller's to delete.
bool dexelExtractSurface(DexelStock& stock, int level, const std::vector<std::uint32_t>& chunks, MeshPatch& patch,
                         std::uint64_t& countedQuads, std::uint64_t& hashSlots, double& deviationMs, bool timed);
void freeMeshScratch(DexelStock& stock);
// Test seam: the record pass is given this many quads less room than it counted.
extern std::uint64_t meshTestQuadShortfall;

bool dexelBuildMeshLevel(DexelStock& stock, int level);
bool dexelPatchMeshLevel(DexelStock& stock, int level, std::uint64_t count);
void addMeshPatch(MeshLevel& level, MeshPatch patch);
void resetMeshLevel(MeshLevel& level);
bool failMeshLevel(DexelStock& stock, int level);
bool meshLevelUsable(const DexelStock& stock, int level);
bool meshLevelCurrent(const DexelStock& stock, int level);
std::uint64_t liveQuadCount(const MeshLevel& level);
// Chunks to patch in a frame that is not ready to build: the budget over the measured cost.
std::uint64_t meshPatchChunks(double budgetMs, double overheadMs, double msPerChunk);
std::chrono::steady_clock::time_point meshNow(const DexelStock& stock);

// Host settings and reports.
bool dexelSetSurfaceMesh(DexelStock& stock, int mode);
bool dexelSurfaceMesh(DexelStock& stock, int type, double* values, int count);
void dexelSurfaceMeshReport(const DexelStock& stock, double* values, int count);
bool dexelReadSurfaceMesh(DexelStock& stock, float* positions, std::uint32_t* normals, std::uint64_t vertices,
                          std::int32_t* indices, std::uint64_t quads);
bool dexelReadSurfaceMeshDeviations(DexelStock& stock, float* out, std::uint64_t vertices);

bool dexelDrawMeshLevel(DexelStock& stock, int level, const CapturedView& view);

} // namespace velmo
