// The one translation unit that sees the geometry library (CGAL): exact corefinement for the
// stock, doubles for primitives and hulls. Its templates are heavy, so everything else in the
// engine goes through solid.h and this file keeps its instantiations to one mesh type.

// The library's own checks stay on here so that a broken precondition becomes an exception the
// engine reports, never undefined behaviour.
#undef NDEBUG
#undef CGAL_NDEBUG

#include "mesh_engine/solid.h"

// The library's templates trip g++'s flow analysis in code this project does not own.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif

#include <CGAL/Exact_predicates_exact_constructions_kernel.h>
#include <CGAL/Exact_predicates_inexact_constructions_kernel.h>
#include <CGAL/Polygon_mesh_processing/corefinement.h>
#include <CGAL/Polygon_mesh_processing/orientation.h>
#include <CGAL/Polygon_mesh_processing/self_intersections.h>
#include <CGAL/Surface_mesh.h>
#include <CGAL/Triangulation_3.h>

#include <algorithm>
#include <map>
#include <cmath>
#include <limits>
#include <new>
#include <numbers>

namespace velmo::mesh {

namespace {

using EK = CGAL::Exact_predicates_exact_constructions_kernel;
using IK = CGAL::Exact_predicates_inexact_constructions_kernel;
using EPoint = EK::Point_3;
using EMesh = CGAL::Surface_mesh<EPoint>;
using VIndex = EMesh::Vertex_index;
using FIndex = EMesh::Face_index;
using IdMap = EMesh::Property_map<FIndex, uint64_t>;
namespace PMP = CGAL::Polygon_mesh_processing;

using P3 = std::array<double, 3>;
using Tri = std::array<uint32_t, 3>;

// Builds, moves, hulls and combines closed triangle solids with CGAL and reads them back as plain
// meshes. Primitives and hulls are kept in doubles, imports and Boolean results as an exact mesh;
// toExact turns the first kind into the second when a Boolean needs it. Booleans run through
// corefine, which changes its two meshes in place, so it is given copies, and carries face ids in
// the "f:id" property. The result is then measured once, before it is shared as const. Imports,
// hulls and Booleans run inside attempt, so a failure becomes a solid with non-zero status.
IdMap idMap(EMesh& mesh) { return mesh.add_property_map<FIndex, uint64_t>("f:id", 0).first; }

// Keeps each face's id through corefinement: split faces inherit the id of the face they came
// from, faces copied between meshes carry theirs along.
struct FaceIdVisitor : PMP::Corefinement::Default_visitor<EMesh> {
    // The two meshes being combined. They are told apart by address, so they must be different
    // objects and stay in place while the operation runs.
    EMesh* a = nullptr;
    EMesh* b = nullptr;
    IdMap aIds;
    IdMap bIds;
    // Held by shared pointer so that copies of the visitor use one value: the id noted before a
    // face is split is the one read for each new piece, whichever copy gets the call.
    std::shared_ptr<uint64_t> current = std::make_shared<uint64_t>(0);

    // A mesh that is not a is taken to be b, without a check. This holds because corefine writes
    // its result into a, so no third mesh takes part.
    IdMap& ids(const EMesh& mesh) { return &mesh == a ? aIds : bIds; }
    void before_subface_creations(FIndex f, EMesh& mesh) { *current = ids(mesh)[f]; }
    void after_subface_created(FIndex f, EMesh& mesh) { ids(mesh)[f] = *current; }
    void after_face_copy(FIndex from, const EMesh& source, FIndex to, EMesh& target)
    {
        ids(target)[to] = ids(source)[from];
    }
};

} // namespace

// A solid is either in doubles (primitives, hulls: cheap to move and hull) or exact (imported
// stock and Boolean results, whose constructed points must never be rounded).
struct Solid::Impl {
    int status = 0;
    // Decides which members hold the shape: points and tris when false; mesh, box and volume when
    // true. The other set stays at its defaults, so code reading an Impl has to test this first.
    bool exact = false;
    std::vector<P3> points;
    std::vector<Tri> tris;
    EMesh mesh;
    uint64_t nextFaceId = 0; // first id not used by any face
    // Box and volume of an exact solid, measured once when it is made.
    SolidBox box;
    double volume = 0;
};

namespace {

using Impl = Solid::Impl;

// A failed solid holds no geometry, so isEmpty is true for it too; only status tells it from a
// valid empty solid.
std::shared_ptr<Impl> failed()
{
    auto impl = std::make_shared<Impl>();
    impl->status = 1;
    return impl;
}

// Runs a library operation: geometric failures (the library throws on broken preconditions and
// failed checks) become a failed solid; only allocation failures go on.
template <class F>
std::shared_ptr<const Impl> attempt(F&& body)
{
    try {
        return body();
    } catch (const std::bad_alloc&) {
        // Handlers are tried in order, so this one has to stand before the catch-all, which would
        // otherwise turn running out of memory into a failed solid.
        throw;
    } catch (...) {
        return failed();
    }
}

P3 toDouble(const EPoint& p) { return {CGAL::to_double(p.x()), CGAL::to_double(p.y()), CGAL::to_double(p.z())}; }

// The vertices of a solid in doubles (exact points rounded).
std::vector<P3> pointsOf(const Impl& impl)
{
    if (!impl.exact)
        return impl.points;
    std::vector<P3> out;
    out.reserve(impl.mesh.number_of_vertices());
    for (VIndex v : impl.mesh.vertices())
        out.push_back(toDouble(impl.mesh.point(v)));
    return out;
}

// A double solid as an exact mesh whose faces all carry faceId.
EMesh toExact(const Impl& impl, uint64_t faceId)
{
    if (impl.exact) {
        // The Impl is shared and const, so the ids are overwritten on a copy.
        EMesh mesh = impl.mesh;
        IdMap ids = idMap(mesh);
        for (FIndex f : mesh.faces())
            ids[f] = faceId;
        return mesh;
    }
    EMesh mesh;
    // Each edge of a closed triangle surface belongs to two triangles, which makes three edges for
    // every two triangles: a box of 12 triangles has 18.
    mesh.reserve(impl.points.size(), impl.tris.size() * 3 / 2, impl.tris.size());
    std::vector<VIndex> vs;
    vs.reserve(impl.points.size());
    for (const P3& p : impl.points)
        vs.push_back(mesh.add_vertex(EPoint(p[0], p[1], p[2])));
    IdMap ids = idMap(mesh);
    for (const Tri& t : impl.tris) {
        FIndex f = mesh.add_face(vs[t[0]], vs[t[1]], vs[t[2]]);
        // add_face refuses a face that would make the mesh non-manifold, such as a third one on an
        // edge. The exception becomes a failed solid only because unite and batchSubtract call
        // this inside attempt.
        if (f == EMesh::null_face())
            throw std::runtime_error("non-manifold solid");
        ids[f] = faceId;
    }
    return mesh;
}

// Forces every lazily constructed coordinate to its exact value, which also drops the chain of
// operations it remembers: without this, memory and time grow with every Boolean.
void pruneLazy(EMesh& mesh)
{
    for (VIndex v : mesh.vertices())
        CGAL::exact(mesh.point(v));
}

// Sums the determinant of each triangle's corners, six times the signed volume of its tetrahedron
// with the origin. Outward triangles of a closed surface give a positive total, inward ones a
// negative total. For the tetrahedron with corners at the origin and at 1 on each axis, only the
// slanted face counts: 1 * (1 * 1 - 0) = 1, so the volume is 1/6.
double signedVolume(const std::vector<P3>& pts, const std::vector<Tri>& tris)
{
    double sum = 0;
    for (const Tri& t : tris) {
        const P3& a = pts[t[0]];
        const P3& b = pts[t[1]];
        const P3& c = pts[t[2]];
        sum += a[0] * (b[1] * c[2] - b[2] * c[1]) - a[1] * (b[0] * c[2] - b[2] * c[0]) +
               a[2] * (b[0] * c[1] - b[1] * c[0]);
    }
    return sum / 6.0;
}

// Measures an exact solid from its rounded vertices: the volume relative to the box corner, so
// that large coordinates lose no digits.
void measure(Impl& impl)
{
    std::vector<P3> pts;
    // Maps a vertex's index in the mesh to its place in pts. It is sized by num_vertices, which
    // includes removed vertices, while pts holds only the live ones, so the two numberings can
    // differ.
    std::vector<uint32_t> index(impl.mesh.num_vertices(), 0);
    pts.reserve(impl.mesh.number_of_vertices());
    for (VIndex v : impl.mesh.vertices()) {
        index[v.idx()] = static_cast<uint32_t>(pts.size());
        pts.push_back(toDouble(impl.mesh.point(v)));
    }
    // A cut can remove the whole stock; without this return pts[0] would be read from an empty
    // vector.
    if (pts.empty()) {
        impl.box = {};
        impl.volume = 0;
        return;
    }
    SolidBox box{pts[0], pts[0]};
    for (const P3& p : pts)
        for (int a = 0; a < 3; ++a) {
            box.min[a] = std::min(box.min[a], p[a]);
            box.max[a] = std::max(box.max[a], p[a]);
        }
    // The shift has to wait until the box is complete. It touches only the local copy, and moving
    // a closed surface does not change its volume.
    for (P3& p : pts)
        for (int a = 0; a < 3; ++a)
            p[a] -= box.min[a];
    std::vector<Tri> tris;
    tris.reserve(impl.mesh.number_of_faces());
    for (FIndex f : impl.mesh.faces()) {
        Tri t{};
        int k = 0;
        for (VIndex v : CGAL::vertices_around_face(impl.mesh.halfedge(f), impl.mesh))
            if (k < 3)
                t[k++] = index[v.idx()];
        tris.push_back(t);
    }
    impl.box = box;
    impl.volume = signedVolume(pts, tris);
}

// Takes triangles wound consistently in either direction: a negative volume means they all face
// inward, and swapping two corners turns each one round. A negative cylinder height or a polygon
// listed the other way round therefore needs no care from the callers. All faces count as id 0, so
// the next free id is 1.
std::shared_ptr<Impl> fromDoubles(std::vector<P3> pts, std::vector<Tri> tris)
{
    auto impl = std::make_shared<Impl>();
    if (signedVolume(pts, tris) < 0)
        for (Tri& t : tris)
            std::swap(t[1], t[2]);
    impl->points = std::move(pts);
    impl->tris = std::move(tris);
    impl->nextFaceId = 1;
    return impl;
}

} // namespace

// The default solid is a double one without triangles: valid, with status 0, and empty.
Solid::Solid() : impl_(std::make_shared<Impl>()) {}
Solid::Solid(std::shared_ptr<const Impl> impl) : impl_(std::move(impl)) {}
Solid::~Solid() = default;
Solid::Solid(const Solid&) = default;
// A moved-from solid is left with a null impl_, which the other methods dereference, so it may
// only be assigned to or destroyed.
Solid::Solid(Solid&&) noexcept = default;
Solid& Solid::operator=(const Solid&) = default;
Solid& Solid::operator=(Solid&&) noexcept = default;

Solid Solid::fromMesh(const SolidMesh& in)
{
    return Solid(attempt([&]() -> std::shared_ptr<const Impl> {
        const size_t nv = in.positions.size() / 3;
        const size_t nt = in.triangles.size() / 3;
        auto impl = std::make_shared<Impl>();
        impl->exact = true;
        if (nt == 0)
            return impl; // the empty solid
        EMesh& mesh = impl->mesh;
        mesh.reserve(nv, nt * 3 / 2, nt);
        std::vector<VIndex> vs(nv);
        for (size_t i = 0; i < nv; ++i) {
            const double* p = &in.positions[3 * i];
            // Infinity and NaN have no exact value, so they are turned away before a point is made
            // from them.
            if (!std::isfinite(p[0]) || !std::isfinite(p[1]) || !std::isfinite(p[2]))
                return failed();
            vs[i] = mesh.add_vertex(EPoint(p[0], p[1], p[2]));
        }
        IdMap ids = idMap(mesh);
        uint64_t next = 0;
        for (size_t t = 0; t < nt; ++t) {
            const uint64_t* tri = &in.triangles[3 * t];
            // The range has to be checked before the indices are used on vs; a repeated index
            // would give a triangle without area.
            if (tri[0] >= nv || tri[1] >= nv || tri[2] >= nv || tri[0] == tri[1] || tri[1] == tri[2] ||
                tri[0] == tri[2])
                return failed();
            FIndex f = mesh.add_face(vs[tri[0]], vs[tri[1]], vs[tri[2]]);
            if (f == EMesh::null_face())
                return failed();
            // Without ids, each triangle is a face of its own, numbered by position; otherwise
            // there must be one id per triangle. next ends one above the largest id: ids 4, 9, 2
            // take it through 5, 10 and 10, and batchSubtract gives that number to its cut faces.
            const uint64_t id = in.faceIds.empty() ? t : in.faceIds[t];
            ids[f] = id;
            next = std::max(next, id + 1);
        }
        // Unreferenced input vertices are dropped: they are not part of the solid.
        for (VIndex v : mesh.vertices())
            if (mesh.is_isolated(v))
                mesh.remove_vertex(v);
        // Compacting renumbers the vertices, so the indices in vs must not be used after this. The
        // face ids are a property of the mesh and move with it.
        mesh.collect_garbage();
        // The order matters: the volume test expects a closed surface, and || stops at the first
        // failure, so it is not run on an open or self-crossing one. An inside-out mesh is
        // rejected afterwards rather than flipped.
        if (!CGAL::is_closed(mesh) || PMP::does_self_intersect(mesh) || !PMP::does_bound_a_volume(mesh))
            return failed();
        if (!PMP::is_outward_oriented(mesh))
            return failed();
        impl->nextFaceId = next;
        measure(*impl);
        return impl;
    }));
}

SolidMesh Solid::toMesh() const
{
    SolidMesh out;
    const Impl& impl = *impl_;
    if (!impl.exact) {
        for (const P3& p : impl.points)
            out.positions.insert(out.positions.end(), p.begin(), p.end());
        for (const Tri& t : impl.tris) {
            out.triangles.insert(out.triangles.end(), t.begin(), t.end());
            out.faceIds.push_back(0);
        }
        return out;
    }
    const EMesh& mesh = impl.mesh;
    // Live vertices are numbered from 0 in the order they are written, so triangles refer to
    // places in the output even if the mesh's own indices have gaps.
    std::vector<uint64_t> index(mesh.num_vertices(), 0);
    out.positions.reserve(3 * mesh.number_of_vertices());
    uint64_t next = 0;
    for (VIndex v : mesh.vertices()) {
        index[v.idx()] = next++;
        const P3 p = toDouble(mesh.point(v));
        out.positions.insert(out.positions.end(), p.begin(), p.end());
    }
    auto ids = mesh.property_map<FIndex, uint64_t>("f:id");
    out.triangles.reserve(3 * mesh.number_of_faces());
    out.faceIds.reserve(mesh.number_of_faces());
    for (FIndex f : mesh.faces()) {
        for (VIndex v : CGAL::vertices_around_face(mesh.halfedge(f), mesh))
            out.triangles.push_back(index[v.idx()]);
        out.faceIds.push_back(ids.second ? ids.first[f] : 0);
    }
    return out;
}

// Vertices are stored as bottom ring, top ring, bottom centre, top centre. With 4 segments the
// rings are 0 to 3 and 4 to 7 and the centres 8 and 9. At j = 3, k wraps to 0, which gives the
// side triangles (3, 0, 4) and (3, 4, 7), the bottom one (8, 0, 3) and the top one (9, 7, 4).
Solid Solid::cylinder(double height, double bottomRadius, double topRadius, int segments)
{
    if (topRadius < 0)
        topRadius = bottomRadius;
    const int n = std::max(3, segments);
    std::vector<P3> pts;
    std::vector<Tri> tris;
    for (int level = 0; level < 2; ++level) {
        const double r = level == 0 ? bottomRadius : topRadius;
        const double z = level == 0 ? 0.0 : height;
        for (int j = 0; j < n; ++j) {
            const double a = 2.0 * std::numbers::pi * j / n;
            pts.push_back({r * std::cos(a), r * std::sin(a), z});
        }
    }
    const uint32_t bottom = static_cast<uint32_t>(pts.size());
    pts.push_back({0, 0, 0});
    pts.push_back({0, 0, height});
    const uint32_t top = bottom + 1;
    const uint32_t un = static_cast<uint32_t>(n);
    for (uint32_t j = 0; j < un; ++j) {
        const uint32_t k = (j + 1) % un;
        tris.push_back({j, k, un + k});
        tris.push_back({j, un + k, un + j});
        tris.push_back({bottom, k, j});
        tris.push_back({top, un + j, un + k});
    }
    return Solid(fromDoubles(std::move(pts), std::move(tris)));
}

Solid Solid::sphere(double radius, int segments)
{
    const int n = std::max(3, segments);
    // Bands are bounded by rings - 1 circles of vertices and the two poles. With n = 8 there are 4
    // bands and 3 circles, at latitudes -45, 0 and 45 degrees, so 2 + 3 * 8 = 26 vertices.
    const int rings = std::max(2, (n + 1) / 2); // latitude bands
    std::vector<P3> pts;
    std::vector<Tri> tris;
    pts.push_back({0, 0, -radius});
    for (int i = 1; i < rings; ++i) {
        const double theta = std::numbers::pi * i / rings - std::numbers::pi / 2;
        const double z = radius * std::sin(theta);
        const double rr = radius * std::cos(theta);
        for (int j = 0; j < n; ++j) {
            const double a = 2.0 * std::numbers::pi * j / n;
            pts.push_back({rr * std::cos(a), rr * std::sin(a), z});
        }
    }
    pts.push_back({0, 0, radius});
    const uint32_t un = static_cast<uint32_t>(n);
    const uint32_t top = static_cast<uint32_t>(pts.size() - 1);
    // Circle 0 is the lowest one; the 1 skips the south pole at index 0, and j wraps so that the
    // last segment joins the first.
    auto ring = [&](int i, uint32_t j) { return 1 + static_cast<uint32_t>(i) * un + j % un; };
    for (uint32_t j = 0; j < un; ++j) {
        tris.push_back({0, ring(0, j + 1), ring(0, j)});
        tris.push_back({top, ring(rings - 2, j), ring(rings - 2, j + 1)});
        // The poles' fans cover the first and last band; this fills the bands between neighbouring
        // circles with two triangles per segment. With only 2 bands there is one circle and the
        // loop does not run.
        for (int i = 0; i + 1 < rings - 1; ++i) {
            tris.push_back({ring(i, j), ring(i, j + 1), ring(i + 1, j + 1)});
            tris.push_back({ring(i, j), ring(i + 1, j + 1), ring(i + 1, j)});
        }
    }
    return Solid(fromDoubles(std::move(pts), std::move(tris)));
}

// The polygon may run in either direction, since fromDoubles turns the faces outward. For (0, 0),
// (2, 0), (2, 3), (0, 3) and 4 segments, first is 0, 1, 5, 9, which makes 10 vertices, and the
// edges give 4, 8, 4 and 0 triangles.
Solid Solid::revolve(const std::vector<std::array<double, 2>>& polygon, int segments)
{
    const int n = std::max(3, segments);
    // Drop repeated consecutive points (also across the closing edge).
    std::vector<std::array<double, 2>> poly;
    // A negative radius is moved onto the axis, so (-1, 5) becomes (0, 5).
    for (const auto& p : polygon)
        if (poly.empty() || poly.back() != p)
            poly.push_back({std::max(0.0, p[0]), p[1]});
    while (poly.size() > 1 && poly.front() == poly.back())
        poly.pop_back();
    if (poly.size() < 3)
        return Solid(failed());
    std::vector<P3> pts;
    std::vector<uint32_t> first(poly.size());
    for (size_t i = 0; i < poly.size(); ++i) {
        first[i] = static_cast<uint32_t>(pts.size());
        // A point on the axis does not move when revolved, so it gets one vertex instead of n
        // coinciding ones; at returns that vertex for every j.
        if (poly[i][0] <= 0) {
            pts.push_back({0, 0, poly[i][1]});
            continue;
        }
        for (int j = 0; j < n; ++j) {
            const double a = 2.0 * std::numbers::pi * j / n;
            pts.push_back({poly[i][0] * std::cos(a), poly[i][0] * std::sin(a), poly[i][1]});
        }
    }
    auto at = [&](size_t i, int j) { return poly[i][0] <= 0 ? first[i] : first[i] + static_cast<uint32_t>(j % n); };
    std::vector<Tri> tris;
    for (size_t i = 0; i < poly.size(); ++i) {
        const size_t k = (i + 1) % poly.size();
        const bool onAxisI = poly[i][0] <= 0;
        const bool onAxisK = poly[k][0] <= 0;
        // An edge lying along the axis sweeps no surface.
        if (onAxisI && onAxisK)
            continue;
        for (int j = 0; j < n; ++j) {
            // Each segment is a quad split in two. Where one end is on the axis, two corners of
            // one half are the same vertex, so that half is left out and a single triangle
            // remains.
            if (!onAxisI)
                tris.push_back({at(i, j), at(i, j + 1), at(k, j + 1)});
            if (!onAxisK)
                tris.push_back({at(i, j), at(k, j + 1), at(k, j)});
        }
    }
    return Solid(fromDoubles(std::move(pts), std::move(tris)));
}

// The result is a double solid whatever the input was, so the ids of single faces are not kept. A
// failed solid is handed back unchanged, status included.
Solid Solid::transform(const std::array<double, 12>& m) const
{
    if (impl_->status != 0)
        return *this;
    auto impl = std::make_shared<Impl>();
    impl->nextFaceId = impl_->nextFaceId;
    if (impl_->exact) {
        // Rounded once into doubles; only cutters, never the stock, are moved.
        const SolidMesh mesh = toMesh();
        for (size_t i = 0; i < mesh.positions.size(); i += 3)
            impl->points.push_back({mesh.positions[i], mesh.positions[i + 1], mesh.positions[i + 2]});
        for (size_t i = 0; i < mesh.triangles.size(); i += 3)
            impl->tris.push_back({static_cast<uint32_t>(mesh.triangles[i]), static_cast<uint32_t>(mesh.triangles[i + 1]),
                                  static_cast<uint32_t>(mesh.triangles[i + 2])});
    } else {
        impl->points = impl_->points;
        impl->tris = impl_->tris;
    }
    for (P3& p : impl->points) {
        // All three rows need the old coordinates, while p is overwritten row by row.
        const P3 q = p;
        for (int r = 0; r < 3; ++r)
            p[r] = m[4 * r] * q[0] + m[4 * r + 1] * q[1] + m[4 * r + 2] * q[2] + m[4 * r + 3];
    }
    return Solid(std::move(impl));
}

Solid Solid::translate(double x, double y, double z) const
{
    // The offsets sit in the last column, at places 3, 7 and 11: with x = 5 a point at x = 1 moves
    // to 1 + 5 = 6.
    return transform({1, 0, 0, x, 0, 1, 0, y, 0, 0, 1, z});
}

Solid Solid::hull(const std::vector<Solid>& solids)
{
    return Solid(attempt([&]() -> std::shared_ptr<const Impl> {
        std::vector<IK::Point_3> input;
        auto impl = std::make_shared<Impl>();
        for (const Solid& s : solids) {
            // One failed input fails the whole hull, while too few or flat points further down
            // give a valid empty solid.
            if (s.impl_->status != 0)
                return failed();
            for (const P3& p : pointsOf(*s.impl_))
                input.emplace_back(p[0], p[1], p[2]);
        }
        if (input.size() < 4)
            return impl;
        // The hull is the link of the triangulation's infinite vertex. (The quickhull of this
        // library version trips its own checks on the many coplanar points of swept cylinders.)
        using Triangulation = CGAL::Triangulation_3<IK>;
        const Triangulation tr(input.begin(), input.end());
        if (tr.dimension() < 3)
            return impl; // flat or degenerate: no volume
        // Faces are turned outward against a point inside the hull; interior points are dropped.
        double centre[3] = {0, 0, 0};
        // The average of all the vertices lies inside the hull, because by now they are known not
        // to share one plane. Dividing each term keeps the running sum small.
        for (auto v = tr.finite_vertices_begin(); v != tr.finite_vertices_end(); ++v) {
            centre[0] += v->point().x() / static_cast<double>(tr.number_of_vertices());
            centre[1] += v->point().y() / static_cast<double>(tr.number_of_vertices());
            centre[2] += v->point().z() / static_cast<double>(tr.number_of_vertices());
        }
        const IK::Point_3 inside(centre[0], centre[1], centre[2]);
        std::map<Triangulation::Vertex_handle, uint32_t> index;
        // Numbers a vertex when a hull face first uses it, so points that no face touches never
        // enter the result.
        auto indexOf = [&](Triangulation::Vertex_handle v) {
            auto [it, added] = index.emplace(v, static_cast<uint32_t>(impl->points.size()));
            if (added)
                impl->points.push_back({v->point().x(), v->point().y(), v->point().z()});
            return it->second;
        };
        std::vector<Triangulation::Cell_handle> cells;
        tr.incident_cells(tr.infinite_vertex(), std::back_inserter(cells));
        for (const auto& c : cells) {
            // Each of these cells has the infinite vertex and one hull face opposite it. The other
            // three corners follow by counting on modulo 4: inf = 2 gives 3, 0 and 1.
            const int inf = c->index(tr.infinite_vertex());
            Triangulation::Vertex_handle v[3] = {c->vertex((inf + 1) & 3), c->vertex((inf + 2) & 3),
                                                 c->vertex((inf + 3) & 3)};
            // POSITIVE means that the inner point lies on the side the face's normal points to, so
            // two corners are swapped. COPLANAR leaves the outward side undecided, hence the
            // failure.
            const CGAL::Orientation o = CGAL::orientation(v[0]->point(), v[1]->point(), v[2]->point(), inside);
            if (o == CGAL::COPLANAR)
                return failed();
            if (o == CGAL::POSITIVE)
                std::swap(v[1], v[2]);
            impl->tris.push_back({indexOf(v[0]), indexOf(v[1]), indexOf(v[2])});
        }
        impl->nextFaceId = 1;
        return impl;
    }));
}

namespace {

// a := a op b, both exact, with face ids carried along. Answers false when the library could not
// produce a valid solid.
enum class Op { Union, Difference };

// Both meshes are modified: a receives the result, and b is cut along the intersection as well, so
// its content is not to be reused. Without prune the new points keep their lazy form, and a later
// call on the mesh has to settle them.
bool corefine(EMesh& a, EMesh& b, Op op, bool prune = true)
{
    FaceIdVisitor visitor;
    visitor.a = &a;
    visitor.b = &b;
    visitor.aIds = idMap(a);
    visitor.bIds = idMap(b);
    const auto params = PMP::parameters::visitor(visitor);
    const bool ok = op == Op::Union ? PMP::corefine_and_compute_union(a, b, a, params, PMP::parameters::default_values(), params)
                                    : PMP::corefine_and_compute_difference(a, b, a, params, PMP::parameters::default_values(), params);
    if (!ok)
        return false;
    // The operation leaves removed elements in storage; compacting first also means that pruning
    // visits just the final vertices.
    a.collect_garbage();
    if (prune)
        pruneLazy(a);
    return true;
}

// Looks at the faces only, so a failed solid counts as empty here. Callers that must tell the two
// apart test status first.
bool emptyImpl(const Impl& impl) { return impl.exact ? impl.mesh.is_empty() || impl.mesh.number_of_faces() == 0 : impl.tris.empty(); }

} // namespace

Solid Solid::unite(const Solid& other) const
{
    if (impl_->status != 0 || other.impl_->status != 0)
        return Solid(failed());
    // An empty operand returns the other solid as it is, without conversion, so the result may
    // still be in doubles and keep its face ids. A real union gives every face id 0.
    if (emptyImpl(*other.impl_))
        return *this;
    if (emptyImpl(*impl_))
        return other;
    return Solid(attempt([&]() -> std::shared_ptr<const Impl> {
        auto impl = std::make_shared<Impl>();
        impl->exact = true;
        impl->mesh = toExact(*impl_, 0);
        EMesh b = toExact(*other.impl_, 0);
        if (!corefine(impl->mesh, b, Op::Union))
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
    // A single failed cut fails the whole subtraction, so no result is returned with a cut
    // silently left out.
    for (const Solid& c : cuts)
        if (c.impl_->status != 0)
            return Solid(failed());
    if (stock.isEmpty())
        return stock;
    return Solid(attempt([&]() -> std::shared_ptr<const Impl> {
        // New faces of this subtraction carry one fresh id.
        const uint64_t cutId = stock.impl_->nextFaceId;
        std::vector<EMesh> level;
        for (const Solid& c : cuts)
            if (!emptyImpl(*c.impl_))
                level.push_back(toExact(*c.impl_, cutId));
        if (level.empty())
            return stock.impl_;
        // A balanced union tree keeps every union small; the stock is corefined only once.
        while (level.size() > 1) {
            // Neighbours are joined pairwise and an odd last one moves up unchanged, so 5 cuts
            // become 3, then 2, then 1 after four unions.
            std::vector<EMesh> next;
            for (size_t i = 0; i + 1 < level.size(); i += 2) {
                // Intermediate unions stay lazy: only the final stock needs settled coordinates.
                if (!corefine(level[i], level[i + 1], Op::Union, false))
                    return failed();
                next.push_back(std::move(level[i]));
            }
            if (level.size() % 2)
                next.push_back(std::move(level.back()));
            level = std::move(next);
        }
        auto impl = std::make_shared<Impl>();
        impl->exact = true;
        // Works on a copy, as other solids may share the stock's Impl. The mesh is taken directly
        // and not through toExact, which would overwrite the ids, so the stock has to be an exact
        // solid.
        impl->mesh = stock.impl_->mesh;
        if (!corefine(impl->mesh, level.front(), Op::Difference))
            return failed();
        impl->nextFaceId = cutId + 1;
        measure(*impl);
        return impl;
    }));
}

SolidBox Solid::boundingBox() const
{
    // Covers failed solids too, and guards the read of points[0] below.
    if (isEmpty())
        return {};
    if (impl_->exact)
        return impl_->box;
    SolidBox box{impl_->points[0], impl_->points[0]};
    for (const P3& p : impl_->points)
        for (int a = 0; a < 3; ++a) {
            box.min[a] = std::min(box.min[a], p[a]);
            box.max[a] = std::max(box.max[a], p[a]);
        }
    return box;
}

double Solid::volume() const
{
    if (isEmpty())
        return 0.0;
    // Exact solids return the value stored by measure; double ones are summed anew on each call.
    return impl_->exact ? impl_->volume : signedVolume(impl_->points, impl_->tris);
}

bool Solid::isEmpty() const { return impl_->status != 0 || emptyImpl(*impl_); }

int Solid::status() const { return impl_->status; }

} // namespace velmo::mesh
