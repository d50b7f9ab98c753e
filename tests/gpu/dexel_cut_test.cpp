// Immediate flat and ball cuts against the CPU span model and closed-form volumes.
#include <cmath>
#include <cstdio>
#include <string>
#include <random>

#include "dexel_test_support.h"
#include "gpu/gl/gl_entries.h"
#include "testing/dexel_model.h"

using namespace velmo::test;

namespace {

constexpr double pi = 3.14159265358979323846;

// One cutter move: the tip travels in a straight line from a to b. Kind 0 is a flat cutter and
// kind 1 a ball.
struct Sweep {
    float a[3];
    float b[3];
    int kind;
    float diameter;
    float length;
};

// Random sweeps of every shape (level, ramp, plunge, tiny and wide cutters) whose tips stay within
// 0.4 of the grid box, so that no sweep needs clipping, cutting at random depths so that columns
// split into many spans.
std::vector<Sweep> randomSweeps(std::mt19937& rng, int count, float width, float depth, float height)
{
    std::uniform_real_distribution<float> x(-0.4f, width + 0.4f);
    std::uniform_real_distribution<float> y(-0.4f, depth + 0.4f);
    std::uniform_real_distribution<float> z(-1.0f, height + 1.0f);
    std::uniform_real_distribution<float> unit(0.0f, 1.0f);
    std::vector<Sweep> sweeps;
    for (int i = 0; i < count; ++i) {
        Sweep s{};
        s.kind = unit(rng) < 0.75f ? 0 : 1;
        // Multiplying two uniform draws skews the sizes towards the small end of 0.2 to 8.2, so
        // narrow cutters are common and wide ones still occur.
        s.diameter = 0.2f + 8.0f * unit(rng) * unit(rng);
        // A ball must be at least as long as its diameter or the cut is rejected. Flat lengths
        // stay between 0.05 and 0.45, thin enough to leave material above the cut and split a
        // column.
        s.length = s.kind == 1 ? s.diameter + 2.0f * unit(rng) : 0.05f + 0.4f * unit(rng);
        // One draw fixes the kind of motion. Below 0.15 the end equals the start on all three
        // axes, from 0.15 to 0.5 the move is level, and above that every axis is random.
        const float shape = unit(rng);
        s.a[0] = x(rng);
        s.a[1] = y(rng);
        s.a[2] = z(rng);
        s.b[0] = shape < 0.15f ? s.a[0] : x(rng);
        s.b[1] = shape < 0.15f ? s.a[1] : y(rng);
        s.b[2] = shape < 0.5f ? s.a[2] : z(rng);
        sweeps.push_back(s);
    }
    return sweeps;
}

// Lists the spans of one column for a failure message. Each column owns 16 floats, room for eight
// bottom and top pairs, and nine significant digits are enough to tell any two floats apart.
std::string describe(const std::vector<float>& spans, const std::vector<std::uint32_t>& counts, std::size_t id)
{
    std::string text;
    char buffer[64];
    for (std::uint32_t k = 0; k < counts[id]; ++k) {
        std::snprintf(buffer, sizeof buffer, "[%.9g %.9g] ", spans[id * 16 + 2 * k], spans[id * 16 + 2 * k + 1]);
        text += buffer;
    }
    return text;
}

TEST_F(DexelTest, FlatAndBallCutsMatchTheSpanModelBitForBit)
{
    const float min[3] = {-3.0f, 1.5f, 0.0f};
    const float max[3] = {41.7f, 30.2f, 10.0f};
    // 44.7 / 0.37 is about 120.8 and 28.7 / 0.37 about 77.6, so neither side divides evenly.
    const float pitch = 0.37f; // not a divisor of the box: narrower last row and column
    ASSERT_EQ(tp_dexel_initialize(stock, min, max, pitch), 1);
    DexelModel model;
    model.initialize(min, max, pitch);
    // The later comparison goes by flat column index, so both grids must agree on their dimensions
    // before any cut is made.
    ASSERT_EQ(model.nx, stock->grid.nx);
    ASSERT_EQ(model.ny, stock->grid.ny);

    // The fixed seed repeats the same sweeps on each run. Adding or reordering draws in
    // randomSweeps changes all the sweeps that follow.
    std::mt19937 rng(7);
    const std::vector<Sweep> sweeps = randomSweeps(rng, 2000, 44.7f, 28.7f, 10.0f);
    for (std::size_t i = 0; i < sweeps.size(); ++i) {
        Sweep s = sweeps[i];
        // The sweeps were drawn relative to a corner at zero, so x and y move to the box's corner.
        // Z needs no shift because min[2] is 0.
        for (int k = 0; k < 2; ++k) {
            s.a[k] += min[k];
            s.b[k] += min[k];
        }
        ASSERT_EQ(tp_dexel_cut(stock, s.a, s.b, s.kind, s.diameter, s.length), 1) << i;
        model.cut(s.a, s.b, s.kind, s.diameter, s.length);
        // Cuts accumulate on both sides and the grid is read back only every 250 sweeps, so a
        // mismatch may come from any sweep since the previous check. The second condition keeps
        // the final state covered if the count stops being a multiple of 250.
        if (i % 250 == 249 || i + 1 == sweeps.size()) {
            const GridCopy g = readGrid(stock);
            ASSERT_TRUE(g.ok);
            std::size_t at = 0;
            ASSERT_TRUE(sameColumns(g, model.spans, model.counts, &at))
                << "after sweep " << i << ", column " << at << ": " << describe(g.spans, g.counts, at) << " against "
                << describe(model.spans, model.counts, at);
        }
    }
    // Enough deep, short sweeps for columns to run out of spans and merge.
    EXPECT_GT(model.softFaults, 0u);
    EXPECT_EQ(softFaults(stock), model.softFaults);
    std::uint32_t most = 0;
    for (std::uint32_t c : model.counts)
        most = std::max(most, c);
    // Eight is the capacity of a column. Reaching it shows that the sweeps really filled columns
    // rather than leaving the limit untested.
    EXPECT_EQ(most, 8u);
}

TEST_F(DexelTest, CutBookkeepingAndASweepBesideTheGrid)
{
    ASSERT_TRUE(initialize(0, 0, 0, 10, 10, 5, 1));
    const std::uint64_t grid = stock->gridGeneration;
    const std::uint64_t surface = stock->surfaceGeneration;
    const GridCopy before = readGrid(stock);
    // With a radius of 2 the sweep reaches no lower than x = 18, while the grid ends at 10.
    const float a[3] = {20, 5, 1};
    const float b[3] = {30, 5, 1};
    // A sweep that misses is still an accepted cut: it advances both generations by one and clears
    // traceValid, although no column changes.
    EXPECT_EQ(tp_dexel_cut(stock, a, b, 0, 4, 2), 1);
    EXPECT_EQ(stock->gridGeneration, grid + 1);
    EXPECT_EQ(stock->surfaceGeneration, surface + 1);
    EXPECT_EQ(stock->traceValid, 0);
    EXPECT_TRUE(sameColumns(readGrid(stock), before.spans, before.counts));
}

// A plunge removes [bottom, top + length] from exactly the columns whose centre lies in its disc.
TEST_F(DexelTest, FlatPlungeIsADisc)
{
    ASSERT_TRUE(initialize(0, 0, 0, 40, 30, 10, 0.5f));
    const float a[3] = {17.3f, 12.9f, 6.0f};
    // Only z differs, from 6 down to 4. The cut therefore spans 4 to 6 + 5 = 11, past the box top
    // at 10, and leaves a single span ending at 4.
    const float b[3] = {17.3f, 12.9f, 4.0f};
    ASSERT_EQ(tp_dexel_cut(stock, a, b, 0, 10, 5), 1);
    const GridCopy g = readGrid(stock);
    int inside = 0;
    for (int y = 0; y < 60; ++y)
        for (int x = 0; x < 80; ++x) {
            // Column centres sit half a pitch in from the corner, at 0.25 + 0.5x, measured here
            // from the cutter axis.
            const double cx = 0.25 + 0.5 * x - 17.3;
            const double cy = 0.25 + 0.5 * y - 12.9;
            const std::size_t id = static_cast<std::size_t>(y * 80 + x);
            if (cx * cx + cy * cy <= 25.0) {
                ++inside;
                ASSERT_EQ(g.counts[id], 1u) << x << "," << y;
                ASSERT_EQ(g.spans[id * 16 + 1], 4.0f);
            } else {
                ASSERT_EQ(g.counts[id], 1u);
                ASSERT_EQ(g.spans[id * 16 + 1], 10.0f) << x << "," << y;
            }
        }
    // The disc covers pi * 25 / 0.25, about 314 columns. This guards against the loop passing with
    // hardly any column inside.
    EXPECT_GT(inside, 300);
}

// A slot's volume converges to L D depth + pi r^2 depth within perimeter x pitch x depth.
TEST_F(DexelTest, SlotVolumeMatchesTheClosedForm)
{
    const float min[3] = {0, 0, 0};
    const float max[3] = {60, 40, 10};
    for (float pitch : {0.5f, 0.23f}) {
        ASSERT_EQ(tp_dexel_initialize(stock, min, max, pitch), 1);
        const float a[3] = {12.1f, 17.7f, 7.0f};
        const float b[3] = {47.9f, 21.3f, 7.0f};
        // The cut runs from 7 to 12 and so opens through the top at 10, which gives the depth of 3
        // used below.
        ASSERT_EQ(tp_dexel_cut(stock, a, b, 0, 8, 5), 1);
        const GridCopy g = readGrid(stock);
        const double removed = 60.0 * 40.0 * 10.0 -
                               columnVolume(g.spans, g.counts, stock->grid.nx, stock->grid.ny, min, max, pitch);
        const double length = std::hypot(47.9 - 12.1, 21.3 - 17.7);
        // The slot is a rectangle plus two half discs of radius 4: about (35.98 * 8 + 50.27) * 3 =
        // 1014. Only columns along the outline can be miscounted, so the tolerance shrinks with
        // the pitch, from about 146 at 0.5 to 67 at 0.23.
        const double expected = (length * 8.0 + pi * 16.0) * 3.0;
        const double perimeter = 2.0 * length + 2.0 * pi * 4.0;
        EXPECT_NEAR(removed, expected, perimeter * pitch * 3.0) << pitch;
    }
}

TEST_F(DexelTest, BoxVolumeForAnyPitch)
{
    const float min[3] = {-1.3f, 2.0f, -4.0f};
    const float max[3] = {8.7f, 22.0f, 1.0f};
    for (float pitch : {1.0f, 3.0f, 0.7f, 0.123f}) {
        ASSERT_EQ(tp_dexel_initialize(stock, min, max, pitch), 1);
        const GridCopy g = readGrid(stock);
        // The box is 10 x 20 x 5. With a pitch of 3 the last column is only 1 wide, so 1000 comes
        // out only if partial columns count at their real width.
        EXPECT_NEAR(columnVolume(g.spans, g.counts, stock->grid.nx, stock->grid.ny, min, max, pitch), 1000.0, 1e-3)
            << pitch;
    }
}

// A ball sweep at every slope against the model's envelope; this also covers sweeps at the very edge.
TEST_F(DexelTest, BallRampsMatchTheModel)
{
    const float min[3] = {0, 0, 0};
    const float max[3] = {20, 20, 10};
    ASSERT_EQ(tp_dexel_initialize(stock, min, max, 0.25f), 1);
    DexelModel model;
    model.initialize(min, max, 0.25f);
    // Each row holds the start and then the end point. After two ramps comes a steep drop of 6
    // over 0.5 in x, then a stationary ball at x = -2 and a level sweep at y = 21. The last two
    // have their axis outside the grid and reach in only through the radius of 3.
    const float ends[][6] = {{2, 3, 9, 18, 17, 4},
                             {18, 3, 4, 2, 15, 9},
                             {10, 10, 8, 10.5f, 10, 2},
                             {-2, 10, 7, -2, 10, 7},
                             {5, 21, 6, 15, 21, 6}};
    for (const auto& e : ends) {
        ASSERT_EQ(tp_dexel_cut(stock, e, e + 3, 1, 6, 8), 1);
        model.cut(e, e + 3, 1, 6, 8);
    }
    EXPECT_TRUE(sameColumns(readGrid(stock), model.spans, model.counts));
}

TEST_F(DexelTest, SplittingAColumnOfEightSpansMergesItsNarrowestGap)
{
    // A single column 20 high, whose centre at 0.5, 0.5 lies on the axis of each cut below.
    ASSERT_TRUE(initialize(0, 0, 0, 1, 1, 20, 1));
    const float gaps[7] = {2.0f, 4.0f, 6.0f, 8.0f, 10.0f, 12.0f, 14.0f};
    const float widths[7] = {0.5f, 0.4f, 0.3f, 0.2f, 0.45f, 0.35f, 0.5f};
    // Each stationary cut opens a gap from gaps[i] to gaps[i] + widths[i]. Seven separate gaps
    // leave eight spans, which exactly fills the column without a merge.
    for (int i = 0; i < 7; ++i) {
        const float a[3] = {0.5f, 0.5f, gaps[i]};
        ASSERT_EQ(tp_dexel_cut(stock, a, a, 0, 1, widths[i]), 1);
    }
    GridCopy g = readGrid(stock);
    ASSERT_EQ(g.counts[0], 8u);
    EXPECT_EQ(softFaults(stock), 0u);
    // An eighth gap would need nine spans, so one gap must be filled again and the loss is counted
    // as a soft fault.
    const float a[3] = {0.5f, 0.5f, 17.0f};
    ASSERT_EQ(tp_dexel_cut(stock, a, a, 0, 1, 0.5f), 1);
    g = readGrid(stock);
    ASSERT_EQ(g.counts[0], 8u);
    EXPECT_EQ(softFaults(stock), 1u);
    // The 0.2 gap at 8 closed: the span below it now reaches the top of the span above it.
    EXPECT_EQ(g.spans[2 * 3], 6.3f);
    // Counting from the bottom, span 3 was 6.3 to 8 and span 4 was 8.2 to 10. Together they now
    // run from 6.3 to 10.
    EXPECT_EQ(g.spans[2 * 3 + 1], 10.0f);
}

TEST_F(DexelTest, CutRejectionsLeaveTheGrid)
{
    ASSERT_TRUE(initialize(0, 0, 0, 10, 10, 5, 1));
    const GridCopy before = readGrid(stock);
    const float ok[3] = {5, 5, 2};
    const float nan3[3] = {5, std::nanf(""), 2};
    const float inf3[3] = {INFINITY, 5, 2};
    // 3e38 is still a finite float, so a test for NaN and infinity alone would let it through.
    const float far3[3] = {3e38f, 50, 2};
    const float big3[3] = {2e15f, 5, 2};
    struct Case {
        const char* name;
        const float* a;
        const float* b;
        int kind;
        float diameter;
        float length;
    } cases[] = {
        {"kind 2", ok, ok, 2, 1, 1},
        {"kind -1", ok, ok, -1, 1, 1},
        {"zero diameter", ok, ok, 0, 0, 1},
        {"zero length", ok, ok, 0, 1, 0},
        {"NaN diameter", ok, ok, 0, std::nanf(""), 1},
        {"ball wider than long", ok, ok, 1, 6, 5},
        {"NaN coordinate", ok, nan3, 0, 1, 1},
        {"infinite coordinate", inf3, ok, 0, 1, 1},
        {"coordinate 3e38", ok, far3, 0, 10, 1},
        {"coordinate above 1e15", big3, ok, 0, 1, 1},
        {"diameter above 1e15", ok, ok, 0, 2e15f, 1},
        {"null start", nullptr, ok, 0, 1, 1},
    };
    for (const Case& c : cases)
        EXPECT_EQ(tp_dexel_cut(stock, c.a, c.b, c.kind, c.diameter, c.length), 0) << c.name;
    EXPECT_EQ(tp_dexel_cut(nullptr, ok, ok, 0, 1, 1), 0);
    // Unlike an accepted cut, a rejected one leaves traceValid set.
    EXPECT_EQ(stock->traceValid, 1);
    EXPECT_TRUE(sameColumns(readGrid(stock), before.spans, before.counts));
    // The boundary of the ball rule: a length equal to the diameter is accepted, while 6 wide and
    // 5 long was refused above.
    const float ball[3] = {5, 5, 2};
    EXPECT_EQ(tp_dexel_cut(stock, ball, ball, 1, 6, 6), 1);
}

// A sweep far longer than the grid cuts only the band it passes over.
TEST_F(DexelTest, LongSweepsCutOnlyTheirBand)
{
    const float min[3] = {0, 0, 0};
    const float max[3] = {100, 100, 10};
    ASSERT_EQ(tp_dexel_initialize(stock, min, max, 1), 1);
    const float a[3] = {-1e9f, 50, 5};
    const float b[3] = {1e9f, 50, 5};
    ASSERT_EQ(tp_dexel_cut(stock, a, b, 0, 10, 20), 1);
    const GridCopy g = readGrid(stock);
    int lowered = 0;
    for (int y = 0; y < 100; ++y)
        for (int x = 0; x < 100; ++x) {
            const std::size_t id = static_cast<std::size_t>(y * 100 + x);
            // Row centres 45.5 to 54.5 lie within the radius of 5, which makes ten rows of 100
            // columns, the 1000 expected below.
            const bool band = std::fabs(y + 0.5 - 50.0) <= 5.0;
            ASSERT_EQ(g.spans[id * 16 + 1], band ? 5.0f : 10.0f) << x << "," << y;
            lowered += band;
        }
    EXPECT_EQ(lowered, 1000);
    // The same along a diagonal that starts far outside the grid.
    DexelModel model;
    model.initialize(min, max, 1);
    // Both ends lie on the line y = x + 20. Floats near 1e7 are 1 apart, so the offset of 20 is
    // held exactly.
    const float c[3] = {-1e7f, -1e7f + 20.0f, 3};
    const float d[3] = {1e7f, 1e7f + 20.0f, 3};
    ASSERT_EQ(tp_dexel_cut(stock, c, d, 1, 6, 20), 1);
    const GridCopy h = readGrid(stock);
    for (int y = 0; y < 100; ++y)
        for (int x = 0; x < 100; ++x) {
            // Perpendicular distance from the column centre to the line y = x + 20.
            const double distance = std::fabs((y + 0.5) - (x + 0.5) - 20.0) / std::sqrt(2.0);
            const std::size_t id = static_cast<std::size_t>(y * 100 + x);
            // The first sweep already lowered these rows to 5, so they can't show what the
            // diagonal did.
            if (std::fabs(y + 0.5 - 50.0) <= 5.0)
                continue;
            // The ball's underside rises from 3 on the axis to 6 at its radius of 3; at 2.9 it is
            // about 5.23. Columns between 2.9 and 3.1 are left unchecked because rounding may
            // decide them either way.
            if (distance < 2.9) {
                ASSERT_LT(h.spans[id * 16 + 1], 6.0f) << x << "," << y;
            } else if (distance > 3.1) {
                ASSERT_EQ(h.spans[id * 16 + 1], 10.0f) << x << "," << y;
            }
        }
}

TEST_F(DexelTest, CutsOfAFaultedStockChangeNothing)
{
    ASSERT_TRUE(initialize(0, 0, 0, 10, 10, 5, 1));
    // Plants a nonzero status directly in the first word of the status buffer, so the stock counts
    // as faulted before the cut.
    const std::uint32_t error = 4;
    velmo::glApi.bindBuffer(GL_SHADER_STORAGE_BUFFER, stock->statusBuffer.get());
    velmo::glApi.bufferSubData(GL_SHADER_STORAGE_BUFFER, 0, 4, &error);
    velmo::glApi.bindBuffer(GL_SHADER_STORAGE_BUFFER, 0);
    const GridCopy before = readGrid(stock);
    const float a[3] = {1, 5, 2};
    const float b[3] = {9, 5, 2};
    // The call still reports success. The fault shows only in the status read back, which keeps
    // its value of 4, and in the unchanged columns.
    EXPECT_EQ(tp_dexel_cut(stock, a, b, 0, 4, 5), 1);
    const GridCopy after = readGrid(stock);
    EXPECT_EQ(after.status, 4);
    EXPECT_TRUE(sameColumns(after, before.spans, before.counts));
}

} // namespace
