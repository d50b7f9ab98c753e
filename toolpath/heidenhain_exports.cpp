// C entry points of the Heidenhain reader.
#include <cmath>
#include <mutex>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/c_guard.h"
#include "platform/host_array.h"
#include "toolpath/heidenhain_reader.h"
#include "velmo_toolpath.h"

using velmo::cGuard;
using velmo::cGuardVoid;

extern "C" {

// Answers 1 when the program is accepted and 0 otherwise. A null array is allowed only with a
// count of 0, and bad arguments return before failingLine or summary is written.
VELMO_API int32_t tp_set_heidenhain(ToolpathView* view, const char* text, uint64_t length,
                                    const NamespaceSection* sections, uint64_t sectionCount,
                                    const uint32_t* radiusLines, const double* radii, uint64_t radiusCount,
                                    double defaultRadius, LoadSummary* summary, int32_t* failingLine)
{
    if (!view || (!text && length > 0) || (!sections && sectionCount > 0) ||
        ((!radiusLines || !radii) && radiusCount > 0) || !std::isfinite(defaultRadius))
        return 0;
    if (!velmo::hostArrayFits(text, length) || !velmo::hostArrayFits(sections, sectionCount) ||
        !velmo::hostArrayFits(radiusLines, radiusCount) || !velmo::hostArrayFits(radii, radiusCount))
        return 0;
    // One non-finite radius refuses the whole call before the lock is taken, so the view's parts
    // are still untouched.
    for (uint64_t k = 0; k < radiusCount; ++k)
        if (!std::isfinite(radii[k]))
            return 0;
    return cGuard<int32_t>(0, [&]() -> int32_t {
        const velmo::ToolpathParts parts = velmo::toolpathParts(*view);
        std::lock_guard<std::mutex> lock(parts.mutex);
        const velmo::HeidenhainLoadInput in{sections, sectionCount, radiusLines, radii, radiusCount, defaultRadius};
        // A null text gets this far only with length 0 and is read as an empty program.
        const velmo::HeidenhainLoadResult loaded = velmo::heidenhainLoad(
            parts, std::string_view(text ? text : "", static_cast<std::size_t>(length)), in);
        // Written before the acceptance test, so the caller also gets the line of a refused
        // program; summary is filled only for an accepted one.
        if (failingLine)
            *failingLine = loaded.failingLine;
        if (!loaded.accepted)
            return 0;
        if (summary) {
            summary->linesRead = loaded.lines;
            summary->segmentsAdded = loaded.segments;
            summary->arcsBuilt = 0;
            summary->diagnosticsAdded = 0;
        }
        return 1;
    });
}

// Replaces the approach settings as a whole, or leaves them alone when a coordinate or value is
// not finite.
VELMO_API void tp_set_heidenhain_approach(ToolpathView* view, int32_t enable, const ApproachRecord* record,
                                          const int32_t* toolNumbers, const double* values, uint64_t count)
{
    if (!view || !velmo::hostArrayFits(toolNumbers, count) || !velmo::hostArrayFits(values, count))
        return;
    if (record && !(std::isfinite(record->x) && std::isfinite(record->y) && std::isfinite(record->z)))
        return;
    if (values)
        for (uint64_t k = 0; k < count; ++k)
            if (!std::isfinite(values[k]))
                return;
    cGuardVoid([&] {
        // The copies are made before the lock and the assignments below, so a failed allocation
        // leaves the old settings in place and the lock is held only for cheap moves.
        std::vector<std::int32_t> tools;
        std::vector<double> vals;
        if (toolNumbers)
            tools.assign(toolNumbers, toolNumbers + count);
        if (values)
            vals.assign(values, values + count);
        const velmo::ToolpathParts parts = velmo::toolpathParts(*view);
        std::lock_guard<std::mutex> lock(parts.mutex);
        ReaderSettings& reader = parts.reader;
        // Enabling without a record counts as off. The record stored earlier then stays, while the
        // two lists are replaced in any case, by empty ones for null arrays.
        reader.heidenhainApproachEnabled = enable != 0 && record != nullptr;
        if (record)
            reader.heidenhainApproach = *record;
        reader.heidenhainApproachTools = std::move(tools);
        reader.heidenhainApproachValues = std::move(vals);
    });
}

} // extern "C"
