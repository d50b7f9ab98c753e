// The view side of the stock compare: which machine meshes the compare draws, the compare settings
// and the state the host reads back.
#pragma once

#include <cstdint>

#include "velmo_toolpath.h"
#include "view/toolpath_view.h"

namespace velmo {

// Offscreen renders of the compare meshes since the process started (read by tests and benchmarks).
extern std::uint64_t viewCompareRenders;

// An attached stock with a grid and a valid trace: what the compare needs of the stock.
bool viewCompareStockReady(const ToolpathView& view);
// Fills mode, target uploaded, stock compare active, flagged meshes, compare supported.
void viewCompareState(const ToolpathView& view, std::int32_t out[5]);
// colors: five 0xRRGGBBAA values, or null for white bands. Non-finite values leave the style as it was.
void setCompareStyle(ToolpathView& view, float tolerance, float coarse, const std::uint32_t* colors, int shownBands,
                     float alpha);
// matrix: 16 floats, row-major, mesh to stock in the machine frame; null takes the mesh out of the
// compare. An index past the end or a non-finite matrix changes nothing.
void setMachineCompare(ToolpathView& view, int index, const float* matrix);
// Deletes the compare pass's framebuffer, textures and program; needs a current context.
void deleteCompareTarget(CompareMeshTarget& target);

// The top and signed deviation of every column of the attached stock, measured against the flagged
// meshes whatever the compare mode; out is written only on success.
bool viewStockCompareColumns(ToolpathView& view, CompareColumn* out, std::uint64_t count);

} // namespace velmo
