// How a compare looks: the band tolerance and coarse step, the opacity, the five band colours and
// which bands show. The view keeps one and hands it whole to the stock's compare programs.
#pragma once

#include <cstdint>

namespace velmo {

struct CompareStyle {
    float tolerance = 0.05f;
    float coarse = 0.5f;
    float alpha = 1.0f;
    float bandColors[5][4] = {}; // RGBA 0..1; transparent black until the host sets a style
    std::int32_t shownBands = 31;
};

// A number never given out before in this process, for keys that must tell a new object from a
// freed one that stood at the same address.
std::uint64_t nextCompareSerial();

} // namespace velmo
