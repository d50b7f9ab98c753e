// The target of the stock compare taken from the view's compare-flagged machine meshes.
#pragma once

#include "view/toolpath_view.h"

namespace velmo {

// Run every frame before the attached stock is drawn: clears the stock's compare, uploads the
// flagged meshes as its target when they changed, and in compare mode 1 switches the compare on
// with the view's style.
void refreshStockCompareTarget(ToolpathView& view);

} // namespace velmo
