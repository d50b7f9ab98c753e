// The collision-box entry points of the voxel stock: the guard, the argument checks, then the engine.
#include "platform/c_guard.h"
#include "stock_engine/export_checks.h"
#include "stock_engine/stock_engine.h"
#include "velmo_stock_engine.h"

using velmo::cGuard;
using velmo::finite3;

extern "C" {

int stock_add_collision_aabb(StockEngine* h, int id, const double min[3], const double max[3])
{
    // Answers 1 only when no pointer is null and the engine accepts the box; the order of the
    // tests keeps a null from reaching it.
    return cGuard(0, [&] { return h && min && max && h->addCollisionBox(id, min, max) ? 1 : 0; });
}

void stock_clear_collision_objects(StockEngine* h)
{
    if (h)
        h->clearCollisionObjects();
}

int stock_build_bvh(StockEngine* h)
{
    return cGuard(0, [&] {
        if (!h)
            return 0;
        // The build returns no status, so the 1 below says only that it ran to its end.
        velmo::collisionBuildBvh(*h);
        return 1;
    });
}

int64_t stock_query_collisions(StockEngine* h, int cutterId, const double p0[3], const double p1[3], int32_t* ids,
                               size_t capacity)
{
    return cGuard<int64_t>(0, [&]() -> int64_t {
        // The null tests come first because finite3 reads all three coordinates. A null ids passes
        // outputFits with any capacity; otherwise capacity times four bytes must not exceed
        // PTRDIFF_MAX.
        if (!h || !p0 || !p1 || !finite3(p0) || !finite3(p1) || !velmo::outputFits(ids, capacity, sizeof(int32_t)))
            return 0;
        return h->queryCollisions(cutterId, velmo::toVec3(p0), velmo::toVec3(p1), ids, capacity);
    });
}

} // extern "C"
