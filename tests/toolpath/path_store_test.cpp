#include <gtest/gtest.h>

#include <cmath>
#include <memory>

#include "toolpath/path_store.h"
#include "velmo_toolpath.h"

namespace {

using namespace velmo;

struct ViewDeleter {
    void operator()(ToolpathView* v) const { tp_destroy(v); }
};
using ViewPtr = std::unique_ptr<ToolpathView, ViewDeleter>;
ViewPtr newView() { return ViewPtr(tp_create()); }

// Appends a machine-frame segment; the store takes it to the stored frame.
void add(ToolpathView& v, double x0, double y0, double z0, double x1, double y1, double z1, std::uint32_t color,
         std::uint32_t id, std::int32_t kind = -1)
{
    const double a[3] = {x0, y0, z0};
    const double b[3] = {x1, y1, z1};
    ASSERT_TRUE(appendSegment(v, a, b, color, id));
    if (kind >= 0)
        v.pathSegments.back().kind = kind;
    v.cumulativeTimes.push_back(0.0f);
}

TEST(PathStore, NewViewIsEmptyWithZeroBoundsAndDirtyFlags)
{
    ViewPtr v = newView();
    ASSERT_NE(v, nullptr);
    EXPECT_EQ(segmentCount(*v), 0u);
    EXPECT_TRUE(v->pathDistances.empty());
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(v->pathBounds.min[i], 0.0f);
        EXPECT_EQ(v->pathBounds.max[i], 0.0f);
    }
    EXPECT_TRUE(v->jobStartsStale);
    EXPECT_TRUE(v->pathVerticesDirty);
    EXPECT_TRUE(v->highlightDirty);
    EXPECT_TRUE(v->pickGrid.dirty);
    EXPECT_FALSE(v->pathFiltered);
    EXPECT_EQ(v->trailLength, 500.0);
    EXPECT_EQ(v->heightBandSpacing, 1.0f);
    EXPECT_TRUE(v->showRapid && v->showFeed && v->showArc && v->showRetract);
}

TEST(PathStore, AppendSegmentStoresYUpVerticesColourAndKind)
{
    ViewPtr v = newView();
    clearToolpath(*v);
    add(*v, 1, 2, 3, 4, 5, 6, kFeedColor, 7);
    ASSERT_EQ(v->pathVertices.size(), 2u);
    const PathVertex& a = v->pathVertices[0];
    const PathVertex& b = v->pathVertices[1];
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
    const PathSegment& s = v->pathSegments[0];
    EXPECT_EQ(s.kind, 1);
    EXPECT_EQ(s.toolHash, 0u);
    EXPECT_EQ(s.nameSpace, 1);
    EXPECT_EQ(s.feed, 1000);
    EXPECT_EQ(s.compensation, 0);
    EXPECT_EQ(s.plane, 17);
    EXPECT_EQ(s.retract, 0);
    EXPECT_EQ(v->sourceIds[0], 7u);
    EXPECT_EQ(v->segmentColors[0], kFeedColor);
    const float min[3] = {1, 3, -5}, max[3] = {4, 6, -2};
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(v->pathBounds.min[i], min[i]);
        EXPECT_EQ(v->pathBounds.max[i], max[i]);
    }
}

TEST(PathStore, KindFollowsTheReaderColour)
{
    ViewPtr v = newView();
    add(*v, 0, 0, 0, 1, 0, 0, kRapidColor, 1);
    add(*v, 0, 0, 0, 1, 0, 0, kArcColor, 1);
    add(*v, 0, 0, 0, 1, 0, 0, 0x12345678u, 1);
    EXPECT_EQ(v->pathSegments[0].kind, 0);
    EXPECT_EQ(v->pathSegments[1].kind, 2);
    EXPECT_EQ(v->pathSegments[2].kind, 1);
}

TEST(PathStore, GrowPathBoundsIgnoresNaN)
{
    ViewPtr v = newView();
    const float p[3] = {std::nanf(""), 5.0f, -1.0f};
    growPathBounds(*v, p);
    EXPECT_EQ(v->pathBounds.min[0], 0.0f);
    EXPECT_EQ(v->pathBounds.max[0], 0.0f);
    EXPECT_EQ(v->pathBounds.max[1], 5.0f);
    EXPECT_EQ(v->pathBounds.min[2], -1.0f);
}

TEST(PathStore, RebuildPathBoundsFallsBackToStartPointsThenZero)
{
    ViewPtr v = newView();
    v->startPoints.push_back(makePathVertex(1, 2, 3, kStartPointColor));
    v->startPoints.push_back(makePathVertex(-1, 5, 0, kStartPointColor));
    rebuildPathBounds(*v);
    const float min[3] = {-1, 2, 0}, max[3] = {1, 5, 3};
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(v->pathBounds.min[i], min[i]);
        EXPECT_EQ(v->pathBounds.max[i], max[i]);
    }
    v->startPoints.clear();
    rebuildPathBounds(*v);
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(v->pathBounds.min[i], 0.0f);
        EXPECT_EQ(v->pathBounds.max[i], 0.0f);
    }
}

TEST(PathStore, ClearToolpathKeepsDerivedListsAndInvertsBounds)
{
    ViewPtr v = newView();
    add(*v, 0, 0, 0, 1, 0, 0, kFeedColor, 1);
    v->skippedIds.push_back(3);
    v->toolChangeCount = 4;
    findOrAddTool(*v, 1, "");
    v->diagnostics.push_back(PathDiagnostic{1, 2});
    finishLoad(*v);
    clearToolpath(*v);
    EXPECT_TRUE(v->pathVertices.empty() && v->sourceIds.empty() && v->pathSegments.empty());
    EXPECT_TRUE(v->segmentColors.empty() && v->cumulativeTimes.empty() && v->skippedIds.empty());
    EXPECT_TRUE(v->tools.empty() && v->diagnostics.empty());
    EXPECT_EQ(v->toolChangeCount, 0u);
    EXPECT_EQ(v->pathBounds.min[0], kFloatMax);
    EXPECT_EQ(v->pathBounds.max[0], -kFloatMax);
    EXPECT_EQ(v->pathDistances.size(), 2u);
    EXPECT_EQ(v->skippedRanges.size(), 1u);
    EXPECT_EQ(v->blockEnds.size(), 1u);
}

TEST(PathStore, FinishLoadBuildsDistancesBlockEndsAndResetsTheDrawnList)
{
    ViewPtr v = newView();
    clearToolpath(*v);
    // Blocks: id 1 (two segments), id 2, id 1 again (a new block).
    add(*v, 0, 0, 0, 3, 0, 0, kFeedColor, 1);
    add(*v, 3, 0, 0, 3, 4, 0, kFeedColor, 1);
    add(*v, 3, 4, 0, 3, 4, 2, kFeedColor, 2);
    add(*v, 3, 4, 2, 3, 4, 3, kFeedColor, 1);
    v->visiblePairs.resize(2);
    v->pathFiltered = true;
    v->highlightVertices.resize(2);
    v->highlightDirty = false;
    v->pickGrid.dirty = false;
    v->pathVerticesDirty = false;
    v->jobStartsStale = false;
    finishLoad(*v);
    ASSERT_EQ(v->pathDistances.size(), 5u);
    const double expected[5] = {0, 3, 7, 9, 10};
    for (int i = 0; i < 5; ++i)
        EXPECT_DOUBLE_EQ(v->pathDistances[i], expected[i]);
    ASSERT_EQ(v->blockEnds.size(), 3u);
    EXPECT_EQ(v->blockEnds[0].z, -4.0f);
    EXPECT_EQ(v->blockEnds[1].y, 2.0f);
    EXPECT_EQ(v->blockEnds[2].y, 3.0f);
    EXPECT_TRUE(v->visiblePairs.empty());
    EXPECT_FALSE(v->pathFiltered);
    EXPECT_TRUE(v->highlightVertices.empty());
    EXPECT_TRUE(v->highlightDirty && v->pickGrid.dirty && v->pathVerticesDirty && v->jobStartsStale);
    EXPECT_EQ(v->pathBounds.max[1], 3.0f);
}

TEST(PathStore, SkippedIdsMergeWithinANamespaceOnly)
{
    struct Case {
        std::vector<std::uint32_t> ids;
        std::vector<SourceRange> ranges;
    };
    const Case cases[] = {
        {{0x01000005u, 0x01000006u, 0x01000005u}, {{0x01000005u, 0x01000006u}}},
        {{0x02000000u, 0x01FFFFFFu}, {{0x01FFFFFFu, 0x01FFFFFFu}, {0x02000000u, 0x02000000u}}},
        {{0x01000009u, 0x01000007u}, {{0x01000007u, 0x01000007u}, {0x01000009u, 0x01000009u}}},
        {{}, {}},
    };
    for (const Case& c : cases) {
        ViewPtr v = newView();
        v->skippedIds = c.ids;
        rebuildSkippedRanges(*v);
        ASSERT_EQ(v->skippedRanges.size(), c.ranges.size());
        for (std::size_t i = 0; i < c.ranges.size(); ++i) {
            EXPECT_EQ(v->skippedRanges[i].first, c.ranges[i].first);
            EXPECT_EQ(v->skippedRanges[i].last, c.ranges[i].last);
        }
    }
}

TEST(PathStore, ArrowsSitAtEqualStepsAlongEachBlock)
{
    ViewPtr v = newView();
    clearToolpath(*v);
    add(*v, 0, 0, 0, 4, 0, 0, kRapidColor, 1);      // rapid block, length 4
    add(*v, 0, 0, 0, 1.5, 0, 0, kArcColor, 2, 2);   // arc block of two chords, length 3
    add(*v, 1.5, 0, 0, 3, 0, 0, kArcColor, 2, 2);
    v->pathSegments[1].retract = 1;
    rebuildDistances(*v);
    ASSERT_EQ(v->directionArrows.size(), 5u);
    const float x[5] = {1, 2, 3, 1, 2};
    for (int i = 0; i < 5; ++i) {
        EXPECT_NEAR(v->directionArrows[i].position[0], x[i], 1e-6) << i;
        EXPECT_EQ(v->directionArrows[i].direction[0], 1.0f);
        EXPECT_EQ(v->directionArrows[i].a, 255);
    }
    EXPECT_EQ(v->directionArrows[0].kind, 0);
    EXPECT_EQ(v->directionArrows[0].r, 0xEF);
    EXPECT_EQ(v->directionArrows[3].kind, 2);
    EXPECT_EQ(v->directionArrows[3].retract, 1);
    EXPECT_EQ(v->directionArrows[3].b, 0xE6);
}

TEST(PathStore, ArrowsAreThinnedToAboutThirtyThreeThousandBlocks)
{
    ViewPtr v = newView();
    clearToolpath(*v);
    const std::uint32_t blocks = 66001; // stride (66001 + 32999) / 33000 = 3
    for (std::uint32_t i = 0; i < blocks; ++i)
        add(*v, i, 0, 0, i + 1.0, 0, 0, kFeedColor, i + 1);
    rebuildDistances(*v);
    EXPECT_EQ(v->directionArrows.size(), 22001u * 3u);
    EXPECT_NEAR(v->directionArrows[3].position[0], 3.25f, 1e-5);
    EXPECT_EQ(v->blockEnds.size(), blocks);
}

TEST(PathStore, SegmentAtDistanceIsAnUpperBoundSearch)
{
    ViewPtr v = newView();
    EXPECT_EQ(segmentAtDistance(*v, 5.0), 0u);
    v->pathDistances = {0.0, 1.0, 3.0, 6.0};
    const std::pair<double, std::uint64_t> cases[] = {{-1.0, 0}, {0.0, 0}, {0.5, 0}, {1.0, 1},
                                                      {5.9, 2},  {6.0, 3}, {100.0, 3}};
    for (const auto& [d, index] : cases)
        EXPECT_EQ(segmentAtDistance(*v, d), index) << d;
}

TEST(PathStore, FindOrAddToolNamesAndSizesTools)
{
    struct Case {
        int number;
        const char* comment;
        const char* name;
        double diameter;
    };
    const Case cases[] = {
        {-3, "", "T0", 0.0},
        {12, "FLAT R2.5", "T12", 5.0},
        {1, "D0 DR3", "T1", 6.0},
        {1, "d 1.5e1 end", "T1", 15.0},
        {1, "R-2 D+4", "T1", 4.0},
        {1, "RINF D2", "T1", 2.0},
        {1, "DRILL", "T1", 0.0},
    };
    for (const Case& c : cases) {
        ViewPtr v = newView();
        EXPECT_EQ(findOrAddTool(*v, c.number, c.comment), 0u) << c.comment;
        ASSERT_EQ(v->tools.size(), 1u);
        EXPECT_EQ(v->tools[0].name, c.name);
        EXPECT_EQ(v->tools[0].description, c.comment);
        EXPECT_DOUBLE_EQ(v->tools[0].diameter, c.diameter) << c.comment;
    }
}

TEST(PathStore, FindOrAddToolFillsMissingFieldsOfAKnownTool)
{
    ViewPtr v = newView();
    EXPECT_EQ(findOrAddTool(*v, 1, ""), 0u);
    EXPECT_EQ(findOrAddTool(*v, 2, "D8"), 1u);
    EXPECT_EQ(findOrAddTool(*v, 1, "BALL R3"), 0u);
    EXPECT_EQ(v->tools[0].description, "BALL R3");
    EXPECT_DOUBLE_EQ(v->tools[0].diameter, 6.0);
    EXPECT_EQ(findOrAddTool(*v, 1, "OTHER D10"), 0u);
    EXPECT_EQ(v->tools[0].description, "BALL R3");
    EXPECT_DOUBLE_EQ(v->tools[0].diameter, 6.0);
    EXPECT_EQ(v->tools.size(), 2u);
}

TEST(PathStore, Fnv1aMatchesKnownValues)
{
    EXPECT_EQ(fnv1a(""), 0x811C9DC5u);
    EXPECT_EQ(fnv1a("a"), 0xE40C292Cu);
    EXPECT_EQ(fnv1a("T1"), fnv1a(std::string_view("T12", 2)));
}

// Holds 256 MB for a moment: the bound itself is what is tested.
TEST(PathStore, AppendStopsAtTheSegmentBound)
{
    ViewPtr v = newView();
    v->sourceIds.reserve(kMaxPathSegments);
    v->sourceIds.resize(kMaxPathSegments - 1);
    const double a[3] = {0, 0, 0}, b[3] = {1, 0, 0};
    EXPECT_TRUE(appendSegment(*v, a, b, kFeedColor, 1));
    EXPECT_EQ(segmentCount(*v), kMaxPathSegments);
    EXPECT_FALSE(appendSegment(*v, a, b, kFeedColor, 1));
    EXPECT_EQ(segmentCount(*v), kMaxPathSegments);
    EXPECT_EQ(v->pathVertices.size(), 2u);
    EXPECT_FALSE(segmentRoomFor(*v, 1));
    v->sourceIds.clear();
    EXPECT_TRUE(segmentRoomFor(*v, kMaxPathSegments));
    EXPECT_FALSE(segmentRoomFor(*v, kMaxPathSegments + 1));
}

} // namespace

namespace {

TEST(PathStore, IndexedDistanceLookupMatchesACountOfEntries)
{
    // 1000 segments, every third of zero length, so that many distances repeat.
    ViewPtr v = newView();
    clearToolpath(*v);
    double x = 0;
    for (int i = 0; i < 1000; ++i) {
        const double step = i % 3 == 0 ? 0.0 : 0.5 + (i % 7) * 0.25;
        add(*v, x, 0, 0, x + step, 0, 0, kFeedColor, static_cast<std::uint32_t>(i));
        x += step;
    }
    rebuildDistances(*v);
    ASSERT_EQ(v->distanceIndex.size(), (1001u + 63u) / 64u);
    ASSERT_EQ(v->distanceTop.size(), 1u);
    std::vector<double> probes(v->pathDistances.begin(), v->pathDistances.end());
    for (double d : v->pathDistances) {
        probes.push_back(d + 1e-9);
        probes.push_back(d - 1e-9);
    }
    probes.push_back(-5.0);
    probes.push_back(1e9);
    for (double d : probes) {
        std::uint64_t count = 0;
        for (double e : v->pathDistances)
            count += e <= d ? 1 : 0;
        EXPECT_EQ(segmentAtDistance(*v, d), count == 0 ? 0 : count - 1) << d;
    }
}

} // namespace
