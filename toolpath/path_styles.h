// Path colouring, visibility and playback rebuilds. Callers hold the view's mutex.
#pragma once

#include <cstdint>

#include "toolpath/toolpath_view.h"

namespace velmo {

// Recolours every segment by pathColorMode, marks the pick grid stale, then runs
// rebuildDistances, pathRebuildVisibleSegments and pathRebuildVisibility.
void pathApplyStyles(ToolpathView& view);
// Rebuilds the list of segments that the kind, range, slice and fraction filters let through.
void pathRebuildVisibleSegments(ToolpathView& view);
// Rebuilds the played and background ranges of the playback view and the partly played pieces.
void pathRebuildVisibility(ToolpathView& view);
// Drawn index of segment i: the segment itself unless the drawn list is the filtered one.
std::uint64_t pathDrawnIndex(const ToolpathView& view, std::uint64_t segment);

} // namespace velmo
