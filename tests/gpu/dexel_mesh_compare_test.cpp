// The surface mesh coloured by the stock compare: vertex deviations read back against planes at
// known offsets, the compare key that makes levels unusable, band borders that stop merged runs
// (against a CPU model of the flat top) and the band colours of the level draw read back as pixels.
#include <GL/gl.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <cstring>
#include <map>
#include <vector>

#include "dexel_test_support.h"
#include "gpu/dexel/mesh/surface_mesh.h"
#include "gpu/gl/gl_entries.h"
#include "gpu/gl/gl_limits.h"
#include "platform/gl/gl_platform.h"
#include "surface_mesh_test_support.h"
#include "testing/lattice_model.h"

using namespace velmo;
using namespace velmo::test;

namespace {

constexpr int cellMeanMode = 1 | 4 | 8; // merging and sharp edges off: vertices at their cell means
constexpr int mergeMode = 1 | 8;        // merging on, sharp edges off

using Triangle = std::array<float, 9>;

// The plane z = c + slope x facing up, far wider than any stock here.
std::vector<float> planeTarget(float c, float slope = 0.0f)
{
    const float w = 200.0f;
    auto z = [&](float x) { return c + slope * x; };
    const Triangle a{-w, -w, z(-w), w, -w, z(w), w, w, z(w)};
    const Triangle b{-w, -w, z(-w), w, w, z(w), -w, w, z(-w)};
    std::vector<float> list(a.begin(), a.end());
    list.insert(list.end(), b.begin(), b.end());
    return list;
}

// The plane y = c facing -y: the part lies towards +y.
std::vector<float> frontPlaneTarget(float c)
{
    const float w = 200.0f;
    const Triangle a{-w, c, -w, w, c, -w, w, c, w};
    const Triangle b{-w, c, -w, w, c, w, -w, c, w};
    std::vector<float> list(a.begin(), a.end());
    list.insert(list.end(), b.begin(), b.end());
    return list;
}

using Report = MeshReport;

// Band colours: red, green, blue, yellow and cyan for bands 0 to 4.
constexpr float bandColours[20] = {1, 0, 0, 1, 0, 1, 0, 1, 0, 0, 1, 1, 1, 1, 0, 1, 0, 1, 1, 1};

int band(double d, double t, double c)
{
    if (d < -t)
        return c > 0 && d < -c ? 0 : 1;
    if (d <= t)
        return 2;
    return c > 0 && d > c ? 4 : 3;
}

class MeshCompareTest : public DexelTest {
protected:
    void SetUp() override
    {
        DexelTest::SetUp();
        if (HasFatalFailure())
            return;
        ASSERT_TRUE(stockCompareSupported());
    }

    void compareOn(const std::vector<float>& target, float tolerance = 0.05f, float coarse = 0.5f)
    {
        ASSERT_TRUE(dexelUploadTarget(*stock, target.data(), target.size() / 9));
        stock->compareActive = 1;
        stock->stockTolerance = tolerance;
        stock->stockCoarse = coarse;
        std::copy(std::begin(bandColours), std::end(bandColours), stock->stockBands);
        stock->stockShown = 31;
    }

    Report report(int type = 0) { return meshReport(stock, type); }
    QuadMesh readMesh() { return readSurfaceMesh(stock); }

    std::vector<float> readDeviations()
    {
        const auto vertices = static_cast<std::uint64_t>(report()[1]);
        std::vector<float> out(vertices, 0.0f);
        EXPECT_EQ(tp_dexel_read_surface_mesh_deviations(stock, out.data(), vertices), 1);
        return out;
    }
};

TEST_F(MeshCompareTest, DeviationsOfABoxAgainstAFlatTarget)
{
    // Tolerance 0.05 and coarse step 0.5: reach 1. The box top is at z = 5.
    struct Case {
        float plane;
        double top; // the deviation of the top face's vertices
    };
    const Case cases[] = {{4.8f, 0.2}, {4.98f, 0.02}, {5.3f, -0.3}, {3.5f, 1.0}, {6.5f, -1.0}};
    ASSERT_TRUE(initialize(0, 0, 0, 12, 9, 5, 1.0f));
    ASSERT_EQ(tp_dexel_set_surface_mesh(stock, cellMeanMode), 1);
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "plane at z " << c.plane);
        compareOn(planeTarget(c.plane));
        const Report r = report(1);
        EXPECT_EQ(r[12], 1.0) << "every patch carries deviations";
        EXPECT_EQ(r[6], 24.0 * r[1] + 16.0 * r[8]);
        EXPECT_GE(r[13], 0.0);
        const QuadMesh mesh = readMesh();
        const std::vector<float> deviation = readDeviations();
        std::vector<std::uint8_t> used(deviation.size(), 0);
        for (std::int32_t v : mesh.indices)
            used[v] = 1;
        int top = 0;
        int near = 0;
        for (std::size_t v = 0; v < deviation.size(); ++v) {
            if (!used[v])
                continue;
            const auto p = mesh.at(static_cast<std::int32_t>(v));
            const double offset = static_cast<double>(p[2]) - c.plane;
            const float d = deviation[v];
            ASSERT_TRUE(std::isfinite(d)) << v;
            if (std::fabs(offset) <= 1.0 - 1e-3) {
                // Within reach the nearest target point lies straight below or above.
                EXPECT_NEAR(d, offset, 1e-4) << p[0] << " " << p[1] << " " << p[2];
                ++near;
            } else {
                EXPECT_NEAR(std::fabs(d), 1.0, 1e-6) << "beyond reach the reach itself";
            }
            if (p[2] == 5.0f && p[0] > 1.0f && p[0] < 11.0f && p[1] > 1.0f && p[1] < 8.0f) {
                EXPECT_NEAR(d, c.top, 1e-4) << p[0] << " " << p[1];
                ++top;
            }
        }
        // Top cells have their means at x = 1 .. 11 and y = 1 .. 8; the filter keeps x 2 .. 10, y 2 .. 7.
        EXPECT_EQ(top, 9 * 6);
        if (std::fabs(c.top) < 1.0) {
            EXPECT_GT(near, top);
        }
    }
}

TEST_F(MeshCompareTest, APatchedLevelKeepsItsDeviations)
{
    ASSERT_TRUE(initialize(0, 0, 0, 150, 40, 10, 1.0f));
    compareOn(planeTarget(9.6f));
    ASSERT_EQ(report(1)[12], 1.0);
    // A batched pass lowers the top to 9.2 around x 20 only: one chunk of the three is patched.
    const float program[14] = {15.2f, 20.3f, 9.2f, 25.4f, 20.3f, 9.2f, 6.0f, 30.0f, 0, 1, 0, 0, 1, 0};
    ASSERT_EQ(tp_dexel_program(stock, program, 1), 1);
    float out[4];
    ASSERT_EQ(tp_dexel_advance(stock, 1e9, out), 1);
    const Report r = report(2);
    EXPECT_EQ(r[3], 1.0) << "patched, not rebuilt";
    EXPECT_EQ(r[14], 2.0);
    EXPECT_EQ(r[12], 1.0);
    double bytes = 0.0;
    for (const MeshPatch& p : stock->meshLevels[0].patches) {
        EXPECT_EQ(p.hasDeviations, 1);
        bytes += 24.0 * static_cast<double>(p.vertexCount) + 16.0 * static_cast<double>(p.quadCount);
    }
    EXPECT_EQ(r[6], bytes);
    const QuadMesh mesh = readMesh();
    const std::vector<float> deviation = readDeviations();
    int floor = 0;
    int top = 0;
    for (std::int32_t v : mesh.indices) {
        const auto p = mesh.at(v);
        // Within reach the nearest target point lies straight below or above.
        if (std::fabs(p[2] - 9.6f) < 0.999f) {
            EXPECT_NEAR(deviation[v], p[2] - 9.6f, 1e-4f) << p[0] << " " << p[1] << " " << p[2];
        }
        floor += std::fabs(p[2] - 9.2f) < 1e-4f;
        top += p[2] == 10.0f && p[0] > 64.0f;
    }
    EXPECT_GT(floor, 0);
    EXPECT_GT(top, 0);
}

TEST_F(MeshCompareTest, ACompareChangeMakesTheLevelsUnusableUntilRebuilt)
{
    ASSERT_TRUE(initialize(0, 0, 0, 20, 14, 5, 1.0f));
    const Report plain = report(1);
    ASSERT_EQ(plain[3], 1.0);
    std::vector<float> deviations(static_cast<std::size_t>(plain[1]) + 1, -7.0f);
    EXPECT_EQ(tp_dexel_read_surface_mesh_deviations(stock, deviations.data(), deviations.size() - 1), 0)
        << "built without compare";
    EXPECT_EQ(plain[12], 0.0);
    EXPECT_EQ(plain[6], 20.0 * plain[1] + 16.0 * plain[8]);

    compareOn(planeTarget(4.8f));
    EXPECT_NE(dexelCompareKey(*stock), 0u);
    EXPECT_EQ(report()[7], 0.0) << "the compare went on";
    EXPECT_EQ(report(1)[3], 2.0);
    const auto vertices = static_cast<std::uint64_t>(report()[1]);
    for (std::uint64_t wrong : {vertices - 1, vertices + 1})
        EXPECT_EQ(tp_dexel_read_surface_mesh_deviations(stock, deviations.data(), wrong), 0);
    EXPECT_TRUE(std::all_of(deviations.begin(), deviations.end(), [](float f) { return f == -7.0f; }));

    struct Change {
        const char* what;
        void (*apply)(DexelStock&);
        bool stale;
    };
    const Change changes[] = {
        {"tolerance", [](DexelStock& s) { s.stockTolerance = 0.1f; }, true},
        {"coarse step", [](DexelStock& s) { s.stockCoarse = 0.6f; }, true},
        {"coarse step still below the tolerance", [](DexelStock& s) { s.stockCoarse = 0.05f; }, true},
        {"a coarse step that stays off", [](DexelStock& s) { s.stockCoarse = 0.01f; }, false},
        {"shown bands", [](DexelStock& s) { s.stockShown = 27; }, true},
        {"band colours", [](DexelStock& s) { s.stockBands[0] = 0.5f; }, false},
        {"compare off", [](DexelStock& s) { s.compareActive = 0; }, true},
        {"compare on again", [](DexelStock& s) { s.compareActive = 1; }, true},
    };
    double builds = report()[3];
    for (const Change& c : changes) {
        SCOPED_TRACE(c.what);
        const std::uint64_t before = dexelCompareKey(*stock);
        c.apply(*stock);
        EXPECT_EQ(dexelCompareKey(*stock) != before, c.stale);
        EXPECT_EQ(report()[7], c.stale ? 0.0 : 1.0);
        const Report r = report(1);
        builds += c.stale ? 1.0 : 0.0;
        EXPECT_EQ(r[3], builds);
        EXPECT_EQ(r[7], 1.0);
        EXPECT_EQ(r[12], stock->compareActive ? 1.0 : 0.0);
    }
    // A new upload of the same target is a new target.
    const std::vector<float> target = planeTarget(4.8f);
    ASSERT_TRUE(dexelUploadTarget(*stock, target.data(), target.size() / 9));
    EXPECT_EQ(report()[7], 0.0);
    EXPECT_EQ(report(1)[3], builds + 1.0);

    // Colour runs decide merged runs: new runs make the levels stale, the same runs again do not.
    const std::uint32_t runs[4] = {0, 0xff0000ffu, 5, 0x00ff00ffu};
    ASSERT_EQ(tp_dexel_color_runs(stock, runs, 2), 1);
    EXPECT_EQ(report()[7], 0.0);
    EXPECT_EQ(report(1)[3], builds + 2.0);
    ASSERT_EQ(tp_dexel_color_runs(stock, runs, 2), 1);
    EXPECT_EQ(report()[7], 1.0);
}

// Merged quads on the flat top of a box: runs along +x of equal keys, one quad each; MIXED quads
// alone. The top cells' vertices sit at their cell means (sharp edges off), at z = top.
struct TopModel {
    std::size_t quads = 0;
    std::size_t mixed = 0;
};

TopModel modelTopQuads(const LatticeModel& lattice, float top, double (*deviationAt)(const std::array<float, 3>&),
                       bool compare)
{
    std::map<std::array<int, 3>, std::uint32_t> keyOf; // flat top quads by edge point
    const std::uint32_t mixed = 0xfffffffeu;
    for (const LatticeQuad& q : lattice.quads()) {
        if (q.axis != 2 || !q.lowInside)
            continue;
        const auto cells = lattice.cells(q);
        std::array<std::array<float, 3>, 4> p;
        bool flat = true;
        for (int n = 0; n < 4; ++n) {
            p[n] = lattice.cellMean(cells[n]);
            flat = flat && std::fabs(p[n][2] - top) <= 1e-4f;
        }
        if (!flat)
            continue;
        std::uint32_t key = 0;
        if (std::fabs(p[0][1] - p[1][1]) > 1e-4f || std::fabs(p[3][1] - p[2][1]) > 1e-4f) {
            key = mixed;
        } else if (compare) {
            const int b = band(deviationAt(p[0]), 0.05, 0.5);
            key = static_cast<std::uint32_t>(b + 1) << 8;
            for (int n = 1; n < 4; ++n)
                if (band(deviationAt(p[n]), 0.05, 0.5) != b)
                    key = mixed;
        }
        keyOf[q.point] = key;
    }
    TopModel m;
    for (const auto& [point, key] : keyOf) {
        if (key == mixed) {
            ++m.quads;
            ++m.mixed;
            continue;
        }
        const auto before = keyOf.find({point[0] - 1, point[1], point[2]});
        if (before == keyOf.end() || before->second != key)
            ++m.quads;
    }
    return m;
}

TEST_F(MeshCompareTest, BandBordersStopMergedRunsOnAFlatFloor)
{
    // The top at z = 5 against the plane z = 4.6 + 0.02 x: deviations 0.38 at x = 1 down to 0.02 at
    // x = 19, band 3 up to x = 17 and band 2 from x = 18 on.
    ASSERT_TRUE(initialize(0, 0, 0, 20, 12, 5, 1.0f));
    ASSERT_EQ(tp_dexel_set_surface_mesh(stock, mergeMode), 1);
    auto deviationAt = [](const std::array<float, 3>& p) {
        return (static_cast<double>(p[2]) - 4.6 - 0.02 * p[0]) / std::sqrt(1.0 + 0.02 * 0.02);
    };
    const GridCopy g = readGrid(stock);
    ASSERT_TRUE(g.ok);
    const LatticeModel lattice(stock->grid.nx, stock->grid.ny, stock->grid.origin, stock->grid.maximum,
                               stock->grid.pitch, g.spans, g.counts, 0);
    auto topQuads = [&] {
        const QuadMesh mesh = readMesh();
        std::size_t n = 0;
        for (std::size_t q = 0; q < mesh.quads(); ++q) {
            bool onTop = true;
            for (int c = 0; c < 4; ++c)
                onTop = onTop && std::fabs(mesh.at(mesh.indices[4 * q + c])[2] - 5.0f) <= 1e-4f;
            n += onTop;
        }
        return n;
    };

    report(1);
    const std::size_t plain = topQuads();
    const TopModel plainModel = modelTopQuads(lattice, 5.0f, deviationAt, false);
    EXPECT_EQ(plain, plainModel.quads);

    compareOn(planeTarget(4.6f, 0.02f));
    report(1);
    const std::size_t banded = topQuads();
    const TopModel bandedModel = modelTopQuads(lattice, 5.0f, deviationAt, true);
    EXPECT_EQ(banded, bandedModel.quads);
    // Without compare each of the 10 rows of flat top quads is one run; with it a row is a run of
    // band 3, the quad from x = 17 to 18 alone, and a run of band 2.
    const std::size_t rows = plainModel.quads - plainModel.mixed;
    EXPECT_EQ(rows, 10u);
    EXPECT_EQ(bandedModel.quads, 3 * rows + plainModel.mixed);

    // With both bands hidden every vertex keeps the stock colour, and the rows merge again.
    stock->stockShown = 31 & ~(1 << 2) & ~(1 << 3);
    report(1);
    EXPECT_EQ(topQuads(), plain);
}

TEST_F(MeshCompareTest, DeviationsStayTheSameWhenThePassesSplitIntoManyDispatches)
{
    ASSERT_TRUE(initialize(0, 0, 0, 30, 20, 6, 1.0f));
    ASSERT_TRUE(tp_dexel_cut(stock, std::array<float, 3>{8.3f, 9.6f, 4.4f}.data(),
                             std::array<float, 3>{21.7f, 9.6f, 5.2f}.data(), 1, 5.0f, 30.0f) == 1);
    compareOn(planeTarget(5.1f, 0.01f));
    auto byPosition = [&] {
        const QuadMesh mesh = readMesh();
        const std::vector<float> deviation = readDeviations();
        std::map<std::array<std::int64_t, 3>, float> out;
        for (std::int32_t v : mesh.indices) {
            const auto p = mesh.at(v);
            out[{std::llround(p[0] * 1e4), std::llround(p[1] * 1e4), std::llround(p[2] * 1e4)}] = deviation[v];
        }
        return out;
    };
    report(1);
    const auto whole = byPosition();
    const std::uint64_t dispatches = stock->meshDispatches;
    gl::testFakeInteger(GL_MAX_COMPUTE_WORK_GROUP_COUNT, 2);
    report(3);
    gl::testResetSeam();
    EXPECT_GT(stock->meshDispatches, 20 * dispatches);
    EXPECT_EQ(byPosition(), whole);
}

TEST_F(MeshCompareTest, ColourRunsStopMergedRunsOnAFloor)
{
    // Two flat passes at z 8.2, records 0 and 1, meet at x 20.
    ASSERT_TRUE(initialize(0, 0, 0, 40, 20, 10, 1.0f));
    const float program[28] = {5.2f,  10.3f, 8.2f, 20.1f, 10.3f, 8.2f, 8.0f, 30.0f, 0, 1, 0, 0, 1, 0,
                               20.1f, 10.3f, 8.2f, 35.3f, 10.3f, 8.2f, 8.0f, 30.0f, 0, 1, 0, 0, 1, 0};
    ASSERT_EQ(tp_dexel_program(stock, program, 2), 1);
    float out[4];
    ASSERT_EQ(tp_dexel_advance(stock, 1e9, out), 1);
    const std::uint32_t red = 0xff0000ffu;
    const std::uint32_t green = 0x00ff00ffu;
    struct Floor {
        std::size_t quads = 0;
        std::size_t mergedRed = 0;
        std::size_t mergedGreen = 0;
    };
    auto floor = [&](const std::uint32_t* runs, std::uint64_t count) {
        EXPECT_EQ(tp_dexel_color_runs(stock, runs, count), 1);
        EXPECT_EQ(report()[7], 0.0) << "new runs make the level stale";
        report(1);
        const QuadMesh mesh = readMesh();
        // The colour word a record shows, 0 for the stock colour.
        auto colourOf = [&](std::int32_t v) {
            std::int32_t record;
            std::memcpy(&record, &mesh.positions[4 * v + 3], 4);
            std::uint32_t word = 0;
            for (std::uint64_t r = 0; r < count && record >= 0; ++r)
                if (runs[2 * r] <= static_cast<std::uint32_t>(record))
                    word = runs[2 * r + 1];
            return word;
        };
        Floor f;
        for (std::size_t q = 0; q < mesh.quads(); ++q) {
            float lo[2] = {1e9f, 1e9f};
            float hi[2] = {-1e9f, -1e9f};
            bool onFloor = true;
            bool oneColour = true;
            const std::uint32_t first = colourOf(mesh.indices[4 * q]);
            for (int c = 0; c < 4; ++c) {
                const std::int32_t v = mesh.indices[4 * q + c];
                const auto p = mesh.at(v);
                onFloor = onFloor && std::fabs(p[2] - 8.2f) < 1e-4f;
                oneColour = oneColour && colourOf(v) == first;
                for (int k = 0; k < 2; ++k) {
                    lo[k] = std::min(lo[k], p[k]);
                    hi[k] = std::max(hi[k], p[k]);
                }
            }
            if (!onFloor)
                continue;
            ++f.quads;
            const bool merged = hi[0] - lo[0] > 1.0f + 1e-4f || hi[1] - lo[1] > 1.0f + 1e-4f;
            // Corners of different colours: a quad of one lattice step, emitted alone.
            EXPECT_TRUE(oneColour || !merged) << lo[0] << " " << lo[1] << " " << hi[0] << " " << hi[1];
            if (merged && oneColour) {
                f.mergedRed += first == red;
                f.mergedGreen += first == green;
            }
        }
        return f;
    };
    const std::uint32_t oneColour[2] = {0, red};
    const std::uint32_t twoColours[4] = {0, red, 1, green};
    const Floor same = floor(oneColour, 1);
    const Floor split = floor(twoColours, 2);
    EXPECT_GT(same.mergedRed, 0u);
    EXPECT_EQ(same.mergedGreen, 0u);
    EXPECT_GT(split.mergedRed, 0u);
    EXPECT_GT(split.mergedGreen, 0u);
    EXPECT_GT(split.quads, same.quads);
}

class MeshCompareDrawTest : public MeshCompareTest {
protected:
    // Orthographic view from the front (machine -y): x 0 to 100 across, z 0 to 40 up.
    void SetUp() override
    {
        MeshCompareTest::SetUp();
        orthoFrontView(0.0, 100.0, 40.0);
    }
    void TearDown() override
    {
        resetView();
        MeshCompareTest::TearDown();
    }
};

TEST_F(MeshCompareDrawTest, TheLevelDrawShowsTheBandColours)
{
    ASSERT_TRUE(initialize(0, 0, 0, 100, 100, 20, 1.0f));
    ASSERT_EQ(tp_dexel_set_surface_mesh(stock, 2), 1); // build at once
    ASSERT_EQ(tp_dexel_set_surface_mesh_lod(stock, 0.0f, 0.0f), 1);
    const float base[4] = {0.8f, 0.6f, 0.4f, 1.0f};
    tp_dexel_color(stock, base);
    // The front face at y = 0 faces the viewer; lit along its normal (0, 0, 1) in the eye frame.
    const double shade = 0.35 + 0.65 / std::sqrt(0.3 * 0.3 + 0.7 * 0.7 + 1.0);
    struct Case {
        float plane; // the target's front plane y = plane; the part lies towards +y
        int shown;
        std::array<float, 3> colour;
    };
    // The front face lies 0.3 inside the part (band 1) or 0.7 inside (band 0), or 0.02 (band 2).
    const Case cases[] = {{-0.3f, 31, {0, 1, 0}},
                          {-0.7f, 31, {1, 0, 0}},
                          {-0.02f, 31, {0, 0, 1}},
                          {-0.3f, 31 & ~2, {base[0], base[1], base[2]}}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "plane " << c.plane << " shown " << c.shown);
        compareOn(frontPlaneTarget(c.plane));
        stock->stockShown = c.shown;
        glClearColor(0, 0, 0, 1);
        glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
        ASSERT_TRUE(dexelDrawSurfaceMesh(*stock)) << tp_dexel_error();
        const Report r = report();
        EXPECT_EQ(r[12], 1.0);
        EXPECT_GT(r[11], 0.0);
        // Pixel centres well inside the front face (z 0 to 20 is the lower half of the frame).
        for (const auto& [x, y] : {std::pair{3, 2}, std::pair{8, 4}, std::pair{12, 6}}) {
            const auto pixel = gl->pixel(x, y);
            for (int k = 0; k < 3; ++k)
                EXPECT_NEAR(pixel[k], std::lround(255.0 * c.colour[k] * shade), 2) << x << " " << y << " " << k;
        }
        EXPECT_EQ(gl->pixel(8, 12)[1], 0) << "nothing above the stock";
    }
    EXPECT_EQ(stock->meshBuilds, 4u) << "each target or shown-band change built the level anew";
}

std::chrono::steady_clock::time_point clockNow;
std::chrono::steady_clock::time_point testClock()
{
    return clockNow;
}

TEST_F(MeshCompareDrawTest, ADrawWaitsUntilTheCompareHasBeenStill)
{
    ASSERT_TRUE(initialize(0, 0, 0, 100, 100, 20, 1.0f));
    ASSERT_EQ(tp_dexel_set_surface_mesh_lod(stock, 0.0f, 0.0f), 1);
    stock->meshClock = &testClock;
    clockNow = stock->lastCutTime + std::chrono::seconds(5);
    ASSERT_TRUE(dexelDrawSurfaceMesh(*stock));
    EXPECT_EQ(stock->meshBuilds, 1u);

    compareOn(frontPlaneTarget(-0.3f));
    EXPECT_FALSE(dexelDrawSurfaceMesh(*stock)) << "the compare just changed";
    EXPECT_EQ(stock->meshBuilds, 1u);
    clockNow += std::chrono::milliseconds(200);
    EXPECT_FALSE(dexelDrawSurfaceMesh(*stock));
    clockNow += std::chrono::milliseconds(150);
    EXPECT_TRUE(dexelDrawSurfaceMesh(*stock));
    EXPECT_EQ(stock->meshBuilds, 2u);
    EXPECT_EQ(report()[12], 1.0);
    EXPECT_TRUE(dexelDrawSurfaceMesh(*stock));
    EXPECT_EQ(stock->meshBuilds, 2u) << "a still compare keeps its level";
}

} // namespace
