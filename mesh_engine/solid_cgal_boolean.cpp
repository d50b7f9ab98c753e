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
#include <cmath>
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

#include <CGAL/Polygon_mesh_processing/bbox.h>
#include <CGAL/Polygon_mesh_processing/connected_components.h>
#include <CGAL/Polygon_mesh_processing/corefinement.h>
#include <CGAL/Projection_traits_xy_3.h>
#include <CGAL/boost/graph/Euler_operations.h>

#include <optional>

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

    // Follows first and second, whose faces already carry their ids.
    void attach(EMesh& first, EMesh& second)
    {
        a = &first;
        b = &second;
        aIds = idMap(first);
        bIds = idMap(second);
    }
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
    visitor.attach(m.a, m.b);
    const auto params = PMP::parameters::visitor(visitor);
    const bool ok =
        op == Op::Union
            ? PMP::corefine_and_compute_union(m.a, m.b, m.a, params, PMP::parameters::default_values(), params)
            : PMP::corefine_and_compute_difference(m.a, m.b, m.a, params, PMP::parameters::default_values(), params);
    a = std::move(m.a);
    b = std::move(m.b);
    return ok;
}

// Only corners whose faces an operation changed can have become needless: the new ones and their
// neighbours.
void removeNeedlessCornersAround(EMesh& mesh, const std::vector<VIndex>& made)
{
    std::vector<uint8_t> seen(mesh.num_vertices(), 0);
    for (VIndex v : made)
        seen[v.idx()] = 1;
    std::vector<VIndex> candidates = made;
    for (VIndex v : made)
        for (VIndex w : CGAL::vertices_around_target(mesh.halfedge(v), mesh))
            if (!seen[w.idx()]) {
                seen[w.idx()] = 1;
                candidates.push_back(w);
            }
    removeNeedlessCorners(mesh, candidates);
}

// a := a op b, then the corners where the result's surface is flat or straight are removed around
// the new ones (made here or copied from b, which take the property's default). settle computes
// the new corners' exact values, which drops the constructions they remember.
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
    a.remove_property_map(fresh);
    if (settle)
        pruneLazy(a, made);
    removeNeedlessCornersAround(a, made);
    a.collect_garbage();
    return true;
}

using HIndex = EMesh::Halfedge_index;
using EIndex = EMesh::Edge_index;
using EdgeMarks = EMesh::Property_map<EIndex, bool>;

// Also notes, for every crossing point corefinement finds, the corner it stands at in each mesh:
// a new corner, or one the mesh already had.
struct CrossingVisitor : FaceIdVisitor {
    struct Corners {
        std::vector<VIndex> a, b;
    };
    std::shared_ptr<Corners> corners = std::make_shared<Corners>();

    void note(const EMesh& mesh, std::size_t node, VIndex v)
    {
        std::vector<VIndex>& list = &mesh == a ? corners->a : corners->b;
        if (list.size() <= node)
            list.resize(node + 1);
        list[node] = v;
    }
    void new_vertex_added(std::size_t node, VIndex v, const EMesh& mesh) { note(mesh, node, v); }
    void intersection_point_detected(std::size_t node, int type, HIndex h1, HIndex h2, const EMesh& tm1,
                                     const EMesh& tm2, bool onTarget, bool onSource)
    {
        if (type == PMP::Corefinement::ON_VERTEX)
            note(tm2, node, tm2.target(h2));
        if (onTarget)
            note(tm1, node, tm1.target(h1));
        else if (onSource)
            note(tm1, node, tm1.source(h1));
    }
};

std::array<EPoint, 3> cornersOf(const EMesh& m, FIndex f)
{
    const HIndex h = m.halfedge(f);
    return {m.point(m.target(h)), m.point(m.target(m.next(h))), m.point(m.source(h))};
}

// The sign of det(b - a, p - a) in x and y, with p moved by (e, e * e) for an infinitely small e
// where it is 0: a consistent answer for points on a projected edge, so that a vertical line
// through p is counted once where it meets an edge or corner.
int turnWithNudge(const EPoint& a, const EPoint& b, const EPoint& p)
{
    static const CGAL::Projection_traits_xy_3<EK> xy;
    const int turn = xy.orientation_2_object()(a, b, p);
    if (turn != 0)
        return turn;
    const int dy = CGAL::compare_y(b, a);
    return dy != 0 ? -dy : static_cast<int>(CGAL::compare_x(b, a));
}

struct Side {
    CGAL::Bounded_side side;
    FIndex face; // the face p lies on, on the boundary
};

// Where p lies against a closed surface, by the parity of its faces above p on the vertical line
// through p. faces, with their boxes, must hold every face that meets that line.
Side sideOf(const EMesh& m, const std::vector<FIndex>& faces, const std::vector<CGAL::Bbox_3>& boxes,
            const EPoint& p)
{
    const CGAL::Bbox_3 at = p.bbox();
    bool inside = false;
    for (size_t i = 0; i < faces.size(); ++i) {
        const CGAL::Bbox_3& box = boxes[i];
        if (box.xmax() < at.xmin() || at.xmax() < box.xmin() || box.ymax() < at.ymin() || at.ymax() < box.ymin() ||
            box.zmax() < at.zmin())
            continue;
        const auto [a, b, c] = cornersOf(m, faces[i]);
        if (box.zmin() <= at.zmax() && EK::Triangle_3(a, b, c).has_on(p))
            return {CGAL::ON_BOUNDARY, faces[i]};
        const int turn = turnWithNudge(a, b, p);
        if (turn == 0 || turnWithNudge(b, c, p) != turn || turnWithNudge(c, a, p) != turn)
            continue;
        // The face turns positively seen from above when turn > 0: p is below it where the
        // orientation of (a, b, c, p) is negative.
        if (static_cast<int>(CGAL::orientation(a, b, c, p)) == -turn)
            inside = !inside;
    }
    return {inside ? CGAL::ON_BOUNDED_SIDE : CGAL::ON_UNBOUNDED_SIDE, FIndex()};
}

std::vector<CGAL::Bbox_3> faceBoxes(const EMesh& m, const std::vector<FIndex>& faces)
{
    std::vector<CGAL::Bbox_3> boxes;
    boxes.reserve(faces.size());
    for (FIndex f : faces)
        boxes.push_back(PMP::face_bbox(f, m));
    return boxes;
}

// Cells of a grid over a box in x and y, marked under the boxes of a surface's faces. A box that
// meets one of those in x and y covers a marked cell: a coordinate's cell is found by a rounding
// that keeps the order of coordinates.
class CellMarks {
public:
    explicit CellMarks(const CGAL::Bbox_3& box) : box_(box)
    {
        for (int a = 0; a < 2; ++a)
            step_[a] = (box.max(a) - box.min(a)) / kCells;
    }
    void mark(const CGAL::Bbox_3& b)
    {
        const auto [i0, i1, j0, j1] = range(b);
        for (int j = j0; j <= j1; ++j)
            markRow(j, i0, i1);
    }
    // Marks the cells under a triangle whose exact corners lie in the given boxes: a long slanted
    // face covers far fewer cells than its box. Row by row, the x-range of the triangle through
    // the boxes' centres within the row's band of y, both grown by half the widest corner box
    // (every point of the exact triangle is that close to the centres' one) and by a hundredth of
    // a cell for rounding. Where cells are too fine for that rounding, or the face spans few of
    // them, its box is marked.
    void mark(const std::array<CGAL::Bbox_3, 3>& corners)
    {
        const CGAL::Bbox_3 box = corners[0] + corners[1] + corners[2];
        const auto [i0, i1, j0, j1] = range(box);
        if ((i1 - i0 < 4 && j1 - j0 < 4) || !fineEnough(box)) {
            mark(box);
            return;
        }
        double cx[3], cy[3], grow = 0;
        for (int k = 0; k < 3; ++k) {
            cx[k] = (corners[k].xmin() + corners[k].xmax()) / 2;
            cy[k] = (corners[k].ymin() + corners[k].ymax()) / 2;
            grow = std::max({grow, corners[k].xmax() - corners[k].xmin(), corners[k].ymax() - corners[k].ymin()});
        }
        grow /= 2;
        const double infinity = std::numeric_limits<double>::infinity();
        for (int j = j0; j <= j1; ++j) {
            const double y0 = j == j0 ? -infinity : box_.ymin() + (j - 0.01) * step_[1] - grow;
            const double y1 = j == j1 ? infinity : box_.ymin() + (j + 1.01) * step_[1] + grow;
            double x0 = infinity, x1 = -infinity;
            for (int k = 0; k < 3; ++k) {
                if (y0 <= cy[k] && cy[k] <= y1)
                    x0 = std::min(x0, cx[k]), x1 = std::max(x1, cx[k]);
                const int l = (k + 1) % 3;
                for (double y : {y0, y1})
                    if (std::min(cy[k], cy[l]) < y && y < std::max(cy[k], cy[l])) {
                        const double x = cx[k] + (cx[l] - cx[k]) * ((y - cy[k]) / (cy[l] - cy[k]));
                        x0 = std::min(x0, x), x1 = std::max(x1, x);
                    }
            }
            if (x0 <= x1)
                markRow(j, cell(x0 - grow - 0.01 * step_[0], 0), cell(x1 + grow + 0.01 * step_[0], 0));
        }
    }
    // Counts marks over the whole grid, after the last mark: each rectangle is then read in four.
    void total()
    {
        for (int j = 0; j < kCells; ++j)
            for (int i = 0; i < kCells; ++i)
                sums_[(j + 1) * (kCells + 1) + i + 1] = marked_[j * kCells + i] + sums_[j * (kCells + 1) + i + 1] +
                                                        sums_[(j + 1) * (kCells + 1) + i] -
                                                        sums_[j * (kCells + 1) + i];
    }
    bool covers(const CGAL::Bbox_3& b) const
    {
        const auto [i0, i1, j0, j1] = range(b);
        const auto at = [&](int i, int j) { return sums_[j * (kCells + 1) + i]; };
        return at(i1 + 1, j1 + 1) - at(i0, j1 + 1) - at(i1 + 1, j0) + at(i0, j0) > 0;
    }

private:
    static constexpr int kCells = 128;
    // A box too flat for a step puts every coordinate past its minimum in the last cell; a NaN
    // (an overflowing step) counts as the first.
    int cell(double v, int a) const
    {
        const double q = (v - box_.min(a)) / step_[a];
        if (!(q > 0))
            return 0;
        return q < kCells ? static_cast<int>(q) : kCells - 1;
    }
    void markRow(int j, int i0, int i1)
    {
        std::fill(&marked_[j * kCells + i0], &marked_[j * kCells + i1] + 1, uint8_t(1));
    }
    // Cells far wider than the coordinates' rounding error.
    bool fineEnough(const CGAL::Bbox_3& b) const
    {
        for (int a = 0; a < 2; ++a)
            if (!(step_[a] >
                  1e-6 * (std::abs(box_.min(a)) + std::abs(box_.max(a)) + std::abs(b.min(a)) + std::abs(b.max(a)))))
                return false;
        return true;
    }
    std::array<int, 4> range(const CGAL::Bbox_3& b) const
    {
        return {cell(b.xmin(), 0), cell(b.xmax(), 0), cell(b.ymin(), 1), cell(b.ymax(), 1)};
    }
    CGAL::Bbox_3 box_;
    double step_[2];
    std::vector<uint8_t> marked_ = std::vector<uint8_t>(kCells * kCells, 0);
    std::vector<uint32_t> sums_ = std::vector<uint32_t>((kCells + 1) * (kCells + 1), 0);
};

// stock minus cut, with the Boolean confined to the stock's faces whose boxes meet, in x and y, the
// box of a face of the cut: the near part, an open surface. Every face the cut can touch is near,
// and so is every face a vertical line through a face of the cut meets, which decides on which
// side of the stock a part of the cut lies. The near part's border is far from the cut, so the
// near part, cut, stitches back along it unchanged. Answers nothing where this does not pay, or
// where the cut meets the stock in a way the stitching does not handle (a lone touching point,
// corners the near part cannot hold); the caller then cuts the whole stock.
std::optional<EMesh> subtractNear(const EMesh& stock, const EMesh& cut, const CGAL::Bbox_3& cutBox)
{
    CellMarks marks(cutBox);
    for (FIndex f : cut.faces()) {
        const HIndex h = cut.halfedge(f);
        marks.mark({cut.point(cut.target(h)).bbox(), cut.point(cut.target(cut.next(h))).bbox(),
                    cut.point(cut.source(h)).bbox()});
    }
    marks.total();
    // The near faces, from the corners' interval boxes.
    std::vector<CGAL::Bbox_3> cornerBoxes(stock.num_vertices());
    for (VIndex v : stock.vertices())
        cornerBoxes[v.idx()] = stock.point(v).bbox();
    std::vector<FIndex> near;
    std::vector<CGAL::Bbox_3> nearBoxes;
    for (FIndex f : stock.faces()) {
        const HIndex h = stock.halfedge(f);
        const CGAL::Bbox_3 box = cornerBoxes[stock.target(h).idx()] +
                                 cornerBoxes[stock.target(stock.next(h)).idx()] + cornerBoxes[stock.source(h).idx()];
        if (box.xmax() < cutBox.xmin() || cutBox.xmax() < box.xmin() || box.ymax() < cutBox.ymin() ||
            cutBox.ymax() < box.ymin() || !marks.covers(box))
            continue;
        near.push_back(f);
        nearBoxes.push_back(box);
    }
    cornerBoxes = {};
    if (2 * near.size() > stock.number_of_faces())
        return std::nullopt;

    // One object, the near part first, as in corefine(): the library orders its work by address.
    struct Operands {
        EMesh a, b;
    } m{EMesh(), cut};
    const IdMap stockIds = stock.property_map<FIndex, uint64_t>("f:id").first;
    {
        IdMap ids = idMap(m.a);
        auto source = m.a.add_property_map<VIndex, VIndex>("v:stock", VIndex()).first;
        std::vector<VIndex> corner(stock.num_vertices(), VIndex());
        for (FIndex f : near) {
            std::array<VIndex, 3> v;
            int k = 0;
            for (VIndex s : CGAL::vertices_around_face(stock.halfedge(f), stock)) {
                if (corner[s.idx()] == VIndex()) {
                    corner[s.idx()] = m.a.add_vertex(stock.point(s));
                    source[corner[s.idx()]] = s;
                }
                v[k++] = corner[s.idx()];
            }
            const FIndex g = m.a.add_face(v[0], v[1], v[2]);
            if (g == FIndex())
                return std::nullopt;
            ids[g] = stockIds[f];
        }
    }

    EdgeMarks crossA = m.a.add_property_map<EIndex, bool>("e:crossing", false).first;
    EdgeMarks crossB = m.b.add_property_map<EIndex, bool>("e:crossing", false).first;
    CrossingVisitor visitor;
    visitor.attach(m.a, m.b);
    PMP::corefine(m.a, m.b, PMP::parameters::visitor(visitor).edge_is_constrained_map(crossA),
                  PMP::parameters::edge_is_constrained_map(crossB));
    const EMesh& nearMesh = m.a;
    const EMesh& cutMesh = m.b;

    // Which patches stay: near patches outside the cut, or on it facing the other way (the cut
    // only touches them); cut patches inside the stock, turned inside out.
    // Patches are faces joined across edges that are neither crossing edges nor on the border:
    // each lies wholly on one side of the other surface, or wholly on it.
    const auto nearPatch = m.a.add_property_map<FIndex, std::size_t>("f:patch").first;
    const auto cutPatch = m.b.add_property_map<FIndex, std::size_t>("f:patch").first;
    std::vector<int8_t> keepNear(
        PMP::connected_components(nearMesh, nearPatch, PMP::parameters::edge_is_constrained_map(crossA)), -1);
    std::vector<int8_t> keepCut(
        PMP::connected_components(cutMesh, cutPatch, PMP::parameters::edge_is_constrained_map(crossB)), -1);
    const std::vector<FIndex> cutFaces(cutMesh.faces().begin(), cutMesh.faces().end());
    const std::vector<CGAL::Bbox_3> cutBoxes = faceBoxes(cutMesh, cutFaces);
    for (FIndex f : nearMesh.faces()) {
        int8_t& keep = keepNear[nearPatch[f]];
        if (keep >= 0)
            continue;
        const auto [a, b, c] = cornersOf(nearMesh, f);
        const Side s = sideOf(cutMesh, cutFaces, cutBoxes, CGAL::centroid(a, b, c));
        keep = s.side == CGAL::ON_UNBOUNDED_SIDE;
        if (s.side == CGAL::ON_BOUNDARY) {
            const auto [p, q, r] = cornersOf(cutMesh, s.face);
            keep = CGAL::scalar_product(CGAL::normal(a, b, c), CGAL::normal(p, q, r)) < 0;
        }
    }
    for (FIndex f : cutMesh.faces()) {
        int8_t& keep = keepCut[cutPatch[f]];
        if (keep < 0) {
            const auto [a, b, c] = cornersOf(cutMesh, f);
            keep = sideOf(stock, near, nearBoxes, CGAL::centroid(a, b, c)).side == CGAL::ON_BOUNDED_SIDE;
        }
    }

    // Each crossing point's corner in the near part, for the cut's corner there. A crossing point
    // on no crossing edge is a lone touching point.
    const auto& corners = *visitor.corners;
    if (corners.a.size() != corners.b.size())
        return std::nullopt;
    std::vector<VIndex> crossingOf(cutMesh.num_vertices(), VIndex());
    for (size_t node = 0; node < corners.a.size(); ++node) {
        const VIndex va = corners.a[node];
        const VIndex vb = corners.b[node];
        if (va == VIndex() || vb == VIndex())
            return std::nullopt;
        // Both corners hold the crossing point itself; the comparison is a guard on the pairing.
        const EPoint& pa = nearMesh.point(va);
        const EPoint& pb = cutMesh.point(vb);
        if (!CGAL::identical(pa, pb) && pa != pb)
            return std::nullopt;
        bool onLine = false;
        for (HIndex h : CGAL::halfedges_around_target(va, nearMesh))
            onLine = onLine || crossA[nearMesh.edge(h)];
        if (!onLine)
            return std::nullopt;
        crossingOf[vb.idx()] = va;
    }

    // The stock without its near faces, and the kept patches in their place.
    EMesh result = stock;
    for (FIndex f : near)
        CGAL::Euler::remove_face(result.halfedge(f), result);
    const auto source = nearMesh.property_map<VIndex, VIndex>("v:stock").first;
    std::vector<VIndex> fromNear(nearMesh.num_vertices(), VIndex());
    for (VIndex v : nearMesh.vertices())
        if (source[v] != VIndex() && !result.is_removed(source[v]))
            fromNear[v.idx()] = source[v];
    std::vector<VIndex> fromCut(cutMesh.num_vertices(), VIndex());
    std::vector<VIndex> made;
    const auto nearCorner = [&](VIndex v) {
        VIndex& r = fromNear[v.idx()];
        if (r == VIndex()) {
            r = result.add_vertex(nearMesh.point(v));
            if (source[v] == VIndex())
                made.push_back(r);
        }
        return r;
    };
    const auto cutCorner = [&](VIndex v) {
        if (crossingOf[v.idx()] != VIndex())
            return nearCorner(crossingOf[v.idx()]);
        VIndex& r = fromCut[v.idx()];
        if (r == VIndex()) {
            r = result.add_vertex(cutMesh.point(v));
            made.push_back(r);
        }
        return r;
    };
    // The kept patches of one mesh, each face with its corners in the result and its id; the cut's
    // are turned inside out.
    IdMap ids = result.property_map<FIndex, uint64_t>("f:id").first;
    const auto addKept = [&](const EMesh& from, const auto& patch, const std::vector<int8_t>& keep,
                             const auto& corner, bool turned) {
        const IdMap fromIds = from.property_map<FIndex, uint64_t>("f:id").first;
        for (FIndex f : from.faces())
            if (keep[patch[f]]) {
                const HIndex h = from.halfedge(f);
                const VIndex a = corner(from.target(h));
                VIndex b = corner(from.target(from.next(h)));
                VIndex c = corner(from.source(h));
                if (turned)
                    std::swap(b, c);
                const FIndex g = result.add_face(a, b, c);
                if (g == FIndex())
                    return false;
                ids[g] = fromIds[f];
            }
        return true;
    };
    if (!addKept(nearMesh, nearPatch, keepNear, nearCorner, false) ||
        !addKept(cutMesh, cutPatch, keepCut, cutCorner, true))
        return std::nullopt;
    for (HIndex h : result.halfedges())
        if (result.is_border(h))
            return std::nullopt;

    pruneLazy(result, made);
    removeNeedlessCornersAround(result, made);
    // Collecting the removed elements rewrites the whole mesh; left in place, they are reused by
    // the next cuts, so they are collected only once they are a fair part of it.
    if (8 * result.number_of_removed_faces() > result.number_of_faces())
        result.collect_garbage();
    return result;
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
        std::optional<EMesh> near;
        try {
            near = subtractNear(meshOf(*stock.impl_), level.front(), boxes.front());
        } catch (const std::bad_alloc&) {
            throw;
        } catch (...) {
            // Whatever the library rejects here, the whole stock's Boolean decides again.
        }
        if (near)
            result = std::move(*near);
        else {
            result = meshOf(*stock.impl_);
            result.collect_garbage();
            // Only the new corners are settled: the stock's own were settled when they were made,
            // or are plain doubles whose exact values may never be needed.
            if (!corefineAndTidy(result, level.front(), Op::Difference, true))
                return failed();
        }
        impl->nextFaceId = cutId + 1;
        measure(*impl);
        return impl;
    }));
}

} // namespace velmo::mesh
