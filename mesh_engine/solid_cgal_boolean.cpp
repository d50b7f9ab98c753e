// Boolean operations on exact solids: union of cutters and the batched subtraction from the stock.
#include "mesh_engine/solid_cgal.h"

#include <CGAL/Constrained_triangulation_face_base_2.h>
#include <CGAL/box_intersection_d.h>
#include <CGAL/Projection_traits_3.h>
#include <CGAL/Triangulation_2.h>
#include <CGAL/Triangulation_data_structure_2.h>
#include <CGAL/Triangulation_vertex_base_with_info_2.h>

#include <algorithm>
#include <array>
#include <iterator>
#include <limits>
#include <vector>

// Corefinement triangulates every split face by inserting its new corners one by one, each located
// by a walk from the same corner of the face. Corners on one cut line lie exactly on one line, so
// every step of a walk along them is decided exactly, and a face crossed by a few thousand corners
// paid millions of exact tests. The walk here starts at the corner inserted last, and first goes
// as far as it can in doubles, in the face's own plane (the same test, on the corners' double
// approximations); the exact walk then only finishes the way. Where the exact walk starts changes
// how far it goes, never the triangle it finds. The triangulation type is the one corefinement
// builds for this kernel, and this file is the only one that instantiates corefinement.
namespace velmo::mesh {

// From start towards p across every edge that p lies beyond, in doubles: det(b - a, p - a, n) < 0
// for an edge a-b of a face whose corners turn positively about the normal n. It stops at a face
// that contains p as far as doubles tell, before the hull, or after a bounded number of steps, as
// a walk in a constrained triangulation can circle.
template <class Triangulation>
typename Triangulation::Face_handle walkInDoubles(const Triangulation& tr, typename Triangulation::Face_handle start,
                                                  const typename Triangulation::Point& p)
{
    // From the interval approximations the lazy values already hold: nothing is built or evaluated.
    const auto doubles = [](const auto& exactValue) {
        const auto& a = CGAL::approx(exactValue);
        return std::array<double, 3>{CGAL::to_double(a.x()), CGAL::to_double(a.y()), CGAL::to_double(a.z())};
    };
    const std::array<double, 3> n = doubles(tr.geom_traits().normal());
    const std::array<double, 3> t = doubles(p);
    const auto beyond = [&](const std::array<double, 3>& a, const std::array<double, 3>& b) {
        const double u[3] = {b[0] - a[0], b[1] - a[1], b[2] - a[2]};
        const double v[3] = {t[0] - a[0], t[1] - a[1], t[2] - a[2]};
        return (u[1] * v[2] - u[2] * v[1]) * n[0] + (u[2] * v[0] - u[0] * v[2]) * n[1] +
                   (u[0] * v[1] - u[1] * v[0]) * n[2] <
               0;
    };
    typename Triangulation::Face_handle face = start;
    // Trying the edges from a different one at each step keeps the walk from circling for long.
    for (int step = 0; step < 1000; ++step) {
        const std::array<double, 3> corner[3] = {
            doubles(face->vertex(0)->point()), doubles(face->vertex(1)->point()), doubles(face->vertex(2)->point())};
        typename Triangulation::Face_handle next;
        for (int k = 0; k < 3 && next == typename Triangulation::Face_handle(); ++k) {
            const int edge = (k + step) % 3;
            if (beyond(corner[Triangulation::ccw(edge)], corner[Triangulation::cw(edge)]))
                next = face->neighbor(edge);
        }
        if (next == typename Triangulation::Face_handle() || tr.is_infinite(next))
            break;
        face = next;
    }
    return face;
}

} // namespace velmo::mesh

namespace CGAL {

using CorefinementCdtTraits = Projection_traits_3<Epeck>;
using CorefinementCdtTds =
    Triangulation_data_structure_2<Triangulation_vertex_base_with_info_2<std::size_t, CorefinementCdtTraits>,
                                   Constrained_triangulation_face_base_2<CorefinementCdtTraits>>;

template <>
Triangulation_2<CorefinementCdtTraits, CorefinementCdtTds>::Face_handle
Triangulation_2<CorefinementCdtTraits, CorefinementCdtTds>::exact_locate(const Point& p, Locate_type& lt, int& li,
                                                                         Face_handle start) const
{
    li = 4;
    lt = OUTSIDE_AFFINE_HULL;
    if (dimension() < 0)
        return Face_handle();
    if (dimension() == 0) {
        if (xy_equal(p, finite_vertex()->face()->vertex(0)->point()))
            lt = VERTEX;
        return Face_handle();
    }
    if (dimension() == 1)
        return march_locate_1D(p, lt, li);
    if (start == Face_handle()) {
        // Vertices are never removed here, so the container's last one is the newest.
        const Vertex_handle newest = std::prev(tds().vertices_end());
        start = is_infinite(newest) ? infinite_face() : newest->face();
    }
    if (is_infinite(start))
        start = start->neighbor(start->index(infinite_vertex()));
    return march_locate_2D(velmo::mesh::walkInDoubles(*this, start, p), p, lt, li);
}

// A triangulation lists each of its edges once, from one of the two faces beside it, and the
// library picks the face at the lower address. Corefinement makes the edges of a split face in
// that order and direction, so the new halfedges depended on where the allocator had put the
// triangulation's faces. Here the face is picked by the node ids of the two corners across the
// edge: corefinement gives every finite vertex a distinct id, and the infinite vertex, always the
// first one made, counts as the largest.
template <>
bool Triangulation_ds_edge_iterator_2<CorefinementCdtTds>::associated_edge()
{
    if (_tds->dimension() == 1)
        return true;
    const auto* infinite = &*_tds->vertices().begin();
    const auto key = [&](CorefinementCdtTds::Vertex_handle v) {
        return &*v == infinite ? std::numeric_limits<std::size_t>::max() : v->info();
    };
    const Face_handle face(pos);
    const Face_handle other = face->neighbor(edge.second);
    return key(face->vertex(edge.second)) < key(other->vertex(_tds->mirror_index(face, edge.second)));
}

// Corefinement pairs every face box of one mesh with every edge box of the other, and the box
// sweep sorts all of them: on a large stock cut by a small batch, most of a subtraction went into
// sorting boxes far from the cut. A box that misses the enclosing box of the other sequence meets
// none of its boxes, so dropping it first reports exactly the same pairs. This overload is more
// specialized than the library's for the box sequences corefinement passes.
using CorefinementBox =
    Box_intersection_d::Box_with_info_d<double, 3, SM_Halfedge_index, Box_intersection_d::ID_FROM_BOX_ADDRESS>;
using CorefinementBoxes = std::vector<CorefinementBox*>;

template <class Callback>
void box_intersection_d(CorefinementBoxes::iterator begin1, CorefinementBoxes::iterator end1,
                        CorefinementBoxes::iterator begin2, CorefinementBoxes::iterator end2, Callback callback,
                        std::ptrdiff_t cutoff)
{
    const auto enclosing = [](CorefinementBoxes::iterator begin, CorefinementBoxes::iterator end) {
        Bbox_3 box;
        for (auto it = begin; it != end; ++it)
            box += (*it)->bbox();
        return box;
    };
    const auto meeting = [](CorefinementBoxes::iterator begin, CorefinementBoxes::iterator end, const Bbox_3& box) {
        CorefinementBoxes kept;
        std::copy_if(begin, end, std::back_inserter(kept),
                     [&](const CorefinementBox* b) { return do_overlap(b->bbox(), box); });
        return kept;
    };
    CorefinementBoxes first = meeting(begin1, end1, enclosing(begin2, end2));
    CorefinementBoxes second = meeting(begin2, end2, enclosing(first.begin(), first.end()));
    // The sweep breaks ties between equal coordinates by box address, and the order it reports
    // pairs in decides the order of new corners and faces. Copies of both sequences in one array,
    // the first sequence before the second, make that order the same whatever the heap layout.
    std::vector<CorefinementBox> copies;
    copies.reserve(first.size() + second.size());
    for (CorefinementBoxes* boxes : {&first, &second})
        for (CorefinementBox*& box : *boxes) {
            copies.push_back(*box);
            box = &copies.back();
        }
    box_intersection_d<Sequential_tag>(first.begin(), first.end(), second.begin(), second.end(), callback, cutoff);
}

} // namespace CGAL

#include <CGAL/Polygon_mesh_processing/corefinement.h>

namespace velmo::mesh {

namespace {

namespace PMP = CGAL::Polygon_mesh_processing;

// Keeps each face's id through corefinement: split faces inherit the id of the face they came
// from, faces copied between meshes carry theirs along.
struct FaceIdVisitor : PMP::Corefinement::Default_visitor<EMesh> {
    EMesh* a = nullptr;
    EMesh* b = nullptr;
    IdMap aIds;
    IdMap bIds;
    std::shared_ptr<uint64_t> current = std::make_shared<uint64_t>(0);

    IdMap& ids(const EMesh& mesh) { return &mesh == a ? aIds : bIds; }
    void before_subface_creations(FIndex f, EMesh& mesh) { *current = ids(mesh)[f]; }
    void after_subface_created(FIndex f, EMesh& mesh) { ids(mesh)[f] = *current; }
    void after_face_copy(FIndex from, const EMesh& source, FIndex to, EMesh& target)
    {
        ids(target)[to] = ids(source)[from];
    }
};

// a := a op b, both exact, with face ids carried along. Answers false when the library could not
// produce a valid solid. The result keeps the elements the operation removed, and its new corners
// keep the constructions they were made by, until the caller settles both.
enum class Op { Union, Difference };

bool corefine(EMesh& a, EMesh& b, Op op)
{
    // The library orders parts of its work by the addresses of the two meshes (the one at the
    // lower address first), and that order decides the order of new corners and faces. Both are
    // moved into one object, a before b, so that a cut comes out the same wherever the allocator
    // placed them.
    struct Operands {
        EMesh a, b;
    } m{std::move(a), std::move(b)};
    FaceIdVisitor visitor;
    visitor.a = &m.a;
    visitor.b = &m.b;
    visitor.aIds = idMap(m.a);
    visitor.bIds = idMap(m.b);
    const auto params = PMP::parameters::visitor(visitor);
    const bool ok =
        op == Op::Union
            ? PMP::corefine_and_compute_union(m.a, m.b, m.a, params, PMP::parameters::default_values(), params)
            : PMP::corefine_and_compute_difference(m.a, m.b, m.a, params, PMP::parameters::default_values(), params);
    a = std::move(m.a);
    b = std::move(m.b);
    return ok;
}

// a := a op b, then the corners where the result's surface is flat or straight are removed
// (removeNeedlessCorners). Only corners whose faces the operation changed can have become so: the
// new ones, made here or copied from b, which take the property's default, and their neighbours.
// settle computes the new corners' exact values, which drops the constructions they remember.
bool corefineAndTidy(EMesh& a, EMesh& b, Op op, bool settle)
{
    auto fresh = a.add_property_map<VIndex, bool>("v:fresh", true).first;
    for (VIndex v : a.vertices())
        fresh[v] = false;
    if (!corefine(a, b, op))
        return false;
    fresh = a.property_map<VIndex, bool>("v:fresh").first;
    std::vector<VIndex> made;
    for (VIndex v : a.vertices())
        if (fresh[v])
            made.push_back(v);
    if (settle)
        pruneLazy(a, made);
    std::vector<VIndex> candidates = made;
    for (VIndex v : made)
        for (VIndex w : CGAL::vertices_around_target(a.halfedge(v), a))
            if (!fresh[w]) {
                fresh[w] = true;
                candidates.push_back(w);
            }
    a.remove_property_map(fresh);
    removeNeedlessCorners(a, candidates);
    return true;
}

// A box holding every exact point of the mesh (from the points' interval approximations).
CGAL::Bbox_3 enclosingBox(const EMesh& mesh)
{
    CGAL::Bbox_3 box;
    for (VIndex v : mesh.vertices())
        box += mesh.point(v).bbox();
    return box;
}

bool apart(const CGAL::Bbox_3& a, const CGAL::Bbox_3& b)
{
    for (int i = 0; i < 3; ++i)
        if (a.max(i) < b.min(i) || b.max(i) < a.min(i))
            return true;
    return false;
}

} // namespace

Solid Solid::unite(const Solid& other) const
{
    if (impl_->status != 0 || other.impl_->status != 0)
        return Solid(failed());
    if (emptyImpl(*other.impl_))
        return *this;
    if (emptyImpl(*impl_))
        return other;
    return Solid(attempt([&]() -> std::shared_ptr<const Impl> {
        auto impl = exactImpl();
        meshOf(*impl) = toExact(*impl_, 0);
        EMesh b = toExact(*other.impl_, 0);
        if (!corefineAndTidy(meshOf(*impl), b, Op::Union, true))
            return failed();
        impl->nextFaceId = 1;
        measure(*impl);
        return impl;
    }));
}

Solid Solid::batchSubtract(const Solid& stock, const std::vector<Solid>& cuts)
{
    if (stock.impl_->status != 0)
        return Solid(failed());
    for (const Solid& c : cuts)
        if (c.impl_->status != 0)
            return Solid(failed());
    if (stock.isEmpty())
        return stock;
    return Solid(attempt([&]() -> std::shared_ptr<const Impl> {
        // New faces of this subtraction carry one fresh id.
        const uint64_t cutId = stock.impl_->nextFaceId;
        std::vector<EMesh> level;
        std::vector<CGAL::Bbox_3> boxes;
        for (const Solid& c : cuts)
            if (!emptyImpl(*c.impl_)) {
                level.push_back(toExact(*c.impl_, cutId));
                boxes.push_back(enclosingBox(level.back()));
            }
        if (level.empty())
            return stock.impl_;
        // A balanced union tree keeps every union small; the stock is corefined only once. Solids
        // whose boxes are apart cannot meet: their union is both surfaces side by side.
        while (level.size() > 1) {
            std::vector<EMesh> next;
            std::vector<CGAL::Bbox_3> nextBoxes;
            for (size_t i = 0; i + 1 < level.size(); i += 2) {
                // Intermediate unions stay lazy: only the final stock needs settled coordinates.
                if (apart(boxes[i], boxes[i + 1]))
                    level[i].join(level[i + 1]);
                else if (!corefineAndTidy(level[i], level[i + 1], Op::Union, false))
                    return failed();
                next.push_back(std::move(level[i]));
                nextBoxes.push_back(boxes[i] + boxes[i + 1]);
            }
            if (level.size() % 2) {
                next.push_back(std::move(level.back()));
                nextBoxes.push_back(boxes.back());
            }
            level = std::move(next);
            boxes = std::move(nextBoxes);
        }
        auto impl = exactImpl();
        EMesh& result = meshOf(*impl);
        result = meshOf(*stock.impl_);
        // Only the new corners are settled: the stock's own were settled when they were made, or
        // are plain doubles whose exact values may never be needed.
        if (!corefineAndTidy(result, level.front(), Op::Difference, true))
            return failed();
        impl->nextFaceId = cutId + 1;
        measure(*impl);
        return impl;
    }));
}

} // namespace velmo::mesh
