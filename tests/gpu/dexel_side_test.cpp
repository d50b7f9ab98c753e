// Tri-dexel side grids: their set-up, the side cut against closed forms and against the main grid
// (a lattice point is material in all three grids or in none), the span overflow, a faulted stock,
// the tile lists, checkpoints and the mesh carve.
#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <vector>

#include "dexel_test_support.h"
#include "gpu/gl/gl_entries.h"

using namespace velmo::test;

namespace {

struct SideCopy {
    int width = 0;
    int height = 0;
    float box[6] = {};
    std::vector<float> spans;
    std::vector<std::uint32_t> counts;
    bool ok = false;

    // The spans of column (i, j) as (bottom, top) pairs.
    std::vector<std::pair<float, float>> column(int i, int j) const
    {
        std::vector<std::pair<float, float>> out;
        const std::size_t id = static_cast<std::size_t>(j) * static_cast<std::size_t>(width) +
                               static_cast<std::size_t>(i);
        for (std::uint32_t k = 0; k < counts[id]; ++k)
            out.emplace_back(spans[id * 16 + 2 * k], spans[id * 16 + 2 * k + 1]);
        return out;
    }
    // The centre of column (i, j) in the side frame, clipped to the box.
    float centreU(int i) const
    {
        const float lo = box[0] + static_cast<float>(i) * pitch;
        return (lo + std::min(lo + pitch, box[3])) / 2;
    }
    float centreV(int j) const
    {
        const float lo = box[1] + static_cast<float>(j) * pitch;
        return (lo + std::min(lo + pitch, box[4])) / 2;
    }
    float pitch = 0.0f;
};

bool holds(const std::vector<std::pair<float, float>>& spans, float x, float margin, bool& near)
{
    bool in = false;
    for (const auto& s : spans) {
        if (std::fabs(x - s.first) < margin || std::fabs(x - s.second) < margin)
            near = true;
        if (x > s.first && x < s.second)
            in = true;
    }
    return in;
}

class DexelSideTest : public DexelTest {
protected:
    // Side grid index of from, the fixture's stock when null.
    SideCopy readSide(int index, DexelStock* from = nullptr)
    {
        DexelStock* const s = from ? from : stock;
        SideCopy c;
        int size[2] = {0, 0};
        if (tp_dexel_side_grid(s, index, size, c.box) != 1)
            return c;
        c.width = size[0];
        c.height = size[1];
        c.pitch = s->grid.pitch;
        const std::size_t cells = static_cast<std::size_t>(c.width) * static_cast<std::size_t>(c.height);
        c.spans.assign(cells * 16, 0.0f);
        c.counts.assign(cells, 0);
        c.ok = tp_dexel_read_side(s, index, c.spans.data(), c.counts.data(), cells) == 1;
        return c;
    }

    bool triDexel(float x0, float y0, float z0, float x1, float y1, float z1, float pitch)
    {
        return tp_dexel_set_tri_dexel(stock, 1) == 1 && initialize(x0, y0, z0, x1, y1, z1, pitch);
    }

    void setStatusError(std::uint32_t bits)
    {
        velmo::glApi.bindBuffer(GL_SHADER_STORAGE_BUFFER, stock->statusBuffer.get());
        velmo::glApi.bufferSubData(GL_SHADER_STORAGE_BUFFER, 0, 4, &bits);
        velmo::glApi.bindBuffer(GL_SHADER_STORAGE_BUFFER, 0);
    }

    // Every lattice point (main column centre, side column height) checked in the three grids; the
    // points within margin of a span end in any of them are left out. Answers the points checked.
    int checkLattice(float margin, int& material)
    {
        const GridCopy main = readGrid(stock);
        const SideCopy x = readSide(0);
        const SideCopy y = readSide(1);
        EXPECT_TRUE(main.ok && x.ok && y.ok);
        if (!main.ok || !x.ok || !y.ok)
            return 0;
        const velmo::DexelGrid& g = stock->grid;
        int checked = 0;
        int disagreements = 0;
        for (int j = 0; j < g.ny; ++j)
            for (int i = 0; i < g.nx; ++i)
                for (int k = 0; k < x.height; ++k) {
                    const float cx = y.centreV(i);
                    const float cy = x.centreU(j);
                    const float cz = x.centreV(k);
                    std::vector<std::pair<float, float>> column;
                    const std::size_t id = static_cast<std::size_t>(j) * g.nx + i;
                    for (std::uint32_t s = 0; s < main.counts[id]; ++s)
                        column.emplace_back(main.spans[id * 16 + 2 * s], main.spans[id * 16 + 2 * s + 1]);
                    bool near = false;
                    const bool inMain = holds(column, cz, margin, near);
                    const bool inX = holds(x.column(j, k), cx, margin, near);
                    const bool inY = holds(y.column(k, i), cy, margin, near);
                    if (near)
                        continue;
                    ++checked;
                    material += inMain ? 1 : 0;
                    if (inMain != inX || inMain != inY) {
                        if (++disagreements <= 10)
                            ADD_FAILURE() << "lattice point (" << cx << ", " << cy << ", " << cz << "): main "
                                          << inMain << ", along x " << inX << ", along y " << inY;
                    }
                }
        EXPECT_EQ(disagreements, 0);
        return checked;
    }
};

TEST_F(DexelSideTest, BoxGridsAlongXAndY)
{
    ASSERT_TRUE(triDexel(-10, 5, 1, 90, 55, 21, 1.0f));
    const SideCopy x = readSide(0);
    ASSERT_TRUE(x.ok);
    EXPECT_EQ(x.width, 50);
    EXPECT_EQ(x.height, 20);
    const float xBox[6] = {5, 1, -10, 55, 21, 90};
    const SideCopy y = readSide(1);
    ASSERT_TRUE(y.ok);
    EXPECT_EQ(y.width, 20);
    EXPECT_EQ(y.height, 100);
    const float yBox[6] = {1, -10, 5, 21, 90, 55};
    for (int k = 0; k < 6; ++k) {
        EXPECT_EQ(x.box[k], xBox[k]) << k;
        EXPECT_EQ(y.box[k], yBox[k]) << k;
    }
    for (std::size_t c = 0; c < x.counts.size(); ++c) {
        ASSERT_EQ(x.counts[c], 1u) << c;
        ASSERT_EQ(x.spans[c * 16], -10.0f);
        ASSERT_EQ(x.spans[c * 16 + 1], 90.0f);
    }
    for (std::size_t c = 0; c < y.counts.size(); ++c) {
        ASSERT_EQ(y.counts[c], 1u) << c;
        ASSERT_EQ(y.spans[c * 16], 5.0f);
        ASSERT_EQ(y.spans[c * 16 + 1], 55.0f);
    }
    // A wrong cell count or a missing buffer reads nothing.
    std::vector<float> spans(x.spans.size() + 16);
    std::vector<std::uint32_t> counts(x.counts.size() + 1);
    EXPECT_EQ(tp_dexel_read_side(stock, 0, spans.data(), counts.data(), x.counts.size() + 1), 0);
    EXPECT_EQ(tp_dexel_read_side(stock, 0, spans.data(), nullptr, x.counts.size()), 0);
    EXPECT_EQ(tp_dexel_read_side(stock, 2, spans.data(), counts.data(), x.counts.size()), 0);
}

TEST_F(DexelSideTest, TheSwitchTakesEffectAtTheNextInitialise)
{
    int size[2] = {-1, -1};
    EXPECT_EQ(tp_dexel_set_tri_dexel(nullptr, 1), 0);
    EXPECT_EQ(tp_dexel_side_grid(nullptr, 0, size, nullptr), 0);
    EXPECT_EQ(tp_dexel_set_tri_dexel(stock, 1), 1);
    EXPECT_EQ(tp_dexel_side_grid(stock, 0, size, nullptr), 0);
    ASSERT_TRUE(initialize(0, 0, 0, 10, 8, 4, 0.5f));
    EXPECT_EQ(tp_dexel_side_grid(stock, 0, size, nullptr), 1);
    EXPECT_EQ(size[0], 16);
    EXPECT_EQ(size[1], 8);
    EXPECT_EQ(tp_dexel_side_grid(stock, 1, size, nullptr), 1);
    EXPECT_EQ(size[0], 8);
    EXPECT_EQ(size[1], 20);
    EXPECT_EQ(tp_dexel_side_grid(stock, 2, size, nullptr), 0);
    EXPECT_EQ(tp_dexel_side_grid(stock, -1, size, nullptr), 0);
    EXPECT_EQ(tp_dexel_side_grid(stock, 0, nullptr, nullptr), 0);
    // Switched off: the grids stay until the next initialise.
    EXPECT_EQ(tp_dexel_set_tri_dexel(stock, 0), 1);
    EXPECT_EQ(tp_dexel_side_grid(stock, 0, size, nullptr), 1);
    ASSERT_TRUE(initialize(0, 0, 0, 10, 8, 4, 0.5f));
    EXPECT_EQ(tp_dexel_side_grid(stock, 0, size, nullptr), 0);
}

TEST_F(DexelSideTest, TooManySideColumnsLeaveTheMainGrid)
{
    // 2000 x 10 main columns, but 10 x 2000 and 2000 x 2000 side columns along y: no side grids.
    ASSERT_TRUE(triDexel(0, 0, 0, 100, 0.5f, 100, 0.05f));
    int size[2];
    EXPECT_EQ(tp_dexel_side_grid(stock, 0, size, nullptr), 0);
    EXPECT_EQ(stock->grid.nx, 2000);
}

TEST_F(DexelSideTest, FlatSlotInClosedForm)
{
    // Box 30 x 20 x 10 at pitch 0.5; a level slot of a flat cutter (radius 3, length 20) with its tip
    // at z 6 from (8, 10) to (22, 10).
    ASSERT_TRUE(triDexel(0, 0, 0, 30, 20, 10, 0.5f));
    const float a[3] = {8, 10, 6};
    const float b[3] = {22, 10, 6};
    ASSERT_EQ(tp_dexel_cut(stock, a, b, 0, 6, 20), 1);
    ASSERT_EQ(stock->sideGridsReady, 1) << tp_dexel_error();
    const SideCopy x = readSide(0);
    const SideCopy y = readSide(1);
    ASSERT_TRUE(x.ok && y.ok);
    const double r = 3;
    int cut = 0;
    for (int k = 0; k < x.height; ++k)
        for (int j = 0; j < x.width; ++j) {
            const double cy = x.centreU(j);
            const double cz = x.centreV(k);
            const auto spans = x.column(j, k);
            const double off = std::fabs(cy - 10);
            if (cz < 6 || off >= r) {
                ASSERT_EQ(spans.size(), 1u) << j << " " << k;
                EXPECT_EQ(spans[0].first, 0.0f);
                EXPECT_EQ(spans[0].second, 30.0f);
                continue;
            }
            ++cut;
            const double w = std::sqrt(r * r - off * off);
            ASSERT_EQ(spans.size(), 2u) << j << " " << k;
            EXPECT_EQ(spans[0].first, 0.0f);
            EXPECT_NEAR(spans[0].second, 8 - w, 1e-4) << j << " " << k;
            EXPECT_NEAR(spans[1].first, 22 + w, 1e-4) << j << " " << k;
            EXPECT_EQ(spans[1].second, 30.0f);
        }
    EXPECT_EQ(cut, 12 * 8);
    for (int i = 0; i < y.height; ++i)
        for (int k = 0; k < y.width; ++k) {
            const double cz = y.centreU(k);
            const double cx = y.centreV(i);
            const auto spans = y.column(k, i);
            const double off = cx < 8 ? 8 - cx : cx > 22 ? cx - 22 : 0.0;
            if (cz < 6 || off >= r) {
                ASSERT_EQ(spans.size(), 1u) << k << " " << i;
                EXPECT_EQ(spans[0].first, 0.0f);
                EXPECT_EQ(spans[0].second, 20.0f);
                continue;
            }
            const double w = std::sqrt(r * r - off * off);
            ASSERT_EQ(spans.size(), 2u) << k << " " << i;
            EXPECT_NEAR(spans[0].second, 10 - w, 1e-4) << k << " " << i;
            EXPECT_NEAR(spans[1].first, 10 + w, 1e-4) << k << " " << i;
        }
}

TEST_F(DexelSideTest, LatticePointsAgreeWithTheMainGrid)
{
    ASSERT_TRUE(triDexel(0, 0, 0, 20, 16, 10, 0.5f));
    const std::vector<float> ball = ballProfile(1.5f, 6.0f);
    ASSERT_EQ(tp_dexel_profiles(stock, ball.data(), 1), 1);
    std::mt19937 rng(41);
    std::uniform_real_distribution<float> x(-1.0f, 21.0f);
    std::uniform_real_distribution<float> y(-1.0f, 17.0f);
    std::uniform_real_distribution<float> z(3.0f, 11.0f);
    int material = 0;
    for (int n = 0; n < 14; ++n) {
        float a[3] = {x(rng), y(rng), z(rng)};
        float b[3] = {x(rng), y(rng), z(rng)};
        if (n % 4 == 1)
            b[2] = a[2]; // level
        if (n % 4 == 2) {
            b[0] = a[0]; // plunge
            b[1] = a[1];
        }
        if (n % 7 == 6) {
            const float axis[3] = {0, 0, 1};
            ASSERT_EQ(tp_dexel_cut_profile(stock, a, b, 0, axis), 1);
        } else {
            ASSERT_EQ(tp_dexel_cut(stock, a, b, n % 2, 2.0f + static_cast<float>(n % 3), 8.0f), 1);
        }
    }
    const int checked = checkLattice(0.02f, material);
    EXPECT_GT(checked, 20000);
    EXPECT_GT(material, 2000);
    EXPECT_LT(material, checked - 2000);
}

TEST_F(DexelSideTest, NinthSpanJoinsTheNarrowestGap)
{
    // Plunges of radius 0.3 through the row of X columns at y = 5.25 (its centre) cut every such
    // column; neighbouring rows lie 0.5 away and are not reached.
    ASSERT_TRUE(triDexel(0, 0, 0, 20, 10, 4, 0.5f));
    // The fourth plunge is narrower, so the gap it leaves is the narrowest.
    const float xs[8] = {2, 4, 6.5f, 8.5f, 11, 13, 15.5f, 17.5f};
    for (int i = 0; i < 8; ++i) {
        const float a[3] = {xs[i], 5.25f, 8};
        const float b[3] = {xs[i], 5.25f, -1};
        ASSERT_EQ(tp_dexel_cut(stock, a, b, 0, i == 3 ? 0.4f : 0.6f, 20), 1);
        if (i == 6) {
            ASSERT_EQ(softFaults(stock), 0u);
        }
    }
    const SideCopy x = readSide(0);
    ASSERT_TRUE(x.ok);
    // Nine spans when the last plunge cuts: the gap of 0.4 the fourth plunge left closes.
    EXPECT_EQ(softFaults(stock), static_cast<std::uint32_t>(x.height));
    for (int k = 0; k < x.height; ++k) {
        const auto spans = x.column(10, k);
        ASSERT_EQ(spans.size(), 8u) << k;
        EXPECT_EQ(spans[0].first, 0.0f);
        EXPECT_NEAR(spans[0].second, 2 - 0.3, 1e-5);
        EXPECT_NEAR(spans[1].first, 2 + 0.3, 1e-5);
        EXPECT_NEAR(spans[3].first, 6.5 + 0.3, 1e-5);
        EXPECT_NEAR(spans[3].second, 11 - 0.3, 1e-5);
        EXPECT_NEAR(spans[4].first, 11 + 0.3, 1e-5);
        EXPECT_EQ(spans[7].second, 20.0f);
        EXPECT_EQ(x.column(9, k).size(), 1u);
        EXPECT_EQ(x.column(11, k).size(), 1u);
    }
}

TEST_F(DexelSideTest, AFaultedStockKeepsItsSideColumns)
{
    ASSERT_TRUE(triDexel(0, 0, 0, 10, 10, 5, 0.5f));
    const SideCopy before = readSide(0);
    setStatusError(16);
    const float a[3] = {1, 5, 2};
    const float b[3] = {9, 5, 2};
    ASSERT_EQ(tp_dexel_cut(stock, a, b, 1, 4, 10), 1);
    const SideCopy after = readSide(0);
    ASSERT_TRUE(before.ok && after.ok);
    EXPECT_EQ(before.counts, after.counts);
    EXPECT_EQ(before.spans, after.spans);
}

TEST_F(DexelSideTest, TileListsHoldTheRecordsThatCoverEachTile)
{
    velmo::SideGrid side; // columns along X over y 0..40, z 0..20 at pitch 1: 3 x 2 tiles
    side.width = 40;
    side.height = 20;
    const float min[3] = {0, 0, 0};
    const float max[3] = {40, 20, 50};
    std::memcpy(side.min, min, sizeof min);
    std::memcpy(side.max, max, sizeof max);
    auto record = [](float y0, float y1, float z0, float z1) {
        velmo::CutRecord r;
        r.boxMin[0] = 0;
        r.boxMax[0] = 10;
        r.boxMin[1] = y0;
        r.boxMax[1] = y1;
        r.boxMin[2] = z0;
        r.boxMax[2] = z1;
        return r;
    };
    const velmo::CutRecord records[] = {
        record(20, 35, 2, 5),           // tiles u 1..2, v 0
        record(41, 60, 2, 5),           // beside the grid in y: none
        record(-1e9f, 1e9f, 18, 1e12f), // all of u, v 1 only: bounds far outside clamp
        record(3, 4, -8, -1),           // below the grid in z: none
        record(15.5f, 16.5f, 0, 20),    // u 0..1, v 0..1
    };
    std::vector<std::uint32_t> tiles;
    std::vector<std::uint32_t> list;
    velmo::sideTileLists(side, 0, 1.0f, records, 5, tiles, list);
    const std::vector<std::uint32_t> expectedTiles = {0, 0, 0, 1, 1, 0, 1, 2, 2, 0, 3, 1,
                                                      0, 1, 4, 2, 1, 1, 6, 2, 2, 1, 8, 1};
    const std::vector<std::uint32_t> expectedList = {4, 0, 4, 0, 2, 4, 2, 4, 2};
    EXPECT_EQ(tiles, expectedTiles);
    EXPECT_EQ(list, expectedList);
}

TEST_F(DexelSideTest, CheckpointsKeepTheSideColumns)
{
    ASSERT_TRUE(triDexel(0, 0, 0, 12, 10, 6, 0.5f));
    const float a[3] = {2, 3, 3};
    const float b[3] = {10, 7, 2};
    ASSERT_EQ(tp_dexel_cut(stock, a, b, 1, 3, 8), 1);
    const SideCopy x = readSide(0);
    const SideCopy y = readSide(1);
    DexelCheckpoint* checkpoint = tp_dexel_checkpoint(stock);
    ASSERT_NE(checkpoint, nullptr);
    const float c[3] = {1, 8, 1};
    const float d[3] = {11, 2, 4};
    ASSERT_EQ(tp_dexel_cut(stock, c, d, 0, 4, 8), 1);
    EXPECT_NE(readSide(0).spans, x.spans);
    ASSERT_EQ(tp_dexel_restore(stock, checkpoint), 1);
    const SideCopy x2 = readSide(0);
    const SideCopy y2 = readSide(1);
    EXPECT_EQ(x2.counts, x.counts);
    EXPECT_EQ(x2.spans, x.spans);
    EXPECT_EQ(y2.counts, y.counts);
    EXPECT_EQ(y2.spans, y.spans);
    tp_dexel_checkpoint_destroy(checkpoint);

    // A checkpoint of the same stock without side grids turns them off when restored.
    ASSERT_EQ(tp_dexel_set_tri_dexel(stock, 0), 1);
    ASSERT_TRUE(initialize(0, 0, 0, 12, 10, 6, 0.5f));
    DexelCheckpoint* plain = tp_dexel_checkpoint(stock);
    ASSERT_NE(plain, nullptr);
    // The same stock generation is needed, so the side grids are brought back by hand here.
    ASSERT_EQ(tp_dexel_set_tri_dexel(stock, 1), 1);
    ASSERT_TRUE(velmo::dexelSetUpSideGrids(*stock));
    int size[2];
    ASSERT_EQ(tp_dexel_side_grid(stock, 0, size, nullptr), 1);
    ASSERT_EQ(tp_dexel_restore(stock, plain), 1);
    EXPECT_EQ(tp_dexel_side_grid(stock, 0, size, nullptr), 0);
    tp_dexel_checkpoint_destroy(plain);
}

TEST_F(DexelSideTest, MeshCarveReachesTheSideGrids)
{
    ASSERT_TRUE(triDexel(0, 0, 0, 10, 10, 6, 0.5f));
    // A closed cube from (2, 3, 1) to (8, 7, 5), two triangles per face, facing out.
    const float lo[3] = {2, 3, 1};
    const float hi[3] = {8, 7, 5};
    auto corner = [&](int k) {
        return std::array<float, 3>{(k & 1) ? hi[0] : lo[0], (k & 2) ? hi[1] : lo[1], (k & 4) ? hi[2] : lo[2]};
    };
    const int faces[6][4] = {{0, 2, 3, 1}, {4, 5, 7, 6}, {0, 1, 5, 4}, {2, 6, 7, 3}, {0, 4, 6, 2}, {1, 3, 7, 5}};
    std::vector<float> triangles;
    for (const auto& f : faces)
        for (int k : {f[0], f[1], f[2], f[0], f[2], f[3]}) {
            const auto p = corner(k);
            triangles.insert(triangles.end(), p.begin(), p.end());
        }
    ASSERT_EQ(tp_dexel_initialize_mesh(stock, triangles.data(), triangles.size() / 9), 1);
    const SideCopy x = readSide(0);
    const SideCopy y = readSide(1);
    ASSERT_TRUE(x.ok && y.ok);
    int inside = 0;
    for (int k = 0; k < x.height; ++k)
        for (int j = 0; j < x.width; ++j) {
            const auto spans = x.column(j, k);
            const bool in = x.centreU(j) > 3 && x.centreU(j) < 7 && x.centreV(k) > 1 && x.centreV(k) < 5;
            ASSERT_EQ(spans.size(), in ? 1u : 0u) << j << " " << k;
            if (!in)
                continue;
            ++inside;
            EXPECT_FLOAT_EQ(spans[0].first, 2);
            EXPECT_FLOAT_EQ(spans[0].second, 8);
        }
    EXPECT_EQ(inside, 8 * 8);
    for (int i = 0; i < y.height; ++i)
        for (int k = 0; k < y.width; ++k) {
            const auto spans = y.column(k, i);
            const bool in = y.centreU(k) > 1 && y.centreU(k) < 5 && y.centreV(i) > 2 && y.centreV(i) < 8;
            ASSERT_EQ(spans.size(), in ? 1u : 0u) << k << " " << i;
            if (in) {
                EXPECT_FLOAT_EQ(spans[0].first, 3);
                EXPECT_FLOAT_EQ(spans[0].second, 7);
            }
        }
}

// An arc record (as the batched cut makes them) against a march of the exact point test: a flat
// cutter of radius r whose tip runs a quarter circle of radius R about c at height z0 holds a point
// when the point lies within r of the arc in xy and between z0 and z0 + length.
TEST_F(DexelSideTest, ArcRecordCutsTheRingOfItsSector)
{
    ASSERT_TRUE(triDexel(0, 0, 0, 24, 24, 8, 0.4f));
    const double cx = 10, cy = 9, R = 8, r = 1.5, z0 = 3, len = 10;
    for (int kind : {0, 1}) {
        ASSERT_TRUE(initialize(0, 0, 0, 24, 24, 8, 0.4f));
        velmo::CutRecord rec;
        const float e[16] = {float(cx + R), float(cy), float(z0),  float(cx), float(cy + R), float(z0),
                             float(kind),   float(r),  float(len), 1.0f,      0.0f,          0.0f,
                             1.0f,          float(cx), float(cy),  0.0f};
        std::memcpy(rec.entries, e, sizeof e);
        const float boxMin[3] = {float(cx - r), float(cy - r), float(z0)};
        const float boxMax[3] = {float(cx + R + r), float(cy + R + r), float(z0 + len)};
        std::memcpy(rec.boxMin, boxMin, sizeof boxMin);
        std::memcpy(rec.boxMax, boxMax, sizeof boxMax);
        ASSERT_TRUE(velmo::dexelCutSideGrids(*stock, &rec, 1));
        auto inside = [&](double x, double y, double z) {
            if (z < z0 || z > z0 + len)
                return false;
            double rad = r;
            if (kind == 1 && z < z0 + r)
                rad = std::sqrt(std::max(0.0, r * r - (z0 + r - z) * (z0 + r - z)));
            const double qx = x - cx, qy = y - cy;
            double distance;
            if (qx >= 0 && qy >= 0)
                distance = std::fabs(std::hypot(qx, qy) - R);
            else
                distance = std::min(std::hypot(x - cx - R, y - cy), std::hypot(x - cx, y - cy - R));
            return distance <= rad;
        };
        for (int axis : {0, 1}) {
            const SideCopy side = readSide(axis);
            ASSERT_TRUE(side.ok);
            int columnsCut = 0;
            for (int j = 0; j < side.height; ++j)
                for (int i = 0; i < side.width; ++i) {
                    // The column's line in machine coordinates and its marched removed pieces.
                    const double u = side.centreU(i), v = side.centreV(j);
                    auto at = [&](double t) { return axis == 0 ? inside(t, u, v) : inside(v, t, u); };
                    std::vector<std::pair<double, double>> removed;
                    const double step = 0.001;
                    bool was = false;
                    const double from0 = std::max<double>(side.box[2], (axis == 0 ? cx : cy) - r - 0.1);
                    const double to0 = std::min<double>(side.box[5], (axis == 0 ? cx : cy) + R + r + 0.1);
                    for (double t = from0; t <= to0; t += step) {
                        const bool now = at(t);
                        if (now && !was)
                            removed.push_back({t, t});
                        if (now)
                            removed.back().second = t;
                        was = now;
                    }
                    std::vector<std::pair<double, double>> kept;
                    double from = side.box[2];
                    for (const auto& piece : removed) {
                        if (piece.first > from + 1e-9)
                            kept.push_back({from, piece.first});
                        from = piece.second;
                    }
                    if (from < side.box[5] - 1e-9)
                        kept.push_back({from, side.box[5]});
                    const auto spans = side.column(i, j);
                    columnsCut += removed.empty() ? 0 : 1;
                    // A piece thinner than the march step may be seen or not.
                    if (spans.size() != kept.size()) {
                        bool thin = false;
                        for (const auto& p : removed)
                            thin = thin || p.second - p.first < 0.01;
                        for (const auto& p : kept)
                            thin = thin || p.second - p.first < 0.01;
                        EXPECT_TRUE(thin) << "kind " << kind << " axis " << axis << " column " << i << " " << j;
                        continue;
                    }
                    for (std::size_t s = 0; s < spans.size(); ++s) {
                        EXPECT_NEAR(spans[s].first, kept[s].first, 2e-3) << kind << axis << " " << i << " " << j;
                        EXPECT_NEAR(spans[s].second, kept[s].second, 2e-3) << kind << axis << " " << i << " " << j;
                    }
                }
            EXPECT_GT(columnsCut, 50) << "kind " << kind << " axis " << axis;
        }
    }
}

constexpr float nan = std::numeric_limits<float>::quiet_NaN();

// Motion records with their arc table: a planar arc or helix names its centre, a straight motion none.
struct ArcProgram {
    std::vector<float> motions;
    std::vector<float> arcs;
    void add(const std::vector<float>& m, float cx = nan, float cy = nan)
    {
        motions.insert(motions.end(), m.begin(), m.end());
        arcs.insert(arcs.end(), {cx, cy, nan});
    }
};

// The batched cut reaches the side grids too: a program of straight sweeps, planar arcs, a helix and
// a half-done arc, advanced in steps and caught up, leaves every lattice point material in all three
// grids or in none; the straight sweeps alone leave the side columns the immediate cuts leave.
TEST_F(DexelSideTest, AdvancedProgramCutsTheSideGrids)
{
    ASSERT_TRUE(stock->recordCutProgram) << tp_dexel_error();
    ASSERT_TRUE(triDexel(0, 0, 0, 20, 20, 10, 0.5f));
    ArcProgram p;
    p.add(motionRecord(-2, 3, 8, 14, 4, 7.5f, 0, 3, 10));
    p.add(motionRecord(14, 4, 7.5f, 16, 10, 7, 1, 3, 10));
    p.add(motionRecord(16, 10, 7, 10, 16, 7, 0, 3, 8), 10, 10); // planar quarter arc
    p.add(motionRecord(10, 16, 6, 4, 10, 6, 1, 3, 8), 10, 10);  // planar, ball
    p.add(motionRecord(4, 10, 6, 10, 4, 4, 1, 3, 8), 10, 10);   // helix
    p.add(motionRecord(10, 4, 4, 16, 10, 4, 0, 2, 8), 10, 10);  // advanced part way
    const std::size_t count = p.motions.size() / 14;
    ASSERT_EQ(tp_dexel_program(stock, p.motions.data(), count), 1);
    ASSERT_EQ(tp_dexel_program_arcs(stock, p.arcs.data(), count), 1);
    float out[4];
    double total = 0;
    for (std::size_t i = 0; i < count; ++i) {
        const float* m = &p.motions[i * 14];
        total += std::hypot(m[3] - m[0], m[4] - m[1], m[5] - m[2]);
    }
    for (int step = 1; step <= 7; ++step) {
        ASSERT_EQ(tp_dexel_advance(stock, total * step / 8, out), 1);
        ASSERT_EQ(tp_dexel_catch_up(stock, step % 2 ? ~std::uint64_t{0} : 1, nullptr), 1);
    }
    ASSERT_EQ(tp_dexel_catch_up(stock, ~std::uint64_t{0}, nullptr), 1);
    ASSERT_EQ(stock->sideGridsReady, 1) << tp_dexel_error();
    int material = 0;
    const int checked = checkLattice(0.03f, material);
    EXPECT_GT(checked, 25000);
    EXPECT_GT(material, 3000);
    EXPECT_LT(material, checked - 3000);

    // Straight sweeps queued and applied against the same sweeps cut at once.
    DexelStock* twin = tp_dexel_create();
    ASSERT_NE(twin, nullptr);
    ASSERT_EQ(tp_dexel_set_tri_dexel(twin, 1), 1);
    const float min[3] = {0, 0, 0};
    const float max[3] = {20, 20, 10};
    ASSERT_EQ(tp_dexel_initialize(twin, min, max, 0.5f), 1);
    ASSERT_TRUE(initialize(0, 0, 0, 20, 20, 10, 0.5f));
    ASSERT_EQ(tp_dexel_program(stock, p.motions.data(), 2), 1);
    ASSERT_EQ(tp_dexel_advance(stock, 1e9, out), 1);
    ASSERT_EQ(tp_dexel_catch_up(stock, ~std::uint64_t{0}, nullptr), 1);
    for (int i = 0; i < 2; ++i) {
        const float* m = &p.motions[static_cast<std::size_t>(i) * 14];
        ASSERT_EQ(tp_dexel_cut(twin, m, m + 3, static_cast<int>(m[8]), m[6], m[7]), 1);
    }
    for (int axis : {0, 1}) {
        const SideCopy queued = readSide(axis);
        const SideCopy immediate = readSide(axis, twin);
        ASSERT_TRUE(queued.ok && immediate.ok);
        ASSERT_EQ(queued.counts, immediate.counts) << axis;
        for (std::size_t c = 0; c < queued.counts.size(); ++c)
            for (std::uint32_t k = 0; k < 2 * queued.counts[c]; ++k)
                EXPECT_NEAR(queued.spans[c * 16 + k], immediate.spans[c * 16 + k], 1e-5) << axis << " " << c;
    }
    tp_dexel_destroy(twin);
}

// The side cut reads the tile tops only around the sweeps' boxes and drops the profile and arc
// solvers from lists that hold none: sweeps at every border and corner of a grid whose sides are no
// whole number of tiles, one outside it, one on a tile edge, a batch of straight sweeps, a batch with
// arcs and an immediate profile sweep leave the side columns exactly as the full solver does on a
// twin stock, and every lattice point material in all three grids or in none.
TEST_F(DexelSideTest, BorderSweepsAndLeanListsMatchTheFullSideCut)
{
    ASSERT_TRUE(stock->recordCutProgram) << tp_dexel_error();
    DexelStock* twin = tp_dexel_create();
    ASSERT_NE(twin, nullptr);
    twin->sideCutLeanFailed[0] = 1;
    twin->sideCutLeanFailed[1] = 1;
    struct Straight {
        float a[3];
        float b[3];
        int kind;
        float diameter;
    };
    const Straight straights[] = {
        {{-3, 1, 6}, {26, 1, 6}, 0, 4},                // along the low y border, past both ends
        {{1, -2, 7}, {1, 20, 5}, 1, 3},                // along the low x border, descending
        {{22.8f, 17.5f, 12}, {22.8f, 17.5f, 4}, 0, 2}, // plunge in the far corner
        {{24, -1, 8}, {-1, 19, 8.5f}, 1, 5},           // corner to corner
        {{30, 30, 5}, {40, 40, 5}, 0, 4},              // wholly outside
        {{12, 4, 9}, {12, 14, 3}, 1, 1.5f},            // on the edge between two tiles
        {{20, 17.9f, 2}, {3, 17.9f, 9}, 0, 3},         // along the high y border, rising
    };
    ArcProgram p;
    p.add(motionRecord(-2, 16, 7, 25, 16.5f, 7, 0, 3, 10));
    p.add(motionRecord(25, 16.5f, 7, 22, 3, 6, 1, 2, 10));
    p.add(motionRecord(22, 3, 6, 17, 8, 6, 0, 3, 8), 17, 3);    // planar arc about a centre on the border
    p.add(motionRecord(17, 8, 6, 12, 3, 4, 1, 2.5f, 8), 17, 3); // helix
    const std::size_t straightMotions = 2;
    const std::vector<float> ball = ballProfile(1.5f, 6.0f);
    for (DexelStock* s : {stock, twin}) {
        const float min[3] = {0, 0, 0};
        const float max[3] = {23.3f, 17.9f, 10};
        ASSERT_EQ(tp_dexel_set_tri_dexel(s, 1), 1);
        ASSERT_EQ(tp_dexel_initialize(s, min, max, 0.25f), 1);
        ASSERT_EQ(tp_dexel_profiles(s, ball.data(), 1), 1);
        for (const Straight& c : straights)
            ASSERT_EQ(tp_dexel_cut(s, c.a, c.b, c.kind, c.diameter, 10.0f), 1);
        const std::size_t count = p.motions.size() / 14;
        ASSERT_EQ(tp_dexel_program(s, p.motions.data(), count), 1);
        ASSERT_EQ(tp_dexel_program_arcs(s, p.arcs.data(), count), 1);
        double straightLength = 0;
        double total = 0;
        for (std::size_t i = 0; i < count; ++i) {
            const float* m = &p.motions[i * 14];
            total += std::hypot(m[3] - m[0], m[4] - m[1], m[5] - m[2]);
            if (i + 1 == straightMotions)
                straightLength = total;
        }
        float out[4];
        ASSERT_EQ(tp_dexel_advance(s, straightLength, out), 1);
        ASSERT_EQ(tp_dexel_catch_up(s, ~std::uint64_t{0}, nullptr), 1);
        ASSERT_EQ(tp_dexel_advance(s, total, out), 1);
        ASSERT_EQ(tp_dexel_catch_up(s, ~std::uint64_t{0}, nullptr), 1);
        const float a[3] = {23, 9, 8};
        const float b[3] = {15, 18.5f, 6.5f};
        const float axis[3] = {0, 0, 1};
        ASSERT_EQ(tp_dexel_cut_profile(s, a, b, 0, axis), 1);
        ASSERT_EQ(s->sideGridsReady, 1) << tp_dexel_error();
    }
    EXPECT_TRUE(stock->sideCutLean[0] && stock->sideCutLean[1]);
    EXPECT_FALSE(twin->sideCutLean[0] || twin->sideCutLean[1]);
    for (int axis : {0, 1}) {
        const SideCopy lean = readSide(axis);
        const SideCopy full = readSide(axis, twin);
        ASSERT_TRUE(lean.ok && full.ok);
        EXPECT_EQ(lean.counts, full.counts) << axis;
        EXPECT_EQ(lean.spans, full.spans) << axis;
    }
    tp_dexel_destroy(twin);
    int material = 0;
    const int checked = checkLattice(0.03f, material);
    EXPECT_GT(checked, 100000);
    EXPECT_GT(material, 10000);
    EXPECT_LT(material, checked - 10000);
}

} // namespace
