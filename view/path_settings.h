// The display, colour, visibility, playback and highlight settings of a view. Callers hold the view's
// mutex and have checked the pointers that the counts need.
#pragma once

#include <cstdint>

#include "view/toolpath_view.h"

namespace velmo {

void setBackgroundColor(ToolpathView& v, float r, float g, float b);
void setBackgroundGradient(ToolpathView& v, float topR, float topG, float topB, float bottomR, float bottomG,
                           float bottomB, int on);
void setCameraProjection(ToolpathView& v, int perspective);
void setLineWidth(ToolpathView& v, float width);
void setViewOptions(ToolpathView& v, int showTool, int showPointMarks, int showDirectionArrows);
void setPathColorMode(ToolpathView& v, int mode);
void setJobColors(ToolpathView& v, const JobColorRange* ranges, std::uint64_t count);
void setToolColors(ToolpathView& v, const ToolColorRecord* records, std::uint64_t count);
void setHeightBandSpacing(ToolpathView& v, float spacing);
void setPathChannels(ToolpathView& v, const PathChannelRecord* records, std::uint64_t count);
void setMotionVisibility(ToolpathView& v, int rapid, int feed, int arc);
void setRetractVisibility(ToolpathView& v, int show);
void setSourceVisibilityRanges(ToolpathView& v, const std::uint32_t* firsts, const std::uint32_t* lasts,
                               std::uint64_t count, int on);
void setPathSlices(ToolpathView& v, int sliceOn, float z1, float z2, int fractionOn, double fractionLow,
                   double fractionHigh);
void setPlaybackView(ToolpathView& v, std::uint32_t mode, double position, double trail);
void setHighlightRanges(ToolpathView& v, const std::int32_t* namespaces, const std::uint32_t* firsts,
                        const std::uint32_t* lasts, std::uint64_t count);
void setHighlightSources(ToolpathView& v, const std::uint32_t* sourceIds, std::uint64_t count);
// False, changing nothing, unless count is the segment count.
bool setPathStyles(ToolpathView& v, const PathStyleRecord* records, std::uint64_t count);

} // namespace velmo
