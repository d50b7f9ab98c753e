// C entry points of the G-code reader and its unreadable-line scanner.
#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdint>
#include <mutex>
#include <vector>

#include "platform/c_guard.h"
#include "platform/host_array.h"
#include "toolpath/gcode_reader.h"
#include "toolpath/gcode_scanner.h"
#include "toolpath/path_store.h"
#include "velmo_toolpath.h"

using namespace velmo;

extern "C" {

// Answers 1 after a load and 0 for refused arguments, in which case summary is left untouched.
// Null text is accepted with length 0. A load uses up the radius list and switches the tool rule
// off, so both must be set again before the next one.
VELMO_API int tp_set_gcode(ToolpathView* view, const char* text, uint64_t length, int32_t nameSpace, int32_t inch,
                           int32_t append, double defaultRadius, LoadSummary* summary)
{
    return cGuard(0, [&]() -> int {
        if (!view || (!text && length > 0) || !hostArrayFits(text, length) || nameSpace < 0 || nameSpace > 255 ||
            !std::isfinite(defaultRadius))
            return 0;
        const ToolpathParts parts = toolpathParts(*view);
        std::lock_guard<std::mutex> lock(parts.mutex);
        // A negative default radius is taken as 0.
        const GcodeLoadResult loaded = gcodeLoad(parts, text, static_cast<std::size_t>(length),
                                                 static_cast<std::uint32_t>(nameSpace), inch != 0, append != 0,
                                                 std::max(defaultRadius, 0.0));
        const GcodeReadCounts& counts = loaded.counts;
        if (summary) {
            summary->linesRead = counts.lines;
            summary->segmentsAdded = loaded.segmentsAdded;
            summary->arcsBuilt = counts.arcs;
            summary->diagnosticsAdded = counts.diagnostics;
        }
        return 1;
    });
}

// Replaces the whole radius list for the next load; a count of 0 empties it. It also switches the
// tool rule off, so a caller wanting both must call tp_set_tool_rule afterwards.
VELMO_API void tp_set_gcode_radii(ToolpathView* view, const uint32_t* lines, const double* radii, uint64_t count)
{
    cGuardVoid([&] {
        if (!view || (count > 0 && (!lines || !radii)) || !hostArrayFits(lines, count) ||
            !hostArrayFits(radii, count))
            return;
        std::vector<RadiusChange> changes;
        changes.reserve(static_cast<std::size_t>(count));
        for (uint64_t i = 0; i < count; ++i) {
            // The new list is built aside and unlocked, so one non-finite radius leaves the stored
            // list as it was.
            if (!std::isfinite(radii[i]))
                return;
            changes.push_back(RadiusChange{lines[i], radii[i]});
        }
        const ToolpathParts parts = toolpathParts(*view);
        std::lock_guard<std::mutex> lock(parts.mutex);
        // After the swap, changes holds the old list; declared before the lock, it is freed once
        // the mutex is released.
        parts.reader.radiusChanges.swap(changes);
        parts.reader.toolRule.enabled = false;
    });
}

// The codes are replaced even when enable is 0, and the radius list stays as it is.
VELMO_API void tp_set_tool_rule(ToolpathView* view, int32_t enable, const double* mCodes, uint64_t count,
                                int32_t tWord)
{
    cGuardVoid([&] {
        if (!view || (count > 0 && !mCodes) || !hostArrayFits(mCodes, count))
            return;
        std::vector<double> codes;
        if (count > 0) {
            // One non-finite code refuses the call before any part of the rule changes.
            if (!std::all_of(mCodes, mCodes + count, [](double c) { return std::isfinite(c); }))
                return;
            codes.assign(mCodes, mCodes + count);
        }
        const ToolpathParts parts = toolpathParts(*view);
        std::lock_guard<std::mutex> lock(parts.mutex);
        parts.reader.toolRule.enabled = enable != 0;
        parts.reader.toolRule.tWord = tWord != 0;
        parts.reader.toolRule.mCodes.swap(codes);
    });
}

VELMO_API int32_t tp_unreadable_gcode_line(const char* text, uint64_t length)
{
    return cGuard(0, [&]() -> int32_t {
        if (!hostArrayFits(text, length))
            return 0;
        const std::uint64_t line = firstUnreadableLine(text, static_cast<std::size_t>(length), true);
        // Clamped so that a large line number cannot wrap negative: 3000000000 is answered as
        // 2147483647.
        return line > INT32_MAX ? INT32_MAX : static_cast<int32_t>(line);
    });
}

VELMO_API uint64_t tp_unreadable_gcode_lines(const char* text, uint64_t length, uint32_t* lines, uint64_t capacity)
{
    return cGuard(std::uint64_t{0}, [&] {
        if (!hostArrayFits(text, length))
            return std::uint64_t{0};
        // The 64-bit answer needs no clamp. The length is checked first because the cast could
        // otherwise cut it short where size_t is narrower.
        return unreadableLines(text, static_cast<std::size_t>(length), true, lines, capacity);
    });
}

} // extern "C"
