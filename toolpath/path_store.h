// The path store operations that the NC readers and the raw-segment exports share.
#pragma once

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "toolpath/path_data.h"
#include "toolpath/path_model.h"

namespace velmo {

// The most segments a view holds. Every way of adding segments stops here, so that no input,
// however small, can make the process allocate without limit.
inline constexpr std::uint64_t kMaxPathSegments = std::uint64_t{1} << 26;

// Whether a machine-frame point (doubles) keeps finite coordinates as the floats the store holds: false for
// NaN, infinity and magnitudes past the float range. A block that would store such a point is not stored.
inline bool storablePoint(const double p[3])
{
    return std::isfinite(static_cast<float>(p[0])) && std::isfinite(static_cast<float>(p[1])) &&
           std::isfinite(static_cast<float>(p[2]));
}
// Whether a cumulative time in seconds stays finite as the float the store holds.
inline bool storableSeconds(double seconds)
{
    return std::isfinite(static_cast<float>(seconds));
}

// Reader colours (0xRRGGBBAA).
inline constexpr std::uint32_t kRapidColor = 0xEF6A67FFu;
inline constexpr std::uint32_t kFeedColor = 0x58C780FFu;
inline constexpr std::uint32_t kArcColor = 0x65A1E6FFu;
inline constexpr std::uint32_t kStartPointColor = 0xFF3737FFu;
inline constexpr std::uint32_t kRetractRapidColor = 0xF5913EFFu;

inline constexpr float kFloatMax = 3.4028235e38f;

// Stride of the coarse distance index (entries of pathDistances per index entry).
inline constexpr std::size_t kDistanceIndexStride = 64;

// A vertex in the stored frame with the colour's bytes.
PathVertex makePathVertex(float x, float y, float z, std::uint32_t color);

// Appends one segment from machine-frame points. Answers false, appending nothing, when the path
// already holds kMaxPathSegments segments. The caller then overwrites the new PathSegment as it
// needs, appends one cumulativeTimes entry and, when it keeps tool axes, one ToolAxisRecord.
[[nodiscard]] bool appendSegment(PathData& path, const double start[3], const double end[3], std::uint32_t color,
                                 std::uint32_t sourceId);
// The segment count the store holds (the size of sourceIds).
inline std::uint64_t segmentCount(const PathData& path)
{
    return path.sourceIds.size();
}
// Room for `more` segments beyond the current count without passing the bound.
inline bool segmentRoomFor(const PathData& path, std::uint64_t more)
{
    return more <= kMaxPathSegments && segmentCount(path) <= kMaxPathSegments - more;
}

void growPathBounds(PathData& path, const float point[3]);
void growPathBounds(PathData& path, const PathVertex& vertex);
void rebuildPathBounds(PathData& path);
void clearToolpath(PathData& path);
// The end of every NC read: finishPathData on the read path, then markPathReplaced on the draw lists.
void finishLoad(const PathModel& model);
// The part of finishLoad that may fail: trims the lists and rebuilds bounds, distances and skipped ranges.
void finishPathData(PathData& path);
// The part of finishLoad that cannot fail: the draw lists and flags of a path that has been replaced.
void markPathReplaced(PathDrawLists& drawn) noexcept;
// Distances, distance index, block ends and direction arrows. The caller marks the job starts stale.
void rebuildDistances(PathData& path);
void rebuildSkippedRanges(PathData& path);
// Index of the segment whose span holds distance d; n (one past the last) at or beyond the end.
std::uint64_t segmentAtDistance(const PathData& path, double distance);
// Index of the ToolRecord for this tool number, added when new.
std::uint64_t findOrAddTool(PathData& path, int number, std::string_view comment);

// 32-bit FNV-1a of a text (tool-name hashes).
std::uint32_t fnv1a(std::string_view text);

// Length of the segment between two stored vertices, in double: finite for any two finite vertices.
double segmentLength(const PathVertex& a, const PathVertex& b);

} // namespace velmo
