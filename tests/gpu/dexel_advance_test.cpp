// The advance along the motion program and the queue of sweeps it leaves for the batch catch-up:
// queued cuts against immediate ones and against the CPU model, the shape of the queue, and the
// cursor's out values.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

#include "dexel_test_support.h"
#include "gpu/gl/gl_entries.h"
#include "testing/dexel_model.h"

using namespace velmo;
using namespace velmo::test;

namespace {

constexpr double pi = 3.14159265358979323846;
constexpr std::uint64_t all = ~std::uint64_t{0};
const float nan = std::numeric_limits<float>::quiet_NaN();

std::uint64_t pending(DexelStock* s)
{
    std::uint64_t p = all;
    EXPECT_EQ(tp_dexel_catch_up(s, 0, &p), 1);
    return p;
}

bool close(const GridCopy& a, const GridCopy& b, float tolerance, std::size_t* where = nullptr)
{
    for (std::size_t i = 0; i < a.counts.size(); ++i) {
        bool same = a.counts[i] == b.counts[i];
        for (std::uint32_t k = 0; same && k < 2 * a.counts[i]; ++k)
            same = std::fabs(a.spans[i * 16 + k] - b.spans[i * 16 + k]) <= tolerance;
        if (!same) {
            if (where)
                *where = i;
            return false;
        }
    }
    return true;
}

std::vector<std::int32_t> topRecords(DexelStock* s)
{
    std::vector<std::int32_t> r(static_cast<std::size_t>(s->grid.nx) * static_cast<std::size_t>(s->grid.ny), -7);
    EXPECT_EQ(tp_dexel_read_top_records(s, r.data(), r.size()), 1);
    return r;
}

class DexelAdvanceTest : public DexelTest {
protected:
    void SetUp() override
    {
        DexelTest::SetUp();
        if (HasFatalFailure())
            return;
        ASSERT_TRUE(stock->recordCutProgram) << "the batched cut did not build: " << tp_dexel_error();
    }

    // A second stock over the same box that cuts every motion at once.
    DexelStock* immediateTwin(const float min[3], const float max[3], float pitch)
    {
        DexelStock* twin = tp_dexel_create();
        EXPECT_NE(twin, nullptr);
        twin->recordCutProgram.reset();
        EXPECT_EQ(tp_dexel_initialize(twin, min, max, pitch), 1);
        return twin;
    }

    bool install(DexelStock* s, const std::vector<float>& program)
    {
        return tp_dexel_program(s, program.data(), program.size() / motionFloats) == 1;
    }

    float out[4] = {};
};

// A roughing pass over a pocket, a ramp and a plunge: flat and ball, with a sweep that ends far
// outside the grid (clipped like an immediate cut).
std::vector<float> mixedProgram(float kind)
{
    return joined({motionRecord(-3, 2, 8, 12, 2.5f, 8, kind, 2, 10),
                   motionRecord(12, 2.5f, 8, 12, 9, 7, kind, 2, 10), motionRecord(12, 9, 7, 3, 6, 5.5f, kind, 2, 10),
                   motionRecord(3, 6, 5.5f, 3, 6, 4, kind, 2, 10), motionRecord(3, 6, 4, 3, 6, 9, kind, 2, 10, 0),
                   motionRecord(3, 6, 9, 9, 5, 6, kind, 2, 10), motionRecord(9, 5, 6, 1e6f, 5.2f, 6, kind, 2, 10)});
}

struct Playback {
    const char* name;
    float kind;
    int skip;
    std::uint64_t budget; // per catch-up after each advance (0: one catch-up at the end)
    int steps;            // advances spread over the program
    bool bitwise;
};

TEST_F(DexelAdvanceTest, QueuedSweepsCutWhatImmediateCutsDo)
{
    const Playback cases[] = {
        {"flat, one advance", 0, 1, 0, 1, true},
        {"ball, one advance", 1, 1, 0, 1, true},
        {"flat, skip off", 0, 0, 0, 1, true},
        {"ball, skip off, budget 1 each step", 1, 0, 1, 37, false},
        {"flat, many small advances", 0, 1, 0, 53, false},
        {"ball, many advances, all applied each time", 1, 1, all, 29, false},
        {"ball, budget 1 each step", 1, 1, 1, 11, false},
    };
    const float min[3] = {0, 0, 0};
    const float max[3] = {15, 11, 10};
    for (const Playback& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(initialize(0, 0, 0, 15, 11, 10, 0.25f));
        const std::vector<float> program = mixedProgram(c.kind);
        ASSERT_TRUE(install(stock, program));
        ASSERT_EQ(tp_dexel_set_cut_skip(stock, c.skip), 1);
        DexelStock* twin = immediateTwin(min, max, 0.25f);
        ASSERT_TRUE(install(twin, program));

        const double length = tp_dexel_length(stock);
        for (int i = 1; i <= c.steps; ++i) {
            const double d = length * i / c.steps;
            ASSERT_EQ(tp_dexel_advance(stock, d, out), 1);
            if (c.budget) {
                ASSERT_EQ(tp_dexel_catch_up(stock, c.budget, nullptr), 1);
            }
        }
        ASSERT_EQ(tp_dexel_advance(twin, length, out), 1);
        ASSERT_EQ(tp_dexel_catch_up(stock, all, nullptr), 1);
        EXPECT_EQ(pending(stock), 0u);

        // The CPU model of the whole motions, clipped ones included (the model needs no clipping at
        // this size).
        DexelModel model;
        model.initialize(min, max, 0.25f);
        for (std::size_t m = 0; m + 1 < program.size() / motionFloats; ++m) {
            const float* r = &program[m * motionFloats];
            if (r[9] == 1.0f)
                model.cut(r, r + 3, static_cast<int>(r[8]), r[6], r[7], static_cast<std::int32_t>(m));
        }
        const GridCopy queued = readGrid(stock);
        const GridCopy immediate = readGrid(twin);
        ASSERT_TRUE(queued.ok && immediate.ok);
        std::size_t where = 0;
        if (c.bitwise) {
            EXPECT_TRUE(sameColumns(queued, immediate.spans, immediate.counts, &where)) << "column " << where;
        } else {
            EXPECT_TRUE(close(queued, immediate, 1e-5f, &where)) << "column " << where;
        }
        // Only the last motion's far end lies beyond the model's reach; everything else agrees.
        const std::vector<std::int32_t> shaped = topRecords(stock);
        std::size_t cells = 0;
        for (int y = 0; y < model.ny; ++y)
            for (int x = 0; x < model.nx; ++x) {
                const std::size_t id = static_cast<std::size_t>(y * model.nx + x);
                if (model.centreY(y) > 3.5f && model.centreY(y) < 7.5f && model.centreX(x) > 8.0f)
                    continue;
                ++cells;
                ASSERT_EQ(queued.counts[id], model.counts[id]) << x << ", " << y;
                for (std::uint32_t k = 0; k < 2 * model.counts[id]; ++k) {
                    EXPECT_NEAR(queued.spans[id * 16 + k], model.spans[id * 16 + k], 1e-5) << x << ", " << y;
                }
                if (c.bitwise) {
                    EXPECT_EQ(shaped[id], model.topRecords[id]) << x << ", " << y;
                }
            }
        EXPECT_GT(cells, 1000u);
        EXPECT_EQ(softFaults(stock), 0u);
        tp_dexel_destroy(twin);
        ASSERT_TRUE(initialize(0, 0, 0, 15, 11, 10, 0.25f));
    }
}

TEST_F(DexelAdvanceTest, QueuedProfileSweepsCutWhatImmediateCutsDo)
{
    // A cone-tipped profile linking a narrower, longer one, along a tilted axis and straight down,
    // mixed with ball sweeps in the same batches.
    const float min[3] = {0, 0, 0};
    const float max[3] = {12, 12, 10};
    const std::vector<float> profiles = joined({cylinderProfile(1.5f, 3.0f, 2), cylinderProfile(0.6f, 7.0f)});
    std::vector<float> tilted = motionRecord(2, 3, 6, 10, 4, 5.5f, 2.0f);
    const float axis[3] = {0.0f, 0.6f, 0.8f};
    std::copy(axis, axis + 3, tilted.begin() + 10);
    std::vector<float> upright = motionRecord(10, 4, 5.5f, 3, 9, 6.5f, 2.0f);
    const std::vector<float> program = joined({tilted, motionRecord(1, 8, 7, 11, 7, 6, 1.0f, 3.0f, 6.0f), upright});
    DexelStock* twin = immediateTwin(min, max, 0.2f);
    for (DexelStock* s : {stock, twin}) {
        if (s == stock) {
            ASSERT_TRUE(initialize(0, 0, 0, 12, 12, 10, 0.2f));
        }
        ASSERT_EQ(tp_dexel_profiles(s, profiles.data(), 2), 1);
        ASSERT_TRUE(install(s, program));
        ASSERT_EQ(tp_dexel_advance(s, 1e9, out), 1);
    }
    EXPECT_EQ(pending(stock), 5u);
    ASSERT_EQ(tp_dexel_catch_up(stock, all, nullptr), 1);
    const GridCopy queued = readGrid(stock);
    const GridCopy immediate = readGrid(twin);
    ASSERT_TRUE(queued.ok && immediate.ok);
    std::size_t where = 0;
    EXPECT_TRUE(close(queued, immediate, 1e-5f, &where)) << "column " << where;
    int cut = 0;
    for (std::size_t i = 0; i < queued.counts.size(); ++i)
        cut += queued.counts[i] != 1 || queued.spans[i * 16 + 1] < 10.0f ? 1 : 0;
    EXPECT_GT(cut, 300);
    tp_dexel_destroy(twin);
}

TEST_F(DexelAdvanceTest, ArcsAgainstTheDenselySampledModel)
{
    // Planar quarter arcs of a flat and a ball cutter, a helix going down half a turn's worth, and a
    // partly advanced arc.
    const float min[3] = {0, 0, 0};
    const float max[3] = {20, 20, 10};
    struct Arc {
        float start[3];
        float end[3];
        double centre[2];
        int kind;
        double fraction;
    };
    const Arc arcs[] = {
        {{16, 10, 7}, {10, 16, 7}, {10, 10}, 0, 1.0},
        {{10, 16, 6}, {4, 10, 6}, {10, 10}, 1, 1.0},
        {{4, 10, 6}, {10, 4, 4}, {10, 10}, 1, 1.0},
        {{10, 4, 4}, {13.5355339f, 6.46446609f, 4}, {10, 10}, 0, 0.4},
    };
    std::vector<float> program;
    std::vector<float> arcData;
    for (const Arc& a : arcs) {
        const std::vector<float> m = motionRecord(a.start[0], a.start[1], a.start[2], a.end[0], a.end[1], a.end[2],
                                                  static_cast<float>(a.kind), 3.0f, 8.0f);
        program.insert(program.end(), m.begin(), m.end());
        arcData.insert(arcData.end(), {static_cast<float>(a.centre[0]), static_cast<float>(a.centre[1]), nan});
    }
    ASSERT_TRUE(initialize(0, 0, 0, 20, 20, 10, 0.2f));
    ASSERT_TRUE(install(stock, program));
    ASSERT_EQ(tp_dexel_program_arcs(stock, arcData.data(), 4), 1);
    // The ends follow the arcs (quarter turns of radius 6; the helix descends 2).
    const double quarter = 6.0 * pi / 2.0;
    const double ends[4] = {quarter, 2 * quarter, 3 * quarter, 4 * quarter};
    ASSERT_EQ(tp_dexel_program_ends(stock, ends, 4), 1);
    ASSERT_EQ(tp_dexel_advance(stock, 3 * quarter + 0.4 * quarter, out), 1);
    EXPECT_NEAR(std::hypot(out[0] - 10.0, out[1] - 10.0), 6.0, 1e-4) << "the point reached lies on the circle";
    EXPECT_EQ(out[3], 3.0f);
    ASSERT_EQ(tp_dexel_catch_up(stock, all, nullptr), 1);

    DexelModel model;
    model.initialize(min, max, 0.2f);
    const std::int32_t records[4] = {0, 1, 2, 3};
    for (int i = 0; i < 4; ++i) {
        float end[3] = {arcs[i].end[0], arcs[i].end[1], arcs[i].end[2]};
        if (arcs[i].fraction < 1.0)
            std::copy(out, out + 3, end);
        model.cutArc(arcs[i].start, end, arcs[i].centre, arcs[i].kind, 3.0f, 8.0f, records[i]);
    }
    const GridCopy grid = readGrid(stock);
    ASSERT_TRUE(grid.ok);
    const std::vector<std::int32_t> shaped = topRecords(stock);
    // Columns within reach of the envelope's rim may tip either way between the exact arc and its
    // chords; everywhere else the heights agree within what the chords' sagitta moves a ball.
    int compared = 0;
    for (int y = 0; y < model.ny; ++y)
        for (int x = 0; x < model.nx; ++x) {
            const double h = std::fabs(std::hypot(model.centreX(x) - 10.0, model.centreY(y) - 10.0) - 6.0);
            if (std::fabs(h - 1.5) < 0.08)
                continue;
            const std::size_t id = static_cast<std::size_t>(y * model.nx + x);
            ++compared;
            ASSERT_EQ(grid.counts[id], model.counts[id]) << x << ", " << y;
            for (std::uint32_t k = 0; k < 2 * model.counts[id]; ++k) {
                EXPECT_NEAR(grid.spans[id * 16 + k], model.spans[id * 16 + k], 3e-3) << x << ", " << y;
            }
            EXPECT_EQ(shaped[id], model.topRecords[id]) << x << ", " << y;
        }
    EXPECT_GT(compared, 9000);
}

TEST_F(DexelAdvanceTest, QueueShapes)
{
    ASSERT_TRUE(initialize(0, 0, 0, 20, 20, 10, 0.5f));
    const std::vector<float> profiles = joined({cylinderProfile(1.0f, 4.0f, 2), cylinderProfile(0.5f, 6.0f)});
    ASSERT_EQ(tp_dexel_profiles(stock, profiles.data(), 2), 1);
    std::vector<float> profileMotion = motionRecord(5, 5, 6, 8, 5, 6, 2.0f);
    profileMotion[13] = 0.0f;

    struct Shape {
        const char* name;
        std::vector<float> record;
        float arc[3];
        std::uint64_t expected;
    };
    const Shape shapes[] = {
        {"helix of radius 1, a quarter turn", motionRecord(11, 10, 5, 10, 11, 4), {10, 10, nan}, 25},
        {"helix of radius 10, a quarter turn", motionRecord(20, 10, 5, 10, 20, 4), {10, 10, nan}, 64},
        {"planar arc", motionRecord(20, 10, 5, 10, 20, 5), {10, 10, nan}, 1},
        {"half circle: straight", motionRecord(20, 10, 5, 0, 10, 5), {10, 10, nan}, 1},
        {"profile that links one more", profileMotion, {nan, nan, nan}, 2},
        {"beside the grid", motionRecord(30, 5, 5, 40, 5, 5), {nan, nan, nan}, 0},
        {"moves without cutting", motionRecord(2, 2, 5, 8, 8, 5, 0, 2, 10, 0), {nan, nan, nan}, 0},
    };
    for (const Shape& shape : shapes) {
        SCOPED_TRACE(shape.name);
        ASSERT_TRUE(initialize(0, 0, 0, 20, 20, 10, 0.5f));
        ASSERT_TRUE(install(stock, shape.record));
        ASSERT_EQ(tp_dexel_program_arcs(stock, shape.arc, 1), 1);
        ASSERT_EQ(tp_dexel_advance(stock, 1e9, out), 1);
        EXPECT_EQ(pending(stock), shape.expected);
        if (shape.expected == 2) {
            EXPECT_EQ(stock->cutQueue[0].entries[9], 1.0f) << "the linked profile first";
        }
    }

    // Advancing twice inside one motion replaces its unapplied records.
    ASSERT_TRUE(initialize(0, 0, 0, 20, 20, 10, 0.5f));
    ASSERT_TRUE(install(stock, joined({motionRecord(1, 1, 5, 19, 1, 5), motionRecord(19, 1, 5, 19, 19, 5)})));
    ASSERT_EQ(tp_dexel_advance(stock, 5.0, out), 1);
    ASSERT_EQ(tp_dexel_advance(stock, 9.0, out), 1);
    ASSERT_EQ(tp_dexel_advance(stock, 9.0, out), 1);
    EXPECT_EQ(pending(stock), 1u);
    EXPECT_EQ(out[0], 10.0f);
    // Once applied, the next advance queues the motion from its start again.
    ASSERT_EQ(tp_dexel_catch_up(stock, all, nullptr), 1);
    ASSERT_EQ(tp_dexel_advance(stock, 20.0, out), 1);
    EXPECT_EQ(pending(stock), 2u);
    EXPECT_EQ(stock->cutQueue[0].entries[0], 1.0f);
    EXPECT_EQ(stock->cutQueue[0].entries[3], 19.0f);
}

TEST_F(DexelAdvanceTest, CursorAndOutValues)
{
    ASSERT_TRUE(initialize(0, 0, 0, 20, 20, 10, 0.5f));
    // Rejected before a program: no motions.
    EXPECT_EQ(tp_dexel_advance(stock, 1.0, out), 0);
    const std::vector<float> program = joined(
        {motionRecord(1, 1, 5, 5, 1, 5, 0, 2), motionRecord(5, 1, 5, 5, 1, 5, 1, 4, 8),
         motionRecord(5, 1, 5, 5, 4, 5, 1, 4, 8), motionRecord(5, 4, 5, 9, 4, 5, 0, 6),
         motionRecord(9, 4, 5, 9, 9, 5, 0, 6)});
    ASSERT_TRUE(install(stock, program));
    EXPECT_EQ(tp_dexel_advance(nullptr, 1.0, out), 0);
    EXPECT_EQ(tp_dexel_advance(stock, 1.0, nullptr), 0);
    EXPECT_EQ(tp_dexel_advance(stock, std::nan(""), out), 0);
    EXPECT_EQ(tp_dexel_advance(stock, std::numeric_limits<double>::infinity(), out), 0);

    // At distance 0 the tool stands at the start of motion 0.
    ASSERT_EQ(tp_dexel_advance(stock, 0.0, out), 1);
    EXPECT_EQ(std::vector<float>(out, out + 4), (std::vector<float>{1, 1, 5, 2}));
    // The zero-length motion 1 ends where motion 0 does: both are taken in the same call.
    ASSERT_EQ(tp_dexel_advance(stock, 4.0, out), 1);
    EXPECT_EQ(stock->currentMotion, 2);
    EXPECT_EQ(std::vector<float>(out, out + 4), (std::vector<float>{5, 1, 5, 4}));
    EXPECT_EQ(tp_dexel_advance(stock, 3.0, out), 0) << "backwards";
    ASSERT_EQ(tp_dexel_advance(stock, 5.5, out), 1);
    EXPECT_EQ(std::vector<float>(out, out + 4), (std::vector<float>{5, 2.5f, 5, 4}));
    EXPECT_EQ(stock->lastMotion, 3u);
    EXPECT_EQ(stock->currentDistance, 5.5);

    // The motion limit holds the cursor whatever the distance.
    tp_dexel_limit(stock, 3);
    ASSERT_EQ(tp_dexel_advance(stock, 100.0, out), 1);
    EXPECT_EQ(stock->currentMotion, 3);
    EXPECT_EQ(std::vector<float>(out, out + 4), (std::vector<float>{5, 4, 5, 4}));
    tp_dexel_limit(stock, all);
    // Past the end: the end of the last motion and its diameter.
    ASSERT_EQ(tp_dexel_advance(stock, 100.0, out), 1);
    EXPECT_EQ(std::vector<float>(out, out + 4), (std::vector<float>{9, 9, 5, 6}));
    EXPECT_EQ(stock->currentDistance, 16.0);
    EXPECT_EQ(stock->traceValid, 1) << "the advance follows the program";
    ASSERT_EQ(tp_dexel_advance(stock, 100.0, out), 1) << "the same distance again";

    // Setters refuse once advanced.
    EXPECT_EQ(tp_dexel_program(stock, program.data(), 5), 0);
    EXPECT_EQ(tp_dexel_set_cut_skip(nullptr, 1), 0);
    EXPECT_EQ(tp_dexel_set_cut_skip(stock, 7), 1);
    EXPECT_EQ(stock->cutSkip, 1);
}

TEST_F(DexelAdvanceTest, ArcAdvancedToItsStartCutsOnlyThePlunge)
{
    // Advancing exactly to an arc's start distance queues the arc from its start to its start: a
    // sector test that accepted the whole line through the centre would gouge the far side.
    // Column centres on the line y = 10 through the centre and the start.
    ASSERT_TRUE(initialize(0, -0.125f, 0, 20, 19.875f, 10, 0.25f));
    ASSERT_TRUE(install(stock, joined({motionRecord(11, 10, 12, 11, 10, 6), motionRecord(11, 10, 6, 10, 11, 6)})));
    const float arcs[6] = {nan, nan, nan, 10, 10, nan};
    ASSERT_EQ(tp_dexel_program_arcs(stock, arcs, 2), 1);
    ASSERT_EQ(tp_dexel_advance(stock, 6.0, out), 1);
    ASSERT_EQ(tp_dexel_advance(stock, 6.0, out), 1);
    EXPECT_EQ(pending(stock), 2u);
    ASSERT_EQ(tp_dexel_catch_up(stock, all, nullptr), 1);
    const GridCopy grid = readGrid(stock);
    ASSERT_TRUE(grid.ok);
    DexelModel model;
    const float min[3] = {0, -0.125f, 0};
    const float max[3] = {20, 19.875f, 10};
    model.initialize(min, max, 0.25f);
    const float a[3] = {11, 10, 12};
    const float b[3] = {11, 10, 6};
    model.cut(a, b, 0, 2, 10);
    std::size_t where = 0;
    EXPECT_TRUE(sameColumns(grid, model.spans, model.counts, &where)) << "column " << where;

    // The kernel itself gives an arc record that turns by nothing no sector beyond its start.
    ASSERT_TRUE(initialize(0, -0.125f, 0, 20, 19.875f, 10, 0.25f));
    const float entries[16] = {11, 10, 6, 11, 10, 6, 0, 1, 10, 1, 0, 0, 1, 10, 10, 0};
    ASSERT_TRUE(dexelQueueCut(*stock, 0, entries, 9.9, 12.1, 8.9, 11.1, 6, 16));
    ASSERT_EQ(tp_dexel_catch_up(stock, all, nullptr), 1);
    model.initialize(min, max, 0.25f);
    model.cut(b, b, 0, 2, 10);
    EXPECT_TRUE(sameColumns(readGrid(stock), model.spans, model.counts, &where)) << "column " << where;
}

TEST_F(DexelAdvanceTest, LongSweepsAndHelixChordsAreClipped)
{
    // Sweeps reaching a million units beyond the grid reach the kernel clipped to it.
    ASSERT_TRUE(initialize(0, 0, 0, 10, 10, 10, 0.25f));
    ASSERT_TRUE(install(stock, joined({motionRecord(-1e6f, 5, 5, 1e6f, 5, 5), motionRecord(1e6f, 5, 5, 5, 5, 2),
                                       motionRecord(-292888.8f, -707101.78f, 5, -292888.8f, 707111.78f, 3)})));
    // The helix about a centre a million units away passes through (5, 5) between two chords.
    const float arcs[9] = {nan, nan, nan, nan, nan, nan, -999995.0f, 5, nan};
    ASSERT_EQ(tp_dexel_program_arcs(stock, arcs, 3), 1);
    ASSERT_EQ(tp_dexel_advance(stock, 1e12, out), 1);
    ASSERT_GE(pending(stock), 3u);
    for (const CutRecord& r : stock->cutQueue)
        for (int k : {0, 1, 3, 4}) {
            EXPECT_LT(std::fabs(r.entries[k]), 20.0f) << "record of motion " << r.motion << ", entry " << k;
        }
}

TEST_F(DexelAdvanceTest, QueueLimitAppliesBeforeQueuingMore)
{
    const float min[3] = {0, 0, 0};
    const float max[3] = {12, 12, 10};
    ASSERT_TRUE(initialize(0, 0, 0, 12, 12, 10, 0.25f));
    std::vector<float> program;
    for (int i = 0; i < 20; ++i) {
        const std::vector<float> m = motionRecord(1, 0.5f * i + 1, 8 - 0.1f * i, 11, 0.5f * i + 1.2f, 8 - 0.1f * i,
                                                  1, 2, 6);
        program.insert(program.end(), m.begin(), m.end());
    }
    ASSERT_TRUE(install(stock, program));
    stock->queueLimit = 3;
    ASSERT_EQ(tp_dexel_advance(stock, 1e9, out), 1);
    EXPECT_LE(pending(stock), 3u);
    ASSERT_EQ(tp_dexel_catch_up(stock, all, nullptr), 1);
    DexelModel model;
    model.initialize(min, max, 0.25f);
    for (int i = 0; i < 20; ++i)
        model.cut(&program[i * motionFloats], &program[i * motionFloats + 3], 1, 2, 6);
    const GridCopy grid = readGrid(stock);
    std::size_t where = 0;
    EXPECT_TRUE(sameColumns(grid, model.spans, model.counts, &where)) << "column " << where;
}

TEST_F(DexelAdvanceTest, CheckpointReplayed)
{
    ASSERT_TRUE(initialize(0, 0, 0, 15, 11, 10, 0.25f));
    const std::vector<float> program = mixedProgram(1);
    ASSERT_TRUE(install(stock, program));
    ASSERT_EQ(tp_dexel_advance(stock, 12.0, out), 1);
    DexelCheckpoint* checkpoint = tp_dexel_checkpoint(stock);
    ASSERT_NE(checkpoint, nullptr);
    EXPECT_EQ(pending(stock), 0u) << "the checkpoint applies the queue";
    ASSERT_EQ(tp_dexel_advance(stock, 40.0, out), 1);
    const GridCopy first = readGrid(stock);
    ASSERT_EQ(tp_dexel_restore(stock, checkpoint), 1);
    EXPECT_EQ(stock->currentDistance, 12.0);
    for (double d = 14.0; d <= 40.0; d += 2.0)
        ASSERT_EQ(tp_dexel_advance(stock, d, out), 1);
    const GridCopy again = readGrid(stock);
    ASSERT_TRUE(first.ok && again.ok);
    std::size_t where = 0;
    EXPECT_TRUE(close(first, again, 1e-5f, &where)) << "column " << where;
    tp_dexel_checkpoint_destroy(checkpoint);
}

} // namespace
