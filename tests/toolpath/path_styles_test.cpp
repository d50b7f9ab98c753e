/*
 * Tests how a loaded toolpath is coloured, filtered and cut into playback ranges. The view tests
 * load a small path, write straight into the path and styles structs, run a path function on
 * pathModel(*v), and read the result from path.pathVertices or drawn. Writing a style field
 * recomputes nothing by itself, so the matching call must follow: pathApplyStyles for colours,
 * pathRebuildVisibleSegments for filters, pathRebuildVisibility for playback. Under a filter,
 * playback counts drawn segments, so the visible list has to be built before the playback ranges.
 * Vertices come in pairs: segment i owns vertices 2i and 2i + 1.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <vector>

#include "toolpath/path_store.h"
#include "toolpath/path_styles.h"
#include "velmo_toolpath.h"
#include "view/toolpath_view.h"

namespace {

using namespace velmo;

// Ties a view's lifetime to its ViewPtr, so tp_destroy also runs when a failed ASSERT leaves the
// test early.
struct ViewDeleter {
    void operator()(ToolpathView* v) const { tp_destroy(v); }
};
using ViewPtr = std::unique_ptr<ToolpathView, ViewDeleter>;

SegmentCoords seg(float x0, float y0, float z0, float x1, float y1, float z1)
{
    return SegmentCoords{{x0, y0, z0}, {x1, y1, z1}};
}

// Colours and ids are optional: an empty vector is passed on as null. A vector that is given needs
// one entry per segment, because the call receives only path.size() as the count for all three
// arrays.
ViewPtr viewWith(const std::vector<SegmentCoords>& path, const std::vector<std::uint32_t>& colors = {},
                 const std::vector<std::uint32_t>& ids = {})
{
    ViewPtr v(tp_create());
    // EXPECT rather than ASSERT, since a fatal assertion can only be used in a function returning
    // void.
    EXPECT_EQ(tp_set_segments(v.get(), path.data(), colors.empty() ? nullptr : colors.data(),
                              ids.empty() ? nullptr : ids.data(), path.size()),
              1);
    return v;
}

// Packs a vertex colour as 0xRRGGBBFF. The low byte is forced to FF, so alpha never takes part in
// a comparison and tests that care about it check the a field separately. Each channel is widened
// before the shift to keep the shift by 24 out of signed arithmetic.
std::uint32_t rgbOf(const PathVertex& v)
{
    return (std::uint32_t{v.r} << 24) | (std::uint32_t{v.g} << 16) | (std::uint32_t{v.b} << 8) | 0xFFu;
}

TEST(ColourMaps, HsvAndTurboGiveKnownColours)
{
    EXPECT_EQ(tp_hsv_color(0.0, 1.0, 1.0), 0xFF0000FFu);
    EXPECT_EQ(tp_hsv_color(1.0 / 3.0, 1.0, 1.0), 0x00FF00FFu);
    // -1/3 wraps to 2/3, which is pure blue.
    EXPECT_EQ(tp_hsv_color(-1.0 / 3.0, 1.0, 1.0), 0x0000FFFFu); // hue taken modulo 1
    // With zero saturation the hue has no effect and each channel is 0.6 x 255 = 153 = 0x99.
    EXPECT_EQ(tp_hsv_color(0.25, 0.0, 0.6), 0x999999FFu);
    // A NaN hue has to give the same red as hue 0.
    EXPECT_EQ(tp_hsv_color(NAN, 1.0, 1.0), 0xFF0000FFu);
    EXPECT_EQ(tp_turbo_color(0.0), 0x493DABFFu);
    // Input below 0 is clamped, so -4 gives the colour of 0.
    EXPECT_EQ(tp_turbo_color(-4.0), 0x493DABFFu);
    EXPECT_EQ(tp_turbo_color(0.5), 0x96FA50FFu);
    EXPECT_EQ(tp_turbo_color(1.0), 0xA01101FFu);
    EXPECT_EQ(tp_turbo_color(0.12), 0x3986F9FFu);
    // Channels are clamped to 0..1 and rounded: -1 gives 00, 0.5 x 255 = 127.5 gives 80, and 2
    // gives FF.
    EXPECT_EQ(packRgb(-1.0, 0.5, 2.0), 0x0080FFFFu);
}

// One case: a colour mode, segment attributes to set, and the colours of both ends of segment 1.
struct ModeCase {
    int mode;
    // Replaces everything tp_set_segments stored for segment 1, including the kind it derived from
    // the colour.
    PathSegment attrs;
    std::uint32_t start;
    std::uint32_t end;
};

TEST(PathColours, ModesColourTheSecondSegmentAsExpected)
{
    // Takes the fields in PathSegment order and fixes the last one, retract, at 0, so no case here
    // meets the retract colour.
    auto attrs = [](std::int32_t kind, std::uint32_t hash, std::int32_t ns, std::int32_t feed, std::int32_t comp,
                    std::int32_t plane) { return PathSegment{kind, hash, ns, feed, comp, plane, 0}; };
    // In mode 4 feeds 0 and 1 share the low colour, while 100000 and the negative feed share the
    // high one. Between them the values fit a logarithmic scale: feed 10000 gives log10(10000) /
    // log10(100000) = 4/5, and 0.8 x 255 = 204 = 0xCC in red. Modes 7, 8 and 11 paint a rapid the
    // fixed grey 0x6E7378 instead of a mapped colour.
    const ModeCase cases[] = {
        {1, attrs(1, 0, 1, 1000, 0, 17), 0x11223300u | 0xFF, 0x112233FFu}, // id 5 in the job 4..6
        {2, attrs(1, 0, 1, 1000, 0, 17), 0x9AA0A6FFu, 0x9AA0A6FFu},        // no tool, even if listed
        {2, attrs(1, 1, 1, 1000, 0, 17), 0x89A7C9FFu, 0x89A7C9FFu},        // generated 137, 167, 201
        {2, attrs(1, 7, 1, 1000, 0, 17), 0x010203FFu, 0x010203FFu},        // listed tool colour
        {3, attrs(1, 0, 0, 1000, 0, 17), 0x464646FFu, 0x464646FFu},
        {4, attrs(1, 0, 1, 0, 0, 17), 0x0070FFFFu, 0x0070FFFFu},
        {4, attrs(1, 0, 1, 1, 0, 17), 0x0070FFFFu, 0x0070FFFFu},
        {4, attrs(1, 0, 1, 100000, 0, 17), 0xFF7000FFu, 0xFF7000FFu},
        {4, attrs(1, 0, 1, -5, 0, 17), 0xFF7000FFu, 0xFF7000FFu},
        // Rapids take modes 1-6; blue = trunc(255 x (1 - 0.8)) = 50 in double arithmetic.
        {4, attrs(0, 0, 1, 10000, 0, 17), 0xCC7032FFu, 0xCC7032FFu},
        {5, attrs(1, 0, 1, 1000, 41, 17), 0x3FA7FFFFu, 0x3FA7FFFFu},
        {5, attrs(1, 0, 1, 1000, 42, 17), 0xFF8A3DFFu, 0xFF8A3DFFu},
        {5, attrs(1, 0, 1, 1000, 40, 17), 0x9AA0A6FFu, 0x9AA0A6FFu},
        {6, attrs(1, 0, 1, 1000, 0, 17), 0x58C780FFu, 0x58C780FFu},
        {6, attrs(1, 0, 1, 1000, 0, 18), 0x65A1E6FFu, 0x65A1E6FFu},
        {6, attrs(1, 0, 1, 1000, 0, 19), 0xD47BE8FFu, 0xD47BE8FFu},
        {7, attrs(0, 0, 1, 1000, 0, 17), 0x6E7378FFu, 0x6E7378FFu},
        {8, attrs(0, 0, 1, 1000, 0, 17), 0x6E7378FFu, 0x6E7378FFu},
        {10, attrs(1, 0, 1, 1000, 0, 17), 0x999999FFu, 0x999999FFu}, // no tool axes: vertical, grey
        {11, attrs(0, 0, 1, 1000, 0, 17), 0x6E7378FFu, 0x6E7378FFu},
    };
    for (const ModeCase& c : cases) {
        // Three segments in a row along x; segment 1 carries the case's attributes.
        ViewPtr v = viewWith({seg(0, 0, 0, 1, 0, 0), seg(1, 0, 0, 2, 0, 0), seg(2, 0, 0, 3, 0, 0)}, {}, {4, 5, 6});
        // Must come after the path is loaded and before pathApplyStyles, which reads these
        // attributes to recolour the vertices.
        v->path.pathSegments[1] = c.attrs;
        // Ids 4, 5 and 6 all fall in the second range; the first is there so that taking the wrong
        // job shows up as 0xAAAAAA.
        v->styles.jobColorRanges = {{1, 3, 0xAAAAAAFFu}, {4, 6, 0x112233FFu}};
        v->styles.toolColors = {{0, 0x445566FFu}, {7, 0x010203FFu}};
        v->styles.pathColorMode = c.mode;
        pathApplyStyles(velmo::pathModel(*v));
        // Vertices 2 and 3 are the two ends of segment 1.
        EXPECT_EQ(rgbOf(v->path.pathVertices[2]), c.start) << "mode " << c.mode;
        EXPECT_EQ(rgbOf(v->path.pathVertices[3]), c.end) << "mode " << c.mode;
        EXPECT_EQ(v->path.pathVertices[2].a, 255);
    }
}

TEST(PathColours, ModeZeroShowsRetractRapidsInTheRetractColour)
{
    // The first colour is the rapid colour, so segment 0 is stored as a rapid. The second is an
    // arbitrary colour, which is stored as a feed and therefore keeps its own RGB although it is
    // flagged as a retract too.
    ViewPtr v = viewWith({seg(0, 0, 0, 1, 0, 0), seg(1, 0, 0, 2, 0, 0)}, {kRapidColor, 0x10203040u});
    v->path.pathSegments[0].retract = 1;
    v->path.pathSegments[1].retract = 1;
    pathApplyStyles(velmo::pathModel(*v));
    EXPECT_EQ(rgbOf(v->path.pathVertices[0]), 0xF5913EFFu);
    EXPECT_EQ(rgbOf(v->path.pathVertices[3]), 0x102030FFu);
    EXPECT_EQ(v->path.pathVertices[3].a, 0x40); // alpha keeps what the store gave
}

// The lookup finds the last range whose start is not above the id and then tests only that range's
// end. Id 5 gives index 2, the later of two ranges starting at 5. Id 8 also lands on index 2,
// whose end is 7, so the answer is -1 even though range 0 runs from 1 to 10. Ranges have to be
// sorted by start for this to work.
TEST(PathColours, JobLookupTakesTheLastRangeStartingAtOrBelowTheId)
{
    ViewPtr v = viewWith({seg(0, 0, 0, 1, 0, 0)});
    v->styles.jobColorRanges = {{1, 10, 1}, {5, 5, 2}, {5, 7, 3}, {20, 30, 4}};
    const std::pair<std::uint32_t, std::int64_t> cases[] = {{0, -1}, {1, 0},  {4, 0},   {5, 2},           {7, 2},
                                                            {8, -1}, {20, 3}, {31, -1}, {0xFFFFFFFFu, -1}};
    for (const auto& [id, range] : cases)
        EXPECT_EQ(jobRangeOf(velmo::pathModel(*v), id), range) << id;
}

TEST(PathColours, OrderWithinJobRunsOverEachJob)
{
    // Ids 1,1,1 in job A; 9 outside every job; a rapid inside job A counts but is grey.
    ViewPtr v = viewWith({seg(0, 0, 0, 1, 0, 0), seg(1, 0, 0, 2, 0, 0), seg(2, 0, 0, 3, 0, 0), seg(3, 0, 0, 4, 0, 0),
                          seg(4, 0, 0, 5, 0, 0)},
                         {kFeedColor, kFeedColor, kRapidColor, kFeedColor, kFeedColor}, {1, 1, 1, 9, 1});
    v->styles.jobColorRanges = {{1, 2, 0xFF0000FFu}};
    v->styles.pathColorMode = 7;
    pathApplyStyles(velmo::pathModel(*v));
    EXPECT_EQ(rgbOf(v->path.pathVertices[0]), tp_turbo_color(0.0));
    // The expected values fit (index - first) / (last - first) over positions in the path. Job A
    // spans segments 0 to 4, so segment 1 gives 1/4 and segment 4 gives 4/4. The foreign segment 3
    // takes up a place as well; ranking only the four members of the job would give 1/3 here.
    EXPECT_EQ(rgbOf(v->path.pathVertices[2]), tp_turbo_color(0.25));
    EXPECT_EQ(rgbOf(v->path.pathVertices[4]), 0x6E7378FFu);
    EXPECT_EQ(rgbOf(v->path.pathVertices[6]), tp_turbo_color(0.0)); // alone in group 0
    EXPECT_EQ(rgbOf(v->path.pathVertices[8]), tp_turbo_color(1.0));
}

// Height is the stored y coordinate, and colour is worked out per vertex, so the two ends of one
// segment can differ.
TEST(PathColours, HeightModesUseTheRangeAndBands)
{
    // Flat path at height 5: the range widens to 4.5..5.5, every vertex is the middle of the map.
    ViewPtr flat = viewWith({seg(0, 5, 0, 1, 5, 0), seg(1, 5, 0, 2, 5, 0)});
    flat->styles.pathColorMode = 8;
    pathApplyStyles(velmo::pathModel(*flat));
    for (const PathVertex& p : flat->path.pathVertices)
        EXPECT_EQ(rgbOf(p), 0x96FA50FFu);

    // One segment rising from -0.5 to 0.5: band -1 is odd (darkened), band 0 is not.
    ViewPtr ramp = viewWith({seg(0, -0.5f, 0, 1, 0.5f, 0)});
    ramp->styles.pathColorMode = 9;
    ramp->styles.heightBandSpacing = 1.0f;
    pathApplyStyles(velmo::pathModel(*ramp));
    // Height -0.5 with spacing 1 falls in band floor(-0.5) = -1. It is the bottom of the range, so
    // its plain colour is 0x493DAB, and the darkened value fits a factor of 0.55: 73 x 0.55 = 40 =
    // 0x28 in red.
    EXPECT_EQ(rgbOf(ramp->path.pathVertices[0]), 0x28225EFFu);
    EXPECT_EQ(rgbOf(ramp->path.pathVertices[1]), 0xA01101FFu);
    // The same vertex in mode 8 has no bands and shows the undarkened colour.
    ramp->styles.pathColorMode = 8;
    pathApplyStyles(velmo::pathModel(*ramp));
    EXPECT_EQ(rgbOf(ramp->path.pathVertices[0]), 0x493DABFFu);
}

TEST(PathColours, ToolAxisAndTurnAngleModes)
{
    // Segment 1 runs back over segment 0, and segment 2 starts at x = 5 although the path last
    // ended at x = 0. These give the reversal and the gap that the turn angle mode needs.
    ViewPtr v = viewWith({seg(0, 0, 0, 1, 0, 0), seg(1, 0, 0, 0, 0, 0), seg(5, 0, 0, 6, 0, 0)});
    // A tool axis tilted 45 degrees or more saturates: machine +X axis (stored (1, 0, 0)), hue 0.5.
    v->path.toolAxes = {{0, 1, 0}, {1, 0, 0}, {0, 1, 0}};
    v->styles.pathColorMode = 10;
    pathApplyStyles(velmo::pathModel(*v));
    EXPECT_EQ(rgbOf(v->path.pathVertices[0]), 0x999999FFu);
    EXPECT_EQ(rgbOf(v->path.pathVertices[2]), tp_hsv_color(0.5, 1.0, 0.92));

    v->styles.pathColorMode = 11;
    pathApplyStyles(velmo::pathModel(*v));
    EXPECT_EQ(rgbOf(v->path.pathVertices[0]), tp_turbo_color(0.12)); // first segment
    EXPECT_EQ(rgbOf(v->path.pathVertices[2]), tp_turbo_color(1.0));  // reversal
    EXPECT_EQ(rgbOf(v->path.pathVertices[4]), tp_turbo_color(0.12)); // does not start where the last ended
}

TEST(PathVisibility, UnfilteredUnlessAFilterIsOn)
{
    ViewPtr v = viewWith({seg(0, 0, 0, 1, 0, 0), seg(1, 0, 0, 2, 0, 0)});
    // With no filter on, visiblePairs stays empty. It is also empty when a filter hides
    // everything, so pathFiltered has to be read first to tell the two cases apart.
    EXPECT_FALSE(v->drawn.pathFiltered);
    EXPECT_TRUE(v->drawn.visiblePairs.empty());
    v->styles.showArc = false; // no arc exists, the list is still the filtered one
    pathRebuildVisibleSegments(velmo::pathModel(*v));
    EXPECT_TRUE(v->drawn.pathFiltered);
    EXPECT_EQ(v->drawn.visiblePairs.size(), 4u);
    // drawnPrefix has one entry more than there are segments. Entry i is the number of visible
    // segments before segment i, and the last entry is the total.
    EXPECT_EQ(v->drawn.drawnPrefix, (std::vector<std::uint32_t>{0, 1, 2}));
    EXPECT_EQ(v->drawn.visibleBlockEnds.size(), 1u);
}

TEST(PathVisibility, KindRetractAndSourceFilters)
{
    ViewPtr v = viewWith(
        {seg(0, 0, 0, 1, 0, 0), seg(1, 0, 0, 2, 0, 0), seg(2, 0, 0, 3, 0, 0), seg(3, 0, 0, 4, 0, 0)},
        {kRapidColor, kFeedColor, kArcColor, kRapidColor}, {0, 2, 3, 4});
    // Segment 3 is now a rapid and a retract at once. Only showRetract decides about it: hiding
    // rapids removes segment 0 but leaves this one.
    v->path.pathSegments[3].retract = 1;
    v->styles.showRapid = false;
    pathRebuildVisibleSegments(velmo::pathModel(*v));
    EXPECT_EQ(v->drawn.segmentVisible, (std::vector<std::uint8_t>{0, 1, 1, 1}));
    v->styles.showRetract = false;
    pathRebuildVisibleSegments(velmo::pathModel(*v));
    EXPECT_EQ(v->drawn.segmentVisible, (std::vector<std::uint8_t>{0, 1, 1, 0}));
    // Segments 1 and 2 are visible, so the count rises after each of them and then stays at 2.
    EXPECT_EQ(v->drawn.drawnPrefix, (std::vector<std::uint32_t>{0, 0, 1, 2, 2}));
    EXPECT_EQ(pathDrawnIndex(velmo::pathModel(*v), 3), 2u);
    // An index past the end gives the total number of drawn segments.
    EXPECT_EQ(pathDrawnIndex(velmo::pathModel(*v), 99), 2u);

    v->styles.showRapid = v->styles.showRetract = true;
    v->styles.sourceRangesOn = true;
    // Id 0 lies inside 0..2 and is still hidden, and id 3 falls between the two ranges, leaving
    // segments 1 and 3.
    v->styles.visibleSourceRanges = {{0, 2}, {4, 4}}; // a segment without a source id never passes
    pathRebuildVisibleSegments(velmo::pathModel(*v));
    EXPECT_EQ(v->drawn.segmentVisible, (std::vector<std::uint8_t>{0, 1, 0, 1}));
    // An empty list with the filter still on hides every segment; it does not mean unfiltered.
    v->styles.visibleSourceRanges.clear();
    pathRebuildVisibleSegments(velmo::pathModel(*v));
    EXPECT_TRUE(v->drawn.visiblePairs.empty());
    float lo = 0, hi = 0;
    // With nothing visible there is no range to report, so the call returns false.
    EXPECT_FALSE(pathValueRange(velmo::pathModel(*v), true, true, lo, hi));
}

// A segment's rank is its index over the last index, here 0, 0.25, 0.5, 0.75 and 1. The window
// includes both of its limits, so 0.25..0.75 keeps segments 1 to 3.
TEST(PathVisibility, FractionWindowKeepsRanksByPosition)
{
    std::vector<SegmentCoords> path;
    for (int i = 0; i < 5; ++i)
        path.push_back(seg(float(i), 0, 0, float(i + 1), 0, 0));
    ViewPtr v = viewWith(path);
    v->styles.fractionOn = true;
    v->styles.fractionLow = 0.75; // given in either order
    v->styles.fractionHigh = 0.25;
    pathRebuildVisibleSegments(velmo::pathModel(*v));
    EXPECT_EQ(v->drawn.segmentVisible, (std::vector<std::uint8_t>{0, 1, 1, 1, 0}));

    ViewPtr one = viewWith({seg(0, 0, 0, 1, 0, 0)});
    one->styles.fractionOn = true;
    // A lone segment has rank 0, which lies below 0.1; a low limit of -1 lets it in again.
    one->styles.fractionLow = 0.1;
    pathRebuildVisibleSegments(velmo::pathModel(*one));
    EXPECT_EQ(one->drawn.segmentVisible[0], 0);
    one->styles.fractionLow = -1.0;
    pathRebuildVisibleSegments(velmo::pathModel(*one));
    EXPECT_EQ(one->drawn.segmentVisible[0], 1);
}

TEST(PathVisibility, SliceBandCutsCrossingSegments)
{
    // For the band 2..6 the first segment crosses both limits, the second lies inside at y = 5,
    // and the third lies outside at y = 20.
    ViewPtr v = viewWith({seg(0, 0, 0, 0, 10, 0), seg(0, 5, 0, 4, 5, 0), seg(0, 20, 0, 4, 20, 0)},
                         {0x11223344u, kFeedColor, kFeedColor});
    v->path.pathVertices[1].r = 0x99; // a start/end colour difference that the cut removes
    v->styles.sliceOn = true;
    v->styles.sliceLow = 6.0f; // stored in either order
    v->styles.sliceHigh = 2.0f;
    pathRebuildVisibleSegments(velmo::pathModel(*v));
    // Two segments remain, with two vertices each; the first is cut to y = 2..6 and keeps its
    // direction.
    ASSERT_EQ(v->drawn.visiblePairs.size(), 4u);
    EXPECT_FLOAT_EQ(v->drawn.visiblePairs[0].y, 2.0f);
    EXPECT_FLOAT_EQ(v->drawn.visiblePairs[1].y, 6.0f);
    // The cut end has red 0x11 and not the 0x99 set above, and alpha 0x44 survives the cut.
    EXPECT_EQ(rgbOf(v->drawn.visiblePairs[1]), 0x112233FFu);
    EXPECT_EQ(v->drawn.visiblePairs[1].a, 0x44);
    EXPECT_EQ(v->drawn.visiblePairs[3].x, 4.0f);
    EXPECT_EQ(v->drawn.segmentVisible, (std::vector<std::uint8_t>{1, 1, 0}));
    float lo = 0, hi = 0;
    // The first flag limits the range to what is visible, and the second trims outliers. With a
    // slice on, the visible range is the slice itself, in the order its limits were stored, so lo
    // is 6. Without the first flag the hidden segment at y = 20 counts again.
    ASSERT_TRUE(pathValueRange(velmo::pathModel(*v), true, false, lo, hi));
    EXPECT_EQ(lo, 6.0f); // the slice as stored
    ASSERT_TRUE(pathValueRange(velmo::pathModel(*v), false, false, lo, hi));
    EXPECT_EQ(lo, 0.0f);
    EXPECT_EQ(hi, 20.0f);
}

TEST(PathValueRange, RobustRangeDropsTheOuterHalfPercent)
{
    // Because the 1000 heights are the distinct whole numbers 0 to 999, a height equals its place
    // in sorted order. Dropping 4 at each end therefore leaves exactly 4 and 995.
    std::vector<SegmentCoords> path;
    for (int i = 0; i < 500; ++i) // heights 0..999, one per vertex
        path.push_back(seg(0, float(2 * i), 0, 1, float(2 * i + 1), 0));
    ViewPtr v = viewWith(path, std::vector<std::uint32_t>(500, kFeedColor));
    float lo = 0, hi = 0;
    ASSERT_TRUE(pathValueRange(velmo::pathModel(*v), false, true, lo, hi));
    EXPECT_EQ(lo, 4.0f); // k = trunc(999 * 0.005) = 4
    EXPECT_EQ(hi, 995.0f);
    // Only rapids: the second pass takes every kind.
    ViewPtr rapids = viewWith({seg(0, 3, 0, 1, 7, 0)}, {kRapidColor});
    ASSERT_TRUE(pathValueRange(velmo::pathModel(*rapids), false, false, lo, hi));
    EXPECT_EQ(lo, 3.0f);
    EXPECT_EQ(hi, 7.0f);
}

// Four segments of length 10 along x, ids 1, 2, 3, 4.
ViewPtr playbackPath()
{
    // Distance along this path equals x, and the distance table is 0, 10, 20, 30, 40, so playback
    // positions can be read directly as coordinates.
    return viewWith(
        {seg(0, 0, 0, 10, 0, 0), seg(10, 0, 0, 20, 0, 0), seg(20, 0, 0, 30, 0, 0), seg(30, 0, 0, 40, 0, 0)}, {},
        {1, 2, 3, 4});
}

// The played and ghost pairs are half-open segment ranges, first then end, so equal numbers mean
// an empty range. Only whole segments count as played; clipped pieces go to playbackPartials with
// two vertices each.
struct PlaybackCase {
    int mode;
    double position;
    double trail;
    std::uint64_t played[2];
    std::uint64_t ghost[2];
    std::size_t partialVertices;
};

TEST(Playback, ModesGivePlayedAndBackgroundRanges)
{
    // At position 25 with trail 12 the window is 13..25. Segment 1 is cut at the start and segment
    // 2 at the end, so no whole segment remains: first and end are both 2, with two pieces. With
    // trail 3 the window 22..25 lies inside segment 2. The first whole segment would be 3, and the
    // end is raised to match it, so the range stays empty and does not run backwards.
    const PlaybackCase cases[] = {
        {1, 0.0, 500.0, {0, 0}, {0, 4}, 0},   // nothing played yet
        {1, -5.0, 500.0, {0, 0}, {0, 4}, 0},  // negative acts as 0
        {1, 25.0, 500.0, {0, 2}, {0, 4}, 2},  // two whole segments and a piece of the third
        {1, 1e9, 500.0, {0, 4}, {0, 4}, 0},   // beyond the end acts as the total
        {2, 25.0, 500.0, {0, 2}, {0, 0}, 2},  // no background
        {4, 100.0, 500.0, {0, 4}, {0, 4}, 0}, // trail longer than the played part starts at 0
        {4, 25.0, 12.0, {2, 2}, {0, 4}, 4},   // 13..25: pieces of segments 1 and 2
        {4, 25.0, 3.0, {3, 3}, {0, 4}, 2},    // 22..25 inside one segment: one pair
        {3, 25.0, 500.0, {0, 2}, {0, 4}, 2},  // no jobs: like mode 1
    };
    for (const PlaybackCase& c : cases) {
        ViewPtr v = playbackPath();
        v->styles.playbackMode = c.mode;
        v->styles.playbackOn = true;
        v->styles.playbackPosition = c.position;
        v->styles.trailLength = c.trail;
        pathRebuildVisibility(velmo::pathModel(*v));
        EXPECT_EQ(v->drawn.playedFirst, c.played[0]) << c.mode << " " << c.position;
        EXPECT_EQ(v->drawn.playedEnd, c.played[1]) << c.mode << " " << c.position;
        EXPECT_EQ(v->drawn.ghostFirst, c.ghost[0]) << c.mode << " " << c.position;
        EXPECT_EQ(v->drawn.ghostEnd, c.ghost[1]) << c.mode << " " << c.position;
        EXPECT_EQ(v->drawn.playbackPartials.size(), c.partialVertices) << c.mode << " " << c.position;
    }
}

TEST(Playback, PartialPieceIsClippedToTheDistances)
{
    ViewPtr v = playbackPath();
    v->styles.playbackMode = 4;
    v->styles.playbackOn = true;
    v->styles.playbackPosition = 25.0;
    v->styles.trailLength = 3.0;
    pathRebuildVisibility(velmo::pathModel(*v));
    ASSERT_EQ(v->drawn.playbackPartials.size(), 2u);
    EXPECT_FLOAT_EQ(v->drawn.playbackPartials[0].x, 22.0f);
    EXPECT_FLOAT_EQ(v->drawn.playbackPartials[1].x, 25.0f);
}

// A job here is a run of neighbouring segments whose ranges share a colour, and jobStarts holds
// the first segment of each run. Only the job under the playback position is shown, as background
// and as played part.
TEST(Playback, JobModeUsesRunsOfOneJobColour)
{
    ViewPtr v = playbackPath();
    // Ids 1 and 2 in two adjacent ranges of one colour form one job; 3..4 another.
    v->styles.jobColorRanges = {{1, 1, 0xFF0000FFu}, {2, 2, 0xFF0000FFu}, {3, 4, 0x00FF00FFu}};
    v->styles.playbackMode = 3;
    v->styles.playbackOn = true;
    v->styles.playbackPosition = 15.0;
    pathRebuildVisibility(velmo::pathModel(*v));
    EXPECT_EQ(v->drawn.jobStarts, (std::vector<std::uint64_t>{0, 2}));
    // The rebuild fills jobStarts when needed and clears the stale flag.
    EXPECT_FALSE(v->drawn.jobStartsStale);
    EXPECT_EQ(v->drawn.ghostFirst, 0u);
    EXPECT_EQ(v->drawn.ghostEnd, 2u);
    EXPECT_EQ(v->drawn.playedFirst, 0u);
    // Position 15 is halfway through segment 1, so only segment 0 is played whole.
    EXPECT_EQ(v->drawn.playedEnd, 1u);

    v->styles.playbackPosition = 35.0;
    pathRebuildVisibility(velmo::pathModel(*v));
    // Position 35 lies in the second job, so both ranges start at segment 2 and the first job
    // drops out.
    EXPECT_EQ(v->drawn.ghostFirst, 2u);
    EXPECT_EQ(v->drawn.ghostEnd, 4u);
    EXPECT_EQ(v->drawn.playedFirst, 2u);
    EXPECT_EQ(v->drawn.playedEnd, 3u);
}

TEST(Playback, FilteredPathUsesDrawnIndices)
{
    ViewPtr v = playbackPath();
    v->styles.sourceRangesOn = true;
    v->styles.visibleSourceRanges = {{2, 4}};
    // Builds drawnPrefix first, because the playback ranges are translated through it.
    pathRebuildVisibleSegments(velmo::pathModel(*v));
    v->styles.playbackMode = 1;
    v->styles.playbackOn = true;
    v->styles.playbackPosition = 40.0;
    pathRebuildVisibility(velmo::pathModel(*v));
    // Three of the four segments are drawn, so the ranges end at 3 and not at the path index 4.
    EXPECT_EQ(v->drawn.ghostEnd, 3u);
    EXPECT_EQ(v->drawn.playedEnd, 3u);

    v->styles.playbackPosition = 5.0; // inside the hidden first segment: no piece of it is drawn
    pathRebuildVisibility(velmo::pathModel(*v));
    EXPECT_TRUE(v->drawn.playbackPartials.empty());
}

TEST(Playback, OffOrStaleDistancesLeaveEmptyRanges)
{
    ViewPtr v = playbackPath();
    v->styles.playbackMode = 1;
    v->styles.playbackOn = false;
    // A leftover value, to show that the rebuild resets the ranges even when playback is off.
    v->drawn.playedEnd = 7;
    pathRebuildVisibility(velmo::pathModel(*v));
    EXPECT_EQ(v->drawn.playedEnd, 0u);
    v->styles.playbackOn = true;
    // Four segments need five distances. With one missing, the table no longer fits the path and
    // the ranges stay empty.
    v->path.pathDistances.pop_back();
    pathRebuildVisibility(velmo::pathModel(*v));
    EXPECT_EQ(v->drawn.ghostEnd, 0u);
}

} // namespace
