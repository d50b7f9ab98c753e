// C entry points of raw segment input and copy-out.
#include <cmath>
#include <mutex>
#include <vector>

#include "platform/c_guard.h"
#include "platform/host_array.h"
#include "toolpath/path_store.h"
#include "toolpath/raw_segments.h"
#include "velmo_toolpath.h"

namespace {

// Runs body on the parts of a non-null view under its mutex; failure when the view is null or the
// body throws.
template <class T, class F>
T locked(ToolpathView* view, T failure, F&& body)
{
    return velmo::cGuard<T>(failure, [&]() -> T {
        if (view == nullptr)
            return failure;
        // The functions called from body take no lock themselves and rely on this one.
        const velmo::ToolpathParts parts = velmo::toolpathParts(*view);
        std::lock_guard lock(parts.mutex);
        return body(parts);
    });
}

} // namespace

extern "C" {

VELMO_API int tp_set_segments(ToolpathView* view, const SegmentCoords* segments, const std::uint32_t* colors,
                              const std::uint32_t* sourceIds, std::uint64_t count)
{
    // Null segments with count 0 are accepted and empty the path. Colours and source ids may be
    // null with any count, as setSegments has defaults for them. All of this is settled before the
    // lock is taken or anything is allocated.
    if ((segments == nullptr && count > 0) || count > velmo::kMaxPathSegments ||
        !velmo::hostArrayFits(segments, count) || !velmo::hostArrayFits(colors, count) ||
        !velmo::hostArrayFits(sourceIds, count))
        return 0;
    return locked(view, 0, [&](const velmo::ToolpathParts& p) {
        velmo::setSegments(p, segments, colors, sourceIds, count);
        return 1;
    });
}

VELMO_API int tp_set_segment_times(ToolpathView* view, const float* times, std::uint64_t count)
{
    if ((times == nullptr && count > 0) || !velmo::hostArrayFits(times, count))
        return 0;
    // Whether count matches the path is tested inside, under the lock, because the segment count
    // could change before it is held.
    return locked(view, 0, [&](const velmo::ToolpathParts& p) {
        return velmo::setSegmentTimes(p.path, times, count) ? 1 : 0;
    });
}

VELMO_API int tp_set_segment_retracts(ToolpathView* view, const std::uint8_t* flags, std::uint64_t count)
{
    if ((flags == nullptr && count > 0) || !velmo::hostArrayFits(flags, count))
        return 0;
    return locked(view, 0,
                  [&](const velmo::ToolpathParts& p) { return velmo::setSegmentRetracts(p, flags, count) ? 1 : 0; });
}

VELMO_API int tp_set_start_points(ToolpathView* view, const float* points, std::uint64_t count)
{
    // This entry doesn't use locked, so that the points are converted before the mutex is taken
    // and other callers wait only for the swap and the new bounds.
    return velmo::cGuard(0, [&] {
        // count is in points while the pointer is to floats, so the size of one element is given
        // as three floats: 10 points need 30 floats.
        if (view == nullptr || (points == nullptr && count > 0) ||
            !velmo::hostArrayFits(points, count, 3 * sizeof(float)))
            return 0;
        std::vector<PathVertex> list;
        list.reserve(static_cast<std::size_t>(count));
        // Point i takes floats 3i to 3i + 2 in the order given; unlike the offset in
        // tp_translate_program, the axes aren't swapped.
        for (std::uint64_t i = 0; i < count; ++i)
            list.push_back(
                velmo::makePathVertex(points[3 * i], points[3 * i + 1], points[3 * i + 2], velmo::kStartPointColor));
        const velmo::ToolpathParts parts = velmo::toolpathParts(*view);
        std::lock_guard lock(parts.mutex);
        // list receives the old points here. It was declared before the lock, so it is destroyed
        // after it and the old points are freed with the mutex already released.
        velmo::setStartPoints(parts.path, list);
        return 1;
    });
}

VELMO_API int tp_translate_program(ToolpathView* view, const double offset[3])
{
    if (offset == nullptr)
        return 0;
    // Turns the offset into the stored frame, where y is the height: x stays, z becomes y and y
    // becomes -z. An offset of (1, 2, 3) is applied as (1, 3, -2).
    const float d[3] = {static_cast<float>(offset[0]), static_cast<float>(offset[2]),
                        static_cast<float>(-offset[1])};
    // A non-finite offset (or one beyond float range) would turn every point into inf or NaN.
    if (!std::isfinite(d[0]) || !std::isfinite(d[1]) || !std::isfinite(d[2]))
        return 0;
    return locked(view, 0, [&](const velmo::ToolpathParts& p) {
        // A zero offset skips the rebuilds and still succeeds. The test is on the floats, so a
        // double too small for a float, such as 1e-60, also counts as zero.
        if (d[0] != 0.0f || d[1] != 0.0f || d[2] != 0.0f)
            velmo::translateProgram(p, d);
        return 1;
    });
}

VELMO_API int tp_copy_program(ToolpathView* view, SegmentCoords* coords, ToolAxisRecord* axes,
                              std::uint32_t* sourceIds, std::int32_t* kinds, std::uint32_t* toolHashes, float* feeds,
                              double* distances, std::uint64_t capacity)
{
    return locked(view, 0, [&](const velmo::ToolpathParts& p) {
        // The count and the copy share one lock, so the path can't shrink between them.
        const std::uint64_t m = velmo::copyableSegments(p.path, capacity);
        if (m == 0)
            return 0;
        // All seven arrays are required once there is something to copy, axes included even when
        // the path has none to give.
        if (coords == nullptr || axes == nullptr || sourceIds == nullptr || kinds == nullptr ||
            toolHashes == nullptr || feeds == nullptr || distances == nullptr)
            return 0;
        // A 0 from here means only that no axes were written; the other arrays are filled all the
        // same.
        return velmo::copyProgram(p.path, m, coords, axes, sourceIds, kinds, toolHashes, feeds, distances) ? 1 : 0;
    });
}

VELMO_API std::uint64_t tp_copy_segments(ToolpathView* view, SegmentCoords* coords, std::uint32_t* sourceIds,
                                         std::uint64_t capacity)
{
    // T is named outright because the literal 0 would make it an int.
    return locked<std::uint64_t>(view, 0, [&](const velmo::ToolpathParts& p) -> std::uint64_t {
        // The same bound as in copySegments, worked out early so that null arrays are refused only
        // when something would be written; capacity 0 with null arrays is fine.
        const std::uint64_t m = std::min(velmo::storedSegments(p.path), capacity);
        if (m > 0 && (coords == nullptr || sourceIds == nullptr))
            return 0;
        return velmo::copySegments(p.path, coords, sourceIds, capacity);
    });
}

VELMO_API void tp_bounds(ToolpathView* view, float out[6])
{
    if (out == nullptr)
        return;
    // locked needs a value to return, so the body gives a dummy 0 that is dropped. With a null
    // view out stays unwritten.
    locked(view, 0, [&](const velmo::ToolpathParts& p) {
        for (int axis = 0; axis < 3; ++axis) {
            // The minimum corner fills entries 0 to 2 and the maximum 3 to 5, both in the stored
            // frame.
            out[axis] = p.path.pathBounds.min[axis];
            out[3 + axis] = p.path.pathBounds.max[axis];
        }
        return 0;
    });
}

} // extern "C"
