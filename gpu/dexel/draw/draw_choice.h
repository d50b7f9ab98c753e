// How tp_dexel_draw picks its path: the analytic trace, or the baked paths (surface mesh, raster
// columns) when the trace's estimated cost says so, with hysteresis around the thresholds.
#pragma once

#include <cstdint>

struct DexelStock;

namespace velmo {

// lastDrawPath values.
constexpr std::int32_t drawPathTrace = 0; // the trace, or the column boxes when the trace cannot show the stock
constexpr std::int32_t drawPathColumns = 1;
constexpr std::int32_t drawPathMesh = 2;

struct DrawChoiceInputs {
    bool autoChoice = false;
    bool traceWhenUnknown = true;
    bool interactive = false;
    double cost = -1.0; // estimated trace milliseconds, negative when never measured
    std::int32_t lastDrawPath = drawPathTrace;
    std::uint64_t drawPending = 4096;
    double columnPixelSize = 0.0;
    float traceCostLow = 30.0f;
    float traceCostHigh = 300.0f;
    float columnPixelLimit = 2.0f;
};

// True for the trace, false for the baked paths.
bool chooseDrawPath(const DrawChoiceInputs& in);

// The estimated milliseconds of a full trace of the current view, -1 before any trace was timed.
double dexelDrawCost(DexelStock& stock);

// The whole draw behind tp_dexel_draw (the stock has a grid and a context is current).
bool dexelDraw(DexelStock& stock);

} // namespace velmo
