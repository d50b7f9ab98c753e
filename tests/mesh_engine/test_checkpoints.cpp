// Checkpoints: every snapshot is a valid solid in doubles that loads into any engine, and a run
// resumed from it ends where the uninterrupted run ends; host meshes folded by rounding are mended
// on load, while open or non-solid meshes are still refused.

// Compiled with the geometry library's checks on, as the engine compiles it.
#undef NDEBUG
#undef CGAL_NDEBUG

#include <CGAL/Exact_predicates_inexact_constructions_kernel.h>
#include <CGAL/Polygon_mesh_processing/self_intersections.h>
#include <CGAL/Surface_mesh.h>

#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <numbers>
#include <utility>
#include <vector>

#include "mesh_engine/mesh_engine.h"
#include "fold_cycle_mesh.h"
#include "mesh_fixture.h"

using namespace meshtest;

namespace {

struct Snapshot {
    std::vector<double> positions;
    std::vector<uint64_t> triangles;
    std::vector<uint64_t> faceIds;
    size_t vertexCount() const { return positions.size() / 3; }
    size_t triangleCount() const { return triangles.size() / 3; }
};

Snapshot takeSnapshot(MeshEngine* e)
{
    size_t nv = 0, nt = 0;
    EXPECT_EQ(mesh_snapshot_size(e, &nv, &nt), 1) << mesh_error(e);
    Snapshot s;
    s.positions.resize(3 * nv);
    s.triangles.resize(3 * nt);
    s.faceIds.resize(nt);
    EXPECT_EQ(mesh_snapshot_copy(e, s.positions.data(), nv, s.triangles.data(), nt, s.faceIds.data()), 1);
    return s;
}

int load(MeshEngine* e, const Snapshot& s, double tolerance)
{
    return mesh_set_stock(e, s.positions.data(), s.vertexCount(), s.triangles.data(), s.triangleCount(),
                          s.faceIds.data(), tolerance);
}

// Volume by the divergence theorem, relative to the first vertex so that no digits are lost.
double volumeOf(const Snapshot& s)
{
    const double* o = s.positions.data();
    double sum = 0;
    for (size_t t = 0; t < s.triangles.size(); t += 3) {
        double p[3][3];
        for (int k = 0; k < 3; ++k)
            for (int a = 0; a < 3; ++a)
                p[k][a] = s.positions[3 * s.triangles[t + k] + a] - o[a];
        sum += p[0][0] * (p[1][1] * p[2][2] - p[1][2] * p[2][1]) -
               p[0][1] * (p[1][0] * p[2][2] - p[1][2] * p[2][0]) + p[0][2] * (p[1][0] * p[2][1] - p[1][1] * p[2][0]);
    }
    return sum / 6;
}

// Closed and consistently oriented: every directed edge appears once and its reverse once.
bool closedAndOriented(const Snapshot& s)
{
    std::map<std::pair<uint64_t, uint64_t>, int> directed;
    for (size_t t = 0; t < s.triangles.size(); t += 3)
        for (int k = 0; k < 3; ++k)
            if (++directed[{s.triangles[t + k], s.triangles[t + (k + 1) % 3]}] != 1)
                return false;
    for (const auto& [edge, count] : directed)
        if (!directed.count({edge.second, edge.first}))
            return false;
    return true;
}

using IK = CGAL::Exact_predicates_inexact_constructions_kernel;
using IMesh = CGAL::Surface_mesh<IK::Point_3>;

IMesh surfaceOf(const Snapshot& s)
{
    IMesh m;
    std::vector<IMesh::Vertex_index> vs;
    for (size_t i = 0; i < s.positions.size(); i += 3)
        vs.push_back(m.add_vertex(IK::Point_3(s.positions[i], s.positions[i + 1], s.positions[i + 2])));
    for (size_t t = 0; t < s.triangles.size(); t += 3)
        m.add_face(vs[s.triangles[t]], vs[s.triangles[t + 1]], vs[s.triangles[t + 2]]);
    return m;
}

// Whether any two faces meet other than in their shared edges and corners, decided with exact
// predicates on the very doubles handed out.
bool selfIntersects(const Snapshot& s)
{
    const IMesh m = surfaceOf(s);
    EXPECT_EQ(m.number_of_faces(), s.triangleCount());
    return CGAL::Polygon_mesh_processing::does_self_intersect(m);
}

Snapshot asSnapshot(const velmo::mesh::SolidMesh& m)
{
    return {m.positions, m.triangles, m.faceIds};
}

constexpr double kTolerance = 0.5; // coarse facets keep the run short; the rounding folds still show
constexpr int kMovesPerRow = 20;
// Eleven rows give ten checkpoints over 220 sweeps. The sanitized build runs the same case on fewer
// rows, as many as it takes to reach a checkpoint that rounding folds: exact Booleans there take
// many times as long.
#if defined(__SANITIZE_ADDRESS__)
constexpr int kRows = 5;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr int kRows = 5;
#else
constexpr int kRows = 11;
#endif
#else
constexpr int kRows = 11;
#endif

// A program of rows across a 60 x 40 x 20 box, each row 20 moves, alternating a flat and a ball
// cutter of 6 mm: constant depth, along a circular arc, wavy and diagonal.
std::vector<MeshMotionRecord> rowProgram(int rows, std::vector<double>& rowEnds)
{
    std::vector<MeshMotionRecord> program;
    double param = 0;
    for (int row = 0; row < rows; ++row) {
        const double yc = 4 + row * 3.1;
        const int32_t cutter = row % 2 == 0 ? 1 : 2;
        const double step = 52.0 / kMovesPerRow;
        // The point i of the row, at x where the row runs along x.
        auto at = [&](int i, double x) -> std::array<double, 3> {
            switch (row % 4) {
            case 0:
                return {x, yc, 17};
            case 1: {
                const double angle = std::numbers::pi * (0.25 + 0.5 * i / kMovesPerRow);
                return {30 - 36 * std::cos(angle), yc - 30 + 36 * std::sin(angle) - 4, 16.8};
            }
            case 2:
                return {x, yc, 16.5 + 1.5 * std::sin(x * 0.35 + row)};
            default:
                return {x, yc - 1.5 + 3.0 * i / kMovesPerRow, 17.6 - 1.0 * i / kMovesPerRow};
            }
        };
        for (int i = 0; i < kMovesPerRow; ++i) {
            const auto a = at(i, 4 + i * step);
            // The wavy rows add up their steps as a host does: a move starts a rounding error
            // away from where the last one ended, the two cutters there stand a hair apart, and
            // plain rounding folds the surface between them.
            const auto b = at(i + 1, row % 4 == 2 ? a[0] + step : 4 + (i + 1) * step);
            const double length = std::hypot(b[0] - a[0], b[1] - a[1], b[2] - a[2]);
            program.push_back(move(a, b, cutter, param, param + length));
            param += length;
        }
        rowEnds.push_back(param);
    }
    return program;
}

void defineCutters(MeshEngine* e)
{
    ASSERT_EQ(mesh_define_cutter(e, 1, 0, 6, 30), 1) << mesh_error(e);
    ASSERT_EQ(mesh_define_cutter(e, 2, 1, 6, 30), 1) << mesh_error(e);
}

TEST(MeshCheckpoints, EveryCheckpointRestoresAndResumesLikeTheUninterruptedRun)
{
    std::vector<double> rowEnds;
    const std::vector<MeshMotionRecord> program = rowProgram(kRows, rowEnds);
    const BoxMesh stock = box(0, 0, 0, 60, 40, 20);

    Engine run;
    ASSERT_EQ(setBox(run, stock, kTolerance), 1);
    defineCutters(run);
    ASSERT_EQ(mesh_set_program(run, program.data(), program.size(), 0), 1);
    struct Checkpoint {
        double cursor;
        double volume;
        Snapshot snapshot;
    };
    std::vector<Checkpoint> checkpoints;
    int mended = 0;
    for (size_t row = 0; row < rowEnds.size(); ++row) {
        ASSERT_EQ(mesh_advance(run, rowEnds[row], nullptr), 1) << row << ": " << mesh_error(run);
        if (row + 1 == rowEnds.size())
            break;
        const double volume = mesh_volume(run);
        Snapshot s = takeSnapshot(run);
        // Plain rounding would have folded the surface here; the snapshot is mended.
        mended += selfIntersects(asSnapshot(run.e->stock.toMesh())) ? 1 : 0;
        EXPECT_TRUE(closedAndOriented(s)) << row;
        EXPECT_FALSE(selfIntersects(s)) << row;
        const double snapVolume = volumeOf(s);
        EXPECT_NEAR(snapVolume, volume, 1e-9 * volume) << row;

        Engine fresh;
        ASSERT_EQ(load(fresh, s, kTolerance), 1) << row << ": " << mesh_error(fresh);
        EXPECT_NEAR(mesh_volume(fresh), snapVolume, 1e-9 * snapVolume) << row;
        // The loaded stock hands out the very mesh it was given.
        const Snapshot again = takeSnapshot(fresh);
        EXPECT_EQ(again.triangleCount(), s.triangleCount()) << row;
        EXPECT_NEAR(volumeOf(again), snapVolume, 1e-12 * snapVolume) << row;
        checkpoints.push_back({rowEnds[row], volume, std::move(s)});
    }
    ASSERT_EQ(checkpoints.size(), static_cast<size_t>(kRows - 1));
    EXPECT_GT(mended, 0) << "no checkpoint needed mending: the test no longer shows the fold";
    const double finalVolume = mesh_volume(run);

    // An old checkpoint still loads into the engine that made it, after all those cuts.
    ASSERT_EQ(load(run, checkpoints.front().snapshot, kTolerance), 1) << mesh_error(run);
    EXPECT_NEAR(mesh_volume(run), checkpoints.front().volume, 1e-9 * checkpoints.front().volume);

    // Each checkpoint, loaded into a fresh engine with the same cutters and program, cuts the next
    // row as the uninterrupted run did; the first one also runs on to the end.
    for (size_t k = 0; k < checkpoints.size(); ++k) {
        const Checkpoint& c = checkpoints[k];
        const bool toEnd = k == 0;
        const double endVolume = toEnd || k + 1 == checkpoints.size() ? finalVolume : checkpoints[k + 1].volume;
        Engine resumed;
        ASSERT_EQ(load(resumed, c.snapshot, kTolerance), 1) << mesh_error(resumed);
        defineCutters(resumed);
        ASSERT_EQ(mesh_set_program(resumed, program.data(), program.size(), c.cursor), 1);
        double removed = -1;
        ASSERT_EQ(mesh_advance(resumed, toEnd ? rowEnds.back() : rowEnds[k + 1], &removed), 1)
            << mesh_error(resumed);
        const double expected = c.volume - endVolume;
        EXPECT_NEAR(removed, expected, 1e-6 * expected) << k;
        EXPECT_NEAR(mesh_volume(resumed), endVolume, 1e-6 * endVolume) << k;
    }
}

// The failing case as a host met it: a slot and 32 short wavy moves of a flat 6 mm cutter, each
// starting a rounding error away from the last one's end (here at a coarse tolerance, where the
// rounded result still folds).
void cutSlotAndWaves(MeshEngine* e)
{
    ASSERT_EQ(setBox(e, box(0, 0, 0, 100, 50, 20), 0.5), 1);
    ASSERT_EQ(mesh_define_cutter(e, 1, 0, 6, 40), 1);
    std::vector<MeshMotionRecord> moves{move({5, 25, 15}, {95, 25, 15})};
    for (int i = 0; i < 32; ++i) {
        const double x0 = 3 + i * 2.9, x1 = x0 + 2.9;
        moves.push_back(move({x0, 5, 15 + 2 * std::sin(x0 * 0.3 + 5)}, {x1, 5, 15 + 2 * std::sin(x1 * 0.3 + 5)}));
    }
    ASSERT_EQ(mesh_remove_batch(e, moves.data(), 1, nullptr), 1) << mesh_error(e);
    ASSERT_EQ(mesh_remove_batch(e, moves.data() + 1, 32, nullptr), 1) << mesh_error(e);
}

TEST(MeshCheckpoints, RoundingFoldsAreMendedOnLoadWhileNonSolidsAreRefused)
{
    Engine cut;
    cutSlotAndWaves(cut);
    const double exact = mesh_volume(cut);
    const Snapshot rounded = asSnapshot(cut.e->stock.toMesh());
    ASSERT_TRUE(closedAndOriented(rounded));
    ASSERT_TRUE(selfIntersects(rounded)) << "the plain rounding no longer folds: the case shows nothing";

    Engine e;
    ASSERT_EQ(setBox(e, box(0, 0, 0, 10, 10, 10)), 1);
    ASSERT_EQ(mesh_define_cutter(e, 7, 0, 2, 5), 1);
    ASSERT_EQ(load(e, rounded, 0.1), 1) << mesh_error(e);
    EXPECT_NEAR(mesh_volume(e), exact, 1e-9 * exact);
    const Snapshot mended = takeSnapshot(e);
    EXPECT_TRUE(closedAndOriented(mended));
    EXPECT_FALSE(selfIntersects(mended));
    // Face ids survive the mend: the box's own faces and the cut faces are all still there.
    EXPECT_NE(std::find(mended.faceIds.begin(), mended.faceIds.end(), 0u), mended.faceIds.end());
    EXPECT_NE(std::find(mended.faceIds.begin(), mended.faceIds.end(), rounded.faceIds.back()), mended.faceIds.end());

    // Not solids: the folded mesh with a face missing, and two boxes crossing each other in one mesh.
    ASSERT_EQ(setBox(e, box(0, 0, 0, 10, 10, 10)), 1);
    ASSERT_EQ(mesh_define_cutter(e, 7, 0, 2, 5), 1);
    Snapshot open = rounded;
    open.triangles.resize(open.triangles.size() - 3);
    open.faceIds.pop_back();
    EXPECT_EQ(load(e, open, 0.1), 0);
    EXPECT_STREQ(mesh_error(e), "Invalid or failed triangle-solid operation");
    const BoxMesh a = box(0, 0, 0, 4, 4, 4), b = box(2, 2, 2, 6, 6, 6);
    Snapshot crossing{a.positions, a.triangles, {}};
    crossing.positions.insert(crossing.positions.end(), b.positions.begin(), b.positions.end());
    for (uint64_t i : b.triangles)
        crossing.triangles.push_back(i + 8);
    EXPECT_EQ(mesh_set_stock(e, crossing.positions.data(), 16, crossing.triangles.data(), 24, nullptr, 0.1), 0);
    EXPECT_STREQ(mesh_error(e), "Invalid or failed triangle-solid operation");
    // The engine is as it was.
    EXPECT_NEAR(mesh_volume(e), 1000.0, 1e-9);
    EXPECT_EQ(e.e->cutters.count(7), 1u);
}

// The first mends on this patch turn the same few slivers over in a cycle, each round undoing an
// earlier one; the load must still end in a valid solid of the same volume.
TEST(MeshCheckpoints, FoldsThatMendsTurnOverInACycleStillMend)
{
    const Snapshot folded{kFoldCyclePositions, kFoldCycleTriangles, {}};
    ASSERT_TRUE(closedAndOriented(folded));
    ASSERT_TRUE(selfIntersects(folded)) << "the patch no longer folds: the case shows nothing";
    Engine e;
    ASSERT_EQ(load(e, folded, 0.1), 1) << mesh_error(e);
    const double volume = volumeOf(folded);
    EXPECT_NEAR(mesh_volume(e), volume, 1e-9 * volume);
    const Snapshot mended = takeSnapshot(e);
    EXPECT_TRUE(closedAndOriented(mended));
    EXPECT_FALSE(selfIntersects(mended));
    EXPECT_NEAR(volumeOf(mended), volume, 1e-9 * volume);
}

} // namespace
