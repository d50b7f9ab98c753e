// Stock display fed by the host: the single stock mesh, the mesh chunks keyed by the engines' chunk
// ids and the surface-voxel point cloud; their set-up, their incremental updates and the stock pass
// of the frame. Callers hold the view's mutex, except for the builders of new lists.
#pragma once

#include <cstdint>
#include <vector>

#include "view/toolpath_view.h"

namespace velmo {

// Machine-frame mesh input as stored-frame display vertices of one colour (0xRRGGBBAA).
std::vector<MeshVertex> stockMeshVertices(const MeshInputVertex* vertices, std::uint64_t count, std::uint32_t color);

// A point cloud built aside: ids[i] for point i (i itself without ids), the id map rebuilt in order
// so that a repeated id keeps its last index.
StockSurface stockBuildSurface(const std::uint64_t* ids, const float* points, std::uint64_t count, float pointSize,
                               std::uint32_t color);
// Swaps a built cloud in, grows the path bounds by its finite points and asks for a full upload.
void stockReplaceSurface(ToolpathView& view, StockSurface& surface);
// Applies surface changes in order: a non-zero flag adds or moves the point of its id, zero removes it.
void stockUpdateSurface(ToolpathView& view, const std::uint64_t* ids, const float* points, const std::uint8_t* flags,
                        std::uint64_t count);

// Deletes every GL buffer of the stock display; needs a current context and the buffer entry points.
void stockDeleteChunkBuffers(StockDisplay& stock);
void stockDeleteBuffers(StockDisplay& stock);

} // namespace velmo
