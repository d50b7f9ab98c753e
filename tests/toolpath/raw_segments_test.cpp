/*
 * Tests the C interface for loading a path from raw arrays, changing it and copying it back. Each
 * test owns its own view, calls the tp_ functions, and compares the copied arrays or the view's
 * own fields with the input. The setters return 1 on success and 0 when they refuse a call, and a
 * refused call must leave the stored data as it was. tp_set_segments replaces the whole path and
 * drops data belonging to the old one, so times, retract flags and start points have to be set
 * after it.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>
#include <vector>

#include "toolpath/path_store.h"
#include "velmo_toolpath.h"
#include "view/toolpath_view.h"

namespace {

// Releases the view through the C interface whichever way a test ends, including an early return
// from a failed ASSERT.
struct ViewDeleter {
    void operator()(ToolpathView* v) const { tp_destroy(v); }
};
using ViewPtr = std::unique_ptr<ToolpathView, ViewDeleter>;

SegmentCoords seg(float x0, float y0, float z0, float x1, float y1, float z1)
{
    return SegmentCoords{{x0, y0, z0}, {x1, y1, z1}};
}

// Five segments along a staircase: lengths 1, 2, 3, 4, 5.
std::vector<SegmentCoords> staircase()
{
    // Each segment starts where the previous one ended, and each runs along a single axis, so the
    // lengths are exact. Their running sum is 0, 1, 3, 6, 10, 15, and the path spans (0, 0, 0) to
    // (5, 7, 3).
    return {seg(0, 0, 0, 1, 0, 0), seg(1, 0, 0, 1, 2, 0), seg(1, 2, 0, 1, 2, 3), seg(1, 2, 3, 5, 2, 3),
            seg(5, 2, 3, 5, 7, 3)};
}

// Returns the minimum x, y, z followed by the maximum x, y, z. The buffer starts at -99 so that
// zero bounds prove the call wrote them.
std::vector<float> bounds(ToolpathView* v)
{
    std::vector<float> out(6, -99.0f);
    tp_bounds(v, out.data());
    return out;
}

// Reads the path back with room for 16 segments and shrinks the result to the number copied. A
// longer test path would be cut off at 16 without notice, so raise the capacity before using one.
std::vector<SegmentCoords> copyAll(ToolpathView* v)
{
    std::vector<SegmentCoords> coords(16);
    std::vector<std::uint32_t> ids(16);
    coords.resize(tp_copy_segments(v, coords.data(), ids.data(), coords.size()));
    return coords;
}

// Compares exactly, without a tolerance. That works because the test coordinates are small whole
// numbers, which a float holds without rounding.
bool same(const std::vector<SegmentCoords>& a, const std::vector<SegmentCoords>& b)
{
    if (a.size() != b.size())
        return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        for (int k = 0; k < 3; ++k)
            if (a[i].start[k] != b[i].start[k] || a[i].end[k] != b[i].end[k])
                return false;
    return true;
}

TEST(RawSegments, NewViewHasZeroBoundsAndNothingToCopy)
{
    ViewPtr v(tp_create());
    EXPECT_EQ(bounds(v.get()), std::vector<float>(6, 0.0f));
    EXPECT_EQ(copyAll(v.get()).size(), 0u);
}

TEST(RawSegments, EmptySetLeavesZeroBoundsOneDistanceNoArrows)
{
    ViewPtr v(tp_create());
    const auto path = staircase();
    // Loads a path first, so that the empty set below has something to clear.
    ASSERT_EQ(tp_set_segments(v.get(), path.data(), nullptr, nullptr, path.size()), 1);
    // Null is accepted here because the count is 0; with a count of 1 the same call is refused.
    EXPECT_EQ(tp_set_segments(v.get(), nullptr, nullptr, nullptr, 0), 1);
    EXPECT_EQ(bounds(v.get()), std::vector<float>(6, 0.0f));
    // There is one distance more than there are segments, so an empty path still has the starting
    // 0.
    EXPECT_EQ(v->path.pathDistances, std::vector<double>{0.0});
    EXPECT_TRUE(v->path.directionArrows.empty());
    EXPECT_EQ(copyAll(v.get()).size(), 0u);
}

TEST(RawSegments, SetSegmentsStoresCoordinatesColoursKindsAndDefaults)
{
    ViewPtr v(tp_create());
    const auto path = staircase();
    const std::uint32_t colors[5] = {velmo::kRapidColor, velmo::kArcColor, velmo::kFeedColor, 0x01020304u,
                                     0xFFFFFFFFu};
    const std::uint32_t ids[5] = {10, 10, 11, 12, 12};
    // Puts an axis on every segment and adds a start point, as if left over from an earlier path;
    // loading new segments has to drop them.
    v->path.toolAxes.assign(5, ToolAxisRecord{0, 1, 0});
    v->path.startPoints.push_back(velmo::makePathVertex(9, 9, 9, velmo::kStartPointColor));
    v->path.skippedIds.push_back(4);
    ASSERT_EQ(tp_set_segments(v.get(), path.data(), colors, ids, 5), 1);

    EXPECT_TRUE(same(copyAll(v.get()), path));
    EXPECT_EQ(bounds(v.get()), (std::vector<float>{0, 0, 0, 5, 7, 3}));
    // The kind is derived from the colour: the rapid colour gives 0, the arc colour 2, and the
    // feed colour or any unknown colour 1.
    const std::int32_t kinds[5] = {0, 2, 1, 1, 1};
    for (int i = 0; i < 5; ++i) {
        EXPECT_EQ(v->path.pathSegments[i].kind, kinds[i]);
        // Raw segments carry no feed or time, so they get the defaults 1000 and 0.
        EXPECT_EQ(v->path.pathSegments[i].feed, 1000);
        EXPECT_EQ(v->path.cumulativeTimes[i], 0.0f);
        EXPECT_EQ(v->path.segmentColors[i], colors[i]);
    }
    // Vertices 6 and 7 belong to segment 3, whose colour 0x01020304 is split into bytes with red
    // first and alpha last.
    EXPECT_EQ(v->path.pathVertices[6].r, 1);
    EXPECT_EQ(v->path.pathVertices[7].a, 4);
    EXPECT_TRUE(v->path.toolAxes.empty());
    EXPECT_TRUE(v->path.startPoints.empty());
    EXPECT_TRUE(v->path.skippedRanges.empty());
    // Three ends fit one block per run of equal ids: 10 twice, 11 once, 12 twice.
    EXPECT_EQ(v->path.blockEnds.size(), 3u);
    EXPECT_FALSE(v->drawn.pathFiltered);
    EXPECT_TRUE(v->drawn.pathVerticesDirty);

    std::vector<SegmentCoords> coords(5);
    std::vector<ToolAxisRecord> axes(5);
    // The hashes start at 7, so the zeros expected below must have been written by the call.
    std::vector<std::uint32_t> outIds(5), hashes(5, 7);
    std::vector<std::int32_t> outKinds(5);
    std::vector<float> feeds(5);
    // The distance array needs one entry more than the segment capacity.
    std::vector<double> distances(6, -1.0);
    // The result 0 means that no tool axes were reported. The other arrays are filled all the
    // same, as the checks below show.
    EXPECT_EQ(tp_copy_program(v.get(), coords.data(), axes.data(), outIds.data(), outKinds.data(), hashes.data(),
                              feeds.data(), distances.data(), 5),
              0);
    EXPECT_EQ(distances, (std::vector<double>{0, 1, 3, 6, 10, 15}));
    EXPECT_EQ(feeds, std::vector<float>(5, 1000.0f));
    EXPECT_EQ(hashes, std::vector<std::uint32_t>(5, 0));
    EXPECT_EQ(outIds, std::vector<std::uint32_t>(ids, ids + 5));
    EXPECT_EQ(outKinds, std::vector<std::int32_t>(kinds, kinds + 5));
}

// Null colours give opaque white, which is not the rapid or arc colour and so counts as a feed.
// Null ids give 0.
TEST(RawSegments, SetSegmentsWithoutColoursIsWhiteFeed)
{
    ViewPtr v(tp_create());
    const auto path = staircase();
    ASSERT_EQ(tp_set_segments(v.get(), path.data(), nullptr, nullptr, 2), 1);
    for (int i = 0; i < 2; ++i) {
        EXPECT_EQ(v->path.segmentColors[i], 0xFFFFFFFFu);
        EXPECT_EQ(v->path.pathSegments[i].kind, 1);
        EXPECT_EQ(v->path.sourceIds[i], 0u);
        EXPECT_EQ(v->path.pathVertices[2 * i].r, 255);
    }
}

TEST(RawSegments, SetSegmentsRejectsBadCallsAndKeepsThePath)
{
    ViewPtr v(tp_create());
    const auto path = staircase();
    ASSERT_EQ(tp_set_segments(v.get(), path.data(), nullptr, nullptr, 5), 1);
    EXPECT_EQ(tp_set_segments(nullptr, path.data(), nullptr, nullptr, 5), 0);
    EXPECT_EQ(tp_set_segments(v.get(), nullptr, nullptr, nullptr, 1), 0);
    // Beyond the store's bound: refused before anything is read.
    EXPECT_EQ(tp_set_segments(v.get(), path.data(), nullptr, nullptr, velmo::kMaxPathSegments + 1), 0);
    // A count this large would overflow if it were multiplied by the segment size, so the limit
    // has to be tested on the count itself.
    EXPECT_EQ(tp_set_segments(v.get(), path.data(), nullptr, nullptr, 0x7FFFFFFFFFFFFFFFull), 0);
    // After all four refusals the first path is still there unchanged.
    EXPECT_TRUE(same(copyAll(v.get()), path));
}

TEST(RawSegments, SegmentTimesMustMatchTheSegmentCount)
{
    ViewPtr v(tp_create());
    const auto path = staircase();
    ASSERT_EQ(tp_set_segments(v.get(), path.data(), nullptr, nullptr, 5), 1);
    const float times[5] = {1, 2, 3, 4, 5};
    EXPECT_EQ(tp_set_segment_times(v.get(), times, 5), 1);
    EXPECT_EQ(v->path.cumulativeTimes, std::vector<float>(times, times + 5));
    const float fewer[4] = {9, 9, 9, 9};
    EXPECT_EQ(tp_set_segment_times(v.get(), fewer, 4), 0);
    EXPECT_EQ(tp_set_segment_times(v.get(), nullptr, 5), 0);
    EXPECT_EQ(tp_set_segment_times(nullptr, times, 5), 0);
    // Neither the short array nor the null pointer may overwrite the times stored before.
    EXPECT_EQ(v->path.cumulativeTimes, std::vector<float>(times, times + 5));

    ASSERT_EQ(tp_set_segments(v.get(), nullptr, nullptr, nullptr, 0), 1);
    // Adds a stray time to a path without segments. The count 0 matches, so the null call succeeds
    // and has to clear it.
    v->path.cumulativeTimes.push_back(1.0f);
    EXPECT_EQ(tp_set_segment_times(v.get(), nullptr, 0), 1);
    EXPECT_TRUE(v->path.cumulativeTimes.empty());
}

TEST(RawSegments, RetractFlagsRecolourReaderRapids)
{
    ViewPtr v(tp_create());
    const auto path = staircase();
    const std::uint32_t colors[3] = {velmo::kRapidColor, velmo::kFeedColor, velmo::kRapidColor};
    ASSERT_EQ(tp_set_segments(v.get(), path.data(), colors, nullptr, 3), 1);
    // Any nonzero flag counts as a retract, and the 7 is stored as 1.
    const std::uint8_t flags[3] = {1, 7, 0};
    EXPECT_EQ(tp_set_segment_retracts(v.get(), flags, 2), 0);
    EXPECT_EQ(tp_set_segment_retracts(v.get(), nullptr, 3), 0);
    // A wrong count or a null array must not set even the first flags.
    EXPECT_EQ(v->path.pathSegments[0].retract, 0);
    ASSERT_EQ(tp_set_segment_retracts(v.get(), flags, 3), 1);
    EXPECT_EQ(v->path.pathSegments[0].retract, 1);
    EXPECT_EQ(v->path.pathSegments[1].retract, 1);
    EXPECT_EQ(v->path.pathSegments[2].retract, 0);
    // Retract rapid in the retract colour; a retract feed keeps its colour; a plain rapid too.
    EXPECT_EQ(v->path.pathVertices[0].r, 0xF5);
    EXPECT_EQ(v->path.pathVertices[1].g, 0x91);
    EXPECT_EQ(v->path.pathVertices[2].r, 0x58);
    EXPECT_EQ(v->path.pathVertices[4].r, 0xEF);
    // Only the vertices are recoloured. The stored segment colour stays the rapid colour, so the
    // original input is not lost.
    EXPECT_EQ(v->path.segmentColors[0], velmo::kRapidColor);
}

TEST(RawSegments, StartPointsGiveBoundsOnlyWithoutSegments)
{
    ViewPtr v(tp_create());
    const float points[6] = {-1, 2, 3, 4, -5, 6};
    ASSERT_EQ(tp_set_start_points(v.get(), points, 2), 1);
    // Taken axis by axis over both points: x from -1 to 4, y from -5 to 2, z from 3 to 6.
    EXPECT_EQ(bounds(v.get()), (std::vector<float>{-1, -5, 3, 4, 2, 6}));
    ASSERT_EQ(v->path.startPoints.size(), 2u);
    EXPECT_EQ(v->path.startPoints[1].r, 0xFF);
    EXPECT_EQ(v->path.startPoints[1].g, 0x37);

    const auto path = staircase();
    ASSERT_EQ(tp_set_segments(v.get(), path.data(), nullptr, nullptr, 5), 1);
    // Set again because loading the segments cleared the points. They reach down to y = -5,
    // outside the path, so unchanged bounds show that only the segments count now.
    ASSERT_EQ(tp_set_start_points(v.get(), points, 2), 1);
    EXPECT_EQ(bounds(v.get()), (std::vector<float>{0, 0, 0, 5, 7, 3}));
    // Null with a count of 1 is refused and keeps both points, while null with a count of 0 clears
    // them.
    EXPECT_EQ(tp_set_start_points(v.get(), nullptr, 1), 0);
    EXPECT_EQ(v->path.startPoints.size(), 2u);
    EXPECT_EQ(tp_set_start_points(v.get(), nullptr, 0), 1);
    EXPECT_TRUE(v->path.startPoints.empty());
}

TEST(RawSegments, TranslateMovesPathAndStartPointsInTheStoredFrame)
{
    ViewPtr v(tp_create());
    const auto path = staircase();
    ASSERT_EQ(tp_set_segments(v.get(), path.data(), nullptr, nullptr, 5), 1);
    const float points[3] = {1, 1, 1};
    ASSERT_EQ(tp_set_start_points(v.get(), points, 1), 1);

    const double zero[3] = {0, 0, 0};
    // Loading raised this flag, so it is lowered by hand to show that a zero offset succeeds
    // without marking the vertices as changed.
    v->drawn.pathVerticesDirty = false;
    EXPECT_EQ(tp_translate_program(v.get(), zero), 1);
    EXPECT_FALSE(v->drawn.pathVerticesDirty);
    EXPECT_TRUE(same(copyAll(v.get()), path));

    // The offset is given in machine axes, while the store keeps machine z as y and negated
    // machine y as z. So (1, 2, 3) adds 1 to x, 3 to y and -2 to z, and the start point (1, 1, 1)
    // moves to (2, 4, -1).
    const double offset[3] = {1, 2, 3};
    EXPECT_EQ(tp_translate_program(v.get(), offset), 1);
    auto moved = path;
    for (auto& s : moved) {
        s.start[0] += 1, s.start[1] += 3, s.start[2] -= 2;
        s.end[0] += 1, s.end[1] += 3, s.end[2] -= 2;
    }
    EXPECT_TRUE(same(copyAll(v.get()), moved));
    EXPECT_EQ(v->path.startPoints[0].x, 2.0f);
    EXPECT_EQ(v->path.startPoints[0].y, 4.0f);
    EXPECT_EQ(v->path.startPoints[0].z, -1.0f);
    EXPECT_EQ(bounds(v.get()), (std::vector<float>{1, 3, -2, 6, 10, 1}));
    // Moving the whole path changes no length, so the total distance stays 15.
    EXPECT_DOUBLE_EQ(v->path.pathDistances.back(), 15.0);
    EXPECT_TRUE(v->drawn.pathVerticesDirty);
}

TEST(RawSegments, TranslateRejectsNullAndNonFiniteOffsets)
{
    ViewPtr v(tp_create());
    const auto path = staircase();
    ASSERT_EQ(tp_set_segments(v.get(), path.data(), nullptr, nullptr, 5), 1);
    const double inf = std::numeric_limits<double>::infinity();
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // 1e300 is finite as a double but too large for the float coordinates, so it has to be refused
    // like infinity and NaN.
    const double bad[][3] = {{nan, 0, 0}, {0, inf, 0}, {0, 0, -inf}, {1e300, 0, 0}};
    for (const auto& offset : bad)
        EXPECT_EQ(tp_translate_program(v.get(), offset), 0);
    EXPECT_EQ(tp_translate_program(v.get(), nullptr), 0);
    const double ok[3] = {1, 1, 1};
    EXPECT_EQ(tp_translate_program(nullptr, ok), 0);
    EXPECT_TRUE(same(copyAll(v.get()), path));
    EXPECT_EQ(bounds(v.get()), (std::vector<float>{0, 0, 0, 5, 7, 3}));
}

TEST(RawSegments, CopyProgramReportsToolAxesOnlyWhenEverySegmentHasOne)
{
    ViewPtr v(tp_create());
    const auto path = staircase();
    ASSERT_EQ(tp_set_segments(v.get(), path.data(), nullptr, nullptr, 5), 1);
    // The z value carries the segment index, so a copied axis shows which segment it came from.
    for (int i = 0; i < 5; ++i)
        v->path.toolAxes.push_back(ToolAxisRecord{0.0f, 1.0f, static_cast<float>(i)});
    v->path.pathSegments[2].feed = 250;
    v->path.pathSegments[2].toolHash = 0xDEADBEEFu;

    // Room for 3 of the 5 segments: the call copies the first three and needs 3 + 1 distances.
    std::vector<SegmentCoords> coords(3);
    std::vector<ToolAxisRecord> axes(3);
    std::vector<std::uint32_t> ids(3), hashes(3);
    std::vector<std::int32_t> kinds(3);
    std::vector<float> feeds(3);
    std::vector<double> distances(4, -1.0);
    EXPECT_EQ(tp_copy_program(v.get(), coords.data(), axes.data(), ids.data(), kinds.data(), hashes.data(),
                              feeds.data(), distances.data(), 3),
              1);
    EXPECT_EQ(axes[2].z, 2.0f);
    EXPECT_EQ(feeds[2], 250.0f);
    EXPECT_EQ(hashes[2], 0xDEADBEEFu);
    EXPECT_EQ(distances, (std::vector<double>{0, 1, 3, 6}));
    EXPECT_EQ(coords[2].end[2], 3.0f);

    // Without current distances each entry repeats the one before it.
    v->path.pathDistances.resize(2);
    EXPECT_EQ(tp_copy_program(v.get(), coords.data(), axes.data(), ids.data(), kinds.data(), hashes.data(),
                              feeds.data(), distances.data(), 3),
              1);
    EXPECT_EQ(distances, (std::vector<double>{0, 1, 1, 1}));

    // Four axes for five segments no longer match. The result is 0 even though the three segments
    // asked for still have axes.
    v->path.toolAxes.pop_back();
    EXPECT_EQ(tp_copy_program(v.get(), coords.data(), axes.data(), ids.data(), kinds.data(), hashes.data(),
                              feeds.data(), distances.data(), 3),
              0);
    EXPECT_EQ(tp_copy_program(nullptr, coords.data(), axes.data(), ids.data(), kinds.data(), hashes.data(),
                              feeds.data(), distances.data(), 3),
              0);
}

TEST(RawSegments, CopySegmentsStopsAtCapacity)
{
    ViewPtr v(tp_create());
    const auto path = staircase();
    const std::uint32_t ids[5] = {1, 2, 3, 4, 5};
    ASSERT_EQ(tp_set_segments(v.get(), path.data(), nullptr, ids, 5), 1);
    std::vector<SegmentCoords> coords(3);
    std::vector<std::uint32_t> outIds(3);
    EXPECT_EQ(tp_copy_segments(v.get(), coords.data(), outIds.data(), 3), 3u);
    EXPECT_EQ(outIds, (std::vector<std::uint32_t>{1, 2, 3}));
    EXPECT_TRUE(same(coords, std::vector<SegmentCoords>(path.begin(), path.begin() + 3)));
    // Without a coordinate array nothing is copied and the count is 0, even though the id array is
    // valid.
    EXPECT_EQ(tp_copy_segments(v.get(), nullptr, outIds.data(), 3), 0u);
    EXPECT_EQ(tp_copy_segments(nullptr, coords.data(), outIds.data(), 3), 0u);
}

// Has no expectations: it passes if these calls return without crashing. Destroying a null view
// has to be allowed too.
TEST(RawSegments, BoundsIgnoresNullArguments)
{
    tp_bounds(nullptr, nullptr);
    ViewPtr v(tp_create());
    tp_bounds(v.get(), nullptr);
    tp_destroy(nullptr);
}

} // namespace
