// The toolpath parts of a view handle as the toolpath code sees them. The handle itself belongs to
// the view; toolpath code reaches its parts only through toolpathParts and works on the parts it needs.
#pragma once

#include <mutex>

#include "toolpath/path_data.h"
#include "toolpath/path_style_state.h"
#include "toolpath/reader_settings.h"

struct ToolpathView;

namespace velmo {

// A path with the settings and draw lists that colour, filter and play it back. A load builds a
// model of fresh path data and draw lists beside the view's and swaps them in when done.
struct PathModel {
    PathData& path;
    PathStyleSettings& styles;
    PathDrawLists& drawn;
};

struct ToolpathParts : PathModel {
    ReaderSettings& reader;
    std::mutex& mutex; // the view's mutex
};

// The toolpath parts of a live handle.
ToolpathParts toolpathParts(ToolpathView& view) noexcept;

} // namespace velmo
