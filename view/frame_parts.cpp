// The places in the frame where the compare pass is drawn. Nothing of it is kept by the view yet, so
// each draws nothing.
#include "view/frame_render.h"

namespace velmo {

void viewDrawCompareMeshes(ToolpathView&) {}
bool viewCompareDrawsMesh(const ToolpathView&, const MachineMesh&)
{
    return false;
}

} // namespace velmo
