// C entry points that make and destroy a view.
#include "platform/c_guard.h"
#include "view/toolpath_view.h"

extern "C" {

VELMO_API ToolpathView* tp_create(void)
{
    return velmo::cGuard<ToolpathView*>(nullptr, [] { return new ToolpathView(); });
}

VELMO_API void tp_destroy(ToolpathView* view)
{
    if (view == nullptr)
        return;
    velmo::cGuardVoid([&] { velmo::destroyViewGlObjects(*view); });
    delete view;
}

} // extern "C"
