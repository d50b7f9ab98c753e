// The frame of a toolpath view and the drawing helpers that the other view parts share.
#pragma once

#include <cstdint>

#include "view/toolpath_view.h"

namespace velmo {

// Vertices sent to GL buffers since the process started (process-wide; read by benchmarks and
// tests to see what a frame uploads). Updated on the drawing thread only.
struct ViewUploadCounters {
    std::uint64_t pathVertices = 0;
    std::uint64_t partialVertices = 0;
    std::uint64_t highlightVertices = 0;
    std::uint64_t meshVertices = 0;
    std::uint64_t featureLineVertices = 0;
    std::uint64_t stockMeshVertices = 0; // single stock mesh and chunks
    std::uint64_t stockMeshUploads = 0;  // uploads of a stock mesh or chunk
    std::uint64_t stockPointBytes = 0;   // bytes of stock points written
};
extern ViewUploadCounters viewUploadCounters;

// Draws one frame of the view into the current framebuffer and leaves the host's GL state as it
// found it. Needs the buffer entry points loaded.
void renderFrame(ToolpathView& view, int width, int height, float angleY, float angleX, float angleZ, float distance,
                 const float target[3]);

// A filled disc of radius pixels at the window position of a stored-frame point, under the current
// modelview and projection. Depth-tested discs sit just in front of their point.
void viewDrawScreenDisc(const float point[3], int width, int height, float radius, std::uint8_t r, std::uint8_t g,
                        std::uint8_t b, bool depthTested);
void viewDrawDirectionArrows(const ToolpathView& view, float distance, int height);
// Binds a machine mesh's vertex buffer as the array buffer, uploading its vertices on first use.
void viewBindMeshBuffer(MachineMesh& mesh);
void viewDrawHighlightArrows(const std::vector<PathVertex>& highlight, bool sampling, float distance, int height);

// The frame's calls into the stock, compare, pick and tool drawing. They draw nothing until those
// parts of the view exist.
bool viewStockTranslucent(const ToolpathView& view);
void viewDrawStock(ToolpathView& view, int height, float distance);
void viewDrawCompareMeshes(ToolpathView& view);
bool viewCompareDrawsMesh(const ToolpathView& view, const MachineMesh& mesh);
void viewDrawPickMarker(ToolpathView& view, int width, int height);
bool viewHasChannelTools(const ToolpathView& view);
void viewDrawTool(ToolpathView& view, int width, int height, float distance);

} // namespace velmo
