#include "view/toolpath_view.h"

#include "gpu/gl/gl_entries.h"
#include "platform/c_guard.h"
#include "view/stock_display.h"

namespace {

// Deletes the view's GL objects while a GL context is current on the calling thread; without a
// context they are left to it.
void destroyViewGlObjects(ToolpathView& view)
{
    if (!velmo::glContextCurrent() || !velmo::loadGlBufferEntries())
        return;
    auto deleteBuffer = [](std::uint32_t& buffer) {
        if (buffer != 0)
            velmo::glApi.deleteBuffers(1, &buffer);
        buffer = 0;
    };
    deleteBuffer(view.buffers.playbackPartialsBuffer);
    deleteBuffer(view.buffers.pathBuffer);
    deleteBuffer(view.buffers.highlightBuffer);
    for (MachineMesh& mesh : view.machines.machineMeshes) {
        deleteBuffer(mesh.buffer);
        deleteBuffer(mesh.featureLines.buffer);
    }
    velmo::stockDeleteBuffers(view.stock);
}

} // namespace

namespace velmo {

ToolpathParts toolpathParts(ToolpathView& view) noexcept
{
    return ToolpathParts{{view.path, view.styles, view.drawn}, view.reader, view.viewMutex};
}

} // namespace velmo

extern "C" {

VELMO_API ToolpathView* tp_create(void)
{
    return velmo::cGuard<ToolpathView*>(nullptr, [] { return new ToolpathView(); });
}

VELMO_API void tp_destroy(ToolpathView* view)
{
    if (view == nullptr)
        return;
    velmo::cGuardVoid([&] { destroyViewGlObjects(*view); });
    delete view;
}

} // extern "C"
