// Collision boxes that the host registers under its own ids, and the hierarchy over them.
#pragma once

#include <cstdint>
#include <vector>

struct StockEngine;

namespace velmo {

struct MoveBounds;

struct CollisionObject {
    int32_t id = 0;
    double min[3] = {0, 0, 0};
    double max[3] = {0, 0, 0};
};

struct CollisionBvhNode {
    double min[3] = {0, 0, 0};
    double max[3] = {0, 0, 0};
    int32_t left = -1;
    int32_t right = -1;
    int32_t first = 0;
    int32_t end = 0;
};

// Objects per leaf at most; a node over more is split at the median.
inline constexpr int32_t kCollisionLeafSize = 4;

// Rebuilds bvhOrder and bvhNodes over all collision objects of the engine.
void collisionBuildBvh(StockEngine& engine);
// Builds the node over bvhOrder[first, end) and its subtree; answers the node index. centres
// holds the box centres ((min + max) / 2) of every object, three per object.
int32_t collisionBuildNode(StockEngine& engine, const double* centres, int32_t first, int32_t end);
// Appends to found the ids of the objects under the built hierarchy whose boxes touch bounds
// (closed intervals), unsorted and possibly repeated.
void collisionCollect(const StockEngine& engine, const MoveBounds& bounds, std::vector<int32_t>& found);

} // namespace velmo
