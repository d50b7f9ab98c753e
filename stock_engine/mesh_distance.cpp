// Distance between two placed triangle meshes. Not built yet: every call answers its failure value.
#include <limits>

#include "velmo_stock_engine.h"

CollMesh* coll_mesh_create(const float*, size_t) { return nullptr; }

void coll_mesh_destroy(CollMesh*) {}

double coll_mesh_distance(const CollMesh*, const double*, const CollMesh*, const double*, double)
{
    return std::numeric_limits<double>::infinity();
}
