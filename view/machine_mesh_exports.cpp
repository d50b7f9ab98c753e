// C entry points of the machine meshes and the fixture transform.
#include <mutex>
#include <vector>

#include "platform/c_guard.h"
#include "platform/host_array.h"
#include "view/machine_mesh.h"

extern "C" {

// Returns the new mesh's index, which stays valid until the meshes are cleared, or -1. A null
// array is accepted only together with a count of 0.
VELMO_API int tp_add_machine_mesh(ToolpathView* view, const MeshInputVertex* vertices, uint64_t count,
                                  uint32_t color)
{
    if (view == nullptr || (vertices == nullptr && count != 0))
        return -1;
    // Checked before the count is narrowed to size_t, so the cast below cannot cut it short.
    if (count > std::vector<MeshVertex>().max_size() || !velmo::hostArrayFits(vertices, count))
        return -1;
    return velmo::cGuard<int>(-1, [&] {
        // Converting the vertices and finding the edges can take long for a big mesh, so it runs
        // before the lock and touches nothing in the view. Only the append needs the mutex.
        MachineMesh mesh = velmo::buildMachineMesh(vertices, static_cast<std::size_t>(count), color);
        std::lock_guard<std::mutex> lock(view->viewMutex);
        return velmo::addMachineMesh(*view, std::move(mesh));
    });
}

VELMO_API void tp_clear_machine_meshes(ToolpathView* view)
{
    if (view == nullptr)
        return;
    velmo::cGuardVoid([&] {
        std::lock_guard<std::mutex> lock(view->viewMutex);
        velmo::clearMachineMeshes(*view);
    });
}

VELMO_API void tp_set_machine_selected(ToolpathView* view, int index, int flag)
{
    // Only a negative index is refused here; the upper end is checked under the lock, because the
    // list may change until then.
    if (view == nullptr || index < 0)
        return;
    velmo::cGuardVoid([&] {
        std::lock_guard<std::mutex> lock(view->viewMutex);
        velmo::setMachineSelected(*view, index, flag != 0);
    });
}

VELMO_API void tp_set_machine_transform(ToolpathView* view, int index, const float* matrix)
{
    if (view == nullptr || matrix == nullptr || index < 0)
        return;
    velmo::cGuardVoid([&] {
        std::lock_guard<std::mutex> lock(view->viewMutex);
        velmo::setMachineTransform(*view, index, matrix);
    });
}

// One switch for all machine meshes; the selected flag and the transform of each are kept.
VELMO_API void tp_set_machine_visible(ToolpathView* view, int flag)
{
    if (view == nullptr)
        return;
    velmo::cGuardVoid([&] {
        std::lock_guard<std::mutex> lock(view->viewMutex);
        view->machines.machineMeshesVisible = flag != 0;
    });
}

VELMO_API void tp_set_fixture_transform(ToolpathView* view, const float* matrix, int flag)
{
    // The matrix is required even when flag is 0, since it is stored in either case.
    if (view == nullptr || matrix == nullptr)
        return;
    velmo::cGuardVoid([&] {
        std::lock_guard<std::mutex> lock(view->viewMutex);
        velmo::setFixtureTransform(*view, matrix, flag != 0);
    });
}

} // extern "C"
