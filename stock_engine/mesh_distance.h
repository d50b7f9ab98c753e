// Triangle meshes held for distance queries: triangles in doubles, a hierarchy of float boxes
// rounded outward over them, and the exact triangle-pair distance that the search ends in.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "stock_engine/cutter.h"

namespace velmo {

// Hierarchy node; float boxes keep the node at 40 bytes and always enclose the double triangles.
struct CollMeshNode {
    float min[3];
    float max[3];
    int32_t left;  // -1 for a leaf
    int32_t right; // -1 for a leaf
    int32_t first; // first triangle of the node
    int32_t count; // triangles of a leaf (1..4), 0 for an inner node
};
static_assert(sizeof(CollMeshNode) == 40);

// Corners A, B, C as (x, y, z) each.
using CollTriangle = std::array<double, 9>;

// Rigid placement q -> R q + t, R row-major.
struct CollPose {
    double r[9];
    double t[3];
};

// Squared distance between node p's box and the axis-aligned box, in p's frame, that encloses
// node q's box carried by m.
double collBoxGapSquared(const CollMeshNode& p, const CollMeshNode& q, const CollPose& m);
bool segmentCrossesTriangle(Vec3 p, Vec3 q, Vec3 a, Vec3 b, Vec3 c);
double pointTriangleDistanceSquared(Vec3 p, Vec3 a, Vec3 b, Vec3 c);
double segmentSegmentDistanceSquared(Vec3 p1, Vec3 q1, Vec3 p2, Vec3 q2);
// Exact squared distance of two triangles given by their corners; 0 when they touch or cross.
double triangleDistanceSquared(const Vec3 t[3], const Vec3 u[3]);

} // namespace velmo

struct CollMesh {
    std::vector<velmo::CollTriangle> triangles;
    std::vector<velmo::CollMeshNode> nodes; // node 0 is the root; empty for an empty mesh
    // The exact double box of each node's triangles (minimum x, y, z, maximum x, y, z), beside
    // the float box of the node: it settles the pairs that the rounded float boxes cannot.
    std::vector<std::array<double, 6>> exactBoxes;

    // Takes count triangles of 9 floats and builds the hierarchy. False for non-finite corners or
    // more triangles than the node indices can address; the mesh is then left empty.
    bool build(const float* input, std::size_t count);
    int32_t collMeshBuildNode(int32_t first, int32_t end);
};

namespace velmo {
// Work of one distance search, for tests and benchmarks.
struct CollSearchWork {
    uint64_t nodePairs = 0;     // pairs taken from the stack
    uint64_t trianglePairs = 0; // exact triangle-pair distances computed
};
} // namespace velmo

// Smallest distance between a placed by poseA and b placed by poseB (12 doubles each, [R | t] by
// rows); answers as soon as it is known to be at most stopDistance. +infinity when a mesh is empty.
double collMeshDistance(const CollMesh& a, const double poseA[12], const CollMesh& b, const double poseB[12],
                        double stopDistance, velmo::CollSearchWork* work = nullptr);
