// Raw segment input and copy-out: the host gives ready-made segments in the stored frame and reads
// the path back. Callers hold the view's mutex and have checked the pointers that the counts need.
#pragma once

#include <cstdint>
#include <vector>

#include "toolpath/path_model.h"
#include "velmo_toolpath.h"

namespace velmo {

// Replaces the path with count segments (colours white and source ids 0 when not given), built with
// their styled draw lists beside the model's and swapped in whole.
void setSegments(const PathModel& model, const SegmentCoords* segments, const std::uint32_t* colors,
                 const std::uint32_t* sourceIds, std::uint64_t count);
// False, changing nothing, unless count is the segment count.
bool setSegmentTimes(PathData& path, const float* times, std::uint64_t count);
bool setSegmentRetracts(const PathModel& model, const std::uint8_t* flags, std::uint64_t count);
void setStartPoints(PathData& path, std::vector<PathVertex>& points);
// Moves the path and its start points by a stored-frame offset and rebuilds what depends on them.
void translateProgram(const PathModel& model, const float offset[3]);
// The first min(n, capacity) segments; true when the path keeps one tool axis per segment. The
// distances take one entry more than the segments copied.
bool copyProgram(const PathData& path, std::uint64_t count, SegmentCoords* coords, ToolAxisRecord* axes,
                 std::uint32_t* sourceIds, std::int32_t* kinds, std::uint32_t* toolHashes, float* feeds,
                 double* distances);
// The segments copyProgram copies at most: those with vertices, a source id and attributes.
std::uint64_t copyableSegments(const PathData& path, std::uint64_t capacity);
// The segments with vertices and a source id, at most capacity of them, copied to coords and sourceIds.
std::uint64_t copySegments(const PathData& path, SegmentCoords* coords, std::uint32_t* sourceIds,
                           std::uint64_t capacity);
std::uint64_t storedSegments(const PathData& path);

} // namespace velmo
