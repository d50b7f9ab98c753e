// Raw segment input and copy-out.
#include "toolpath/raw_segments.h"

#include <algorithm>
#include <utility>

#include "toolpath/path_store.h"
#include "toolpath/path_styles.h"

namespace velmo {

namespace {

// Segments don't share vertices: segment i owns entries 2i and 2i + 1, so segment 3 reads 6 and 7.
// The caller must keep i below storedSegments, as nothing is checked here.
void copyCoords(const PathData& path, std::uint64_t i, SegmentCoords& out)
{
    const PathVertex& a = path.pathVertices[2 * i];
    const PathVertex& b = path.pathVertices[2 * i + 1];
    out.start[0] = a.x;
    out.start[1] = a.y;
    out.start[2] = a.z;
    out.end[0] = b.x;
    out.end[1] = b.y;
    out.end[2] = b.z;
}

} // namespace

std::uint64_t storedSegments(const PathData& path)
{
    // Taking the smaller count keeps index i valid in both arrays; 7 vertices and 5 ids give 3
    // segments, the odd vertex being ignored.
    return std::min<std::uint64_t>(path.sourceIds.size(), path.pathVertices.size() / 2);
}

void setSegments(const PathModel& model, const SegmentCoords* segments, const std::uint32_t* colors,
                 const std::uint32_t* sourceIds, std::uint64_t count)
{
    const auto n = static_cast<std::size_t>(count);

    // Build the new path and its draw lists aside; the model changes only once everything is in place.
    PathData next;
    // Both start empty, so nothing of the old path, such as its start points or segment times, is
    // carried over by this call.
    PathDrawLists nextDrawn;
    next.pathVertices.resize(2 * n);
    next.sourceIds.resize(n);
    next.segmentColors.resize(n);
    // Attributes and times get one entry per segment even though the host gives none, which keeps
    // the arrays the same length for code that indexes them together.
    next.pathSegments.assign(n, PathSegment{});
    next.cumulativeTimes.assign(n, 0.0f);
    // The box starts inside out so that the first vertex sets both its ends.
    for (int axis = 0; axis < 3; ++axis) {
        next.pathBounds.min[axis] = kFloatMax;
        next.pathBounds.max[axis] = -kFloatMax;
    }
    for (std::size_t i = 0; i < n; ++i) {
        const std::uint32_t color = colors != nullptr ? colors[i] : 0xFFFFFFFFu;
        const SegmentCoords& s = segments[i];
        // The host passes no kind, so it is read from the colour: the rapid colour gives 0, the
        // arc colour 2 and any other 1.
        next.pathSegments[i].kind = color == kRapidColor ? 0 : (color == kArcColor ? 2 : 1);
        next.pathVertices[2 * i] = makePathVertex(s.start[0], s.start[1], s.start[2], color);
        next.pathVertices[2 * i + 1] = makePathVertex(s.end[0], s.end[1], s.end[2], color);
        growPathBounds(next, next.pathVertices[2 * i]);
        growPathBounds(next, next.pathVertices[2 * i + 1]);
        next.sourceIds[i] = sourceIds != nullptr ? sourceIds[i] : 0u;
        next.segmentColors[i] = color;
    }
    // With no vertices the box would stay inside out, so it goes back to its default.
    if (n == 0)
        next.pathBounds = PathBounds{};
    // This temporary model joins the new path and lists with the live styles, so colours and
    // filters apply to the new data while the old is still in place.
    pathApplyStyles(PathModel{next, model.styles, nextDrawn});
    rebuildSkippedRanges(next);
    // The flag has to be set on the new lists, because the swap replaces the model's own flags
    // too.
    nextDrawn.pathVerticesDirty = true;

    // Nothing below can fail.
    std::swap(model.path, next);
    // The old path and lists now sit in the locals and are freed on return.
    std::swap(model.drawn, nextDrawn);
}

bool setSegmentTimes(PathData& path, const float* times, std::uint64_t count)
{
    if (count != path.sourceIds.size())
        return false;
    // Copying first means a failed allocation throws before the path is touched; the swap itself
    // can't fail. Null with count 0 is an empty range.
    std::vector<float> copy(times, times + count);
    path.cumulativeTimes.swap(copy);
    return true;
}

bool setSegmentRetracts(const PathModel& model, const std::uint8_t* flags, std::uint64_t count)
{
    PathData& path = model.path;
    // The second test guards the loop, which writes pathSegments and not sourceIds.
    if (count != path.sourceIds.size() || count > path.pathSegments.size())
        return false;
    for (std::size_t i = 0; i < count; ++i)
        path.pathSegments[i].retract = flags[i] != 0 ? 1 : 0;
    pathApplyStyles(model);
    return true;
}

void setStartPoints(PathData& path, std::vector<PathVertex>& points)
{
    // After the swap the caller's vector holds the previous points.
    path.startPoints.swap(points);
    rebuildPathBounds(path);
}

void translateProgram(const PathModel& model, const float offset[3])
{
    const auto move = [&](std::vector<PathVertex>& list) {
        for (PathVertex& v : list) {
            v.x += offset[0];
            v.y += offset[1];
            v.z += offset[2];
        }
    };
    PathData& path = model.path;
    PathDrawLists& drawn = model.drawn;
    move(path.pathVertices);
    move(path.startPoints);
    // The bounds are rebuilt only after both lists have moved, so they never mix old and new
    // positions.
    rebuildPathBounds(path);
    drawn.pathVerticesDirty = true;
    // The highlight holds its own vertices at the old place, so it is dropped instead of moved.
    drawn.highlightVertices.clear();
    drawn.highlightDirty = true;
    drawn.pickGridDirty = true;
    // Same order as in pathApplyStyles: distances first, then the visible list, then the playback
    // ranges. Colours are left alone.
    rebuildDistances(path);
    drawn.jobStartsStale = true;
    pathRebuildVisibleSegments(model);
    pathRebuildVisibility(model);
}

std::uint64_t copyableSegments(const PathData& path, std::uint64_t capacity)
{
    return std::min({storedSegments(path), capacity, static_cast<std::uint64_t>(path.pathSegments.size())});
}

// The caller must keep count within copyableSegments. The axes are left unwritten when the path
// doesn't hold one per stored segment, and the return value tells which case applied.
bool copyProgram(const PathData& path, std::uint64_t count, SegmentCoords* coords, ToolAxisRecord* axes,
                 std::uint32_t* sourceIds, std::int32_t* kinds, std::uint32_t* toolHashes, float* feeds,
                 double* distances)
{
    const bool withAxes = path.toolAxes.size() == storedSegments(path);
    const auto& pd = path.pathDistances;
    for (std::uint64_t i = 0; i < count; ++i) {
        const PathSegment& s = path.pathSegments[i];
        copyCoords(path, i, coords[i]);
        sourceIds[i] = path.sourceIds[i];
        kinds[i] = s.kind;
        toolHashes[i] = s.toolHash;
        feeds[i] = static_cast<float>(s.feed);
        if (withAxes)
            axes[i] = path.toolAxes[i];
        distances[i + 1] = i + 1 < pd.size() ? pd[i + 1] : distances[i];
    }
    distances[0] = 0.0;
    return withAxes;
}

std::uint64_t copySegments(const PathData& path, SegmentCoords* coords, std::uint32_t* sourceIds,
                           std::uint64_t capacity)
{
    const std::uint64_t m = std::min(storedSegments(path), capacity);
    for (std::uint64_t i = 0; i < m; ++i) {
        copyCoords(path, i, coords[i]);
        sourceIds[i] = path.sourceIds[i];
    }
    return m;
}

} // namespace velmo
