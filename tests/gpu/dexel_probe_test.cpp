// The column probe and the material volume against closed forms and the CPU column model.
#include <cmath>
#include <random>
#include <vector>

#include "dexel_test_support.h"
#include "gpu/gl/gl_entries.h"
#include "testing/dexel_model.h"

using namespace velmo::test;

namespace {

struct Ray {
    float start[3];
    float direction[3];
};

class DexelProbeTest : public DexelTest {
protected:
    // A 20 x 20 x 10 box at pitch 0.5 with a flat slot along x at y = 10, floor z = 4, 6 wide.
    void makeSlottedBox()
    {
        ASSERT_TRUE(initialize(0, 0, 0, 20, 20, 10, 0.5f));
        const float a[3] = {6, 10, 4};
        const float b[3] = {14, 10, 4};
        ASSERT_EQ(tp_dexel_cut(stock, a, b, 0, 6, 20), 1);
        ASSERT_EQ(tp_dexel_set_baked(stock, 1), 1);
    }

    float probe(const Ray& ray, float limit = 1000.0f)
    {
        float out = -2.0f;
        EXPECT_EQ(tp_dexel_column_probe(stock, ray.start, 1, limit, &out), 1);
        return out;
    }
};

TEST_F(DexelProbeTest, BoxVolumeForAnyPitch)
{
    for (float pitch : {1.0f, 3.0f, 0.7f}) {
        ASSERT_TRUE(initialize(0, 0, 0, 10, 20, 5, pitch));
        double volume = -1.0;
        ASSERT_EQ(tp_dexel_volume(stock, &volume), 1) << "pitch " << pitch;
        EXPECT_NEAR(volume, 1000.0, 1e-3) << "pitch " << pitch;
    }
}

TEST_F(DexelProbeTest, VolumeAfterCutsEqualsTheColumnModel)
{
    const float min[3] = {-3, 2, 0};
    const float max[3] = {27, 19, 8};
    const float pitch = 0.3f;
    ASSERT_TRUE(initialize(min[0], min[1], min[2], max[0], max[1], max[2], pitch));
    DexelModel model;
    model.initialize(min, max, pitch);
    std::mt19937 rng(7);
    std::uniform_real_distribution<float> x(-2.5f, 26.5f);
    std::uniform_real_distribution<float> y(2.5f, 18.5f);
    std::uniform_real_distribution<float> z(1.0f, 9.0f);
    std::uniform_real_distribution<float> unit(0.0f, 1.0f);
    for (int i = 0; i < 40; ++i) {
        const int kind = unit(rng) < 0.6f ? 0 : 1;
        const float diameter = 0.5f + 6.0f * unit(rng);
        const float length = diameter + 4.0f;
        const float a[3] = {x(rng), y(rng), z(rng)};
        const float b[3] = {x(rng), y(rng), unit(rng) < 0.5f ? a[2] : z(rng)};
        ASSERT_EQ(tp_dexel_cut(stock, a, b, kind, diameter, length), 1);
        model.cut(a, b, kind, diameter, length);
    }
    double volume = -1.0;
    ASSERT_EQ(tp_dexel_volume(stock, &volume), 1);
    const double expected = model.volume();
    EXPECT_LT(expected, 30.0 * 17.0 * 8.0 * 0.9);
    EXPECT_NEAR(volume, expected, 1e-5 * expected);
}

TEST_F(DexelProbeTest, VolumeRefusesAFaultedStockUntilInitialised)
{
    ASSERT_TRUE(initialize(0, 0, 0, 10, 20, 5, 1));
    const std::uint32_t error = 16;
    velmo::glApi.bindBuffer(GL_SHADER_STORAGE_BUFFER, stock->statusBuffer.get());
    velmo::glApi.bufferSubData(GL_SHADER_STORAGE_BUFFER, 0, 4, &error);
    velmo::glApi.bindBuffer(GL_SHADER_STORAGE_BUFFER, 0);
    double volume = -1.0;
    EXPECT_EQ(tp_dexel_volume(stock, &volume), 0);
    EXPECT_EQ(volume, -1.0);
    ASSERT_TRUE(initialize(0, 0, 0, 10, 20, 5, 1));
    stock->hostFault = 1;
    EXPECT_EQ(tp_dexel_volume(stock, &volume), 0);
    EXPECT_EQ(volume, -1.0);
    ASSERT_TRUE(initialize(0, 0, 0, 10, 20, 5, 1));
    EXPECT_EQ(tp_dexel_volume(stock, &volume), 1);
    EXPECT_NEAR(volume, 1000.0, 1e-3);
}

TEST_F(DexelProbeTest, VolumeRejections)
{
    double volume = -1.0;
    EXPECT_EQ(tp_dexel_volume(nullptr, &volume), 0);
    EXPECT_EQ(tp_dexel_volume(stock, &volume), 0); // no grid yet
    ASSERT_TRUE(initialize(0, 0, 0, 10, 20, 5, 1));
    EXPECT_EQ(tp_dexel_volume(stock, nullptr), 0);
    gl->releaseCurrent();
    EXPECT_EQ(tp_dexel_volume(stock, &volume), 0);
    ASSERT_TRUE(gl->makeCurrent());
    EXPECT_EQ(volume, -1.0);
}

TEST_F(DexelProbeTest, AnErrorTheHostLeftIsNotTheCallsOwn)
{
    makeSlottedBox();
    glEnable(0xFFFF); // leaves GL_INVALID_ENUM pending
    double volume = -1.0;
    EXPECT_EQ(tp_dexel_volume(stock, &volume), 1);
    EXPECT_GT(volume, 0.0);
    glEnable(0xFFFF);
    const Ray down{{10, 10, 15}, {0, 0, -1}};
    float out = -2.0f;
    EXPECT_EQ(tp_dexel_column_probe(stock, down.start, 1, 100.0f, &out), 1);
    EXPECT_NEAR(out, 11.0f, 1e-4f);
}

TEST_F(DexelProbeTest, ColumnProbeClosedForms)
{
    makeSlottedBox();
    struct Case {
        Ray ray;
        float limit;
        float expected;
    };
    const Case cases[] = {
        {{{2, 2, 5}, {0, 0, -1}}, 100, 0},       // starts in material
        {{{2, 2, 15}, {0, 0, 1}}, 100, -1},      // points away
        {{{-5, 10, 5}, {-1, 0, 0}}, 100, -1},    // away beside the box
        {{{2, 2, 15}, {0, 0, -1}}, 100, 5},      // top face
        {{{2, 2, 15}, {0, 0, -7}}, 100, 5},      // any direction length
        {{{2, 2, 15}, {0, 0, -1}}, 3, -1},       // beyond the limit
        {{{2, 2, 15}, {0, 0, -1}}, 5.5f, 5},     // just within it
        {{{10, 10, 15}, {0, 0, -1}}, 100, 11},   // slot floor
        {{{10, 10, 15}, {0, 0, -1}}, 1e30f, 11}, // any finite limit
        {{{-5, 2.2f, 5}, {1, 0, 0}}, 100, 5},    // side wall
        // From inside the slot to its wall, where the blend of the floor columns (centres up to
        // y = 12.75) and the uncut ones (from 13.25) passes z = 6.
        {{{10, 10, 6}, {0, 1, 0}}, 100, 2.75f + 0.5f * 2.0f / 6.0f},
        {{{10, 30, 15}, {0, -2, -1}}, 100, std::sqrt(5.0f) * 5}, // slanted onto the top face
    };
    for (const Case& c : cases) {
        const float got = probe(c.ray, c.limit);
        if (c.expected <= 0.0f)
            EXPECT_EQ(got, c.expected) << c.ray.start[0] << " " << c.ray.start[1] << " " << c.ray.start[2];
        else
            EXPECT_NEAR(got, c.expected, 1e-4f * std::fmax(1.0f, c.expected))
                << c.ray.start[0] << " " << c.ray.start[1] << " " << c.ray.start[2];
    }
}

// Every ray of a full call over the box straight down with a limit far past the stock: only the
// stretch inside the stock box is marched, so the call ends promptly and meets the closed forms.
TEST_F(DexelProbeTest, AFullCallWithAFarLimit)
{
    makeSlottedBox();
    std::vector<Ray> rays;
    for (int j = 0; j < 256; ++j)
        for (int i = 0; i < 256; ++i)
            rays.push_back(
                {{-4.0f + 28.0f * (i + 0.5f) / 256.0f, 0.05f + 19.9f * (j + 0.5f) / 256.0f, 1e5f}, {0, 0, -1}});
    std::vector<float> out(rays.size(), -2.0f);
    ASSERT_EQ(tp_dexel_column_probe(stock, rays[0].start, rays.size(), 1e6f, out.data()), 1);
    for (std::size_t k = 0; k < rays.size(); ++k) {
        const float x = rays[k].start[0];
        const float y = rays[k].start[1];
        // Distance from the slot's centre line: the four column centres the blend reads lie within
        // one pitch each way.
        const float along = std::fmin(std::fmax(x, 6.0f), 14.0f);
        const float d = std::hypot(x - along, y - 10.0f);
        float expected = 0.0f;
        if (x < 0.0f || x > 20.0f)
            expected = -1.0f;
        else if (d < 2.25f)
            expected = 1e5f - 4.0f;
        else if (d > 3.75f)
            expected = 1e5f - 10.0f;
        else
            continue;
        if (expected < 0.0f)
            ASSERT_EQ(out[k], -1.0f) << x << " " << y;
        else
            ASSERT_NEAR(out[k], expected, 0.02f) << x << " " << y;
    }
}

// Beside the box, next to an emptied column, a point is outside the columns whatever its clamped
// neighbours hold; a start far outside does not break the cell lookup.
TEST_F(DexelProbeTest, OutsideTheBoxBeforeEmptyNeighbours)
{
    ASSERT_TRUE(initialize(0, 0, 0, 20, 20, 10, 0.5f));
    const float corner[3] = {0, 0, -1};
    ASSERT_EQ(tp_dexel_cut(stock, corner, corner, 0, 8, 20), 1);
    ASSERT_EQ(tp_dexel_set_baked(stock, 1), 1);
    EXPECT_EQ(probe({{-0.2f, 4.1f, 5}, {0, 0, 1}}), -1.0f);
    EXPECT_EQ(probe({{0.1f, 4.1f, 5}, {0, 0, 1}}), 0.0f);
    const float far = probe({{-1e20f, 5, 5}, {1, 0, 0}}, 1e30f);
    EXPECT_TRUE(far == -1.0f || std::fabs(far - 1e20f) <= 1e14f) << far;
}

TEST_F(DexelProbeTest, ColumnProbeRejectionsLeaveTheOutput)
{
    const float good[6] = {2, 2, 15, 0, 0, -1};
    float out[2] = {-7.0f, -7.0f};
    EXPECT_EQ(tp_dexel_column_probe(stock, good, 1, 100, out), 0); // no grid
    ASSERT_TRUE(initialize(0, 0, 0, 20, 20, 10, 0.5f));
    EXPECT_EQ(tp_dexel_column_probe(stock, good, 1, 100, out), 0); // baked draw off
    ASSERT_EQ(tp_dexel_set_baked(stock, 1), 1);
    const float nan = std::nanf("");
    const float inf = INFINITY;
    const float bad[][6] = {{nan, 2, 15, 0, 0, -1},
                            {2, 2, inf, 0, 0, -1},
                            {2, 2, 15, 0, nan, -1},
                            {2, 2, 15, 0, 0, 0},
                            {2, 2, 15, 1e-12f, 0, 0}};
    for (const auto& ray : bad) {
        const float pair[12] = {good[0], good[1], good[2], good[3], good[4], good[5],
                                ray[0],  ray[1],  ray[2],  ray[3],  ray[4],  ray[5]};
        EXPECT_EQ(tp_dexel_column_probe(stock, pair, 2, 100, out), 0);
    }
    for (float limit : {0.0f, -1.0f, inf, nan})
        EXPECT_EQ(tp_dexel_column_probe(stock, good, 1, limit, out), 0) << limit;
    EXPECT_EQ(tp_dexel_column_probe(stock, good, 0, 100, out), 0);
    std::vector<float> many(6 * 65537, 0.0f);
    for (std::size_t i = 0; i < 65537; ++i)
        many[i * 6 + 5] = -1.0f;
    std::vector<float> manyOut(65537, -7.0f);
    EXPECT_EQ(tp_dexel_column_probe(stock, many.data(), 65537, 100, manyOut.data()), 0);
    EXPECT_EQ(manyOut[0], -7.0f);
    EXPECT_EQ(tp_dexel_column_probe(stock, nullptr, 1, 100, out), 0);
    EXPECT_EQ(tp_dexel_column_probe(stock, good, 1, 100, nullptr), 0);
    EXPECT_EQ(tp_dexel_column_probe(nullptr, good, 1, 100, out), 0);
    EXPECT_EQ(out[0], -7.0f);
    EXPECT_EQ(out[1], -7.0f);
    ASSERT_EQ(tp_dexel_column_probe(stock, good, 1, 100, out), 1);
    EXPECT_NEAR(out[0], 5.0f, 1e-4f);
}

TEST_F(DexelProbeTest, BakedAndDrawPendingSetters)
{
    EXPECT_EQ(tp_dexel_set_baked(stock, 1), 0); // never initialised
    EXPECT_EQ(stock->bakedDraw, 0);
    ASSERT_TRUE(initialize(0, 0, 0, 10, 10, 5, 1));
    stock->autoChoice = 1;
    EXPECT_EQ(tp_dexel_set_baked(stock, 1), 1);
    EXPECT_EQ(stock->bakedDraw, 1);
    EXPECT_EQ(stock->autoChoice, 0);
    EXPECT_EQ(tp_dexel_set_baked(stock, 0), 1);
    EXPECT_EQ(stock->bakedDraw, 0);
    EXPECT_EQ(tp_dexel_set_baked(nullptr, 0), 0);
    EXPECT_EQ(tp_dexel_set_draw_pending(stock, 5000), 1);
    EXPECT_EQ(stock->drawPending, 5000u);
    EXPECT_EQ(tp_dexel_set_draw_pending(nullptr, 1), 0);
}

} // namespace
