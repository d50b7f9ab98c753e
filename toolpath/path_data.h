// The path a program load replaces whole: segments with their attributes, sources, colours, times,
// tool axes, arc marks, start points, skips, tools and diagnostics, and the lists derived from them
// alone (distances, block ends, direction arrows, skipped ranges, bounds). A load builds a fresh
// PathData aside and swaps it in only once it is complete.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "velmo_toolpath.h"

// One path point as the GL vertex buffer holds it: stored frame (Y up), colour bytes R, G, B, A.
struct PathVertex {
    float x = 0.0f;
    float y = 0.0f;
    float z = 0.0f;
    std::uint8_t r = 0;
    std::uint8_t g = 0;
    std::uint8_t b = 0;
    std::uint8_t a = 0;
};
static_assert(sizeof(PathVertex) == 16);

// The attributes of one segment.
struct PathSegment {
    std::int32_t kind = 1;         // 0 rapid, 1 linear feed, 2 and 3 arc chords
    std::uint32_t toolHash = 0;    // FNV-1a of the current tool's name, 0 without a tool
    std::int32_t nameSpace = 1;    // namespace of the block, or a channel number
    std::int32_t feed = 1000;      // length per minute, rapid moves 10000
    std::int32_t compensation = 0; // 0, 41, 42
    std::int32_t plane = 17;       // 17, 18, 19
    std::int32_t retract = 0;      // 1 for a retract move
};
static_assert(sizeof(PathSegment) == 28);

struct ToolRecord {
    std::string name; // "T" and the decimal tool number
    std::string description;
    double diameter = 0.0;  // 0 when not given
    double cutLength = 0.0; // length of the tool's non-rapid segments
    double seconds = 0.0;   // time of the tool's moves
};

struct DirectionArrow {
    float position[3] = {0.0f, 0.0f, 0.0f};
    float direction[3] = {0.0f, 0.0f, 0.0f};
    std::uint8_t r = 0;
    std::uint8_t g = 0;
    std::uint8_t b = 0;
    std::uint8_t a = 255;
    std::int32_t kind = 0;
    std::int32_t retract = 0;
};

// A circular arc that radius compensation emitted in the XY plane: segments [firstSegment, endSegment).
struct ArcMark {
    std::uint64_t firstSegment = 0;
    std::uint64_t endSegment = 0;
    double centreX = 0.0; // machine frame
    double centreY = 0.0;
    double radius = 0.0;
};

// Stored-frame bounds of the path.
struct PathBounds {
    float min[3] = {0.0f, 0.0f, 0.0f};
    float max[3] = {0.0f, 0.0f, 0.0f};
};

struct PathData {
    std::vector<PathVertex> pathVertices; // two per segment: 2i start, 2i+1 end
    std::vector<std::uint32_t> sourceIds; // one per segment; its size is the segment count
    std::vector<PathSegment> pathSegments;
    std::vector<std::uint32_t> segmentColors; // base colour of each segment, 0xRRGGBBAA
    std::vector<DirectionArrow> directionArrows;
    std::vector<double> pathDistances;    // n + 1 after rebuildDistances
    std::vector<double> distanceIndex;    // every 64th pathDistances entry, for fast lookups
    std::vector<double> distanceTop;      // every 64th distanceIndex entry
    std::vector<float> cumulativeTimes;   // seconds at the end of each segment
    std::vector<ToolAxisRecord> toolAxes; // empty or one per segment
    std::vector<ArcMark> arcMarks;
    std::vector<PathVertex> blockEnds;
    std::vector<PathVertex> startPoints;
    std::vector<std::uint32_t> skippedIds;
    std::vector<SourceRange> skippedRanges; // sorted, merged form of skippedIds
    std::vector<ToolRecord> tools;          // in order of first appearance
    std::uint64_t toolChangeCount = 0;
    std::vector<PathDiagnostic> diagnostics;
    PathBounds pathBounds;
};
