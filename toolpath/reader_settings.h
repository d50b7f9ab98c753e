// What the host tells the NC readers ahead of a read; kept across loads.
#pragma once

#include <cstdint>
#include <vector>

#include "velmo_toolpath.h"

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

struct ReaderSettings {
    std::vector<RadiusChange> radiusChanges;
    ToolChangeRule toolRule;

    // Heidenhain approach to a tool-change position, kept for every later read.
    bool heidenhainApproachEnabled = false;
    ApproachRecord heidenhainApproach{0.0, 0.0, 0.0};
    std::vector<std::int32_t> heidenhainApproachTools;
    std::vector<double> heidenhainApproachValues; // paired with the tool numbers by position
};
