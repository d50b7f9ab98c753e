/* Triangle-solid stock engine: a closed triangle solid cut by Boolean subtraction of swept cutters. */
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
