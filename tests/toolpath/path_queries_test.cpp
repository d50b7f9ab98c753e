/*
 * Checks the read-only query calls of the toolpath C API against small paths whose answers can be
 * worked out by hand. Tests create a view, load segments through setters or a G-code string,
 * sometimes write directly to the view's path, styles or drawn fields, and then compare returned
 * values and output buffers. Coordinates go in as stored-frame points, while statistics come back
 * in the machine frame, so expected numbers differ in axis order and sign between calls. Times and
 * retract flags are set after the segments, with one entry per segment.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <vector>

#include "toolpath/path_store.h"
#include "velmo_toolpath.h"
#include "view/toolpath_view.h"

namespace {

// Lets a unique_ptr hand the view back through tp_destroy, so it is released even when a failing
// ASSERT leaves the test body early.
struct ViewDeleter {
    void operator()(ToolpathView* v) const { tp_destroy(v); }
};
using ViewPtr = std::unique_ptr<ToolpathView, ViewDeleter>;

// A rapid of length 3 from machine (0, 0, 5) down to (0, 0, 2), then a feed of length 4 along
// machine x; stored frame (x, z, -y).
ViewPtr twoBlocks()
{
    ViewPtr v(tp_create());
    const SegmentCoords path[2] = {{{0, 5, 0}, {0, 2, 0}}, {{0, 2, 0}, {4, 2, 0}}};
    const std::uint32_t colors[2] = {velmo::kRapidColor, velmo::kFeedColor};
    const std::uint32_t ids[2] = {0x01000001u, 0x02000001u};
    // EXPECT rather than ASSERT, because gtest's fatal assertions return without a value and so
    // cannot be used in a function that returns a ViewPtr.
    EXPECT_EQ(tp_set_segments(v.get(), path, colors, ids, 2), 1);
    // Times are cumulative at the end of each segment: the rapid takes 0.018 s and the feed 2.418
    // - 0.018 = 2.4 s, which for length 4 gives 4 / 2.4 * 60 = 100 per minute.
    const float times[2] = {0.018f, 2.418f};
    EXPECT_EQ(tp_set_segment_times(v.get(), times, 2), 1);
    return v;
}

TEST(Queries, NewViewAnswersEmpty)
{
    ViewPtr v(tp_create());
    float p[3] = {9, 9, 9};
    EXPECT_EQ(tp_total_length(v.get()), 0.0);
    EXPECT_EQ(tp_position_at_distance(v.get(), 1.0, p), 0);
    EXPECT_EQ(tp_source_at_distance(v.get(), 1.0), 0u);
    EXPECT_EQ(tp_tool_axis_at_distance(v.get(), 1.0, p), 0);
    EXPECT_EQ(tp_adjacent_block_distance(v.get(), 1.0, 1), 0.0);
    // A missing namespace gives -1 because 0 is a valid start distance, namely that of a namespace
    // opening the path.
    EXPECT_EQ(tp_namespace_start_distance(v.get(), 1), -1.0);
    EXPECT_EQ(tp_namespace_time(v.get(), 1), 0.0);
    EXPECT_EQ(tp_tool_count(v.get()), 0u);
    EXPECT_EQ(tp_diagnostic_count(v.get()), 0u);
    EXPECT_EQ(tp_skipped_range_count(v.get()), 0u);
    EXPECT_EQ(tp_arc_marks(v.get(), nullptr, nullptr, 0), 0u);
    EXPECT_EQ(tp_visible_segments(v.get()), 0u);
    EXPECT_EQ(tp_highlight_segments(v.get()), 0u);
    EXPECT_EQ(tp_direction_arrow_count(v.get()), 0u);
    float range[2];
    EXPECT_EQ(tp_cutting_z_range(v.get(), range), 0);
    PathStatistics s;
    // Bytes of 0xFF make each double a NaN, which compares unequal to 0, so a slot the call leaves
    // unwritten fails the loop below. An empty path still counts as success and returns 1.
    std::memset(&s, 0xFF, sizeof s);
    EXPECT_EQ(tp_statistics(v.get(), 0, &s), 1);
    for (double value : s.values)
        EXPECT_EQ(value, 0.0);
    EXPECT_EQ(tp_statistics(v.get(), 0, nullptr), 0);
    EXPECT_EQ(tp_namespace_start_distance(nullptr, 1), -1.0);
}

TEST(Queries, StatisticsOfARapidAndAFeedBlock)
{
    ViewPtr v = twoBlocks();
    v->path.toolChangeCount = 3;
    // Three records, two of them sharing code 2, give 3 in slot 31, and 2 and 1 in slots 34 and
    // 35.
    v->path.diagnostics = {{1, 2}, {1, 1003}, {1, 2}};
    PathStatistics s;
    ASSERT_EQ(tp_statistics(v.get(), 0, &s), 1);
    const double* x = s.values;
    EXPECT_EQ(x[0], 2);
    EXPECT_EQ(x[1], 2);
    EXPECT_DOUBLE_EQ(x[2], 7.0);
    EXPECT_EQ(x[3], 1);
    EXPECT_EQ(x[4], 1);
    EXPECT_EQ(x[5], 0);
    EXPECT_EQ(x[6], 3);
    // Times are stored as float, so the sums are compared with a tolerance; neighbouring floats
    // near 2.4 are about 2.4e-7 apart.
    EXPECT_NEAR(x[7], 0.018, 1e-7);
    EXPECT_NEAR(x[8], 2.4, 1e-6);
    EXPECT_NEAR(x[10], 2.418, 1e-6);
    // Machine z is the stored y. The path therefore spans z 2 to 5 and x 0 to 4, and slots 17 to
    // 19 hold the extents 4, 0 and 3.
    const double expectMin[3] = {0, 0, 2}, expectMax[3] = {4, 0, 5}, first[3] = {0, 0, 5}, last[3] = {4, 0, 2};
    for (int k = 0; k < 3; ++k) {
        EXPECT_EQ(x[11 + k], expectMin[k]);
        EXPECT_EQ(x[14 + k], expectMax[k]);
        EXPECT_EQ(x[17 + k], expectMax[k] - expectMin[k]);
        EXPECT_EQ(x[20 + k], first[k]);
        EXPECT_EQ(x[23 + k], last[k]);
    }
    EXPECT_DOUBLE_EQ(x[26], 3.0);
    EXPECT_DOUBLE_EQ(x[27], 4.0);
    EXPECT_EQ(x[28], 0);
    EXPECT_NEAR(x[29], 100.0, 1e-4);
    EXPECT_NEAR(x[30], 100.0, 1e-4);
    EXPECT_EQ(x[31], 3);
    EXPECT_DOUBLE_EQ(x[32], 3.0);
    EXPECT_DOUBLE_EQ(x[33], 4.0);
    EXPECT_EQ(x[34], 2);
    EXPECT_EQ(x[35], 1);

    v->styles.showRapid = false; // visible only: the rapid block no longer counts
    ASSERT_EQ(tp_statistics(v.get(), 1, &s), 1);
    EXPECT_EQ(s.values[0], 1);
    EXPECT_EQ(s.values[3], 0);
    // With the rapid left out, the first counted point is the start of the feed at machine z 2
    // instead of 5.
    EXPECT_EQ(s.values[22], 2.0);
    // Passing 0 ignores the visibility styles, so both blocks count again although the rapid is
    // still hidden.
    ASSERT_EQ(tp_statistics(v.get(), 0, &s), 1);
    EXPECT_EQ(s.values[0], 2);
    v->styles.sourceRangesOn = true; // an empty range list lets nothing through
    ASSERT_EQ(tp_statistics(v.get(), 1, &s), 1);
    EXPECT_EQ(s.values[0], 0);
    // With no block counted, the bounds read 0 rather than some leftover starting value of the
    // minimum search.
    EXPECT_EQ(s.values[11], 0);
}

// A retract rapid of length 3, an arc block of two chords (3 and 4 long, 1.5 s) and a zero-length
// feed. Machine points (x, -z, y): (0, 0, 0), (0, 0, 3), (3, 0, 3), (3, 4, 3).
TEST(Queries, StatisticsOfRetractArcAndZeroLengthBlocks)
{
    ViewPtr v(tp_create());
    const SegmentCoords p[4] = {{{0, 0, 0}, {0, 3, 0}},
                                {{0, 3, 0}, {3, 3, 0}},
                                {{3, 3, 0}, {3, 3, -4}},
                                {{3, 3, -4}, {3, 3, -4}}};
    const std::uint32_t c[4] = {velmo::kRapidColor, velmo::kArcColor, velmo::kArcColor, velmo::kFeedColor};
    // The two chords share id 2 and so form one block: 4 segments give 3 blocks.
    const std::uint32_t ids[4] = {1, 2, 2, 3};
    ASSERT_EQ(tp_set_segments(v.get(), p, c, ids, 4), 1);
    const std::uint8_t r[4] = {1, 0, 0, 0};
    ASSERT_EQ(tp_set_segment_retracts(v.get(), r, 4), 1);
    // Cumulative again: 1 s for the retract, 2.5 - 1 = 1.5 s for both chords, and 0 s for the last
    // feed.
    const float t[4] = {1, 2, 2.5f, 2.5f};
    ASSERT_EQ(tp_set_segment_times(v.get(), t, 4), 1);
    PathStatistics s;
    ASSERT_EQ(tp_statistics(v.get(), 0, &s), 1);
    const double* x = s.values;
    EXPECT_EQ(x[0], 3);
    EXPECT_EQ(x[1], 4);
    EXPECT_DOUBLE_EQ(x[2], 10);
    EXPECT_EQ(x[3], 1);
    EXPECT_EQ(x[4], 1);
    EXPECT_EQ(x[5], 1);
    EXPECT_DOUBLE_EQ(x[7], 1);
    EXPECT_DOUBLE_EQ(x[9], 1.5);
    EXPECT_DOUBLE_EQ(x[8], 0);
    EXPECT_DOUBLE_EQ(x[10], 2.5);
    EXPECT_EQ(x[11], 0);
    EXPECT_EQ(x[12], 0);
    EXPECT_EQ(x[13], 0);
    EXPECT_EQ(x[14], 3);
    EXPECT_EQ(x[15], 4);
    EXPECT_EQ(x[16], 3);
    EXPECT_EQ(x[23], 3);
    EXPECT_EQ(x[24], 4);
    EXPECT_EQ(x[25], 3);
    EXPECT_EQ(x[28], 1);
    EXPECT_EQ(x[36], 1);
    // The arc block covers 3 + 4 = 7 in 1.5 s, which is 280 per minute. The zero-length feed has
    // no duration and must not enter either rate, or the two slots would differ.
    EXPECT_DOUBLE_EQ(x[29], 7 / 1.5 * 60);
    EXPECT_DOUBLE_EQ(x[30], 7 / 1.5 * 60);
    EXPECT_DOUBLE_EQ(x[32], 3);
    EXPECT_DOUBLE_EQ(x[33], 7);
    tp_set_retract_visibility(v.get(), 0); // the arc block is now the first counted one
    ASSERT_EQ(tp_statistics(v.get(), 1, &s), 1);
    EXPECT_EQ(s.values[0], 2);
    EXPECT_EQ(s.values[20], 0);
    // The path now starts at the arc's first point, (0, 0, 3) in the machine frame.
    EXPECT_EQ(s.values[22], 3);
    tp_set_retract_visibility(v.get(), 1);
    tp_set_motion_visibility(v.get(), 0, 1, 1); // rapid hidden but retract shown: retract block counts
    ASSERT_EQ(tp_statistics(v.get(), 1, &s), 1);
    EXPECT_EQ(s.values[0], 3);
    EXPECT_EQ(tp_visible_segments(v.get()), 4u);
}

TEST(Queries, PositionAndSourceAtDistance)
{
    ViewPtr v = twoBlocks();
    struct Case {
        double d;
        float p[3];
        std::uint32_t id;
    };
    // Distances outside 0 to 7 clamp to the ends, and NaN answers like the start. Distance 3.0
    // lies on the joint and belongs to the block that begins there, hence id 0x02000001. At 5.0
    // the point is 5 - 3 = 2 into the feed, so x is 2.
    const Case cases[] = {
        {-1.0, {0, 5, 0}, 0x01000001u}, {0.0, {0, 5, 0}, 0x01000001u}, {1.5, {0, 3.5f, 0}, 0x01000001u},
        {3.0, {0, 2, 0}, 0x02000001u},  {5.0, {2, 2, 0}, 0x02000001u}, {99.0, {4, 2, 0}, 0x02000001u},
        {NAN, {0, 5, 0}, 0x01000001u},
    };
    for (const Case& c : cases) {
        float p[3];
        ASSERT_EQ(tp_position_at_distance(v.get(), c.d, p), 1);
        for (int k = 0; k < 3; ++k)
            EXPECT_FLOAT_EQ(p[k], c.p[k]) << c.d;
        EXPECT_EQ(tp_source_at_distance(v.get(), c.d), c.id) << c.d;
    }
    EXPECT_DOUBLE_EQ(tp_total_length(v.get()), 7.0);
    float p[3];
    EXPECT_EQ(tp_tool_axis_at_distance(v.get(), 1.0, p), 0);
    // One axis per segment. Distance 5 falls in the second segment and returns its axis unblended;
    // before this assignment the query reported 0 because there were no axes.
    v->path.toolAxes = {{0, 1, 0}, {1, 0, 0}};
    ASSERT_EQ(tp_tool_axis_at_distance(v.get(), 5.0, p), 1);
    EXPECT_EQ(p[0], 1.0f);
    EXPECT_EQ(tp_position_at_distance(v.get(), 1.0, nullptr), 0);
}

TEST(Queries, AdjacentBlockSteps)
{
    // Blocks: ids 1 (segments 0, 1: distances 0..2), 2 (segment 2: 2..3), 3 (segment 3: 3..4).
    ViewPtr v(tp_create());
    const SegmentCoords path[4] = {{{0, 0, 0}, {1, 0, 0}},
                                   {{1, 0, 0}, {2, 0, 0}},
                                   {{2, 0, 0}, {3, 0, 0}},
                                   {{3, 0, 0}, {4, 0, 0}}};
    const std::uint32_t ids[4] = {1, 1, 2, 3};
    ASSERT_EQ(tp_set_segments(v.get(), path, nullptr, ids, 4), 1);
    // Stepping works on blocks, not segments, so 0.5 forward skips the joint at 1 and lands on 2.
    // Backward goes to the start of the previous block, not of the current one: 2.5 gives 0, not
    // 2. A distance on a joint counts as the later block, so 2.0 forward gives 3. Steps beyond the
    // first or last block stop at 0 or 4.
    const std::tuple<double, int, double> cases[] = {
        {0.5, -1, 0.0}, {0.5, 1, 2.0},  {1.5, 1, 2.0}, {2.0, 1, 3.0}, {2.0, -1, 0.0},
        {2.5, -1, 0.0}, {3.5, -1, 2.0}, {3.5, 1, 4.0}, {9.0, 1, 4.0}, {3.0, -1, 2.0},
    };
    for (const auto& [d, dir, expected] : cases)
        EXPECT_DOUBLE_EQ(tp_adjacent_block_distance(v.get(), d, dir), expected) << d << " " << dir;
}

TEST(Queries, NamespaceStartAndTime)
{
    ViewPtr v = twoBlocks();
    EXPECT_DOUBLE_EQ(tp_namespace_start_distance(v.get(), 1), 0.0);
    EXPECT_DOUBLE_EQ(tp_namespace_start_distance(v.get(), 2), 3.0);
    EXPECT_EQ(tp_namespace_start_distance(v.get(), 3), -1.0);
    // The namespace is the top byte of the id. 257 does not fit in it and must not wrap around to
    // 1, which would wrongly return 0.0.
    EXPECT_EQ(tp_namespace_start_distance(v.get(), 257), -1.0);
    EXPECT_NEAR(tp_namespace_time(v.get(), 2), 2.4, 1e-6);
    EXPECT_NEAR(tp_namespace_time(v.get(), 1), 0.018, 1e-7);
    EXPECT_EQ(tp_namespace_time(v.get(), 5), 0.0);
}

TEST(Queries, ToolsDiagnosticsSkippedRangesAndArcMarks)
{
    ViewPtr v = twoBlocks();
    velmo::findOrAddTool(v->path, 12, "BALL R3");
    v->path.tools[0].cutLength = 40.0;
    v->path.tools[0].seconds = 7.5;
    EXPECT_EQ(tp_tool_count(v.get()), 1u);
    // Room for one character and the terminator. The 'x' filling shows that the name is cut short
    // and still terminated.
    char name[2] = {'x', 'x'};
    char description[64];
    double diameter = 0;
    ASSERT_EQ(tp_tool_info(v.get(), 0, name, 2, description, sizeof description, &diameter), 1);
    EXPECT_STREQ(name, "T");
    EXPECT_STREQ(description, "BALL R3");
    // The description gives a radius of 3, so the diameter is 6.
    EXPECT_EQ(diameter, 6.0);
    // The text buffers may be null with size 0, but the diameter pointer is required, as the null
    // case below returns 0.
    EXPECT_EQ(tp_tool_info(v.get(), 0, nullptr, 0, nullptr, 0, &diameter), 1);
    EXPECT_EQ(tp_tool_info(v.get(), 1, name, 2, description, 64, &diameter), 0);
    EXPECT_EQ(tp_tool_info(v.get(), 0, name, 2, description, 64, nullptr), 0);
    double metrics[2];
    ASSERT_EQ(tp_tool_metrics(v.get(), 0, metrics), 1);
    EXPECT_EQ(metrics[0], 40.0);
    EXPECT_EQ(metrics[1], 7.5);
    EXPECT_EQ(tp_tool_metrics(v.get(), 1, metrics), 0);

    v->path.diagnostics = {{0x01000007u, 1005}};
    std::uint32_t id = 0;
    std::int32_t code = 0;
    ASSERT_EQ(tp_diagnostic(v.get(), 0, &id, &code), 1);
    EXPECT_EQ(id, 0x01000007u);
    EXPECT_EQ(code, 1005);
    EXPECT_EQ(tp_diagnostic(v.get(), 1, &id, &code), 0);
    EXPECT_EQ(tp_diagnostic(v.get(), 0, nullptr, &code), 0);

    v->path.skippedRanges = {{5, 6}};
    std::uint32_t first = 0, last = 0;
    EXPECT_EQ(tp_skipped_range_count(v.get()), 1u);
    ASSERT_EQ(tp_skipped_range(v.get(), 0, &first, &last), 1);
    EXPECT_EQ(first, 5u);
    EXPECT_EQ(last, 6u);
    EXPECT_EQ(tp_skipped_range(v.get(), 1, &first, &last), 0);

    v->path.arcMarks = {{1, 10, 20.0, 0.0, 2.0}, {10, 12, 1.0, 2.0, 3.0}};
    EXPECT_EQ(tp_arc_marks(v.get(), nullptr, nullptr, 0), 2u);
    std::uint64_t segments[1][2];
    double geometry[1][3];
    // The return value is the full number of marks, 2, even though the capacity of 1 limits what
    // is written. A caller can thus ask for the count with null buffers first and then allocate.
    EXPECT_EQ(tp_arc_marks(v.get(), segments, geometry, 1), 2u);
    EXPECT_EQ(segments[0][0], 1u);
    EXPECT_EQ(segments[0][1], 10u);
    EXPECT_EQ(geometry[0][0], 20.0);
    EXPECT_EQ(geometry[0][2], 2.0);
}

TEST(Queries, HeightRangesAndColourScale)
{
    ViewPtr v = twoBlocks();
    float range[2];
    ASSERT_EQ(tp_cutting_z_range(v.get(), range), 1);
    EXPECT_EQ(range[0], 2.0f); // the feed block only
    EXPECT_EQ(range[1], 2.0f);
    float scale[3];
    ASSERT_EQ(tp_path_color_scale(v.get(), scale), 1);
    EXPECT_EQ(scale[0], 0.0f);
    EXPECT_EQ(scale[2], 1.0f);

    ViewPtr flat(tp_create());
    const SegmentCoords path[2] = {{{0, 5, 0}, {1, 5, 0}}, {{1, 5, 0}, {2, 5, 0}}};
    ASSERT_EQ(tp_set_segments(flat.get(), path, nullptr, nullptr, 2), 1);
    flat->styles.pathColorMode = 8;
    ASSERT_EQ(tp_path_color_scale(flat.get(), scale), 1);
    // Every point has height 5, which would give a range of zero width; the scale is widened by
    // 0.5 on both sides to 4.5 and 5.5.
    EXPECT_EQ(scale[0], 8.0f);
    EXPECT_EQ(scale[1], 4.5f);
    EXPECT_EQ(scale[2], 5.5f);
    flat->styles.sourceRangesOn = true; // nothing qualifies
    EXPECT_EQ(tp_path_color_scale(flat.get(), scale), 0);
    // On failure the output is still filled, with the range 0 to 1.
    EXPECT_EQ(scale[1], 0.0f);
    EXPECT_EQ(scale[2], 1.0f);
}

TEST(Queries, PlaybackRangesAndCounts)
{
    ViewPtr v = twoBlocks();
    std::uint64_t ranges[5];
    EXPECT_EQ(tp_playback_view_ranges(v.get(), ranges), 0);
    EXPECT_EQ(tp_playback_view_ranges(v.get(), nullptr), 0);
    v->styles.playbackOn = true;
    // The drawn state is written by hand here, so the test covers how the query reports these
    // fields and not how playback computes them.
    v->drawn.playedEnd = 1;
    v->drawn.ghostEnd = 2;
    v->drawn.playbackPartials.resize(2);
    ASSERT_EQ(tp_playback_view_ranges(v.get(), ranges), 1);
    EXPECT_EQ(ranges[1], 1u);
    EXPECT_EQ(ranges[3], 2u);
    // Partials are stored as two entries per segment, so 2 entries are reported as 1.
    EXPECT_EQ(ranges[4], 1u);
    EXPECT_EQ(tp_visible_segments(v.get()), 2u);
    EXPECT_EQ(tp_direction_arrow_count(v.get()), 6u);
    v->drawn.pathFiltered = true;
    // Once the path is filtered, the visible count comes from this list, again two entries per
    // segment: 2 / 2 = 1, where the unfiltered path gave 2.
    v->drawn.visiblePairs.resize(2);
    EXPECT_EQ(tp_visible_segments(v.get()), 1u);
}

} // namespace

namespace {

// A program read by the G-code reader: no tool axes, distances and blocks from the store's rebuild.
TEST(Queries, CopyProgramOfAGcodeRead)
{
    ViewPtr v(tp_create());
    const char program[] = "G21 G90\nT1 M6\nG0 X0 Y0 Z5\nG1 Z0 F100\nX10\nY10\nX0\n";
    // The length excludes the terminating zero that sizeof counts for a string literal.
    ASSERT_EQ(tp_set_gcode(v.get(), program, sizeof program - 1, 0, 0, 0, 0.0, nullptr), 1);
    const std::uint64_t n = v->path.sourceIds.size();
    ASSERT_GE(n, 3u);
    // One distance more than segments: entry i is the start of segment i, and the last entry is
    // the total length.
    EXPECT_EQ(v->path.pathDistances.size(), n + 1);
    std::uint64_t blocks = 0;
    // Counts runs of equal ids by their last segment. The test for i + 1 == n comes first so that
    // the comparison does not read past the end.
    for (std::uint64_t i = 0; i < n; ++i)
        blocks += (i + 1 == n || v->path.sourceIds[i] != v->path.sourceIds[i + 1]) ? 1 : 0;
    EXPECT_EQ(v->path.blockEnds.size(), blocks);

    std::vector<SegmentCoords> coords(n);
    std::vector<ToolAxisRecord> axes(n);
    std::vector<std::uint32_t> ids(n), hashes(n);
    std::vector<std::int32_t> kinds(n);
    std::vector<float> feeds(n);
    // Prefilled with -1 so that the 0.0 expected in the first entry proves it was written.
    std::vector<double> distances(n + 1, -1.0);
    // The result is 0 for this program, which has no tool axes, yet the distances and feeds are
    // filled in, as the next checks show.
    EXPECT_EQ(tp_copy_program(v.get(), coords.data(), axes.data(), ids.data(), kinds.data(), hashes.data(),
                              feeds.data(), distances.data(), n),
              0);
    EXPECT_EQ(distances[0], 0.0);
    EXPECT_DOUBLE_EQ(distances[n], tp_total_length(v.get()));
    EXPECT_DOUBLE_EQ(tp_total_length(v.get()), 35.0); // Z5 down to 0, then three sides of 10
    EXPECT_EQ(feeds[n - 1], 100.0f);
    float axis[3];
    EXPECT_EQ(tp_tool_axis_at_distance(v.get(), 1.0, axis), 0);
    PathStatistics s;
    ASSERT_EQ(tp_statistics(v.get(), 0, &s), 1);
    EXPECT_DOUBLE_EQ(s.values[27], 35.0);
    EXPECT_EQ(s.values[23], 0.0); // last point (0, 10, 0) in the machine frame
    EXPECT_EQ(s.values[24], 10.0);
}

} // namespace
