// Read-only queries on a loaded toolpath: statistics, positions and sources at a path distance,
// block steps, tools, diagnostics, skipped ranges, arc marks, colour scale and playback ranges.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <mutex>

#include "platform/c_guard.h"
#include "toolpath/path_store.h"
#include "toolpath/path_styles.h"

namespace {

// Segments the queries may address: those with vertices, a source id and current distances.
std::uint64_t queryCount(const velmo::PathModel& v)
{
    const std::uint64_t n = std::min<std::uint64_t>(v.path.sourceIds.size(), v.path.pathVertices.size() / 2);
    return v.path.pathDistances.size() >= 2 ? std::min<std::uint64_t>(n, v.path.pathDistances.size() - 1) : 0;
}

// The segment at a path distance, clamped to the path; n must be at least 1.
std::uint64_t segmentAt(const velmo::PathModel& v, double d, std::uint64_t n)
{
    const double total = v.path.pathDistances.back();
    const double clamped = std::isnan(d) ? 0.0 : std::clamp(d, 0.0, total);
    return std::min(velmo::segmentAtDistance(v.path, clamped), n - 1);
}

float cumulativeTime(const velmo::PathModel& v, std::int64_t k)
{
    return k >= 0 && static_cast<std::size_t>(k) < v.path.cumulativeTimes.size() ? v.path.cumulativeTimes[k] : 0.0f;
}

// Time of the block of segments [first, end).
double blockTime(const velmo::PathModel& v, std::size_t first, std::size_t end)
{
    const double t = static_cast<double>(cumulativeTime(v, static_cast<std::int64_t>(end) - 1)) -
                     cumulativeTime(v, static_cast<std::int64_t>(first) - 1);
    return std::max(t, 0.0);
}

// Calls f(first, end) for every block of the path, in order.
template <class F>
void forEachBlock(const velmo::PathModel& v, F&& f)
{
    const std::size_t n = std::min(v.path.sourceIds.size(), v.path.pathVertices.size() / 2);
    for (std::size_t first = 0; first < n;) {
        std::size_t end = first + 1;
        while (end < n && v.path.sourceIds[end] == v.path.sourceIds[first])
            ++end;
        f(first, end);
        first = end;
    }
}

void toMachine(const PathVertex& p, double out[3])
{
    out[0] = p.x;
    out[1] = -static_cast<double>(p.z);
    out[2] = p.y;
}

bool kindShown(const velmo::PathModel& v, const PathSegment& s)
{
    if (s.retract != 0)
        return v.styles.showRetract;
    if (s.kind == 0)
        return v.styles.showRapid;
    if (s.kind == 1)
        return v.styles.showFeed;
    return v.styles.showArc;
}

template <class T, class F>
T locked(ToolpathView* view, T failure, F&& body)
{
    return velmo::cGuard<T>(failure, [&]() -> T {
        if (view == nullptr)
            return failure;
        const velmo::ToolpathParts parts = velmo::toolpathParts(*view);
        std::lock_guard lock(parts.mutex);
        return body(parts);
    });
}

} // namespace

extern "C" {

VELMO_API int tp_statistics(ToolpathView* view, std::int32_t visibleOnly, PathStatistics* out)
{
    if (out == nullptr)
        return 0;
    return locked(view, 0, [&](const velmo::ToolpathParts& v) {
        double s[37] = {};
        double mins[3] = {1.7976931348623157e308, 1.7976931348623157e308, 1.7976931348623157e308};
        double maxs[3] = {-1.7976931348623157e308, -1.7976931348623157e308, -1.7976931348623157e308};
        double rateSum = 0.0;
        std::uint64_t rateCount = 0;
        bool any = false;
        forEachBlock(v, [&](std::size_t first, std::size_t end) {
            const PathSegment head = first < v.path.pathSegments.size() ? v.path.pathSegments[first] : PathSegment{};
            if (visibleOnly != 0) {
                if (v.styles.sourceRangesOn && !velmo::inVisibleSourceRanges(v, v.path.sourceIds[first]))
                    return;
                if (!kindShown(v, head))
                    return;
            }
            double length = 0.0;
            for (std::size_t i = first; i < end; ++i) {
                const PathVertex& a = v.path.pathVertices[2 * i];
                const PathVertex& b = v.path.pathVertices[2 * i + 1];
                length += velmo::segmentLength(a, b);
                double p[3];
                for (const PathVertex* q : {&a, &b}) {
                    toMachine(*q, p);
                    for (int k = 0; k < 3; ++k) {
                        mins[k] = std::min(mins[k], p[k]);
                        maxs[k] = std::max(maxs[k], p[k]);
                    }
                }
            }
            const double time = blockTime(v, first, end);
            s[0] += 1;
            s[1] += static_cast<double>(end - first);
            s[2] += length;
            s[10] += time;
            double p[3];
            if (!any) {
                toMachine(v.path.pathVertices[2 * first], p);
                std::copy(p, p + 3, s + 20);
            }
            toMachine(v.path.pathVertices[2 * (end - 1) + 1], p);
            std::copy(p, p + 3, s + 23);
            any = true;
            if (length <= 1e-9)
                s[28] += 1;
            if (head.kind == 0) {
                s[3] += 1;
                s[7] += time;
                s[26] += length;
                s[32] = std::max(s[32], length);
                return;
            }
            s[27] += length;
            s[33] = std::max(s[33], length);
            if (time > 1e-12 && length > 1e-12) {
                const double rate = length / time * 60.0;
                rateSum += rate;
                ++rateCount;
                s[30] = std::max(s[30], rate);
            }
            if (head.kind == 1) {
                s[4] += 1;
                s[8] += time;
            } else {
                s[5] += 1;
                s[9] += time;
            }
        });
        s[6] = static_cast<double>(v.path.toolChangeCount);
        if (any) {
            for (int k = 0; k < 3; ++k) {
                s[11 + k] = mins[k];
                s[14 + k] = maxs[k];
                s[17 + k] = maxs[k] - mins[k];
            }
        }
        s[29] = rateCount > 0 ? rateSum / static_cast<double>(rateCount) : 0.0;
        s[31] = static_cast<double>(v.path.diagnostics.size());
        for (const PathDiagnostic& d : v.path.diagnostics)
            s[d.code == 2 ? 34 : 35] += 1;
        s[36] = s[28];
        std::memcpy(out->values, s, sizeof s);
        return 1;
    });
}

VELMO_API double tp_total_length(ToolpathView* view)
{
    return locked(view, 0.0, [](const velmo::ToolpathParts& v) {
        return v.path.pathDistances.empty() ? 0.0 : v.path.pathDistances.back();
    });
}

VELMO_API int tp_position_at_distance(ToolpathView* view, double distance, float out[3])
{
    if (out == nullptr)
        return 0;
    return locked(view, 0, [&](const velmo::ToolpathParts& v) {
        const std::uint64_t n = queryCount(v);
        if (n == 0)
            return 0;
        const double d = std::isnan(distance) ? 0.0 : std::clamp(distance, 0.0, v.path.pathDistances.back());
        const std::uint64_t i = segmentAt(v, distance, n);
        const double a = v.path.pathDistances[i];
        const double b = v.path.pathDistances[i + 1];
        const double f = b - a > 1e-12 ? (d - a) / (b - a) : 1.0;
        const PathVertex& s = v.path.pathVertices[2 * i];
        const PathVertex& e = v.path.pathVertices[2 * i + 1];
        out[0] = static_cast<float>(s.x + f * (static_cast<double>(e.x) - s.x));
        out[1] = static_cast<float>(s.y + f * (static_cast<double>(e.y) - s.y));
        out[2] = static_cast<float>(s.z + f * (static_cast<double>(e.z) - s.z));
        return 1;
    });
}

VELMO_API std::uint32_t tp_source_at_distance(ToolpathView* view, double distance)
{
    return locked(view, std::uint32_t{0}, [&](const velmo::ToolpathParts& v) -> std::uint32_t {
        const std::uint64_t n = queryCount(v);
        return n == 0 ? 0u : v.path.sourceIds[segmentAt(v, distance, n)];
    });
}

VELMO_API int tp_tool_axis_at_distance(ToolpathView* view, double distance, float out[3])
{
    if (out == nullptr)
        return 0;
    return locked(view, 0, [&](const velmo::ToolpathParts& v) {
        const std::uint64_t n = queryCount(v);
        if (n == 0 || v.path.toolAxes.size() != v.path.sourceIds.size())
            return 0;
        const ToolAxisRecord& axis = v.path.toolAxes[segmentAt(v, distance, n)];
        out[0] = axis.x;
        out[1] = axis.y;
        out[2] = axis.z;
        return 1;
    });
}

VELMO_API double tp_adjacent_block_distance(ToolpathView* view, double distance, std::int32_t direction)
{
    return locked(view, 0.0, [&](const velmo::ToolpathParts& v) {
        const std::uint64_t n = queryCount(v);
        if (n == 0)
            return 0.0;
        const std::uint64_t i = segmentAt(v, distance, n);
        const auto& ids = v.path.sourceIds;
        std::uint64_t first = i;
        while (first > 0 && ids[first - 1] == ids[i])
            --first;
        if (direction >= 0) {
            std::uint64_t end = i + 1;
            while (end < n && ids[end] == ids[i])
                ++end;
            return v.path.pathDistances[end];
        }
        if (first == 0)
            return 0.0;
        std::uint64_t previous = first - 1;
        while (previous > 0 && ids[previous - 1] == ids[first - 1])
            --previous;
        return v.path.pathDistances[previous];
    });
}

VELMO_API double tp_namespace_start_distance(ToolpathView* view, std::int32_t nameSpace)
{
    return locked(view, -1.0, [&](const velmo::ToolpathParts& v) {
        const std::size_t n = v.path.sourceIds.size();
        for (std::size_t i = 0; i < n; ++i) {
            if (static_cast<std::int32_t>(v.path.sourceIds[i] >> 24) == nameSpace)
                return i < v.path.pathDistances.size() ? v.path.pathDistances[i] : 0.0;
        }
        return -1.0;
    });
}

VELMO_API double tp_namespace_time(ToolpathView* view, std::int32_t nameSpace)
{
    return locked(view, 0.0, [&](const velmo::ToolpathParts& v) {
        double total = 0.0;
        forEachBlock(v, [&](std::size_t first, std::size_t end) {
            if (static_cast<std::int32_t>(v.path.sourceIds[first] >> 24) == nameSpace)
                total += blockTime(v, first, end);
        });
        return total;
    });
}

VELMO_API std::uint64_t tp_tool_count(ToolpathView* view)
{
    return locked(view, std::uint64_t{0},
                  [](const velmo::ToolpathParts& v) -> std::uint64_t { return v.path.tools.size(); });
}

VELMO_API int tp_tool_info(ToolpathView* view, std::uint64_t index, char* name, std::uint64_t nameCapacity,
                           char* description, std::uint64_t descriptionCapacity, double* diameter)
{
    if (diameter == nullptr)
        return 0;
    return locked(view, 0, [&](const velmo::ToolpathParts& v) {
        if (index >= v.path.tools.size())
            return 0;
        const ToolRecord& tool = v.path.tools[index];
        const auto copy = [](const std::string& text, char* buffer, std::uint64_t capacity) {
            if (buffer == nullptr || capacity == 0)
                return;
            const std::size_t m = static_cast<std::size_t>(std::min<std::uint64_t>(text.size(), capacity - 1));
            std::memcpy(buffer, text.data(), m);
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
    return locked(view, 0, [&](const velmo::ToolpathParts& v) {
        if (index >= v.path.tools.size())
            return 0;
        out[0] = v.path.tools[index].cutLength;
        out[1] = v.path.tools[index].seconds;
        return 1;
    });
}

VELMO_API std::uint64_t tp_diagnostic_count(ToolpathView* view)
{
    return locked(view, std::uint64_t{0},
                  [](const velmo::ToolpathParts& v) -> std::uint64_t { return v.path.diagnostics.size(); });
}

VELMO_API int tp_diagnostic(ToolpathView* view, std::uint64_t index, std::uint32_t* sourceId, std::int32_t* code)
{
    if (sourceId == nullptr || code == nullptr)
        return 0;
    return locked(view, 0, [&](const velmo::ToolpathParts& v) {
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
                  [](const velmo::ToolpathParts& v) -> std::uint64_t { return v.path.skippedRanges.size(); });
}

VELMO_API int tp_skipped_range(ToolpathView* view, std::uint64_t index, std::uint32_t* first, std::uint32_t* last)
{
    if (first == nullptr || last == nullptr)
        return 0;
    return locked(view, 0, [&](const velmo::ToolpathParts& v) {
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
    return locked(view, std::uint64_t{0}, [&](const velmo::ToolpathParts& v) -> std::uint64_t {
        if (segments != nullptr && geometry != nullptr) {
            const std::uint64_t m = std::min<std::uint64_t>(v.path.arcMarks.size(), capacity);
            for (std::uint64_t i = 0; i < m; ++i) {
                const ArcMark& a = v.path.arcMarks[i];
                segments[i][0] = a.firstSegment;
                segments[i][1] = a.endSegment;
                geometry[i][0] = a.centreX;
                geometry[i][1] = a.centreY;
                geometry[i][2] = a.radius;
            }
        }
        return v.path.arcMarks.size();
    });
}

VELMO_API int tp_cutting_z_range(ToolpathView* view, float out[2])
{
    if (out == nullptr)
        return 0;
    return locked(view, 0, [&](const velmo::ToolpathParts& v) {
        float low = 0.0f, high = 0.0f;
        if (!velmo::pathValueRange(v, false, false, low, high))
            return 0;
        out[0] = low;
        out[1] = high;
        return 1;
    });
}

VELMO_API int tp_path_color_scale(ToolpathView* view, float out[3])
{
    if (out == nullptr)
        return 0;
    return locked(view, 0, [&](const velmo::ToolpathParts& v) {
        out[0] = static_cast<float>(v.styles.pathColorMode);
        out[1] = 0.0f;
        out[2] = 1.0f;
        if (v.styles.pathColorMode != 8 && v.styles.pathColorMode != 9)
            return 1;
        float low = 0.0f, high = 0.0f;
        if (!velmo::pathValueRange(v, true, true, low, high))
            return 0;
        if (high - low < 1e-6f) {
            low -= 0.5f;
            high += 0.5f;
        }
        out[1] = low;
        out[2] = high;
        return 1;
    });
}

VELMO_API int tp_playback_view_ranges(ToolpathView* view, std::uint64_t out[5])
{
    if (out == nullptr)
        return 0;
    return locked(view, 0, [&](const velmo::ToolpathParts& v) {
        out[0] = v.drawn.playedFirst;
        out[1] = v.drawn.playedEnd;
        out[2] = v.drawn.ghostFirst;
        out[3] = v.drawn.ghostEnd;
        out[4] = v.drawn.playbackPartials.size() / 2;
        return v.styles.playbackOn ? 1 : 0;
    });
}

VELMO_API std::uint64_t tp_visible_segments(ToolpathView* view)
{
    return locked(view, std::uint64_t{0}, [](const velmo::ToolpathParts& v) -> std::uint64_t {
        return v.drawn.pathFiltered ? v.drawn.visiblePairs.size() / 2
                                    : std::min(v.path.sourceIds.size(), v.path.pathVertices.size() / 2);
    });
}

VELMO_API std::uint64_t tp_highlight_segments(ToolpathView* view)
{
    return locked(view, std::uint64_t{0},
                  [](const velmo::ToolpathParts& v) -> std::uint64_t { return v.drawn.highlightVertices.size() / 2; });
}

VELMO_API std::uint64_t tp_direction_arrow_count(ToolpathView* view)
{
    return locked(view, std::uint64_t{0},
                  [](const velmo::ToolpathParts& v) -> std::uint64_t { return v.path.directionArrows.size(); });
}

} // extern "C"
