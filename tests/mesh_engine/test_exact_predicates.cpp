// The integer evaluation of the face-triangulation predicates, the orientation of four points and
// the crossing-point construction against the library's own rational formulas, on random, constructed and exactly
// degenerate points.
#include "mesh_engine/solid_cgal.h"

#include <gtest/gtest.h>

#include <CGAL/Gmpq.h>
#include <CGAL/Simple_cartesian.h>

#include <random>
#include <vector>

namespace velmo::mesh {
namespace {

namespace F = CGAL::TriangulationProjectionTraitsCartesianFunctors;
using XK = EK::Exact_kernel;
using XP = XK::Point_3;
using XV = XK::Vector_3;
using XFT = XK::FT;
// A second exact kernel, with its own rational type: the library's generic formulas run on it.
using RK = CGAL::Simple_cartesian<CGAL::Gmpq>;

CGAL::Gmpq toRef(const XFT& x)
{
    return CGAL::Gmpq(x.backend().data());
}
RK::Point_3 toRef(const XP& p)
{
    return {toRef(p.x()), toRef(p.y()), toRef(p.z())};
}
RK::Vector_3 toRef(const XV& v)
{
    return {toRef(v.x()), toRef(v.y()), toRef(v.z())};
}

CGAL::Orientation orientation(const XV& n, const XP& p, const XP& q, const XP& r)
{
    return F::Projected_orientation_with_normal_3<CGAL::Projection_traits_base_3<XK>>(n)(p, q, r);
}
CGAL::Orientation referenceOrientation(const XV& n, const XP& p, const XP& q, const XP& r)
{
    return F::Projected_orientation_with_normal_3<CGAL::Projection_traits_base_3<RK>>(toRef(n))(toRef(p), toRef(q),
                                                                                                toRef(r));
}
CGAL::Oriented_side side(const XV& n, const XP& p, const XP& q, const XP& r, const XP& t)
{
    return F::Projected_side_of_oriented_circle_with_normal_3<CGAL::Projection_traits_base_3<XK>>(n)(p, q, r, t);
}
CGAL::Oriented_side referenceSide(const XV& n, const XP& p, const XP& q, const XP& r, const XP& t)
{
    return F::Projected_side_of_oriented_circle_with_normal_3<CGAL::Projection_traits_base_3<RK>>(toRef(n))(
        toRef(p), toRef(q), toRef(r), toRef(t));
}

struct Source {
    std::mt19937_64 rng{20261217};

    // A rational with numerator and denominator of up to 62 bits, of either sign.
    XFT rational()
    {
        std::uniform_int_distribution<int64_t> num(-(int64_t(1) << 62), int64_t(1) << 62);
        std::uniform_int_distribution<int64_t> den(1, int64_t(1) << 62);
        return XFT(num(rng)) / XFT(den(rng));
    }
    double coordinate() { return std::uniform_real_distribution<double>(-50, 50)(rng); }
    XP point() { return {rational(), rational(), rational()}; }
    XP doublePoint() { return {coordinate(), coordinate(), coordinate()}; }
    // Where a line through two points crosses a plane through three: the kind of corner a
    // corefinement constructs, with large numerators and denominators.
    XP constructed()
    {
        const XK::Line_3 line(doublePoint(), doublePoint());
        const XK::Plane_3 plane(doublePoint(), doublePoint(), doublePoint());
        const auto hit = CGAL::intersection(line, plane);
        const XP* p = hit ? boost::get<XP>(&*hit) : nullptr;
        return p ? *p : point();
    }
    XP any() { return std::uniform_int_distribution<int>(0, 2)(rng) == 0 ? point() : constructed(); }
    XV normal()
    {
        const XP a = any();
        return XV(a.x(), a.y(), a.z());
    }
};

TEST(ExactPredicates, OrientationMatchesTheRationalFormula)
{
    Source s;
    int zeros = 0;
    for (int i = 0; i < 300; ++i) {
        const XV n = s.normal();
        const XP p = s.any(), q = s.any();
        // Every third triple is exactly collinear, every third has r on a line through p and q
        // plus a multiple of the normal (coplanar with it), the rest are general.
        XP r = s.any();
        if (i % 3 == 0)
            r = p + (q - p) * s.rational();
        else if (i % 3 == 1)
            r = p + (q - p) * s.rational() + n * s.rational();
        const CGAL::Orientation expected = referenceOrientation(n, p, q, r);
        EXPECT_EQ(orientation(n, p, q, r), expected) << "case " << i;
        // The same corners again, turned round: now from the integer forms kept for them.
        EXPECT_EQ(orientation(n, q, r, p), expected) << "case " << i;
        zeros += expected == CGAL::ZERO;
    }
    EXPECT_EQ(zeros, 200);
}

TEST(ExactPredicates, SideOfCircleMatchesTheRationalFormula)
{
    Source s;
    int zeros = 0;
    for (int i = 0; i < 300; ++i) {
        const XV n = s.normal();
        XP p = s.any(), q = s.any(), r = s.any(), t = s.any();
        if (i % 3 == 0) {
            t = q; // a repeated point
        } else if (i % 3 == 1) {
            // Four rational points of one circle in the plane z = c, seen along z: exactly
            // cocircular.
            const XFT c = s.rational(), x0 = s.rational(), y0 = s.rational(), k = s.rational();
            const auto on = [&](int a, int b, int h) { return XP(x0 + k * a / h, y0 + k * b / h, c); };
            p = on(3, 4, 5);
            q = on(-4, 3, 5);
            r = on(5, -12, 13);
            t = on(-8, -15, 17);
            const XV z(0, 0, s.rational());
            const CGAL::Oriented_side expected = referenceSide(z, p, q, r, t);
            EXPECT_EQ(side(z, p, q, r, t), expected) << "case " << i;
            zeros += expected == CGAL::ON_ORIENTED_BOUNDARY;
            continue;
        }
        const CGAL::Oriented_side expected = referenceSide(n, p, q, r, t);
        EXPECT_EQ(side(n, p, q, r, t), expected) << "case " << i;
        zeros += expected == CGAL::ON_ORIENTED_BOUNDARY;
    }
    EXPECT_EQ(zeros, 200);
}

TEST(ExactPredicates, OrientationOfFourPointsMatchesTheRationalFormula)
{
    Source s;
    int zeros = 0;
    for (int i = 0; i < 300; ++i) {
        const XP p = s.any(), q = s.any(), r = s.any();
        // Every third quadruple is exactly coplanar, every third repeats a point.
        XP t = s.any();
        if (i % 3 == 0)
            t = p + (q - p) * s.rational() + (r - p) * s.rational();
        else if (i % 3 == 1)
            t = q;
        const CGAL::Orientation expected = RK::Orientation_3()(toRef(p), toRef(q), toRef(r), toRef(t));
        EXPECT_EQ(XK::Orientation_3()(p, q, r, t), expected) << "case " << i;
        // Swapping two points turns the sign.
        EXPECT_EQ(XK::Orientation_3()(q, p, r, t), -expected) << "case " << i;
        zeros += expected == CGAL::ZERO;
    }
    EXPECT_EQ(zeros, 200);
}

TEST(ExactPredicates, CrossingPointMatchesTheRationalConstruction)
{
    Source s;
    for (int i = 0; i < 300; ++i) {
        const XP p1 = s.any(), p2 = s.any(), p3 = s.any();
        XP l1 = s.any(), l2 = s.any();
        // Every third line starts on the line through two of the plane's points, every third ends
        // in the plane: the crossing is then one of its own points.
        if (i % 3 == 0)
            l1 = p1 + (p2 - p1) * s.rational();
        else if (i % 3 == 1)
            l2 = p1 + (p2 - p1) * s.rational() + (p3 - p1) * s.rational();
        const XP crossing = XK::Construct_plane_line_intersection_point_3()(p1, p2, p3, l1, l2);
        const RK::Point_3 expected = RK::Construct_plane_line_intersection_point_3()(toRef(p1), toRef(p2), toRef(p3),
                                                                                     toRef(l1), toRef(l2));
        EXPECT_EQ(toRef(crossing), expected) << "case " << i;
        if (i % 3 == 1) {
            EXPECT_EQ(crossing, l2) << "case " << i;
        }
    }
}

TEST(ExactPredicates, CrossingPointOfALineAlongThePlaneIsRefused)
{
    const XP o(0, 0, 0), x(1, 0, 0), y(0, 1, 0);
    const XK::Construct_plane_line_intersection_point_3 crossing;
    EXPECT_THROW(crossing(o, x, y, XP(0, 0, 1), XP(1, 1, 1)), CGAL::Failure_exception);            // parallel
    EXPECT_THROW(crossing(o, x, y, XP(2, 3, 0), XP(5, 1, 0)), CGAL::Failure_exception);            // in the plane
    EXPECT_THROW(crossing(o, x, XP(2, 0, 0), XP(0, 0, 1), XP(0, 0, -1)), CGAL::Failure_exception); // no plane
}

} // namespace
} // namespace velmo::mesh
