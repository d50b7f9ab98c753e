// The GPU tri-dexel stock behind the tp_dexel_* entry points: a grid of vertical columns over the
// stock's XY box, each holding up to eight material spans in GPU storage buffers, cut by compute
// programs. The struct is plain so that the view can read the few members it shares with it
// (nx, ny, alpha, traceValid) and set its flags (interactiveCamera, hostFault, compareActive).
#pragma once

#include <GL/gl.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <vector>

#include "gpu/dexel/compare/compare_style.h"
#include "gpu/dexel/mesh/mesh_level.h"
#include "gpu/gl/gl_objects.h"
#include "platform/gl/wgl.h"

namespace velmo {

struct DexelGrid {
    std::int32_t nx = 0; // 0: no grid yet, every grid operation fails
    std::int32_t ny = 0;
    float origin[3] = {0.0f, 0.0f, 0.0f};
    float maximum[3] = {0.0f, 0.0f, 0.0f};
    float pitch = 0.0f;
};

// Columns along X (index 0) or Y (index 1) over the same box and pitch as the main grid. The GL
// names below, like every name a stock or checkpoint holds, are deleted only while the context
// they were made in is current.
struct SideGrid {
    GlBuffer spans;
    GlBuffer counts;
    std::int32_t width = 0;
    std::int32_t height = 0;
    float min[3] = {0.0f, 0.0f, 0.0f};
    float max[3] = {0.0f, 0.0f, 0.0f};
};

// One sweep as the batched and side-grid cuts take it: four vec4 of sweep entries (the last float
// holds the motion index bits), the 16 x 16 tiles its box touches and the box itself.
struct CutRecord {
    std::int32_t motion = 0;
    float entries[16] = {};
    std::int32_t tileX0 = 0;
    std::int32_t tileY0 = 0;
    std::int32_t tileX1 = 0;
    std::int32_t tileY1 = 0;
    float boxMin[3] = {0.0f, 0.0f, 0.0f};
    float boxMax[3] = {0.0f, 0.0f, 0.0f};
};

// Carve mesh records as the GPU reads them (std430, 48 bytes each).
struct GpuTriangle {
    float a[4];
    float b[4];
    float c[4];
};
struct GpuNode {
    float lo[4];
    float hi[4];
    std::int32_t meta[4]; // inner: left, right, 0, 0; leaf: 0, 0, first, count 1..8
};
static_assert(sizeof(GpuTriangle) == 48 && sizeof(GpuNode) == 48);

// A cutting motion or arc chord as the trace reads it (std430, 48 bytes).
struct GpuMotion {
    float a[4];
    float b[4];
    std::int32_t meta[4]; // program record, kind, chord shares or profile and axis sign
};
// A node of the motion hierarchy (std430, 64 bytes).
struct GpuCutNode {
    float lo[4];          // w: capsule radius
    float hi[4];          // w: largest program record, rounded up
    std::int32_t meta[4]; // inner: left, smallest record, right, 0; leaf: 0, smallest record, first, count
    float capsule[4];     // XY chord start and end
};
static_assert(sizeof(GpuMotion) == 48 && sizeof(GpuCutNode) == 64);

constexpr std::size_t motionFloats = 14;
constexpr std::uint64_t maxProgramMotions = 40000000;
constexpr std::uint64_t mainMotionBlock = 2097152;

constexpr std::int64_t maxDexelColumns = 2097152;
constexpr int maxCutterProfiles = 64;
constexpr int profileFloats = 24;
constexpr int profileChainLimit = 64;

} // namespace velmo

// Global like the C header's opaque handle of the same name.
struct DexelStock {
    // Core programs, compiled at create and never 0 in a live stock.
    velmo::GlProgram fillProgram;
    velmo::GlProgram cutProgram;
    velmo::GlProgram boxDrawProgram;
    velmo::GlProgram boxListProgram;

    // Grid buffers.
    velmo::GlBuffer spanBuffer;
    velmo::GlBuffer countBuffer;
    velmo::GlBuffer statusBuffer;
    velmo::GlBuffer boxListBuffer;
    velmo::GlBuffer boxCommandBuffer;
    std::uint64_t boxListCapacity = 0;
    std::uint64_t boxListStamp = 0;        // gridGeneration of the last face list, 0 for none
    std::uint64_t boxListLimit = 16777216; // most face records listed; tests lower it
    velmo::GlBuffer topRecordBuffer;
    std::uint64_t gridBufferCells = 0; // columns the span, count and top-record buffers hold

    velmo::DexelGrid grid;

    float baseColor[3] = {0.88f, 0.65f, 0.12f};
    float alpha = 1.0f;

    // Motion program and its cursor.
    std::vector<float> motionRecords;
    std::vector<float> arcData;
    std::vector<double> endDistances;
    std::int64_t currentMotion = 0;
    double currentDistance = 0.0;
    std::uint8_t hostFault = 0;
    std::uint64_t motionLimit = ~std::uint64_t{0};
    std::uint64_t batchBudget = 400000;

    // Trace and the GPU motions.
    velmo::GlProgram traceProgram;
    velmo::GlProgram surfaceProbeProgram;
    velmo::GlProgram columnProbeProgram;
    velmo::GlBuffer motionBuffer;
    velmo::GlBuffer tailMotionBuffer;
    velmo::GlBuffer motionNodeBuffer;
    velmo::GlBuffer meshStockTriangles; // empty: box stock
    velmo::GlBuffer meshStockNodes;
    std::uint8_t traceValid = 1;
    std::uint64_t programGeneration = 0;
    std::uint64_t stockGeneration = 0;
    std::uint32_t lastMotion = 0; // index + 1 of the last motion reached, 0 for none
    float lastPosition[3] = {0.0f, 0.0f, 0.0f};
    std::uint64_t cuttingMotionCount = 0;
    // Surface colour by program record: (first record, 0xRRGGBBAA) pairs, sorted, and their texture.
    std::vector<std::uint32_t> colorRunList;
    velmo::GlBuffer colorRunBuffer;
    velmo::GlTexture colorRunTexture;
    std::uint64_t colorRunCount = 0;
    std::uint64_t colorRunGeneration = 0; // raised whenever the runs change

    // Removal certificates and the stamps of their last update (distance -1: none).
    velmo::GlProgram certificateProgram;
    velmo::GlBuffer certificateBuffer;
    std::uint8_t certificatesDisabled = 0;
    std::uint64_t certificateStockStamp = 0;
    std::uint64_t certificateProgramStamp = 0;
    std::uint64_t certificateProfileStamp = 0;
    std::uint32_t certificateMotionStamp = 0;
    double certificateDistanceStamp = -1.0;
    std::chrono::steady_clock::time_point certificateTime{};
    // Current pixel-cache frame of the trace pass; 0: the next pass traces every pixel.
    std::uint32_t cacheFrame = 0;

    // Cutter profiles: 24 floats per profile; the uniform buffer holds 64 of 96 bytes.
    std::vector<float> profileRecords;
    velmo::GlBuffer profileBuffer;
    velmo::GlProgram profileCutProgram;
    std::uint64_t profileGeneration = 0; // raised by every accepted profile table

    // Cut queue.
    velmo::GlProgram recordCutProgram; // empty: every motion is cut at once
    std::vector<velmo::CutRecord> cutQueue;
    std::uint64_t firstUnapplied = 0;
    // Unapplied records the advance lets pile up before it applies them: one advance to the end of a
    // long program would otherwise hold every sweep of it at once. Tests lower it.
    std::uint64_t queueLimit = 1048576;
    velmo::GlBuffer entriesBuffer;
    velmo::GlBuffer tilesBuffer;
    velmo::GlBuffer listBuffer;
    velmo::GlBuffer measureBuffer;
    std::uint8_t measureEnabled = 0;
    std::uint64_t measureCounters[40] = {};
    std::vector<velmo::CutRecord> measuredRecords; // the last measured batch
    // The batched cut without the profile search, for batches of flat and ball sweeps only: the
    // search's code alone slows every other sweep of the program severalfold. Built on first use.
    velmo::GlProgram recordCutPlainProgram;
    std::uint8_t recordCutPlainFailed = 0;

    // Draw choice.
    std::uint64_t drawPending = 4096;
    std::uint8_t bakedDraw = 0;
    std::uint8_t autoChoice = 0;
    double gpuMsPerMillion = -1.0; // the trace's GPU time per million pixels, from its timer
    std::int32_t gpuCostTag = 0;
    std::uint8_t traceWhenUnknown = 1;
    std::uint8_t allowRaster = 1;
    float traceCostLow = 30.0f; // milliseconds
    float traceCostHigh = 300.0f;
    float columnPixelLimit = 2.0f; // pixels per column pitch
    std::int32_t lastDrawPath = 0; // 0 trace or column boxes, 1 raster columns, 2 surface mesh
    float fixedRenderScale = 0.0f; // > 0: the interactive trace's render scale
    std::int32_t meshMode = 0;     // 0 boxes while a moving trace is slow, 1 boxes while moving, else never

    // Trace pass: the pixel cache and the view it was drawn for, the retrace list, the edge overlay
    // and the reduced-size interactive draw.
    velmo::GlBuffer surfaceCacheBuffer;
    std::uint64_t surfaceCachePixels = 0;
    std::uint32_t cacheFrameCounter = 0;
    float cacheModelView[16] = {}; // the model-view drawn in the last pass
    float cacheProjection[16] = {};
    std::int32_t cacheViewport[4] = {};
    float lastHostModelView[16] = {};
    double cacheAnchor[2] = {0.0, 0.0};  // translation at which the cached image has no shift
    std::int64_t cacheShift[2] = {0, 0}; // whole pixels the image moved since the anchor
    std::uint64_t cacheStockStamp = 0;
    std::uint64_t cacheProgramStamp = 0;
    std::uint32_t cacheMotionStamp = 0;
    double cacheDistanceStamp = 0.0;
    velmo::GlProgram cacheWriteProgram;
    velmo::GlProgram retraceProgram;
    velmo::GlProgram retraceClampProgram;
    velmo::GlProgram edgeProgram;
    velmo::GlBuffer retraceCommandBuffer;
    velmo::GlBuffer retraceListBuffer;
    velmo::GlTexture retraceListTexture;
    std::uint64_t retraceCapacity = 0;
    std::uint64_t retraceLimit = ~std::uint64_t{0}; // most list entries; tests lower it
    std::uint8_t retraceDisabled = 0;
    float renderScale = 1.0f;
    double scaleTraceCount = 0.0; // trace timings counted at the last change of renderScale
    velmo::GlFramebuffer reducedFramebuffer;
    velmo::GlTexture reducedColor;
    velmo::GlTexture reducedDepth;
    std::int32_t reducedSize[2] = {0, 0};
    velmo::GlProgram upsampleProgram;
    std::uint8_t reducedPass = 0;
    std::uint8_t stickyBoxDraw = 0;

    // Cut switches and side grids.
    std::uint8_t cutSkip = 1;
    std::uint8_t triDexel = 0;
    std::uint8_t sideGridsReady = 0;
    velmo::SideGrid sideGrids[2];
    velmo::GlProgram sideCutProgram;
    velmo::GlProgram sideCutLean[2]; // without profile sweeps; without profile sweeps and arcs
    std::uint8_t sideCutLeanFailed[2] = {0, 0};
    velmo::GlProgram tileTopProgram;
    velmo::GlBuffer sideEntryBuffer;
    velmo::GlBuffer sideTileBuffer;
    velmo::GlBuffer sideListBuffer;
    velmo::GlBuffer tileTopBuffer;

    // Surface mesh.
    std::uint64_t surfaceGeneration = 1;
    std::int32_t meshKind = 1; // 0 off, 1 build once still, 2 build at once
    std::uint8_t meshMergeRuns = 1;
    std::uint8_t meshSharpEdges = 1;
    float lodStillPixels = 1.5f;
    float lodMovingPixels = 3.0f;
    float patchBudgetMs = 6.0f;
    std::int32_t patchLimit = 24;
    std::int32_t hostMeshLevel = 0;
    std::int32_t lodDivisor = 1;
    std::int32_t drawnDivisor = 0;
    std::uint64_t quadsDrawn = 0;
    std::uint64_t meshBuilds = 0;
    std::uint64_t seenCompareKey = 0;
    std::chrono::steady_clock::time_point compareChangeTime{};
    velmo::GlProgram meshDrawProgram;
    velmo::GlProgram meshQuadProgram;
    velmo::GlProgram meshSlotProgram;
    velmo::GlProgram meshVertexProgram;
    velmo::GlProgram meshEmitProgram;
    velmo::GlProgram meshCountProgram;
    velmo::GlProgram meshPlaceProgram;
    velmo::GlProgram meshElementProgram;
    velmo::GlProgram meshDeviationProgram;
    velmo::GlBuffer meshCounters;
    velmo::MeshScratch meshScratch;
    velmo::MeshLevel meshLevels[4];
    // Clock of the mesh's stillness waits; null is the steady clock (tests pin it).
    std::chrono::steady_clock::time_point (*meshClock)() = nullptr;
    std::uint64_t meshDispatches = 0; // compute dispatches of the last extraction

    // Asynchronous catch-up: two fenced slots, each with its timer query.
    velmo::GlFence asyncFence[2];
    velmo::GlQuery asyncQuery[2];
    std::uint8_t asyncQueryPending[2] = {0, 0};
    std::uint32_t asyncSlot = 0;
    double lastBatchGpuMs = -1.0;
    std::uint64_t completedBatches = 0;
    // GPU timers of the stages 0 advance, 1 certificates, 2 trace: eight query slots each.
    velmo::GlQuery timerQueries[3][8];
    std::uint8_t timerBusy[3][8] = {};
    std::uint32_t timerRing[3] = {0, 0, 0};
    double timerLastMs[3] = {0.0, 0.0, 0.0};
    double timerLargestMs[3] = {0.0, 0.0, 0.0};
    double timerCount[3] = {0.0, 0.0, 0.0};
    double timerUnits[24] = {};
    std::int32_t timerTag[24] = {};
    // The clock the apply-all loop sizes its batches by; empty: the steady clock. Tests inject one,
    // as a software driver's batch times say nothing.
    std::function<std::chrono::steady_clock::time_point()> batchClock;

    // Interactive draw and compare flags the view sets.
    std::uint8_t interactiveCamera = 0;
    std::uint8_t compareActive = 0;

    // Raster column draw: its programs and the gap quads of undercuts, listed per grid change.
    velmo::GlProgram columnProgram;
    velmo::GlProgram columnCompareProgram;
    velmo::GlProgram gapQuadProgram;
    velmo::GlBuffer gapQuadBuffer;
    velmo::GlBuffer gapCommandBuffer;
    std::uint64_t gapQuadCapacity = 0;
    std::uint64_t gapQuadStamp = 0;
    // Per-column entries that the top vertices read (one texel a column), rebuilt when the grid or
    // the colour runs change.
    velmo::GlProgram topCacheProgram;
    velmo::GlBuffer topCacheBuffer;
    velmo::GlTexture topCacheTexture;
    std::uint64_t topCacheCells = 0;
    std::uint64_t topCacheStamp = 0;      // gridGeneration of the entries, 0 for none
    std::uint64_t topCacheColorStamp = 0; // colorRunGeneration of the entries
    // Compare frames: the indirect commands of the second colour pass, written on the GPU from the
    // wall request count.
    velmo::GlProgram repairCommandProgram;
    velmo::GlBuffer repairCommandBuffer;
    // Per pixel, the front key of the colour pass (uint, RGBA-free R32UI texture buffer over it),
    // the count of front fragments that lacked their cache entry, and the commands of the pass
    // that lists them.
    velmo::GlBuffer frontKeyBuffer;
    velmo::GlTexture frontKeyTexture;
    std::uint64_t frontKeyPixels = 0;
    velmo::GlProgram frontScanProgram;
    velmo::GlBuffer frontMissBuffer;
    velmo::GlBuffer requestCommandBuffer;

    // Stock compare: the target, the style copied from the view, the per-pixel deviation cache,
    // the wall requests and the per-column deviations.
    velmo::GlBuffer targetTriangleBuffer;
    velmo::GlBuffer targetNodeBuffer;
    std::uint64_t targetGeneration = 0;
    float targetSpan = 0.0f;
    float stockTolerance = 0.05f;
    float stockCoarse = 0.5f;
    float stockBands[20] = {};
    std::int32_t stockShown = 31;
    velmo::GlBuffer deviationCacheBuffer;
    velmo::GlTexture deviationCacheTexture;
    std::uint64_t deviationCachePixels = 0;
    std::int64_t cacheTargetStamp = -1;
    float cacheToleranceStamp = -1.0f;
    float cacheCoarseStamp = -1.0f;
    velmo::GlBuffer wallRequestBuffer;
    std::uint64_t wallCapacity = 0;
    velmo::GlProgram wallProgram;
    velmo::GlBuffer columnDeviationBuffer;
    velmo::GlProgram columnDeviationProgram;
    velmo::GlTexture columnDeviationTexture;
    std::int64_t columnGridStamp = -1;
    std::int64_t columnTargetStamp = -1;
    std::int64_t columnStockStamp = -1;
    float columnReachStamp = -1.0f;
    std::uint64_t columnCountStamp = 0;
    std::uint8_t columnTextureReady = 0;
    // The list of columns whose top moved since they were measured and its program; how many columns
    // the last column pass measured (every column for a full pass) and in how many tiles it looked
    // for moved tops (none for a full pass).
    velmo::GlProgram columnChangeProgram;
    velmo::GlBuffer columnChangeBuffer;
    std::uint64_t columnChangeCells = 0;
    std::uint64_t columnsMeasured = 0;
    std::uint64_t columnTilesScanned = 0;
    // Tiles of 16 x 16 columns whose tops may have moved since the last column pass (a flag a tile
    // and the flagged tiles in order); they hold every change while columnDirtyThrough equals
    // gridGeneration.
    std::vector<std::uint8_t> columnDirtyFlags;
    std::vector<std::uint32_t> columnDirtyTiles;
    std::int64_t columnDirtyThrough = -1;
    velmo::GlBuffer columnTileBuffer;
    // Serial given at create, so that a key of the view never mistakes a new stock at a freed
    // stock's address for the old one.
    std::uint64_t serial = 0;
    velmo::GlProgram targetCompareProgram;

    // Column tops, derived from the spans and rebuilt when gridGeneration moves.
    velmo::GlProgram columnTopsProgram;
    // Carve program, built on the first carve and kept: on a software driver its build costs more
    // than carving a million columns.
    velmo::GlProgram carveProgram;
    velmo::GlBuffer columnTopsBuffer;
    std::uint64_t columnTopsCells = 0;
    std::uint64_t columnTopsStamp = 0;

    // Change stamps.
    std::uint64_t gridGeneration = 1;
    std::chrono::steady_clock::time_point lastCutTime{};
};

// A saved state of a stock's columns and cursor, held in GPU buffers of the context it was taken in.
struct DexelCheckpoint {
    velmo::GlBuffer spans;
    velmo::GlBuffer counts;
    velmo::GlBuffer topRecords;
    velmo::GlBuffer sideSpans[2];
    velmo::GlBuffer sideCounts[2];
    std::uint8_t hasSideGrids = 0;
    velmo::DexelGrid grid;
    std::int64_t currentMotion = 0;
    double currentDistance = 0.0;
    std::uint8_t traceValid = 1;
    std::uint32_t lastMotion = 0;
    float lastPosition[3] = {0.0f, 0.0f, 0.0f};
    std::uint64_t programGeneration = 0;
    std::uint64_t stockGeneration = 0;
};

namespace velmo {

// Object life and grid set-up.
DexelStock* dexelCreate();
void dexelDestroy(DexelStock* stock);
bool dexelInitialize(DexelStock& stock, const float min[3], const float max[3], float pitch);
bool dexelInitializeMesh(DexelStock& stock, const float* triangles, std::size_t count);
// Makes program current with the grid's buffers at storage bindings 0 (spans), 1 (counts) and
// 2 (status) and the uniforms dims, origin, maximum and pitch.
void dexelBindGrid(const DexelStock& stock, GLuint program);
// Carves the main grid (side == nullptr) or a side grid from triangles; on success the triangle
// and node buffers are handed over in outTriangles and outNodes.
bool dexelCarveGrid(DexelStock& stock, const SideGrid* side, std::vector<GpuTriangle> triangles, GLuint program,
                    GlBuffer& outTriangles, GlBuffer& outNodes);
// Appends the hierarchy over triangles[first, end) to nodes, partly reordering that range; answers
// the index of its root.
int buildTriangleHierarchy(std::vector<GpuTriangle>& triangles, std::vector<GpuNode>& nodes, std::size_t first,
                           std::size_t end);

// Motion program: installs records (14 floats each) as the GPU motion buffers.
bool dexelUploadProgram(DexelStock& stock, const float* records, std::size_t count);
// Checks and installs a whole program; the previous one stays on any failure.
bool dexelSetProgram(DexelStock& stock, const float* records, std::size_t count);
bool dexelSetProgramArcs(DexelStock& stock, const float* arcs, std::size_t count);
bool dexelSetProgramEnds(DexelStock& stock, const double* ends, std::size_t count);
// Whether motion i of the program is an arc; its centre, radius, signed sweep and, when asked,
// the start and end projected onto the circle (x, y, x, y).
bool arcGeometry(const DexelStock& stock, std::uint64_t i, const float* record, double centre[2], double& radius,
                 double& sweep, double* chordEnds, bool allowHelix);
// Chords of an arc so that each one's sagitta stays near 0.0005.
int arcChordCount(double sweep, double radius);
// Offsets of the cutter's extent from a path point, and its horizontal reach.
void motionReach(const DexelStock& stock, const float* record, double low[3], double high[3], double& horizontal);
// Appends the hierarchy over motions[first, end) to nodes, reordering that range; answers its root.
int buildMotionHierarchy(const DexelStock& stock, std::vector<GpuMotion>& motions, const float* records,
                         std::vector<GpuCutNode>& nodes, std::size_t first, std::size_t end);
// The largest profile index the program's profile motions use, -1 for none.
int programLargestProfile(const DexelStock& stock);
// Applies queued cut records: all of them for a budget of all ones, with the adaptive batch budget;
// otherwise one batch of at most min(budget, batchBudget) cost units.
bool dexelCatchUp(DexelStock& stock, std::uint64_t budget);
// Applies one batch of queued records from firstUnapplied; on failure the batch stays queued.
bool dexelApplyBatch(DexelStock& stock, std::uint64_t budget);
// Appends one sweep (16 entry floats) with its box; a box beside the grid queues nothing. False when
// the records already queued could not be applied to make room, or memory ran out.
bool dexelQueueCut(DexelStock& stock, std::uint64_t motion, const float entries[16], double minX, double maxX,
                   double minY, double maxY, double minZ, double maxZ);
// The polled catch-up: 1 a batch was submitted, 2 the slot to use is still busy, 3 nothing to do,
// 0 failure. The outs are optional.
int dexelCatchUpAsync(DexelStock& stock, std::uint64_t budget, std::uint64_t* pending, double* lastGpuMs,
                      std::uint64_t* completed);
// Measuring mode 1 on (counters zeroed), 0 off, others unchanged; copies min(count, 40) words.
void dexelMeasure(DexelStock& stock, int mode, std::uint64_t* out, int count);
// Last ms, largest ms and count of stages 0, 1 and 2.
void dexelTimings(DexelStock& stock, double out[9]);
// Moves the cursor along the program to distance, cutting or queuing every motion it enters.
bool dexelAdvance(DexelStock& stock, double distance, float out[4]);
// The surface mesh chunks that queue records [first, end) touch are to be rebuilt.
void dexelMarkMeshDirty(DexelStock& stock, std::uint64_t first, std::uint64_t end);
// Records not applied yet.
inline std::uint64_t dexelPending(const DexelStock& stock)
{
    return stock.cutQueue.size() > stock.firstUnapplied ? stock.cutQueue.size() - stock.firstUnapplied : 0;
}

// Side grids.
bool dexelSetUpSideGrids(DexelStock& stock);
void dexelFreeSideGrids(DexelStock& stock);
// Makes program current with the side grid's buffers at storage bindings 0 and 1, the stock's
// status at 2, and dims, origin and maximum in the side frame with the stock's pitch.
void dexelBindSideGrid(const DexelStock& stock, const SideGrid& side, GLuint program);
bool dexelCutSideGrids(DexelStock& stock, const CutRecord* records, std::size_t count);
// The 16 x 16 tiles of side grid axis (0: columns along X, 1: along Y) that records' boxes cover:
// one (tile u, tile v, first, count) per covered tile in tile order, and list the record indices
// of each tile in record order.
void sideTileLists(const SideGrid& side, int axis, float pitch, const CutRecord* records, std::size_t count,
                   std::vector<std::uint32_t>& tiles, std::vector<std::uint32_t>& list);

// Cutter profiles and immediate cuts.
bool dexelSetProfiles(DexelStock& stock, const float* records, std::uint64_t count);
// The profile table setter the host reaches: keeps every profile the motion program relies on.
bool dexelReplaceProfiles(DexelStock& stock, const float* records, std::uint64_t count);
bool dexelCut(DexelStock& stock, const float start[3], const float end[3], int kind, float diameter, float length);
bool dexelCutProfile(DexelStock& stock, const float start[3], const float end[3], int profile, const float axis[3]);
// Extent of profile p's chain about the tool tip along the unit axis: per machine axis the lowest
// and highest offsets, and the largest horizontal distance from the tool's path.
void profileReach(const DexelStock& stock, int profile, const float axis[3], double low[3], double high[3],
                  double& horizontal);

// Analytic trace: binds the trace family's blocks and uniforms to program and makes it current.
void dexelBindTrace(DexelStock& stock, GLuint program);
void dexelSetColor(DexelStock& stock, const float rgba[4]);
// runs: count (first record, colour) pairs, already checked sorted.
bool dexelSetColorRuns(DexelStock& stock, const std::uint32_t* runs, std::uint64_t count);
// Brings the removal certificates up to date; false turns them off for the caller.
bool dexelUpdateCertificates(DexelStock& stock);
void dexelSetCertificatesEnabled(DexelStock& stock, bool on);
// Surface probes: rays as for the column probe; out gets 8 floats per ray (hit point, found; normal,
// fault). The _at form probes the surface the first motions whole motions leave.
bool dexelSurfaceProbe(DexelStock& stock, const float* rays, std::uint64_t count, float* out);
bool dexelSurfaceProbeAt(DexelStock& stock, const float* rays, std::uint64_t count, float* out,
                         std::uint64_t motions);

// Column tops for the column probe and the read-back.
bool dexelUpdateColumnTops(DexelStock& stock);

// Probes and volume. rays: 6 floats each (start, direction), already checked finite with a
// non-zero direction; out is written only on success.
constexpr std::uint64_t maxProbeRays = 65536;
bool dexelColumnProbe(DexelStock& stock, const float* rays, std::uint64_t count, float limit, float* out);
bool dexelVolume(DexelStock& stock, double& out);
// A storage buffer of the given contents (or undefined bytes), for one call's records.
GlBuffer dexelTemporaryBuffer(GLsizeiptr bytes, const void* data);
// Runs the current probe program over count rays, reads bytes of records back and releases the
// buffer, bindings 5 and 6 and the program; false on a failed read or a GL error.
bool dexelRunProbe(GlBuffer& buffer, std::uint64_t count, GLsizeiptr bytes, void* records);

// Checkpoints, read-backs and status.
DexelCheckpoint* dexelCheckpoint(DexelStock& stock);
void dexelDestroyCheckpoint(DexelCheckpoint* checkpoint);
bool dexelRestore(DexelStock& stock, const DexelCheckpoint& checkpoint);
// The status word as the host sees it: the GPU error bits, with 8 while the host fault is set.
bool dexelReadStatus(const DexelStock& stock, std::int32_t& status);
bool readGlBuffer(GLuint buffer, GLintptr offset, GLsizeiptr bytes, void* out);
bool copyGlBuffer(GLuint source, GLuint target, GLsizeiptr bytes, bool reallocate);

// GL error flags: a call clears what the host left before its own work and judges only its own.
void drainGlErrors();
bool glErrorPending();

// Stamps a change of the column contents.
void dexelMarkGridChanged(DexelStock& stock);

// Notes columns x0..x1, y0..y1 (clamped to the grid) as changed for the column deviations. Called
// right after the dexelMarkGridChanged of the change it describes, more than once for one change if
// need be (an empty range notes a change of nothing); a change of the grid left unnoted makes the
// next column pass look at every column.
void dexelNoteChangedColumns(DexelStock& stock, std::int32_t x0, std::int32_t y0, std::int32_t x1, std::int32_t y1);

// Draws: each answers true when it drew into the host's framebuffer with the host's matrices.
bool dexelDrawColumnBoxes(DexelStock& stock);
// The trace with its pixel cache, once, into the current viewport.
bool dexelTracePass(DexelStock& stock);
// The trace as the draw choice takes it: reduced and upsampled, or column boxes, while the camera moves.
bool dexelDrawTraceScaled(DexelStock& stock);
// Screen area in pixels of the projected stock box; the whole viewport when a corner lies behind the eye.
double dexelScreenExtent(const DexelStock& stock, const float modelView[16], const float projection[16],
                         const GLint viewport[4]);

// Raster column draw: true when the stock was drawn with no GL error; needs at least 2 x 2 columns.
bool dexelDrawColumns(DexelStock& stock);
// True when the gap quad listing and its indirect command match the current grid.
bool dexelBuildGapQuads(DexelStock& stock);
// True when the per-column top entries of the raster draw match the current grid and colour runs.
bool dexelBuildTopCache(DexelStock& stock);
// Binds (on) or releases the colour runs and the stock compare of a surface program.
void dexelBindSurfaceColor(DexelStock& stock, GLuint program, bool on);
// Binds (on) the colour runs to texture unit 3 with their uniforms, or releases them.
void dexelBindColorRuns(const DexelStock& stock, GLuint program, bool on);

// Stock compare: the bindings of a program holding the record text, the per-column deviations,
// the wall pass of the raster draw and the per-pixel deviation cache.
void dexelBindStockCompare(DexelStock& stock, GLuint program, bool on);
bool dexelUpdateColumnDeviation(DexelStock& stock);
bool dexelResolveWalls(DexelStock& stock);
void dexelAllocateDeviationCache(DexelStock& stock, std::uint64_t pixels);
void dexelResetDeviationCache(DexelStock& stock);
// Whether the style's lengths can be used: finite, tolerance and coarse step not negative.
bool compareStyleUsable(float tolerance, float coarse);

// Target compare. triangles: 9 floats each, machine frame of the stock.
constexpr std::uint64_t maxTargetTriangles = 16000000;
bool dexelUploadTarget(DexelStock& stock, const float* triangles, std::uint64_t count);
// Appends the hierarchy over triangles[first, end) to nodes (leaves of at most 4), partly
// reordering that range; answers the index of its root.
int buildTargetHierarchy(std::vector<GpuTriangle>& triangles, std::vector<GpuNode>& nodes, std::size_t first,
                         std::size_t end);
bool dexelBindTargetCompare(DexelStock& stock, const float toStock[16], const CompareStyle& style);

// A straight tool-tip path clipped in x and y to the tip positions from which a cutter reaching
// [low, high] about its tip can touch a column centre; false when none can. Every straight sweep,
// immediate or queued, goes through it, so both kinds of cut give the same columns.
bool dexelClipSweep(const DexelGrid& grid, const float start[3], const float end[3], const double low[2],
                    const double high[2], float clippedStart[3], float clippedEnd[3]);

// A GPU timer over the GL work of one stage (0 advance, 1 certificates, 2 trace) from construction
// to destruction. Without query entry points, with the stage's next slot still busy, or while the
// host has its own time query running, it times nothing. The opener may set workUnits and tag
// before the scope ends.
class GpuTimerScope {
public:
    GpuTimerScope(DexelStock& stock, int stage);
    ~GpuTimerScope();
    GpuTimerScope(const GpuTimerScope&) = delete;
    GpuTimerScope& operator=(const GpuTimerScope&) = delete;
    int slot() const { return slot_; }

    double workUnits = 0.0;
    std::int32_t tag = 0;

private:
    DexelStock& stock_;
    int stage_;
    int slot_ = -1;
};
// Collects the results of finished timer queries into the per-stage figures.
void dexelHarvestTimings(DexelStock& stock);
// Whether a GL_TIME_ELAPSED query may begin now: one is already running when the host timed
// around the call.
bool timeQueryFree();

// Surface mesh (the rest in gpu/dexel/mesh/surface_mesh.h). Draws the surface mesh at the level the view asks for;
// false when the caller must draw another way.
bool dexelDrawSurfaceMesh(DexelStock& stock);
// Non-zero while the stock compare is active, identifying its target and settings.
std::uint64_t dexelCompareKey(const DexelStock& stock);
// Makes every level stale and clears their failed flags, for a new initial stock.
void dexelInvalidateMeshLevels(DexelStock& stock);

} // namespace velmo
