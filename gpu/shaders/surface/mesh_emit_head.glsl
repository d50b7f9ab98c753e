// Turns the recorded lattice quads into the patch's quads: sums the vertex normals, merges flat
// runs of one colour into long quads and counts the quads of every chunk slot. Phase 0 only
// sums normals and keeps the corners for the deviation pass, phase 1 only emits, phase 2 does both.
layout(std430, binding = 9) readonly buffer QuadRecords { uvec2 quadRecords[]; };
layout(std430, binding = 10) readonly buffer Positions { vec4 positions[]; };
layout(std430, binding = 11) coherent buffer Normals { int normalSums[]; };
layout(std430, binding = 12) readonly buffer Deviations { float deviations[]; };
layout(std430, binding = 13) buffer Unsorted { uvec4 unsorted[]; };
layout(std430, binding = 14) writeonly buffer QuadSlots { uint quadSlots[]; };
layout(std430, binding = 15) coherent buffer ChunkData { uint chunkData[]; };
uniform int quadsValue;
uniform int mergeRuns;
uniform int phase;
uniform int colorRunCount;
uniform usamplerBuffer colorRuns;
// Set in phase 1 while the stock compare colours the mesh: shown bands key the vertices.
uniform int compareKeys;
uniform int stockShown;
uniform float stockTolerance;
uniform float stockCoarse; // 0 when the coarse bands are off
