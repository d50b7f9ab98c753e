// Import of a host mesh into an exact solid and export of a solid's rounded mesh.
#include "mesh_engine/solid_cgal.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace velmo::mesh {

Solid Solid::fromMesh(const SolidMesh& input)
{
    return Solid(attempt([&]() -> std::shared_ptr<const Impl> {
        auto impl = exactImpl();
        if (input.triangles.size() < 3)
            return impl; // the empty solid
        const size_t nv = input.positions.size() / 3;
        // The surface leaves the engine as floats, and volumes of corners beyond them overflow.
        for (double c : input.positions)
            if (!(std::fabs(c) <= std::numeric_limits<float>::max()))
                return failed();
        for (size_t t = 0; t + 2 < input.triangles.size(); t += 3) {
            const uint64_t* tri = &input.triangles[t];
            if (tri[0] >= nv || tri[1] >= nv || tri[2] >= nv || tri[0] == tri[1] || tri[1] == tri[2] ||
                tri[0] == tri[2])
                return failed();
        }
        // The checks run in doubles, where the input lives: exact predicates on its coordinates
        // decide exactly what they would decide on the exact mesh, only faster.
        SolidMesh in = input;
        if (makeValidSolidMesh(in, nullptr) == MeshCheck::Invalid)
            return failed();
        const size_t nt = in.triangles.size() / 3;
        EMesh& mesh = meshOf(*impl);
        mesh.reserve(in.positions.size() / 3, nt * 3 / 2, nt);
        // Unreferenced input vertices are dropped: they are not part of the solid.
        std::vector<VIndex> vs(in.positions.size() / 3, EMesh::null_vertex());
        auto vertexOf = [&](uint64_t i) {
            if (vs[i] == EMesh::null_vertex())
                vs[i] = mesh.add_vertex(
                    EPoint(in.positions[3 * i], in.positions[3 * i + 1], in.positions[3 * i + 2]));
            return vs[i];
        };
        IdMap ids = idMap(mesh);
        uint64_t next = 0;
        for (size_t t = 0; t < nt; ++t) {
            const uint64_t* tri = &in.triangles[3 * t];
            const FIndex f = mesh.add_face(vertexOf(tri[0]), vertexOf(tri[1]), vertexOf(tri[2]));
            if (f == EMesh::null_face())
                return failed();
            const uint64_t id = in.faceIds.empty() ? t : in.faceIds[t];
            ids[f] = id;
            next = std::max(next, id + 1);
        }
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

namespace {

bool isDouble(const EK::FT& c)
{
    const std::pair<double, double> range = CGAL::to_interval(c);
    return range.first == range.second;
}

} // namespace

bool Solid::toValidMesh(SolidMesh& out) const
{
    out = toMesh();
    if (!impl_->exact || out.triangles.empty())
        return true;
    // Only faces at a vertex that rounding moved can have been folded; the exact solid was valid.
    const EMesh& mesh = meshOf(*impl_);
    std::vector<uint8_t> rounded;
    rounded.reserve(mesh.number_of_vertices());
    bool any = false;
    for (VIndex v : mesh.vertices()) {
        // The coordinates are settled to their exact values, which also tightens their intervals:
        // a coordinate that is a double has an interval of that one double.
        const EPoint& p = mesh.point(v);
        const bool moved = !isDouble(p.x()) || !isDouble(p.y()) || !isDouble(p.z());
        rounded.push_back(moved ? 1 : 0);
        any = any || moved;
    }
    if (!any)
        return true;
    try {
        return makeValidSolidMesh(out, &rounded) != MeshCheck::Invalid;
    } catch (const std::bad_alloc&) {
        throw;
    } catch (...) {
        return false;
    }
}

} // namespace velmo::mesh
