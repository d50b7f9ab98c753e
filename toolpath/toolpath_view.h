// The toolpath object behind every tp_* view handle: the path store, its derived lists, the
// display settings and the view state, guarded by one mutex (the last member).
#pragma once

#include <cstdint>
#include <mutex>
#include <string>
#include <unordered_map>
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

#include "view/view_types.h"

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
    std::string name;        // "T" and the decimal tool number
    std::string description;
    double diameter = 0.0;   // 0 when not given
    double cutLength = 0.0;  // length of the tool's non-rapid segments
    double seconds = 0.0;    // time of the tool's moves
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

// A compensation radius that the host sets from a program line on.
struct RadiusChange {
    std::uint32_t line = 0;
    double radius = 0.0;
};

// When a tool change ends the current path part (G-code reader).
struct ToolChangeRule {
    bool enabled = false;
    bool tWord = false;
    std::vector<double> mCodes;
};

// Stored-frame bounds of the path.
struct PathBounds {
    float min[3] = {0.0f, 0.0f, 0.0f};
    float max[3] = {0.0f, 0.0f, 0.0f};
};

// Screen-tile bins of the path segments for picking; rebuilt lazily while dirty.
struct PickGrid {
    bool dirty = true;
};

// The segment that the last pick hit.
struct LastPick {
    float position[3] = {0.0f, 0.0f, 0.0f}; // stored frame
    bool picked = false;
    bool snapped = false;
    std::uint64_t segment = 0;
};

struct ToolpathView {
    std::vector<PathVertex> pathVertices;   // two per segment: 2i start, 2i+1 end
    std::vector<PathVertex> visiblePairs;
    std::vector<PathVertex> highlightVertices;
    std::vector<std::uint32_t> sourceIds;   // one per segment; its size is the segment count
    std::vector<PathSegment> pathSegments;
    std::vector<std::uint32_t> segmentColors; // base colour of each segment, 0xRRGGBBAA

    // Path colouring, visibility and playback settings and their derived lists.
    std::int32_t pathColorMode = 0;
    std::vector<JobColorRange> jobColorRanges; // sorted by first
    std::unordered_map<std::uint32_t, std::uint32_t> toolColors;
    float heightBandSpacing = 1.0f;
    bool sliceOn = false;
    float sliceLow = 0.0f;
    float sliceHigh = 0.0f;
    bool fractionOn = false;
    double fractionLow = 0.0;
    double fractionHigh = 1.0;
    bool showRapid = true;
    bool showFeed = true;
    bool showArc = true;
    bool showRetract = true;
    bool sourceRangesOn = false;
    std::vector<SourceRange> visibleSourceRanges;
    std::int32_t playbackMode = 0;
    bool playbackOn = false;
    double playbackPosition = 0.0;
    double trailLength = 500.0;
    std::vector<std::uint8_t> segmentVisible;
    std::vector<std::uint32_t> drawnPrefix;
    bool pathFiltered = false;
    std::vector<std::uint64_t> jobStarts;
    bool jobStartsStale = true;
    std::uint64_t playedFirst = 0;
    std::uint64_t playedEnd = 0;
    std::uint64_t ghostFirst = 0;
    std::uint64_t ghostEnd = 0;
    std::vector<PathVertex> playbackPartials;
    std::uint32_t playbackPartialsBuffer = 0; // GL buffer name
    bool playbackPartialsDirty = true;

    std::vector<DirectionArrow> directionArrows;
    std::vector<double> pathDistances;      // n + 1 after rebuildDistances
    std::vector<double> distanceIndex;      // every 64th pathDistances entry, for fast lookups
    std::vector<double> distanceTop;        // every 64th distanceIndex entry
    std::vector<float> cumulativeTimes;     // seconds at the end of each segment
    std::vector<ToolAxisRecord> toolAxes;   // empty or one per segment
    std::vector<ArcMark> arcMarks;
    std::vector<PathVertex> blockEnds;
    std::vector<PathVertex> visibleBlockEnds;
    std::vector<PathVertex> startPoints;
    std::vector<std::uint32_t> skippedIds;
    std::vector<SourceRange> skippedRanges; // sorted, merged form of skippedIds
    std::vector<ToolRecord> tools;          // in order of first appearance
    std::uint64_t toolChangeCount = 0;
    std::vector<PathDiagnostic> diagnostics;
    std::vector<RadiusChange> radiusChanges;
    ToolChangeRule toolRule;

    // Heidenhain approach to a tool-change position, kept for every later read.
    bool heidenhainApproachEnabled = false;
    ApproachRecord heidenhainApproach{0.0, 0.0, 0.0};
    std::vector<std::int32_t> heidenhainApproachTools;
    std::vector<double> heidenhainApproachValues; // paired with the tool numbers by position

    // Display, picking, mesh, compare, tool and GPU voxel members.
    float backgroundColor[3] = {0.055f, 0.06f, 0.065f};
    bool gradientOn = false;
    float gradientTop[3] = {0.055f, 0.06f, 0.065f};
    float gradientBottom[3] = {0.055f, 0.06f, 0.065f};
    bool perspective = false;
    float lineWidth = 1.25f;
    bool showPointMarks = false;
    bool showDirectionArrows = false;
    std::uint32_t pathBuffer = 0;      // GL buffer of the drawn path list
    std::uint32_t highlightBuffer = 0; // GL buffer of the highlight list
    std::vector<MachineMesh> machineMeshes;
    bool machineMeshesVisible = true;
    float fixtureMatrix[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1}; // column-major, stored frame
    bool fixtureOn = false;
    // Tool display members that the frame reads.
    float toolDiameter = 0.0f;
    bool toolMoving = false;
    float toolMountMatrix[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
    bool toolMountOn = false;
    bool highlightDirty = true; // the highlight list must be uploaded again
    PickGrid pickGrid;
    LastPick lastPick;
    bool toolShown = true;

    bool pathVerticesDirty = true;
    PathBounds pathBounds;
    std::mutex viewMutex;
};
