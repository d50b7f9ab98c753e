// The geometry library's (CGAL's) kernels and exact mesh type, shared by the files that implement
// Solid with it. Include it first: it decides how the library's own checks are compiled.

// The library's precondition checks stay on, so that input breaking them becomes an exception the
// engine reports as a failed operation, never undefined behaviour. Its assertions and
// postconditions only re-verify the library's own work (some validate a whole triangulation after
// every point a retriangulation inserts) and are compiled out; its warnings would print.
#undef NDEBUG
#undef CGAL_NDEBUG
#ifndef CGAL_NO_ASSERTIONS
#define CGAL_NO_ASSERTIONS
#endif
#ifndef CGAL_NO_POSTCONDITIONS
#define CGAL_NO_POSTCONDITIONS
#endif
#ifndef CGAL_NO_WARNINGS
#define CGAL_NO_WARNINGS
#endif

#pragma once

#include "mesh_engine/solid_impl.h"

// The library's templates trip g++'s flow analysis in code this project does not own.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif

#include <CGAL/Number_types/internal/Exact_type_selector.h>
#include <CGAL/Simple_cartesian.h>
#include <CGAL/boost_mp.h>
#include <boost/multiprecision/gmp.hpp>

#include <type_traits>

namespace velmo::mesh {
// The exact kernel's own kernel, in GMP rationals: the functors below are specialized for it.
using RationalKernel = CGAL::Simple_cartesian<boost::multiprecision::mpq_rational>;
} // namespace velmo::mesh

// The crossing point of a face's plane with an edge's line, the construction corefinement makes
// for every new corner. The library builds the plane and the line in rationals, reducing after
// each operation; over common denominators the point needs one reduction per coordinate. The
// exact kernel's header instantiates the functor, so this comes first.
namespace CGAL::CommonKernelFunctors {

template <>
class Construct_plane_line_intersection_point_3<velmo::mesh::RationalKernel> {
    using K = velmo::mesh::RationalKernel;

public:
    using Point = K::Point_3;
    using Plane = K::Plane_3;
    using result_type = Point;
    // Where the line through l1 and l2 crosses the plane through p1, p2 and p3.
    Point operator()(const Point& p1, const Point& p2, const Point& p3, const Point& l1, const Point& l2) const;
    Point operator()(const Plane& plane, const Point& l1, const Point& l2) const;
};

} // namespace CGAL::CommonKernelFunctors

// The orientation of four points, which corefinement's intersection tests ask of constructed
// corners; where the interval filter cannot decide, it is evaluated in integers like the
// predicates below.
namespace CGAL::CartesianKernelFunctors {

template <>
class Orientation_3<velmo::mesh::RationalKernel> {
    using K = velmo::mesh::RationalKernel;

public:
    using result_type = K::Orientation;
    // The sign of det(q - p, r - p, s - p).
    result_type operator()(const K::Point_3& p, const K::Point_3& q, const K::Point_3& r, const K::Point_3& s) const;
    result_type operator()(const K::Vector_3& u, const K::Vector_3& v, const K::Vector_3& w) const;
    result_type operator()(Origin, const K::Point_3& u, const K::Point_3& v, const K::Point_3& w) const;
    result_type operator()(const K::Tetrahedron_3& t) const;
    result_type operator()(const K::Sphere_3& s) const;
};

} // namespace CGAL::CartesianKernelFunctors

#include <CGAL/Exact_predicates_exact_constructions_kernel.h>
#include <CGAL/Exact_predicates_inexact_constructions_kernel.h>
#include <CGAL/Kernel_23/internal/Projection_traits_base_3.h>
#include <CGAL/Surface_mesh.h>

namespace velmo::mesh {

using EK = CGAL::Exact_predicates_exact_constructions_kernel;
static_assert(std::is_same_v<EK::Exact_kernel, RationalKernel>,
              "the crossing-point construction is specialized for the exact kernel's rationals");
using IK = CGAL::Exact_predicates_inexact_constructions_kernel;
using EPoint = EK::Point_3;
using EMesh = CGAL::Surface_mesh<EPoint>;
using VIndex = EMesh::Vertex_index;
using FIndex = EMesh::Face_index;
using IdMap = EMesh::Property_map<FIndex, uint64_t>;

// Every exact solid keeps its surface in this one mesh type, so the library's templates are
// instantiated for it alone.
struct ExactMesh {
    EMesh m;
};

inline EMesh& meshOf(Impl& impl)
{
    return impl.mesh->m;
}
inline const EMesh& meshOf(const Impl& impl)
{
    return impl.mesh->m;
}

// An exact solid with an empty mesh, to be filled.
inline std::shared_ptr<Impl> exactImpl()
{
    auto impl = std::make_shared<Impl>();
    impl->exact = true;
    impl->mesh = std::make_shared<ExactMesh>();
    return impl;
}

IdMap idMap(EMesh& mesh);
P3 toDouble(const EPoint& p);
// A solid as an exact mesh whose faces all carry faceId.
EMesh toExact(const Impl& impl, uint64_t faceId);
// Forces the lazily constructed coordinates of the vertices to their exact values, which also
// drops the chain of operations each remembers: without this, memory and time grow with every
// Boolean.
void pruneLazy(EMesh& mesh, const std::vector<VIndex>& vertices);
// Removes those of the candidate corners whose faces all lie in one flat region, or in two that
// meet along a straight line through the corner, merging each into a neighbour; the surface and
// every face id stay as they were (solid_cgal_corners.cpp). The removed elements stay in the mesh
// until the caller collects them.
void removeNeedlessCorners(EMesh& mesh, const std::vector<VIndex>& candidates);
// Measures an exact solid from its rounded vertices: the volume relative to the box corner, so
// that large coordinates lose no digits.
void measure(Impl& impl);

} // namespace velmo::mesh

// The two predicates that triangulating split faces asks most, with their exact evaluation done
// in integers (solid_cgal_predicates.cpp). Where the interval filter cannot decide, as for the
// many corners that lie exactly on one line in a split face, the library evaluates them on the
// rational coordinates, and each rational product and difference pays a gcd to reduce its result:
// on the large numbers of a stock's constructed corners that was most of a cut's time. Over one
// positive common denominator per point the same signs need no reduction at all.
namespace velmo::mesh {

// What both predicates hold: the normal of the face being triangulated.
struct FaceNormalPredicate {
    using Point = EK::Exact_kernel::Point_3;
    using Vector_3 = EK::Exact_kernel::Vector_3;
    explicit FaceNormalPredicate(const Vector_3& n) : normal(n) {}
    Vector_3 normal;
};

} // namespace velmo::mesh

namespace CGAL::TriangulationProjectionTraitsCartesianFunctors {

template <>
class Projected_orientation_with_normal_3<Projection_traits_base_3<velmo::mesh::EK::Exact_kernel>>
    : velmo::mesh::FaceNormalPredicate {
public:
    using result_type = CGAL::Orientation;
    using FaceNormalPredicate::FaceNormalPredicate;
    // The sign of det(q - p, r - p, normal).
    CGAL::Orientation operator()(const Point& p, const Point& q, const Point& r) const;
};

template <>
class Projected_side_of_oriented_circle_with_normal_3<Projection_traits_base_3<velmo::mesh::EK::Exact_kernel>>
    : velmo::mesh::FaceNormalPredicate {
public:
    using result_type = CGAL::Oriented_side;
    using FaceNormalPredicate::FaceNormalPredicate;
    CGAL::Oriented_side operator()(const Point& p, const Point& q, const Point& r, const Point& t) const;
};

} // namespace CGAL::TriangulationProjectionTraitsCartesianFunctors
