// Every mesh_* entry point: the error guard and argument checks, then a call into the engine.
#include <cmath>
#include <exception>
#include <limits>
#include <new>

#include "mesh_engine/mesh_engine.h"
#include "platform/c_guard.h"
#include "velmo_mesh_engine.h"

using namespace velmo::mesh;

// Exposes the engine as C functions over a handle. Operations that can fail inside the engine run
// through engineGuard, which turns an exception into a 0 result and a text for mesh_error; the
// counters, the broadphase switch and the cancel flag bypass it and leave that text alone. For
// surface updates, mesh_chunk_count refreshes the dirty list, mesh_chunk_info turns an index into
// an id, mesh_chunk_copy fetches by that id, and mesh_chunks_ack empties the list. The assertions
// stop the build if the motion record's layout shifts, because callers pass raw arrays of it.
static_assert(sizeof(MeshMotionRecord) == 104);
static_assert(offsetof(MeshMotionRecord, startParam) == 0);
static_assert(offsetof(MeshMotionRecord, endParam) == 8);
static_assert(offsetof(MeshMotionRecord, start) == 16);
static_assert(offsetof(MeshMotionRecord, end) == 40);
static_assert(offsetof(MeshMotionRecord, axis) == 64);
static_assert(offsetof(MeshMotionRecord, cutterId) == 88);
static_assert(offsetof(MeshMotionRecord, flags) == 100);

namespace velmo::mesh {

// Runs body for a non-null engine with an emptied error text; a failure answers 0 and leaves its
// text. Nothing the body already changed is undone: each body decides what survives a failure.
template <class F>
int32_t engineGuard(MeshEngine* e, F&& body) noexcept
{
    // Without an engine there is nowhere to keep a message, so the caller sees only the 0.
    if (!e)
        return 0;
    // Storing a message can itself allocate and throw from inside a catch block, and this function
    // is noexcept, hence a second guard around the whole body.
    return velmo::cGuard<int32_t>(0, [&]() -> int32_t {
        // Cleared first, so after a success the text is empty instead of showing an earlier
        // failure.
        e->errorText.clear();
        try {
            body(*e);
            return 1;
        } catch (const std::exception& error) {
            e->errorText = error.what();
        } catch (...) {
            e->errorText = kMsgUnknown;
        }
        return 0;
    });
}

} // namespace velmo::mesh

extern "C" {

int32_t mesh_abi_version(void)
{
    return 5;
}

MeshEngine* mesh_create(void)
{
    // Allocation or construction may throw, and an exception must not cross into C callers; they
    // get null instead.
    try {
        return new MeshEngine();
    } catch (...) {
        return nullptr;
    }
}

void mesh_destroy(MeshEngine* engine)
{
    delete engine;
}

// The pointer refers to the engine's own string. The next guarded call on that engine clears or
// replaces the text and destroying the engine frees it, so a caller that needs the message longer
// must copy it first.
const char* mesh_error(MeshEngine* engine)
{
    return engine ? engine->errorText.c_str() : "No engine";
}

int32_t mesh_set_stock(MeshEngine* engine, const double* positions, size_t vertexCount, const uint64_t* triangles,
                       size_t triangleCount, const uint64_t* faceIds, double facetTolerance)
{
    return engineGuard(engine, [&](MeshEngine& e) {
        engineSetStock(e, positions, vertexCount, triangles, triangleCount, faceIds, facetTolerance);
    });
}

int32_t mesh_define_cutter(MeshEngine* engine, int32_t id, int32_t type, double diameter, double length)
{
    return engineGuard(engine, [&](MeshEngine& e) { engineDefineCutter(e, id, type, diameter, length); });
}

int32_t mesh_define_cutter_profile(MeshEngine* engine, int32_t id, const double* points, size_t count,
                                   double diameter, double length, int32_t append)
{
    return engineGuard(engine,
                       [&](MeshEngine& e) { engineDefineProfile(e, id, points, count, diameter, length, append); });
}

int32_t mesh_set_program(MeshEngine* engine, const MeshMotionRecord* records, size_t count, double cursor)
{
    return engineGuard(engine, [&](MeshEngine& e) { engineSetProgram(e, records, count, cursor); });
}

// Shares engineAdvance with the sliced form, but passes the largest possible record budget and
// null for the two progress outputs.
int32_t mesh_advance(MeshEngine* engine, double target, double* removedVolume)
{
    return engineGuard(engine, [&](MeshEngine& e) {
        engineAdvance(e, target, std::numeric_limits<uint32_t>::max(), removedVolume, nullptr, nullptr);
    });
}

int32_t mesh_advance_slice(MeshEngine* engine, double target, uint32_t recordBudget, double* removedVolume,
                           double* reached, int32_t* done)
{
    // Unsigned wraparound checks both ends at once: 0 becomes 4294967295 and is refused, 1 becomes
    // 0 and 32 becomes 31, which pass, and 33 becomes 32 and is refused.
    if (recordBudget - 1u > 31u) {
        if (engine) {
            // This refusal happens before engineGuard is entered, so it has to replace the old
            // text itself, under a guard of its own.
            velmo::cGuardVoid([&] {
                engine->errorText.clear();
                engine->errorText = kMsgSliceLimit;
            });
        }
        return 0;
    }
    return engineGuard(engine,
                       [&](MeshEngine& e) { engineAdvance(e, target, recordBudget, removedVolume, reached, done); });
}

int32_t mesh_remove_batch(MeshEngine* engine, const MeshMotionRecord* records, size_t count, double* removedVolume)
{
    return engineGuard(engine, [&](MeshEngine& e) { engineRemoveBatch(e, records, count, removedVolume); });
}

// Touches nothing but the atomic flag, so it can be called from another thread while an operation
// runs. Going through engineGuard would clear the error text under that operation. The engine sees
// the request where it polls cancelSeen.
void mesh_cancel(MeshEngine* engine)
{
    if (engine)
        engine->cancelRequested.exchange(1);
}

int32_t mesh_snapshot_size(MeshEngine* engine, size_t* vertexCount, size_t* triangleCount)
{
    return engineGuard(engine, [&](MeshEngine& e) { engineSnapshotSize(e, vertexCount, triangleCount); });
}

int32_t mesh_snapshot_copy(MeshEngine* engine, double* positions, size_t vertexCount, uint64_t* triangles,
                           size_t triangleCount, uint64_t* faceIds)
{
    return engineGuard(engine, [&](MeshEngine& e) {
        engineSnapshotCopy(e, positions, vertexCount, triangles, triangleCount, faceIds);
    });
}

double mesh_volume(MeshEngine* engine)
{
    // NaN remains the answer for a null engine or a failed body, which keeps a failure distinct
    // from a volume of 0.
    double volume = std::numeric_limits<double>::quiet_NaN();
    engineGuard(engine, [&](MeshEngine& e) { volume = engineVolume(e); });
    return volume;
}

int32_t mesh_chunk_count(MeshEngine* engine, int32_t force, size_t* dirtyCount)
{
    return engineGuard(engine, [&](MeshEngine& e) {
        // Checked before the rebuild, so a call that cannot report its count changes no chunks.
        if (!dirtyCount)
            fail(kMsgChunkBufferSmall);
        engineRebuildChunks(e, force != 0);
        *dirtyCount = e.dirtyChunks.size();
    });
}

int32_t mesh_chunk_info(MeshEngine* engine, size_t index, uint64_t* id, size_t* vertexCount)
{
    return engineGuard(engine, [&](MeshEngine& e) {
        // The index counts from 0 into the current dirty list. After mesh_chunks_ack the list is
        // empty, so every index is refused until it is filled again.
        if (!id || !vertexCount || index >= e.dirtyChunks.size())
            fail(kMsgInvalidDirtyIndex);
        *id = e.dirtyChunks[index];
        *vertexCount = chunkVertexCount(e, *id);
    });
}

// An id without a chunk is no error: the call succeeds and reports 0 vertices.
int32_t mesh_chunk_size(MeshEngine* engine, uint64_t id, size_t* vertexCount)
{
    return engineGuard(engine, [&](MeshEngine& e) {
        if (!vertexCount)
            fail(kMsgChunkBufferSmall);
        *vertexCount = chunkVertexCount(e, id);
    });
}

int32_t mesh_chunk_copy(MeshEngine* engine, uint64_t id, float* destination, size_t capacity)
{
    return engineGuard(engine, [&](MeshEngine& e) { engineChunkCopy(e, id, destination, capacity); });
}

// Only the list of dirty ids is dropped; the chunks stay and can still be fetched by id. Read the
// ids before calling this.
int32_t mesh_chunks_ack(MeshEngine* engine)
{
    return engineGuard(engine, [&](MeshEngine& e) { e.dirtyChunks.clear(); });
}

int32_t mesh_render_size(MeshEngine* engine, size_t* vertexCount)
{
    return engineGuard(engine, [&](MeshEngine& e) { engineRenderSize(e, vertexCount); });
}

int32_t mesh_render_copy(MeshEngine* engine, float* destination, size_t capacity)
{
    return engineGuard(engine, [&](MeshEngine& e) { engineRenderCopy(e, destination, capacity); });
}

// Each output may be null when its value is not wanted. A null engine leaves all of them
// unwritten, so callers should initialise them.
void mesh_stats(MeshEngine* engine, uint64_t* sweeps, uint64_t* booleanBatches, double* cursor)
{
    if (!engine)
        return;
    if (sweeps)
        *sweeps = engine->sweepCount;
    if (booleanBatches)
        *booleanBatches = engine->booleanCount;
    if (cursor)
        *cursor = engine->cursor;
}

void mesh_surface_stats(MeshEngine* engine, uint64_t* rebuiltVertices, uint64_t* extractedTriangles)
{
    if (!engine)
        return;
    if (rebuiltVertices)
        *rebuiltVertices = engine->rebuiltVertices;
    if (extractedTriangles)
        *extractedTriangles = engine->extractedTriangles;
}

// A null engine also answers 0, the same as an engine that has skipped nothing.
uint64_t mesh_skipped_sweeps(MeshEngine* engine)
{
    return engine ? engine->skippedSweeps : 0;
}

void mesh_set_broadphase(MeshEngine* engine, int32_t on)
{
    // Any nonzero value, including a negative one, is stored as 1.
    if (engine)
        engine->broadphase = on != 0 ? 1 : 0;
}

} // extern "C"
