#include "toolpath/path_styles.h"

#include <algorithm>

#include "toolpath/path_store.h"

namespace velmo {

namespace {

void writeColor(PathVertex& v, std::uint32_t color)
{
    v.r = static_cast<std::uint8_t>(color >> 24);
    v.g = static_cast<std::uint8_t>((color >> 16) & 255u);
    v.b = static_cast<std::uint8_t>((color >> 8) & 255u);
}

} // namespace

void pathApplyStyles(ToolpathView& view)
{
    const std::size_t n = std::min({view.pathVertices.size() / 2, view.pathSegments.size(), view.segmentColors.size()});
    PathVertex* v = view.pathVertices.data();
    for (std::size_t i = 0; i < n; ++i) {
        std::uint32_t color = view.segmentColors[i];
        if (view.pathSegments[i].retract != 0 && color == kRapidColor)
            color = kRetractRapidColor;
        writeColor(v[2 * i], color);
        writeColor(v[2 * i + 1], color);
    }
    view.pickGrid.dirty = true;
    rebuildDistances(view);
    pathRebuildVisibleSegments(view);
    pathRebuildVisibility(view);
}

void pathRebuildVisibleSegments(ToolpathView& view)
{
    view.visibleBlockEnds.clear();
    view.visiblePairs.clear();
    view.segmentVisible.clear();
    view.pathVerticesDirty = true;
    view.pathFiltered = false;
}

void pathRebuildVisibility(ToolpathView& view)
{
    view.playbackPartials.clear();
    view.playbackPartialsDirty = true;
    view.playedFirst = 0;
    view.playedEnd = 0;
    view.ghostFirst = 0;
    view.ghostEnd = 0;
}

std::uint64_t pathDrawnIndex(const ToolpathView& view, std::uint64_t segment)
{
    if (!view.pathFiltered)
        return segment;
    if (view.drawnPrefix.empty())
        return 0;
    return view.drawnPrefix[std::min<std::uint64_t>(segment, view.drawnPrefix.size() - 1)];
}

} // namespace velmo
