/* velmo_mesh_engine_v5: triangle-solid stock engine, a closed triangle solid cut by Boolean
 * subtraction of swept cutters.
 *
 * Threads: the library starts no thread and keeps no global state. An engine takes no lock and
 * serves one thread at a time; different engines are independent. The one exception is
 * mesh_cancel, which any thread may call while another thread works in the same engine: the work
 * stops with a failure at its next cancellation point (before each record and before each batched
 * subtraction), never inside a running Boolean operation.
 * Ownership: the host makes and frees an engine with mesh_create/mesh_destroy; destroying null
 * does nothing. The host owns every array it passes in or receives: the engine copies what it
 * keeps and holds no pointer to host memory after a call returns. The text of mesh_error belongs
 * to the engine and stays valid until the next call that reports through it, or mesh_destroy.
 * Failures: the int32_t entry points answer 1 or 0. Each empties the error text first and, on a
 * failure, answers 0 with a fixed message in mesh_error (a null engine answers 0 and writes no
 * text); mesh_volume answers NaN. mesh_stats, mesh_surface_stats, mesh_skipped_sweeps,
 * mesh_set_broadphase and mesh_cancel cannot fail and leave the text alone. A rejected stock,
 * cutter or program leaves the engine as it was. A stepping or batch call that fails part way
 * (cancellation, a failed solid operation) keeps the batches of up to 32 swept cutters already
 * subtracted, drops the pending ones and leaves the stepping position after the last subtracted
 * batch; a host that needs an exact state loads a snapshot with mesh_set_stock and sets the
 * program again. Copies fail when the host's buffer is smaller than its size query gave.
 * Conventions: lengths are in the host's units, machine frame (Z up); mesh_set_stock clears the
 * cutters and the program, so cutters are defined after the stock. */
#ifndef VELMO_MESH_ENGINE_H
#define VELMO_MESH_ENGINE_H

#include <stddef.h>
#include <stdint.h>

#include "velmo_export.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Opaque engine handle made by mesh_create. */
typedef struct MeshEngine MeshEngine;

/* One straight cutter move with its path-parameter range (104 bytes, arrays packed). */
typedef struct MeshMotionRecord {
    double startParam;
    double endParam;
    double start[3];
    double end[3];
    double axis[3];
    int32_t cutterId;
    uint8_t reserved0[8];
    uint8_t flags; /* bit 0: sweep nothing when the parameter span is at most 1e-12 */
    uint8_t reserved1[3];
} MeshMotionRecord;

#define MESH_MOTION_SKIP_ZERO_SPAN 1u

/* Surface output: float buffers of 6 floats per vertex (x, y, z, nx, ny, nz), 3 vertices per
   triangle. Profile points: pairs of doubles (radius, z). */

VELMO_API int32_t mesh_abi_version(void);
VELMO_API MeshEngine* mesh_create(void);
VELMO_API void mesh_destroy(MeshEngine* engine);
VELMO_API const char* mesh_error(MeshEngine* engine);

VELMO_API int32_t mesh_set_stock(MeshEngine* engine, const double* positions, size_t vertexCount,
                                 const uint64_t* triangles, size_t triangleCount, const uint64_t* faceIds,
                                 double facetTolerance);
/* Cutter circles get ceil(pi / acos(r / (r + tolerance))) facets for a radius r and the stock's
   facet tolerance, at least 12 and at most MESH_MAX_CIRCLE_FACETS, so that a tiny tolerance costs
   at most a fixed multiple of a normal one; below the tolerance that bound meets, the chord error
   is that of MESH_MAX_CIRCLE_FACETS facets. Tolerances asking for more than 100000 facets are
   still refused. Host arrays whose byte size would not fit in memory are refused before any read. */
#define MESH_MAX_CIRCLE_FACETS 128

VELMO_API int32_t mesh_define_cutter(MeshEngine* engine, int32_t id, int32_t type, double diameter, double length);
VELMO_API int32_t mesh_define_cutter_profile(MeshEngine* engine, int32_t id, const double* points, size_t count,
                                             double diameter, double length, int32_t append);

VELMO_API int32_t mesh_set_program(MeshEngine* engine, const MeshMotionRecord* records, size_t count, double cursor);
VELMO_API int32_t mesh_advance(MeshEngine* engine, double target, double* removedVolume);
VELMO_API int32_t mesh_advance_slice(MeshEngine* engine, double target, uint32_t recordBudget, double* removedVolume,
                                     double* reached, int32_t* done);
VELMO_API int32_t mesh_remove_batch(MeshEngine* engine, const MeshMotionRecord* records, size_t count,
                                    double* removedVolume);
VELMO_API void mesh_cancel(MeshEngine* engine);

VELMO_API int32_t mesh_snapshot_size(MeshEngine* engine, size_t* vertexCount, size_t* triangleCount);
VELMO_API int32_t mesh_snapshot_copy(MeshEngine* engine, double* positions, size_t vertexCount, uint64_t* triangles,
                                     size_t triangleCount, uint64_t* faceIds);
VELMO_API double mesh_volume(MeshEngine* engine);

VELMO_API int32_t mesh_chunk_count(MeshEngine* engine, int32_t force, size_t* dirtyCount);
VELMO_API int32_t mesh_chunk_info(MeshEngine* engine, size_t index, uint64_t* id, size_t* vertexCount);
VELMO_API int32_t mesh_chunk_size(MeshEngine* engine, uint64_t id, size_t* vertexCount);
VELMO_API int32_t mesh_chunk_copy(MeshEngine* engine, uint64_t id, float* destination, size_t capacity);
VELMO_API int32_t mesh_chunks_ack(MeshEngine* engine);
VELMO_API int32_t mesh_render_size(MeshEngine* engine, size_t* vertexCount);
VELMO_API int32_t mesh_render_copy(MeshEngine* engine, float* destination, size_t capacity);

VELMO_API void mesh_stats(MeshEngine* engine, uint64_t* sweeps, uint64_t* booleanBatches, double* cursor);
VELMO_API void mesh_surface_stats(MeshEngine* engine, uint64_t* rebuiltVertices, uint64_t* extractedTriangles);
VELMO_API uint64_t mesh_skipped_sweeps(MeshEngine* engine);
VELMO_API void mesh_set_broadphase(MeshEngine* engine, int32_t on);

#ifdef __cplusplus
}
#endif

#endif
