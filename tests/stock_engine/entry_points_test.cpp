// Counts that cannot describe a real array are refused before the array is touched.
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <vector>

#include "velmo_stock_engine.h"

namespace {

constexpr size_t kMax = std::numeric_limits<size_t>::max();

struct Engine {
    StockEngine* h = stock_create();
    ~Engine() { stock_destroy(h); }
};

} // namespace

// Each count below passes the element check it had (count x entries fits in size_t) but its byte
// total wraps; the arrays behind the pointers are tiny, so any read would run off their end.
TEST(StockEntryPoints, WrappedCountsAreRefusedBeforeAnyRead)
{
    Engine e;
    const double lo[3] = {0, 0, 0}, hi[3] = {4, 4, 4};
    ASSERT_EQ(stock_initialize_box(e.h, lo, hi, 1.0), 1);
    ASSERT_EQ(stock_define_cutter(e.h, 1, 0, 2, 4), 1);

    const double triangle[9] = {0, 0, 0, 1, 0, 0, 0, 1, 1};
    EXPECT_EQ(stock_initialize_mesh(e.h, triangle, kMax / 9 - 1, 1.0), 0);
    EXPECT_EQ(stock_initialize_mesh(e.h, triangle, kMax / 72 + 1, 1.0), 0);
    EXPECT_EQ(stock_occupied_count(e.h), 64); // the box is still there

    const double point[3] = {7, 7, 7}; // outside the grid: a real scan would go on to the next point
    EXPECT_EQ(stock_any_occupied(e.h, point, kMax / 3 - 1), 0);
    EXPECT_EQ(stock_any_occupied(e.h, point, kMax / 24 + 1), 0);

    const float floats[9] = {0, 0, 0, 1, 0, 0, 0, 1, 0};
    EXPECT_EQ(coll_mesh_create(floats, kMax / 9 - 1), nullptr);

    // Output arrays: a capacity that no buffer can have answers 0 and writes nothing.
    float centre[3] = {-1, -1, -1};
    uint64_t id = 7;
    int64_t change = 7;
    uint8_t flag = 7;
    int32_t hit = 7;
    EXPECT_EQ(stock_surface_voxels(e.h, centre, kMax / 3), 0);
    EXPECT_EQ(stock_surface_voxels_with_ids(e.h, &id, nullptr, kMax / 2), 0);
    EXPECT_EQ(stock_surface_changes(e.h, &change, nullptr, &flag, kMax / 4), 0);
    EXPECT_EQ(stock_surface_mesh(e.h, centre, kMax / 6), 0);
    EXPECT_EQ(stock_dirty_mesh_chunks(e.h, &id, kMax / 8), 0);
    EXPECT_EQ(stock_mesh_chunk(e.h, 0, centre, kMax / 6), 0);
    const double a[3] = {2, 2, 0}, b[3] = {2, 2, 1};
    EXPECT_EQ(stock_query_collisions(e.h, 1, a, b, &hit, kMax / 4), 0);
    EXPECT_EQ(centre[0], -1.0f);
    EXPECT_EQ(id, 7u);
    EXPECT_EQ(change, 7);
    EXPECT_EQ(flag, 7);
    EXPECT_EQ(hit, 7);

    // The same calls with a null buffer still size the next call.
    EXPECT_EQ(stock_surface_voxels(e.h, nullptr, kMax), 56);
    EXPECT_EQ(stock_dirty_mesh_chunks(e.h, nullptr, kMax), 1);

    double records[10];
    size_t count = 99;
    EXPECT_EQ(nc_fast_parse("G0 X1", 5, records, kMax / 10, &count), 0);
    EXPECT_EQ(count, 99u);
    EXPECT_EQ(nc_fast_parse("G0 X1", 5, records, 1, &count), 1);
    EXPECT_EQ(count, 1u);
}
