// Rounding an exact surface to doubles can fold it. Corefinement leaves vertices a few units in the
// last place apart, and slivers whose apex lies that close to their base; rounding merges such
// vertices or turns such slivers over, and the rounded mesh then crosses itself although the exact
// solid did not. The mends here are local and work on the rounded mesh itself, so what they hand
// back is valid in doubles: edges far shorter than any feature of the stock are collapsed onto one
// of their ends, and a sliver whose apex lies that close to its longest edge has that edge flipped.
// Every test uses exact predicates on the double coordinates.
#include "mesh_engine/solid_cgal.h"
#include "mesh_engine/vec3.h"

#include <CGAL/Polygon_mesh_processing/orientation.h>
#include <CGAL/Polygon_mesh_processing/shape_predicates.h>
#include <CGAL/boost/graph/Euler_operations.h>
#include <CGAL/box_intersection_d.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <set>

namespace velmo::mesh {

namespace {

namespace PMP = CGAL::Polygon_mesh_processing;

using IPoint = IK::Point_3;
using IMesh = CGAL::Surface_mesh<IPoint>;
using IVertex = IMesh::Vertex_index;
using IFace = IMesh::Face_index;
using IHalfedge = IMesh::Halfedge_index;
using FaceSet = std::set<IFace>;

// Mends are tried from this size (relative to the largest coordinate: a few thousand units in the
// last place) and grown tenfold while nothing else helps, up to the limit, which stays far below
// the smallest feature a cut leaves.
constexpr double kFirstMendSize = 1e-13;
constexpr double kLastMendSize = 1e-10;
constexpr int kMaxRounds = 24;

double squaredLength(const IPoint& a, const IPoint& b)
{
    return CGAL::to_double(CGAL::squared_distance(a, b));
}

using Box = CGAL::Box_intersection_d::Box_with_info_d<double, 3, IFace>;

Box boxOf(const IMesh& m, IFace f)
{
    CGAL::Bbox_3 b;
    for (IVertex v : CGAL::vertices_around_face(m.halfedge(f), m))
        b += m.point(v).bbox();
    return Box(b, f);
}

// The separation tests below decide in doubles. Every quantity they compare is a dot or cross
// product of differences of the input doubles, whose rounding error stays below ten units in the
// last place of the product of the lengths involved; the margins are millions of times that, so a
// decision holds for the exact coordinates. A product of up to four lengths between 1e-50 and
// 1e50 can neither overflow nor underflow; other lengths are left to exact arithmetic.
bool tame(const Vec3& v)
{
    const double n2 = dot(v, v);
    return n2 > 1e-100 && n2 < 1e100;
}

constexpr double kMargin = 1e-9;

// Faces on a shared edge q0 q1 with apexes r and s cross only when folded flat onto each other,
// their normals then pointing the same way. Normals clearly apart rule that out; a normal is
// trusted when its face is not a sliver thinner than a millionth of its edges.
bool apartAcrossEdge(const P3& q0, const P3& q1, const P3& r, const P3& s)
{
    const Vec3 e = sub(q1, q0), er = sub(r, q0), es = sub(s, q0);
    if (!tame(e) || !tame(er) || !tame(es))
        return false;
    const Vec3 nr = cross(e, er), ns = cross(e, es);
    const double lr = norm(nr), ls = norm(ns), le = norm(e);
    if (!(lr >= 1e-6 * le * norm(er)) || !(ls >= 1e-6 * le * norm(es)))
        return false;
    return dot(nr, ns) < 0.999 * lr * ls;
}

// Whether the plane through the shared corner across d leaves the edges a strictly on one side
// and the edges b on the other; the faces then meet in that corner only.
bool separatesAtCorner(const Vec3& d, const std::array<Vec3, 2>& a, const std::array<Vec3, 2>& b)
{
    if (!tame(d))
        return false;
    const double ld = norm(d);
    const auto side = [&](const Vec3& x) {
        const double p = dot(d, x), m = kMargin * ld * norm(x);
        return p > m ? 1 : p < -m ? -1 : 0;
    };
    const int s = side(a[0]);
    return s != 0 && side(a[1]) == s && side(b[0]) == -s && side(b[1]) == -s;
}

// Faces on a shared corner v. The planes tried pass through the corner: one between the two
// faces' mean directions, and the ones along the bisector of an edge of each, lying in either
// face's plane (between coplanar faces of a fan, one of those runs through the gap).
bool apartAroundCorner(const P3& v, const P3& a1, const P3& a2, const P3& b1, const P3& b2)
{
    const std::array<Vec3, 2> a{sub(a1, v), sub(a2, v)}, b{sub(b1, v), sub(b2, v)};
    for (const Vec3& x : {a[0], a[1], b[0], b[1]})
        if (!tame(x))
            return false;
    const std::array<Vec3, 2> ua{scaled(a[0], 1 / norm(a[0])), scaled(a[1], 1 / norm(a[1]))};
    const std::array<Vec3, 2> ub{scaled(b[0], 1 / norm(b[0])), scaled(b[1], 1 / norm(b[1]))};
    if (separatesAtCorner(sub(add(ub[0], ub[1]), add(ua[0], ua[1])), a, b))
        return true;
    for (const Vec3& n : {cross(a[0], a[1]), cross(b[0], b[1])})
        for (const Vec3& x : ua)
            for (const Vec3& y : ub)
                if (separatesAtCorner(cross(n, add(x, y)), a, b))
                    return true;
    return false;
}

// Faces with no shared corner: a separating axis among the two normals and the directions across
// each edge within the first face's plane (those separate faces that are nearly coplanar).
bool apartEntirely(const std::array<P3, 3>& ta, const std::array<P3, 3>& tb)
{
    const P3& o = ta[0];
    const std::array<Vec3, 3> a{Vec3{0, 0, 0}, sub(ta[1], o), sub(ta[2], o)};
    const std::array<Vec3, 3> b{sub(tb[0], o), sub(tb[1], o), sub(tb[2], o)};
    double reach = 0;
    for (const Vec3* x : {&a[1], &a[2], &b[0], &b[1], &b[2]}) {
        if (!tame(*x))
            return false;
        reach = std::max(reach, norm(*x));
    }
    const Vec3 na = cross(a[1], a[2]), nb = cross(sub(b[1], b[0]), sub(b[2], b[0]));
    const std::array<Vec3, 8> axes{na,
                                   nb,
                                   cross(na, a[1]),
                                   cross(na, a[2]),
                                   cross(na, sub(a[2], a[1])),
                                   cross(na, sub(b[1], b[0])),
                                   cross(na, sub(b[2], b[0])),
                                   cross(na, sub(b[2], b[1]))};
    for (const Vec3& d : axes) {
        if (!tame(d))
            continue;
        double loA = INFINITY, hiA = -INFINITY, loB = INFINITY, hiB = -INFINITY;
        for (int i = 0; i < 3; ++i) {
            const double pa = dot(d, a[i]), pb = dot(d, b[i]);
            loA = std::min(loA, pa);
            hiA = std::max(hiA, pa);
            loB = std::min(loB, pb);
            hiB = std::max(hiB, pb);
        }
        const double m = kMargin * norm(d) * reach;
        if (hiA + m < loB || hiB + m < loA)
            return true;
    }
    return false;
}

P3 pointOf(const IPoint& p)
{
    return {p.x(), p.y(), p.z()};
}

// Whether two distinct faces meet other than in the corners and the edge they share.
bool facesCross(const IMesh& m, IFace a, IFace b)
{
    std::array<IVertex, 3> va{}, vb{};
    int k = 0;
    for (IVertex v : CGAL::vertices_around_face(m.halfedge(a), m))
        va[k++] = v;
    k = 0;
    for (IVertex v : CGAL::vertices_around_face(m.halfedge(b), m))
        vb[k++] = v;
    // Each face's corners with the shared ones first, in the same order in both.
    std::array<IVertex, 3> oa{}, ob{};
    std::array<bool, 3> sharedA{}, sharedB{};
    int shared = 0;
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j)
            if (va[i] == vb[j]) {
                oa[shared] = ob[shared] = va[i];
                sharedA[i] = sharedB[j] = true;
                ++shared;
            }
    if (shared == 3)
        return true; // the same triangle twice
    for (int i = 0, na = shared, nb = shared; i < 3; ++i) {
        if (!sharedA[i])
            oa[na++] = va[i];
        if (!sharedB[i])
            ob[nb++] = vb[i];
    }
    const auto p = [&](const std::array<IVertex, 3>& vs, int i) -> const IPoint& { return m.point(vs[i]); };
    const auto doubles = [&](const std::array<IVertex, 3>& vs) {
        return std::array<P3, 3>{pointOf(p(vs, 0)), pointOf(p(vs, 1)), pointOf(p(vs, 2))};
    };
    // Most pairs are told apart in doubles.
    if (trianglesSurelyApart(doubles(oa), doubles(ob), shared))
        return false;
    if (shared == 2) {
        // A shared edge: the faces cross only when they are folded flat onto each other.
        return CGAL::orientation(p(oa, 0), p(oa, 1), p(oa, 2), p(ob, 2)) == CGAL::COPLANAR &&
               CGAL::coplanar_orientation(p(oa, 0), p(oa, 1), p(oa, 2), p(ob, 2)) == CGAL::POSITIVE;
    }
    const IK::Triangle_3 ta(p(oa, 0), p(oa, 1), p(oa, 2)), tb(p(ob, 0), p(ob, 1), p(ob, 2));
    if (shared == 0)
        return CGAL::do_intersect(ta, tb);
    // From the common corner the faces can only meet if an edge opposite it reaches the other.
    return CGAL::do_intersect(IK::Segment_3(p(oa, 1), p(oa, 2)), tb) ||
           CGAL::do_intersect(IK::Segment_3(p(ob, 1), p(ob, 2)), ta);
}

// Faces that are degenerate in doubles or cross another face. With all set every face is tested;
// otherwise only the suspects, each against every face.
FaceSet badFaces(const IMesh& m, const FaceSet& suspects, bool all)
{
    FaceSet bad;
    const auto markIfCrossing = [&](IFace f, IFace g) {
        if (f != g && facesCross(m, f, g)) {
            bad.insert(f);
            bad.insert(g);
        }
    };
    if (all) {
        std::vector<Box> boxes;
        boxes.reserve(m.number_of_faces());
        for (IFace f : m.faces()) {
            if (PMP::is_degenerate_triangle_face(f, m))
                bad.insert(f);
            else
                boxes.push_back(boxOf(m, f));
        }
        // The sweep reorders what it is given: pointers keep each box's identity.
        std::vector<const Box*> handles;
        handles.reserve(boxes.size());
        for (const Box& box : boxes)
            handles.push_back(&box);
        CGAL::box_self_intersection_d(handles.begin(), handles.end(),
                                      [&](const Box* a, const Box* b) { markIfCrossing(a->info(), b->info()); });
        return bad;
    }
    std::vector<Box> near, every;
    near.reserve(suspects.size());
    for (IFace f : suspects) {
        if (PMP::is_degenerate_triangle_face(f, m))
            bad.insert(f);
        else
            near.push_back(boxOf(m, f));
    }
    if (near.empty())
        return bad;
    every.reserve(m.number_of_faces());
    for (IFace f : m.faces())
        if (!bad.count(f))
            every.push_back(boxOf(m, f));
    CGAL::box_intersection_d(near.begin(), near.end(), every.begin(), every.end(),
                             [&](const Box& a, const Box& b) { markIfCrossing(a.info(), b.info()); });
    return bad;
}

// One round of mends on the bad faces; the vertices it moved or joined go to touched.
bool mendRound(IMesh& m, const FaceSet& bad, double size, std::set<IVertex>& touched)
{
    const double size2 = size * size;
    bool changed = false;
    // Tiny edges: collapsed onto their target, whose position is already a double.
    for (IFace f : bad) {
        if (m.is_removed(f))
            continue;
        IHalfedge best;
        double bestLength = size2;
        bool found = false;
        for (IHalfedge h : CGAL::halfedges_around_face(m.halfedge(f), m)) {
            const double l = squaredLength(m.point(m.source(h)), m.point(m.target(h)));
            if (l <= bestLength && CGAL::Euler::does_satisfy_link_condition(m.edge(h), m)) {
                bestLength = l;
                best = h;
                found = true;
            }
        }
        if (!found)
            continue;
        const IPoint keep = m.point(m.target(best));
        const IVertex v = CGAL::Euler::collapse_edge(m.edge(best), m);
        m.point(v) = keep;
        touched.insert(v);
        changed = true;
    }
    // Slivers: the apex lies within size of the longest edge; flipping that edge drops the sliver.
    for (IFace f : bad) {
        if (m.is_removed(f))
            continue;
        IHalfedge longest = m.halfedge(f);
        double longestLength = -1;
        for (IHalfedge h : CGAL::halfedges_around_face(m.halfedge(f), m)) {
            const double l = squaredLength(m.point(m.source(h)), m.point(m.target(h)));
            if (l > longestLength) {
                longestLength = l;
                longest = h;
            }
        }
        if (!(longestLength > 0))
            continue;
        const IVertex apex = m.target(m.next(longest));
        const IK::Line_3 base(m.point(m.source(longest)), m.point(m.target(longest)));
        if (!(CGAL::to_double(CGAL::squared_distance(base, m.point(apex))) <= size2))
            continue;
        const IHalfedge across = m.opposite(longest);
        if (m.is_border(across))
            continue;
        const IVertex other = m.target(m.next(across));
        if (other == apex || m.halfedge(apex, other) != IMesh::null_halfedge())
            continue;
        touched.insert(m.source(longest));
        touched.insert(m.target(longest));
        CGAL::Euler::flip_edge(longest, m);
        touched.insert(apex);
        touched.insert(other);
        changed = true;
    }
    return changed;
}

MeshCheck check(SolidMesh& mesh, const std::vector<uint8_t>* rounded)
{
    const size_t nv = mesh.positions.size() / 3;
    const size_t nt = mesh.triangles.size() / 3;
    IMesh m;
    m.reserve(nv, nt * 3 / 2, nt);
    double scale = 0;
    std::vector<IVertex> vs(nv);
    for (size_t i = 0; i < nv; ++i) {
        const double* p = &mesh.positions[3 * i];
        vs[i] = m.add_vertex(IPoint(p[0], p[1], p[2]));
        scale = std::max({scale, std::abs(p[0]), std::abs(p[1]), std::abs(p[2])});
    }
    auto ids = m.add_property_map<IFace, uint64_t>("f:id", 0).first;
    FaceSet suspects;
    for (size_t t = 0; t < nt; ++t) {
        const uint64_t* tri = &mesh.triangles[3 * t];
        const IFace f = m.add_face(vs[tri[0]], vs[tri[1]], vs[tri[2]]);
        if (f == IMesh::null_face())
            return MeshCheck::Invalid; // not a manifold surface
        ids[f] = mesh.faceIds.empty() ? t : mesh.faceIds[t];
        if (rounded && ((*rounded)[tri[0]] || (*rounded)[tri[1]] || (*rounded)[tri[2]]))
            suspects.insert(f);
    }
    for (IVertex v : m.vertices())
        if (m.is_isolated(v))
            m.remove_vertex(v);
    if (!CGAL::is_closed(m))
        return MeshCheck::Invalid;

    // When most faces are suspect, one sweep over all pairs costs less than suspect against all.
    bool all = rounded == nullptr || suspects.size() * 2 > nt;
    bool mended = false;
    double size = kFirstMendSize * scale;
    // Mends at one size can turn the same few faces over in a cycle, each round undoing an earlier
    // one. So the size also grows when two rounds have passed without fewer bad faces than the
    // fewest seen at this size.
    size_t fewest = SIZE_MAX;
    int stalls = 0;
    const auto grow = [&] {
        size *= 10;
        fewest = SIZE_MAX;
        stalls = 0;
        return size <= kLastMendSize * scale;
    };
    for (int round = 0;; ++round) {
        const FaceSet bad = badFaces(m, suspects, all);
        if (bad.empty())
            break;
        if (round == kMaxRounds)
            return MeshCheck::Invalid;
        if (bad.size() < fewest) {
            fewest = bad.size();
            stalls = 0;
        } else if (++stalls == 2 && !grow()) {
            return MeshCheck::Invalid;
        }
        std::set<IVertex> touched;
        if (!mendRound(m, bad, size, touched) && !grow())
            return MeshCheck::Invalid;
        mended = true;
        // The next round looks again where this one changed something or failed to.
        all = false;
        suspects.clear();
        for (IFace f : bad)
            if (!m.is_removed(f))
                suspects.insert(f);
        for (IVertex v : touched)
            if (!m.is_removed(v))
                for (IFace f : CGAL::faces_around_target(m.halfedge(v), m))
                    if (f != IMesh::null_face())
                        suspects.insert(f);
    }
    if (!PMP::does_bound_a_volume(m) || !PMP::is_outward_oriented(m))
        return MeshCheck::Invalid;
    if (!mended)
        return MeshCheck::Valid;

    // Hand back the mended mesh, every live vertex once, faces with their ids.
    SolidMesh out;
    std::vector<uint64_t> index(m.num_vertices(), 0);
    uint64_t next = 0;
    out.positions.reserve(3 * m.number_of_vertices());
    for (IVertex v : m.vertices()) {
        index[v.idx()] = next++;
        const IPoint& p = m.point(v);
        out.positions.insert(out.positions.end(), {p.x(), p.y(), p.z()});
    }
    out.triangles.reserve(3 * m.number_of_faces());
    out.faceIds.reserve(m.number_of_faces());
    for (IFace f : m.faces()) {
        for (IVertex v : CGAL::vertices_around_face(m.halfedge(f), m))
            out.triangles.push_back(index[v.idx()]);
        out.faceIds.push_back(ids[f]);
    }
    mesh = std::move(out);
    return MeshCheck::Repaired;
}

} // namespace

bool trianglesSurelyApart(const std::array<P3, 3>& a, const std::array<P3, 3>& b, int shared)
{
    switch (shared) {
    case 0:
        return apartEntirely(a, b);
    case 1:
        return apartAroundCorner(a[0], a[1], a[2], b[1], b[2]);
    case 2:
        return apartAcrossEdge(a[0], a[1], a[2], b[2]);
    default:
        return false;
    }
}

MeshCheck makeValidSolidMesh(SolidMesh& mesh, const std::vector<uint8_t>* rounded)
{
    try {
        return check(mesh, rounded);
    } catch (const std::bad_alloc&) {
        throw;
    } catch (...) {
        return MeshCheck::Invalid; // a broken precondition of the library: not a mesh it can mend
    }
}

} // namespace velmo::mesh
