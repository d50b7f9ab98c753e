// C entry points of the display, colour, visibility, playback and highlight settings.
#include <mutex>

#include "platform/c_guard.h"
#include "platform/host_array.h"
#include "view/path_settings.h"

namespace {

// Runs body on the view with viewMutex held, inside the C guard. The mutex lives in the view, so
// the null test has to come before the lock, and a null view makes the call do nothing. The body
// should call the velmo setters directly: calling a tp_ function from it would take the same mutex
// a second time.
template <class F>
void withLock(ToolpathView* view, F&& body)
{
    velmo::cGuardVoid([&] {
        if (view == nullptr)
            return;
        std::lock_guard lock(view->viewMutex);
        body(*view);
    });
}

} // namespace

extern "C" {

VELMO_API void tp_set_background_color(ToolpathView* view, float r, float g, float b)
{
    withLock(view, [&](ToolpathView& v) { velmo::setBackgroundColor(v, r, g, b); });
}

VELMO_API void tp_set_background_gradient(ToolpathView* view, float topR, float topG, float topB, float bottomR,
                                          float bottomG, float bottomB, int on)
{
    withLock(view, [&](ToolpathView& v) {
        velmo::setBackgroundGradient(v, topR, topG, topB, bottomR, bottomG, bottomB, on);
    });
}

VELMO_API void tp_set_camera_projection(ToolpathView* view, int perspective)
{
    withLock(view, [&](ToolpathView& v) { velmo::setCameraProjection(v, perspective); });
}

VELMO_API void tp_set_line_width(ToolpathView* view, float width)
{
    withLock(view, [&](ToolpathView& v) { velmo::setLineWidth(v, width); });
}

VELMO_API void tp_set_view_options(ToolpathView* view, int showTool, int showPointMarks, int showDirectionArrows)
{
    withLock(view,
             [&](ToolpathView& v) { velmo::setViewOptions(v, showTool, showPointMarks, showDirectionArrows); });
}

VELMO_API void tp_set_path_color_mode(ToolpathView* view, int mode)
{
    withLock(view, [&](ToolpathView& v) { velmo::setPathColorMode(v, mode); });
}

VELMO_API void tp_set_job_colors(ToolpathView* view, const JobColorRange* ranges, std::uint64_t count)
{
    // A null array is accepted with a count of 0 and reaches the setter as an empty list. With any
    // other count it is rejected here, before the lock, so the view keeps its colours. The
    // function returns nothing, so the host gets no sign of a rejected call.
    if ((ranges == nullptr && count > 0) || !velmo::hostArrayFits(ranges, count))
        return;
    withLock(view, [&](ToolpathView& v) { velmo::setJobColors(v, ranges, count); });
}

VELMO_API void tp_set_tool_colors(ToolpathView* view, const ToolColorRecord* records, std::uint64_t count)
{
    if ((records == nullptr && count > 0) || !velmo::hostArrayFits(records, count))
        return;
    withLock(view, [&](ToolpathView& v) { velmo::setToolColors(v, records, count); });
}

VELMO_API void tp_set_height_band_spacing(ToolpathView* view, float spacing)
{
    withLock(view, [&](ToolpathView& v) { velmo::setHeightBandSpacing(v, spacing); });
}

VELMO_API void tp_set_path_channels(ToolpathView* view, const PathChannelRecord* records, std::uint64_t count)
{
    if ((records == nullptr && count > 0) || !velmo::hostArrayFits(records, count))
        return;
    withLock(view, [&](ToolpathView& v) { velmo::setPathChannels(v, records, count); });
}

VELMO_API int tp_set_path_styles(ToolpathView* view, const PathStyleRecord* records, std::uint64_t count)
{
    // This one reports a result, so it cannot use withLock and repeats its steps: guard, null
    // test, lock, setter. The host reads 1 only when setPathStyles itself returned true; a null
    // view, a missing array or a count that does not fit gives 0 without taking the lock.
    return velmo::cGuard(0, [&] {
        if (view == nullptr || (records == nullptr && count > 0) || !velmo::hostArrayFits(records, count))
            return 0;
        std::lock_guard lock(view->viewMutex);
        return velmo::setPathStyles(*view, records, count) ? 1 : 0;
    });
}

VELMO_API void tp_set_motion_visibility(ToolpathView* view, int rapid, int feed, int arc)
{
    withLock(view, [&](ToolpathView& v) { velmo::setMotionVisibility(v, rapid, feed, arc); });
}

VELMO_API void tp_set_retract_visibility(ToolpathView* view, int show)
{
    withLock(view, [&](ToolpathView& v) { velmo::setRetractVisibility(v, show); });
}

VELMO_API void tp_set_source_visibility_ranges(ToolpathView* view, const std::uint32_t* firsts,
                                               const std::uint32_t* lasts, std::uint64_t count, int on)
{
    // The two arrays are parallel and share one count, entry i of each forming one range. Each is
    // therefore checked on its own, and one missing array is enough to reject the whole call.
    if (((firsts == nullptr || lasts == nullptr) && count > 0) || !velmo::hostArrayFits(firsts, count) ||
        !velmo::hostArrayFits(lasts, count))
        return;
    withLock(view, [&](ToolpathView& v) { velmo::setSourceVisibilityRanges(v, firsts, lasts, count, on); });
}

VELMO_API void tp_set_path_slices(ToolpathView* view, int sliceOn, float z1, float z2, int fractionOn,
                                  double fractionLow, double fractionHigh)
{
    // Both switches and their limits are handed over under one lock, so another holder of the
    // mutex cannot see the new limits paired with the old switches.
    withLock(view, [&](ToolpathView& v) {
        velmo::setPathSlices(v, sliceOn, z1, z2, fractionOn, fractionLow, fractionHigh);
    });
}

VELMO_API void tp_set_playback_view(ToolpathView* view, std::uint32_t mode, double position, double trail)
{
    withLock(view, [&](ToolpathView& v) { velmo::setPlaybackView(v, mode, position, trail); });
}

VELMO_API void tp_set_trail(ToolpathView* view, int on, double position, double trail)
{
    // Takes no lock here, because tp_set_playback_view does so. Any non-zero switch selects mode 4
    // and zero selects mode 0; position and trail are passed on in both cases.
    tp_set_playback_view(view, on != 0 ? 4u : 0u, position, trail);
}

VELMO_API void tp_set_highlight_ranges(ToolpathView* view, const std::int32_t* namespaces,
                                       const std::uint32_t* firsts, const std::uint32_t* lasts, std::uint64_t count)
{
    // Three parallel arrays with one count: the setter gets all of them or none. With a count of 0
    // they may all be null, which passes an empty list of ranges.
    if (((namespaces == nullptr || firsts == nullptr || lasts == nullptr) && count > 0) ||
        !velmo::hostArrayFits(namespaces, count) || !velmo::hostArrayFits(firsts, count) ||
        !velmo::hostArrayFits(lasts, count))
        return;
    withLock(view, [&](ToolpathView& v) { velmo::setHighlightRanges(v, namespaces, firsts, lasts, count); });
}

VELMO_API void tp_set_highlight_sources(ToolpathView* view, const std::uint32_t* sourceIds, std::uint64_t count)
{
    if ((sourceIds == nullptr && count > 0) || !velmo::hostArrayFits(sourceIds, count))
        return;
    withLock(view, [&](ToolpathView& v) { velmo::setHighlightSources(v, sourceIds, count); });
}

} // extern "C"
