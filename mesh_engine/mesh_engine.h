// The triangle-solid stock engine behind every mesh_* handle.
#pragma once

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <unordered_map>
#include <vector>

#include "mesh_engine/solid.h"
#include "mesh_engine/vec3.h"
#include "velmo_mesh_engine.h"

namespace velmo::mesh {

// Fixed messages stored in the error text.
inline constexpr const char* kMsgInvalidStock = "Invalid native stock input";
inline constexpr const char* kMsgSolidFailed = "Invalid or failed triangle-solid operation";
inline constexpr const char* kMsgInvalidCutter = "Invalid cutter";
inline constexpr const char* kMsgToleranceTooSmall = "Facet tolerance is too small for cutter radius";
inline constexpr const char* kMsgTooManyFacets = "Facet tolerance requires too many cutter facets";
inline constexpr const char* kMsgInvalidAxis = "Invalid tool axis";
inline constexpr const char* kMsgInvalidProgram = "Invalid native motion program";
inline constexpr const char* kMsgUnorderedProgram = "Unordered or invalid native motion program";
inline constexpr const char* kMsgCursorOutside = "Native cursor outside motion program";
inline constexpr const char* kMsgRewind = "Rewind requires restoring a checkpoint";
inline constexpr const char* kMsgSliceLimit = "Slice limit must be 1..32 records";
inline constexpr const char* kMsgCancelled = "Native stock operation cancelled";
inline constexpr const char* kMsgInvalidMotionBuffer = "Invalid motion buffer";
inline constexpr const char* kMsgNonfiniteMotion = "Nonfinite motion";
inline constexpr const char* kMsgCheckpointMismatch = "Checkpoint buffer mismatch";
inline constexpr const char* kMsgInvalidDirtyIndex = "Invalid dirty chunk index";
inline constexpr const char* kMsgChunkBufferSmall = "Chunk buffer too small";
inline constexpr const char* kMsgRenderBufferSmall = "Render buffer too small";
inline constexpr const char* kMsgUnknown = "Unknown native stock error";

// Every failure inside the engine is raised with one of the fixed messages.
struct MeshError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

[[noreturn]] inline void fail(const char* message)
{
    throw MeshError(message);
}

// Whether a host array of count entries of entryBytes each can exist at all: its byte size and
// every pointer into it must be representable. Counts beyond that are refused before any read.
inline bool hostArrayFits(size_t count, size_t entryBytes)
{
    return count <= static_cast<size_t>(PTRDIFF_MAX) / entryBytes;
}

struct MeshCutter {
    int32_t type = 0; // 0 flat end, 1 ball end, 2 sphere, 3 revolved profile
    double diameter = 0;
    double length = 0;
    double boundingRadius = 0;
    Solid solid;
    std::vector<Solid> parts;
};

// The last snapshot taken: the stock as a valid solid mesh in doubles.
struct StockSnapshot {
    SolidMesh mesh;
};

struct ChunkTriangle {
    std::array<Vec3, 3> corners;
};

struct SurfaceChunk {
    std::vector<ChunkTriangle> triangles;
    std::vector<float> vertices;
};

struct ChunkGrid {
    Vec3 min{0, 0, 0};
    Vec3 size{1, 1, 1};
};

struct HeightGrid {
    Vec3 origin{0, 0, 0};
    double cell = 1.0;
    int32_t nx = 0;
    int32_t ny = 0;
    std::vector<double> heights;
};

// A planned lowering of the height grid, applied only once the batch holding its sweep has been
// subtracted, so the grid never claims material is gone that is still there.
struct GridLowering {
    Vec3 p0;
    Vec3 p1;
    double radius;
    double floor;
};

// A sweep of a single-solid cutter whose hull is not built yet.
struct PendingSweep {
    const MeshCutter* cutter = nullptr;
    MeshMotionRecord record{};
    Vec3 from{0, 0, 0};
    Vec3 to{0, 0, 0};
    double fromDrop = 0;
    double toDrop = 0;
    std::vector<Vec3> joints; // where the moves merged into this sweep meet, in order
};

struct SweepBatch {
    std::vector<Solid> solids;
    std::vector<GridLowering> lowerings;
    bool lastIsChain = false; // the last solid is the sweep that ended at the engine's chainEnd
    // While set, the last solid is a placeholder for this sweep. A move that goes straight on
    // lengthens it, so a straight chain builds one hull instead of one per move.
    std::optional<PendingSweep> pending;
};

} // namespace velmo::mesh

struct MeshEngine {
    velmo::mesh::Solid stock;
    std::unordered_map<int32_t, velmo::mesh::MeshCutter> cutters;
    std::vector<MeshMotionRecord> program;
    uint64_t recordIndex = 0;
    double cursor = 0;
    double facetTolerance = 0.1;
    uint8_t advanced = 0;
    uint8_t surfaceChanged = 1;
    uint8_t slicePending = 0;
    std::atomic<uint8_t> cancelRequested{0};
    std::string errorText;
    std::vector<float> renderBuffer;
    velmo::mesh::StockSnapshot snapshot;
    std::map<uint64_t, velmo::mesh::SurfaceChunk> chunks;
    std::vector<uint64_t> dirtyChunks;
    velmo::mesh::ChunkGrid chunkGrid;
    uint8_t fullRefresh = 1;
    uint64_t rebuiltVertices = 0;
    uint64_t extractedTriangles = 0;
    uint64_t sweepCount = 0;
    uint64_t booleanCount = 0;
    uint64_t skippedSweeps = 0;
    // The last sweep cut, while chainOpen (sweepRecord): its lowering, where it started and ended,
    // its cutter and axis.
    double chainDrop = 0;      // at its end
    double chainStartDrop = 0; // at its start
    velmo::mesh::Vec3 chainEnd{0, 0, 0};
    velmo::mesh::Vec3 chainAxis{0, 0, 0};
    int32_t chainCutter = -1;
    uint8_t chainOpen = 0;
    velmo::mesh::HeightGrid heightGrid;
    uint8_t broadphase = 1;
    // Benchmarks only: 1 runs the batches as the engine first did (every sweep that touches the
    // stock's box is subtracted), so that old and new paths can be timed side by side.
    uint8_t firstBatchPath = 0;
};

namespace velmo::mesh {

// Cutters and sweeps.
int32_t facetCount(double radius, double tolerance);
Solid cutterSolid(int32_t type, double diameter, double length, double tolerance);
Solid sweptPart(const MeshCutter& cutter, const MeshMotionRecord& record, const Vec3& p0, const Vec3& p1,
                const Solid& solid, double d0 = 0, double d1 = 0);
void engineDefineCutter(MeshEngine& e, int32_t id, int32_t type, double diameter, double length);
void engineDefineProfile(MeshEngine& e, int32_t id, const double* points, size_t count, double diameter,
                         double length, int32_t append);
void sweepRecord(MeshEngine& e, const MeshMotionRecord& record, const Vec3& p0, const Vec3& p1, SweepBatch& batch);
void flushSweeps(MeshEngine& e, SweepBatch& batch);
// The tiny relative lowering (1e-9 to 2e-9 of the stock extent) of the k-th sweep against
// exactly coplanar floors.
double sweepNudge(uint64_t sweepIndex);

// Broadphase height grid.
void heightGridBuild(MeshEngine& e);
bool heightGridEligible(const MeshCutter& cutter, const MeshMotionRecord& record);
bool heightGridCanSkip(const HeightGrid& grid, const Vec3& p0, const Vec3& p1, double reach, double lowZ);
void heightGridLower(HeightGrid& grid, const Vec3& p0, const Vec3& p1, double radius, double floor);

// Stock and snapshots.
void engineSetStock(MeshEngine& e, const double* positions, size_t vertexCount, const uint64_t* triangles,
                    size_t triangleCount, const uint64_t* faceIds, double facetTolerance);
void engineSnapshotSize(MeshEngine& e, size_t* vertexCount, size_t* triangleCount);
void engineSnapshotCopy(MeshEngine& e, double* positions, size_t vertexCount, uint64_t* triangles,
                        size_t triangleCount, uint64_t* faceIds);
double engineVolume(MeshEngine& e);

// Motion program and stepping.
void engineSetProgram(MeshEngine& e, const MeshMotionRecord* records, size_t count, double cursor);
void engineAdvance(MeshEngine& e, double target, uint32_t budget, double* removed, double* reached, int32_t* done);
void engineRemoveBatch(MeshEngine& e, const MeshMotionRecord* records, size_t count, double* removed);

// Chunked surface.
void engineRebuildChunks(MeshEngine& e, bool force);
// Vertex count of a chunk's buffer, 0 for an id without a chunk.
size_t chunkVertexCount(const MeshEngine& e, uint64_t id);
void engineChunkCopy(MeshEngine& e, uint64_t id, float* destination, size_t capacity);
void engineRenderSize(MeshEngine& e, size_t* vertexCount);
void engineRenderCopy(MeshEngine& e, float* destination, size_t capacity);
uint64_t positionHash(const Vec3& p);

inline bool cancelSeen(const MeshEngine& e)
{
    return e.cancelRequested.load(std::memory_order_relaxed) != 0;
}

} // namespace velmo::mesh
