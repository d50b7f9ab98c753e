// C entry points of the toolpath queries.
#include <algorithm>
#include <cstring>
#include <mutex>
#include <string>

#include "platform/c_guard.h"
#include "toolpath/path_queries.h"
#include "velmo_toolpath.h"

namespace {

// Runs body on the parts of a non-null view under its mutex; failure when the view is null or the
// body throws.
template <class T, class F>
T locked(ToolpathView* view, T failure, F&& body)
{
    // The lock is a local of the guarded lambda, so when body throws, unwinding releases the mutex
    // before the guard hands back failure.
    return velmo::cGuard<T>(failure, [&]() -> T {
        if (view == nullptr)
            return failure;
        // The parts come first because the mutex is reached through them; everything body reads
        // from the path, styles or draw lists must happen after the next line.
        const velmo::ToolpathParts parts = velmo::toolpathParts(*view);
        std::lock_guard lock(parts.mutex);
        // The result is returned by value, so a caller gets a snapshot and never a reference into
        // data that another thread may change once the lock is gone.
        return body(parts);
    });
}

using Parts = velmo::ToolpathParts;

} // namespace

extern "C" {

// Returns 1 once the statistics are written and 0 for a null out, a null view or a throw; the C
// side passes visibleOnly as an integer and any nonzero value counts as true.
VELMO_API int tp_statistics(ToolpathView* view, std::int32_t visibleOnly, PathStatistics* out)
{
    if (out == nullptr)
        return 0;
    return locked(view, 0, [&](const Parts& v) {
        velmo::pathStatistics(v, visibleOnly != 0, *out);
        return 1;
    });
}

// The distances are running totals along the path, so the last entry is the whole length: 0, 4, 10
// gives 10. The empty check is needed because back() on an empty vector is undefined; an empty
// path and a null view both read as 0.
VELMO_API double tp_total_length(ToolpathView* view)
{
    return locked(view, 0.0,
                  [](const Parts& v) { return v.path.pathDistances.empty() ? 0.0 : v.path.pathDistances.back(); });
}

VELMO_API int tp_position_at_distance(ToolpathView* view, double distance, float out[3])
{
    if (out == nullptr)
        return 0;
    return locked(view, 0, [&](const Parts& v) { return velmo::positionAtDistance(v, distance, out) ? 1 : 0; });
}

VELMO_API std::uint32_t tp_source_at_distance(ToolpathView* view, double distance)
{
    // The braced type fixes T to the unsigned id type; a plain 0 would make T an int and send
    // large ids through a signed conversion.
    return locked(view, std::uint32_t{0}, [&](const Parts& v) { return velmo::sourceAtDistance(v, distance); });
}

VELMO_API int tp_tool_axis_at_distance(ToolpathView* view, double distance, float out[3])
{
    if (out == nullptr)
        return 0;
    return locked(view, 0, [&](const Parts& v) { return velmo::toolAxisAtDistance(v, distance, out) ? 1 : 0; });
}

VELMO_API double tp_adjacent_block_distance(ToolpathView* view, double distance, std::int32_t direction)
{
    return locked(view, 0.0, [&](const Parts& v) { return velmo::adjacentBlockDistance(v, distance, direction); });
}

VELMO_API double tp_namespace_start_distance(ToolpathView* view, std::int32_t nameSpace)
{
    // The failure value is -1 because 0 is a real distance, the start of the path.
    return locked(view, -1.0, [&](const Parts& v) { return velmo::namespaceStartDistance(v, nameSpace); });
}

VELMO_API double tp_namespace_time(ToolpathView* view, std::int32_t nameSpace)
{
    return locked(view, 0.0, [&](const Parts& v) { return velmo::namespaceTime(v, nameSpace); });
}

VELMO_API std::uint64_t tp_tool_count(ToolpathView* view)
{
    return locked(view, std::uint64_t{0}, [](const Parts& v) -> std::uint64_t { return v.path.tools.size(); });
}

// The name and description buffers are optional, each skipped when null or of zero capacity, but
// diameter is required. Text that doesn't fit is cut and the call still returns 1.
VELMO_API int tp_tool_info(ToolpathView* view, std::uint64_t index, char* name, std::uint64_t nameCapacity,
                           char* description, std::uint64_t descriptionCapacity, double* diameter)
{
    if (diameter == nullptr)
        return 0;
    return locked(view, 0, [&](const Parts& v) {
        // The index is checked again under this lock, since the path may have been replaced after
        // the caller asked for the count. An index past the end leaves the outputs untouched.
        if (index >= v.path.tools.size())
            return 0;
        const ToolRecord& tool = v.path.tools[index];
        const auto copy = [](const std::string& text, char* buffer, std::uint64_t capacity) {
            // Capacity 0 must leave here: capacity - 1 is unsigned and would wrap to the largest
            // value, so the whole text would be copied.
            if (buffer == nullptr || capacity == 0)
                return;
            // One byte is kept for the terminator: a text of 10 bytes in a buffer of 8 copies 7
            // and puts the zero at index 7.
            const std::size_t m = static_cast<std::size_t>(std::min<std::uint64_t>(text.size(), capacity - 1));
            std::memcpy(buffer, text.data(), m);
            // memcpy takes only the text bytes, so the terminator is written by hand; an empty
            // text still yields an empty C string.
            buffer[m] = '\0';
        };
        copy(tool.name, name, nameCapacity);
        copy(tool.description, description, descriptionCapacity);
        *diameter = tool.diameter;
        return 1;
    });
}

VELMO_API int tp_tool_metrics(ToolpathView* view, std::uint64_t index, double out[2])
{
    if (out == nullptr)
        return 0;
    // Fills the cut length first and the seconds second; a bad index leaves both entries as they
    // were.
    return locked(view, 0, [&](const Parts& v) {
        if (index >= v.path.tools.size())
            return 0;
        out[0] = v.path.tools[index].cutLength;
        out[1] = v.path.tools[index].seconds;
        return 1;
    });
}

VELMO_API std::uint64_t tp_diagnostic_count(ToolpathView* view)
{
    return locked(view, std::uint64_t{0}, [](const Parts& v) -> std::uint64_t { return v.path.diagnostics.size(); });
}

VELMO_API int tp_diagnostic(ToolpathView* view, std::uint64_t index, std::uint32_t* sourceId, std::int32_t* code)
{
    if (sourceId == nullptr || code == nullptr)
        return 0;
    return locked(view, 0, [&](const Parts& v) {
        // Both outputs are written only after this check, so a return of 0 means neither was
        // changed.
        if (index >= v.path.diagnostics.size())
            return 0;
        *sourceId = v.path.diagnostics[index].sourceId;
        *code = v.path.diagnostics[index].code;
        return 1;
    });
}

VELMO_API std::uint64_t tp_skipped_range_count(ToolpathView* view)
{
    return locked(view, std::uint64_t{0},
                  [](const Parts& v) -> std::uint64_t { return v.path.skippedRanges.size(); });
}

VELMO_API int tp_skipped_range(ToolpathView* view, std::uint64_t index, std::uint32_t* first, std::uint32_t* last)
{
    if (first == nullptr || last == nullptr)
        return 0;
    return locked(view, 0, [&](const Parts& v) {
        if (index >= v.path.skippedRanges.size())
            return 0;
        *first = v.path.skippedRanges[index].first;
        *last = v.path.skippedRanges[index].last;
        return 1;
    });
}

VELMO_API std::uint64_t tp_arc_marks(ToolpathView* view, std::uint64_t (*segments)[2], double (*geometry)[3],
                                     std::uint64_t capacity)
{
    return locked(view, std::uint64_t{0},
                  [&](const Parts& v) { return velmo::copyArcMarks(v, segments, geometry, capacity); });
}

VELMO_API int tp_cutting_z_range(ToolpathView* view, float out[2])
{
    if (out == nullptr)
        return 0;
    return locked(view, 0, [&](const Parts& v) { return velmo::cuttingZRange(v, out) ? 1 : 0; });
}

VELMO_API int tp_path_color_scale(ToolpathView* view, float out[3])
{
    if (out == nullptr)
        return 0;
    return locked(view, 0, [&](const Parts& v) { return velmo::pathColorScale(v, out) ? 1 : 0; });
}

VELMO_API int tp_playback_view_ranges(ToolpathView* view, std::uint64_t out[5])
{
    if (out == nullptr)
        return 0;
    // The five values are written whether or not playback is on; the return value only reports
    // that switch. A 0 with a valid view therefore still comes with filled ranges.
    return locked(view, 0, [&](const Parts& v) {
        out[0] = v.drawn.playedFirst;
        out[1] = v.drawn.playedEnd;
        out[2] = v.drawn.ghostFirst;
        out[3] = v.drawn.ghostEnd;
        // Each partly played piece is stored as a start and an end vertex, so 6 vertices count as
        // 3 pieces.
        out[4] = v.drawn.playbackPartials.size() / 2;
        return v.styles.playbackOn ? 1 : 0;
    });
}

VELMO_API std::uint64_t tp_visible_segments(ToolpathView* view)
{
    return locked(view, std::uint64_t{0}, [](const Parts& v) { return velmo::visibleSegmentCount(v); });
}

VELMO_API std::uint64_t tp_highlight_segments(ToolpathView* view)
{
    // Highlight vertices are kept in pairs, one pair per segment, hence the halving; 8 vertices
    // are 4 segments.
    return locked(view, std::uint64_t{0},
                  [](const Parts& v) -> std::uint64_t { return v.drawn.highlightVertices.size() / 2; });
}

VELMO_API std::uint64_t tp_direction_arrow_count(ToolpathView* view)
{
    return locked(view, std::uint64_t{0},
                  [](const Parts& v) -> std::uint64_t { return v.path.directionArrows.size(); });
}

} // extern "C"
