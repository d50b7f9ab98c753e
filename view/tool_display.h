// Tool display: the lit model of cutter, shank and holder, the placed-tool disc and the channel
// markers, drawn last in the frame. Callers hold the view's mutex.
#pragma once

#include <cstdint>

#include "view/toolpath_view.h"

namespace velmo {

// Colour of a channel marker (channel at least 1).
void toolChannelColor(std::int32_t channel, std::uint8_t rgb[3]);
// A host channel record as the view keeps it: radius at least 0, channel at least 1.
ChannelMarker toolChannelMarker(const ChannelTool& record);

// A revolved shape about axis from base: one band per pair of consecutive profile points, the first
// ring closed by a disc.
void viewDrawToolRevolve(const float base[3], const float axis[3], const ToolProfilePoint* profile,
                         std::size_t count, std::uint8_t r, std::uint8_t g, std::uint8_t b);
// A closed cylinder of length and diameter from base along axis.
void viewDrawToolCylinder(const float base[3], const float axis[3], float length, float diameter, std::uint8_t r,
                          std::uint8_t g, std::uint8_t b);

} // namespace velmo
