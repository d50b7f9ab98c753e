// The places in the frame where the stock, the compare pass, the pick marker and the tool are drawn.
// Nothing of those is kept by the view yet, so each draws nothing.
#include "view/frame_render.h"

namespace velmo {

void viewDrawCompareMeshes(ToolpathView&) {}
bool viewCompareDrawsMesh(const ToolpathView&, const MachineMesh&) { return false; }
bool viewHasChannelTools(const ToolpathView&) { return false; }
void viewDrawTool(ToolpathView&, int, int, float) {}

} // namespace velmo
