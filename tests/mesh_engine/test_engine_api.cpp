// The engine object, its guard and the entry points that have no body elsewhere.
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "velmo_mesh_engine.h"

namespace {

// Ties one engine to a test's scope, so it is destroyed even when a failed ASSERT leaves the test
// early.
struct Engine {
    MeshEngine* e = mesh_create();
    ~Engine() { mesh_destroy(e); }
};

TEST(MeshEngineApi, VersionCreateDestroyAndErrorText)
{
    EXPECT_EQ(mesh_abi_version(), 5);
    EXPECT_STREQ(mesh_error(nullptr), "No engine");
    Engine engine;
    ASSERT_NE(engine.e, nullptr);
    EXPECT_STREQ(mesh_error(engine.e), "");
    mesh_destroy(nullptr);
}

TEST(MeshEngineApi, NullEngineAnswersFailureWithoutText)
{
    // The sevens are sentinels: a call on a null engine must fail without writing its outputs,
    // which the later check of a relies on.
    size_t a = 7, b = 7;
    EXPECT_EQ(mesh_snapshot_size(nullptr, &a, &b), 0);
    EXPECT_EQ(mesh_chunks_ack(nullptr), 0);
    EXPECT_EQ(mesh_advance_slice(nullptr, 1.0, 0, nullptr, nullptr, nullptr), 0);
    EXPECT_TRUE(std::isnan(mesh_volume(nullptr)));
    EXPECT_EQ(mesh_skipped_sweeps(nullptr), 0u);
    EXPECT_EQ(a, 7u);
    mesh_stats(nullptr, nullptr, nullptr, nullptr);
    mesh_cancel(nullptr);
    mesh_set_broadphase(nullptr, 1);
}

TEST(MeshEngineApi, SliceBudgetIsCheckedFirstAndUnguardedCallsKeepTheText)
{
    Engine engine;
    // 0 and 33 lie just outside 1..32, and 0xffffffff is the largest uint32_t. No stock or program
    // is set, yet the budget text appears, so that check comes first.
    for (uint32_t budget : {0u, 33u, 0xffffffffu}) {
        EXPECT_EQ(mesh_advance_slice(engine.e, 1.0, budget, nullptr, nullptr, nullptr), 0);
        EXPECT_STREQ(mesh_error(engine.e), "Slice limit must be 1..32 records");
    }
    // Starts at 9 so that the zeros below prove mesh_stats wrote them.
    uint64_t sweeps = 9, batches = 9;
    double cursor = 9;
    mesh_stats(engine.e, &sweeps, &batches, &cursor);
    mesh_stats(engine.e, nullptr, nullptr, nullptr);
    mesh_cancel(engine.e);
    mesh_set_broadphase(engine.e, 7);
    EXPECT_STREQ(mesh_error(engine.e), "Slice limit must be 1..32 records");
    EXPECT_EQ(sweeps, 0u);
    EXPECT_EQ(batches, 0u);
    EXPECT_EQ(cursor, 0.0);
    // Unlike the calls above, a successful acknowledgement clears the error text.
    EXPECT_EQ(mesh_chunks_ack(engine.e), 1);
    EXPECT_STREQ(mesh_error(engine.e), "");
}

} // namespace
