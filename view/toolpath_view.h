// The object behind every tp_* view handle: the toolpath parts (path data, its styles and draw lists,
// the reader settings) and the view parts (display settings, GL buffers, machine scene, picking), each
// defined in a header of its own, guarded by one mutex (the last member).
#pragma once

#include <mutex>

#include "toolpath/path_data.h"
#include "toolpath/path_model.h"
#include "toolpath/path_style_state.h"
#include "toolpath/reader_settings.h"
#include "view/compare_state.h"
#include "view/display_settings.h"
#include "view/gpu_voxel_state.h"
#include "view/pick_state.h"
#include "view/stock_state.h"
#include "view/tool_state.h"
#include "view/view_types.h"

struct ToolpathView {
    PathData path;
    PathStyleSettings styles;
    PathDrawLists drawn;
    ReaderSettings reader;

    DisplaySettings display;
    PathBuffers buffers;
    MachineScene machines;
    PickState pick;
    ToolDisplay tool;
    StockDisplay stock;
    GpuVoxelStock gpuVoxel;
    ViewCompare compare;

    std::mutex viewMutex;
};

namespace velmo {

// Deletes the view's GL objects while a GL context is current on the calling thread; without a
// context they are left to it.
void destroyViewGlObjects(ToolpathView& view);

// The path, its settings and draw lists of a view, as the path code takes them.
inline PathModel pathModel(ToolpathView& view) noexcept
{
    return PathModel{view.path, view.styles, view.drawn};
}

} // namespace velmo
