// C entry points of the Siemens dialect. Translation and checking use only local state, so they run
// before the view is locked; tp_set_gcode takes the lock for the load itself.
#include <climits>
#include <string>

#include "platform/c_guard.h"
#include "platform/host_array.h"
#include "toolpath/gcode_scanner.h"
#include "toolpath/siemens_translator.h"
#include "velmo_toolpath.h"

using namespace velmo;

namespace {

// 0 when the program translates and every translated line is readable in Siemens mode, else the first
// failing line; on success gcode holds the translated text.
uint64_t translateAndCheck(const char* text, uint64_t length, std::string& gcode)
{
    if (const uint32_t failed = siemensTranslate(text, length, gcode))
        return failed;
    return firstUnreadableLine(gcode.data(), gcode.size(), false);
}

} // namespace

extern "C" {

VELMO_API int tp_set_siemens(ToolpathView* view, const char* text, uint64_t length, int32_t nameSpace, int32_t inch,
                             int32_t append, double defaultRadius, LoadSummary* summary)
{
    return cGuard(0, [&]() -> int {
        if (!text || !hostArrayFits(text, length))
            return 0;
        std::string gcode;
        if (translateAndCheck(text, length, gcode) != 0)
            return 0;
        return tp_set_gcode(view, gcode.data(), gcode.size(), nameSpace, inch, append, defaultRadius, summary);
    });
}

VELMO_API int32_t tp_unreadable_siemens_line(const char* text, uint64_t length)
{
    return cGuard(0, [&]() -> int32_t {
        if (!text || !hostArrayFits(text, length))
            return 0;
        std::string gcode;
        const uint64_t line = translateAndCheck(text, length, gcode);
        return line > INT32_MAX ? INT32_MAX : static_cast<int32_t>(line);
    });
}

} // extern "C"
