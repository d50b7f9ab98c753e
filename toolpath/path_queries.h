// Read-only queries on a loaded toolpath. Callers hold the view's mutex.
#pragma once

#include <cstdint>

#include "toolpath/path_model.h"
#include "velmo_toolpath.h"

namespace velmo {

// The 37 figures of tp_statistics; visibleOnly counts only the blocks the visibility settings show.
void pathStatistics(const PathModel& v, bool visibleOnly, PathStatistics& out);
// Stored-frame point at a path distance (clamped to the path); false without segments.
bool positionAtDistance(const PathModel& v, double distance, float out[3]);
std::uint32_t sourceAtDistance(const PathModel& v, double distance);
// False unless the path keeps one tool axis per segment.
bool toolAxisAtDistance(const PathModel& v, double distance, float out[3]);
// Start of the next block (direction >= 0) or of the previous one.
double adjacentBlockDistance(const PathModel& v, double distance, std::int32_t direction);
// Distance of the first segment of the namespace, -1 without one.
double namespaceStartDistance(const PathModel& v, std::int32_t nameSpace);
double namespaceTime(const PathModel& v, std::int32_t nameSpace);
// Copies at most capacity marks when both arrays are given; answers the mark count.
std::uint64_t copyArcMarks(const PathModel& v, std::uint64_t (*segments)[2], double (*geometry)[3],
                           std::uint64_t capacity);
bool cuttingZRange(const PathModel& v, float out[2]);
// Colour mode, then the height range of the height colour modes (0 to 1 for the others).
bool pathColorScale(const PathModel& v, float out[3]);
std::uint64_t visibleSegmentCount(const PathModel& v);

} // namespace velmo
