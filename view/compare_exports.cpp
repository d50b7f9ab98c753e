// C entry points of the attached GPU stock and the view-side compare.
#include <mutex>

#include "platform/c_guard.h"
#include "gpu/gl/gl_entries.h"
#include "gpu/gl/gl_limits.h"
#include "platform/host_array.h"
#include "view/stock_compare.h"

extern "C" {

// Stores just the pointer. The compare pass dereferences it later, so the stock has to stay alive
// while it is attached.
VELMO_API void tp_attach_dexel(ToolpathView* view, DexelStock* stock)
{
    if (view == nullptr)
        return;
    velmo::cGuardVoid([&] {
        std::lock_guard<std::mutex> lock(view->viewMutex);
        view->compare.dexel = stock;
    });
}

// A null view is answered before the lock, because the mutex is a member of the view.
VELMO_API int tp_compare_available(ToolpathView* view)
{
    if (view == nullptr)
        return 0;
    return velmo::cGuard<int>(0, [&] {
        std::lock_guard<std::mutex> lock(view->viewMutex);
        return velmo::viewCompareStockReady(*view) ? 1 : 0;
    });
}

// Stricter than tp_compare_available: a ready stock is not enough, the stock compare must be
// supported too. Support is queried only once the stock is ready.
VELMO_API int tp_stock_compare_available(ToolpathView* view)
{
    if (view == nullptr)
        return 0;
    return velmo::cGuard<int>(0, [&] {
        std::lock_guard<std::mutex> lock(view->viewMutex);
        return velmo::viewCompareStockReady(*view) && velmo::stockCompareSupported() ? 1 : 0;
    });
}

// The 5 is not enforced, as the parameter is a plain pointer; the caller must provide room for
// five values.
VELMO_API void tp_stock_compare_state(ToolpathView* view, int32_t state[5])
{
    if (view == nullptr || state == nullptr)
        return;
    velmo::cGuardVoid([&] {
        std::lock_guard<std::mutex> lock(view->viewMutex);
        velmo::viewCompareState(*view, state);
    });
}

VELMO_API void tp_set_compare_mode(ToolpathView* view, int mode)
{
    if (view == nullptr)
        return;
    velmo::cGuardVoid([&] {
        std::lock_guard<std::mutex> lock(view->viewMutex);
        // Any value other than 1 selects mode 0, so 7 does as well. The compare-mesh pass draws
        // only in mode 0.
        view->compare.mode = mode == 1 ? 1 : 0;
    });
}

VELMO_API void tp_set_compare_style(ToolpathView* view, float tolerance, float coarse, const uint32_t colors[5],
                                    int shownBands, float alpha)
{
    if (view == nullptr)
        return;
    velmo::cGuardVoid([&] {
        std::lock_guard<std::mutex> lock(view->viewMutex);
        velmo::setCompareStyle(*view, tolerance, coarse, colors, shownBands, alpha);
    });
}

// Only a negative index is stopped here; the upper end is left to setMachineCompare.
VELMO_API void tp_set_machine_compare(ToolpathView* view, int index, const float* matrix)
{
    if (view == nullptr || index < 0)
        return;
    velmo::cGuardVoid([&] {
        std::lock_guard<std::mutex> lock(view->viewMutex);
        velmo::setMachineCompare(*view, index, matrix);
    });
}

VELMO_API void tp_set_interactive_camera(ToolpathView* view, int flag)
{
    if (view == nullptr)
        return;
    velmo::cGuardVoid([&] {
        std::lock_guard<std::mutex> lock(view->viewMutex);
        // While set, the compare-mesh pass renders its image at 0.35 of the viewport size.
        view->compare.interactiveCamera = flag != 0;
    });
}

// Needs a GL context current on the calling thread. The context, the entry points and the host
// array are checked before the lock is taken, and each failure returns 0.
VELMO_API int tp_stock_compare_columns(ToolpathView* view, CompareColumn* columns, uint64_t count)
{
    if (view == nullptr || columns == nullptr || !velmo::glContextCurrent() || !velmo::loadGlBufferEntries())
        return 0;
    if (!velmo::hostArrayFits(columns, count))
        return 0;
    return velmo::cGuard<int>(0, [&] {
        std::lock_guard<std::mutex> lock(view->viewMutex);
        return velmo::viewStockCompareColumns(*view, columns, count) ? 1 : 0;
    });
}

} // extern "C"
