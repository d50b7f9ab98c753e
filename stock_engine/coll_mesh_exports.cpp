// The coll_mesh_* entry points: the guard, the argument checks, then the mesh and its search.
#include <cmath>
#include <limits>
#include <memory>

#include "platform/c_guard.h"
#include "stock_engine/export_checks.h"
#include "stock_engine/mesh_distance.h"
#include "velmo_stock_engine.h"

namespace {

// Reads twelve values without a null test, so callers check the pointer first.
bool finitePose(const double* pose)
{
    for (int i = 0; i < 12; ++i)
        if (!std::isfinite(pose[i]))
            return false;
    return true;
}

} // namespace

extern "C" {

CollMesh* coll_mesh_create(const float* triangles, size_t count)
{
    return velmo::cGuard<CollMesh*>(nullptr, [&]() -> CollMesh* {
        // A null pointer is accepted with a count of 0. The size check uses nine floats, 36 bytes,
        // per triangle.
        if ((!triangles && count > 0) || !velmo::countFits(count, 9 * sizeof(float)))
            return nullptr;
        // The smart pointer frees the mesh if build fails or throws; release passes ownership to
        // the caller, who ends it with coll_mesh_destroy.
        auto mesh = std::make_unique<CollMesh>();
        if (!mesh->build(triangles, count))
            return nullptr;
        return mesh.release();
    });
}

void coll_mesh_destroy(CollMesh* mesh)
{
    delete mesh;
}

double coll_mesh_distance(const CollMesh* a, const double poseA[12], const CollMesh* b, const double poseB[12],
                          double stopDistance)
{
    constexpr double failure = std::numeric_limits<double>::infinity();
    return velmo::cGuard<double>(failure, [&]() -> double {
        // The null tests must stay ahead of finitePose, which dereferences the poses.
        if (!a || !b || !poseA || !poseB || !finitePose(poseA) || !finitePose(poseB))
            return failure;
        return collMeshDistance(*a, poseA, *b, poseB, stopDistance);
    });
}

} // extern "C"
