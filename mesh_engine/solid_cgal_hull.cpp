// Convex hull of solids in doubles, the swept solid of a straight move.
#include "mesh_engine/solid_cgal.h"

#include <CGAL/Triangulation_3.h>

#include <iterator>
#include <map>

namespace velmo::mesh {

Solid Solid::hull(const std::vector<Solid>& solids)
{
    return Solid(attempt([&]() -> std::shared_ptr<const Impl> {
        std::vector<IK::Point_3> input;
        auto impl = std::make_shared<Impl>();
        for (const Solid& s : solids) {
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
        for (auto v = tr.finite_vertices_begin(); v != tr.finite_vertices_end(); ++v) {
            centre[0] += v->point().x() / static_cast<double>(tr.number_of_vertices());
            centre[1] += v->point().y() / static_cast<double>(tr.number_of_vertices());
            centre[2] += v->point().z() / static_cast<double>(tr.number_of_vertices());
        }
        const IK::Point_3 inside(centre[0], centre[1], centre[2]);
        std::map<Triangulation::Vertex_handle, uint32_t> index;
        auto indexOf = [&](Triangulation::Vertex_handle v) {
            auto [it, added] = index.emplace(v, static_cast<uint32_t>(impl->points.size()));
            if (added)
                impl->points.push_back({v->point().x(), v->point().y(), v->point().z()});
            return it->second;
        };
        std::vector<Triangulation::Cell_handle> cells;
        tr.incident_cells(tr.infinite_vertex(), std::back_inserter(cells));
        for (const auto& c : cells) {
            const int inf = c->index(tr.infinite_vertex());
            Triangulation::Vertex_handle v[3] = {c->vertex((inf + 1) & 3), c->vertex((inf + 2) & 3),
                                                 c->vertex((inf + 3) & 3)};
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

bool Solid::straightBetween(const std::array<double, 3>& a, const std::array<double, 3>& b,
                            const std::array<double, 3>& c)
{
    const IK::Point_3 pa(a[0], a[1], a[2]), pb(b[0], b[1], b[2]), pc(c[0], c[1], c[2]);
    return CGAL::collinear(pa, pb, pc) && CGAL::collinear_are_strictly_ordered_along_line(pa, pb, pc);
}

} // namespace velmo::mesh
