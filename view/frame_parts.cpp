// The compare-mesh pass of the frame. Nothing of it is drawn yet.
#include "view/frame_render.h"

namespace velmo {

void viewDrawCompareMeshes(ToolpathView&) {}

} // namespace velmo
