// Motion program stepping with slices and cancellation, and the chunked surface.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <map>
#include <numbers>
#include <thread>

#include "mesh_engine/mesh_engine.h"
#include "mesh_fixture.h"

using namespace meshtest;

namespace {

// What one slice call reports: the parameter the walk got to, and whether that was as far as it
// could go for the given target.
struct Slice {
    double reached;
    int32_t done;
};

Slice slice(MeshEngine* e, double target, uint32_t budget)
{
    // Neither -1 is a value the tests expect, so an output left unwritten shows up in the caller's
    // comparisons.
    Slice s{-1, -1};
    // EXPECT rather than ASSERT, because a fatal gtest assertion returns without a value and does
    // not compile in a function that returns one.
    EXPECT_EQ(mesh_advance_slice(e, target, budget, nullptr, &s.reached, &s.done), 1) << mesh_error(e);
    return s;
}

// Three unit-span records along a line through a small stock.
void threeRecords(Engine& e, std::vector<MeshMotionRecord>& program)
{
    // A failed ASSERT here leaves only this helper; the calling test carries on with whatever was
    // set up so far.
    ASSERT_EQ(setBox(e, box(0, 0, 0, 40, 10, 10)), 1);
    ASSERT_EQ(mesh_define_cutter(e, 1, 0, 4, 20), 1);
    // The last two arguments of each move are its start and end parameter, so the records cover
    // 0..1, 1..2 and 2..3 without gaps and the cursor can be read as a position in the program.
    program = {move({2, 5, 8}, {12, 5, 8}, 1, 0, 1), move({12, 5, 8}, {22, 5, 8}, 1, 1, 2),
               move({22, 5, 8}, {32, 5, 8}, 1, 2, 3)};
    ASSERT_EQ(mesh_set_program(e, program.data(), program.size(), 0), 1);
}

TEST(MeshStepping, SlicesWalkRecordByRecord)
{
    Engine e;
    std::vector<MeshMotionRecord> program;
    threeRecords(e, program);
    // With a budget of one record, the target 2.5 takes three calls, which stop at 1, 2 and 2.5.
    // The last cuts only half of the third record, and done turns 1 only there.
    const Slice a = slice(e, 2.5, 1);
    EXPECT_EQ(a.reached, 1.0);
    EXPECT_EQ(a.done, 0);
    const Slice b = slice(e, 2.5, 1);
    EXPECT_EQ(b.reached, 2.0);
    EXPECT_EQ(b.done, 0);
    const Slice c = slice(e, 2.5, 1);
    EXPECT_EQ(c.reached, 2.5);
    EXPECT_EQ(c.done, 1);
    uint64_t sweeps = 0;
    mesh_stats(e, &sweeps, nullptr, nullptr);
    EXPECT_EQ(sweeps, 3u);
    // Asking again for a target already reached succeeds and reports the same position, but sweeps
    // nothing: the count stays at 3.
    const Slice d = slice(e, 2.5, 1);
    EXPECT_EQ(d.reached, 2.5);
    EXPECT_EQ(d.done, 1);
    mesh_stats(e, &sweeps, nullptr, nullptr);
    EXPECT_EQ(sweeps, 3u);
    double removed = -1;
    // The rest of the third record, 2.5 to 3, is a sweep of its own. That record therefore counts
    // twice and the total becomes 4, though the program has three records.
    ASSERT_EQ(mesh_advance_slice(e, 3, 32, &removed, nullptr, nullptr), 1);
    EXPECT_GT(removed, 0.0);
    mesh_stats(e, &sweeps, nullptr, nullptr);
    EXPECT_EQ(sweeps, 4u);

    // The whole walk removed what one direct batch of the three moves removes.
    Engine direct;
    ASSERT_EQ(setBox(direct, box(0, 0, 0, 40, 10, 10)), 1);
    ASSERT_EQ(mesh_define_cutter(direct, 1, 0, 4, 20), 1);
    ASSERT_EQ(mesh_remove_batch(direct, program.data(), program.size(), nullptr), 1);
    // The walk cut four pieces and the batch three whole moves, so the volumes are compared within
    // a tolerance and not for equality.
    EXPECT_NEAR(mesh_volume(e), mesh_volume(direct), 1e-3);
}

TEST(MeshStepping, ProgramToleranceEdges)
{
    Engine e;
    ASSERT_EQ(setBox(e, box(0, 0, 0, 10, 10, 10)), 1);
    // A start 1e-10 below zero passes as rounding, while 1e-8 below is refused. The same two
    // distances probe the other limits in this test.
    MeshMotionRecord r = move({1, 1, 1}, {2, 1, 1}, 1, -1e-10, 1);
    EXPECT_EQ(mesh_set_program(e, &r, 1, 0), 1);
    r.startParam = -1e-8;
    EXPECT_EQ(mesh_set_program(e, &r, 1, 0), 0);
    EXPECT_STREQ(mesh_error(e), "Unordered or invalid native motion program");
    r.startParam = 0;
    // The starting cursor may overshoot the program's end at 1 by 1e-10, but not by 1e-8, and that
    // failure has its own text.
    EXPECT_EQ(mesh_set_program(e, &r, 1, 1 + 1e-10), 1);
    EXPECT_EQ(mesh_set_program(e, &r, 1, 1 + 1e-8), 0);
    EXPECT_STREQ(mesh_error(e), "Native cursor outside motion program");
    r.axis[2] = 1e-13;
    EXPECT_EQ(mesh_set_program(e, &r, 1, 0), 0);
    EXPECT_STREQ(mesh_error(e), "Unordered or invalid native motion program");
    // A null pointer with a count of one is refused. With a count of zero it is the negative
    // cursor that fails, since the same call with cursor 4 is accepted further down.
    EXPECT_EQ(mesh_set_program(e, nullptr, 1, 0), 0);
    EXPECT_STREQ(mesh_error(e), "Invalid native motion program");
    EXPECT_EQ(mesh_set_program(e, nullptr, 0, -1), 0);
    // Overlap up to 1e-9 is accepted; the rejected calls kept the last good program.
    r.axis[2] = 1;
    MeshMotionRecord two[2] = {r, move({2, 1, 1}, {3, 1, 1}, 1, 1 - 1e-10, 2)};
    ASSERT_EQ(mesh_set_program(e, two, 2, 0.5), 1);
    EXPECT_EQ(e.e->program.size(), 2u);
    ASSERT_EQ(mesh_advance(e, 1.5, nullptr), 1);
    // Stepping back by 1e-8 counts as a rewind and fails; 1e-10 back is taken as standing still
    // and succeeds.
    EXPECT_EQ(mesh_advance(e, 1.5 - 1e-8, nullptr), 0);
    EXPECT_STREQ(mesh_error(e), "Rewind requires restoring a checkpoint");
    EXPECT_EQ(mesh_advance(e, 1.5 - 1e-10, nullptr), 1);
    double reached = 0;
    int32_t done = 0;
    // A target beyond the program is cut off at its end: 99 gives 2.0, and done is 1 because
    // nothing is left to walk.
    ASSERT_EQ(mesh_advance_slice(e, 99, 32, nullptr, &reached, &done), 1);
    EXPECT_EQ(reached, 2.0);
    EXPECT_EQ(done, 1);
    // An empty program answers at once.
    ASSERT_EQ(mesh_set_program(e, nullptr, 0, 4), 1);
    double removed = -1;
    // With no records the cursor stays at the 4 it was given, whatever the target, and the call
    // still reports done with nothing removed.
    ASSERT_EQ(mesh_advance_slice(e, 7, 3, &removed, &reached, &done), 1);
    EXPECT_EQ(removed, 0.0);
    EXPECT_EQ(reached, 4.0);
    EXPECT_EQ(done, 1);
}

TEST(MeshStepping, ZeroSpanRecords)
{
    Engine e;
    ASSERT_EQ(setBox(e, box(0, 0, 0, 10, 10, 10)), 1);
    ASSERT_EQ(mesh_define_cutter(e, 1, 2, 4, 0), 1);
    // Start and end agree in both position and parameter, so the target 0 equals the cursor from
    // the outset. The record must be handled all the same, and only its flag decides whether it
    // cuts.
    MeshMotionRecord r = move({5, 5, 5}, {5, 5, 5}, 1, 0, 0);
    r.flags = MESH_MOTION_SKIP_ZERO_SPAN;
    ASSERT_EQ(mesh_set_program(e, &r, 1, 0), 1);
    double removed = -1;
    ASSERT_EQ(mesh_advance(e, 0, &removed), 1);
    EXPECT_EQ(removed, 0.0);
    r.flags = 0;
    ASSERT_EQ(mesh_set_program(e, &r, 1, 0), 1);
    ASSERT_EQ(mesh_advance(e, 0, &removed), 1);
    // The full sphere has a volume of 4/3 * pi * 8, about 33.5; the bound of 20 leaves room for a
    // faceted one.
    EXPECT_GT(removed, 20.0); // a sphere of radius 2 stands there
}

TEST(MeshStepping, CancelFromAnotherThreadUntilProgramIsSetAgain)
{
    Engine e;
    std::vector<MeshMotionRecord> program;
    threeRecords(e, program);
    // The join ends the other thread before the walk starts, so the result does not depend on
    // timing: a cancel issued while nothing runs must still stop the next advance, and the one
    // after it.
    std::thread([&] { mesh_cancel(e); }).join();
    const double before = mesh_volume(e);
    EXPECT_EQ(mesh_advance(e, 3, nullptr), 0);
    EXPECT_STREQ(mesh_error(e), "Native stock operation cancelled");
    EXPECT_EQ(mesh_advance(e, 3, nullptr), 0);
    EXPECT_EQ(mesh_volume(e), before);
    double cursor = -1;
    mesh_stats(e, nullptr, nullptr, &cursor);
    EXPECT_EQ(cursor, 0.0);
    EXPECT_EQ(e.e->recordIndex, 0u);
    // Setting the program is what lifts the cancellation; the same walk then runs to its end.
    ASSERT_EQ(mesh_set_program(e, program.data(), program.size(), 0), 1);
    double reached = 0;
    ASSERT_EQ(mesh_advance_slice(e, 3, 32, nullptr, &reached, nullptr), 1);
    EXPECT_EQ(reached, 3.0);
}

// A walk that fails after a full batch was subtracted resumes exactly after that batch.
TEST(MeshStepping, FailedWalkKeepsIndexAndCursorTogether)
{
    Engine e;
    ASSERT_EQ(setBox(e, box(0, 0, 0, 40, 40, 10)), 1);
    ASSERT_EQ(mesh_define_cutter(e, 1, 0, 1, 20), 1);
    std::vector<MeshMotionRecord> program;
    // 36 records make one full batch of 32 and four more. Each spans one unit from its own index,
    // so index and cursor must show the same number wherever the walk stops.
    for (int i = 0; i < 36; ++i)
        program.push_back(move({1.0 + i, 2, 9}, {1.0 + i, 38, 9}, 1, i, i + 1));
    ASSERT_EQ(mesh_set_program(e, program.data(), program.size(), 0), 1);
    // A record the program check would refuse, placed behind it: the sweep fails on its axis.
    e.e->program[33].axis[2] = 0;
    EXPECT_EQ(mesh_advance(e, 36, nullptr), 0);
    EXPECT_STREQ(mesh_error(e), "Invalid tool axis");
    // Only the first batch reached the boolean. Record 32 was swept before record 33 failed, but
    // its sweep was dropped, so index and cursor both stay at 32.
    EXPECT_EQ(e.e->booleanCount, 1u);
    EXPECT_EQ(e.e->recordIndex, 32u);
    EXPECT_EQ(e.e->cursor, 32.0);
    // Mended in place, because setting the program again would also set the cursor and hide
    // whether the walk resumes by itself.
    e.e->program[33].axis[2] = 1;
    ASSERT_EQ(mesh_advance(e, 36, nullptr), 1) << mesh_error(e);
    uint64_t sweeps = 0;
    mesh_stats(e, &sweeps, nullptr, nullptr);
    // The first walk counts 34 sweeps, indices 0 to 33 with the failing one included; the second
    // adds the four from 32 to 35, which makes 38.
    EXPECT_EQ(sweeps, 34u + 36u - 32u); // the records of the dropped batch are swept again, no others
    Engine direct;
    ASSERT_EQ(setBox(direct, box(0, 0, 0, 40, 40, 10)), 1);
    ASSERT_EQ(mesh_define_cutter(direct, 1, 0, 1, 20), 1);
    ASSERT_EQ(mesh_remove_batch(direct, program.data(), program.size(), nullptr), 1);
    EXPECT_NEAR(mesh_volume(e), mesh_volume(direct), 1e-3);
}

std::vector<float> chunk(MeshEngine* e, uint64_t id)
{
    // Sizes are in vertices, and each vertex takes six floats: its position, then its normal.
    size_t n = 0;
    EXPECT_EQ(mesh_chunk_size(e, id, &n), 1);
    std::vector<float> v(6 * n);
    EXPECT_EQ(mesh_chunk_copy(e, id, v.data(), n), 1);
    return v;
}

TEST(MeshChunks, ListingAfterSetupCutAndAcknowledgement)
{
    Engine e;
    ASSERT_EQ(setBox(e, box(0, 0, 0, 40, 40, 10)), 1);
    size_t count = 0;
    ASSERT_EQ(mesh_chunk_count(e, 0, &count), 1);
    // Ids run from 0 to 512, and a new stock lists them all as changed, including id 0, which
    // holds no vertices here.
    EXPECT_EQ(count, 513u);
    uint64_t id = 99;
    size_t vertices = 99;
    ASSERT_EQ(mesh_chunk_info(e, 0, &id, &vertices), 1);
    EXPECT_EQ(id, 0u);
    EXPECT_EQ(vertices, 0u);
    EXPECT_EQ(mesh_chunk_info(e, 513, &id, &vertices), 0);
    EXPECT_STREQ(mesh_error(e), "Invalid dirty chunk index");
    ASSERT_EQ(mesh_chunks_ack(e), 1);
    ASSERT_EQ(mesh_chunk_count(e, 0, &count), 1);
    EXPECT_EQ(count, 0u);
    // A nonzero second argument asks for the full listing, even right after an acknowledgement has
    // emptied the list of changes.
    ASSERT_EQ(mesh_chunk_count(e, 1, &count), 1);
    EXPECT_EQ(count, 513u);
    ASSERT_EQ(mesh_chunks_ack(e), 1);

    // A plunge in the middle of the top changes only chunks near it.
    ASSERT_EQ(mesh_define_cutter(e, 1, 0, 4, 20), 1);
    const MeshMotionRecord r = move({20, 20, 7}, {20, 20, 7});
    ASSERT_EQ(mesh_remove_batch(e, &r, 1, nullptr), 1);
    ASSERT_EQ(mesh_chunk_count(e, 0, &count), 1);
    EXPECT_GT(count, 0u);
    EXPECT_LT(count, 64u);
    for (size_t i = 0; i < count; ++i) {
        ASSERT_EQ(mesh_chunk_info(e, i, &id, &vertices), 1);
        EXPECT_EQ(vertices % 3, 0u);
        EXPECT_GT(id, 64u); // the untouched bottom layer is not listed
        EXPECT_LE(id, 512u);
    }
    size_t size = 0;
    // An id past the last chunk reads as an empty chunk and is no error, unlike an index past the
    // end of the listing, which mesh_chunk_info refuses.
    ASSERT_EQ(mesh_chunk_size(e, 513, &size), 1);
    EXPECT_EQ(size, 0u);
    EXPECT_EQ(mesh_chunk_copy(e, 513, nullptr, 0), 1);
    ASSERT_EQ(mesh_chunk_info(e, 0, &id, &vertices), 1);
    std::vector<float> small(6 * vertices);
    // A listed chunk may be empty, and vertices - 1 would then wrap round to a huge size_t.
    if (vertices > 0) {
        EXPECT_EQ(mesh_chunk_copy(e, id, small.data(), vertices - 1), 0);
        EXPECT_STREQ(mesh_error(e), "Chunk buffer too small");
    }
}

TEST(MeshChunks, CubeNormalsSeamsAndRenderBuffer)
{
    Engine e;
    float none[6];
    EXPECT_EQ(mesh_render_copy(e, none, 0), 1);
    ASSERT_EQ(setBox(e, box(0, 0, 0, 8, 8, 8)), 1);
    size_t total = 0;
    ASSERT_EQ(mesh_render_size(e, &total), 1);
    // Six faces of two triangles with three vertices each: corners are repeated for every triangle
    // and not shared through an index.
    EXPECT_EQ(total, 36u);
    std::vector<float> all(6 * total);
    EXPECT_EQ(mesh_render_copy(e, all.data(), total - 1), 0);
    EXPECT_STREQ(mesh_error(e), "Render buffer too small");
    ASSERT_EQ(mesh_render_copy(e, all.data(), total), 1);
    // Every vertex of a cube carries its own face's normal: 90-degree edges stay sharp.
    for (size_t t = 0; t < total / 3; ++t) {
        // A triangle takes 18 floats, three vertices of six, so its corners' positions start at
        // offsets 0, 6 and 12.
        const float* v = &all[18 * t];
        const float ex[3] = {v[6] - v[0], v[7] - v[1], v[8] - v[2]};
        const float ey[3] = {v[12] - v[0], v[13] - v[1], v[14] - v[2]};
        const float n[3] = {ex[1] * ey[2] - ex[2] * ey[1], ex[2] * ey[0] - ex[0] * ey[2],
                            ex[0] * ey[1] - ex[1] * ey[0]};
        const float len = std::sqrt(n[0] * n[0] + n[1] * n[1] + n[2] * n[2]);
        for (int k = 0; k < 3; ++k)
            for (int a = 0; a < 3; ++a)
                EXPECT_NEAR(v[6 * k + 3 + a], n[a] / len, 1e-6);
    }

    // A cut: chunk buffers together are the render buffer, and a position on a chunk seam gets
    // the same normal from either side.
    ASSERT_EQ(mesh_define_cutter(e, 1, 1, 3, 20), 1);
    const MeshMotionRecord r = move({1, 4, 6}, {7, 4.5, 6.5});
    ASSERT_EQ(mesh_remove_batch(e, &r, 1, nullptr), 1);
    ASSERT_EQ(mesh_render_size(e, &total), 1);
    EXPECT_EQ(total % 3, 0u);
    all.assign(6 * total, 0);
    ASSERT_EQ(mesh_render_copy(e, all.data(), total), 1);
    std::vector<float> joined;
    std::map<std::array<float, 3>, std::array<float, 3>> normalAt;
    for (uint64_t id = 1; id <= 512; ++id) {
        const std::vector<float> v = chunk(e, id);
        joined.insert(joined.end(), v.begin(), v.end());
    }
    // Exact equality also fixes the order: the render buffer is the chunks laid end to end by
    // ascending id.
    EXPECT_EQ(joined, all);
    size_t seamChecks = 0;
    for (size_t i = 0; i < all.size(); i += 6) {
        const std::array<float, 3> p{all[i], all[i + 1], all[i + 2]};
        const std::array<float, 3> n{all[i + 3], all[i + 4], all[i + 5]};
        // The map keeps the first normal seen at a position and later vertices are compared with
        // it. Keys match only when all three floats are equal, so seam positions must be identical
        // on both sides.
        auto [it, added] = normalAt.emplace(p, n);
        // Smooth positions (inside the ball's floor) agree between every triangle that meets there.
        if (!added && p[2] < 6.5f && p[2] > 3.0f && std::abs(n[2]) < 0.99f && std::abs(it->second[2]) < 0.99f &&
            n[0] * it->second[0] + n[1] * it->second[1] + n[2] * it->second[2] > 0.9f) {
            // Normals with a dot product of 0.9 or less, about 26 degrees apart or more, were
            // passed over as belonging to a sharp edge.
            ++seamChecks;
            for (int a = 0; a < 3; ++a)
                EXPECT_NEAR(n[a], it->second[a], 1e-5);
        }
    }
    // Without this, a cut that left no matching positions would pass with nothing compared.
    EXPECT_GT(seamChecks, 0u);
}

// A box with a ridge roof: the two roof faces meet at 30 degrees and share their normals along the
// ridge, while the walls (75 and 90 degrees away) keep the eaves sharp.
TEST(MeshChunks, FacesThirtyDegreesApartShareNormals)
{
    Engine e;
    // Each roof face rises at 15 degrees over half the width of 8: 4 * tan(15°) is about 1.07,
    // which puts the ridge near 5.07.
    const double h = 4 + 4 * std::tan(std::numbers::pi / 12);
    const std::vector<double> p = {0, 0, 0, 8, 0, 0, 8, 8, 0, 0, 8, 0, 0, 0, 4,
                                   8, 0, 4, 8, 8, 4, 0, 8, 4, 0, 4, h, 8, 4, h};
    const std::vector<uint64_t> t = {0, 2, 1, 0, 3, 2, 0, 1, 5, 0, 5, 4, 2, 3, 7, 2, 7, 6, 1, 2, 6, 1, 6, 5,
                                     5, 6, 9, 3, 0, 4, 3, 4, 7, 4, 8, 7, 4, 5, 9, 4, 9, 8, 7, 8, 9, 7, 9, 6};
    ASSERT_EQ(mesh_set_stock(e, p.data(), p.size() / 3, t.data(), t.size() / 3, nullptr, 0.1), 1) << mesh_error(e);
    size_t total = 0;
    ASSERT_EQ(mesh_render_size(e, &total), 1);
    std::vector<float> all(6 * total);
    ASSERT_EQ(mesh_render_copy(e, all.data(), total), 1);
    const double s = std::sin(std::numbers::pi / 12), c = std::cos(std::numbers::pi / 12);
    size_t ridge = 0, eaves = 0;
    for (size_t i = 0; i < all.size(); i += 6) {
        const float* v = &all[i];
        // The normal's z is about 0.97 on the roof, 0 on the walls and -1 on the floor, so 0.5
        // parts them clearly.
        if (v[5] < 0.5f)
            continue; // walls and floor
        // At the ridge the sideways parts of the two face normals, -s and s, cancel and leave a
        // normal pointing straight up.
        std::array<double, 3> expected{0, 0, 1};
        if (std::abs(v[2] - h) < 1e-5) {
            ++ridge;
        } else {
            ++eaves;
            expected = {0, v[1] < 4 ? -s : s, c};
        }
        for (int a = 0; a < 3; ++a)
            EXPECT_NEAR(v[3 + a], expected[a], 1e-6);
    }
    // The roof is four triangles, hence 12 vertices. Each of its two faces has three corners on
    // the ridge, one from one triangle and two from the other, which gives 6.
    EXPECT_EQ(ridge + eaves, 12u);
    EXPECT_EQ(ridge, 6u);
}

} // namespace
