// Raw segment input and copy-out: the host gives the view ready-made segments in the stored frame
// and reads the path back.
#include <algorithm>
#include <cmath>
#include <mutex>
#include <utility>

#include "platform/c_guard.h"
#include "toolpath/path_store.h"
#include "toolpath/path_styles.h"
#include "toolpath/toolpath_view.h"

namespace {

using velmo::kFloatMax;

// Every member that replacing the path changes. Swapping it with the view is noexcept, so a
// replacement that fails part-way can put the old path back whole.
struct PathState {
    std::vector<PathVertex> pathVertices;
    std::vector<PathVertex> visiblePairs;
    std::vector<PathVertex> highlightVertices;
    std::vector<std::uint32_t> sourceIds;
    std::vector<PathSegment> pathSegments;
    std::vector<std::uint32_t> segmentColors;
    std::vector<std::uint8_t> segmentVisible;
    std::vector<std::uint32_t> drawnPrefix;
    bool pathFiltered = false;
    std::vector<std::uint64_t> jobStarts;
    bool jobStartsStale = true;
    std::uint64_t playedFirst = 0;
    std::uint64_t playedEnd = 0;
    std::uint64_t ghostFirst = 0;
    std::uint64_t ghostEnd = 0;
    std::vector<PathVertex> playbackPartials;
    bool playbackPartialsDirty = true;
    std::vector<DirectionArrow> directionArrows;
    std::vector<double> pathDistances;
    std::vector<double> distanceIndex;
    std::vector<double> distanceTop;
    std::vector<float> cumulativeTimes;
    std::vector<ToolAxisRecord> toolAxes;
    std::vector<ArcMark> arcMarks;
    std::vector<PathVertex> blockEnds;
    std::vector<PathVertex> visibleBlockEnds;
    std::vector<PathVertex> startPoints;
    std::vector<std::uint32_t> skippedIds;
    std::vector<SourceRange> skippedRanges;
    std::vector<ToolRecord> tools;
    std::uint64_t toolChangeCount = 0;
    std::vector<PathDiagnostic> diagnostics;
    bool highlightDirty = true;
    bool pickGridDirty = true;
    bool pathVerticesDirty = true;
    PathBounds pathBounds;

    void swapWith(ToolpathView& v) noexcept
    {
        using std::swap;
        swap(pathVertices, v.pathVertices);
        swap(visiblePairs, v.visiblePairs);
        swap(highlightVertices, v.highlightVertices);
        swap(sourceIds, v.sourceIds);
        swap(pathSegments, v.pathSegments);
        swap(segmentColors, v.segmentColors);
        swap(segmentVisible, v.segmentVisible);
        swap(drawnPrefix, v.drawnPrefix);
        swap(pathFiltered, v.pathFiltered);
        swap(jobStarts, v.jobStarts);
        swap(jobStartsStale, v.jobStartsStale);
        swap(playedFirst, v.playedFirst);
        swap(playedEnd, v.playedEnd);
        swap(ghostFirst, v.ghostFirst);
        swap(ghostEnd, v.ghostEnd);
        swap(playbackPartials, v.playbackPartials);
        swap(playbackPartialsDirty, v.playbackPartialsDirty);
        swap(directionArrows, v.directionArrows);
        swap(pathDistances, v.pathDistances);
        swap(distanceIndex, v.distanceIndex);
        swap(distanceTop, v.distanceTop);
        swap(cumulativeTimes, v.cumulativeTimes);
        swap(toolAxes, v.toolAxes);
        swap(arcMarks, v.arcMarks);
        swap(blockEnds, v.blockEnds);
        swap(visibleBlockEnds, v.visibleBlockEnds);
        swap(startPoints, v.startPoints);
        swap(skippedIds, v.skippedIds);
        swap(skippedRanges, v.skippedRanges);
        swap(tools, v.tools);
        swap(toolChangeCount, v.toolChangeCount);
        swap(diagnostics, v.diagnostics);
        swap(highlightDirty, v.highlightDirty);
        swap(pickGridDirty, v.pickGrid.dirty);
        swap(pathVerticesDirty, v.pathVerticesDirty);
        swap(pathBounds, v.pathBounds);
    }
};

void copyCoords(const ToolpathView& view, std::uint64_t i, SegmentCoords& out)
{
    const PathVertex& a = view.pathVertices[2 * i];
    const PathVertex& b = view.pathVertices[2 * i + 1];
    out.start[0] = a.x;
    out.start[1] = a.y;
    out.start[2] = a.z;
    out.end[0] = b.x;
    out.end[1] = b.y;
    out.end[2] = b.z;
}

std::uint64_t storedCount(const ToolpathView& view)
{
    return std::min<std::uint64_t>(view.sourceIds.size(), view.pathVertices.size() / 2);
}

} // namespace

extern "C" {

VELMO_API int tp_set_segments(ToolpathView* view, const SegmentCoords* segments, const std::uint32_t* colors,
                              const std::uint32_t* sourceIds, std::uint64_t count)
{
    return velmo::cGuard(0, [&] {
        if (view == nullptr || (segments == nullptr && count > 0) || count > velmo::kMaxPathSegments)
            return 0;
        const auto n = static_cast<std::size_t>(count);

        // Build the new path aside; the view changes only once everything is in place.
        PathState next;
        next.pathVertices.resize(2 * n);
        next.sourceIds.resize(n);
        next.segmentColors.resize(n);
        next.pathSegments.assign(n, PathSegment{});
        next.cumulativeTimes.assign(n, 0.0f);
        next.pickGridDirty = true;
        next.highlightDirty = true;
        next.pathVerticesDirty = true;

        std::lock_guard lock(view->viewMutex);
        // Settings-derived members that the swap must not reset.
        next.jobStartsStale = view->jobStartsStale;
        next.playbackPartialsDirty = view->playbackPartialsDirty;
        next.swapWith(*view); // the view now holds the new (still empty) path, `next` the old one
        try {
            ToolpathView& v = *view;
            for (int axis = 0; axis < 3; ++axis) {
                v.pathBounds.min[axis] = kFloatMax;
                v.pathBounds.max[axis] = -kFloatMax;
            }
            for (std::size_t i = 0; i < n; ++i) {
                const std::uint32_t color = colors != nullptr ? colors[i] : 0xFFFFFFFFu;
                const SegmentCoords& s = segments[i];
                v.pathSegments[i].kind = color == velmo::kRapidColor ? 0 : (color == velmo::kArcColor ? 2 : 1);
                v.pathVertices[2 * i] = velmo::makePathVertex(s.start[0], s.start[1], s.start[2], color);
                v.pathVertices[2 * i + 1] = velmo::makePathVertex(s.end[0], s.end[1], s.end[2], color);
                velmo::growPathBounds(v, v.pathVertices[2 * i]);
                velmo::growPathBounds(v, v.pathVertices[2 * i + 1]);
                v.sourceIds[i] = sourceIds != nullptr ? sourceIds[i] : 0u;
                v.segmentColors[i] = color;
            }
            if (n == 0)
                v.pathBounds = PathBounds{};
            velmo::pathApplyStyles(v);
            velmo::rebuildSkippedRanges(v);
            v.pathVerticesDirty = true;
        } catch (...) {
            next.swapWith(*view);
            throw;
        }
        return 1;
    });
}

VELMO_API int tp_set_segment_times(ToolpathView* view, const float* times, std::uint64_t count)
{
    return velmo::cGuard(0, [&] {
        if (view == nullptr || (times == nullptr && count > 0))
            return 0;
        std::lock_guard lock(view->viewMutex);
        if (count != view->sourceIds.size())
            return 0;
        std::vector<float> copy(times, times + count);
        view->cumulativeTimes.swap(copy);
        return 1;
    });
}

VELMO_API int tp_set_segment_retracts(ToolpathView* view, const std::uint8_t* flags, std::uint64_t count)
{
    return velmo::cGuard(0, [&] {
        if (view == nullptr || (flags == nullptr && count > 0))
            return 0;
        std::lock_guard lock(view->viewMutex);
        if (count != view->sourceIds.size() || count > view->pathSegments.size())
            return 0;
        for (std::size_t i = 0; i < count; ++i)
            view->pathSegments[i].retract = flags[i] != 0 ? 1 : 0;
        velmo::pathApplyStyles(*view);
        return 1;
    });
}

VELMO_API int tp_set_start_points(ToolpathView* view, const float* points, std::uint64_t count)
{
    return velmo::cGuard(0, [&] {
        if (view == nullptr || (points == nullptr && count > 0))
            return 0;
        std::vector<PathVertex> list;
        list.reserve(static_cast<std::size_t>(count));
        for (std::uint64_t i = 0; i < count; ++i)
            list.push_back(velmo::makePathVertex(points[3 * i], points[3 * i + 1], points[3 * i + 2],
                                                 velmo::kStartPointColor));
        std::lock_guard lock(view->viewMutex);
        view->startPoints.swap(list);
        velmo::rebuildPathBounds(*view);
        return 1;
    });
}

VELMO_API int tp_translate_program(ToolpathView* view, const double offset[3])
{
    return velmo::cGuard(0, [&] {
        if (view == nullptr || offset == nullptr)
            return 0;
        const float d[3] = {static_cast<float>(offset[0]), static_cast<float>(offset[2]),
                            static_cast<float>(-offset[1])};
        // A non-finite offset (or one beyond float range) would turn every point into inf or NaN.
        if (!std::isfinite(d[0]) || !std::isfinite(d[1]) || !std::isfinite(d[2]))
            return 0;
        std::lock_guard lock(view->viewMutex);
        if (d[0] == 0.0f && d[1] == 0.0f && d[2] == 0.0f)
            return 1;
        const auto move = [&](std::vector<PathVertex>& list) {
            for (PathVertex& v : list) {
                v.x += d[0];
                v.y += d[1];
                v.z += d[2];
            }
        };
        move(view->pathVertices);
        move(view->startPoints);
        velmo::rebuildPathBounds(*view);
        view->pathVerticesDirty = true;
        view->highlightVertices.clear();
        view->highlightDirty = true;
        view->pickGrid.dirty = true;
        velmo::rebuildDistances(*view);
        velmo::pathRebuildVisibleSegments(*view);
        velmo::pathRebuildVisibility(*view);
        return 1;
    });
}

VELMO_API int tp_copy_program(ToolpathView* view, SegmentCoords* coords, ToolAxisRecord* axes,
                              std::uint32_t* sourceIds, std::int32_t* kinds, std::uint32_t* toolHashes, float* feeds,
                              double* distances, std::uint64_t capacity)
{
    return velmo::cGuard(0, [&] {
        if (view == nullptr)
            return 0;
        std::lock_guard lock(view->viewMutex);
        const std::uint64_t n = storedCount(*view);
        const std::uint64_t m = std::min({n, capacity, static_cast<std::uint64_t>(view->pathSegments.size())});
        if (m == 0)
            return 0;
        if (coords == nullptr || axes == nullptr || sourceIds == nullptr || kinds == nullptr ||
            toolHashes == nullptr || feeds == nullptr || distances == nullptr)
            return 0;
        const bool withAxes = view->toolAxes.size() == n;
        const auto& pd = view->pathDistances;
        for (std::uint64_t i = 0; i < m; ++i) {
            const PathSegment& s = view->pathSegments[i];
            copyCoords(*view, i, coords[i]);
            sourceIds[i] = view->sourceIds[i];
            kinds[i] = s.kind;
            toolHashes[i] = s.toolHash;
            feeds[i] = static_cast<float>(s.feed);
            if (withAxes)
                axes[i] = view->toolAxes[i];
            distances[i + 1] = i + 1 < pd.size() ? pd[i + 1] : distances[i];
        }
        distances[0] = 0.0;
        return withAxes ? 1 : 0;
    });
}

VELMO_API std::uint64_t tp_copy_segments(ToolpathView* view, SegmentCoords* coords, std::uint32_t* sourceIds,
                                         std::uint64_t capacity)
{
    return velmo::cGuard<std::uint64_t>(0, [&]() -> std::uint64_t {
        if (view == nullptr)
            return 0;
        std::lock_guard lock(view->viewMutex);
        const std::uint64_t m = std::min(storedCount(*view), capacity);
        if (m > 0 && (coords == nullptr || sourceIds == nullptr))
            return 0;
        for (std::uint64_t i = 0; i < m; ++i) {
            copyCoords(*view, i, coords[i]);
            sourceIds[i] = view->sourceIds[i];
        }
        return m;
    });
}

VELMO_API void tp_bounds(ToolpathView* view, float out[6])
{
    velmo::cGuardVoid([&] {
        if (view == nullptr || out == nullptr)
            return;
        std::lock_guard lock(view->viewMutex);
        for (int axis = 0; axis < 3; ++axis) {
            out[axis] = view->pathBounds.min[axis];
            out[3 + axis] = view->pathBounds.max[axis];
        }
    });
}

} // extern "C"
