// Integer evaluation of the face-triangulation predicates, the orientation of four points and the
// crossing-point construction declared in solid_cgal.h. Each point is written over one positive
// common denominator; a predicate's rows are then scaled by positive factors until every entry is
// an integer, which leaves the sign of its determinant unchanged.
#include "mesh_engine/solid_cgal.h"

#include <gmp.h>

#include <type_traits>
#include <utility>

namespace velmo::mesh {

namespace {

using ExactFT = EK::Exact_kernel::FT;
static_assert(std::is_same_v<ExactFT, boost::multiprecision::mpq_rational>,
              "the integer predicates read the exact kernel's GMP rationals");

// An owned GMP value. Scratch values live per thread and are reused, so that their limbs are
// allocated once rather than on every call.
template <class Struct, void (*Init)(Struct*), void (*Clear)(Struct*)>
struct Owned {
    Struct v[1];
    Owned() { Init(v); }
    ~Owned() { Clear(v); }
    Owned(const Owned&) = delete;
    Owned& operator=(const Owned&) = delete;
};

using Int = Owned<__mpz_struct, mpz_init, mpz_clear>;
using Rational = Owned<__mpq_struct, mpq_init, mpq_clear>;

// A point or vector as (c[0], c[1], c[2]) / w, with w > 0.
struct Hom {
    Int c[3];
    Int w;
};

const __mpq_struct* raw(const ExactFT& x)
{
    return x.backend().data();
}

// Rationals keep their denominators positive, so their least common multiple is too.
void homogenize(const ExactFT& x, const ExactFT& y, const ExactFT& z, Hom& h, Int& t)
{
    const __mpq_struct* q[3] = {raw(x), raw(y), raw(z)};
    mpz_set(h.w.v, mpq_denref(q[0]));
    for (int k = 1; k < 3; ++k)
        if (mpz_cmp(h.w.v, mpq_denref(q[k])) != 0)
            mpz_lcm(h.w.v, h.w.v, mpq_denref(q[k]));
    for (int k = 0; k < 3; ++k) {
        if (mpz_cmp(h.w.v, mpq_denref(q[k])) == 0) {
            mpz_set(h.c[k].v, mpq_numref(q[k]));
        } else {
            mpz_divexact(t.v, h.w.v, mpq_denref(q[k]));
            mpz_mul(h.c[k].v, mpq_numref(q[k]), t.v);
        }
    }
}

// A triangulation asks about the same few corners over and over, and finding a common denominator
// costs gcds. The last corners seen are kept with their integer form, found by their values.
struct CachedPoint {
    Rational key[3];
    Hom value;
    bool used = false;
};

constexpr size_t kCachedPoints = 256;
// Corners larger than this (limbs of the key and of the integer form together) are not kept, so
// that what the cache holds per thread stays within a few megabytes.
constexpr size_t kCachedLimbs = 1024;

size_t slotOf(const __mpq_struct* const (&q)[3])
{
    size_t hash = 0;
    for (const __mpq_struct* c : q) {
        const __mpz_struct* num = mpq_numref(c);
        const __mpz_struct* den = mpq_denref(c);
        hash = (hash * 0x9E3779B97F4A7C15ull) ^ (num->_mp_size != 0 ? num->_mp_d[0] : 0) ^ (den->_mp_d[0] << 1);
    }
    return (hash ^ (hash >> 29)) % kCachedPoints;
}

void copy(const Hom& from, Hom& to)
{
    for (int k = 0; k < 3; ++k)
        mpz_set(to.c[k].v, from.c[k].v);
    mpz_set(to.w.v, from.w.v);
}

// A point or vector of the exact kernel over one positive common denominator.
template <class P>
void homogenize(const P& p, Hom& h, Int& t)
{
    thread_local CachedPoint cache[kCachedPoints];
    const __mpq_struct* const q[3] = {raw(p.x()), raw(p.y()), raw(p.z())};
    CachedPoint& slot = cache[slotOf(q)];
    if (slot.used && mpq_equal(slot.key[0].v, q[0]) && mpq_equal(slot.key[1].v, q[1]) &&
        mpq_equal(slot.key[2].v, q[2])) {
        copy(slot.value, h);
        return;
    }
    homogenize(p.x(), p.y(), p.z(), h, t);
    size_t limbs = mpz_size(h.w.v);
    for (int k = 0; k < 3; ++k)
        limbs += mpz_size(h.c[k].v) + mpz_size(mpq_numref(q[k])) + mpz_size(mpq_denref(q[k]));
    if (limbs > kCachedLimbs)
        return;
    for (int k = 0; k < 3; ++k)
        mpq_set(slot.key[k].v, q[k]);
    copy(h, slot.value);
    slot.used = true;
}

// out := (a - b) as integers over a's and b's denominators: a.c * b.w - b.c * a.w, which is
// (a - b) times a.w * b.w.
void difference(const Hom& a, const Hom& b, Int (&out)[3], Int& t)
{
    for (int k = 0; k < 3; ++k) {
        mpz_mul(out[k].v, a.c[k].v, b.w.v);
        mpz_mul(t.v, b.c[k].v, a.w.v);
        mpz_sub(out[k].v, out[k].v, t.v);
    }
}

// out := a * b - c * d
void crossTerm(mpz_t out, const mpz_t a, const mpz_t b, const mpz_t c, const mpz_t d, Int& t)
{
    mpz_mul(out, a, b);
    mpz_mul(t.v, c, d);
    mpz_sub(out, out, t.v);
}

CGAL::Sign signOf(const mpz_t v)
{
    const int s = mpz_sgn(v);
    return s > 0 ? CGAL::POSITIVE : s < 0 ? CGAL::NEGATIVE : CGAL::ZERO;
}

// out := a x b
void cross(Int (&out)[3], const Int (&a)[3], const Int (&b)[3], Int& t)
{
    for (int k = 0; k < 3; ++k) {
        const int i = (k + 1) % 3, j = (k + 2) % 3;
        crossTerm(out[k].v, a[i].v, b[j].v, a[j].v, b[i].v, t);
    }
}

// out := a . b
void dot(mpz_t out, const Int (&a)[3], const Int (&b)[3], Int& t)
{
    mpz_mul(out, a[0].v, b[0].v);
    for (int k = 1; k < 3; ++k) {
        mpz_mul(t.v, a[k].v, b[k].v);
        mpz_add(out, out, t.v);
    }
}

// Three points of the exact kernel over their denominators, and the scratch to turn them.
struct Turn {
    Hom p, q, r;
    Int u[3], v[3], uv[3], det, t;
};

template <class P>
void homogenize(const P& p, const P& q, const P& r, Turn& z)
{
    homogenize(p, z.p, z.t);
    homogenize(q, z.q, z.t);
    homogenize(r, z.r, z.t);
}

// (q - p) x (r - p) for the points in z, into z.uv: a positive multiple of it, as q - p and r - p
// are each scaled by their positive denominators.
const Int (&turnNormal(Turn& z))[3]
{
    difference(z.q, z.p, z.u, z.t);
    difference(z.r, z.p, z.v, z.t);
    cross(z.uv, z.u, z.v, z.t);
    return z.uv;
}

// The sign of det(q - p, r - p, w) for the points in z.
CGAL::Sign turnSign(Turn& z, const Int (&w)[3])
{
    dot(z.det.v, turnNormal(z), w, z.t);
    return signOf(z.det.v);
}

} // namespace

} // namespace velmo::mesh

namespace CGAL::TriangulationProjectionTraitsCartesianFunctors {

using velmo::mesh::Hom;
using velmo::mesh::Int;

CGAL::Orientation
Projected_orientation_with_normal_3<Projection_traits_base_3<velmo::mesh::EK::Exact_kernel>>::operator()(
    const Point& p, const Point& q, const Point& r) const
{
    struct Scratch {
        velmo::mesh::Turn z;
        Hom n;
    };
    thread_local Scratch s;
    velmo::mesh::homogenize(p, q, r, s.z);
    velmo::mesh::homogenize(normal, s.n, s.z.t);
    return velmo::mesh::turnSign(s.z, s.n.c);
}

// The library's determinant, in rationals, has rows [x - t, (|x - t|^2 + k) u^2 - k^2] with
// k = (x - t) . u for x = p, r, q, and a last row [u, (u^2)^2]. With x - t = X / s and u = U / w,
// row x times s^2 w^4 and the last row times w^4, then the first three columns divided by w^3,
// give the integer rows [X s w, w^2 (X^2 U^2 - (X.U)^2) + s w (X.U) U^2] and [U, (U^2)^2].
CGAL::Oriented_side
Projected_side_of_oriented_circle_with_normal_3<Projection_traits_base_3<velmo::mesh::EK::Exact_kernel>>::operator()(
    const Point& p, const Point& q, const Point& r, const Point& t) const
{
    struct Scratch {
        Hom x[3], t, u;
        Int d[3], row[4][4], s, xu, x2, u2, ww, a, b, tmp, m[6], n[6], det;
    };
    thread_local Scratch z;
    velmo::mesh::homogenize(t, z.t, z.tmp);
    velmo::mesh::homogenize(normal, z.u, z.tmp);
    velmo::mesh::homogenize(p, z.x[0], z.tmp);
    velmo::mesh::homogenize(r, z.x[1], z.tmp);
    velmo::mesh::homogenize(q, z.x[2], z.tmp);
    velmo::mesh::dot(z.u2.v, z.u.c, z.u.c, z.tmp);
    mpz_mul(z.ww.v, z.u.w.v, z.u.w.v);
    for (int i = 0; i < 3; ++i) {
        velmo::mesh::difference(z.x[i], z.t, z.d, z.tmp);
        mpz_mul(z.s.v, z.x[i].w.v, z.t.w.v);
        velmo::mesh::dot(z.xu.v, z.d, z.u.c, z.tmp);
        velmo::mesh::dot(z.x2.v, z.d, z.d, z.tmp);
        // a = w^2 (X^2 U^2 - (X.U)^2)
        mpz_mul(z.a.v, z.x2.v, z.u2.v);
        mpz_mul(z.tmp.v, z.xu.v, z.xu.v);
        mpz_sub(z.a.v, z.a.v, z.tmp.v);
        mpz_mul(z.a.v, z.a.v, z.ww.v);
        // b = s w (X.U) U^2
        mpz_mul(z.b.v, z.s.v, z.u.w.v);
        mpz_mul(z.b.v, z.b.v, z.xu.v);
        mpz_mul(z.b.v, z.b.v, z.u2.v);
        mpz_add(z.row[i][3].v, z.a.v, z.b.v);
        mpz_mul(z.b.v, z.s.v, z.u.w.v);
        for (int k = 0; k < 3; ++k)
            mpz_mul(z.row[i][k].v, z.d[k].v, z.b.v);
    }
    for (int k = 0; k < 3; ++k)
        mpz_set(z.row[3][k].v, z.u.c[k].v);
    mpz_mul(z.row[3][3].v, z.u2.v, z.u2.v);
    // Laplace expansion along the first two rows: m are their 2 x 2 minors, n the last two rows'.
    static constexpr int kPairs[6][2] = {{0, 1}, {0, 2}, {0, 3}, {1, 2}, {1, 3}, {2, 3}};
    for (int i = 0; i < 6; ++i) {
        const int a = kPairs[i][0], b = kPairs[i][1];
        velmo::mesh::crossTerm(z.m[i].v, z.row[0][a].v, z.row[1][b].v, z.row[0][b].v, z.row[1][a].v, z.tmp);
        velmo::mesh::crossTerm(z.n[i].v, z.row[2][a].v, z.row[3][b].v, z.row[2][b].v, z.row[3][a].v, z.tmp);
    }
    // det = m01 n23 - m02 n13 + m03 n12 + m12 n03 - m13 n02 + m23 n01
    static constexpr int kSign[6] = {1, -1, 1, 1, -1, 1};
    mpz_set_ui(z.det.v, 0);
    for (int i = 0; i < 6; ++i) {
        mpz_mul(z.tmp.v, z.m[i].v, z.n[5 - i].v);
        if (kSign[i] > 0)
            mpz_add(z.det.v, z.det.v, z.tmp.v);
        else
            mpz_sub(z.det.v, z.det.v, z.tmp.v);
    }
    return velmo::mesh::signOf(z.det.v);
}

} // namespace CGAL::TriangulationProjectionTraitsCartesianFunctors

namespace CGAL::CommonKernelFunctors {

using velmo::mesh::Hom;
using velmo::mesh::Int;

// With p1 = N1 / d1, l1 = M1 / e1 and l2 = M2 / e2: U = (p2 - p1) d1 d2 and V = (p3 - p1) d1 d3
// give the normal n = U x V, a positive multiple of the plane's. A = (p1 - l1) d1 e1 and
// B = (l2 - l1) e1 e2 give num = n . A and den = n . B, so that the crossing l1 + t (l2 - l1) has
// t = num e2 / (den d1), which is (M1 den d1 + num B) / (den d1 e1) in each coordinate.
Construct_plane_line_intersection_point_3<velmo::mesh::EK::Exact_kernel>::Point
Construct_plane_line_intersection_point_3<velmo::mesh::EK::Exact_kernel>::operator()(
    const Point& p1, const Point& p2, const Point& p3, const Point& l1, const Point& l2) const
{
    struct Scratch {
        velmo::mesh::Turn z;
        Hom l[2];
        Int a[3], b[3], num, den, w, x;
    };
    thread_local Scratch s;
    Int& t = s.z.t;
    velmo::mesh::homogenize(p1, p2, p3, s.z);
    velmo::mesh::homogenize(l1, s.l[0], t);
    velmo::mesh::homogenize(l2, s.l[1], t);
    const Int(&n)[3] = velmo::mesh::turnNormal(s.z);
    velmo::mesh::difference(s.z.p, s.l[0], s.a, t);
    velmo::mesh::difference(s.l[1], s.l[0], s.b, t);
    velmo::mesh::dot(s.num.v, n, s.a, t);
    velmo::mesh::dot(s.den.v, n, s.b, t);
    // No single crossing (corners in a line, or a line parallel to the plane): the library's own
    // construction decides, and refuses where there is no point.
    if (mpz_sgn(s.den.v) == 0)
        return (*this)(K::Construct_plane_3()(p1, p2, p3), l1, l2);
    mpz_mul(s.w.v, s.den.v, s.z.p.w.v);
    K::FT c[3];
    for (int k = 0; k < 3; ++k) {
        mpz_mul(s.x.v, s.l[0].c[k].v, s.w.v);
        mpz_mul(t.v, s.num.v, s.b[k].v);
        mpz_add(s.x.v, s.x.v, t.v);
        __mpq_struct* q = c[k].backend().data();
        mpz_swap(mpq_numref(q), s.x.v);
        mpz_mul(mpq_denref(q), s.w.v, s.l[0].w.v);
        mpq_canonicalize(q);
    }
    return Point(std::move(c[0]), std::move(c[1]), std::move(c[2]));
}

Construct_plane_line_intersection_point_3<velmo::mesh::EK::Exact_kernel>::Point
Construct_plane_line_intersection_point_3<velmo::mesh::EK::Exact_kernel>::operator()(const Plane& plane,
                                                                                     const Point& l1,
                                                                                     const Point& l2) const
{
    const auto crossing = K::Intersect_3()(plane, K::Construct_line_3()(l1, l2));
    const Point* point = crossing ? boost::get<Point>(&*crossing) : nullptr;
    CGAL_precondition(point != nullptr);
    return *point;
}

} // namespace CGAL::CommonKernelFunctors

namespace CGAL::CartesianKernelFunctors {

using velmo::mesh::Hom;
using velmo::mesh::Int;

// det(q - p, r - p, s - p), with s - p scaled by its positive denominators.
Orientation_3<velmo::mesh::EK::Exact_kernel>::result_type
Orientation_3<velmo::mesh::EK::Exact_kernel>::operator()(const K::Point_3& p, const K::Point_3& q,
                                                         const K::Point_3& r, const K::Point_3& s) const
{
    struct Scratch {
        velmo::mesh::Turn z;
        Hom s;
        Int w[3];
    };
    thread_local Scratch x;
    velmo::mesh::homogenize(p, q, r, x.z);
    velmo::mesh::homogenize(s, x.s, x.z.t);
    velmo::mesh::difference(x.s, x.z.p, x.w, x.z.t);
    return velmo::mesh::turnSign(x.z, x.w);
}

Orientation_3<velmo::mesh::EK::Exact_kernel>::result_type
Orientation_3<velmo::mesh::EK::Exact_kernel>::operator()(const K::Vector_3& u, const K::Vector_3& v,
                                                         const K::Vector_3& w) const
{
    return orientationC3(u.x(), u.y(), u.z(), v.x(), v.y(), v.z(), w.x(), w.y(), w.z());
}

Orientation_3<velmo::mesh::EK::Exact_kernel>::result_type
Orientation_3<velmo::mesh::EK::Exact_kernel>::operator()(Origin, const K::Point_3& u, const K::Point_3& v,
                                                         const K::Point_3& w) const
{
    return orientationC3(u.x(), u.y(), u.z(), v.x(), v.y(), v.z(), w.x(), w.y(), w.z());
}

Orientation_3<velmo::mesh::EK::Exact_kernel>::result_type
Orientation_3<velmo::mesh::EK::Exact_kernel>::operator()(const K::Tetrahedron_3& t) const
{
    return (*this)(t.vertex(0), t.vertex(1), t.vertex(2), t.vertex(3));
}

Orientation_3<velmo::mesh::EK::Exact_kernel>::result_type
Orientation_3<velmo::mesh::EK::Exact_kernel>::operator()(const K::Sphere_3& s) const
{
    return s.rep().orientation();
}

} // namespace CGAL::CartesianKernelFunctors
