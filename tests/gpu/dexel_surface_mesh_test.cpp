// The GPU surface mesh against a CPU model of the lattice: lattice quads, vertices at the mean of
// their crossings, closedness, orientation and enclosed volume; levels, patches after cuts, the
// level of detail, the draw and the host entry points' refusals.
#include <GL/gl.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <limits>
#include <map>
#include <set>
#include <vector>

#include "dexel_test_support.h"
#include "gpu/dexel/mesh/surface_mesh.h"
#include "gpu/gl/gl_entries.h"
#include "platform/gl/gl_platform.h"
#include "testing/lattice_model.h"

using namespace velmo;
using namespace velmo::test;

namespace {

constexpr int modelMode = 1 | 4 | 8; // merging and sharp edges off: the mesh the model describes

struct Report {
    double v[19] = {};
    double operator[](int i) const { return v[i]; }
};

class SurfaceMeshTest : public DexelTest {
protected:
    void SetUp() override
    {
        DexelTest::SetUp();
        gl::testResetSeam();
    }
    void TearDown() override
    {
        gl::testResetSeam();
        meshTestQuadShortfall = 0;
        DexelTest::TearDown();
    }

    Report report(int type = 0)
    {
        Report r;
        EXPECT_EQ(tp_dexel_surface_mesh(stock, type, r.v, 19), 1) << tp_dexel_error();
        return r;
    }

    QuadMesh readMesh()
    {
        const Report r = report();
        QuadMesh m;
        const auto vertices = static_cast<std::uint64_t>(r[1]);
        const auto quads = static_cast<std::uint64_t>(r[8]);
        m.positions.assign(4 * vertices, 0.0f);
        m.normals.assign(vertices, 0);
        m.indices.assign(4 * quads, -1);
        EXPECT_EQ(tp_dexel_read_surface_mesh(stock, m.positions.data(), m.normals.data(), vertices, m.indices.data(),
                                             quads),
                  1);
        return m;
    }

    LatticeModel model(int level)
    {
        const GridCopy g = readGrid(stock);
        EXPECT_TRUE(g.ok);
        return LatticeModel(stock->grid.nx, stock->grid.ny, stock->grid.origin, stock->grid.maximum, stock->grid.pitch,
                            g.spans, g.counts, level);
    }

    // The model's mesh: one quad per lattice quad, corners at the cell means.
    static QuadMesh modelMesh(const LatticeModel& lattice)
    {
        QuadMesh m;
        std::map<std::array<int, 3>, std::int32_t> vertexOf;
        for (const LatticeQuad& q : lattice.quads()) {
            std::array<std::int32_t, 4> corners;
            const auto cells = lattice.cells(q);
            for (int c = 0; c < 4; ++c) {
                auto [it, added] = vertexOf.try_emplace(cells[c], static_cast<std::int32_t>(m.positions.size() / 4));
                if (added) {
                    const auto p = lattice.cellMean(cells[c]);
                    m.positions.insert(m.positions.end(), {p[0], p[1], p[2], 0.0f});
                }
                corners[c] = it->second;
            }
            // Counter-clockwise seen from outside: the normal points away from the material.
            const auto p0 = m.at(corners[0]);
            const auto p1 = m.at(corners[1]);
            const auto p2 = m.at(corners[2]);
            const auto p3 = m.at(corners[3]);
            const float u[3] = {p2[0] - p0[0], p2[1] - p0[1], p2[2] - p0[2]};
            const float w[3] = {p3[0] - p1[0], p3[1] - p1[1], p3[2] - p1[2]};
            const float n[3] = {u[1] * w[2] - u[2] * w[1], u[2] * w[0] - u[0] * w[2], u[0] * w[1] - u[1] * w[0]};
            if (q.lowInside ? n[q.axis] < 0.0f : n[q.axis] > 0.0f)
                std::swap(corners[1], corners[3]);
            m.indices.insert(m.indices.end(), corners.begin(), corners.end());
        }
        return m;
    }

    // The read-back level against the model at its stride, merging and sharp edges off.
    void expectModelMesh(int level)
    {
        SCOPED_TRACE(testing::Message() << "level " << level);
        const LatticeModel lattice = model(level);
        const QuadMesh expected = modelMesh(lattice);
        const Report r = report();
        const QuadMesh mesh = readMesh();
        EXPECT_EQ(r[0], static_cast<double>(expected.quads()));
        EXPECT_EQ(mesh.quads(), expected.quads());
        EXPECT_TRUE(closedAndOriented(mesh));
        std::string why;
        EXPECT_TRUE(sameQuads(mesh, expected, 1e-4f, &why)) << why;
        const double volume = divergenceVolume(mesh);
        EXPECT_GT(volume, 0.0);
        EXPECT_NEAR(volume, divergenceVolume(expected), 1e-5 * std::fabs(volume));
        for (std::int32_t index : mesh.indices)
            ASSERT_TRUE(index >= 0 && static_cast<double>(index) < r[1]);
    }

    bool cut(float x0, float y0, float z0, float x1, float y1, float z1, float diameter, int kind = 0)
    {
        const float a[3] = {x0, y0, z0};
        const float b[3] = {x1, y1, z1};
        return tp_dexel_cut(stock, a, b, kind, diameter, 50.0f) == 1;
    }
};

TEST_F(SurfaceMeshTest, BoxStockMatchesTheLatticeModel)
{
    ASSERT_TRUE(initialize(0, 0, 0, 10, 7, 5, 1.0f));
    ASSERT_EQ(tp_dexel_set_surface_mesh(stock, modelMode), 1);
    const Report built = report(1);
    EXPECT_EQ(built[3], 1.0);
    EXPECT_EQ(built[7], 1.0);
    EXPECT_EQ(built[14], 1.0);
    expectModelMesh(0);
}

TEST_F(SurfaceMeshTest, PlungeAcrossAChunkSeamMatchesTheModel)
{
    // 100 x 90 columns: chunks of 64 columns meet at x = 64 and y = 64.
    ASSERT_TRUE(initialize(0, 0, 0, 100, 90, 20, 1.0f));
    ASSERT_TRUE(cut(64.3f, 63.6f, 30, 64.3f, 63.6f, 7.4f, 9.0f));
    ASSERT_TRUE(cut(20.2f, 30.1f, 12.3f, 80.6f, 70.7f, 12.3f, 5.0f, 1));
    ASSERT_EQ(tp_dexel_set_surface_mesh(stock, modelMode), 1);
    report(1);
    expectModelMesh(0);
}

TEST_F(SurfaceMeshTest, CoarseLevelsMatchTheModelAtTheirStride)
{
    ASSERT_TRUE(initialize(-3, 2, 1, 137, 75, 25, 0.5f));
    ASSERT_TRUE(cut(60.3f, 40.1f, 30, 60.3f, 40.1f, 9.3f, 21.0f));
    ASSERT_TRUE(cut(10.1f, 10.2f, 17.7f, 120.2f, 60.3f, 17.7f, 8.0f, 1));
    ASSERT_EQ(tp_dexel_set_surface_mesh(stock, modelMode), 1);
    for (int divisor : {1, 2, 8}) {
        ASSERT_EQ(tp_dexel_set_surface_mesh_level(stock, divisor), 1);
        report(1);
        expectModelMesh(divisor == 1 ? 0 : divisor == 2 ? 1 : 3);
    }
}

} // namespace
