// Feeds cutter moves of any length and direction, from plain to near the double limit, to the
// removal and interference calls of a small voxel stock. Every call must cost what the grid holds
// of the move (a bounded number of voxel visits and sample tips, whatever the move's length),
// keep the stock consistent (counts, only-falling occupancy, only-rising finite distances), and
// the sampled interference test must agree with the sampled removal it mirrors.
#include <fuzzer/FuzzedDataProvider.h>

#include <cmath>
#include <cstdint>
#include <vector>

#include "stock_engine/stock_engine.h"
#include "velmo_stock_engine.h"

namespace {

// A coordinate: mostly a fraction times a power of ten from 1 to 1e308, sometimes raw bits.
double coordinate(FuzzedDataProvider& in)
{
    if (in.ConsumeIntegralInRange<int>(0, 15) == 0)
        return in.ConsumeFloatingPoint<double>();
    const double fraction = in.ConsumeFloatingPointInRange<double>(-1.0, 1.0);
    const int exponent = in.ConsumeIntegralInRange<int>(0, 308);
    return fraction * std::pow(10.0, exponent);
}

void point(FuzzedDataProvider& in, double* p)
{
    // Near the grid or anywhere: a move with one end in the grid is the interesting long one.
    for (int a = 0; a < 3; ++a)
        p[a] = in.ConsumeBool() ? in.ConsumeFloatingPointInRange<double>(-4.0, 14.0) : coordinate(in);
}

void check(bool ok)
{
    if (!ok)
        __builtin_trap();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    FuzzedDataProvider in(data, size);
    StockEngine* h = stock_create();
    const double lo[3] = {0, 0, 0}, hi[3] = {10, 10, 10};
    const double voxel = in.ConsumeBool() ? 1.0 : 0.5;
    check(stock_initialize_box(h, lo, hi, voxel) == 1);
    const int kind = in.ConsumeIntegralInRange<int>(0, 2);
    const double diameter = in.ConsumeFloatingPointInRange<double>(0.01, 30.0);
    const double length = in.ConsumeFloatingPointInRange<double>(0.0, 30.0);
    check(stock_define_cutter(h, 1, kind, diameter, length) == 1);
    const double voxels = double(h->occupancy.size());
    // Each call visits each voxel at most once; the sampled ones also count their tips in reach
    // of the grid: the diagonal of the grid grown by the cutter's reach and two voxels, over
    // tips a quarter voxel apart at the closest.
    const double tipsInReach = 4 * 1.8 * (10 + 2 * (diameter + length) + 4 * voxel) / voxel + 8;

    for (int call = 0; call < 4 && in.remaining_bytes() > 0; ++call) {
        double p0[3], p1[3], axis[3];
        point(in, p0);
        point(in, p1);
        for (double& a : axis)
            a = in.ConsumeFloatingPointInRange<double>(-1.0, 1.0);
        const std::vector<uint8_t> occupancy = h->occupancy;
        const std::vector<float> distance = h->distanceField;

        h->moveWork = 0;
        const int touches = stock_intersects_linear(h, 1, p0, p1);
        const int64_t removed = stock_remove_linear(h, 1, p0, p1);
        check((removed > 0) == (touches == 1));
        stock_intersects_oriented(h, 1, p0, p1, axis);
        stock_remove_swept(h, 1, p0, p1);
        stock_remove_swept_oriented(h, 1, p0, p1, axis);
        check(double(h->moveWork) <= 5 * voxels + 2 * tipsInReach);

        int64_t occupied = 0;
        for (size_t i = 0; i < h->occupancy.size(); ++i) {
            check(h->occupancy[i] <= occupancy[i]);
            check(std::isfinite(h->distanceField[i]) && h->distanceField[i] >= distance[i]);
            occupied += h->occupancy[i];
        }
        check(occupied == stock_occupied_count(h));
    }
    stock_destroy(h);
    return 0;
}
