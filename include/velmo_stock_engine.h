/* velmo_stock_engine_v14: CPU voxel stock with a signed-distance field, collision boxes,
 * triangle-mesh distance and a fast G-code scanner.
 *
 * Threads: the library starts no thread and keeps no global state. An engine or a collision mesh
 * takes no lock and serves one thread at a time; different objects are independent.
 * Ownership: the host makes and frees every object through its pair (stock_create/stock_destroy,
 * coll_mesh_create/coll_mesh_destroy); destroying null does nothing. The host owns every array it
 * passes in or receives: the library copies what it keeps and holds no pointer to host memory
 * after a call returns.
 * Failures: a null handle or a null required pointer, a non-finite number, or an argument out of
 * range gives the failure answer and changes nothing. A stock initialiser or snapshot restore
 * that runs out of memory answers 0 and keeps the old grid (both grids are held while the new one
 * is built). The library keeps no error text: the answer is all the host learns.
 * Conventions: lengths are in the host's units, the grid is axis-aligned in the machine frame
 * (Z up); pointers to three doubles are (x, y, z). Answers of 1 or 0 are ints, counts are 64-bit.
 * Lists handed out with a capacity always answer the full count and copy at most capacity
 * entries; a null buffer only sizes the next call. */
#ifndef VELMO_STOCK_ENGINE_H
#define VELMO_STOCK_ENGINE_H

#include <stddef.h>
#include <stdint.h>

#include "velmo_export.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct StockEngine StockEngine;
typedef struct CollMesh CollMesh;

/* Engine, grid and stock. */
VELMO_API StockEngine* stock_create(void);
VELMO_API void stock_destroy(StockEngine* h);
VELMO_API int stock_initialize_box(StockEngine* h, const double min[3], const double max[3], double voxel);
/* triangles: count x 9 doubles (three corners each). */
VELMO_API int stock_initialize_mesh(StockEngine* h, const double* triangles, size_t count, double voxel);
/* kind 0 box, 1 cylinder, 2 tube; local box [0, size] rotated by Rz(a2) Ry(a1) Rx(a0) about origin. */
VELMO_API int stock_initialize_primitive(StockEngine* h, int kind, const double origin[3], const double size[3],
                                         const double anglesDeg[3], double innerDiameter, double voxel);
VELMO_API int stock_grid_info(const StockEngine* h, double min[3], double max[3], int32_t dims[3], double* voxel);
VELMO_API int64_t stock_occupied_count(const StockEngine* h);
VELMO_API double stock_remaining_volume(const StockEngine* h);
VELMO_API int stock_any_occupied(const StockEngine* h, const double* points, size_t count);
VELMO_API int stock_backend_capabilities(void);
VELMO_API int stock_gpu_capabilities(void);

/* Snapshot: N occupancy bytes, then N floats of the distance field (5 x N bytes). */
VELMO_API size_t stock_snapshot_size(const StockEngine* h);
VELMO_API int stock_write_snapshot(const StockEngine* h, void* dst, size_t size);
VELMO_API int stock_restore_snapshot(StockEngine* h, const void* src, size_t size);

/* Cutters: kind 0 flat, 1 ball, 2 sphere; profile rows are 24 doubles each. */
VELMO_API int stock_define_cutter(StockEngine* h, int id, int kind, double diameter, double length);
VELMO_API int stock_define_cutter_profile(StockEngine* h, int id, double diameter, double length, const double* rows,
                                          int rowCount);

/* Removal and interference; p0, p1 are tip positions, axis points from the tip up the tool. */
VELMO_API int64_t stock_remove_linear(StockEngine* h, int cutterId, const double p0[3], const double p1[3]);
VELMO_API int64_t stock_remove_swept(StockEngine* h, int cutterId, const double p0[3], const double p1[3]);
VELMO_API int64_t stock_remove_swept_oriented(StockEngine* h, int cutterId, const double p0[3], const double p1[3],
                                              const double axis[3]);
VELMO_API int stock_intersects_linear(StockEngine* h, int cutterId, const double p0[3], const double p1[3]);
VELMO_API int stock_intersects_oriented(StockEngine* h, int cutterId, const double p0[3], const double p1[3],
                                        const double axis[3]);

/* Surface voxels, their changes, the blocky mesh and the dirty chunks (16 x 16 x 16 voxels). */
VELMO_API int64_t stock_surface_voxels(StockEngine* h, float* centres, size_t capacity);
VELMO_API int64_t stock_surface_voxels_with_ids(StockEngine* h, uint64_t* ids, float* centres, size_t capacity);
VELMO_API int64_t stock_surface_changes(StockEngine* h, int64_t* ids, float* centres, uint8_t* flags,
                                        size_t capacity);
/* Vertices of 6 floats (x, y, z, nx, ny, nz), three per triangle; capacity in vertices. */
VELMO_API int64_t stock_surface_mesh(StockEngine* h, float* vertices, size_t capacity);
VELMO_API int64_t stock_dirty_mesh_chunks(StockEngine* h, uint64_t* ids, size_t capacity);
VELMO_API void stock_mark_all_mesh_chunks_dirty(StockEngine* h);

/* Smooth chunk meshes, refinement 1..4. */
VELMO_API int64_t stock_mesh_chunk(StockEngine* h, uint64_t chunkId, float* vertices, size_t capacity);
VELMO_API int stock_set_surface_refinement(StockEngine* h, int refinement);

/* Collision boxes. */
VELMO_API int stock_add_collision_aabb(StockEngine* h, int id, const double min[3], const double max[3]);
VELMO_API void stock_clear_collision_objects(StockEngine* h);
VELMO_API int stock_build_bvh(StockEngine* h);
VELMO_API int64_t stock_query_collisions(StockEngine* h, int cutterId, const double p0[3], const double p1[3],
                                         int32_t* ids, size_t capacity);

/* Triangle-mesh distance; triangles are count x 9 floats, poses 12 doubles (row-major 3 x 4).
 * The distance is +infinity when a mesh is empty (and for a null or non-finite argument). */
VELMO_API CollMesh* coll_mesh_create(const float* triangles, size_t count);
VELMO_API void coll_mesh_destroy(CollMesh* mesh);
VELMO_API double coll_mesh_distance(const CollMesh* a, const double poseA[12], const CollMesh* b,
                                    const double poseB[12], double stopDistance);

/* Simple G-code straight into motion records of 10 doubles; 0 means: use the full reader.
 * Record: line, kind (0..3 = G0..G3, -1 feed only, -2 tool change), X, Y, Z, F, I, J, K, R, with NaN
 * for every value the line does not write. */
VELMO_API int nc_fast_parse(const char* text, size_t length, double* records, size_t capacity, size_t* count);

#ifdef __cplusplus
}
#endif

#endif
