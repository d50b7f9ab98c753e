// The integer evaluation of the face-triangulation predicates, the orientation of four points and
// the crossing-point construction against the library's own rational formulas, on random, constructed and exactly
// degenerate points; and the separation of rounded faces decided in doubles against exact intersection tests.
#include "mesh_engine/solid_cgal.h"
#include "mesh_engine/solid_impl.h"

#include <gtest/gtest.h>

#include <CGAL/Gmpq.h>
#include <CGAL/Simple_cartesian.h>

#include <cmath>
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

// Whether two triangles meet beyond their shared corners (which come first, in the same order),
// decided exactly on the doubles.
bool referenceCross(const std::array<P3, 3>& a, const std::array<P3, 3>& b, int shared)
{
    const auto pt = [](const P3& p) { return RK::Point_3(p[0], p[1], p[2]); };
    const RK::Triangle_3 ta(pt(a[0]), pt(a[1]), pt(a[2])), tb(pt(b[0]), pt(b[1]), pt(b[2]));
    if (shared == 0)
        return CGAL::do_intersect(ta, tb);
    if (shared == 1)
        return CGAL::do_intersect(RK::Segment_3(pt(a[1]), pt(a[2])), tb) ||
               CGAL::do_intersect(RK::Segment_3(pt(b[1]), pt(b[2])), ta);
    return RK::Orientation_3()(pt(a[0]), pt(a[1]), pt(a[2]), pt(b[2])) == CGAL::COPLANAR &&
           RK::Coplanar_orientation_3()(pt(a[0]), pt(a[1]), pt(a[2]), pt(b[2])) == CGAL::POSITIVE;
}

struct SeparationCase {
    const char* what;
    std::array<P3, 3> a, b;
    int shared;
    bool apart; // told apart in doubles
    bool meet;  // meet beyond their shared corners, exactly
};

TEST(ExactPredicates, ClearlySeparateFacesAreToldApartInDoubles)
{
    const P3 o{0, 0, 0};
    const SeparationCase cases[] = {
        {"flat neighbours", {{o, {1, 0, 0}, {0.5, 1, 0}}}, {{o, {1, 0, 0}, {0.5, -1, 0}}}, 2, true, false},
        {"a ridge", {{o, {1, 0, 0}, {0.5, 1, 0}}}, {{o, {1, 0, 0}, {0.5, 0, 1}}}, 2, true, false},
        {"folded flat", {{o, {1, 0, 0}, {0.5, 1, 0}}}, {{o, {1, 0, 0}, {0.2, 0.5, 0}}}, 2, false, true},
        {"a fan with a gap", {{o, {1, 0, 0}, {1, 1, 0}}}, {{o, {-1, 1, 0}, {-1, 0, 0}}}, 1, true, false},
        {"a fan across a tilted plane",
         {{o, {1, 0, 1}, {1, 1, 1}}},
         {{o, {-1, 1, -1}, {-1, 0, -1}}},
         1,
         true,
         false},
        {"a face inside another's corner",
         {{o, {1, 0, 0}, {1, 1, 0}}},
         {{o, {1, 0.2, 0}, {1, 0.4, 0}}},
         1,
         false,
         true},
        {"coplanar, side by side", {{o, {1, 0, 0}, {0, 1, 0}}}, {{{2, 0, 0}, {3, 0, 0}, {2, 1, 0}}}, 0, true, false},
        {"one above the other", {{o, {1, 0, 0}, {0, 1, 0}}}, {{{0, 0, 1}, {1, 0, 1}, {0, 1, 1}}}, 0, true, false},
        {"coplanar, overlapping",
         {{o, {1, 0, 0}, {0, 1, 0}}},
         {{{0.2, 0.2, 0}, {3, 0, 0}, {2, 1, 0}}},
         0,
         false,
         true},
        {"piercing", {{o, {1, 0, 0}, {0, 1, 0}}}, {{{0.2, 0.2, -1}, {0.2, 0.2, 1}, {2, 2, 0}}}, 0, false, true},
        // Lengths whose products could overflow or underflow are left to exact arithmetic.
        {"huge flat neighbours",
         {{o, {1e60, 0, 0}, {5e59, 1e60, 0}}},
         {{o, {1e60, 0, 0}, {5e59, -1e60, 0}}},
         2,
         false,
         false},
        {"tiny flat neighbours",
         {{o, {1e-60, 0, 0}, {5e-61, 1e-60, 0}}},
         {{o, {1e-60, 0, 0}, {5e-61, -1e-60, 0}}},
         2,
         false,
         false},
    };
    for (const SeparationCase& c : cases) {
        EXPECT_EQ(trianglesSurelyApart(c.a, c.b, c.shared), c.apart) << c.what;
        EXPECT_EQ(referenceCross(c.a, c.b, c.shared), c.meet) << c.what;
    }
}

// Faces as rounding leaves them: in and near planes of every direction, near each other, a few
// units in the last place off their plane or exactly in it. Whatever the doubles call apart must
// not meet.
TEST(ExactPredicates, FacesToldApartInDoublesNeverMeet)
{
    std::mt19937_64 rng(20261218);
    std::uniform_real_distribution<double> unit(-1, 1);
    const auto uniform = [&](double lo, double hi) { return std::uniform_real_distribution<double>(lo, hi)(rng); };
    const double offPlane[] = {0, 0, 1e-15, -1e-15, 1e-12, -1e-9, 1e-6, 1e-3, -0.3};
    int apart = 0, meet = 0, cases = 0;
    for (int i = 0; i < 6000; ++i) {
        // A plane: every other one through exact doubles (z = x + 2y), the others at random.
        const bool exactPlane = i % 2 == 0;
        const P3 o{uniform(-50, 50), uniform(-50, 50), uniform(-50, 50)};
        std::array<double, 3> u{unit(rng), unit(rng), unit(rng)}, w{unit(rng), unit(rng), unit(rng)};
        const auto point = [&](double x, double y) {
            const double h = offPlane[std::uniform_int_distribution<int>(0, 8)(rng)];
            if (exactPlane) {
                x = std::ldexp(std::round(std::ldexp(x, 20)), -20);
                y = std::ldexp(std::round(std::ldexp(y, 20)), -20);
                return P3{std::round(o[0]) + x, std::round(o[1]) + y, std::round(o[2]) + x + 2 * y + h};
            }
            return P3{o[0] + x * u[0] + y * w[0] + h * (u[1] * w[2] - u[2] * w[1]),
                      o[1] + x * u[1] + y * w[1] + h * (u[2] * w[0] - u[0] * w[2]),
                      o[2] + x * u[2] + y * w[2] + h * (u[0] * w[1] - u[1] * w[0])};
        };
        const auto polar = [&](double r, double angle) { return point(r * std::cos(angle), r * std::sin(angle)); };
        const double size = uniform(1e-3, 2);
        const int shared = i % 3;
        std::array<P3, 3> a{}, b{};
        if (shared == 2) {
            // An edge, one apex on one side, the other anywhere around it.
            a = {point(0, 0), point(size, 0), point(uniform(-size, 2 * size), uniform(1e-6, 1) * size)};
            b = {a[0], a[1], point(uniform(-size, 2 * size), uniform(-1, 1) * size)};
        } else if (shared == 1) {
            // Two sectors around a corner, of any width and position.
            const double a0 = uniform(0, 6.3), b0 = uniform(0, 6.3);
            a = {point(0, 0), polar(size, a0), polar(uniform(0.1, 2) * size, a0 + uniform(1e-4, 3))};
            b = {a[0], polar(uniform(0.1, 2) * size, b0), polar(uniform(0.1, 2) * size, b0 + uniform(1e-4, 3))};
        } else {
            // Two faces near each other.
            const auto near = [&] { return point(uniform(-size, size), uniform(-size, size)); };
            a = {near(), near(), near()};
            const double dx = uniform(-2, 2) * size, dy = uniform(-2, 2) * size;
            b = {point(dx, dy), point(dx + uniform(-size, size), dy + uniform(-size, size)),
                 point(dx + uniform(-size, size), dy + uniform(-size, size))};
        }
        const auto hasArea = [](const std::array<P3, 3>& t) {
            const RK::Point_3 p(t[0][0], t[0][1], t[0][2]), q(t[1][0], t[1][1], t[1][2]),
                r(t[2][0], t[2][1], t[2][2]);
            return !RK::Collinear_3()(p, q, r);
        };
        if (!hasArea(a) || !hasArea(b))
            continue;
        ++cases;
        const bool told = trianglesSurelyApart(a, b, shared);
        const bool crosses = referenceCross(a, b, shared);
        ASSERT_FALSE(told && crosses) << "case " << i << " (" << shared << " shared corners)";
        apart += told;
        meet += crosses;
    }
    // The cases show both outcomes, and the doubles decide most of the separate ones.
    EXPECT_GT(meet, cases / 20);
    EXPECT_GT(apart, (cases - meet) / 2);
}

} // namespace
} // namespace velmo::mesh
