// Convex hull of solids in doubles, the swept solid of a straight move.
#include "mesh_engine/solid_cgal.h"

#include <CGAL/Triangulation_3.h>

#include <algorithm>
#include <iterator>
#include <map>
#include <numeric>
#include <utility>

namespace velmo::mesh {

namespace {

// A flat facet of the hull comes out as the triangulation's handling of coplanar points gives it,
// with every point in the facet a corner: a cutter's cap becomes a fan about its centre. Where
// consecutive sweeps share a cutter copy, its cap can be a facet of both hulls, and every triangle
// of one fan meets every triangle of the other at the centre; those coplanar pairs, the slowest
// case of corefinement, took most of such a union. Each flat facet is therefore triangulated anew
// from its rim alone, as a zig-zag strip from its lexicographically smallest corner: each
// triangle meets only its few neighbours, one polygon always gives the same triangles, and no
// corner lies inside a facet, as such corners shape nothing (a swept cylinder keeps about half of
// its corners). A facet whose strip would hold a degenerate triangle (three corners on one side)
// keeps its triangles. (Rounds of ears along the rim, tried as well, made wavy rows slower.)
void stripFlatFacets(std::vector<P3>& points, std::vector<Tri>& tris)
{
    const auto point = [&](uint32_t i) { return IK::Point_3(points[i][0], points[i][1], points[i][2]); };
    const auto count = static_cast<uint32_t>(tris.size());
    // Directed edges by their first corner: edge k of triangle t runs from tris[t][k] to tris[t][k + 1].
    std::vector<uint32_t> first(points.size() + 1, 0);
    for (const Tri& t : tris)
        for (uint32_t v : t)
            ++first[v + 1];
    for (size_t v = 0; v < points.size(); ++v)
        first[v + 1] += first[v];
    std::vector<std::pair<uint32_t, uint32_t>> edges(first.back()); // (second corner, triangle)
    {
        std::vector<uint32_t> fill(first.begin(), first.end() - 1);
        for (uint32_t t = 0; t < count; ++t)
            for (int k = 0; k < 3; ++k)
                edges[fill[tris[t][k]]++] = {tris[t][(k + 1) % 3], t};
    }
    const auto triangleOf = [&](uint32_t a, uint32_t b) {
        for (uint32_t i = first[a]; i < first[a + 1]; ++i)
            if (edges[i].first == b)
                return edges[i].second;
        return UINT32_MAX; // not reached on a closed hull
    };
    std::vector<uint32_t> parent(count);
    std::iota(parent.begin(), parent.end(), 0u);
    const auto root = [&](uint32_t t) {
        while (parent[t] != t)
            t = parent[t] = parent[parent[t]];
        return t;
    };
    for (uint32_t t = 0; t < count; ++t)
        for (int k = 0; k < 3; ++k) {
            const uint32_t u = triangleOf(tris[t][(k + 1) % 3], tris[t][k]);
            if (u == UINT32_MAX || u <= t)
                continue;
            const uint32_t far = tris[u][0] + tris[u][1] + tris[u][2] - tris[t][k] - tris[t][(k + 1) % 3];
            if (CGAL::coplanar(point(tris[t][0]), point(tris[t][1]), point(tris[t][2]), point(far)))
                parent[root(u)] = root(t);
        }
    std::vector<uint32_t> facetOf(count);
    for (uint32_t t = 0; t < count; ++t)
        facetOf[t] = root(t);
    std::vector<uint32_t> order(count);
    std::iota(order.begin(), order.end(), 0u);
    std::stable_sort(order.begin(), order.end(), [&](uint32_t x, uint32_t y) { return facetOf[x] < facetOf[y]; });
    std::vector<Tri> out;
    out.reserve(tris.size());
    std::vector<std::pair<uint32_t, uint32_t>> next; // the facet's rim edges, by first corner
    std::vector<uint32_t> rim;
    std::vector<Tri> strip;
    for (size_t begin = 0, end = 0; begin < count; begin = end) {
        const uint32_t facet = facetOf[order[begin]];
        for (end = begin + 1; end < count && facetOf[order[end]] == facet;)
            ++end;
        const auto keep = [&]() {
            for (size_t i = begin; i < end; ++i)
                out.push_back(tris[order[i]]);
        };
        if (end - begin < 2) {
            keep();
            continue;
        }
        // The facet's rim, each edge in the direction its triangle gives it: a convex polygon
        // turning positively about the outward normal.
        next.clear();
        for (size_t i = begin; i < end; ++i)
            for (int k = 0; k < 3; ++k) {
                const uint32_t a = tris[order[i]][k], b = tris[order[i]][(k + 1) % 3];
                const uint32_t across = triangleOf(b, a);
                if (across == UINT32_MAX || facetOf[across] != facet)
                    next.emplace_back(a, b);
            }
        std::sort(next.begin(), next.end());
        const auto sameStart = [](const auto& x, const auto& y) { return x.first == y.first; };
        if (next.size() < 3 || std::adjacent_find(next.begin(), next.end(), sameStart) != next.end()) {
            keep();
            continue;
        }
        const auto successor = [&](uint32_t v) {
            const auto it = std::lower_bound(next.begin(), next.end(), std::pair<uint32_t, uint32_t>{v, 0});
            return it != next.end() && it->first == v ? it->second : UINT32_MAX;
        };
        uint32_t start = next.front().first;
        for (const auto& edge : next)
            if (points[edge.first] < points[start])
                start = edge.first;
        rim.assign(1, start);
        for (uint32_t v = successor(start); v != start && v != UINT32_MAX && rim.size() < next.size();
             v = successor(v))
            rim.push_back(v);
        if (rim.size() != next.size() || successor(rim.back()) != start) {
            keep();
            continue;
        }
        strip.assign(1, {rim[0], rim[1], rim.back()});
        for (size_t left = 1, right = rim.size() - 1; left + 1 < right;) {
            if (strip.size() % 2)
                strip.push_back({rim[left], rim[left + 1], rim[right]}), ++left;
            else
                strip.push_back({rim[left], rim[right - 1], rim[right]}), --right;
        }
        if (std::any_of(strip.begin(), strip.end(),
                        [&](const Tri& t) { return CGAL::collinear(point(t[0]), point(t[1]), point(t[2])); })) {
            keep();
            continue;
        }
        out.insert(out.end(), strip.begin(), strip.end());
    }
    // Corners no triangle uses any more go; the others keep their order.
    std::vector<uint32_t> index(points.size(), UINT32_MAX);
    for (const Tri& t : out)
        for (uint32_t v : t)
            index[v] = 0;
    std::vector<P3> used;
    for (size_t i = 0; i < points.size(); ++i)
        if (index[i] == 0) {
            index[i] = static_cast<uint32_t>(used.size());
            used.push_back(points[i]);
        }
    for (Tri& t : out)
        for (uint32_t& v : t)
            v = index[v];
    points = std::move(used);
    tris = std::move(out);
}

} // namespace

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
        stripFlatFacets(impl->points, impl->tris);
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
