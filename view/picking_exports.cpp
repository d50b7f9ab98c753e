// C entry points of picking and tool placement: guard, argument checks, then the picking code.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <mutex>

#include "platform/c_guard.h"
#include "view/picking.h"

namespace {

// Larger viewports are no screen a host draws into; they would only make the tile grid huge.
constexpr int kMaxPickSize = 16384;

// The null check must come before the lock, as the mutex lives in the view. The lock is held until
// body has returned, so a body can read and write the view in several steps without another holder
// of the mutex coming in between.
template <class R, class F>
R withLock(ToolpathView* view, R failure, F&& body)
{
    return velmo::cGuard<R>(failure, [&]() -> R {
        if (view == nullptr)
            return failure;
        std::lock_guard lock(view->viewMutex);
        return body(*view);
    });
}

} // namespace

extern "C" {

// Answers the source id of the hit. A miss, a segment whose id is 0 and refused arguments all give
// 0, but refused arguments leave the last pick as it was, while a miss replaces it.
VELMO_API uint32_t tp_pick(ToolpathView* view, int mouseX, int mouseY, int width, int height, float angleY,
                           float angleX, float angleZ, float distance, float targetX, float targetY, float targetZ,
                           float radius)
{
    if (view == nullptr || width < 1 || height < 1 || width > kMaxPickSize || height > kMaxPickSize)
        return 0;
    for (const float value : {angleY, angleX, angleZ, distance, targetX, targetY, targetZ, radius}) {
        if (!std::isfinite(value))
            return 0;
    }
    if (distance <= 0.0f)
        return 0;
    // The camera of tp_render: distances below 0.001 draw as 0.001.
    const float camera[7] = {angleY, angleX, angleZ, std::max(distance, 0.001f), targetX, targetY, targetZ};
    // Check, rebuild and search share one lock, so the bins still match the path lists they index
    // when the search runs.
    return withLock<uint32_t>(view, 0u, [&](ToolpathView& v) {
        if (!velmo::pickGridCurrent(v, width, height, camera))
            velmo::pickRebuildGrid(v, width, height, camera);
        return velmo::pickSearch(v, mouseX, mouseY, radius);
    });
}

VELMO_API int tp_last_pick_info(ToolpathView* view, PickInfo* info, int* kind, int* plane)
{
    if (info == nullptr || kind == nullptr || plane == nullptr)
        return 0;
    return withLock(view, 0, [&](ToolpathView& v) {
        double values[22];
        int k = 0;
        int p = 0;
        if (!velmo::pickInfo(v, values, k, p))
            return 0;
        static_assert(sizeof(PickInfo) == sizeof(values));
        // Copied as bytes, so PickInfo must hold its values in the order of pickInfo's array; the
        // size check cannot notice two swapped fields.
        std::memcpy(info, values, sizeof(values));
        *kind = k;
        *plane = p;
        return 1;
    });
}

// position needs room for three floats, given in the stored frame. It is left untouched when there
// is no pick.
VELMO_API int tp_last_pick_position(ToolpathView* view, float* position)
{
    if (position == nullptr)
        return 0;
    return withLock(view, 0, [&](ToolpathView& v) {
        if (!v.pick.lastPick.picked)
            return 0;
        std::memcpy(position, v.pick.lastPick.position, sizeof(v.pick.lastPick.position));
        return 1;
    });
}

VELMO_API int tp_last_pick_snapped(ToolpathView* view)
{
    return withLock(view, 0,
                    [](ToolpathView& v) { return v.pick.lastPick.picked && v.pick.lastPick.snapped ? 1 : 0; });
}

VELMO_API void tp_clear_pick(ToolpathView* view)
{
    withLock(view, 0, [](ToolpathView& v) {
        // Lowering the flag is enough, because the functions here that read the pick test it
        // first.
        v.pick.lastPick.picked = false;
        return 1;
    });
}

VELMO_API int tp_place_tool_at_last_pick(ToolpathView* view)
{
    return withLock(view, 0, [](ToolpathView& v) {
        if (!v.pick.lastPick.picked)
            return 0;
        // The position is copied, so a later pick does not move the tool.
        std::memcpy(v.tool.position, v.pick.lastPick.position, sizeof(v.tool.position));
        v.tool.placed = true;
        return 1;
    });
}

VELMO_API void tp_place_tool_at_source(ToolpathView* view, int sourceId)
{
    const auto id = static_cast<std::uint32_t>(sourceId);
    if (id == 0)
        return;
    withLock(view, 0, [&](ToolpathView& v) {
        const std::size_t n = std::min(v.path.sourceIds.size(), v.path.pathVertices.size() / 2);
        // Counts down so that the last segment with the id wins: ids 5 5 8 5 place the tool at the
        // end of segment 3. Without a match the tool stays as it was.
        for (std::size_t i = n; i-- > 0;) {
            if (v.path.sourceIds[i] != id)
                continue;
            const PathVertex& end = v.path.pathVertices[2 * i + 1];
            v.tool.position[0] = end.x;
            v.tool.position[1] = end.y;
            v.tool.position[2] = end.z;
            v.tool.placed = true;
            break;
        }
        return 1;
    });
}

} // extern "C"
