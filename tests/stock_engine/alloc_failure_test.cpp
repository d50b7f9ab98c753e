// Allocation failure inside every voxel stock set-up: whichever allocation fails, the call answers 0
// and the engine reads back exactly as before; the sweep ends with the set-up succeeding.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <vector>

#include "stock_engine/stock_engine.h"
#include "testing/alloc_sweep.h"
#include "velmo_stock_engine.h"

namespace {

using velmo::test::allocationFailuresAvailable;
using velmo::test::sweepAllocationFailures;

// Everything the host can read back of an engine without consuming it, and the chunk and surface
// bookkeeping behind the meshes, as bytes.
std::vector<unsigned char> readBack(StockEngine* h)
{
    // The reads are appended in a fixed order and compared as one block, so a difference in any of
    // them makes two engines unequal.
    std::vector<unsigned char> bytes;
    const auto put = [&](const void* p, size_t n) {
        bytes.insert(bytes.end(), static_cast<const unsigned char*>(p), static_cast<const unsigned char*>(p) + n);
    };
    // Zeroed first, so outputs that a call leaves untouched still give the same bytes on every
    // read.
    double min[3] = {}, max[3] = {}, voxel = 0;
    int32_t dims[3] = {};
    const int info = stock_grid_info(h, min, max, dims, &voxel);
    put(&info, sizeof info);
    put(min, sizeof min);
    put(max, sizeof max);
    put(dims, sizeof dims);
    put(&voxel, sizeof voxel);
    const int64_t occupied = stock_occupied_count(h);
    put(&occupied, sizeof occupied);
    const double volume = stock_remaining_volume(h);
    put(&volume, sizeof volume);
    std::vector<unsigned char> snapshot(stock_snapshot_size(h));
    const int written = stock_write_snapshot(h, snapshot.data(), snapshot.size());
    put(&written, sizeof written);
    put(snapshot.data(), snapshot.size());
    // The first call passes no buffer and only asks for the count. A negative answer is clamped to
    // 0 before the cast to size_t, which would otherwise turn it into a huge size. Each voxel
    // takes three floats, hence the division by 3 when the capacity is passed below.
    std::vector<float> centres(3 * size_t(std::max<int64_t>(stock_surface_voxels(h, nullptr, 0), 0)));
    const int64_t surface = stock_surface_voxels(h, centres.data(), centres.size() / 3);
    put(&surface, sizeof surface);
    put(centres.data(), centres.size() * sizeof(float));
    const int64_t changes = stock_surface_changes(h, nullptr, nullptr, nullptr, 0);
    put(&changes, sizeof changes);
    const int64_t dirty = stock_dirty_mesh_chunks(h, nullptr, 0);
    put(&dirty, sizeof dirty);

    // Sorted so that the bytes depend on which chunks are dirty and not on the order in which the
    // container yields them.
    std::vector<uint64_t> chunks(h->dirtyChunks.begin(), h->dirtyChunks.end());
    std::sort(chunks.begin(), chunks.end());
    put(chunks.data(), chunks.size() * sizeof(uint64_t));
    put(&h->chunkCacheValid, 1);
    put(&h->blockyMeshDirty, 1);
    const size_t cutters = h->cutters.size(), boxes = h->collisionObjects.size(), flags = h->surfaceFlags.size();
    put(&cutters, sizeof cutters);
    put(&boxes, sizeof boxes);
    put(&flags, sizeof flags);
    return bytes;
}

// An engine with a cut box stock, a cutter and a collision box, its surface already listed.
StockEngine* engineWithCutStock()
{
    // The caller owns the engine and must destroy it. The checks here are EXPECT because ASSERT
    // needs a function that returns void.
    StockEngine* h = stock_create();
    const double lo[3] = {0, 0, 0}, hi[3] = {20, 12, 8};
    EXPECT_EQ(stock_initialize_box(h, lo, hi, 1.0), 1);
    EXPECT_EQ(stock_define_cutter(h, 1, 0, 4, 10), 1);
    // The cutter has diameter 4 and moves along y = 6 with its tip at z = 6, so its bounds cover y
    // 4 to 8 and meet the top two units of the 8 high stock.
    const double p0[3] = {2, 6, 6}, p1[3] = {18, 6, 6};
    EXPECT_GT(stock_remove_linear(h, 1, p0, p1), 0);
    const double boxLo[3] = {-5, -5, -5}, boxHi[3] = {-1, -1, -1};
    EXPECT_EQ(stock_add_collision_aabb(h, 7, boxLo, boxHi), 1);
    stock_surface_voxels(h, nullptr, 0);
    return h;
}

// Runs the set-up once without failures on a reference engine to learn the bytes before and after
// it. Every attempt of the sweep must then match one of the two, so a half-applied set-up shows up
// as a mismatch with both.
void sweepSetUp(const std::function<int(StockEngine*)>& setUp)
{
    StockEngine* reference = engineWithCutStock();
    const std::vector<unsigned char> before = readBack(reference);
    ASSERT_EQ(setUp(reference), 1);
    const std::vector<unsigned char> after = readBack(reference);
    stock_destroy(reference);
    // A set-up that changed nothing would make the two states equal, and the comparisons below
    // could not tell a kept stock from a replaced one.
    ASSERT_NE(after, before);

    StockEngine* h = nullptr;
    const auto sweep = sweepAllocationFailures(
        [&] {
            // Each attempt starts from a fresh engine, so nothing a failed set-up left behind
            // reaches the next one. The handle starts out null, and the engine of the last attempt
            // is destroyed after the sweep.
            stock_destroy(h);
            h = engineWithCutStock();
        },
        [&] { return setUp(h) != 0; },
        [&](std::uint64_t n, bool succeeded) {
            // The state has to agree with the answer: a refusal keeps the old bytes, a success
            // gives the new ones. Comparing inside EXPECT_TRUE keeps a failure from printing both
            // byte vectors.
            EXPECT_TRUE(readBack(h) == (succeeded ? after : before)) << "allocation " << n;
        },
        [&](bool succeeded) {
            EXPECT_TRUE(succeeded);
            EXPECT_TRUE(readBack(h) == after);
        });
    EXPECT_TRUE(sweep.completed);
    // Guards against an empty sweep: more than one allocation must really have failed inside the
    // set-up.
    EXPECT_GT(sweep.failedAttempts, 1u);
    stock_destroy(h);
}

// A skip in SetUp keeps the test body from running, so no sweep starts where allocation failures
// cannot be injected.
class StockAllocationFailure : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!allocationFailuresAvailable())
            GTEST_SKIP() << "the sanitizer runtime owns operator new";
    }
};

TEST_F(StockAllocationFailure, BoxSetUpKeepsTheOldStock)
{
    sweepSetUp([](StockEngine* h) {
        // The new box differs from the old stock in both corners and in voxel size, so before and
        // after are sure to differ.
        const double lo[3] = {-3, -3, -3}, hi[3] = {9, 9, 4};
        return stock_initialize_box(h, lo, hi, 0.5);
    });
}

TEST_F(StockAllocationFailure, MeshSetUpKeepsTheOldStock)
{
    // A closed tetrahedron.
    const double a[3] = {0, 0, 0}, b[3] = {10, 0, 0}, c[3] = {0, 10, 0}, d[3] = {0, 0, 10};
    std::vector<double> triangles;
    // Each group of three corners is one face, wound so that its normal points outwards. For a, c,
    // b the cross product of the edges is (0, 0, -100), which points down and away from d.
    for (const double* t : {a, c, b, a, b, d, a, d, c, b, c, d})
        triangles.insert(triangles.end(), t, t + 3);
    // The count is in triangles: 4 faces of 3 corners with 3 coordinates each make the 36 doubles.
    sweepSetUp([&](StockEngine* h) { return stock_initialize_mesh(h, triangles.data(), 4, 0.5); });
}

TEST_F(StockAllocationFailure, PrimitiveSetUpKeepsTheOldStock)
{
    sweepSetUp([](StockEngine* h) {
        const double origin[3] = {0, 0, 0}, size[3] = {10, 10, 6}, angles[3] = {0, 0, 30};
        return stock_initialize_primitive(h, 2, origin, size, angles, 4.0, 0.5);
    });
}

TEST_F(StockAllocationFailure, SnapshotRestoreKeepsTheOldStock)
{
    // A snapshot of an uncut stock on the same grid.
    StockEngine* source = stock_create();
    // Same corners and voxel size as in engineWithCutStock, so the restore changes the stock by
    // bringing back the material of the slot and not by changing the grid.
    const double lo[3] = {0, 0, 0}, hi[3] = {20, 12, 8};
    ASSERT_EQ(stock_initialize_box(source, lo, hi, 1.0), 1);
    std::vector<unsigned char> snapshot(stock_snapshot_size(source));
    ASSERT_EQ(stock_write_snapshot(source, snapshot.data(), snapshot.size()), 1);
    stock_destroy(source);
    const size_t n = snapshot.size() / 5;
    // Both lengths must restore, since sweepSetUp asserts an answer of 1 on its reference engine.
    // The second pass hands over only the first fifth of the bytes.
    for (const size_t size : {snapshot.size(), n}) {
        SCOPED_TRACE(size);
        sweepSetUp([&](StockEngine* h) { return stock_restore_snapshot(h, snapshot.data(), size); });
    }
}

} // namespace
