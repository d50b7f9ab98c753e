// C entry points of the colour maps the path styles use.
#include "platform/c_guard.h"
#include "toolpath/path_styles.h"
#include "velmo_toolpath.h"

extern "C" {

VELMO_API std::uint32_t tp_hsv_color(double h, double s, double v)
{
    return velmo::cGuard<std::uint32_t>(0x000000FFu, [&] { return velmo::hsvColor(h, s, v); });
}

VELMO_API std::uint32_t tp_turbo_color(double t)
{
    return velmo::turboColor(t);
}

} // extern "C"
