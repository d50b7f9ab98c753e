// Carving the grid from a triangle mesh: a closed box equals the box stock bit for bit, a
// tessellated sphere holds its polyhedron's volume, and the limits on crossings per column.
#include <cmath>
#include <vector>

#include "dexel_test_support.h"
#include "testing/dexel_model.h"

using namespace velmo::test;

namespace {

// Carves the stock's columns from triangle lists and checks the spans, soft faults and stock
// generation that come out. Meshes are plain float vectors with nine floats per triangle, built by
// addTriangle and addBox and passed with a triangle count. Each test first initializes the box and
// pitch, and a successful carve then replaces what the columns hold. Expected results come from
// the box stock itself, from a volume summed over the triangles, or from slabs counted by hand.
constexpr double pi = 3.14159265358979323846;

void addTriangle(std::vector<float>& t, const float a[3], const float b[3], const float c[3])
{
    t.insert(t.end(), a, a + 3);
    t.insert(t.end(), b, b + 3);
    t.insert(t.end(), c, c + 3);
}

// The 12 triangles of a box, outward facing.
void addBox(std::vector<float>& t, const float lo[3], const float hi[3])
{
    // Bits 0, 1 and 2 of the corner number choose the high x, y and z, so corner 5 is high x, low
    // y, high z. The face table below relies on this numbering for its outward winding.
    float p[8][3];
    for (int i = 0; i < 8; ++i) {
        p[i][0] = (i & 1) ? hi[0] : lo[0];
        p[i][1] = (i & 2) ? hi[1] : lo[1];
        p[i][2] = (i & 4) ? hi[2] : lo[2];
    }
    const int faces[6][4] = {{0, 2, 3, 1}, {4, 5, 7, 6}, {0, 1, 5, 4}, {2, 6, 7, 3}, {0, 4, 6, 2}, {1, 3, 7, 5}};
    for (const auto& f : faces) {
        addTriangle(t, p[f[0]], p[f[1]], p[f[2]]);
        addTriangle(t, p[f[0]], p[f[2]], p[f[3]]);
    }
}

TEST_F(DexelTest, ClosedBoxMeshEqualsTheBoxStock)
{
    const float lo[3] = {-1.0f, 2.0f, 0.5f};
    const float hi[3] = {7.3f, 9.1f, 4.25f};
    for (float pitch : {0.5f, 0.37f}) {
        ASSERT_EQ(tp_dexel_initialize(stock, lo, hi, pitch), 1);
        const GridCopy box = readGrid(stock);
        const float a[3] = {3, 5, 1};
        // Without the cut the grid would already equal the reference, and a carve that wrote
        // nothing would pass.
        ASSERT_EQ(tp_dexel_cut(stock, a, a, 0, 4, 1), 1); // carving replaces every column
        std::vector<float> mesh;
        addBox(mesh, lo, hi);
        const std::uint64_t stockGeneration = stock->stockGeneration;
        ASSERT_EQ(tp_dexel_initialize_mesh(stock, mesh.data(), 12), 1);
        EXPECT_TRUE(sameColumns(readGrid(stock), box.spans, box.counts)) << pitch;
        EXPECT_EQ(softFaults(stock), 0u);
        EXPECT_EQ(stock->stockGeneration, stockGeneration + 1);
        EXPECT_TRUE(stock->meshStockTriangles);
        EXPECT_EQ(stock->traceValid, 0); // the carve keeps the trace flag the cut cleared
    }
}

// A UV sphere of radius 10 carved on a fine grid holds its polyhedron's volume.
TEST_F(DexelTest, CarvedSphereHoldsThePolyhedronVolume)
{
    const int rings = 48;
    const int segments = 96;
    std::vector<float> mesh;
    auto point = [&](int ring, int segment, float out[3]) {
        const double theta = pi * ring / rings;
        const double phi = 2.0 * pi * segment / segments;
        out[0] = static_cast<float>(10.0 * std::sin(theta) * std::cos(phi));
        out[1] = static_cast<float>(10.0 * std::sin(theta) * std::sin(phi));
        out[2] = static_cast<float>(10.0 * std::cos(theta));
    };
    double volume = 0.0; // divergence theorem over the triangles as stored
    for (int r = 0; r < rings; ++r)
        for (int s = 0; s < segments; ++s) {
            float p00[3], p01[3], p10[3], p11[3];
            point(r, s, p00);
            point(r, s + 1, p01);
            point(r + 1, s, p10);
            point(r + 1, s + 1, p11);
            // Adds the signed volume of the tetrahedron between the origin and the triangle, a .
            // (b x c) / 6. It uses the rounded float vertices, so the sum belongs to the mesh
            // being carved and not to the ideal sphere of about 4188.8.
            auto add = [&](const float* a, const float* b, const float* c) {
                addTriangle(mesh, a, b, c);
                volume += (static_cast<double>(a[0]) *
                               (static_cast<double>(b[1]) * c[2] - static_cast<double>(b[2]) * c[1]) -
                           static_cast<double>(a[1]) *
                               (static_cast<double>(b[0]) * c[2] - static_cast<double>(b[2]) * c[0]) +
                           static_cast<double>(a[2]) *
                               (static_cast<double>(b[0]) * c[1] - static_cast<double>(b[1]) * c[0])) /
                          6.0;
            };
            // At the first ring p00 and p01 are both the pole, and at the last ring p10 and p11
            // are, so one triangle of each quad there would have no area. That leaves 2 * 47 * 96
            // = 9024 triangles.
            if (r > 0)
                add(p00, p10, p01);
            if (r < rings - 1)
                add(p01, p10, p11);
        }
    const float lo[3] = {-12.0f, -12.0f, -12.0f};
    const float hi[3] = {12.0f, 12.0f, 12.0f};
    const float pitch = 0.04f;
    ASSERT_EQ(tp_dexel_initialize(stock, lo, hi, pitch), 1);
    ASSERT_EQ(tp_dexel_initialize_mesh(stock, mesh.data(), mesh.size() / 9), 1);
    const GridCopy g = readGrid(stock);
    const double carved = columnVolume(g.spans, g.counts, stock->grid.nx, stock->grid.ny, lo, hi, pitch);
    EXPECT_NEAR(carved / std::fabs(volume), 1.0, 1e-5) << carved << " against " << volume;
    EXPECT_EQ(softFaults(stock), 0u);
}

TEST_F(DexelTest, CarveLimitsCrossingsPerColumn)
{
    const float lo[3] = {0, 0, 0};
    const float hi[3] = {4, 4, 20};
    ASSERT_EQ(tp_dexel_initialize(stock, lo, hi, 1), 1);
    // Nine slabs: 18 crossings in every column keep 16, eight spans, and count one soft fault each.
    std::vector<float> slabs;
    for (int i = 0; i < 9; ++i) {
        // Slab i fills z from 2i to 2i + 1. The eighth, i = 7, gives 14 to 15 and takes the last
        // pair of a column, offsets 14 and 15; the ninth, 16 to 17, is dropped.
        const float a[3] = {0, 0, 2.0f * i};
        const float b[3] = {4, 4, 2.0f * i + 1.0f};
        addBox(slabs, a, b);
    }
    ASSERT_EQ(tp_dexel_initialize_mesh(stock, slabs.data(), slabs.size() / 9), 1);
    GridCopy g = readGrid(stock);
    for (std::size_t i = 0; i < 16; ++i) {
        ASSERT_EQ(g.counts[i], 8u);
        EXPECT_EQ(g.spans[i * 16 + 14], 14.0f);
        EXPECT_EQ(g.spans[i * 16 + 15], 15.0f);
    }
    EXPECT_EQ(softFaults(stock), 16u);
    // One open triangle: a single crossing is dropped, the column left empty and counted.
    ASSERT_EQ(tp_dexel_initialize(stock, lo, hi, 1), 1);
    // The triangle lies at z = 5 with its long edge on x + y = 8, so it covers the whole 4 x 4
    // footprint up to corner (4, 4) and crosses each of the 16 columns once.
    const float tri[9] = {-1, -1, 5, 9, -1, 5, -1, 9, 5};
    ASSERT_EQ(tp_dexel_initialize_mesh(stock, tri, 1), 1);
    g = readGrid(stock);
    for (std::size_t i = 0; i < 16; ++i)
        EXPECT_EQ(g.counts[i], 0u);
    // 16 and not 32: initializing again started the soft fault count from zero.
    EXPECT_EQ(softFaults(stock), 16u);
}

TEST_F(DexelTest, CarveRejectionsLeaveTheGrid)
{
    ASSERT_TRUE(initialize(0, 0, 0, 4, 4, 4, 1));
    const GridCopy before = readGrid(stock);
    const std::uint64_t generation = stock->stockGeneration;
    std::vector<float> mesh;
    const float lo[3] = {1, 1, 1};
    const float hi[3] = {3, 3, 3};
    addBox(mesh, lo, hi);
    std::vector<float> broken = mesh;
    // Float 40 is the y of the second vertex of triangle 4, counted from 0, so the check has to
    // look past the first triangle.
    broken[40] = std::nanf("");
    EXPECT_EQ(tp_dexel_initialize_mesh(stock, broken.data(), 12), 0);
    EXPECT_EQ(tp_dexel_initialize_mesh(stock, mesh.data(), 0), 0);
    EXPECT_EQ(tp_dexel_initialize_mesh(stock, nullptr, 12), 0);
    // The buffer holds only 12 triangles, so this count has to be refused before the data is read.
    EXPECT_EQ(tp_dexel_initialize_mesh(stock, mesh.data(), 2000001), 0);
    EXPECT_EQ(tp_dexel_initialize_mesh(nullptr, mesh.data(), 12), 0);
    EXPECT_EQ(stock->stockGeneration, generation);
    EXPECT_TRUE(sameColumns(readGrid(stock), before.spans, before.counts));
    // A carve makes a new initial stock: a checkpoint from before no longer fits.
    DexelCheckpoint* checkpoint = tp_dexel_checkpoint(stock);
    ASSERT_NE(checkpoint, nullptr);
    ASSERT_EQ(tp_dexel_initialize_mesh(stock, mesh.data(), 12), 1);
    EXPECT_EQ(tp_dexel_restore(stock, checkpoint), 0);
    tp_dexel_checkpoint_destroy(checkpoint);
}

} // namespace
