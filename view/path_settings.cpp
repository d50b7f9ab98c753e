// The display, colour, visibility and highlight settings: each stores the setting and runs the
// rebuild the setting needs.
#include "view/path_settings.h"

#include <algorithm>
#include <cmath>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "toolpath/path_store.h"
#include "toolpath/path_styles.h"
#include "view/toolpath_view.h"

namespace velmo {

namespace {

// Clamps to 0..1; a value that is no number counts as 0.
float unit(float c)
{
    // The comparison is false for NaN, which sends it to 0. So -0.2 gives 0, 0.4 stays and 1.7
    // gives 1.
    return c > 0.0f ? std::min(c, 1.0f) : 0.0f;
}

// The whole filter pass. Playback changes skip the first half and call pathRebuildVisibility
// alone.
void rebuildFilters(ToolpathView& v)
{
    pathRebuildVisibleSegments(pathModel(v));
    pathRebuildVisibility(pathModel(v));
}

// Slices and source ranges feed the height range of the height colour modes.
void rebuildAfterRangeChange(ToolpathView& v)
{
    // In modes 8 and 9 a new range also changes the colours, so the full style pass runs in place
    // of the filters.
    if (v.styles.pathColorMode == 8 || v.styles.pathColorMode == 9)
        pathApplyStyles(pathModel(v));
    else
        rebuildFilters(v);
}

// Moves each channel halfway to white, so 100 becomes 177 and 255 stays. The sum is an int and
// cannot wrap; alpha is kept.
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
    // Segment i owns vertices 2i and 2i + 1, so half the vertex count is the number of whole
    // segments. The smaller of the two lengths keeps both arrays in range.
    const std::size_t n = std::min(v.path.sourceIds.size(), v.path.pathVertices.size() / 2);
    for (std::size_t i = 0; i < n; ++i) {
        if (!pick(v.path.sourceIds[i]))
            continue;
        list.push_back(brightened(v.path.pathVertices[2 * i]));
        list.push_back(brightened(v.path.pathVertices[2 * i + 1]));
    }
    // The new list is complete before it replaces the old one. It holds copies, so the highlight
    // has the path colours of the moment of this call. A pick that selects nothing clears it.
    v.drawn.highlightVertices.swap(list);
    v.drawn.highlightDirty = true;
}

} // namespace

void setBackgroundColor(ToolpathView& v, float r, float g, float b)
{
    v.display.backgroundColor[0] = unit(r);
    v.display.backgroundColor[1] = unit(g);
    v.display.backgroundColor[2] = unit(b);
}

void setBackgroundGradient(ToolpathView& v, float topR, float topG, float topB, float bottomR, float bottomG,
                           float bottomB, int on)
{
    const float top[3] = {topR, topG, topB};
    const float bottom[3] = {bottomR, bottomG, bottomB};
    for (int k = 0; k < 3; ++k) {
        v.display.gradientTop[k] = unit(top[k]);
        v.display.gradientBottom[k] = unit(bottom[k]);
    }
    v.display.gradientOn = on != 0;
}

void setCameraProjection(ToolpathView& v, int perspective)
{
    const bool on = perspective != 0;
    // Setting the same projection again must not throw away the last pick.
    if (on == v.display.perspective)
        return;
    v.display.perspective = on;
    v.drawn.pickGridDirty = true;
    // The last pick was found with the other projection, so it is dropped along with the pick
    // grid.
    v.pick.lastPick.picked = false;
}

void setLineWidth(ToolpathView& v, float width)
{
    // Limits the width to 1..4: 0.5 gives 1, 2.5 stays and 9 gives 4. NaN fails the comparison and
    // gives 1.
    v.display.lineWidth = width > 1.0f ? std::min(width, 4.0f) : 1.0f;
}

void setViewOptions(ToolpathView& v, int showTool, int showPointMarks, int showDirectionArrows)
{
    v.tool.shown = showTool != 0;
    v.display.showPointMarks = showPointMarks != 0;
    v.display.showDirectionArrows = showDirectionArrows != 0;
}

void setPathColorMode(ToolpathView& v, int mode)
{
    // A mode outside the range goes to the nearest end, -3 to 0 and 99 to 11.
    v.styles.pathColorMode = std::clamp(mode, 0, 11);
    pathApplyStyles(pathModel(v));
}

void setJobColors(ToolpathView& v, const JobColorRange* ranges, std::uint64_t count)
{
    std::vector<JobColorRange> list(ranges, ranges + count);
    // Sorted by first. The stable sort keeps the host's order among ranges that start at the same
    // place, so the outcome is the same from run to run.
    std::stable_sort(list.begin(), list.end(),
                     [](const JobColorRange& a, const JobColorRange& b) { return a.first < b.first; });
    v.styles.jobColorRanges.swap(list);
    v.drawn.jobStartsStale = true;
    pathApplyStyles(pathModel(v));
}

void setToolColors(ToolpathView& v, const ToolColorRecord* records, std::uint64_t count)
{
    std::unordered_map<std::uint32_t, std::uint32_t> map;
    // When a tool hash occurs twice, the later record wins.
    for (std::uint64_t i = 0; i < count; ++i)
        map[records[i].toolHash] = records[i].color;
    v.styles.toolColors.swap(map);
    // Other modes only store the colours; switching to mode 2 runs the style pass anyway.
    if (v.styles.pathColorMode == 2)
        pathApplyStyles(pathModel(v));
}

void setHeightBandSpacing(ToolpathView& v, float spacing)
{
    // The floor also catches zero and negative spacings, so the stored value is always positive.
    // NaN and infinity become 1.
    v.styles.heightBandSpacing = std::isfinite(spacing) ? std::max(spacing, 1e-4f) : 1.0f;
    if (v.styles.pathColorMode == 9)
        pathApplyStyles(pathModel(v));
}

// Overwrites the nameSpace of each segment whose source has a record and leaves the others alone.
// setPathStyles writes the same field, so channels have to be set again after it.
void setPathChannels(ToolpathView& v, const PathChannelRecord* records, std::uint64_t count)
{
    std::unordered_map<std::uint32_t, std::int32_t> channels;
    for (std::uint64_t i = 0; i < count; ++i)
        channels[static_cast<std::uint32_t>(records[i].sourceNamespace)] = records[i].channel;
    const std::size_t n = std::min(v.path.sourceIds.size(), v.path.pathSegments.size());
    for (std::size_t i = 0; i < n && !channels.empty(); ++i) {
        // The top 8 bits of a source ID hold its namespace, so 0x03000010 looks up 3. A record
        // with a namespace outside 0..255 matches no segment.
        const auto it = channels.find(v.path.sourceIds[i] >> 24);
        if (it != channels.end())
            v.path.pathSegments[i].nameSpace = it->second;
    }
    pathApplyStyles(pathModel(v));
}

void setMotionVisibility(ToolpathView& v, int rapid, int feed, int arc)
{
    v.styles.showRapid = rapid != 0;
    v.styles.showFeed = feed != 0;
    v.styles.showArc = arc != 0;
    // Marked here and not in rebuildFilters, so each setter that changes what is shown has to do
    // it itself.
    v.drawn.pickGridDirty = true;
    rebuildFilters(v);
}

void setRetractVisibility(ToolpathView& v, int show)
{
    v.styles.showRetract = show != 0;
    v.drawn.pickGridDirty = true;
    rebuildFilters(v);
}

void setSourceVisibilityRanges(ToolpathView& v, const std::uint32_t* firsts, const std::uint32_t* lasts,
                               std::uint64_t count, int on)
{
    std::vector<SourceRange> ranges;
    ranges.reserve(static_cast<std::size_t>(count));
    // Accepts the ends in either order: 9 and 4 are stored as 4..9. The ranges are stored even
    // when on is 0.
    for (std::uint64_t i = 0; i < count; ++i)
        ranges.push_back(SourceRange{std::min(firsts[i], lasts[i]), std::max(firsts[i], lasts[i])});
    v.styles.visibleSourceRanges.swap(ranges);
    v.styles.sourceRangesOn = on != 0;
    v.drawn.pickGridDirty = true;
    rebuildAfterRangeChange(v);
}

void setPathSlices(ToolpathView& v, int sliceOn, float z1, float z2, int fractionOn, double fractionLow,
                   double fractionHigh)
{
    // A height that is NaN or infinite switches the slice off, so the limits stored below are not
    // used in that case.
    v.styles.sliceOn = sliceOn != 0 && std::isfinite(z1) && std::isfinite(z2);
    v.styles.sliceLow = std::min(z1, z2);
    v.styles.sliceHigh = std::max(z1, z2);
    v.styles.fractionOn = fractionOn != 0;
    // Each fraction limit that is not finite falls back to its own end of 0..1, which leaves that
    // side open.
    v.styles.fractionLow = std::isfinite(fractionLow) ? fractionLow : 0.0;
    v.styles.fractionHigh = std::isfinite(fractionHigh) ? fractionHigh : 1.0;
    v.drawn.pickGridDirty = true;
    rebuildAfterRangeChange(v);
}

void setPlaybackView(ToolpathView& v, std::uint32_t mode, double position, double trail)
{
    // Modes 1 to 4 are playback modes. 0 and any larger value switch playback off, so 7 is stored
    // as 0.
    v.styles.playbackMode = mode < 5 ? static_cast<std::int32_t>(mode) : 0;
    v.styles.playbackOn = v.styles.playbackMode != 0;
    v.styles.playbackPosition = std::isfinite(position) ? position : 0.0;
    // A negative trail becomes 0, and one that is not finite becomes 500.
    v.styles.trailLength = std::isfinite(trail) ? std::max(trail, 0.0) : 500.0;
    pathRebuildVisibility(pathModel(v));
}

void setHighlightRanges(ToolpathView& v, const std::int32_t* namespaces, const std::uint32_t* firsts,
                        const std::uint32_t* lasts, std::uint64_t count)
{
    rebuildHighlight(v, [&](std::uint32_t s) {
        const std::uint32_t line = s & 0xFFFFFFu;
        for (std::uint64_t j = 0; j < count; ++j)
            if (namespaces[j] == static_cast<std::int32_t>(s >> 24) && firsts[j] <= line && line <= lasts[j])
                return true;
        return false;
    });
}

void setHighlightSources(ToolpathView& v, const std::uint32_t* sourceIds, std::uint64_t count)
{
    // Matches whole IDs. The set drops duplicates and keeps the lookup per segment short, however
    // many IDs the host sends.
    const std::unordered_set<std::uint32_t> ids(sourceIds, sourceIds + count);
    rebuildHighlight(v, [&](std::uint32_t s) { return ids.count(s) != 0; });
}

bool setPathStyles(ToolpathView& v, const PathStyleRecord* records, std::uint64_t count)
{
    // Records pair with segments by position, so the count must equal the number of source IDs. A
    // mismatch returns before any segment is changed.
    if (count != v.path.sourceIds.size() || count > v.path.pathSegments.size())
        return false;
    for (std::size_t i = 0; i < count; ++i) {
        PathSegment& s = v.path.pathSegments[i];
        const PathStyleRecord& r = records[i];
        s.kind = r.kind;
        s.toolHash = static_cast<std::uint32_t>(r.toolHash);
        s.nameSpace = r.sourceNamespace;
        s.feed = r.feed;
        s.compensation = r.compensation;
        s.plane = r.plane;
        // The record carries no retract value, so one from earlier styles is cleared before the
        // style pass runs.
        s.retract = 0;
    }
    pathApplyStyles(pathModel(v));
    return true;
}

} // namespace velmo
