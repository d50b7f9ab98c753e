// Path colouring, visibility and playback rebuilds. Callers hold the view's mutex.
#pragma once

#include <cstdint>

#include "toolpath/path_model.h"

namespace velmo {

// Recolours every segment by pathColorMode, marks the pick grid stale, then runs
// rebuildDistances, pathRebuildVisibleSegments and pathRebuildVisibility.
void pathApplyStyles(const PathModel& view);
// Rebuilds the list of segments that the kind, range, slice and fraction filters let through.
void pathRebuildVisibleSegments(const PathModel& view);
// Rebuilds the played and background ranges of the playback view and the partly played pieces.
void pathRebuildVisibility(const PathModel& view);
// Height range of the path (stored y): the slice band when asked and on, else the heights of the
// cutting segments (all when there are none), robust = without the outer half percent.
bool pathValueRange(const PathModel& view, bool useSlice, bool robust, float& low, float& high);
// Clips a vertex pair to the slice band; false when nothing of it stays.
bool pathClipToBand(const PathModel& view, PathVertex& start, PathVertex& end);
// Appends the piece of segment i between the path distances from and to to playbackPartials.
void pathClipPlaybackEnd(const PathModel& view, std::uint64_t segment, double from, double to);
// Drawn index of segment i: the segment itself unless the drawn list is the filtered one.
std::uint64_t pathDrawnIndex(const PathModel& view, std::uint64_t segment);

// Index into jobColorRanges of the range holding the source id, or -1.
std::int64_t jobRangeOf(const PathModel& view, std::uint32_t sourceId);
// Whether the id lies in one of visibleSourceRanges.
bool inVisibleSourceRanges(const PathModel& view, std::uint32_t sourceId);

// Packs red, green and blue in 0..1 as 0xRRGGBBFF.
std::uint32_t packRgb(double red, double green, double blue);
// Hue (turns, any real), saturation and value as 0xRRGGBBFF.
std::uint32_t hsvColor(double h, double s, double v);
// The turbo colour map at t in 0..1 (clamped) as 0xRRGGBBFF.
std::uint32_t turboColor(double t);

} // namespace velmo
