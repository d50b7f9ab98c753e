/*
 * Checks the storage under a toolpath view: appending segments, the lists derived from them and
 * the lookups that use those lists. The tests append to the path directly, then call a rebuild
 * function or finishLoad and compare the result with numbers worked out by hand. Appending fills
 * the raw lists and grows the bounds, while distances, block ends, arrows and skipped ranges
 * appear only after a rebuild. Tests that check bounds after appending call clearToolpath first,
 * because a new view starts with zero bounds and not inverted ones.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <memory>

#include "toolpath/path_store.h"
#include "velmo_toolpath.h"
#include "view/toolpath_view.h"

namespace {

using namespace velmo;

// Ends the view through tp_destroy, also when a failed ASSERT returns from the test early.
struct ViewDeleter {
    void operator()(ToolpathView* v) const { tp_destroy(v); }
};
using ViewPtr = std::unique_ptr<ToolpathView, ViewDeleter>;
ViewPtr newView()
{
    return ViewPtr(tp_create());
}

// Appends a machine-frame segment; the store takes it to the stored frame.
void add(ToolpathView& v, double x0, double y0, double z0, double x1, double y1, double z1, std::uint32_t color,
         std::uint32_t id, std::int32_t kind = -1)
{
    const double a[3] = {x0, y0, z0};
    const double b[3] = {x1, y1, z1};
    // A failed ASSERT in a helper returns from the helper only, so the calling test would carry
    // on.
    ASSERT_TRUE(appendSegment(v.path, a, b, color, id));
    // A negative kind keeps the one the store derived from the colour.
    if (kind >= 0)
        v.path.pathSegments.back().kind = kind;
    // A zero time per segment, which also gives clearToolpath something to remove from this list.
    v.path.cumulativeTimes.push_back(0.0f);
}

TEST(PathStore, NewViewIsEmptyWithZeroBoundsAndDirtyFlags)
{
    ViewPtr v = newView();
    ASSERT_NE(v, nullptr);
    EXPECT_EQ(segmentCount(v->path), 0u);
    // Before the first rebuild the list is truly empty and doesn't even hold the leading 0, so
    // lookups must cope with that.
    EXPECT_TRUE(v->path.pathDistances.empty());
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(v->path.pathBounds.min[i], 0.0f);
        EXPECT_EQ(v->path.pathBounds.max[i], 0.0f);
    }
    // The flags for derived and drawn data start raised, so nothing counts as current in a view
    // that has built nothing yet.
    EXPECT_TRUE(v->drawn.jobStartsStale);
    EXPECT_TRUE(v->drawn.pathVerticesDirty);
    EXPECT_TRUE(v->drawn.highlightDirty);
    EXPECT_TRUE(v->drawn.pickGridDirty);
    EXPECT_FALSE(v->drawn.pathFiltered);
    EXPECT_EQ(v->styles.trailLength, 500.0);
    EXPECT_EQ(v->styles.heightBandSpacing, 1.0f);
    EXPECT_TRUE(v->styles.showRapid && v->styles.showFeed && v->styles.showArc && v->styles.showRetract);
}

TEST(PathStore, AppendSegmentStoresYUpVerticesColourAndKind)
{
    ViewPtr v = newView();
    // Inverts the bounds, so that the first point sets both ends. From the zero bounds of a new
    // view the minimum x would stay 0 and not become 1.
    clearToolpath(v->path);
    add(*v, 1, 2, 3, 4, 5, 6, kFeedColor, 7);
    ASSERT_EQ(v->path.pathVertices.size(), 2u);
    const PathVertex& a = v->path.pathVertices[0];
    const PathVertex& b = v->path.pathVertices[1];
    // The stored frame has y up: machine (x, y, z) becomes (x, z, -y), so (1, 2, 3) is stored as
    // (1, 3, -2).
    EXPECT_EQ(a.x, 1.0f);
    EXPECT_EQ(a.y, 3.0f);
    EXPECT_EQ(a.z, -2.0f);
    EXPECT_EQ(b.x, 4.0f);
    EXPECT_EQ(b.y, 6.0f);
    EXPECT_EQ(b.z, -5.0f);
    EXPECT_EQ(a.r, 88);
    EXPECT_EQ(a.g, 199);
    EXPECT_EQ(a.b, 128);
    EXPECT_EQ(a.a, 255);
    const PathSegment& s = v->path.pathSegments[0];
    // An appended segment has no attributes of its own beyond colour and id, so these are the
    // store's defaults. Only the kind comes from the colour.
    EXPECT_EQ(s.kind, 1);
    EXPECT_EQ(s.toolHash, 0u);
    EXPECT_EQ(s.nameSpace, 1);
    EXPECT_EQ(s.feed, 1000);
    EXPECT_EQ(s.compensation, 0);
    EXPECT_EQ(s.plane, 17);
    EXPECT_EQ(s.retract, 0);
    EXPECT_EQ(v->path.sourceIds[0], 7u);
    EXPECT_EQ(v->path.segmentColors[0], kFeedColor);
    // Bounds are kept in the stored frame. Negating machine y swaps its order, so 2 to 5 becomes
    // -5 to -2.
    const float min[3] = {1, 3, -5}, max[3] = {4, 6, -2};
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(v->path.pathBounds.min[i], min[i]);
        EXPECT_EQ(v->path.pathBounds.max[i], max[i]);
    }
}

TEST(PathStore, KindFollowsTheReaderColour)
{
    ViewPtr v = newView();
    add(*v, 0, 0, 0, 1, 0, 0, kRapidColor, 1);
    add(*v, 0, 0, 0, 1, 0, 0, kArcColor, 1);
    // A colour the store doesn't know counts as feed, kind 1.
    add(*v, 0, 0, 0, 1, 0, 0, 0x12345678u, 1);
    EXPECT_EQ(v->path.pathSegments[0].kind, 0);
    EXPECT_EQ(v->path.pathSegments[1].kind, 2);
    EXPECT_EQ(v->path.pathSegments[2].kind, 1);
}

TEST(PathStore, GrowPathBoundsIgnoresNaN)
{
    ViewPtr v = newView();
    // The NaN affects its own axis only: x keeps its bounds while y and z still grow.
    const float p[3] = {std::nanf(""), 5.0f, -1.0f};
    growPathBounds(v->path, p);
    EXPECT_EQ(v->path.pathBounds.min[0], 0.0f);
    EXPECT_EQ(v->path.pathBounds.max[0], 0.0f);
    EXPECT_EQ(v->path.pathBounds.max[1], 5.0f);
    EXPECT_EQ(v->path.pathBounds.min[2], -1.0f);
}

TEST(PathStore, RebuildPathBoundsFallsBackToStartPointsThenZero)
{
    ViewPtr v = newView();
    // Start points are given in the stored frame already, so there is no axis swap between these
    // numbers and the expected bounds.
    v->path.startPoints.push_back(makePathVertex(1, 2, 3, kStartPointColor));
    v->path.startPoints.push_back(makePathVertex(-1, 5, 0, kStartPointColor));
    rebuildPathBounds(v->path);
    const float min[3] = {-1, 2, 0}, max[3] = {1, 5, 3};
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(v->path.pathBounds.min[i], min[i]);
        EXPECT_EQ(v->path.pathBounds.max[i], max[i]);
    }
    // With neither segments nor start points the bounds must end as zeros. Left inverted, they
    // would describe a box with its minimum above its maximum.
    v->path.startPoints.clear();
    rebuildPathBounds(v->path);
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(v->path.pathBounds.min[i], 0.0f);
        EXPECT_EQ(v->path.pathBounds.max[i], 0.0f);
    }
}

TEST(PathStore, ClearToolpathKeepsDerivedListsAndInvertsBounds)
{
    ViewPtr v = newView();
    add(*v, 0, 0, 0, 1, 0, 0, kFeedColor, 1);
    v->path.skippedIds.push_back(3);
    v->path.toolChangeCount = 4;
    findOrAddTool(v->path, 1, "");
    v->path.diagnostics.push_back(PathDiagnostic{1, 2});
    // Fills the derived lists, so that the checks after clearing can tell kept from emptied.
    finishLoad(velmo::pathModel(*v));
    clearToolpath(v->path);
    EXPECT_TRUE(v->path.pathVertices.empty() && v->path.sourceIds.empty() && v->path.pathSegments.empty());
    EXPECT_TRUE(v->path.segmentColors.empty() && v->path.cumulativeTimes.empty() && v->path.skippedIds.empty());
    EXPECT_TRUE(v->path.tools.empty() && v->path.diagnostics.empty());
    EXPECT_EQ(v->path.toolChangeCount, 0u);
    // The minimum starts at the largest float and the maximum at its negative, so any ordinary
    // point appended next replaces both.
    EXPECT_EQ(v->path.pathBounds.min[0], kFloatMax);
    EXPECT_EQ(v->path.pathBounds.max[0], -kFloatMax);
    // The derived lists still describe the old path: two distances for one segment, one skipped
    // range and one block end. They are out of step with the raw lists until the next rebuild.
    EXPECT_EQ(v->path.pathDistances.size(), 2u);
    EXPECT_EQ(v->path.skippedRanges.size(), 1u);
    EXPECT_EQ(v->path.blockEnds.size(), 1u);
}

TEST(PathStore, FinishLoadBuildsDistancesBlockEndsAndResetsTheDrawnList)
{
    ViewPtr v = newView();
    clearToolpath(v->path);
    // Blocks: id 1 (two segments), id 2, id 1 again (a new block).
    add(*v, 0, 0, 0, 3, 0, 0, kFeedColor, 1);
    add(*v, 3, 0, 0, 3, 4, 0, kFeedColor, 1);
    add(*v, 3, 4, 0, 3, 4, 2, kFeedColor, 2);
    add(*v, 3, 4, 2, 3, 4, 3, kFeedColor, 1);
    // Leaves the drawn state looking filtered, highlighted and up to date, so that finishLoad has
    // something to undo.
    v->drawn.visiblePairs.resize(2);
    v->drawn.pathFiltered = true;
    v->drawn.highlightVertices.resize(2);
    v->drawn.highlightDirty = false;
    v->drawn.pickGridDirty = false;
    v->drawn.pathVerticesDirty = false;
    v->drawn.jobStartsStale = false;
    finishLoad(velmo::pathModel(*v));
    ASSERT_EQ(v->path.pathDistances.size(), 5u);
    // Running sums of the lengths 3, 4, 2 and 1. There is one entry more than there are segments,
    // since the list begins with 0.
    const double expected[5] = {0, 3, 7, 9, 10};
    for (int i = 0; i < 5; ++i)
        EXPECT_DOUBLE_EQ(v->path.pathDistances[i], expected[i]);
    ASSERT_EQ(v->path.blockEnds.size(), 3u);
    // Each block end is the last point of its run, in the stored frame: machine (3, 4, 0) gives z
    // -4, and (3, 4, 2) gives y 2.
    EXPECT_EQ(v->path.blockEnds[0].z, -4.0f);
    EXPECT_EQ(v->path.blockEnds[1].y, 2.0f);
    EXPECT_EQ(v->path.blockEnds[2].y, 3.0f);
    EXPECT_TRUE(v->drawn.visiblePairs.empty());
    EXPECT_FALSE(v->drawn.pathFiltered);
    EXPECT_TRUE(v->drawn.highlightVertices.empty());
    EXPECT_TRUE(v->drawn.highlightDirty && v->drawn.pickGridDirty && v->drawn.pathVerticesDirty &&
                v->drawn.jobStartsStale);
    EXPECT_EQ(v->path.pathBounds.max[1], 3.0f);
}

TEST(PathStore, SkippedIdsMergeWithinANamespaceOnly)
{
    struct Case {
        std::vector<std::uint32_t> ids;
        std::vector<SourceRange> ranges;
    };
    // Ids are sorted, duplicates dropped and neighbours joined. 0x01FFFFFF and 0x02000000 follow
    // each other as numbers but differ in the top byte, so they stay apart. 7 and 9 stay apart
    // because 8 is missing.
    const Case cases[] = {
        {{0x01000005u, 0x01000006u, 0x01000005u}, {{0x01000005u, 0x01000006u}}},
        {{0x02000000u, 0x01FFFFFFu}, {{0x01FFFFFFu, 0x01FFFFFFu}, {0x02000000u, 0x02000000u}}},
        {{0x01000009u, 0x01000007u}, {{0x01000007u, 0x01000007u}, {0x01000009u, 0x01000009u}}},
        {{}, {}},
    };
    for (const Case& c : cases) {
        ViewPtr v = newView();
        v->path.skippedIds = c.ids;
        rebuildSkippedRanges(v->path);
        ASSERT_EQ(v->path.skippedRanges.size(), c.ranges.size());
        for (std::size_t i = 0; i < c.ranges.size(); ++i) {
            EXPECT_EQ(v->path.skippedRanges[i].first, c.ranges[i].first);
            EXPECT_EQ(v->path.skippedRanges[i].last, c.ranges[i].last);
        }
    }
}

TEST(PathStore, ArrowsSitAtEqualStepsAlongEachBlock)
{
    ViewPtr v = newView();
    clearToolpath(v->path);
    // Three arrows divide a straight block into four equal steps: a length of 4 puts them at 1, 2
    // and 3. An arc block gets two arrows, which divide it into three.
    add(*v, 0, 0, 0, 4, 0, 0, kRapidColor, 1);    // rapid block, length 4
    add(*v, 0, 0, 0, 1.5, 0, 0, kArcColor, 2, 2); // arc block of two chords, length 3
    // The arc is measured as one block over both chords. Its second arrow, at 2, therefore lies on
    // this chord and not on the first.
    add(*v, 1.5, 0, 0, 3, 0, 0, kArcColor, 2, 2);
    // Segment 1 is the first chord of the arc. The arrow at 1 lies on it and takes over its
    // retract flag.
    v->path.pathSegments[1].retract = 1;
    rebuildDistances(v->path);
    ASSERT_EQ(v->path.directionArrows.size(), 5u);
    const float x[5] = {1, 2, 3, 1, 2};
    for (int i = 0; i < 5; ++i) {
        EXPECT_NEAR(v->path.directionArrows[i].position[0], x[i], 1e-6) << i;
        EXPECT_EQ(v->path.directionArrows[i].direction[0], 1.0f);
        EXPECT_EQ(v->path.directionArrows[i].a, 255);
    }
    EXPECT_EQ(v->path.directionArrows[0].kind, 0);
    EXPECT_EQ(v->path.directionArrows[0].r, 0xEF);
    EXPECT_EQ(v->path.directionArrows[3].kind, 2);
    EXPECT_EQ(v->path.directionArrows[3].retract, 1);
    EXPECT_EQ(v->path.directionArrows[3].b, 0xE6);
}

TEST(PathStore, ArrowsAreThinnedToAboutThirtyThreeThousandBlocks)
{
    ViewPtr v = newView();
    clearToolpath(v->path);
    const std::uint32_t blocks = 66001; // stride (66001 + 32999) / 33000 = 3
    for (std::uint32_t i = 0; i < blocks; ++i)
        add(*v, i, 0, 0, i + 1.0, 0, 0, kFeedColor, i + 1);
    rebuildDistances(v->path);
    // A stride of 3 keeps blocks 0, 3, 6 and so on to 66000, which is 22001 blocks with three
    // arrows each.
    EXPECT_EQ(v->path.directionArrows.size(), 22001u * 3u);
    // Arrow 3 is the first one of the second kept block, which runs from 3 to 4, so it sits a
    // quarter of the way along at 3.25.
    EXPECT_NEAR(v->path.directionArrows[3].position[0], 3.25f, 1e-5);
    // Only the arrows are thinned; the block ends stay complete.
    EXPECT_EQ(v->path.blockEnds.size(), blocks);
}

TEST(PathStore, SegmentAtDistanceIsAnUpperBoundSearch)
{
    ViewPtr v = newView();
    EXPECT_EQ(segmentAtDistance(v->path, 5.0), 0u);
    // The distances are set by hand without rebuildDistances, so the lookup has to work when no
    // index has been built for them.
    v->path.pathDistances = {0.0, 1.0, 3.0, 6.0};
    // The result is the last entry not above the distance: 1.0 gives 1 and 5.9 gives 2. Below the
    // start it is 0. At or past the end it is 3, which equals the segment count, so a caller must
    // check it before using it as a segment index.
    const std::pair<double, std::uint64_t> cases[] = {{-1.0, 0}, {0.0, 0}, {0.5, 0},  {1.0, 1},
                                                      {5.9, 2},  {6.0, 3}, {100.0, 3}};
    for (const auto& [d, index] : cases)
        EXPECT_EQ(segmentAtDistance(v->path, d), index) << d;
}

TEST(PathStore, FindOrAddToolNamesAndSizesTools)
{
    struct Case {
        int number;
        const char* comment;
        const char* name;
        double diameter;
    };
    // The diameter is the first positive number after a D, or twice the one after an R, in either
    // case. Zero and negative values are passed over: "D0 DR3" goes on to R3 and gives 6, "R-2
    // D+4" gives 4. INF isn't taken as a number, and a negative tool number is named T0.
    const Case cases[] = {
        {-3, "", "T0", 0.0},       {12, "FLAT R2.5", "T12", 5.0},
        {1, "D0 DR3", "T1", 6.0},  {1, "d 1.5e1 end", "T1", 15.0},
        {1, "R-2 D+4", "T1", 4.0}, {1, "RINF D2", "T1", 2.0},
        {1, "DRILL", "T1", 0.0},
    };
    for (const Case& c : cases) {
        ViewPtr v = newView();
        EXPECT_EQ(findOrAddTool(v->path, c.number, c.comment), 0u) << c.comment;
        ASSERT_EQ(v->path.tools.size(), 1u);
        EXPECT_EQ(v->path.tools[0].name, c.name);
        EXPECT_EQ(v->path.tools[0].description, c.comment);
        EXPECT_DOUBLE_EQ(v->path.tools[0].diameter, c.diameter) << c.comment;
    }
}

TEST(PathStore, FindOrAddToolFillsMissingFieldsOfAKnownTool)
{
    ViewPtr v = newView();
    EXPECT_EQ(findOrAddTool(v->path, 1, ""), 0u);
    EXPECT_EQ(findOrAddTool(v->path, 2, "D8"), 1u);
    // The tool is found by number and keeps its index. Its empty description and zero diameter are
    // filled in from the comment.
    EXPECT_EQ(findOrAddTool(v->path, 1, "BALL R3"), 0u);
    EXPECT_EQ(v->path.tools[0].description, "BALL R3");
    EXPECT_DOUBLE_EQ(v->path.tools[0].diameter, 6.0);
    // Both fields are set by now, so a later comment changes neither of them.
    EXPECT_EQ(findOrAddTool(v->path, 1, "OTHER D10"), 0u);
    EXPECT_EQ(v->path.tools[0].description, "BALL R3");
    EXPECT_DOUBLE_EQ(v->path.tools[0].diameter, 6.0);
    EXPECT_EQ(v->path.tools.size(), 2u);
}

TEST(PathStore, Fnv1aMatchesKnownValues)
{
    // The hash of no bytes is the 32-bit FNV-1a starting value.
    EXPECT_EQ(fnv1a(""), 0x811C9DC5u);
    EXPECT_EQ(fnv1a("a"), 0xE40C292Cu);
    // The view covers only the first two characters of "T12", so the hash must go by its length
    // and not by the terminator.
    EXPECT_EQ(fnv1a("T1"), fnv1a(std::string_view("T12", 2)));
}

// Holds 256 MB for a moment: the bound itself is what is tested.
TEST(PathStore, AppendStopsAtTheSegmentBound)
{
    ViewPtr v = newView();
    // Reserving the whole bound first keeps the last append from moving the list to a larger
    // block.
    v->path.sourceIds.reserve(kMaxPathSegments);
    // Only the id list is filled, because the segment count is taken from it. The other lists stay
    // empty, which saves most of the memory.
    v->path.sourceIds.resize(kMaxPathSegments - 1);
    const double a[3] = {0, 0, 0}, b[3] = {1, 0, 0};
    EXPECT_TRUE(appendSegment(v->path, a, b, kFeedColor, 1));
    EXPECT_EQ(segmentCount(v->path), kMaxPathSegments);
    EXPECT_FALSE(appendSegment(v->path, a, b, kFeedColor, 1));
    EXPECT_EQ(segmentCount(v->path), kMaxPathSegments);
    // Two vertices come from the accepted segment; the refused one left nothing behind.
    EXPECT_EQ(v->path.pathVertices.size(), 2u);
    EXPECT_FALSE(segmentRoomFor(v->path, 1));
    v->path.sourceIds.clear();
    EXPECT_TRUE(segmentRoomFor(v->path, kMaxPathSegments));
    EXPECT_FALSE(segmentRoomFor(v->path, kMaxPathSegments + 1));
}

} // namespace

namespace {

TEST(PathStore, IndexedDistanceLookupMatchesACountOfEntries)
{
    // 1000 segments, every third of zero length, so that many distances repeat.
    ViewPtr v = newView();
    clearToolpath(v->path);
    double x = 0;
    for (int i = 0; i < 1000; ++i) {
        // Nonzero steps run from 0.5 to 2.0, far larger than the offset of 1e-9 used for the
        // probes below.
        const double step = i % 3 == 0 ? 0.0 : 0.5 + (i % 7) * 0.25;
        add(*v, x, 0, 0, x + step, 0, 0, kFeedColor, static_cast<std::uint32_t>(i));
        x += step;
    }
    rebuildDistances(v->path);
    // One index entry per 64 distances, rounded up: 1001 distances give 16 entries, and one top
    // entry covers those.
    ASSERT_EQ(v->path.distanceIndex.size(), (1001u + 63u) / 64u);
    ASSERT_EQ(v->path.distanceTop.size(), 1u);
    // Probes each stored distance exactly and just to either side of it, where a search that picks
    // the wrong group of 64 would be off.
    std::vector<double> probes(v->path.pathDistances.begin(), v->path.pathDistances.end());
    for (double d : v->path.pathDistances) {
        probes.push_back(d + 1e-9);
        probes.push_back(d - 1e-9);
    }
    probes.push_back(-5.0);
    probes.push_back(1e9);
    for (double d : probes) {
        // The slow reference counts the entries not above the distance. Among repeated distances
        // the last one is expected, so a segment of zero length is stepped over. A probe before
        // the start counts none and gives 0.
        std::uint64_t count = 0;
        for (double e : v->path.pathDistances)
            count += e <= d ? 1 : 0;
        EXPECT_EQ(segmentAtDistance(v->path, d), count == 0 ? 0 : count - 1) << d;
    }
}

} // namespace
