// Collision boxes that the host registers under its own ids, and the hierarchy over them.
#pragma once

#include <cstdint>

namespace velmo {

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

} // namespace velmo
