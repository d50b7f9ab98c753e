// The batch catch-up: the adaptive budget under an injected clock, the polled form with its fences
// and timer queries, a refused batch kept queued, and the diagnostic counters.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <limits>

#include "dexel_test_support.h"
#include "gpu/gl/gl_entries.h"
#include "testing/dexel_model.h"

using namespace velmo;
using namespace velmo::test;

namespace {

constexpr std::uint64_t all = ~std::uint64_t{0};

// Parallel passes across the box, each a little lower, alternating flat and ball.
std::vector<float> passes(int count, float width = 20.0f)
{
    std::vector<float> program;
    for (int i = 0; i < count; ++i) {
        const float y = 1.0f + 0.7f * static_cast<float>(i);
        const std::vector<float> m = motionRecord(0.5f, y, 8.0f - 0.2f * static_cast<float>(i), width - 0.5f,
                                                  y + 0.3f, 8.0f - 0.2f * static_cast<float>(i),
                                                  static_cast<float>(i % 2), 2.0f, 6.0f);
        program.insert(program.end(), m.begin(), m.end());
    }
    return program;
}

GLenum APIENTRY neverSignalled(GLsync, GLbitfield, GLuint64)
{
    return GL_TIMEOUT_EXPIRED;
}

void APIENTRY refusedDispatch(GLuint, GLuint, GLuint)
{
    // What a driver does with a dispatch it cannot run: nothing, and an error.
    glApi.bindBuffer(0x1234, 0);
}

class DexelBatchTest : public DexelTest {
protected:
    void SetUp() override
    {
        DexelTest::SetUp();
        if (HasFatalFailure())
            return;
        ASSERT_TRUE(stock->recordCutProgram);
        ASSERT_TRUE(initialize(0, 0, 0, 20, 20, 10, 0.25f));
    }
    void TearDown() override
    {
        gl::testResetSeam();
        DexelTest::TearDown();
    }

    void queue(const std::vector<float>& program)
    {
        ASSERT_EQ(tp_dexel_program(stock, program.data(), program.size() / motionFloats), 1);
        float out[4];
        ASSERT_EQ(tp_dexel_advance(stock, 1e9, out), 1);
    }

    DexelModel modelOf(const std::vector<float>& program)
    {
        DexelModel model;
        const float min[3] = {0, 0, 0};
        const float max[3] = {20, 20, 10};
        model.initialize(min, max, 0.25f);
        for (std::size_t m = 0; m < program.size() / motionFloats; ++m) {
            const float* r = &program[m * motionFloats];
            model.cut(r, r + 3, static_cast<int>(r[8]), r[6], r[7], static_cast<std::int32_t>(m));
        }
        return model;
    }

    std::uint64_t pending()
    {
        std::uint64_t p = all;
        EXPECT_EQ(tp_dexel_catch_up(stock, 0, &p), 1);
        return p;
    }
};

TEST_F(DexelBatchTest, BudgetFollowsTheBatchTimes)
{
    struct Case {
        std::uint64_t before;
        double ms;
        std::uint64_t after;
    };
    const Case cases[] = {
        {400000, 400.0, 200000},  // too slow: halved
        {30000, 301.0, 20000},    // never below the floor
        {400000, 50.0, 600000},   // too fast: half as much again
        {1500000, 10.0, 1600000}, // never above the cap
        {400000, 80.0, 400000},   // between the two: kept
        {400000, 300.0, 400000},  {3, 20.0, 4},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.ms);
        ASSERT_TRUE(initialize(0, 0, 0, 20, 20, 10, 0.25f));
        queue(passes(1));
        auto now = std::chrono::steady_clock::time_point{};
        const auto step = std::chrono::duration_cast<std::chrono::steady_clock::duration>(
            std::chrono::duration<double, std::milli>(c.ms));
        // Each reading moves on by the batch time: one reading before and one after the batch.
        stock->batchClock = [&] { return now += step; };
        stock->batchBudget = c.before;
        ASSERT_EQ(tp_dexel_catch_up(stock, all, nullptr), 1);
        EXPECT_EQ(stock->batchBudget, c.after);
    }
    // A budget other than all ones applies one batch and leaves the budget alone.
    ASSERT_TRUE(initialize(0, 0, 0, 20, 20, 10, 0.25f));
    queue(passes(6));
    stock->batchBudget = 12345;
    std::uint64_t left = all;
    ASSERT_EQ(tp_dexel_catch_up(stock, 1, &left), 1);
    EXPECT_EQ(left, 5u) << "a batch holds at least one record, however large";
    EXPECT_EQ(stock->batchBudget, 12345u);
    ASSERT_EQ(tp_dexel_catch_up(stock, 0, &left), 1);
    EXPECT_EQ(left, 5u) << "budget 0 applies nothing";
    EXPECT_EQ(tp_dexel_catch_up(nullptr, 1, &left), 0);
}

TEST_F(DexelBatchTest, BudgetSizesTheBatches)
{
    const std::vector<float> program = passes(12);
    queue(program);
    // Each pass covers two tile rows of two tiles; the flat ones weigh 1, the ball ones 2.
    std::vector<std::uint64_t> costs;
    for (const CutRecord& r : stock->cutQueue)
        costs.push_back(static_cast<std::uint64_t>(r.tileX1 - r.tileX0 + 1) *
                        static_cast<std::uint64_t>(r.tileY1 - r.tileY0 + 1) * (r.entries[6] >= 1.0f ? 2 : 1));
    const std::uint64_t budget = costs[0] + costs[1] + costs[2];
    std::size_t next = 0;
    while (next < costs.size()) {
        std::uint64_t sum = costs[next++];
        while (next < costs.size() && sum + costs[next] <= budget)
            sum += costs[next++];
        const std::uint64_t expected = costs.size() - next;
        std::uint64_t left = all;
        ASSERT_EQ(tp_dexel_catch_up(stock, budget, &left), 1);
        ASSERT_EQ(left, expected);
    }
    const DexelModel model = modelOf(program);
    std::size_t where = 0;
    EXPECT_TRUE(sameColumns(readGrid(stock), model.spans, model.counts, &where)) << "column " << where;
}

TEST_F(DexelBatchTest, PolledCatchUp)
{
    const std::vector<float> program = passes(5);
    std::uint64_t left = all;
    double gpuMs = 0.0;
    std::uint64_t done = all;
    // Nothing queued: 3, with the last GPU time and the completed count.
    EXPECT_EQ(tp_dexel_catch_up_async(stock, 1, &left, &gpuMs, &done), 3);
    EXPECT_EQ(left, 0u);
    EXPECT_EQ(gpuMs, -1.0);
    EXPECT_EQ(done, 0u);

    queue(program);
    EXPECT_EQ(tp_dexel_catch_up_async(stock, 0, &left, nullptr, nullptr), 3) << "budget 0";
    EXPECT_EQ(left, 5u);

    // A driver whose fences never signal in time: two batches go out, one per slot, then the
    // third call finds its slot busy and submits nothing.
    loadGlFenceEntries();
    ASSERT_TRUE(glApi.clientWaitSync);
    const PFNGLCLIENTWAITSYNCPROC realWait = glApi.clientWaitSync;
    glApi.clientWaitSync = neverSignalled;
    EXPECT_EQ(tp_dexel_catch_up_async(stock, 1, &left, nullptr, &done), 1);
    EXPECT_EQ(left, 4u);
    EXPECT_EQ(tp_dexel_catch_up_async(stock, 1, &left, nullptr, &done), 1);
    EXPECT_EQ(left, 3u);
    EXPECT_EQ(tp_dexel_catch_up_async(stock, 1, &left, nullptr, &done), 2);
    EXPECT_EQ(left, 3u);
    EXPECT_EQ(done, 0u);
    glApi.clientWaitSync = realWait;

    // After a finish every fence has signalled.
    glFinish();
    EXPECT_EQ(tp_dexel_catch_up_async(stock, all, &left, &gpuMs, &done), 1);
    EXPECT_EQ(left, 0u);
    EXPECT_EQ(done, 2u);
    glFinish();
    EXPECT_EQ(tp_dexel_catch_up_async(stock, all, &left, &gpuMs, &done), 3);
    EXPECT_EQ(done, 3u);
    EXPECT_GE(gpuMs, 0.0) << "a timed batch reported its GPU time";
    const DexelModel model = modelOf(program);
    std::size_t where = 0;
    EXPECT_TRUE(sameColumns(readGrid(stock), model.spans, model.counts, &where)) << "column " << where;

    // Without fence functions the polled form cannot work.
    ASSERT_TRUE(initialize(0, 0, 0, 20, 20, 10, 0.25f));
    queue(program);
    gl::testHideEntryPoint("glFenceSync");
    const PFNGLFENCESYNCPROC realFence = glApi.fenceSync;
    glApi.fenceSync = nullptr;
    EXPECT_EQ(tp_dexel_catch_up_async(stock, all, &left, nullptr, nullptr), 0);
    gl::testResetSeam();
    glApi.fenceSync = realFence;
    EXPECT_EQ(tp_dexel_catch_up_async(nullptr, all, &left, nullptr, nullptr), 0);
}

TEST_F(DexelBatchTest, HostTimeQueryDoesNotJamTheSlots)
{
    // The host times the frame with its own query: beginning a second one would be an error, and
    // the slot would wait for a result that never comes.
    loadGlQueryEntries();
    ASSERT_TRUE(glApi.beginQuery && glApi.genQueries);
    GLuint hostQuery = 0;
    glApi.genQueries(1, &hostQuery);
    queue(passes(4));
    glApi.beginQuery(GL_TIME_ELAPSED, hostQuery);
    auto hostQueryRuns = [&] {
        GLint current = 0;
        glApi.getQueryiv(GL_TIME_ELAPSED, GL_CURRENT_QUERY, &current);
        return current == static_cast<GLint>(hostQuery) && glGetError() == GL_NO_ERROR;
    };
    std::uint64_t left = all;
    EXPECT_EQ(tp_dexel_catch_up_async(stock, 1, &left, nullptr, nullptr), 1);
    EXPECT_TRUE(hostQueryRuns());
    EXPECT_EQ(tp_dexel_catch_up_async(stock, 1, &left, nullptr, nullptr), 1);
    EXPECT_TRUE(hostQueryRuns());
    float out[4];
    EXPECT_EQ(tp_dexel_advance(stock, 1e9, out), 1);
    EXPECT_TRUE(hostQueryRuns());
    glApi.endQuery(GL_TIME_ELAPSED);
    int answers = 0;
    int answer = 0;
    while ((answer = tp_dexel_catch_up_async(stock, 1, &left, nullptr, nullptr)) != 3 && answers < 20) {
        ++answers;
        glFinish();
    }
    EXPECT_EQ(answer, 3);
    EXPECT_EQ(left, 0u);
    glApi.deleteQueries(1, &hostQuery);
}

TEST_F(DexelBatchTest, RefusedBatchStaysQueued)
{
    const std::vector<float> program = passes(6);
    queue(program);
    const PFNGLDISPATCHCOMPUTEPROC realDispatch = glApi.dispatchCompute;
    glApi.dispatchCompute = refusedDispatch;
    std::uint64_t left = all;
    EXPECT_EQ(tp_dexel_catch_up(stock, all, &left), 0);
    EXPECT_EQ(left, 6u);
    glApi.dispatchCompute = realDispatch;
    // Half of it applied, then a refused batch: applying the rest again loses nothing.
    ASSERT_EQ(tp_dexel_catch_up(stock, 3, &left), 1);
    glApi.dispatchCompute = refusedDispatch;
    EXPECT_EQ(tp_dexel_catch_up(stock, all, &left), 0);
    glApi.dispatchCompute = realDispatch;
    EXPECT_GT(left, 0u);
    ASSERT_EQ(tp_dexel_catch_up(stock, all, &left), 1);
    EXPECT_EQ(left, 0u);
    const DexelModel model = modelOf(program);
    std::size_t where = 0;
    EXPECT_TRUE(sameColumns(readGrid(stock), model.spans, model.counts, &where)) << "column " << where;
}

TEST_F(DexelBatchTest, MeasureCountersMatchTheTileLists)
{
    std::uint64_t words[40];
    std::fill(std::begin(words), std::end(words), 77u);
    EXPECT_EQ(tp_dexel_measure(stock, 2, words, 0), 1);
    EXPECT_EQ(tp_dexel_measure(stock, 2, words, -5), 1);
    EXPECT_TRUE(std::all_of(std::begin(words), std::end(words), [](std::uint64_t w) { return w == 77u; }))
        << "a count of 0 or below copies nothing";
    EXPECT_EQ(tp_dexel_measure(nullptr, 1, words, 40), 0);

    ASSERT_EQ(tp_dexel_set_cut_skip(stock, 0), 1);
    ASSERT_EQ(tp_dexel_measure(stock, 1, nullptr, 0), 1);
    const std::vector<float> program = passes(9);
    queue(program);
    // Host count: every record visits every tile of its range; with the skip off every column of
    // a visited tile inside the grid (all of them here: 80 x 80 columns) solves the sweep.
    std::uint64_t records[3] = {};
    std::uint64_t visits[3] = {};
    for (const CutRecord& r : stock->cutQueue) {
        const int k = r.entries[6] >= 1.0f ? 1 : 0;
        ++records[k];
        visits[k] += static_cast<std::uint64_t>(r.tileX1 - r.tileX0 + 1) *
                     static_cast<std::uint64_t>(r.tileY1 - r.tileY0 + 1);
    }
    ASSERT_EQ(tp_dexel_catch_up(stock, 4, nullptr), 1);
    ASSERT_EQ(tp_dexel_catch_up(stock, all, nullptr), 1);
    ASSERT_EQ(tp_dexel_measure(stock, 2, words, 40), 1);
    EXPECT_EQ(words[0], records[0]);
    EXPECT_EQ(words[10], records[1]);
    EXPECT_EQ(words[20], 0u);
    EXPECT_EQ(words[1], visits[0]);
    EXPECT_EQ(words[11], visits[1]);
    EXPECT_EQ(words[5], visits[0] * 256);
    EXPECT_EQ(words[15], visits[1] * 256);
    // Every pass hits and changes columns of each tile it visits but the ones it only grazes.
    EXPECT_GT(words[2], 0u);
    EXPECT_LE(words[3], words[2]);
    EXPECT_LE(words[2], words[1]);
    EXPECT_LE(words[7], words[6]);
    EXPECT_LE(words[6], words[5]);
    EXPECT_GE(words[30], 2u);
    EXPECT_EQ(words[33], 0u);
    EXPECT_EQ(words[34], 6400u);
    EXPECT_EQ(words[35], 250000u);
    for (int w = 36; w < 40; ++w)
        EXPECT_EQ(words[w], 0u);

    // Off: later batches are not counted.
    ASSERT_EQ(tp_dexel_measure(stock, 0, nullptr, 0), 1);
    ASSERT_TRUE(initialize(0, 0, 0, 20, 20, 10, 0.25f));
    queue(program);
    ASSERT_EQ(tp_dexel_catch_up(stock, all, nullptr), 1);
    std::uint64_t after[40];
    ASSERT_EQ(tp_dexel_measure(stock, 2, after, 40), 1);
    EXPECT_EQ(after[0], words[0]);
    EXPECT_EQ(after[30], words[30]);
}

TEST_F(DexelBatchTest, MeasuredPitchClampsBeforeItBecomesAWord)
{
    const float min[3] = {0, 0, 0};
    const float max[3] = {1e21f, 1e21f, 10};
    ASSERT_EQ(tp_dexel_initialize(stock, min, max, 1e20f), 1);
    std::uint64_t words[40] = {};
    ASSERT_EQ(tp_dexel_measure(stock, 2, words, 40), 1);
    EXPECT_EQ(words[34], 100u);
    EXPECT_EQ(words[35], 18446744073709549568ull);
}

TEST_F(DexelBatchTest, TimingsCountTheAdvance)
{
    double times[9];
    EXPECT_EQ(tp_dexel_timings(nullptr, times), 0);
    EXPECT_EQ(tp_dexel_timings(stock, nullptr), 0);
    queue(passes(3));
    float out[4];
    ASSERT_TRUE(initialize(0, 0, 0, 20, 20, 10, 0.25f));
    ASSERT_EQ(tp_dexel_program(stock, passes(3).data(), 3), 1);
    for (double d = 1.0; d < 60.0; d += 5.0)
        ASSERT_EQ(tp_dexel_advance(stock, d, out), 1);
    glFinish();
    ASSERT_EQ(tp_dexel_timings(stock, times), 1);
    // Every advance was timed (the first one too); the other stages did not run.
    EXPECT_GE(times[2], 8.0);
    EXPECT_LE(times[2], 13.0);
    EXPECT_GE(times[0], 0.0);
    EXPECT_GE(times[1], times[0]);
    for (int k = 3; k < 9; ++k)
        EXPECT_EQ(times[k], 0.0);
}

} // namespace
