// The extracted surface mesh of a dexel stock: patches of GPU buffers grouped by chunk, the four
// levels of detail that hold them, and the scratch buffers the extraction shares between levels.
#pragma once

#include <cstdint>
#include <deque>
#include <vector>

#include "gpu/gl/gl_objects.h"

namespace velmo {

// One chunk of a patch: its index in the level, its quads in the patch's elements and its bounds
// (minimum x, y, z, then maximum x, y, z; machine frame).
struct MeshPatchChunk {
    std::uint32_t chunk = 0;
    std::uint64_t firstQuad = 0;
    std::uint64_t quadCount = 0;
    float bounds[6] = {};
};

// The result of one extraction: vertices and quads grouped by chunk, in four buffers it owns.
struct MeshPatch {
    GlBuffer placed;           // vec4 per vertex: x, y, z, top record as int bits (-1 for none)
    GlBuffer packedNormals;    // uint per vertex: octahedral unit normal, two snorm16 (x low)
    GlBuffer elements;         // uvec4 per quad: vertex indices, counter-clockwise from outside
    GlBuffer placedDeviations; // float per vertex, only with deviations
    std::uint64_t vertexCount = 0;
    std::uint64_t quadCount = 0;
    std::uint64_t liveChunks = 0;
    std::int32_t id = 0;
    std::uint8_t hasDeviations = 0;
    std::vector<MeshPatchChunk> chunks; // in list order
};

// One level of detail, lattice stride 1 << its index.
struct MeshLevel {
    std::vector<MeshPatch> patches;       // in the order added
    std::vector<std::int32_t> chunkPatch; // id of the patch with the chunk's live geometry, 0 = none
    std::vector<std::int32_t> chunkSlot;  // the chunk's position in that patch's list
    std::deque<std::uint32_t> dirtyQueue; // chunks in marking order; may hold cleared entries
    std::vector<std::uint8_t> dirtyFlags;
    std::uint64_t dirtyCount = 0;
    std::int32_t chunksX = 0;
    std::int32_t chunksY = 0;
    std::int32_t nextPatchId = 1;
    std::int64_t builtGeneration = -1; // surfaceGeneration at the last full build, -1 = stale
    std::uint64_t compareKey = 0;
    std::uint64_t countedQuads = 0;
    std::uint64_t hashSlots = 0;
    std::uint64_t updates = 0;
    double buildMs = 0.0;
    double deviationMs = 0.0;
    double lastUpdateMs = 0.0;
    double msPerChunk = 0.0;
    double updateOverheadMs = 0.0;
    std::uint64_t lastUpdateChunks = 0;
    std::uint8_t failed = 0;
};

// Scratch buffers of the extraction; five remember their capacity in bytes.
struct MeshScratch {
    GlBuffer quadRecords;
    GlBuffer hashKeys;
    GlBuffer hashValues;
    GlBuffer vertexCells;
    GlBuffer positions;
    GlBuffer normals;
    GlBuffer unsorted;
    GlBuffer remap;
    GlBuffer chunkData;
    GlBuffer deviations;
    GlBuffer quadSlots;
    GlBuffer chunkList;
    GlBuffer chunkSlots;
    std::uint64_t quadRecordBytes = 0;
    std::uint64_t hashBytes = 0;
    std::uint64_t vertexCellBytes = 0;
    std::uint64_t unsortedBytes = 0;
    std::uint64_t chunkDataBytes = 0;
};

} // namespace velmo
