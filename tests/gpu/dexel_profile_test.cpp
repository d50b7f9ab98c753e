// Cutter profiles and profile cuts: the table's rules, link chains, and a ball-shaped profile
// against the ball cutter.
#include <algorithm>
#include <array>
#include <cmath>
#include <vector>

#include "dexel_test_support.h"

using namespace velmo::test;

namespace {

// A cone of half-angle 45 degrees from the tip, one line piece: radius = h.
std::vector<float> coneProfile(float height, int link = 0)
{
    std::vector<float> p(24, 0.0f);
    p[1] = height;
    p[2] = height;
    p[3] = static_cast<float>(1 + 16 * link);
    const float line[4] = {height, 1.0f, 0.0f, 0.0f};
    std::copy(line, line + 4, p.begin() + 4);
    return p;
}

const float up[3] = {0.0f, 0.0f, 1.0f};

class DexelProfileTest : public DexelTest {
protected:
    void SetUp() override
    {
        DexelTest::SetUp();
        if (HasFatalFailure())
            return;
        other = tp_dexel_create();
        ASSERT_NE(other, nullptr);
    }
    void TearDown() override
    {
        if (gl)
            gl->makeCurrent();
        tp_dexel_destroy(other);
        DexelTest::TearDown();
    }
    DexelStock* other = nullptr;
};

struct Difference {
    double all = 0.0;    // every column
    double inside = 0.0; // columns more than 0.2 from the rim of every sweep's band
    int cut = 0;
};

// Cuts the same sweeps with the ball cutter (stock) and the ball-shaped profile (other) and
// measures how far the two grids differ.
Difference ballAgainstProfile(DexelStock* stock, DexelStock* other, const std::vector<std::array<float, 6>>& sweeps)
{
    const float min[3] = {0, 0, 0};
    const float max[3] = {30, 20, 10};
    Difference d;
    EXPECT_EQ(tp_dexel_initialize(stock, min, max, 0.3f), 1);
    EXPECT_EQ(tp_dexel_initialize(other, min, max, 0.3f), 1);
    const std::vector<float> ball = ballProfile(2.0f, 4.0f);
    EXPECT_EQ(tp_dexel_profiles(other, ball.data(), 1), 1);
    for (const auto& s : sweeps) {
        EXPECT_EQ(tp_dexel_cut(stock, s.data(), s.data() + 3, 1, 4.0f, 4.0f), 1);
        EXPECT_EQ(tp_dexel_cut_profile(other, s.data(), s.data() + 3, 0, up), 1);
    }
    const GridCopy a = readGrid(stock);
    const GridCopy b = readGrid(other);
    EXPECT_TRUE(a.ok && b.ok);
    for (std::size_t i = 0; i < a.counts.size(); ++i) {
        EXPECT_EQ(a.counts[i], b.counts[i]) << i;
        if (a.counts[i] != b.counts[i])
            return d;
        const double cx = 0.15 + 0.3 * static_cast<double>(i % 100);
        const double cy = 0.15 + 0.3 * static_cast<double>(i / 100);
        double rim = 1e30;
        for (const auto& s : sweeps) {
            const double dx = s[3] - s[0];
            const double dy = s[4] - s[1];
            const double l2 = dx * dx + dy * dy;
            const double t = l2 > 0 ? std::clamp(((cx - s[0]) * dx + (cy - s[1]) * dy) / l2, 0.0, 1.0) : 0.0;
            rim = std::min(rim, std::fabs(std::hypot(cx - s[0] - t * dx, cy - s[1] - t * dy) - 2.0));
        }
        for (std::uint32_t k = 0; k < 2 * a.counts[i]; ++k) {
            const double e = std::fabs(a.spans[i * 16 + k] - b.spans[i * 16 + k]);
            d.all = std::max(d.all, e);
            if (rim > 0.2)
                d.inside = std::max(d.inside, e);
        }
        d.cut += a.counts[i] != 1 || a.spans[i * 16 + 1] != 10.0f;
    }
    return d;
}

TEST_F(DexelProfileTest, BallShapedProfileCutsLikeTheBallCutter)
{
    // Level sweeps of moderate length and a plunge: the two agree to the span search's bisection.
    // Where a column grazes the ball's side the field is nearly flat in z and both answers lose
    // digits.
    const Difference level = ballAgainstProfile(
        stock, other,
        {{3, 4, 7, 11, 9, 7}, {15, 10, 9, 15, 10, 7}, {16, 12, 8, 26, 13, 8}, {20, 3, 6.5f, 14, 10, 6.5f}});
    EXPECT_GT(level.cut, 500);
    EXPECT_LE(level.inside, 1.5e-5);
    EXPECT_LE(level.all, 1e-3);
    EXPECT_EQ(other->traceValid, 0);
    // Long sweeps and ramps: the field's radial distance loses float digits with the sweep's length
    // (its squared offset from the line is a difference of large squares), and on a ramp the nearest
    // placement comes from 18 bisections of the sweep parameter, pinned at a sweep end.
    const Difference ramps = ballAgainstProfile(
        stock, other, {{5, 15, 6, 25, 5, 6.5f}, {4, 4, 9, 24, 16, 7}, {2, 10, 8, 28, 11, 8}});
    EXPECT_GT(ramps.cut, 1000);
    EXPECT_LE(ramps.inside, 2e-4);
    EXPECT_LE(ramps.all, 1e-3);
}

// A chain is the union of its profiles, the deepest link cut first.
TEST_F(DexelProfileTest, LinkedProfileIsCutFirst)
{
    const float min[3] = {0, 0, 0};
    const float max[3] = {20, 20, 10};
    ASSERT_EQ(tp_dexel_initialize(stock, min, max, 0.4f), 1);
    ASSERT_EQ(tp_dexel_initialize(other, min, max, 0.4f), 1);
    const std::vector<float> linked = joined({coneProfile(3.0f, 2), ballProfile(1.0f, 6.0f)});
    const std::vector<float> apart = joined({coneProfile(3.0f), ballProfile(1.0f, 6.0f)});
    ASSERT_EQ(tp_dexel_profiles(stock, linked.data(), 2), 1);
    ASSERT_EQ(tp_dexel_profiles(other, apart.data(), 2), 1);
    const float a[3] = {3, 4, 7};
    const float b[3] = {16, 13, 6};
    ASSERT_EQ(tp_dexel_cut_profile(stock, a, b, 0, up), 1);
    ASSERT_EQ(tp_dexel_cut_profile(other, a, b, 1, up), 1);
    ASSERT_EQ(tp_dexel_cut_profile(other, a, b, 0, up), 1);
    const GridCopy g = readGrid(other);
    EXPECT_TRUE(sameColumns(readGrid(stock), g.spans, g.counts));
    EXPECT_EQ(stock->gridGeneration, other->gridGeneration);
}

TEST_F(DexelProfileTest, ProfileTableRules)
{
    const std::vector<float> good = joined({ballProfile(1.0f, 3.0f), coneProfile(2.0f)});
    ASSERT_EQ(tp_dexel_profiles(stock, good.data(), 2), 1);
    auto with = [&](int index, float value) {
        std::vector<float> t = good;
        t[static_cast<std::size_t>(index)] = value;
        return t;
    };
    struct Case {
        const char* name;
        std::vector<float> table;
    } cases[] = {
        {"z1 = z0", with(1, 0.0f)},
        {"zero radius", with(2, 0.0f)},
        {"negative word", with(3, -1.0f)},
        {"no pieces", with(3, 0.0f)},
        {"six pieces", with(3, 6.0f)},
        {"link past the table", with(3, 2.0f + 16.0f * 3.0f)},
        {"word 2^31", with(3, 2147483648.0f)},
        {"word 1e20", with(3, 1e20f)},
        {"NaN piece", with(9, std::nanf(""))},
        {"infinite head", with(0, -INFINITY)},
        {"value above 1e15", with(6, 2e15f)},
        {"self link", with(3, 2.0f + 16.0f)},
        {"two profiles linking each other",
         [&] {
             std::vector<float> t = with(3, 2.0f + 32.0f);
             t[24 + 3] = 1.0f + 16.0f;
             return t;
         }()},
    };
    for (const Case& c : cases)
        EXPECT_EQ(tp_dexel_profiles(stock, c.table.data(), 2), 0) << c.name;
    EXPECT_EQ(tp_dexel_profiles(stock, nullptr, 1), 0);
    EXPECT_EQ(tp_dexel_profiles(nullptr, good.data(), 2), 0);
    std::vector<float> many;
    for (int i = 0; i < 65; ++i) {
        const std::vector<float> p = coneProfile(1.0f + 0.01f * static_cast<float>(i), i < 63 ? i + 2 : 0);
        many.insert(many.end(), p.begin(), p.end());
    }
    EXPECT_EQ(tp_dexel_profiles(stock, many.data(), 65), 0);
    EXPECT_EQ(stock->profileRecords, good); // every refusal kept the table

    // A 64-long chain is a valid table and cuts all of its profiles.
    ASSERT_EQ(tp_dexel_profiles(stock, many.data(), 64), 1);
    ASSERT_TRUE(initialize(0, 0, 0, 10, 10, 10, 0.5f));
    const float a[3] = {5, 5, 5};
    EXPECT_EQ(tp_dexel_cut_profile(stock, a, a, 0, up), 1);
    EXPECT_EQ(stock->gridGeneration, 2u + 64u);
    EXPECT_EQ(tp_dexel_profiles(stock, nullptr, 0), 1);
    EXPECT_TRUE(stock->profileRecords.empty());
    EXPECT_EQ(tp_dexel_cut_profile(stock, a, a, 0, up), 0);
}

TEST_F(DexelProfileTest, ProfileCutRejections)
{
    ASSERT_TRUE(initialize(0, 0, 0, 10, 10, 10, 0.5f));
    const std::vector<float> ball = ballProfile(1.0f, 3.0f);
    ASSERT_EQ(tp_dexel_profiles(stock, ball.data(), 1), 1);
    const GridCopy before = readGrid(stock);
    const float a[3] = {5, 5, 5};
    const float far3[3] = {5, 5, 2e15f};
    const float nan3[3] = {5, std::nanf(""), 5};
    const float twice[3] = {0, 0, 2};
    const float shortAxis[3] = {0, 0, 0.99f};
    struct Case {
        const char* name;
        const float* start;
        int profile;
        const float* axis;
    } cases[] = {
        {"axis of length 2", a, 0, twice}, {"axis of length 0.99", a, 0, shortAxis},
        {"NaN axis", a, 0, nan3},          {"profile 1 of 1", a, 1, up},
        {"profile -1", a, -1, up},         {"coordinate above 1e15", far3, 0, up},
        {"NaN coordinate", nan3, 0, up},   {"null axis", a, 0, nullptr},
    };
    for (const Case& c : cases)
        EXPECT_EQ(tp_dexel_cut_profile(stock, c.start, a, c.profile, c.axis), 0) << c.name;
    EXPECT_EQ(stock->traceValid, 1);
    EXPECT_TRUE(sameColumns(readGrid(stock), before.spans, before.counts));
    const float nearlyUnit[3] = {0, 0, 0.9995f};
    EXPECT_EQ(tp_dexel_cut_profile(stock, a, a, 0, nearlyUnit), 1);
}

// A tilted flat-ended cylinder swept sideways: every cut column lies within the swept box.
TEST_F(DexelProfileTest, TiltedAxisStaysInsideItsReach)
{
    ASSERT_TRUE(initialize(0, 0, 0, 20, 20, 10, 0.25f));
    std::vector<float> cylinder(24, 0.0f);
    cylinder[1] = 6.0f;
    cylinder[2] = 1.5f;
    cylinder[3] = 1.0f;
    cylinder[4] = 6.0f;
    cylinder[6] = 1.5f; // radius = 0 h + 1.5
    ASSERT_EQ(tp_dexel_profiles(stock, cylinder.data(), 1), 1);
    const float s = std::sin(0.5f);
    const float axis[3] = {s, 0.0f, std::cos(0.5f)};
    const float a[3] = {5, 5, 6};
    const float b[3] = {5, 15, 6};
    ASSERT_EQ(tp_dexel_cut_profile(stock, a, b, 0, axis), 1);
    const GridCopy g = readGrid(stock);
    int cut = 0;
    for (int y = 0; y < 80; ++y)
        for (int x = 0; x < 80; ++x) {
            const std::size_t id = static_cast<std::size_t>(y * 80 + x);
            if (g.counts[id] == 1 && g.spans[id * 16 + 1] == 10.0f)
                continue;
            ++cut;
            const float cx = 0.125f + 0.25f * static_cast<float>(x);
            const float cy = 0.125f + 0.25f * static_cast<float>(y);
            // The axis leans towards +x: the tool reaches from x - 1.5 cos to x + 6 sin + 1.5 cos.
            EXPECT_GE(cx, 5.0f - 1.5f * std::cos(0.5f) - 0.01f);
            EXPECT_LE(cx, 5.0f + 6.0f * s + 1.5f * std::cos(0.5f) + 0.01f);
            EXPECT_GE(cy, 5.0f - 1.5f - 0.01f);
            EXPECT_LE(cy, 15.0f + 1.5f + 0.01f);
        }
    EXPECT_GT(cut, 500);
}

} // namespace
