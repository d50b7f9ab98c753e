// Stock display state of a toolpath view: the host-fed stock meshes, mesh chunks and surface points.
#pragma once

#include <cstdint>
#include <unordered_map>
#include <vector>

#include "toolpath/path_data.h"
#include "view/view_types.h"

// One stock display mesh: the single stock mesh or one chunk.
struct StockMeshChunk {
    std::vector<MeshVertex> vertices; // three per triangle
    FeatureLines featureLines;
    std::uint32_t buffer = 0; // GL buffer name, 0 until the first draw
    bool dirty = true;        // the list must be uploaded again
};

// Surface voxels as points with the host's ids.
struct StockSurface {
    std::vector<PathVertex> points;                         // stored frame
    std::vector<std::uint64_t> ids;                         // one per point
    std::unordered_map<std::uint64_t, std::uint64_t> index; // id -> point index
    std::uint32_t buffer = 0;                               // GL buffer name
    std::uint64_t capacity = 0;                             // points the GL buffer holds
    bool fullUpload = true;
    // Slots written since the last upload, in any order and possibly repeated; the next frame
    // uploads just these, so a small update of a large cloud sends a small part of the buffer.
    std::vector<std::uint64_t> dirtySlots;
    float pointSize = 1.0f; // path units
};

struct StockDisplay {
    bool visible = true;
    StockMeshChunk mesh; // the single stock mesh
    std::unordered_map<std::uint64_t, StockMeshChunk> chunks;
    StockSurface surface;
};
