// Allocation failure inside the triangle-solid stock set-up: whichever allocation fails, the call
// answers 0 and the engine reads back exactly as before (its error text aside); the sweep ends with
// the set-up succeeding.
#include <gtest/gtest.h>

#include <vector>

#include "mesh_engine/mesh_engine.h"
#include "mesh_fixture.h"
#include "testing/alloc_sweep.h"

namespace {

using velmo::test::allocationFailuresAvailable;
using velmo::test::sweepAllocationFailures;

// Checks that a stock set-up which runs out of memory leaves the engine as it was. readBack
// flattens the engine's results, counters and some of its inner fields into one byte string, so
// that two states compare in a single step. The test takes these bytes before and after a
// successful set-up on a reference engine, then holds every swept attempt to one or the other.
// This works across engines only while engineWithCutStock ends in the same bytes each time.
std::vector<unsigned char> readBack(MeshEngine* e)
{
    std::vector<unsigned char> bytes;
    // Raw bytes make the comparison exact: doubles have to agree in every bit, with no tolerance.
    const auto put = [&](const void* p, size_t n) {
        bytes.insert(bytes.end(), static_cast<const unsigned char*>(p), static_cast<const unsigned char*>(p) + n);
    };
    const double volume = mesh_volume(e);
    put(&volume, sizeof volume);
    size_t vertices = 0, triangles = 0;
    EXPECT_EQ(mesh_snapshot_size(e, &vertices, &triangles), 1);
    std::vector<double> positions(3 * vertices);
    std::vector<uint64_t> corners(3 * triangles), faces(triangles);
    EXPECT_EQ(mesh_snapshot_copy(e, positions.data(), vertices, corners.data(), triangles, faces.data()), 1);
    put(positions.data(), positions.size() * sizeof(double));
    put(corners.data(), corners.size() * sizeof(uint64_t));
    put(faces.data(), faces.size() * sizeof(uint64_t));
    uint64_t sweeps = 0, batches = 0, rebuilt = 0, extracted = 0;
    double cursor = 0;
    mesh_stats(e, &sweeps, &batches, &cursor);
    mesh_surface_stats(e, &rebuilt, &extracted);
    const uint64_t skipped = mesh_skipped_sweeps(e);
    for (const uint64_t v : {sweeps, batches, rebuilt, extracted, skipped})
        put(&v, sizeof v);
    put(&cursor, sizeof cursor);

    const size_t cutters = e->cutters.size(), program = e->program.size(), chunks = e->chunks.size();
    // The cast gives the braced list a single element type, which the loop needs to deduce it.
    for (const size_t v : {cutters, program, chunks, size_t(e->recordIndex)})
        put(&v, sizeof v);
    put(&e->facetTolerance, sizeof e->facetTolerance);
    put(&e->surfaceChanged, 1);
    put(&e->fullRefresh, 1);
    put(e->dirtyChunks.data(), e->dirtyChunks.size() * sizeof(uint64_t));
    const velmo::mesh::HeightGrid& g = e->heightGrid;
    put(&g.nx, sizeof g.nx);
    put(&g.ny, sizeof g.ny);
    put(&g.cell, sizeof g.cell);
    put(g.heights.data(), g.heights.size() * sizeof(double));
    return bytes;
}

// An engine with a box stock that one move has cut, a cutter and a program.
MeshEngine* engineWithCutStock()
{
    // The caller owns the engine and has to destroy it.
    MeshEngine* e = mesh_create();
    EXPECT_EQ(meshtest::setBox(e, meshtest::box(0, 0, 0, 20, 10, 5), 0.5), 1);
    EXPECT_EQ(mesh_define_cutter(e, 1, 0, 4, 10), 1);
    // The move runs at z 4, one below the box top at 5, and names cutter 1 by default. Its
    // parameters run from 0 to 1, so advancing to 1 covers all of it.
    const MeshMotionRecord records[1] = {meshtest::move({2, 5, 4}, {18, 5, 4})};
    EXPECT_EQ(mesh_set_program(e, records, 1, 0), 1);
    double removed = 0;
    EXPECT_EQ(mesh_advance(e, 1, &removed), 1);
    EXPECT_GT(removed, 0);
    return e;
}

// Success must give the new state and failure the old one, with nothing in between.
TEST(MeshAllocationFailure, StockSetUpKeepsTheOldStock)
{
    if (!allocationFailuresAvailable())
        GTEST_SKIP() << "the sanitizer runtime owns operator new";
    // Long and thin: its height grid has more cells than the old stock's, so building it allocates.
    const meshtest::BoxMesh next = meshtest::box(-50, -0.25, -5, 50, 0.25, 1);
    const auto setUp = [&](MeshEngine* e) { return meshtest::setBox(e, next, 0.25); };

    MeshEngine* reference = engineWithCutStock();
    const std::vector<unsigned char> before = readBack(reference);
    ASSERT_EQ(setUp(reference), 1);
    const std::vector<unsigned char> after = readBack(reference);
    mesh_destroy(reference);
    // If both states read back alike, the sweep could not tell a kept stock from a replaced one.
    ASSERT_NE(after, before);

    MeshEngine* e = nullptr;
    const auto sweep = sweepAllocationFailures(
        [&] {
            // Each preparation replaces the engine, so no attempt starts from what an earlier one
            // left behind.
            mesh_destroy(e);
            e = engineWithCutStock();
        },
        [&] { return setUp(e) != 0; },
        [&](std::uint64_t n, bool succeeded) {
            // Comparing inside EXPECT_TRUE keeps a mismatch from printing both byte strings.
            EXPECT_TRUE(readBack(e) == (succeeded ? after : before)) << "allocation " << n;
        },
        [&](bool succeeded) {
            EXPECT_TRUE(succeeded);
            EXPECT_TRUE(readBack(e) == after);
        });
    EXPECT_TRUE(sweep.completed);
    // Guards against a sweep that passes because hardly any allocation was made to fail.
    EXPECT_GT(sweep.failedAttempts, 5u);
    mesh_destroy(e);
}

} // namespace
