// Feeds arbitrary bytes to the Siemens translator and loader. A refused program answers its line and
// leaves the view as it was; an accepted one is read (under a lowered segment bound, as in the G-code
// target) into a path that keeps every rule, and when that read stayed within the bound the loader must
// store exactly the same path in the view.
#include <algorithm>
#include <climits>
#include <cstddef>
#include <cstdint>
#include <string>

#include "testing/finite_path.h"
#include "toolpath/gcode_reader.h"
#include "toolpath/gcode_scanner.h"
#include "toolpath/path_store.h"
#include "toolpath/siemens_translator.h"
#include "view/toolpath_view.h"
#include "velmo_toolpath.h"

namespace {

constexpr std::uint64_t kFuzzSegmentLimit = std::uint64_t{1} << 14;

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static ToolpathView* view = tp_create();
    const char* text = reinterpret_cast<const char*>(data);
    std::string gcode;
    const std::uint32_t refused = velmo::siemensTranslate(text, size, gcode);
    if (refused != 0 && !gcode.empty())
        __builtin_trap(); // a refused program leaves no text
    const std::uint64_t unreadable = refused != 0 ? refused
                                                  : velmo::firstUnreadableLine(gcode.data(), gcode.size(), false);
    if (static_cast<std::uint64_t>(tp_unreadable_siemens_line(text, size)) !=
        std::min<std::uint64_t>(unreadable, INT32_MAX))
        __builtin_trap();

    const std::size_t before = view->path.sourceIds.size();
    if (unreadable != 0) {
        LoadSummary summary{7, 7, 7, 7};
        if (tp_set_siemens(view, text, size, 0, 0, 0, 1.0, &summary) != 0 || view->path.sourceIds.size() != before ||
            summary.linesRead != 7)
            __builtin_trap();
        return 0;
    }

    PathData path;
    ReaderSettings reader;
    velmo::gcodeInterpret(path, reader, gcode.data(), gcode.size(), 3, false, 1.0, kFuzzSegmentLimit);
    velmo::finishPathData(path);
    if (!velmo::test::pathFault(path).empty())
        __builtin_trap();
    const bool bounded = std::any_of(path.diagnostics.begin(), path.diagnostics.end(),
                                     [](const PathDiagnostic& d) { return d.code == TP_DIAG_SEGMENT_LIMIT; });
    if (bounded)
        return 0;
    LoadSummary summary{};
    if (tp_set_siemens(view, text, size, 3, 0, 0, 1.0, &summary) != 1 ||
        summary.segmentsAdded != path.sourceIds.size() || view->path.sourceIds != path.sourceIds ||
        view->path.diagnostics.size() != path.diagnostics.size() || !velmo::test::pathFault(view->path).empty())
        __builtin_trap();
    return 0;
}
