// The display, colour, visibility and highlight setters: each checks its arguments, stores the
// setting under the view's mutex and runs the rebuild the setting needs.
#include <algorithm>
#include <cmath>
#include <mutex>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "platform/c_guard.h"
#include "toolpath/path_store.h"
#include "toolpath/path_styles.h"
#include "view/toolpath_view.h"

namespace {

// Clamps to 0..1; a value that is no number counts as 0.
float unit(float c)
{
    return c > 0.0f ? std::min(c, 1.0f) : 0.0f;
}

template <class F>
void withLock(ToolpathView* view, F&& body)
{
    velmo::cGuardVoid([&] {
        if (view == nullptr)
            return;
        std::lock_guard lock(view->viewMutex);
        body(*view);
    });
}

void rebuildFilters(ToolpathView& v)
{
    velmo::pathRebuildVisibleSegments(velmo::pathModel(v));
    velmo::pathRebuildVisibility(velmo::pathModel(v));
}

// Slices and source ranges feed the height range of the height colour modes.
void rebuildAfterRangeChange(ToolpathView& v)
{
    if (v.styles.pathColorMode == 8 || v.styles.pathColorMode == 9)
        velmo::pathApplyStyles(velmo::pathModel(v));
    else
        rebuildFilters(v);
}

PathVertex brightened(PathVertex p)
{
    p.r = static_cast<std::uint8_t>((p.r + 255) / 2);
    p.g = static_cast<std::uint8_t>((p.g + 255) / 2);
    p.b = static_cast<std::uint8_t>((p.b + 255) / 2);
    return p;
}

// Rebuilds the highlight list from the segments that `pick` selects.
template <class Pick>
void rebuildHighlight(ToolpathView& v, Pick&& pick)
{
    std::vector<PathVertex> list;
    const std::size_t n = std::min(v.path.sourceIds.size(), v.path.pathVertices.size() / 2);
    for (std::size_t i = 0; i < n; ++i) {
        if (!pick(v.path.sourceIds[i]))
            continue;
        list.push_back(brightened(v.path.pathVertices[2 * i]));
        list.push_back(brightened(v.path.pathVertices[2 * i + 1]));
    }
    v.drawn.highlightVertices.swap(list);
    v.drawn.highlightDirty = true;
}

} // namespace

extern "C" {

VELMO_API void tp_set_background_color(ToolpathView* view, float r, float g, float b)
{
    withLock(view, [&](ToolpathView& v) {
        v.display.backgroundColor[0] = unit(r);
        v.display.backgroundColor[1] = unit(g);
        v.display.backgroundColor[2] = unit(b);
    });
}

VELMO_API void tp_set_background_gradient(ToolpathView* view, float topR, float topG, float topB, float bottomR,
                                          float bottomG, float bottomB, int on)
{
    withLock(view, [&](ToolpathView& v) {
        const float top[3] = {topR, topG, topB};
        const float bottom[3] = {bottomR, bottomG, bottomB};
        for (int k = 0; k < 3; ++k) {
            v.display.gradientTop[k] = unit(top[k]);
            v.display.gradientBottom[k] = unit(bottom[k]);
        }
        v.display.gradientOn = on != 0;
    });
}

VELMO_API void tp_set_camera_projection(ToolpathView* view, int perspective)
{
    withLock(view, [&](ToolpathView& v) {
        const bool on = perspective != 0;
        if (on == v.display.perspective)
            return;
        v.display.perspective = on;
        v.drawn.pickGridDirty = true;
        v.pick.lastPick.picked = false;
    });
}

VELMO_API void tp_set_line_width(ToolpathView* view, float width)
{
    withLock(view, [&](ToolpathView& v) { v.display.lineWidth = width > 1.0f ? std::min(width, 4.0f) : 1.0f; });
}

VELMO_API void tp_set_view_options(ToolpathView* view, int showTool, int showPointMarks, int showDirectionArrows)
{
    withLock(view, [&](ToolpathView& v) {
        v.tool.shown = showTool != 0;
        v.display.showPointMarks = showPointMarks != 0;
        v.display.showDirectionArrows = showDirectionArrows != 0;
    });
}

VELMO_API void tp_set_path_color_mode(ToolpathView* view, int mode)
{
    withLock(view, [&](ToolpathView& v) {
        v.styles.pathColorMode = std::clamp(mode, 0, 11);
        velmo::pathApplyStyles(velmo::pathModel(v));
    });
}

VELMO_API void tp_set_job_colors(ToolpathView* view, const JobColorRange* ranges, std::uint64_t count)
{
    if (ranges == nullptr && count > 0)
        return;
    withLock(view, [&](ToolpathView& v) {
        std::vector<JobColorRange> list(ranges, ranges + count);
        std::stable_sort(list.begin(), list.end(),
                         [](const JobColorRange& a, const JobColorRange& b) { return a.first < b.first; });
        v.styles.jobColorRanges.swap(list);
        v.drawn.jobStartsStale = true;
        velmo::pathApplyStyles(velmo::pathModel(v));
    });
}

VELMO_API void tp_set_tool_colors(ToolpathView* view, const ToolColorRecord* records, std::uint64_t count)
{
    if (records == nullptr && count > 0)
        return;
    withLock(view, [&](ToolpathView& v) {
        std::unordered_map<std::uint32_t, std::uint32_t> map;
        for (std::uint64_t i = 0; i < count; ++i)
            map[records[i].toolHash] = records[i].color;
        v.styles.toolColors.swap(map);
        if (v.styles.pathColorMode == 2)
            velmo::pathApplyStyles(velmo::pathModel(v));
    });
}

VELMO_API void tp_set_height_band_spacing(ToolpathView* view, float spacing)
{
    withLock(view, [&](ToolpathView& v) {
        v.styles.heightBandSpacing = std::isfinite(spacing) ? std::max(spacing, 1e-4f) : 1.0f;
        if (v.styles.pathColorMode == 9)
            velmo::pathApplyStyles(velmo::pathModel(v));
    });
}

VELMO_API void tp_set_path_channels(ToolpathView* view, const PathChannelRecord* records, std::uint64_t count)
{
    if (records == nullptr && count > 0)
        return;
    withLock(view, [&](ToolpathView& v) {
        std::unordered_map<std::uint32_t, std::int32_t> channels;
        for (std::uint64_t i = 0; i < count; ++i)
            channels[static_cast<std::uint32_t>(records[i].sourceNamespace)] = records[i].channel;
        const std::size_t n = std::min(v.path.sourceIds.size(), v.path.pathSegments.size());
        for (std::size_t i = 0; i < n && !channels.empty(); ++i) {
            const auto it = channels.find(v.path.sourceIds[i] >> 24);
            if (it != channels.end())
                v.path.pathSegments[i].nameSpace = it->second;
        }
        velmo::pathApplyStyles(velmo::pathModel(v));
    });
}

VELMO_API int tp_set_path_styles(ToolpathView* view, const PathStyleRecord* records, std::uint64_t count)
{
    return velmo::cGuard(0, [&] {
        if (view == nullptr || (records == nullptr && count > 0))
            return 0;
        std::lock_guard lock(view->viewMutex);
        ToolpathView& v = *view;
        if (count != v.path.sourceIds.size() || count > v.path.pathSegments.size())
            return 0;
        for (std::size_t i = 0; i < count; ++i) {
            PathSegment& s = v.path.pathSegments[i];
            const PathStyleRecord& r = records[i];
            s.kind = r.kind;
            s.toolHash = static_cast<std::uint32_t>(r.toolHash);
            s.nameSpace = r.sourceNamespace;
            s.feed = r.feed;
            s.compensation = r.compensation;
            s.plane = r.plane;
            s.retract = 0;
        }
        velmo::pathApplyStyles(velmo::pathModel(v));
        return 1;
    });
}

VELMO_API void tp_set_motion_visibility(ToolpathView* view, int rapid, int feed, int arc)
{
    withLock(view, [&](ToolpathView& v) {
        v.styles.showRapid = rapid != 0;
        v.styles.showFeed = feed != 0;
        v.styles.showArc = arc != 0;
        v.drawn.pickGridDirty = true;
        rebuildFilters(v);
    });
}

VELMO_API void tp_set_retract_visibility(ToolpathView* view, int show)
{
    withLock(view, [&](ToolpathView& v) {
        v.styles.showRetract = show != 0;
        v.drawn.pickGridDirty = true;
        rebuildFilters(v);
    });
}

VELMO_API void tp_set_source_visibility_ranges(ToolpathView* view, const std::uint32_t* firsts,
                                               const std::uint32_t* lasts, std::uint64_t count, int on)
{
    if ((firsts == nullptr || lasts == nullptr) && count > 0)
        return;
    withLock(view, [&](ToolpathView& v) {
        std::vector<SourceRange> ranges;
        ranges.reserve(static_cast<std::size_t>(count));
        for (std::uint64_t i = 0; i < count; ++i)
            ranges.push_back(SourceRange{std::min(firsts[i], lasts[i]), std::max(firsts[i], lasts[i])});
        v.styles.visibleSourceRanges.swap(ranges);
        v.styles.sourceRangesOn = on != 0;
        v.drawn.pickGridDirty = true;
        rebuildAfterRangeChange(v);
    });
}

VELMO_API void tp_set_path_slices(ToolpathView* view, int sliceOn, float z1, float z2, int fractionOn,
                                  double fractionLow, double fractionHigh)
{
    withLock(view, [&](ToolpathView& v) {
        v.styles.sliceOn = sliceOn != 0 && std::isfinite(z1) && std::isfinite(z2);
        v.styles.sliceLow = std::min(z1, z2);
        v.styles.sliceHigh = std::max(z1, z2);
        v.styles.fractionOn = fractionOn != 0;
        v.styles.fractionLow = std::isfinite(fractionLow) ? fractionLow : 0.0;
        v.styles.fractionHigh = std::isfinite(fractionHigh) ? fractionHigh : 1.0;
        v.drawn.pickGridDirty = true;
        rebuildAfterRangeChange(v);
    });
}

VELMO_API void tp_set_playback_view(ToolpathView* view, std::uint32_t mode, double position, double trail)
{
    withLock(view, [&](ToolpathView& v) {
        v.styles.playbackMode = mode < 5 ? static_cast<std::int32_t>(mode) : 0;
        v.styles.playbackOn = v.styles.playbackMode != 0;
        v.styles.playbackPosition = std::isfinite(position) ? position : 0.0;
        v.styles.trailLength = std::isfinite(trail) ? std::max(trail, 0.0) : 500.0;
        velmo::pathRebuildVisibility(velmo::pathModel(v));
    });
}

VELMO_API void tp_set_trail(ToolpathView* view, int on, double position, double trail)
{
    tp_set_playback_view(view, on != 0 ? 4u : 0u, position, trail);
}

VELMO_API void tp_set_highlight_ranges(ToolpathView* view, const std::int32_t* namespaces,
                                       const std::uint32_t* firsts, const std::uint32_t* lasts, std::uint64_t count)
{
    if ((namespaces == nullptr || firsts == nullptr || lasts == nullptr) && count > 0)
        return;
    withLock(view, [&](ToolpathView& v) {
        rebuildHighlight(v, [&](std::uint32_t s) {
            const std::uint32_t line = s & 0xFFFFFFu;
            for (std::uint64_t j = 0; j < count; ++j)
                if (namespaces[j] == static_cast<std::int32_t>(s >> 24) && firsts[j] <= line && line <= lasts[j])
                    return true;
            return false;
        });
    });
}

VELMO_API void tp_set_highlight_sources(ToolpathView* view, const std::uint32_t* sourceIds, std::uint64_t count)
{
    if (sourceIds == nullptr && count > 0)
        return;
    withLock(view, [&](ToolpathView& v) {
        const std::unordered_set<std::uint32_t> ids(sourceIds, sourceIds + count);
        rebuildHighlight(v, [&](std::uint32_t s) { return ids.count(s) != 0; });
    });
}

} // extern "C"
