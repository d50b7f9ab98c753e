// Collision boxes in a bounding-volume hierarchy, queried with a cutter move's bounds. The test is
// box against box only; the voxel grid is never read.
#include "stock_engine/collision_bvh.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "stock_engine/stock_engine.h"

namespace velmo {
namespace {

// The comparisons are inclusive, so boxes that merely touch count as a hit: a box ending at x = 10
// meets a move starting at x = 10.
bool overlaps(const double* min, const double* max, const MoveBounds& b)
{
    return b.min[0] <= max[0] && b.max[0] >= min[0] && b.min[1] <= max[1] && b.max[1] >= min[1] &&
           b.min[2] <= max[2] && b.max[2] >= min[2];
}

// Keeps NaN out of the stored boxes; a NaN centre would break the ordering that nth_element relies
// on.
bool finite3(const double* v)
{
    return std::isfinite(v[0]) && std::isfinite(v[1]) && std::isfinite(v[2]);
}

// Median splits halve the range at every level, so 31 levels cover any int32 object count; the
// depth-first stack never holds more than one entry per level plus one.
constexpr int kStackSize = 64;

} // namespace

// An empty node list is the sign that the hierarchy has yet to be built, which is why the list is
// cleared first and again on failure.
void collisionBuildBvh(StockEngine& engine)
{
    engine.bvhNodes.clear();
    try {
        // The cast cannot overflow, because addCollisionBox refuses boxes beyond the int32
        // maximum.
        const int32_t count = static_cast<int32_t>(engine.collisionObjects.size());
        engine.bvhOrder.resize(static_cast<size_t>(count));
        for (int32_t i = 0; i < count; ++i)
            engine.bvhOrder[static_cast<size_t>(i)] = i;
        if (count > 0) {
            // Box centres side by side, so the median selections touch one small array.
            std::vector<double> centres(3 * static_cast<size_t>(count));
            for (size_t i = 0; i < static_cast<size_t>(count); ++i) {
                const CollisionObject& o = engine.collisionObjects[i];
                for (int k = 0; k < 3; ++k)
                    centres[3 * i + static_cast<size_t>(k)] = (o.min[k] + o.max[k]) / 2;
            }
            engine.bvhNodes.reserve(static_cast<size_t>(count / 2 + 1));
            collisionBuildNode(engine, centres.data(), 0, count);
        }
    } catch (...) {
        // No half-built hierarchy is left behind: the next query builds afresh.
        engine.bvhNodes.clear();
        throw;
    }
}

// Appends the node for positions first to end - 1 of bvhOrder, then its subtrees, and returns its
// index. The parent is written before its children, so the root is node 0, where collisionCollect
// starts.
int32_t collisionBuildNode(StockEngine& engine, const double* centres, int32_t first, int32_t end)
{
    const auto& objects = engine.collisionObjects;
    auto& order = engine.bvhOrder;
    CollisionBvhNode node;
    for (int k = 0; k < 3; ++k) {
        // Starting inside out lets the first box replace both limits without a special case.
        node.min[k] = std::numeric_limits<double>::infinity();
        node.max[k] = -std::numeric_limits<double>::infinity();
    }
    for (int32_t i = first; i < end; ++i) {
        const CollisionObject& o = objects[static_cast<size_t>(order[static_cast<size_t>(i)])];
        for (int k = 0; k < 3; ++k) {
            node.min[k] = std::min(node.min[k], o.min[k]);
            node.max[k] = std::max(node.max[k], o.max[k]);
        }
    }
    node.first = first;
    node.end = end;
    // The node is remembered by index because the recursive calls append to bvhNodes, and a
    // reallocation would leave a reference dangling.
    const int32_t index = static_cast<int32_t>(engine.bvhNodes.size());
    engine.bvhNodes.push_back(node);
    if (end - first <= kCollisionLeafSize)
        return index;

    const double ex = node.max[0] - node.min[0];
    const double ey = node.max[1] - node.min[1];
    const double ez = node.max[2] - node.min[2];
    // Picks the longest side, and ties go to the lower axis: extents 4, 9, 9 give 1, and equal
    // extents give 0.
    const int axis = (ey > ex && ey >= ez) ? 1 : (ez > ex && ez > ey) ? 2 : 0;
    // The split is by count, not by position, so it ends even when centres coincide: positions 0
    // to 4 (end 5) split at 2 into two and three boxes.
    const int32_t mid = (first + end) / 2;
    const double* axisCentres = centres + axis;
    // A full sort is not needed, just smaller centres before mid and larger ones after. The object
    // numbers move while objects and centres stay put, so centres are looked up by object number.
    std::nth_element(order.begin() + first, order.begin() + mid, order.begin() + end,
                     [axisCentres](int32_t a, int32_t b) { return axisCentres[3 * a] < axisCentres[3 * b]; });

    const int32_t left = collisionBuildNode(engine, centres, first, mid);
    const int32_t right = collisionBuildNode(engine, centres, mid, end);
    // The links go into the stored node; the local one was copied into the list before the
    // children existed.
    engine.bvhNodes[static_cast<size_t>(index)].left = left;
    engine.bvhNodes[static_cast<size_t>(index)].right = right;
    return index;
}

// Adds ids to found without clearing it, in tree order and with repeats when boxes share an id;
// queryCollisions sorts and removes duplicates.
void collisionCollect(const StockEngine& engine, const MoveBounds& bounds, std::vector<int32_t>& found)
{
    if (engine.bvhNodes.empty())
        return;
    int32_t stack[kStackSize];
    int top = 0;
    stack[top++] = 0;
    while (top > 0) {
        const CollisionBvhNode& node = engine.bvhNodes[static_cast<size_t>(stack[--top])];
        if (!overlaps(node.min, node.max, bounds))
            continue;
        // A negative left marks a leaf, whose boxes are tested individually because the leaf's
        // bounds may overlap the move where none of them does.
        if (node.left < 0) {
            for (int32_t i = node.first; i < node.end; ++i) {
                const CollisionObject& o =
                    engine.collisionObjects[static_cast<size_t>(engine.bvhOrder[static_cast<size_t>(i)])];
                if (overlaps(o.min, o.max, bounds))
                    found.push_back(o.id);
            }
        } else {
            stack[top++] = node.left;
            stack[top++] = node.right;
        }
    }
}

} // namespace velmo

// Ids need not be unique: several boxes may carry the same one, and a query reports it once.
bool StockEngine::addCollisionBox(int id, const double min[3], const double max[3])
{
    if (!velmo::finite3(min) || !velmo::finite3(max))
        return false;
    // Hierarchy positions are int32.
    if (collisionObjects.size() >= static_cast<size_t>(std::numeric_limits<int32_t>::max()))
        return false;
    velmo::CollisionObject o;
    o.id = id;
    for (int k = 0; k < 3; ++k) {
        o.min[k] = min[k];
        o.max[k] = max[k];
    }
    collisionObjects.push_back(o);
    return true;
}

// The order and nodes refer to objects by position, so they must be emptied together with the
// list.
void StockEngine::clearCollisionObjects()
{
    collisionObjects.clear();
    bvhOrder.clear();
    bvhNodes.clear();
}

// Returns the number of distinct ids found, which may exceed what was written: with 5 hits and a
// capacity of 3, the three smallest ids are stored and 5 is returned. Null ids just counts. An
// unknown cutter gives 0, the same as no hit.
int64_t StockEngine::queryCollisions(int cutterId, velmo::Vec3 p0, velmo::Vec3 p1, int32_t* ids, size_t capacity)
{
    const velmo::StockCutter* cutter = velmo::findCutter(cutters, cutterId);
    if (!cutter)
        return 0;
    const velmo::MoveBounds bounds = velmo::cutterMoveBounds(*cutter, p0, p1);
    // Building is put off until a query needs it, so a query can change the engine and may throw
    // when memory runs out.
    if (bvhNodes.empty() && !collisionObjects.empty())
        velmo::collisionBuildBvh(*this);
    std::vector<int32_t> found;
    velmo::collisionCollect(*this, bounds, found);
    // unique drops just neighbouring repeats, so the sort has to come first.
    std::sort(found.begin(), found.end());
    found.erase(std::unique(found.begin(), found.end()), found.end());
    if (ids)
        std::copy_n(found.begin(), std::min(found.size(), capacity), ids);
    return static_cast<int64_t>(found.size());
}
