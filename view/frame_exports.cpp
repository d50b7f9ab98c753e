// C entry point of the frame.
#include <cmath>
#include <mutex>

#include "gpu/gl/gl_entries.h"
#include "platform/c_guard.h"
#include "view/frame_render.h"

extern "C" {

VELMO_API void tp_render(ToolpathView* view, int width, int height, float angleY, float angleX, float angleZ,
                         float distance, float targetX, float targetY, float targetZ)
{
    if (view == nullptr || width < 1 || height < 1)
        return;
    for (const float value : {angleY, angleX, angleZ, distance, targetX, targetY, targetZ}) {
        if (!std::isfinite(value))
            return;
    }
    velmo::cGuardVoid([&] {
        // Without a current context no GL call would run: nothing may be marked uploaded or built.
        if (!velmo::glContextCurrent() || !velmo::loadGlBufferEntries())
            return;
        std::lock_guard<std::mutex> lock(view->viewMutex);
        const float target[3] = {targetX, targetY, targetZ};
        velmo::renderFrame(*view, width, height, angleY, angleX, angleZ, distance, target);
    });
}

} // extern "C"
