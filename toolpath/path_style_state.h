// How the path is coloured, filtered and played back: the host's settings, which outlive every load,
// and the draw lists derived from them and the path, with the flags that tell the view what to upload
// or rebuild again.
#pragma once

#include <cstdint>
#include <unordered_map>
#include <vector>

#include "toolpath/path_data.h"
#include "velmo_toolpath.h"

struct PathStyleSettings {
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
};

struct PathDrawLists {
    std::vector<PathVertex> visiblePairs;
    std::vector<PathVertex> highlightVertices;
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
    std::vector<PathVertex> visibleBlockEnds;

    // Raised by every change of what they describe, cleared by the view once it has acted on them.
    bool pathVerticesDirty = true;     // the drawn list must be uploaded again
    bool highlightDirty = true;        // the highlight list must be uploaded again
    bool playbackPartialsDirty = true; // the partly played pieces must be uploaded again
    bool pickGridDirty = true;         // the picking bins of the drawn segments must be rebuilt
};
