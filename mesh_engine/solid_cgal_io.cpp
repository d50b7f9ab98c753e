// Import of a host mesh into an exact solid and export of a solid's rounded mesh.
#include "mesh_engine/solid_cgal.h"

#include <CGAL/Polygon_mesh_processing/orientation.h>
#include <CGAL/Polygon_mesh_processing/self_intersections.h>

#include <algorithm>
#include <cmath>

namespace velmo::mesh {

namespace PMP = CGAL::Polygon_mesh_processing;

Solid Solid::fromMesh(const SolidMesh& in)
{
    return Solid(attempt([&]() -> std::shared_ptr<const Impl> {
        const size_t nv = in.positions.size() / 3;
        const size_t nt = in.triangles.size() / 3;
        auto impl = exactImpl();
        if (nt == 0)
            return impl; // the empty solid
        EMesh& mesh = meshOf(*impl);
        mesh.reserve(nv, nt * 3 / 2, nt);
        std::vector<VIndex> vs(nv);
        for (size_t i = 0; i < nv; ++i) {
            const double* p = &in.positions[3 * i];
            if (!std::isfinite(p[0]) || !std::isfinite(p[1]) || !std::isfinite(p[2]))
                return failed();
            vs[i] = mesh.add_vertex(EPoint(p[0], p[1], p[2]));
        }
        IdMap ids = idMap(mesh);
        uint64_t next = 0;
        for (size_t t = 0; t < nt; ++t) {
            const uint64_t* tri = &in.triangles[3 * t];
            if (tri[0] >= nv || tri[1] >= nv || tri[2] >= nv || tri[0] == tri[1] || tri[1] == tri[2] ||
                tri[0] == tri[2])
                return failed();
            FIndex f = mesh.add_face(vs[tri[0]], vs[tri[1]], vs[tri[2]]);
            if (f == EMesh::null_face())
                return failed();
            const uint64_t id = in.faceIds.empty() ? t : in.faceIds[t];
            ids[f] = id;
            next = std::max(next, id + 1);
        }
        // Unreferenced input vertices are dropped: they are not part of the solid.
        for (VIndex v : mesh.vertices())
            if (mesh.is_isolated(v))
                mesh.remove_vertex(v);
        mesh.collect_garbage();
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
    const EMesh& mesh = meshOf(impl);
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

} // namespace velmo::mesh
