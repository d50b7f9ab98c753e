// Collision boxes in a bounding-volume hierarchy, queried with a cutter move's bounds.
// Not built yet: every call answers its failure value.
#include "velmo_stock_engine.h"

#include "stock_engine/stock_engine.h"

int stock_add_collision_aabb(StockEngine*, int, const double*, const double*) { return 0; }

void stock_clear_collision_objects(StockEngine*) {}

int stock_build_bvh(StockEngine*) { return 0; }

int64_t stock_query_collisions(StockEngine*, int, const double*, const double*, int32_t*, size_t) { return 0; }
