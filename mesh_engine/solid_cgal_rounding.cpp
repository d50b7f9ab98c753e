// Rounding an exact surface to doubles can fold it. Corefinement leaves vertices a few units in the
// last place apart, and slivers whose apex lies that close to their base; rounding merges such
// vertices or turns such slivers over, and the rounded mesh then crosses itself although the exact
// solid did not. The mends here are local and work on the rounded mesh itself, so what they hand
// back is valid in doubles: edges far shorter than any feature of the stock are collapsed onto one
// of their ends, and a sliver whose apex lies that close to its longest edge has that edge flipped.
// Every test uses exact predicates on the double coordinates.
#include "mesh_engine/solid_cgal.h"

#include <CGAL/Polygon_mesh_processing/orientation.h>
#include <CGAL/Polygon_mesh_processing/self_intersections.h>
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
    int shared = 0, ia = -1, ib = -1;
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j)
            if (va[i] == vb[j]) {
                ++shared;
                ia = i;
                ib = j;
            }
    const auto p = [&](const std::array<IVertex, 3>& vs, int i) -> const IPoint& {
        return m.point(vs[(i + 3) % 3]);
    };
    if (shared == 3)
        return true; // the same triangle twice
    if (shared == 0)
        return CGAL::do_intersect(IK::Triangle_3(p(va, 0), p(va, 1), p(va, 2)),
                                  IK::Triangle_3(p(vb, 0), p(vb, 1), p(vb, 2)));
    if (shared == 1) {
        // From the common corner the faces can only meet if an edge opposite it reaches the other.
        const IK::Triangle_3 ta(p(va, 0), p(va, 1), p(va, 2)), tb(p(vb, 0), p(vb, 1), p(vb, 2));
        return CGAL::do_intersect(IK::Segment_3(p(va, ia + 1), p(va, ia + 2)), tb) ||
               CGAL::do_intersect(IK::Segment_3(p(vb, ib + 1), p(vb, ib + 2)), ta);
    }
    // A shared edge: the faces cross only when they are folded flat onto each other.
    IVertex ra{}, rb{};
    for (IVertex v : va)
        if (v != vb[0] && v != vb[1] && v != vb[2])
            ra = v;
    for (IVertex v : vb)
        if (v != va[0] && v != va[1] && v != va[2])
            rb = v;
    IVertex e0{}, e1{};
    int n = 0;
    for (IVertex v : va)
        if (v != ra)
            (n++ == 0 ? e0 : e1) = v;
    const IPoint &q0 = m.point(e0), &q1 = m.point(e1), &r = m.point(ra), &s = m.point(rb);
    return CGAL::orientation(q0, q1, r, s) == CGAL::COPLANAR &&
           CGAL::coplanar_orientation(q0, q1, r, s) == CGAL::POSITIVE;
}

// Faces that are degenerate in doubles or cross another face. With all set every face is tested;
// otherwise only the suspects, each against every face.
FaceSet badFaces(const IMesh& m, const FaceSet& suspects, bool all)
{
    FaceSet bad;
    if (all) {
        for (IFace f : m.faces())
            if (PMP::is_degenerate_triangle_face(f, m))
                bad.insert(f);
        std::vector<std::pair<IFace, IFace>> pairs;
        PMP::self_intersections(m, std::back_inserter(pairs));
        for (const auto& [a, b] : pairs) {
            bad.insert(a);
            bad.insert(b);
        }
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
    CGAL::box_intersection_d(near.begin(), near.end(), every.begin(), every.end(), [&](const Box& a, const Box& b) {
        if (a.info() != b.info() && facesCross(m, a.info(), b.info())) {
            bad.insert(a.info());
            bad.insert(b.info());
        }
    });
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
