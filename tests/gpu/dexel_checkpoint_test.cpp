// Checkpoints and restore: round trips bit for bit, the compatibility rules, and a restore whose
// copy fails.
#include "dexel_test_support.h"
#include "gpu/gl/gl_entries.h"
#include "platform/gl/gl_platform.h"

using namespace velmo::test;

namespace {

// Saves a stock's state in checkpoints, changes the stock and checks what a restore brings back or
// refuses. readAll gathers what is compared, the columns, top records and column tops, while
// cutSome supplies the changes. Some tests set fields of the stock by hand to reach a state
// directly, and faults are provoked by hiding a GL entry point or writing to the status buffer. A
// checkpoint is separate from its stock and can be restored repeatedly; the tests destroy theirs
// while the context is current.
struct FullCopy {
    GridCopy grid;
    std::vector<std::int32_t> records;
    std::vector<float> tops;
};

FullCopy readAll(DexelStock* stock)
{
    FullCopy c;
    c.grid = readGrid(stock);
    const std::size_t cells = c.grid.counts.size();
    c.records.assign(cells, 0);
    c.tops.assign(cells * 4, 0.0f);
    EXPECT_EQ(tp_dexel_read_top_records(stock, c.records.data(), cells), 1);
    EXPECT_EQ(tp_dexel_read_column_tops(stock, c.tops.data(), cells), 1);
    return c;
}

// A failed ASSERT in here leaves only this helper, and the calling test goes on. The round trip
// test passes two different heights so that the second cuts change columns the first ones left.
void cutSome(DexelStock* stock, float z)
{
    const float a[3] = {1, 2, z};
    const float b[3] = {9, 7, z - 1};
    const float c[3] = {5, 1, z + 1};
    ASSERT_EQ(tp_dexel_cut(stock, a, b, 1, 3, 4), 1);
    ASSERT_EQ(tp_dexel_cut(stock, c, c, 0, 2, 0.5f), 1);
}

TEST_F(DexelTest, CheckpointRoundTripIsBitForBit)
{
    ASSERT_TRUE(initialize(0, 0, 0, 10, 8, 6, 0.3f));
    cutSome(stock, 3);
    // Set by hand because it lies outside the grid: the restore has to bring it back along with
    // the columns.
    stock->lastPosition[0] = 4.5f;
    const FullCopy saved = readAll(stock);
    DexelCheckpoint* checkpoint = tp_dexel_checkpoint(stock);
    ASSERT_NE(checkpoint, nullptr);
    const std::uint64_t grid = stock->gridGeneration;
    const std::uint64_t surface = stock->surfaceGeneration;
    // The second round shows that a restore neither uses up nor alters the checkpoint.
    for (int round = 0; round < 2; ++round) {
        cutSome(stock, 1.5f);
        stock->lastPosition[0] = 0.0f;
        // Had the cuts changed nothing, the equality after the restore would prove nothing.
        ASSERT_FALSE(sameColumns(readGrid(stock), saved.grid.spans, saved.grid.counts));
        ASSERT_EQ(tp_dexel_restore(stock, checkpoint), 1) << round;
        const FullCopy back = readAll(stock);
        EXPECT_TRUE(sameColumns(back.grid, saved.grid.spans, saved.grid.counts));
        EXPECT_EQ(back.records, saved.records);
        EXPECT_EQ(back.tops, saved.tops);
        EXPECT_EQ(back.grid.status, 0);
        EXPECT_EQ(stock->lastPosition[0], 4.5f);
        EXPECT_EQ(stock->traceValid, 0); // as it was when the checkpoint was taken
    }
    // The counters move on although the columns are back in an older state. If they were set back
    // to the saved numbers, later changes could reuse a number that a view of the discarded cuts
    // already carries.
    EXPECT_GT(stock->gridGeneration, grid);
    EXPECT_GT(stock->surfaceGeneration, surface);
    tp_dexel_checkpoint_destroy(checkpoint);
    tp_dexel_checkpoint_destroy(nullptr);
}

TEST_F(DexelTest, RestoreRestoresTheTraceFlagAndClearsTheFaults)
{
    ASSERT_TRUE(initialize(0, 0, 0, 10, 8, 6, 0.5f));
    DexelCheckpoint* checkpoint = tp_dexel_checkpoint(stock);
    ASSERT_NE(checkpoint, nullptr);
    cutSome(stock, 3);
    EXPECT_EQ(stock->traceValid, 0);
    // Raised by hand; a successful restore replaces the faulted state, so the status below must
    // read 0.
    stock->hostFault = 1;
    ASSERT_EQ(tp_dexel_restore(stock, checkpoint), 1);
    EXPECT_EQ(stock->traceValid, 1);
    std::int32_t status = -1;
    ASSERT_EQ(tp_dexel_status(stock, &status), 1);
    EXPECT_EQ(status, 0);
    tp_dexel_checkpoint_destroy(checkpoint);
}

TEST_F(DexelTest, RestoreCompatibility)
{
    DexelStock* other = tp_dexel_create();
    ASSERT_NE(other, nullptr);
    ASSERT_TRUE(initialize(0, 0, 0, 10, 8, 6, 0.5f));
    const float min[3] = {0, 0, 0};
    const float max[3] = {10, 8, 6};
    ASSERT_EQ(tp_dexel_initialize(other, min, max, 0.5f), 1);
    DexelCheckpoint* early = tp_dexel_checkpoint(stock); // before any program record was reached
    stock->lastMotion = 3;
    // Differs from early in lastMotion, 3 against 0, which decides below whether the checkpoint
    // still fits after a change of program.
    DexelCheckpoint* late = tp_dexel_checkpoint(stock);
    stock->lastMotion = 0;
    ASSERT_TRUE(early && late);

    // Another stock of the same box: its initial stock is another one.
    EXPECT_EQ(tp_dexel_restore(other, early), other->stockGeneration == stock->stockGeneration ? 1 : 0);
    // A new program: fits a checkpoint taken before the program was entered, not one after.
    ++stock->programGeneration;
    EXPECT_EQ(tp_dexel_restore(stock, early), 1);
    EXPECT_EQ(tp_dexel_restore(stock, late), 0);
    // Takes the program change back, so late fits again and its lastMotion of 3 returns.
    --stock->programGeneration;
    EXPECT_EQ(tp_dexel_restore(stock, late), 1);
    EXPECT_EQ(stock->lastMotion, 3u);
    // The same box initialised again is a new initial stock.
    ASSERT_TRUE(initialize(0, 0, 0, 10, 8, 6, 0.5f));
    // Box and pitch still match the checkpoint, so equal dimensions alone are not enough.
    EXPECT_EQ(tp_dexel_restore(stock, early), 0);
    // Another box or pitch.
    DexelCheckpoint* fresh = tp_dexel_checkpoint(stock);
    ASSERT_NE(fresh, nullptr);
    ASSERT_TRUE(initialize(0, 0, 0, 10, 8, 6, 0.25f));
    EXPECT_EQ(tp_dexel_restore(stock, fresh), 0);
    EXPECT_EQ(tp_dexel_restore(stock, nullptr), 0);
    EXPECT_EQ(tp_dexel_restore(nullptr, fresh), 0);
    tp_dexel_checkpoint_destroy(early);
    tp_dexel_checkpoint_destroy(late);
    tp_dexel_checkpoint_destroy(fresh);
    tp_dexel_destroy(other);
}

// A restore whose copy fails leaves columns nobody can vouch for: the stock reports the host
// fault, refuses checkpoints, and every derived view is stale, until a restore succeeds.
TEST_F(DexelTest, FailedRestoreCopyFaultsTheStock)
{
    ASSERT_TRUE(initialize(0, 0, 0, 10, 8, 6, 0.5f));
    DexelCheckpoint* checkpoint = tp_dexel_checkpoint(stock);
    ASSERT_NE(checkpoint, nullptr);
    const GridCopy saved = readGrid(stock);
    cutSome(stock, 3);
    const std::uint64_t grid = stock->gridGeneration;
    const std::uint64_t surface = stock->surfaceGeneration;
    velmo::gl::testHideEntryPoint("glCopyBufferSubData");
    EXPECT_EQ(tp_dexel_restore(stock, checkpoint), 0);
    EXPECT_EQ(tp_dexel_checkpoint(stock), nullptr);
    velmo::gl::testResetSeam();
    std::int32_t status = 0;
    ASSERT_EQ(tp_dexel_status(stock, &status), 1);
    EXPECT_EQ(status, 8);
    // A failed copy may have changed columns, so both counters must advance although the restore
    // returned 0.
    EXPECT_GT(stock->gridGeneration, grid);
    EXPECT_GT(stock->surfaceGeneration, surface);
    // The copy entry point is back by now, so this refusal comes from the fault and not from the
    // hidden function.
    EXPECT_EQ(tp_dexel_checkpoint(stock), nullptr);
    ASSERT_EQ(tp_dexel_restore(stock, checkpoint), 1);
    ASSERT_EQ(tp_dexel_status(stock, &status), 1);
    EXPECT_EQ(status, 0);
    EXPECT_TRUE(sameColumns(readGrid(stock), saved.spans, saved.counts));
    tp_dexel_checkpoint_destroy(checkpoint);
}

TEST_F(DexelTest, NoCheckpointOfAFaultedStock)
{
    ASSERT_TRUE(initialize(0, 0, 0, 10, 8, 6, 0.5f));
    const std::uint32_t error = 16;
    velmo::glApi.bindBuffer(GL_SHADER_STORAGE_BUFFER, stock->statusBuffer.get());
    // The first word of the status buffer comes back as the status, so the 16 written here is the
    // 16 read below.
    velmo::glApi.bufferSubData(GL_SHADER_STORAGE_BUFFER, 0, 4, &error);
    velmo::glApi.bindBuffer(GL_SHADER_STORAGE_BUFFER, 0);
    EXPECT_EQ(tp_dexel_checkpoint(stock), nullptr);
    std::int32_t status = 0;
    ASSERT_EQ(tp_dexel_status(stock, &status), 1);
    EXPECT_EQ(status, 16);
}

// A checkpoint outlives its stock and is freed in its own context only.
TEST_F(DexelTest, CheckpointOutlivesItsStock)
{
    ASSERT_TRUE(initialize(0, 0, 0, 10, 8, 6, 0.5f));
    DexelCheckpoint* checkpoint = tp_dexel_checkpoint(stock);
    ASSERT_NE(checkpoint, nullptr);
    tp_dexel_destroy(stock);
    stock = nullptr;
    HeadlessGl::releaseCurrent();
    EXPECT_EQ(tp_dexel_checkpoint(nullptr), nullptr);
    ASSERT_TRUE(gl->makeCurrent());
    tp_dexel_checkpoint_destroy(checkpoint);
}

TEST_F(DexelTest, ColumnTopsFollowTheSpans)
{
    ASSERT_TRUE(initialize(0, 0, 0, 6, 1, 10, 1));
    const float a[3] = {0.5f, 0.5f, 4.0f}; // column 0: [0,4] [5,10]
    // With length 1 and its tip at z = 4 the cutter removes 4 to 5 and splits the column in two.
    ASSERT_EQ(tp_dexel_cut(stock, a, a, 0, 0.5f, 1.0f), 1);
    const float b[3] = {1.5f, 0.5f, 2.0f}; // column 1: [0,2] [3,6] [7,10] after the second cut
    ASSERT_EQ(tp_dexel_cut(stock, b, b, 0, 0.5f, 1.0f), 1);
    const float c[3] = {1.5f, 0.5f, 6.0f};
    ASSERT_EQ(tp_dexel_cut(stock, c, c, 0, 0.5f, 1.0f), 1);
    const float d[3] = {2.5f, 0.5f, -1.0f}; // column 2: empty
    // From z = -1 a length of 20 reaches 19, past both ends of the column's 0 to 10, so no span is
    // left.
    ASSERT_EQ(tp_dexel_cut(stock, d, d, 0, 0.5f, 20.0f), 1);
    std::vector<float> tops(24);
    ASSERT_EQ(tp_dexel_read_column_tops(stock, tops.data(), 6), 1);
    // Per column: the top of the highest span, the top of the span below it, the bottom of the
    // highest span, and the bottom of the lowest. The middle two bound the uppermost gap, so
    // column 1 shows 6 and 7 while its lower gap from 2 to 3 does not appear. Column 3 is one
    // uncut span and marks the absent gap with 1e30 and -1e30; an empty column has such marks in
    // all four places.
    const float expected[4][4] = {{10, 4, 5, 0},
                                  {10, 6, 7, 0},
                                  {-1e30f, 1e30f, -1e30f, 1e30f},
                                  {10, 1e30f, -1e30f, 0}};
    for (int i = 0; i < 4; ++i)
        for (int k = 0; k < 4; ++k)
            EXPECT_EQ(tops[static_cast<std::size_t>(4 * i + k)], expected[i][k]) << i << "," << k;
    const std::uint64_t stamp = stock->columnTopsStamp;
    ASSERT_EQ(tp_dexel_read_column_tops(stock, tops.data(), 6), 1);
    EXPECT_EQ(stock->columnTopsStamp, stamp); // not rebuilt without a change
    // The grid has six columns, so a count of 5 is refused.
    EXPECT_EQ(tp_dexel_read_column_tops(stock, tops.data(), 5), 0);
}

} // namespace
