/*
 * Decides for one draw between tracing the stock and drawing its baked form, then runs that path.
 * dexelDraw applies a short backlog of cuts, gets a time estimate from dexelDrawCost and hands it
 * to chooseDrawPath. A baked path that fails falls through to the next one and at last to the
 * trace. lastDrawPath records the path taken and shifts the thresholds of the next choice.
 */
#include "gpu/dexel/draw/draw_choice.h"

#include <algorithm>

#include "gpu/dexel/dexel_stock.h"
#include "gpu/dexel/draw/draw_view.h"

namespace velmo {

bool chooseDrawPath(const DrawChoiceInputs& in)
{
    if (!in.autoChoice)
        return false;
    if (in.cost < 0.0)
        return in.traceWhenUnknown;
    // Staying on a path is easier than coming back to it, so a view near a threshold keeps its path.
    const double h = in.lastDrawPath == drawPathTrace ? 1.2 : 0.8333333333333334;
    // With thresholds 30 and 300, a draw after a trace compares with 36 and 360, one after a baked
    // path with 25 and 250.
    if (in.cost <= in.traceCostLow * h)
        return true;
    if (in.cost > in.traceCostHigh * h || in.interactive || in.drawPending == 0)
        return false;
    // Between the thresholds: a grid that is coarse on screen would look blocky, so trace it.
    return in.columnPixelSize >= in.columnPixelLimit;
}

double dexelDrawCost(DexelStock& s)
{
    if (s.gpuMsPerMillion < 0.0)
        return -1.0;
    const CapturedView view = captureView();
    const double extent = dexelScreenExtent(s, view.modelView, view.projection, view.viewport);
    // 2 million pixels at 50 ms per million, with 4000 motions against a tag of 2000, give 200 ms.
    // The floors of 1000 leave short programs unscaled and keep the divisor above zero.
    return extent * s.gpuMsPerMillion * 1e-6 * std::max<double>(s.lastMotion, 1000.0) /
           std::max<double>(s.gpuCostTag, 1000.0);
}

bool dexelDraw(DexelStock& s)
{
    if (s.traceValid && s.bakedDraw && s.topRecordBuffer) {
        // The min keeps the unsigned difference from wrapping when firstUnapplied is past the
        // queue's end.
        const std::uint64_t pending = s.cutQueue.size() -
                                      std::min<std::uint64_t>(s.firstUnapplied, s.cutQueue.size());
        if (pending > 0 && pending <= s.drawPending && !dexelCatchUp(s, ~std::uint64_t{0}))
            return false;
        bool baked = true;
        if (s.autoChoice) {
            DrawChoiceInputs in;
            in.autoChoice = true;
            in.traceWhenUnknown = s.traceWhenUnknown != 0;
            in.interactive = s.interactiveCamera != 0;
            in.cost = dexelDrawCost(s);
            in.lastDrawPath = s.lastDrawPath;
            in.drawPending = s.drawPending;
            in.traceCostLow = s.traceCostLow;
            in.traceCostHigh = s.traceCostHigh;
            in.columnPixelLimit = s.columnPixelLimit;
            // chooseDrawPath settles a negative cost before it reads columnPixelSize.
            if (in.cost >= 0.0)
                in.columnPixelSize = columnPixelSize(s, captureView());
            baked = !chooseDrawPath(in);
        }
        if (baked) {
            if (dexelDrawSurfaceMesh(s)) {
                s.lastDrawPath = drawPathMesh;
                return true;
            }
            if (!s.autoChoice || s.allowRaster) {
                if (dexelDrawColumns(s)) {
                    s.lastDrawPath = drawPathColumns;
                    return true;
                }
            }
        }
    }
    s.lastDrawPath = drawPathTrace;
    if (!s.traceValid)
        return dexelDrawColumnBoxes(s);
    if (s.compareActive)
        dexelUpdateColumnDeviation(s);
    return dexelDrawTraceScaled(s);
}

} // namespace velmo
