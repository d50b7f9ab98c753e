// C entry points of the G-code reader.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <mutex>
#include <vector>

#include "platform/c_guard.h"
#include "toolpath/gcode_reader.h"
#include "toolpath/path_store.h"
#include "velmo_toolpath.h"

#ifdef __linux__
#include <sys/mman.h>
#endif

using namespace velmo;

namespace {

// Path vertices reserved ahead of a read: one per 8 bytes of text, at most this many.
constexpr std::uint64_t kReserveVertexCap = 100000000;

// Large reads touch hundreds of megabytes page by page; asking for huge pages on the reserved room cuts the
// page faults of filling it by a factor of up to 512. Only advice: nothing changes when it is declined.
template <class T>
void adviseHugePages(const std::vector<T>& list)
{
#if defined(__linux__) && defined(MADV_HUGEPAGE)
    constexpr std::uintptr_t huge = std::uintptr_t{1} << 21;
    const auto begin = reinterpret_cast<std::uintptr_t>(list.data());
    const std::uintptr_t end = begin + list.capacity() * sizeof(T);
    const std::uintptr_t first = (begin + huge - 1) & ~(huge - 1);
    const std::uintptr_t last = end & ~(huge - 1);
    if (last > first)
        madvise(reinterpret_cast<void*>(first), last - first, MADV_HUGEPAGE);
#else
    (void)list;
#endif
}

void reserveForText(ToolpathView& view, std::uint64_t length)
{
    const std::uint64_t more = std::min<std::uint64_t>(length / 8, kReserveVertexCap);
    const std::size_t vertices = view.pathVertices.size() + static_cast<std::size_t>(more);
    const std::size_t segments = view.sourceIds.size() + static_cast<std::size_t>(more / 2);
    view.pathVertices.reserve(vertices);
    view.sourceIds.reserve(segments);
    view.pathSegments.reserve(segments);
    view.segmentColors.reserve(segments);
    view.cumulativeTimes.reserve(segments);
    adviseHugePages(view.pathVertices);
    adviseHugePages(view.sourceIds);
    adviseHugePages(view.pathSegments);
    adviseHugePages(view.segmentColors);
    adviseHugePages(view.cumulativeTimes);
}

} // namespace

extern "C" {

VELMO_API int tp_set_gcode(ToolpathView* view, const char* text, uint64_t length, int32_t nameSpace, int32_t inch,
                           int32_t append, double defaultRadius, LoadSummary* summary)
{
    return cGuard(0, [&]() -> int {
        if (!view || (!text && length > 0) || nameSpace < 0 || nameSpace > 255 || !std::isfinite(defaultRadius))
            return 0;
        std::lock_guard<std::mutex> lock(view->viewMutex);
        if (append == 0)
            clearToolpath(*view);
        const std::uint64_t before = segmentCount(*view);
        reserveForText(*view, length);
        const GcodeReadCounts counts = gcodeInterpret(*view, text, static_cast<std::size_t>(length),
                                                      static_cast<std::uint32_t>(nameSpace), inch != 0,
                                                      std::max(defaultRadius, 0.0));
        view->radiusChanges.clear();
        view->toolRule.enabled = false;
        finishLoad(*view);
        if (summary) {
            summary->linesRead = counts.lines;
            summary->segmentsAdded = segmentCount(*view) - before;
            summary->arcsBuilt = counts.arcs;
            summary->diagnosticsAdded = counts.diagnostics;
        }
        return 1;
    });
}

VELMO_API void tp_set_gcode_radii(ToolpathView* view, const uint32_t* lines, const double* radii, uint64_t count)
{
    cGuardVoid([&] {
        if (!view || (count > 0 && (!lines || !radii)))
            return;
        std::vector<RadiusChange> changes;
        changes.reserve(static_cast<std::size_t>(count));
        for (uint64_t i = 0; i < count; ++i) {
            if (!std::isfinite(radii[i]))
                return;
            changes.push_back(RadiusChange{lines[i], radii[i]});
        }
        std::lock_guard<std::mutex> lock(view->viewMutex);
        view->radiusChanges.swap(changes);
        view->toolRule.enabled = false;
    });
}

VELMO_API void tp_set_tool_rule(ToolpathView* view, int32_t enable, const double* mCodes, uint64_t count,
                                int32_t tWord)
{
    cGuardVoid([&] {
        if (!view || (count > 0 && !mCodes))
            return;
        std::vector<double> codes;
        if (count > 0) {
            if (!std::all_of(mCodes, mCodes + count, [](double c) { return std::isfinite(c); }))
                return;
            codes.assign(mCodes, mCodes + count);
        }
        std::lock_guard<std::mutex> lock(view->viewMutex);
        view->toolRule.enabled = enable != 0;
        view->toolRule.tWord = tWord != 0;
        view->toolRule.mCodes.swap(codes);
    });
}

} // extern "C"
