// C entry points of the tool display: guard, argument checks, then the tool state. Lists are built
// before the view's lock is taken.
#include <cmath>
#include <mutex>
#include <vector>

#include "platform/c_guard.h"
#include "platform/host_array.h"
#include "view/machine_mesh.h"
#include "view/tool_display.h"

namespace {

template <class F>
void withLock(ToolpathView* view, F&& body)
{
    // The null test comes before the mutex is touched, and the lock ends inside the guard, so an
    // exception from body releases it on the way out. The body must not lock the view again, since
    // viewMutex is not recursive.
    velmo::cGuardVoid([&] {
        if (view == nullptr)
            return;
        std::lock_guard lock(view->viewMutex);
        body(*view);
    });
}

// A stored length: finite and above 0, else 0.
float positiveOrZero(float value)
{
    return std::isfinite(value) && value > 0.0f ? value : 0.0f;
}

// Replaces a profile with the points when their count lies in [2, most], else empties it.
void setProfile(ToolpathView* view, const ToolProfilePoint* points, uint64_t count, uint64_t most,
                std::vector<ToolProfilePoint> ToolDisplay::*profile)
{
    if (view == nullptr)
        return;
    velmo::cGuardVoid([&] {
        std::vector<ToolProfilePoint> list;
        if (points != nullptr && count >= 2 && count <= most)
            list.assign(points, points + count);
        // Declared after list, so it is released first: the old points, swapped into list, are
        // freed without holding up other users of the view. A refused count swaps in an empty
        // list.
        std::lock_guard lock(view->viewMutex);
        (view->tool.*profile).swap(list);
    });
}

} // namespace

extern "C" {

VELMO_API void tp_set_tool_state(ToolpathView* view, float x, float y, float z, float diameter, int placed,
                                 int moving, int32_t state)
{
    withLock(view, [&](ToolpathView& v) {
        ToolDisplay& tool = v.tool;
        tool.position[0] = x;
        tool.position[1] = y;
        tool.position[2] = z;
        // NaN fails the comparison and is stored as 0, which viewDrawTool shows as a disc.
        tool.diameter = diameter > 0.0f ? diameter : 0.0f;
        tool.placed = placed != 0;
        tool.moving = moving != 0;
        tool.state = state;
        // Markers take precedence in drawing, so they must go for the single tool to appear again.
        tool.channelTools.clear();
    });
}

VELMO_API void tp_set_tool_axis(ToolpathView* view, float x, float y, float z)
{
    // A refused axis leaves the previous one in place, so the stored axis stays a unit vector.
    if (!std::isfinite(x) || !std::isfinite(y) || !std::isfinite(z))
        return;
    // Squared in double because large floats would overflow: 1e30 squared is beyond float but fits
    // here.
    const double length = std::sqrt(static_cast<double>(x) * x + static_cast<double>(y) * y +
                                    static_cast<double>(z) * z);
    if (!(length > 1e-8))
        return;
    withLock(view, [&](ToolpathView& v) {
        v.tool.axis[0] = static_cast<float>(x / length);
        v.tool.axis[1] = static_cast<float>(y / length);
        v.tool.axis[2] = static_cast<float>(z / length);
    });
}

VELMO_API void tp_set_tool_geometry(ToolpathView* view, float cutterLength, float stickOut, float holderDiameter,
                                    float holderLength)
{
    withLock(view, [&](ToolpathView& v) {
        // A stored 0 makes drawLitTool choose the size itself, three diameters in the case of the
        // cutter length.
        v.tool.cutterLength = positiveOrZero(cutterLength);
        v.tool.stickOut = positiveOrZero(stickOut);
        v.tool.holderDiameter = positiveOrZero(holderDiameter);
        v.tool.holderLength = positiveOrZero(holderLength);
    });
}

VELMO_API void tp_set_tool_profile(ToolpathView* view, const ToolProfilePoint* points, uint64_t count)
{
    // A list of 1 or 1025 points empties the profile, and the cutter is drawn as a cylinder again.
    setProfile(view, points, count, 1024, &ToolDisplay::cutterProfile);
}

VELMO_API void tp_set_tool_body(ToolpathView* view, const ToolProfilePoint* points, uint64_t count)
{
    setProfile(view, points, count, 64, &ToolDisplay::bodyProfile);
}

VELMO_API void tp_set_tool_holder(ToolpathView* view, const ToolProfilePoint* points, uint64_t count)
{
    setProfile(view, points, count, 256, &ToolDisplay::holderProfile);
}

VELMO_API void tp_set_tool_mount_transform(ToolpathView* view, const float* matrix, int flag)
{
    // Without a matrix the flag is ignored too, so switching the mount off also takes a matrix.
    if (matrix == nullptr)
        return;
    withLock(view, [&](ToolpathView& v) {
        velmo::hostMatrixToGl(matrix, v.tool.mountMatrix);
        v.tool.mountOn = flag != 0;
    });
}

VELMO_API void tp_set_channel_tools(ToolpathView* view, const ChannelTool* tools, uint64_t count, int moving)
{
    // A null list is accepted with count 0, which clears the markers. The size limits are checked
    // before the vector is allocated and the records are read; a refused call keeps the old
    // markers.
    if (view == nullptr || (tools == nullptr && count != 0) || count > std::vector<ChannelMarker>().max_size() ||
        !velmo::hostArrayFits(tools, count))
        return;
    velmo::cGuardVoid([&] {
        std::vector<ChannelMarker> markers(static_cast<std::size_t>(count));
        for (std::size_t i = 0; i < markers.size(); ++i)
            markers[i] = velmo::toolChannelMarker(tools[i]);
        std::lock_guard lock(view->viewMutex);
        view->tool.channelTools.swap(markers);
        view->tool.moving = moving != 0;
    });
}

} // extern "C"
