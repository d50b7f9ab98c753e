// Machine meshes: host transforms to GL matrices, feature-line extraction and drawing.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "view/toolpath_view.h"

namespace velmo {

// The six quantised coordinates of an edge: first vertex x, y, z, then second vertex x, y, z.
using EdgeKey = std::array<std::int64_t, 6>;

// A host transform, 12 floats row-major [R | t] in the machine frame, as a column-major GL matrix
// in the stored frame.
void hostMatrixToGl(const float in[12], float out[16]);

// Fills lines with the sharp edges of the triangle list (faces meeting at more than 30 degrees) and,
// with includeBoundary, the edges that belong to one triangle only.
void viewExtractFeatureLines(const MeshVertex* vertices, std::size_t count, FeatureLines& lines,
                             bool includeBoundary);

std::uint64_t edgeKeyHash(const EdgeKey& key);

// Draws the lines over already drawn faces; needs the buffer entry points loaded.
void viewDrawFeatureLines(FeatureLines& lines);

// Deletes the mesh's GL buffers that exist; needs a current context and the buffer entry points.
void deleteMachineMeshBuffers(::MachineMesh& mesh);

// A host mesh (machine frame, colour 0xRRGGBBAA) as a machine mesh in the stored frame with its
// sharp and open edges.
MachineMesh buildMachineMesh(const MeshInputVertex* vertices, std::size_t count, std::uint32_t color);
// Appends the mesh; its index, or -1 when the list holds as many meshes as an int counts.
int addMachineMesh(ToolpathView& view, MachineMesh&& mesh);
// Deletes the meshes' GL buffers when a context is current, then the meshes.
void clearMachineMeshes(ToolpathView& view);
// The setters below ignore an index that names no mesh.
void setMachineSelected(ToolpathView& view, int index, bool selected);
void setMachineTransform(ToolpathView& view, int index, const float matrix[12]);
void setFixtureTransform(ToolpathView& view, const float matrix[12], bool on);

} // namespace velmo
