// Collision boxes: hand-computed touching cases, the hierarchy's shape, and the query against a
// brute-force overlap test of every box.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <vector>

#include "stock_engine/stock_engine.h"
#include "velmo_stock_engine.h"

namespace {

// Owns one engine for the length of a test. Copying is deleted because two owners would destroy
// the same handle twice, and the default constructor has to be spelled out because declaring the
// copy constructor suppresses it.
struct Engine {
    StockEngine* h = stock_create();
    ~Engine() { stock_destroy(h); }
    Engine() = default;
    Engine(const Engine&) = delete;
    Engine& operator=(const Engine&) = delete;

    // A failed ASSERT in here leaves only this helper; the calling test goes on.
    void box(int id, double x0, double y0, double z0, double x1, double y1, double z1)
    {
        const double lo[3] = {x0, y0, z0}, hi[3] = {x1, y1, z1};
        ASSERT_EQ(stock_add_collision_aabb(h, id, lo, hi), 1);
    }
    std::vector<int32_t> query(int cutter, const double p0[3], const double p1[3])
    {
        // The first call passes no buffer and only counts. The second fills a vector of exactly
        // that size and must report the same number. The ids come back in ascending order without
        // repeats, which lets tests compare whole lists.
        const int64_t n = stock_query_collisions(h, cutter, p0, p1, nullptr, 0);
        std::vector<int32_t> ids(static_cast<size_t>(n));
        EXPECT_EQ(stock_query_collisions(h, cutter, p0, p1, ids.data(), ids.size()), n);
        return ids;
    }
};

using Ids = std::vector<int32_t>;

TEST(CollisionBoxes, FacesOfTheMoveBoundsTouch)
{
    Engine e;
    ASSERT_EQ(stock_define_cutter(e.h, 1, 0, 10, 50), 1);
    // Diameter 10 gives radius 5, so the bounds of this move are x -5 to 105, y -5 to 5 and z 0 to
    // 50. Box 7 starts at y = 6 and misses; box 8 starts at y = 5 and counts as touching, because
    // the comparison includes equality.
    const double p0[3] = {0, 0, 0}, p1[3] = {100, 0, 0};
    e.box(7, 0, 6, 0, 10, 10, 10);
    EXPECT_EQ(e.query(1, p0, p1), Ids{});
    e.box(8, 0, 5, 0, 10, 10, 10);
    // The query above already built the hierarchy over box 7 alone, so a box added later stays
    // unseen until this rebuild.
    ASSERT_EQ(stock_build_bvh(e.h), 1);
    EXPECT_EQ(e.query(1, p0, p1), Ids{8});
    e.box(9, 105, -5, 50, 120, 0, 60); // corner on the far top corner of the bounds
    // Misses the far face at x = 105 by 0.001, which shows that no tolerance is added to the
    // bounds.
    e.box(10, 105.001, -5, 0, 120, 0, 60);
    ASSERT_EQ(stock_build_bvh(e.h), 1);
    EXPECT_EQ(e.query(1, p0, p1), (Ids{8, 9}));
}

TEST(CollisionBoxes, SphereBoundsReachBelowTheTip)
{
    Engine e;
    ASSERT_EQ(stock_define_cutter(e.h, 1, 0, 10, 50), 1);
    ASSERT_EQ(stock_define_cutter(e.h, 2, 2, 10, 50), 1);
    // The box lies between z = -6 and z = -4.5. Kind 2 reaches one radius below the point, to z =
    // -5, and touches it; kind 0 starts at z = 0 and does not. Both queries use a move of zero
    // length, which is accepted.
    e.box(3, -1, -1, -6, 1, 1, -4.5);
    const double p[3] = {0, 0, 0};
    EXPECT_EQ(e.query(2, p, p), Ids{3});
    EXPECT_EQ(e.query(1, p, p), Ids{});
}

TEST(CollisionBoxes, HierarchyBuiltLaterSeesLaterBoxes)
{
    Engine e;
    ASSERT_EQ(stock_define_cutter(e.h, 1, 1, 2, 10), 1);
    const double p0[3] = {0, 0, 0}, p1[3] = {10, 0, 0};
    e.box(1, 0, 0, 0, 1, 1, 1);
    EXPECT_EQ(e.query(1, p0, p1), Ids{1}); // the first query builds the hierarchy
    e.box(2, 5, 0, 0, 6, 1, 1);
    // A repeated id does not replace the earlier box; both are stored under id 1.
    e.box(1, 8, 0, 0, 9, 1, 1);
    // Box 2 lies inside the move's bounds, x -1 to 11, yet is not reported, because the query
    // still uses the hierarchy built over the first box.
    EXPECT_EQ(e.query(1, p0, p1), Ids{1});
    EXPECT_EQ(e.h->bvhOrder.size(), 1u);
    ASSERT_EQ(stock_build_bvh(e.h), 1);
    EXPECT_EQ(e.query(1, p0, p1), (Ids{1, 2})) << "a repeated id is reported once";

    int32_t first = -1;
    // The answer is the full number of hits, 2, even though the buffer has room for one.
    EXPECT_EQ(stock_query_collisions(e.h, 1, p0, p1, &first, 1), 2);
    EXPECT_EQ(first, 1) << "a short buffer takes a prefix of the sorted ids";

    // Grid set-ups keep the boxes and their hierarchy.
    const double lo[3] = {0, 0, 0}, hi[3] = {4, 4, 4};
    ASSERT_EQ(stock_initialize_box(e.h, lo, hi, 1.0), 1);
    EXPECT_EQ(e.query(1, p0, p1), (Ids{1, 2}));

    stock_clear_collision_objects(e.h);
    EXPECT_TRUE(e.h->collisionObjects.empty());
    EXPECT_TRUE(e.h->bvhNodes.empty());
    EXPECT_TRUE(e.h->bvhOrder.empty());
    // With no boxes left the query answers an empty list; the cutter is still defined.
    EXPECT_EQ(e.query(1, p0, p1), Ids{});
    stock_clear_collision_objects(nullptr);
}

TEST(CollisionBoxes, RejectedCallsChangeNothing)
{
    Engine e;
    ASSERT_EQ(stock_define_cutter(e.h, 1, 0, 2, 10), 1);
    const double lo[3] = {0, 0, 0}, hi[3] = {1, 1, 1}, p[3] = {0, 0, 0};
    // A NaN or an infinity in either corner is enough to have a box refused.
    const double nan = std::nan(""), inf = INFINITY;
    const double badLo[3] = {0, nan, 0}, badHi[3] = {1, 1, inf}, badP[3] = {nan, 0, 0};
    EXPECT_EQ(stock_add_collision_aabb(nullptr, 1, lo, hi), 0);
    EXPECT_EQ(stock_add_collision_aabb(e.h, 1, nullptr, hi), 0);
    EXPECT_EQ(stock_add_collision_aabb(e.h, 1, lo, nullptr), 0);
    EXPECT_EQ(stock_add_collision_aabb(e.h, 1, badLo, hi), 0);
    EXPECT_EQ(stock_add_collision_aabb(e.h, 1, lo, badHi), 0);
    EXPECT_TRUE(e.h->collisionObjects.empty());
    EXPECT_EQ(stock_build_bvh(nullptr), 0);

    ASSERT_EQ(stock_add_collision_aabb(e.h, 1, lo, hi), 1);
    int32_t id = -1;
    // A rejected query answers 0, just like one without hits, and leaves the output buffer alone,
    // so id must still be -1 after all five calls.
    EXPECT_EQ(stock_query_collisions(nullptr, 1, p, p, &id, 1), 0);
    EXPECT_EQ(stock_query_collisions(e.h, 1, nullptr, p, &id, 1), 0);
    EXPECT_EQ(stock_query_collisions(e.h, 1, p, nullptr, &id, 1), 0);
    EXPECT_EQ(stock_query_collisions(e.h, 1, badP, p, &id, 1), 0);
    EXPECT_EQ(stock_query_collisions(e.h, 99, p, p, &id, 1), 0);
    EXPECT_EQ(id, -1);
    EXPECT_TRUE(e.h->bvhNodes.empty()) << "a rejected query does not build the hierarchy";
    // The first accepted query builds the hierarchy by itself and finds the unit box at the
    // origin.
    EXPECT_EQ(stock_query_collisions(e.h, 1, p, p, &id, 1), 1);
    EXPECT_EQ(id, 1);
}

TEST(CollisionBoxes, FiveObjectsSplitTwoAndThreeFourAreOneLeaf)
{
    Engine e;
    // Unit boxes at x = 0, 3, 6 and 9 with gaps of 2 between them. Four objects still fit in one
    // leaf, which is marked by left being -1 and covers the range from 0 up to, but not including,
    // 4.
    for (int i = 0; i < 4; ++i)
        e.box(i, i * 3.0, 0, 0, i * 3.0 + 1, 1, 1);
    ASSERT_EQ(stock_build_bvh(e.h), 1);
    ASSERT_EQ(e.h->bvhNodes.size(), 1u);
    EXPECT_EQ(e.h->bvhNodes[0].left, -1);
    EXPECT_EQ(e.h->bvhNodes[0].end, 4);

    e.box(4, 12, 0, 0, 13, 1, 1);
    ASSERT_EQ(stock_build_bvh(e.h), 1);
    ASSERT_EQ(e.h->bvhNodes.size(), 3u);
    // The fifth box forces a split at 5 / 2 = 2, giving a root at index 0 and leaves of two and
    // three objects at indices 1 and 2.
    const auto& n = e.h->bvhNodes;
    EXPECT_EQ(n[0].left, 1);
    EXPECT_EQ(n[0].right, 2);
    EXPECT_EQ(n[1].end - n[1].first, 2);
    EXPECT_EQ(n[2].end - n[2].first, 3);
    // Split along x at the median centre: the two lower boxes on the left.
    std::vector<int32_t> left(e.h->bvhOrder.begin(), e.h->bvhOrder.begin() + 2);
    // The order inside a leaf does not matter here, so the indices are sorted before comparing.
    std::sort(left.begin(), left.end());
    EXPECT_EQ(left, (std::vector<int32_t>{0, 1}));
    // The root ends where box 4 ends, at 13. The left leaf ends with box 1, at 3 + 1 = 4, so its
    // bounds are fitted to its own objects.
    EXPECT_DOUBLE_EQ(n[0].max[0], 13);
    EXPECT_DOUBLE_EQ(n[1].max[0], 4);
}

// Checks the subtree at index: box encloses its objects, leaves hold at most four, nodes come
// before their children and a left subtree before its right one. Answers one past the subtree.
int32_t checkSubtree(const StockEngine& s, int32_t index, int32_t first, int32_t end)
{
    const velmo::CollisionBvhNode& node = s.bvhNodes[static_cast<size_t>(index)];
    EXPECT_EQ(node.first, first);
    EXPECT_EQ(node.end, end);
    // A node's range counts positions in bvhOrder, and the entry there is the index into
    // collisionObjects. Inner nodes are checked against all objects below them too, not only
    // against their children's bounds.
    for (int32_t i = first; i < end; ++i) {
        const velmo::CollisionObject& o =
            s.collisionObjects[static_cast<size_t>(s.bvhOrder[static_cast<size_t>(i)])];
        for (int k = 0; k < 3; ++k) {
            EXPECT_LE(node.min[k], o.min[k]);
            EXPECT_GE(node.max[k], o.max[k]);
        }
    }
    if (node.left < 0) {
        EXPECT_LE(end - first, 4);
        EXPECT_GE(end - first, 1);
        return index + 1;
    }
    EXPECT_GT(end - first, 4);
    EXPECT_EQ(node.left, index + 1);
    // The lower half gets the smaller share of an odd count: 5 objects split into 2 and 3.
    const int32_t mid = (first + end) / 2;
    // The answer of the left subtree is the index where the right one must begin, so any gap or
    // overlap in the node array is caught.
    const int32_t afterLeft = checkSubtree(s, node.left, first, mid);
    EXPECT_EQ(node.right, afterLeft);
    return checkSubtree(s, node.right, mid, end);
}

TEST(CollisionBoxes, QueriesMatchBruteForceOverlap)
{
    // The fixed seed makes every run draw the same boxes and moves.
    std::mt19937 rng(99);
    std::uniform_real_distribution<double> pos(-100, 100), size(0, 15), dia(0.5, 20), len(0, 40);
    Engine e;
    // Cutter ids equal their kinds, so picking an id from 0 to 2 below also picks the kind.
    for (int c = 0; c < 3; ++c)
        ASSERT_EQ(stock_define_cutter(e.h, c, c, dia(rng), len(rng)), 1);
    std::vector<velmo::CollisionObject> boxes;
    for (int i = 0; i < 700; ++i) {
        velmo::CollisionObject o;
        o.id = static_cast<int32_t>(rng() % 500); // repeated ids on purpose
        for (int k = 0; k < 3; ++k) {
            o.min[k] = pos(rng);
            // Every fiftieth box, 14 of the 700, has its maximum one unit below its minimum on all
            // three axes.
            o.max[k] = o.min[k] + (i % 50 == 0 ? -1.0 : size(rng)); // a few inverted boxes, kept as passed
        }
        ASSERT_EQ(stock_add_collision_aabb(e.h, o.id, o.min, o.max), 1);
        boxes.push_back(o);
    }
    ASSERT_EQ(stock_build_bvh(e.h), 1);
    // The walk must end exactly at the node count, which proves that no node lies outside the
    // tree.
    EXPECT_EQ(checkSubtree(*e.h, 0, 0, 700), static_cast<int32_t>(e.h->bvhNodes.size()));
    // Sorted, the order must read 0 to 699, so each box sits in exactly one leaf.
    std::vector<int32_t> order = e.h->bvhOrder;
    std::sort(order.begin(), order.end());
    for (int32_t i = 0; i < 700; ++i)
        ASSERT_EQ(order[static_cast<size_t>(i)], i);

    int hits = 0;
    for (int q = 0; q < 400; ++q) {
        const int cutter = static_cast<int>(rng() % 3);
        const double p0[3] = {pos(rng), pos(rng), pos(rng)};
        const double p1[3] = {p0[0] + pos(rng) / 4, p0[1] + pos(rng) / 4, p0[2] + pos(rng) / 4};
        const velmo::StockCutter& c = *velmo::findCutter(e.h->cutters, cutter);
        const double r = c.radius;
        // Bounds worked out apart from the engine: kind 2 extends one radius below and above the
        // path, the other kinds run from the tip up to the cutter's length.
        const double below = c.kind == 2 ? r : 0, above = c.kind == 2 ? r : c.length;
        const double lo[3] = {std::min(p0[0], p1[0]) - r, std::min(p0[1], p1[1]) - r,
                              std::min(p0[2], p1[2]) - below};
        const double hi[3] = {std::max(p0[0], p1[0]) + r, std::max(p0[1], p1[1]) + r,
                              std::max(p0[2], p1[2]) + above};
        std::vector<int32_t> expected;
        for (const auto& o : boxes) {
            // Closed intervals on each axis, so equal faces touch. Inverted boxes go through the
            // same comparison with their corners as stored, and the hierarchy must agree with that
            // result.
            bool touch = true;
            for (int k = 0; k < 3; ++k)
                touch = touch && lo[k] <= o.max[k] && hi[k] >= o.min[k];
            if (touch)
                expected.push_back(o.id);
        }
        // Brought into the form of the query's answer: ascending, with each id once even if
        // several of its boxes are hit.
        std::sort(expected.begin(), expected.end());
        expected.erase(std::unique(expected.begin(), expected.end()), expected.end());
        EXPECT_EQ(e.query(cutter, p0, p1), expected) << "query " << q;
        hits += !expected.empty();
    }
    // Both kinds of answer must occur: more than 50 queries hit something and at least one hits
    // nothing, so the comparison is not won by empty lists alone.
    EXPECT_GT(hits, 50);
    EXPECT_LT(hits, 400);
}

} // namespace
