// Feeds arbitrary bytes to the Heidenhain reader: it must read or refuse at a line of the text, keep
// its per-segment lists in step, and leave an empty path when it refuses.
#include <cstddef>
#include <cstdint>

#include "view/toolpath_view.h"
#include "velmo_toolpath.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static ToolpathView* view = [] {
        ToolpathView* v = tp_create();
        const ApproachRecord at{1, 2, 300};
        const int32_t tools[] = {1, 2, 3};
        const double values[] = {10, 20, 30};
        tp_set_heidenhain_approach(v, 1, &at, tools, values, 3);
        return v;
    }();
    std::size_t lines = size > 0 ? 1 : 0;
    for (std::size_t i = 0; i < size; ++i)
        lines += data[i] == '\n' || data[i] == '\r';

    const NamespaceSection sections[] = {{1, 40, 1}, {30, 0xFFFFFFFFu, 2}};
    const uint32_t radiusLines[] = {1, 5};
    const double radii[] = {2.0, -1.0};
    LoadSummary summary{};
    int32_t failing = -1;
    const int ok = tp_set_heidenhain(view, reinterpret_cast<const char*>(data), size, sections, 2, radiusLines,
                                     radii, 2, 1.5, &summary, &failing);
    const std::size_t n = view->path.sourceIds.size();
    if (view->path.pathVertices.size() != 2 * n || view->path.cumulativeTimes.size() != n ||
        view->path.toolAxes.size() != n)
        __builtin_trap();
    if (ok == 1) {
        if (failing != 0 || summary.segmentsAdded != n)
            __builtin_trap();
    } else if (ok != 0 || n != 0 || failing < 1 || static_cast<std::size_t>(failing) > lines) {
        __builtin_trap();
    }
    return 0;
}
