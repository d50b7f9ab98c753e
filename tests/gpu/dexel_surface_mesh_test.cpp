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
#include "surface_mesh_test_support.h"
#include "testing/lattice_model.h"

using namespace velmo;
using namespace velmo::test;

namespace {

// Bit 4 turns merging of quads off and bit 8 turns sharp edges off. The model has one quad per
// lattice quad and puts vertices at plain means, so it compares only with meshes built with both
// bits set.
constexpr int modelMode = 1 | 4 | 8; // merging and sharp edges off: the mesh the model describes

using Report = MeshReport;

// The tests cut a stock on the GPU, build its mesh through the host entry points and compare what
// they read back with a mesh computed on the CPU from the same grid.
class SurfaceMeshTest : public DexelTest {
protected:
    // The GL seam can fake limits and hide entry points. It is reset before each test as well as
    // after, so a test starts with the real driver answers.
    void SetUp() override
    {
        DexelTest::SetUp();
        gl::testResetSeam();
    }
    // An ASSERT leaves a test body at once, so resets written at the end of a test may not run.
    // Doing them here keeps a faked limit or a forced shortfall out of the next test.
    void TearDown() override
    {
        gl::testResetSeam();
        meshTestQuadShortfall = 0;
        DexelTest::TearDown();
    }

    // Type 0 only reads the numbers, 1 brings the level up to date, 2 patches the dirty chunks and
    // 3 rebuilds even when the level is current. Entries the tests rely on include 0 quads, 1
    // vertices, 3 full builds, 7 level current, 14 pieces the level consists of, 15 dirty chunks
    // and 18 chunks in the last patch.
    Report report(int type = 0) { return meshReport(stock, type); }
    QuadMesh readMesh() { return readSurfaceMesh(stock); }

    // Loads a one-motion program, runs it to its end and lets the batched cut catch up.
    void runToTheEnd(const float (&program)[14])
    {
        // A fatal failure here returns from this helper and not from the test, so callers wrap the
        // call in ASSERT_NO_FATAL_FAILURE.
        ASSERT_EQ(tp_dexel_program(stock, program, 1), 1);
        float out[4];
        // The time of 1e9 lies far beyond the end of the single motion, so one call runs the whole
        // program.
        ASSERT_EQ(tp_dexel_advance(stock, 1e9, out), 1);
        // The largest 64-bit value as the limit lets every queued cut be applied; otherwise the
        // grid read back later could lag behind the program.
        ASSERT_EQ(tp_dexel_catch_up(stock, ~std::uint64_t{0}, nullptr), 1);
    }

    // The model starts from the spans read back from the GPU, so a difference between the meshes
    // points to the mesh extraction and not to the cutting. The check of the read is an EXPECT
    // because an ASSERT needs a function returning void.
    LatticeModel model(int level)
    {
        const GridCopy g = readGrid(stock);
        EXPECT_TRUE(g.ok);
        return LatticeModel(stock->grid.nx, stock->grid.ny, stock->grid.origin, stock->grid.maximum,
                            stock->grid.pitch, g.spans, g.counts, level);
    }

    // The model's mesh: one quad per lattice quad, corners at the cell means.
    static QuadMesh modelMesh(const LatticeModel& lattice)
    {
        QuadMesh m;
        // Quads that share a lattice cell must share its vertex, or the model mesh would not be
        // closed. The map gives each cell one vertex index, keyed by its three cell coordinates.
        std::map<std::array<int, 3>, std::int32_t> vertexOf;
        for (const LatticeQuad& q : lattice.quads()) {
            std::array<std::int32_t, 4> corners;
            const auto cells = lattice.cells(q);
            for (int c = 0; c < 4; ++c) {
                // The candidate index is the number of vertices so far, and it is used only if the
                // cell is new. The first cell gets 0; its four floats are then appended, so the
                // next new cell gets 4 / 4 = 1.
                auto [it, added] = vertexOf.try_emplace(cells[c], static_cast<std::int32_t>(m.positions.size() / 4));
                if (added) {
                    const auto p = lattice.cellMean(cells[c]);
                    // The fourth float is padding that keeps the stride of four floats per vertex
                    // which the read-back mesh also has.
                    m.positions.insert(m.positions.end(), {p[0], p[1], p[2], 0.0f});
                }
                corners[c] = it->second;
            }
            // Counter-clockwise seen from outside: the normal points away from the material.
            const auto p0 = m.at(corners[0]);
            const auto p1 = m.at(corners[1]);
            const auto p2 = m.at(corners[2]);
            const auto p3 = m.at(corners[3]);
            // The normal is the cross product of the two diagonals, which also works when the four
            // corners are not in one plane. For the unit square (0,0), (1,0), (1,1), (0,1) the
            // diagonals are (1,1) and (-1,1), giving z = 1 * 1 - 1 * -1 = 2, so counter-clockwise
            // is positive.
            const float u[3] = {p2[0] - p0[0], p2[1] - p0[1], p2[2] - p0[2]};
            const float w[3] = {p3[0] - p1[0], p3[1] - p1[1], p3[2] - p1[2]};
            const float n[3] = {u[1] * w[2] - u[2] * w[1], u[2] * w[0] - u[0] * w[2], u[0] * w[1] - u[1] * w[0]};
            // With material at the low end of the lattice edge the normal must point up the axis,
            // otherwise down it. Swapping corners 1 and 3 reverses the winding and leaves corners
            // 0 and 2 in place.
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
        expectMeshOf(model(level));
    }

    // Takes a finished model so that the side grid tests can pass one with x and y crossings
    // added. The level must already be built: the report here is of type 0 and builds nothing.
    void expectMeshOf(const LatticeModel& lattice)
    {
        const QuadMesh expected = modelMesh(lattice);
        const Report r = report();
        const QuadMesh mesh = readMesh();
        EXPECT_EQ(r[0], static_cast<double>(expected.quads()));
        EXPECT_EQ(mesh.quads(), expected.quads());
        // Closedness is tested apart from the comparison with the model, because the volume by the
        // divergence theorem below means something only for a closed surface with consistent
        // winding.
        EXPECT_TRUE(closedAndOriented(mesh));
        std::string why;
        EXPECT_TRUE(sameQuads(mesh, expected, 1e-4f, &why)) << why;
        const double volume = divergenceVolume(mesh);
        EXPECT_GT(volume, 0.0);
        // The tolerance is relative, a hundred-thousandth of the volume, so it suits the small box
        // and the large stocks alike.
        EXPECT_NEAR(volume, divergenceVolume(expected), 1e-5 * std::fabs(volume));
        // Each index must name a vertex the report counts. The ASSERT stops at the first bad one
        // instead of printing a failure per index.
        for (std::int32_t index : mesh.indices)
            ASSERT_TRUE(index >= 0 && static_cast<double>(index) < r[1]);
    }

    // Cuts one straight motion from the first point to the second; equal x and y make it a plunge.
    // Kind 0 leaves a flat floor and kind 1 is the ball shape.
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
    // One full build, the level current, and one piece: a fresh build has no patches beside it.
    EXPECT_EQ(built[3], 1.0);
    EXPECT_EQ(built[7], 1.0);
    EXPECT_EQ(built[14], 1.0);
    expectModelMesh(0);
}

TEST_F(SurfaceMeshTest, PlungeAcrossAChunkSeamMatchesTheModel)
{
    // 100 x 90 columns: chunks of 64 columns meet at x = 64 and y = 64.
    ASSERT_TRUE(initialize(0, 0, 0, 100, 90, 20, 1.0f));
    // With radius 4.5 the hole covers x 59.8 to 68.8 and y 59.1 to 68.1, so it reaches into all
    // four chunks around the corner at (64, 64), where a missing or doubled seam quad would break
    // closedness.
    ASSERT_TRUE(cut(64.3f, 63.6f, 30, 64.3f, 63.6f, 7.4f, 9.0f));
    // The diagonal groove crosses x = 64 and y = 64 at different places, which tests each seam
    // away from the common corner.
    ASSERT_TRUE(cut(20.2f, 30.1f, 12.3f, 80.6f, 70.7f, 12.3f, 5.0f, 1));
    ASSERT_EQ(tp_dexel_set_surface_mesh(stock, modelMode), 1);
    report(1);
    expectModelMesh(0);
}

TEST_F(SurfaceMeshTest, CoarseLevelsMatchTheModelAtTheirStride)
{
    // The origin differs from zero on each axis and the pitch is not 1, so a lost offset or a
    // mix-up of columns and lengths shows up as wrong positions.
    ASSERT_TRUE(initialize(-3, 2, 1, 137, 75, 25, 0.5f));
    ASSERT_TRUE(cut(60.3f, 40.1f, 30, 60.3f, 40.1f, 9.3f, 21.0f));
    ASSERT_TRUE(cut(10.1f, 10.2f, 17.7f, 120.2f, 60.3f, 17.7f, 8.0f, 1));
    ASSERT_EQ(tp_dexel_set_surface_mesh(stock, modelMode), 1);
    for (int divisor : {1, 2, 8}) {
        ASSERT_EQ(tp_dexel_set_surface_mesh_level(stock, divisor), 1);
        report(1);
        // The setter takes the stride and the model the level, its base-two logarithm: 1, 2 and 8
        // become 0, 1 and 3.
        expectModelMesh(divisor == 1 ? 0 : divisor == 2 ? 1 : 3);
    }
}

TEST_F(SurfaceMeshTest, SharpEdgesPutVerticesNearAFloorOntoIt)
{
    ASSERT_TRUE(initialize(0, 0, 0, 40, 30, 10, 1.0f));
    ASSERT_TRUE(cut(12.2f, 14.7f, 6.3f, 27.9f, 14.7f, 6.3f, 9.0f));
    ASSERT_EQ(tp_dexel_set_surface_mesh(stock, 1), 1); // merging and sharp edges on
    report(1);
    const QuadMesh mesh = readMesh();
    int onFloor = 0;
    for (std::size_t v = 0; v < mesh.positions.size() / 4; ++v) {
        const auto p = mesh.at(static_cast<std::int32_t>(v));
        // The pass has radius 4.5 around y = 14.7; the 0.1 more takes in the vertices on the
        // slot's walls too.
        const bool overFloor = std::fabs(p[1] - 14.7f) < 4.6f && p[0] > 12.0f && p[0] < 28.0f;
        // Vertices within half a pitch of the floor belong to cells the floor passes through. With
        // sharp edges they must lie on it to 1e-4, where a plain mean of crossings could end up
        // beside it.
        if (overFloor && std::fabs(p[2] - 6.3f) < 0.5f) {
            EXPECT_NEAR(p[2], 6.3f, 1e-4f) << p[0] << " " << p[1];
            ++onFloor;
        }
    }
    // The loop above would pass with no vertex found at all, so a minimum count is needed. It is
    // low because merging leaves few vertices on a flat floor.
    EXPECT_GT(onFloor, 8);
}

TEST_F(SurfaceMeshTest, MergingKeepsTheVolumeWithFewerQuads)
{
    ASSERT_TRUE(initialize(0, 0, 0, 90, 70, 12, 1.0f));
    ASSERT_TRUE(cut(30.4f, 20.6f, 5.5f, 70.2f, 40.3f, 5.5f, 10.0f));
    // Bit 8 switches sharp edges off, so the first round runs with them and the second without.
    // Bit 4 is then set for the separate mesh and left out for the merged one.
    for (int sharp : {0, 8}) {
        ASSERT_EQ(tp_dexel_set_surface_mesh(stock, 1 | 4 | sharp), 1);
        report(1);
        const QuadMesh separate = readMesh();
        ASSERT_EQ(tp_dexel_set_surface_mesh(stock, 1 | sharp), 1);
        EXPECT_EQ(report()[7], 0.0) << "an option change makes the level stale";
        report(1);
        const QuadMesh merged = readMesh();
        // Merging must leave less than a quarter of the quads. The volume check below shows that
        // the larger quads still enclose the same body.
        EXPECT_LT(merged.quads() * 4, separate.quads());
        EXPECT_NEAR(divergenceVolume(merged), divergenceVolume(separate), 1e-5 * divergenceVolume(separate));
    }
}

TEST_F(SurfaceMeshTest, AStockWithNoMaterialGivesAnEmptyLevel)
{
    ASSERT_TRUE(initialize(0, 0, 0, 20, 20, 5, 1.0f));
    // The tool has radius 30 and runs along y = 10 from x = -20 to 40 below the bottom of the
    // stock, so it covers y -20 to 40 and removes everything.
    ASSERT_TRUE(cut(-20, 10, -1, 40, 10, -1, 60.0f));
    const Report r = report(1);
    EXPECT_EQ(r[0], 0.0);
    EXPECT_EQ(r[1], 0.0);
    EXPECT_EQ(r[8], 0.0);
    // An empty level still counts as current; without that, each later update would build it
    // again.
    EXPECT_EQ(r[7], 1.0);
    // Null arrays are accepted here because both counts are zero and so match the empty level.
    EXPECT_EQ(tp_dexel_read_surface_mesh(stock, nullptr, nullptr, 0, nullptr, 0), 1);
}

TEST_F(SurfaceMeshTest, SpansOnLatticeCentresAndFarOutsideTheBoxStayClosed)
{
    // Written straight into the grid: a bottom exactly on a lattice centre, and material reaching
    // far beyond the box as a carved mesh can leave it.
    ASSERT_TRUE(initialize(0, 0, 0, 12, 9, 6, 1.0f));
    GridCopy g = readGrid(stock);
    ASSERT_TRUE(g.ok);
    // Each row holds two spans as bottom and top; a zero in the fourth place means the row has
    // just one. The value 1.5 is a lattice centre at pitch 1, and -3e9 and 4e9 lie outside the
    // range of a 32-bit integer, so an unclamped conversion to cell numbers would go wrong.
    const float written[][4] = {{1.5f, 4.0f, 0, 0}, {-1e20f, 1e20f, 0, 0}, {-3e9f, 2.5f, 3.5f, 4e9f}};
    // A column's index is y * 12 + x on this 12 x 9 grid, so the columns are (4, 3), (7, 5) and
    // (2, 6), none of them at the border.
    const int columns[] = {3 * 12 + 4, 5 * 12 + 7, 6 * 12 + 2};
    for (int c = 0; c < 3; ++c) {
        const int id = columns[c];
        g.counts[id] = written[c][3] != 0 ? 2 : 1;
        // Every column owns 16 floats, room for eight spans, so column c starts at 16 * c whatever
        // its count is.
        std::copy_n(written[c], 4, &g.spans[16 * id]);
    }
    glApi.bindBuffer(GL_SHADER_STORAGE_BUFFER, stock->spanBuffer.get());
    // The whole copy goes back, so the columns not edited keep the spans they had when read.
    glApi.bufferSubData(GL_SHADER_STORAGE_BUFFER, 0, static_cast<GLsizeiptr>(g.spans.size() * 4), g.spans.data());
    glApi.bindBuffer(GL_SHADER_STORAGE_BUFFER, stock->countBuffer.get());
    glApi.bufferSubData(GL_SHADER_STORAGE_BUFFER, 0, static_cast<GLsizeiptr>(g.counts.size() * 4), g.counts.data());
    glApi.bindBuffer(GL_SHADER_STORAGE_BUFFER, 0);
    ASSERT_EQ(tp_dexel_set_surface_mesh(stock, modelMode), 1);
    report(1);
    expectModelMesh(0);
}

TEST_F(SurfaceMeshTest, OneChunkExtractedAloneHasTheNormalsOfAFullBuild)
{
    ASSERT_TRUE(initialize(0, 0, 0, 150, 100, 10, 1.0f));
    ASSERT_TRUE(cut(64.2f, 20.3f, 4.4f, 64.2f, 90.1f, 7.4f, 12.0f, 1));
    report(1);
    const QuadMesh full = readMesh();
    std::map<std::array<std::int64_t, 3>, std::uint32_t> normalAt;
    // Positions are rounded to steps of 1e-4 so that they can be map keys. The full mesh and the
    // single chunk number their vertices differently, so position is what links them.
    auto key = [](const std::array<float, 3>& p) {
        return std::array<std::int64_t, 3>{std::llround(p[0] * 1e4), std::llround(p[1] * 1e4),
                                           std::llround(p[2] * 1e4)};
    };
    // Going through the indices and not the vertex array takes in only vertices that a quad uses.
    for (std::int32_t v : full.indices)
        normalAt[key(full.at(v))] = full.normals[v];

    MeshPatch patch;
    std::uint64_t counted = 0;
    std::uint64_t slots = 0;
    double deviationMs = 0.0;
    // Chunk 1 holds columns 64 to 127 in x and 0 to 63 in y, so it has neighbours on both sides in
    // x. It is extracted into a separate patch, and the stock's own level is not read for the
    // comparison.
    ASSERT_TRUE(dexelExtractSurface(*stock, 0, {1}, patch, counted, slots, deviationMs, false));
    ASSERT_EQ(patch.chunks.size(), 1u);
    QuadMesh piece;
    piece.positions.resize(4 * patch.vertexCount);
    piece.normals.resize(patch.vertexCount);
    // A vertex takes 16 bytes, four floats, and a packed normal takes 4.
    ASSERT_TRUE(readGlBuffer(patch.placed.get(), 0, static_cast<GLsizeiptr>(16 * patch.vertexCount),
                             piece.positions.data()));
    ASSERT_TRUE(readGlBuffer(patch.packedNormals.get(), 0, static_cast<GLsizeiptr>(4 * patch.vertexCount),
                             piece.normals.data()));
    int border = 0;
    for (std::size_t v = 0; v < patch.vertexCount; ++v) {
        const auto p = piece.at(static_cast<std::int32_t>(v));
        const auto it = normalAt.find(key(p));
        ASSERT_NE(it, normalAt.end()) << p[0] << " " << p[1] << " " << p[2];
        EXPECT_EQ(it->second, piece.normals[v]) << p[0] << " " << p[1] << " " << p[2];
        // Counts vertices at the chunk's left and right borders. Their normals depend on quads
        // across the seam, which an extraction of one chunk must take into account without
        // emitting them.
        border += p[0] < 64.5f || p[0] > 127.0f;
    }
    EXPECT_GT(border, 20);
}

TEST_F(SurfaceMeshTest, LatticesTooLargeFor32BitKeysAreRefused)
{
    struct Case {
        std::int64_t dims[3];
        bool fits;
    };
    // 1448 x 1448 columns at pitch 0.05: 100 mm of height fits, 102.05 mm (2041 cells) does not.
    const Case cases[] = {{{1448, 1448, 2000}, true},
                          {{1448, 1448, 2041}, false},
                          {{2097152, 1, 680}, true},
                          {{2097152, 1, 681}, false},
                          {{1, 1, 1}, true}};
    for (const Case& c : cases)
        EXPECT_EQ(meshLatticeFits(c.dims), c.fits) << c.dims[0] << " " << c.dims[1] << " " << c.dims[2];

    ASSERT_TRUE(initialize(0, 0, 0, 2097152, 1, 700, 1.0f));
    EXPECT_EQ(tp_dexel_surface_mesh(stock, 1, nullptr, 0), 0);
    // The refusal comes before any build is counted, so the caller gets 0 and the stock has no
    // half-made level.
    EXPECT_EQ(stock->meshBuilds, 0u);
}

TEST_F(SurfaceMeshTest, DispatchesSplitAtTheGroupLimit)
{
    ASSERT_TRUE(initialize(0, 0, 0, 100, 90, 20, 1.0f));
    ASSERT_TRUE(cut(64.3f, 63.6f, 30, 64.3f, 63.6f, 7.4f, 9.0f));
    ASSERT_EQ(tp_dexel_set_surface_mesh(stock, modelMode), 1);
    report(1);
    const std::uint64_t whole = stock->meshDispatches;
    // With at most three groups per dimension, a pass must be cut into many small dispatches. The
    // type 3 report is needed because the level is current and type 1 would have nothing to do.
    gl::testFakeInteger(GL_MAX_COMPUTE_WORK_GROUP_COUNT, 3);
    report(3);
    EXPECT_GT(stock->meshDispatches, 50 * whole);
    // The many dispatches must together cover the same work as the single ones; a skipped or
    // repeated range would change the mesh against the model.
    expectModelMesh(0);
}

TEST_F(SurfaceMeshTest, AFailedRebuildLeavesTheLevelAsItWas)
{
    ASSERT_TRUE(initialize(0, 0, 0, 30, 20, 8, 1.0f));
    ASSERT_EQ(tp_dexel_set_surface_mesh(stock, modelMode), 1);
    report(1);
    const QuadMesh before = readMesh();
    // The record pass finds more quads than it has room for: lost quads would leave holes.
    meshTestQuadShortfall = 1;
    double values[19];
    EXPECT_EQ(tp_dexel_surface_mesh(stock, 3, values, 19), 0);
    meshTestQuadShortfall = 0;
    // The failed rebuild must not show in the report: still one full build, still current, still
    // one piece. The mesh read below then has to be the earlier one.
    const Report after = report();
    EXPECT_EQ(after[3], 1.0);
    EXPECT_EQ(after[7], 1.0);
    EXPECT_EQ(after[14], 1.0);
    std::string why;
    EXPECT_TRUE(sameQuads(readMesh(), before, 1e-6f, &why)) << why;

    // The second failure has another cause, a GL function that cannot be found, and must leave the
    // level current in the same way.
    gl::testHideEntryPoint("glClearBufferData");
    EXPECT_EQ(tp_dexel_surface_mesh(stock, 3, values, 19), 0);
    EXPECT_EQ(report()[7], 1.0);
}

TEST_F(SurfaceMeshTest, PatchChunkCountFollowsTheBudget)
{
    struct Case {
        double budget, overhead, perChunk;
        std::uint64_t chunks;
    };
    const double inf = std::numeric_limits<double>::infinity();
    // The count is (budget - overhead) / cost per chunk, held between 4 and 256. 6 / 0.25 gives
    // 24, (6 - 5.5) / 1 is raised to 4 and 1000 is lowered to 256. A cost of zero counts as 1, so
    // 6 / 0 gives 6. A budget that is not a number gives the minimum, and an overhead of minus
    // infinity the maximum.
    const Case cases[] = {{6, 0, 1, 6},     {6, 0, 0, 6},     {6, 5.5, 1, 4},   {1000, 0, 1, 256},
                          {inf, 0, 2, 256}, {inf, 3, 0, 256}, {6, 0, 0.25, 24}, {std::nan(""), 0, 1, 4},
                          {6, -inf, 1, 256}};
    for (const Case& c : cases)
        EXPECT_EQ(meshPatchChunks(c.budget, c.overhead, c.perChunk), c.chunks)
            << c.budget << " " << c.overhead << " " << c.perChunk;
}

TEST_F(SurfaceMeshTest, SettersRefuseBadValuesAndChangeNothing)
{
    ASSERT_TRUE(initialize(0, 0, 0, 20, 20, 5, 1.0f));
    report(1);
    // Modes 3, 7, 11 and 15 set bits 1 and 2 together, which exclude each other; -1 and 16 lie
    // outside the four mode bits.
    for (int mode : {3, 7, 11, 15, -1, 16})
        EXPECT_EQ(tp_dexel_set_surface_mesh(stock, mode), 0) << mode;
    // The stride must be one of the levels' powers of two, so neither 3 nor 0 will do.
    EXPECT_EQ(tp_dexel_set_surface_mesh_level(stock, 3), 0);
    EXPECT_EQ(tp_dexel_set_surface_mesh_level(stock, 0), 0);
    const float nan = std::nanf("");
    EXPECT_EQ(tp_dexel_set_surface_mesh_lod(stock, nan, 1), 0);
    EXPECT_EQ(tp_dexel_set_surface_mesh_lod(stock, 1, -1), 0);
    // The patch limit runs from 2 to 256, since a level needs room for the full build and at least
    // one patch. The budget may be zero or infinite, but not negative or not a number.
    EXPECT_EQ(tp_dexel_set_surface_mesh_patches(stock, 6, 1), 0);
    EXPECT_EQ(tp_dexel_set_surface_mesh_patches(stock, 6, 257), 0);
    EXPECT_EQ(tp_dexel_set_surface_mesh_patches(stock, -1, 24), 0);
    EXPECT_EQ(tp_dexel_set_surface_mesh_patches(stock, nan, 24), 0);
    // These are the values a new stock starts with, so they show that none of the refused calls
    // stored part of its arguments.
    EXPECT_EQ(stock->meshKind, 1);
    EXPECT_EQ(stock->hostMeshLevel, 0);
    EXPECT_EQ(stock->lodStillPixels, 1.5f);
    EXPECT_EQ(stock->patchLimit, 24);
    EXPECT_EQ(report()[7], 1.0) << "no refused setter makes the level stale";

    EXPECT_EQ(tp_dexel_set_surface_mesh_level(stock, 8), 1);
    EXPECT_EQ(stock->hostMeshLevel, 3);
    EXPECT_EQ(tp_dexel_set_surface_mesh_patches(stock, std::numeric_limits<float>::infinity(), 256), 1);
    // Mode 4 has neither bit 1 nor bit 2, so the kind becomes 0, and bit 4 turns merging off. The
    // built generation of -1 marks the level as having no usable build.
    EXPECT_EQ(tp_dexel_set_surface_mesh(stock, 4), 1);
    EXPECT_EQ(stock->meshKind, 0);
    EXPECT_EQ(stock->meshMergeRuns, 0);
    EXPECT_EQ(stock->meshLevels[0].builtGeneration, -1);
}

TEST_F(SurfaceMeshTest, ReportAndReadBacksRefuseWrongCounts)
{
    ASSERT_TRUE(initialize(0, 0, 0, 20, 20, 5, 1.0f));
    const Report r = report(1);
    double values[19];
    // The filler -7 cannot be a count, so any entry that is still -7 was not written.
    std::fill(std::begin(values), std::end(values), -7.0);
    // A count of zero or less is no error: the call succeeds and writes nothing. A count of 2
    // fills the first two entries and leaves the third alone.
    EXPECT_EQ(tp_dexel_surface_mesh(stock, 0, values, 0), 1);
    EXPECT_EQ(tp_dexel_surface_mesh(stock, 0, values, -3), 1);
    EXPECT_EQ(values[0], -7.0);
    EXPECT_EQ(tp_dexel_surface_mesh(stock, 0, values, 2), 1);
    EXPECT_EQ(values[0], r[0]);
    EXPECT_EQ(values[2], -7.0);
    EXPECT_EQ(tp_dexel_surface_mesh(stock, 4, values, 19), 0);
    EXPECT_EQ(tp_dexel_surface_mesh(stock, -1, values, 19), 0);
    EXPECT_EQ(tp_dexel_surface_mesh(nullptr, 0, values, 19), 0);

    const auto vertices = static_cast<std::uint64_t>(r[1]);
    const auto quads = static_cast<std::uint64_t>(r[8]);
    // The arrays have room for one more vertex and one more quad than the level has, so even the
    // call that asks for one too many stays inside them if it were to write.
    std::vector<float> positions(4 * vertices + 4, -7.0f);
    std::vector<std::int32_t> indices(4 * quads + 4, -7);
    // The counts must match the level exactly; one more is refused just like one less, and a
    // refused call must not write part of the data.
    EXPECT_EQ(tp_dexel_read_surface_mesh(stock, positions.data(), nullptr, vertices + 1, indices.data(), quads), 0);
    EXPECT_EQ(tp_dexel_read_surface_mesh(stock, positions.data(), nullptr, vertices, indices.data(), quads - 1), 0);
    EXPECT_EQ(tp_dexel_read_surface_mesh(stock, positions.data(), nullptr, vertices - 1, indices.data(), quads), 0);
    EXPECT_TRUE(std::all_of(positions.begin(), positions.end(), [](float f) { return f == -7.0f; }));
    EXPECT_TRUE(std::all_of(indices.begin(), indices.end(), [](std::int32_t i) { return i == -7; }));
    std::vector<float> deviations(vertices, 0.0f);
    EXPECT_EQ(tp_dexel_read_surface_mesh_deviations(stock, deviations.data(), vertices), 0)
        << "a level built without compare has no deviations";
    EXPECT_EQ(report()[12], 0.0);
}

// Maps each used vertex's position to its packed normal. A patched and a rebuilt level order their
// vertices differently, so their normals can be compared through positions but not by index.
std::map<std::array<std::int64_t, 3>, std::uint32_t> normalsByPosition(const QuadMesh& mesh)
{
    std::map<std::array<std::int64_t, 3>, std::uint32_t> out;
    for (std::int32_t v : mesh.indices) {
        const auto p = mesh.at(v);
        out[{std::llround(p[0] * 1e4), std::llround(p[1] * 1e4), std::llround(p[2] * 1e4)}] = mesh.normals[v];
    }
    return out;
}

TEST_F(SurfaceMeshTest, ABatchedCutPatchesOnlyTheChunksItTouches)
{
    // 200 x 150 columns: 4 x 3 chunks at level 0.
    ASSERT_TRUE(initialize(0, 0, 0, 200, 150, 20, 1.0f));
    ASSERT_EQ(report(1)[14], 1.0);
    // One flat pass from x 60 to 70 at y 20: tiles 3 and 4 along x, 1 along y; with three lattice
    // columns of margin that is columns 45 to 82 and 13 to 34, the chunks (0, 0) and (1, 0).
    const float program[14] = {60.2f, 20.3f, 15.5f, 70.4f, 20.3f, 15.5f, 6.0f, 30.0f, 0, 1, 0, 0, 1, 0};
    ASSERT_NO_FATAL_FAILURE(runToTheEnd(program));
    // Dirty chunks are counted as soon as the cut has been applied, and the level is stale until
    // an update handles them.
    Report r = report();
    EXPECT_EQ(r[15], 2.0);
    EXPECT_EQ(r[7], 0.0);

    r = report(2);
    EXPECT_EQ(r[3], 1.0) << "patched, not rebuilt";
    // Both dirty chunks went into one patch, so the level now has two pieces, the first build and
    // the patch, and nothing is left dirty.
    EXPECT_EQ(r[18], 2.0);
    EXPECT_EQ(r[15], 0.0);
    EXPECT_EQ(r[16], 1.0);
    EXPECT_EQ(r[14], 2.0);
    EXPECT_EQ(r[7], 1.0);
    const QuadMesh patched = readMesh();

    report(3);
    const QuadMesh rebuilt = readMesh();
    std::string why;
    EXPECT_TRUE(sameQuads(patched, rebuilt, 1e-5f, &why)) << why;
    EXPECT_EQ(normalsByPosition(patched), normalsByPosition(rebuilt));
    // The pass removes about (10.2 * 6 + 28.3) * 4.5 = 403 cubic units. Asking for a loss of at
    // least 200 proves that the cut reached the mesh; two meshes both without it would agree as
    // well.
    EXPECT_LT(divergenceVolume(rebuilt), 200.0 * 150.0 * 20.0 - 200.0);
}

TEST_F(SurfaceMeshTest, AtThePatchLimitTheWeakestPatchIsFoldedIn)
{
    ASSERT_TRUE(initialize(0, 0, 0, 200, 150, 20, 1.0f));
    ASSERT_EQ(tp_dexel_set_surface_mesh_patches(stock, 6, 2), 1);
    report(1);
    // Adds a record that names one tile but cuts nothing. It is set as already applied before its
    // chunks are marked dirty, so the update has no cut left to run and just extracts the chunk
    // again.
    auto markTile = [&](int tx, int ty) {
        CutRecord record;
        record.tileX0 = record.tileX1 = tx;
        record.tileY0 = record.tileY1 = ty;
        stock->cutQueue.push_back(record);
        stock->firstUnapplied = stock->cutQueue.size();
        dexelMarkMeshDirty(*stock, stock->cutQueue.size() - 1, stock->cutQueue.size());
    };
    markTile(1, 1); // chunk 0 only
    EXPECT_EQ(report()[15], 1.0);
    Report r = report(2);
    EXPECT_EQ(r[14], 2.0);
    EXPECT_EQ(r[18], 1.0);
    // Tile 9 starts at column 144 and tile 5 at column 80. Even with three columns of margin that
    // stays inside chunk (2, 1), which holds columns 128 to 191 and 64 to 127.
    markTile(9, 5); // chunk (2, 1) only
    r = report(2);
    EXPECT_EQ(r[14], 2.0) << "the one-chunk patch went into the new one";
    // The new patch holds the newly dirty chunk and the one taken over from the older patch, so
    // the level stays at two pieces.
    EXPECT_EQ(r[18], 2.0);
    EXPECT_EQ(stock->meshLevels[0].patches.back().chunks.size(), 2u);
    // The invented records leave the queue together with the mark that counts them, since the mark
    // must not point past the end of the queue.
    stock->cutQueue.clear();
    stock->firstUnapplied = 0;
    const QuadMesh patched = readMesh();
    report(3);
    std::string why;
    // No material was removed, so patching must give the same surface as a rebuild.
    EXPECT_TRUE(sameQuads(patched, readMesh(), 1e-5f, &why)) << why;
}

// The tri-dexel side grids place the crossings of x and y edges: walls between lattice centres.
class SurfaceMeshSidesTest : public SurfaceMeshTest {
protected:
    // A 32 x 24 x 8 block at pitch 1 (lattice centres at .5) with its walls between centres: a slot
    // along x with walls at y = 2.8 and 7.4, one along y with walls at x = 20.7 and 25.3, both with
    // their floor at z = 4.6, and a rising ball groove on a diagonal.
    void millBlock(bool triDexel)
    {
        ASSERT_EQ(tp_dexel_set_tri_dexel(stock, triDexel ? 1 : 0), 1);
        ASSERT_TRUE(initialize(0, 0, 0, 32, 24, 8, 1.0f));
        // The slot walls lie one radius, 2.3, from the path: 5.1 - 2.3 = 2.8 and 5.1 + 2.3 = 7.4
        // here, and 23 - 2.3 = 20.7 and 23 + 2.3 = 25.3 in the next cut.
        ASSERT_TRUE(cut(3.0f, 5.1f, 4.6f, 14.0f, 5.1f, 4.6f, 4.6f));
        ASSERT_TRUE(cut(23.0f, 10.0f, 4.6f, 23.0f, 20.0f, 4.6f, 4.6f));
        ASSERT_TRUE(cut(4.1f, 12.3f, 3.3f, 13.6f, 19.2f, 5.9f, 6.0f, 1));
    }

    SideColumns readSideColumns(int index)
    {
        SideColumns c;
        int size[2] = {0, 0};
        // The first call, without a data array, fetches the size; the read below needs the cell
        // count that follows from it.
        EXPECT_EQ(tp_dexel_side_grid(stock, index, size, nullptr), 1);
        c.width = size[0];
        c.height = size[1];
        const std::size_t cells = static_cast<std::size_t>(c.width) * static_cast<std::size_t>(c.height);
        c.spans.assign(16 * cells, 0.0f);
        c.counts.assign(cells, 0);
        EXPECT_EQ(tp_dexel_read_side(stock, index, c.spans.data(), c.counts.data(), cells), 1);
        return c;
    }

    // The Z grid gives the lattice quads and the crossings along z; the two side grids then supply
    // the crossings along x and y.
    LatticeModel sideModel(int level)
    {
        LatticeModel lattice = model(level);
        lattice.setSides(readSideColumns(0), readSideColumns(1));
        return lattice;
    }
};

TEST_F(SurfaceMeshSidesTest, EdgesAlongXAndYCrossAtTheSideGridSpanEnds)
{
    millBlock(true);
    ASSERT_EQ(tp_dexel_set_surface_mesh(stock, modelMode), 1);
    for (int divisor : {1, 2}) {
        SCOPED_TRACE(testing::Message() << "stride " << divisor);
        ASSERT_EQ(tp_dexel_set_surface_mesh_level(stock, divisor), 1);
        const Report r = report(1);
        EXPECT_EQ(r[5], 1.0) << "side grids active";
        const int level = divisor == 1 ? 0 : 1;
        expectMeshOf(sideModel(level));
        // The Z grid alone decides the lattice quads; the side grids only move vertices.
        const QuadMesh mesh = readMesh();
        const QuadMesh middles = modelMesh(model(level));
        EXPECT_EQ(mesh.quads(), middles.quads());
        // If the side grids were ignored, vertices would sit at the edge middles and the quads
        // would match this second model. The test requires that they do not.
        EXPECT_FALSE(sameQuads(mesh, middles, 1e-3f));
    }
}

TEST_F(SurfaceMeshSidesTest, SharpWallsBetweenLatticeCentresStayOnTheirPlanes)
{
    struct Wall {
        int axis;       // the wall's normal axis, 0 x or 1 y
        float at;       // where the side grids put it
        float middle;   // the middle of the lattice edges it crosses
        float from, to; // the straight stretch of the slot along the other axis
        int steps;      // lattice cells along that stretch
    };
    // The middles follow from the lattice centres at .5: the wall at 20.7 crosses the edge from
    // 20.5 to 21.5, whose middle is 21.0. The stretches stay clear of the slots' round ends, and
    // 10.9 to 19.1 holds the nine cells around 11 to 19.
    const Wall walls[] = {{0, 20.7f, 21.0f, 10.9f, 19.1f, 9},
                          {0, 25.3f, 25.0f, 10.9f, 19.1f, 9},
                          {1, 2.8f, 3.0f, 3.9f, 13.1f, 10},
                          {1, 7.4f, 7.0f, 3.9f, 13.1f, 10}};
    for (bool triDexel : {true, false}) {
        SCOPED_TRACE(triDexel ? "side grids" : "Z grid only");
        millBlock(triDexel);
        ASSERT_EQ(tp_dexel_set_surface_mesh(stock, 1 | 4), 1); // sharp edges on, merging off
        EXPECT_EQ(report(1)[5], triDexel ? 1.0 : 0.0);
        const QuadMesh mesh = readMesh();
        EXPECT_TRUE(closedAndOriented(mesh));
        for (const Wall& w : walls) {
            SCOPED_TRACE(testing::Message() << "wall at " << w.at);
            const int along = 1 - w.axis;
            int near = 0;
            int onPlane = 0;
            int atMiddle = 0;
            for (std::size_t v = 0; v < mesh.positions.size() / 4; ++v) {
                const auto p = mesh.at(static_cast<std::int32_t>(v));
                // Keeps the vertices within half a pitch of the wall, along its straight part and
                // from just below the slot floor upwards.
                if (std::fabs(p[w.axis] - w.at) >= 0.5f || p[along] < w.from || p[along] > w.to || p[2] < 4.0f)
                    continue;
                ++near;
                onPlane += std::fabs(p[w.axis] - w.at) < 1e-4f;
                atMiddle += std::fabs(p[w.axis] - w.middle) < 1e-4f;
                // The wall's foot lies on the floor.
                if (p[2] < 5.5f && triDexel) {
                    EXPECT_NEAR(p[2], 4.6f, 1e-4f) << p[0] << " " << p[1];
                }
            }
            // Four cells up the wall (z 4.5 to 8.5) at each lattice step of the straight stretch;
            // without side grids the two between floor and top sit at the edge middles, and the
            // corner cells between the middle and the floor or the top.
            if (triDexel) {
                EXPECT_EQ(near, 4 * w.steps);
                EXPECT_EQ(onPlane, near);
            } else {
                EXPECT_EQ(onPlane, 0);
                EXPECT_EQ(atMiddle, 2 * w.steps);
            }
        }
        // The floors stay flat either way.
        int onFloor = 0;
        for (std::size_t v = 0; v < mesh.positions.size() / 4; ++v) {
            const auto p = mesh.at(static_cast<std::int32_t>(v));
            // Each slot is widened by half a pitch on both sides, which takes in the vertices
            // where the floor meets the walls.
            const bool inSlot = (p[0] > 20.2f && p[0] < 25.8f && p[1] > 10.9f && p[1] < 19.1f) ||
                                (p[1] > 2.3f && p[1] < 7.9f && p[0] > 3.9f && p[0] < 13.1f);
            if (inSlot && std::fabs(p[2] - 4.6f) < 0.5f) {
                EXPECT_NEAR(p[2], 4.6f, 1e-4f) << p[0] << " " << p[1];
                ++onFloor;
            }
        }
        // Five cells across each slot, nine steps along the one and ten along the other.
        EXPECT_EQ(onFloor, 5 * 9 + 5 * 10);
    }
}

TEST_F(SurfaceMeshSidesTest, APatchAfterABatchedCutEqualsARebuild)
{
    // 140 x 70 columns: 3 x 2 chunks. A flat pass across the chunk seam at x = 64 leaves walls at
    // y = 17.3 and 23.3, between lattice centres, in the side grids.
    ASSERT_EQ(tp_dexel_set_tri_dexel(stock, 1), 1);
    ASSERT_TRUE(initialize(0, 0, 0, 140, 70, 10, 1.0f));
    ASSERT_EQ(report(1)[5], 1.0);
    const float program[14] = {58.2f, 20.3f, 6.5f, 70.4f, 20.3f, 6.5f, 6.0f, 30.0f, 0, 1, 0, 0, 1, 0};
    ASSERT_NO_FATAL_FAILURE(runToTheEnd(program));
    // Type 2 asks for a patch. The full build count staying at 1 and the patch count of 1 show
    // that the update took that path.
    Report r = report(2);
    EXPECT_EQ(r[3], 1.0) << "patched, not rebuilt";
    EXPECT_EQ(r[16], 1.0);
    const QuadMesh patched = readMesh();
    int onWalls = 0;
    for (std::size_t v = 0; v < patched.positions.size() / 4; ++v) {
        const auto p = patched.at(static_cast<std::int32_t>(v));
        // The walls are 3 from the path at y = 20.3. Finding vertices on them shows that the patch
        // read the side grids after the cut, not their earlier contents.
        onWalls += std::fabs(p[1] - 17.3f) < 1e-4f || std::fabs(p[1] - 23.3f) < 1e-4f;
    }
    EXPECT_GT(onWalls, 8);

    report(3);
    const QuadMesh rebuilt = readMesh();
    std::string why;
    EXPECT_TRUE(sameQuads(patched, rebuilt, 1e-5f, &why)) << why;
    EXPECT_EQ(normalsByPosition(patched), normalsByPosition(rebuilt));
}

class SurfaceMeshDrawTest : public SurfaceMeshTest {
protected:
    // Orthographic view of the grid from the front (machine -y): x across, z up, top rows of the
    // frame above the stock; one column covers 16 / height pixels.
    void frontView(float height, float left = 0.0f) { orthoFrontView(left, left + 100.0, height); }
    void TearDown() override
    {
        resetView();
        SurfaceMeshTest::TearDown();
    }

    // The stock takes its clock as a plain function pointer, which cannot carry a test object
    // along, so the time the tests set has to be static.
    static std::chrono::steady_clock::time_point clockNow;
    static std::chrono::steady_clock::time_point testClock() { return clockNow; }
};
std::chrono::steady_clock::time_point SurfaceMeshDrawTest::clockNow;

TEST_F(SurfaceMeshDrawTest, OnScreenColumnSizeChoosesTheStride)
{
    ASSERT_TRUE(initialize(0, 0, 0, 100, 100, 20, 1.0f));
    ASSERT_EQ(tp_dexel_set_surface_mesh(stock, 2), 1); // build at once
    struct Case {
        float height;
        float still;
        int divisor;
    };
    // Column size e = 16 / height pixels; the stride doubles while still >= 2 stride e.
    const Case cases[] = {{8, 1.5f, 1},   {20, 1.5f, 1},  {40, 1.5f, 2}, {80, 1.5f, 4},
                          {200, 1.5f, 8}, {400, 1.5f, 8}, {200, 0.0f, 1}};
    for (const Case& c : cases) {
        frontView(c.height);
        EXPECT_NEAR(columnPixelSize(*stock, captureView()), 16.0 / c.height, 1e-5);
        ASSERT_EQ(tp_dexel_set_surface_mesh_lod(stock, c.still, 3.0f), 1);
        EXPECT_TRUE(dexelDrawSurfaceMesh(*stock)) << c.height;
        const Report r = report();
        EXPECT_EQ(r[10], c.divisor) << c.height << " " << c.still;
        EXPECT_GT(r[11], 0.0);
    }
    frontView(40.0f, 1000.0f); // the grid is left of the view
    ASSERT_EQ(tp_dexel_set_surface_mesh_lod(stock, 1.5f, 3.0f), 1);
    EXPECT_TRUE(dexelDrawSurfaceMesh(*stock));
    // By its size on screen the grid would get stride 2 here, as in the third case. Outside the
    // view it gets the coarsest stride instead, and no quads are drawn.
    EXPECT_EQ(report()[10], 8.0);
    EXPECT_EQ(report()[11], 0.0) << "every chunk culled";
}

TEST_F(SurfaceMeshDrawTest, TheDrawShowsTheStockAndGivesTheHostItsBindingsBack)
{
    ASSERT_TRUE(initialize(0, 0, 0, 100, 100, 20, 1.0f));
    ASSERT_EQ(tp_dexel_set_surface_mesh(stock, 2), 1);
    ASSERT_EQ(tp_dexel_set_surface_mesh_lod(stock, 0.0f, 0.0f), 1);
    frontView(40.0f);
    glClearColor(0, 0, 0, 1);
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    GlBuffer hostElements = GlBuffer::create();
    GlBuffer hostStorage = GlBuffer::create();
    glApi.bindBuffer(GL_ELEMENT_ARRAY_BUFFER, hostElements.get());
    glApi.bindBufferBase(GL_SHADER_STORAGE_BUFFER, 11, hostStorage.get());
    // Binding to an indexed point also changes the general storage binding, so this call must come
    // after it to give the two points different buffers. That way the checks below can tell them
    // apart.
    glApi.bindBuffer(GL_SHADER_STORAGE_BUFFER, hostElements.get());
    ASSERT_TRUE(dexelDrawSurfaceMesh(*stock)) << tp_dexel_error();
    GLint element = 0;
    GLint storage = 0;
    GLint indexed = 0;
    glGetIntegerv(GL_ELEMENT_ARRAY_BUFFER_BINDING, &element);
    glGetIntegerv(GL_SHADER_STORAGE_BUFFER_BINDING, &storage);
    gl::lookup<PFNGLGETINTEGERI_VPROC>("glGetIntegeri_v")(GL_SHADER_STORAGE_BUFFER_BINDING, 11, &indexed);
    EXPECT_EQ(element, static_cast<GLint>(hostElements.get()));
    EXPECT_EQ(storage, static_cast<GLint>(hostElements.get()));
    EXPECT_EQ(indexed, static_cast<GLint>(hostStorage.get()));
    // The buffers are unbound before they are destroyed at the end of the test, so later GL calls
    // do not meet them.
    glApi.bindBuffer(GL_ELEMENT_ARRAY_BUFFER, 0);
    glApi.bindBuffer(GL_SHADER_STORAGE_BUFFER, 0);
    glApi.bindBufferBase(GL_SHADER_STORAGE_BUFFER, 11, 0);
    // The stock fills the lower half of the frame (z 0 to 20 of 40) in its shaded base colour.
    const auto inside = gl->pixel(8, 3);
    const auto above = gl->pixel(8, 12);
    EXPECT_GT(inside[0], 40);
    EXPECT_GT(inside[0], inside[2]);
    EXPECT_EQ(above[0], 0);
    EXPECT_EQ(report()[11], report()[8]) << "every live quad drawn, nothing culled";
}

TEST_F(SurfaceMeshDrawTest, BuildsWaitUntilTheStockHasBeenStill)
{
    ASSERT_TRUE(initialize(0, 0, 0, 100, 100, 20, 1.0f));
    ASSERT_EQ(tp_dexel_set_surface_mesh_lod(stock, 0.0f, 0.0f), 1);
    frontView(40.0f);
    // The test clock replaces the real one, so the waiting time is set exactly and the test
    // neither sleeps nor depends on the machine's speed.
    stock->meshClock = &testClock;
    clockNow = stock->lastCutTime + std::chrono::milliseconds(100);
    // Too soon after the last change the draw returns false and builds nothing. At 400 ms it
    // builds, so the waiting time lies between the two.
    EXPECT_FALSE(dexelDrawSurfaceMesh(*stock));
    EXPECT_EQ(stock->meshBuilds, 0u);
    clockNow = stock->lastCutTime + std::chrono::milliseconds(400);
    EXPECT_TRUE(dexelDrawSurfaceMesh(*stock));
    EXPECT_EQ(stock->meshBuilds, 1u);

    // With no cut allowed to wait for a draw, the stock must be still for a second.
    ASSERT_EQ(tp_dexel_set_draw_pending(stock, 0), 1);
    ASSERT_TRUE(cut(50.5f, 50.5f, 30, 50.5f, 50.5f, 12.5f, 10.0f));
    // The cut has moved the last cut time, so the clock is set from it anew; the 400 ms that were
    // enough before now are not.
    clockNow = stock->lastCutTime + std::chrono::milliseconds(400);
    EXPECT_FALSE(dexelDrawSurfaceMesh(*stock));
    EXPECT_EQ(stock->meshBuilds, 1u);
    clockNow = stock->lastCutTime + std::chrono::milliseconds(1100);
    EXPECT_TRUE(dexelDrawSurfaceMesh(*stock));
    EXPECT_EQ(stock->meshBuilds, 2u);
}

TEST_F(SurfaceMeshDrawTest, ADrawNotYetStillPatchesWithinItsBudget)
{
    // 400 x 400 columns: 7 x 7 chunks.
    ASSERT_TRUE(initialize(0, 0, 0, 400, 400, 20, 1.0f));
    ASSERT_EQ(tp_dexel_set_surface_mesh_lod(stock, 0.0f, 0.0f), 1);
    report(1);
    frontView(40.0f);
    stock->meshClock = &testClock;
    // No time has passed since the last cut, so a full build is not allowed yet and the draw can
    // only patch the level it has.
    clockNow = stock->lastCutTime;
    // Twenty dirty chunks: 4 along x by 5 along y.
    CutRecord record;
    // Tile 14 ends at column 239 and tile 18 at column 303. With three columns of margin they
    // reach 242 and 306, which are in the fourth chunk along x and the fifth along y.
    record.tileX1 = 14;
    record.tileY1 = 18;
    stock->cutQueue.push_back(record);
    stock->firstUnapplied = 1;
    dexelMarkMeshDirty(*stock, 0, 1);
    EXPECT_EQ(report()[15], 20.0);
    // The measured costs are replaced by fixed ones, so the budget of 6 ms at 1 ms per chunk gives
    // 6 chunks on any machine. 14 of the 20 stay dirty for later draws.
    stock->meshLevels[0].msPerChunk = 1.0;
    stock->meshLevels[0].updateOverheadMs = 0.0;
    ASSERT_EQ(tp_dexel_set_surface_mesh_patches(stock, 6.0f, 24), 1);
    EXPECT_TRUE(dexelDrawSurfaceMesh(*stock));
    const Report r = report();
    EXPECT_EQ(r[18], 6.0);
    EXPECT_EQ(r[15], 14.0);
    EXPECT_EQ(stock->meshBuilds, 1u);

    ASSERT_EQ(tp_dexel_set_surface_mesh_patches(stock, 0.0f, 24), 1);
    EXPECT_FALSE(dexelDrawSurfaceMesh(*stock)) << "no budget: the caller draws another way";
    EXPECT_EQ(report()[15], 14.0);
    stock->cutQueue.clear();
    stock->firstUnapplied = 0;
}

TEST_F(SurfaceMeshDrawTest, AFailedBuildInADrawMarksTheLevelFailed)
{
    ASSERT_TRUE(initialize(0, 0, 0, 100, 100, 20, 1.0f));
    ASSERT_EQ(tp_dexel_set_surface_mesh(stock, 2), 1);
    ASSERT_EQ(tp_dexel_set_surface_mesh_lod(stock, 0.0f, 0.0f), 1);
    frontView(40.0f);
    // The shortfall makes the build run out of room for its quads, so it fails in the middle of a
    // draw.
    meshTestQuadShortfall = 1;
    EXPECT_FALSE(dexelDrawSurfaceMesh(*stock));
    EXPECT_EQ(stock->meshLevels[0].failed, 1);
    meshTestQuadShortfall = 0;
    // The shortfall is gone, yet the draw does not try the failed level again; it builds the one
    // with stride 2. This keeps a level that cannot be built from costing a failed attempt in
    // every frame.
    EXPECT_TRUE(dexelDrawSurfaceMesh(*stock));
    EXPECT_EQ(report()[10], 2.0) << "the next coarser level";
    // Setting the mode clears the failed mark even though the value is the same, so the next draw
    // returns to full resolution.
    ASSERT_EQ(tp_dexel_set_surface_mesh(stock, 2), 1);
    EXPECT_EQ(stock->meshLevels[0].failed, 0);
    EXPECT_TRUE(dexelDrawSurfaceMesh(*stock));
    EXPECT_EQ(report()[10], 1.0);
}

} // namespace
