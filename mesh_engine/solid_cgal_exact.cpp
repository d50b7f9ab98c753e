// Helpers shared by the exact side of Solid: conversions between the exact mesh and doubles, and
// the measuring of an exact solid.
#include "mesh_engine/solid_cgal.h"

#include <algorithm>
#include <stdexcept>

namespace velmo::mesh {

IdMap idMap(EMesh& mesh)
{
    // Where the mesh already has a map named "f:id", the library returns that one with its values;
    // the default 0 only fills a newly made map.
    return mesh.add_property_map<FIndex, uint64_t>("f:id", 0).first;
}

P3 toDouble(const EPoint& p)
{
    // From the interval approximation the point already holds: the same doubles as rounding each
    // coordinate, without building a lazy number for it.
    const auto& a = CGAL::approx(p);
    return {CGAL::to_double(a.x()), CGAL::to_double(a.y()), CGAL::to_double(a.z())};
}

std::vector<P3> pointsOf(const Impl& impl)
{
    if (!impl.exact)
        return impl.points;
    const EMesh& mesh = meshOf(impl);
    std::vector<P3> out;
    out.reserve(mesh.number_of_vertices());
    for (VIndex v : mesh.vertices())
        out.push_back(toDouble(mesh.point(v)));
    return out;
}

bool emptyImpl(const Impl& impl)
{
    // An exact mesh can still hold vertices after its last face is gone, so the faces are counted
    // too.
    return impl.exact ? meshOf(impl).is_empty() || meshOf(impl).number_of_faces() == 0 : impl.tris.empty();
}

EMesh toExact(const Impl& impl, uint64_t faceId)
{
    if (impl.exact) {
        // A copy, so that collecting garbage and relabelling the faces leave impl's own mesh as it
        // was.
        EMesh mesh = meshOf(impl);
        // The library's algorithms size their tables by the live elements.
        mesh.collect_garbage();
        IdMap ids = idMap(mesh);
        for (FIndex f : mesh.faces())
            ids[f] = faceId;
        return mesh;
    }
    EMesh mesh;
    // Each triangle has three edges and a closed surface shares each between two, so 12 triangles
    // reserve 18 edges.
    mesh.reserve(impl.points.size(), impl.tris.size() * 3 / 2, impl.tris.size());
    std::vector<VIndex> vs;
    vs.reserve(impl.points.size());
    for (const P3& p : impl.points)
        vs.push_back(mesh.add_vertex(EPoint(p[0], p[1], p[2])));
    IdMap ids = idMap(mesh);
    for (const Tri& t : impl.tris) {
        FIndex f = mesh.add_face(vs[t[0]], vs[t[1]], vs[t[2]]);
        // The library refuses a face that would give an edge a second face on the same side.
        if (f == EMesh::null_face())
            throw std::runtime_error("non-manifold solid");
        ids[f] = faceId;
    }
    return mesh;
}

// Asking for the exact value makes a lazy coordinate evaluate itself and let go of the operands it
// was built from, so chains of constructions stop growing.
void pruneLazy(EMesh& mesh, const std::vector<VIndex>& vertices)
{
    for (VIndex v : vertices)
        CGAL::exact(mesh.point(v));
}

void measure(Impl& impl)
{
    const EMesh& mesh = meshOf(impl);
    std::vector<P3> pts;
    // Sized by num_vertices, which counts removed slots too: with 10 slots and 2 removed, v.idx()
    // can still be 9 while pts holds 8 points.
    std::vector<uint32_t> index(mesh.num_vertices(), 0);
    pts.reserve(mesh.number_of_vertices());
    for (VIndex v : mesh.vertices()) {
        index[v.idx()] = static_cast<uint32_t>(pts.size());
        pts.push_back(toDouble(mesh.point(v)));
    }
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
    // Moving a closed surface keeps its volume, and coordinates near zero lose less to rounding.
    // The box is taken before the shift, so it stays in place.
    for (P3& p : pts)
        for (int a = 0; a < 3; ++a)
            p[a] -= box.min[a];
    std::vector<Tri> tris;
    tris.reserve(mesh.number_of_faces());
    for (FIndex f : mesh.faces()) {
        Tri t{};
        int k = 0;
        for (VIndex v : CGAL::vertices_around_face(mesh.halfedge(f), mesh))
            if (k < 3)
                t[k++] = index[v.idx()];
        tris.push_back(t);
    }
    impl.box = box;
    impl.volume = signedVolume(pts, tris);
}

} // namespace velmo::mesh
