// Removal of the corners a cut leaves where they shape nothing.
//
// Corefinement puts a corner wherever a cut line crosses an edge of the other surface, and most of
// those edges are only diagonals of a flat region: the corner then lies in the middle of a straight
// cut line, or, after later cuts, inside a flat region. Such a corner is made from the corners of
// the diagonal it crossed, so its exact coordinates are longer than theirs, and a later cut over
// the same place builds on it again: left alone, the numbers grow with every generation of cuts and
// every predicate on them gets slower. A corner where three or more planes meet is fixed by those
// planes, which all come from input doubles, so its reduced coordinates stay short. Removing the
// others keeps the coordinates short and the surface small, and changes no point of the solid.
#include "mesh_engine/solid_cgal.h"

#include <CGAL/boost/graph/Euler_operations.h>

#include <vector>

namespace velmo::mesh {

namespace {

using HIndex = EMesh::Halfedge_index;

// How the two faces beside a halfedge meet.
enum class Seam {
    Flat, // in one plane, with one id
    Bent, // in two planes
    Ids,  // in one plane, with two ids
};

// On a surface free of self-intersections two neighbours in one plane cannot overlap, so they face
// the same way and neither is degenerate: the plane and the ids decide.
Seam seamAt(const EMesh& m, const IdMap& ids, HIndex h)
{
    const HIndex o = m.opposite(h);
    if (!CGAL::coplanar(m.point(m.source(h)), m.point(m.target(h)), m.point(m.target(m.next(h))),
                        m.point(m.target(m.next(o)))))
        return Seam::Bent;
    return ids[m.face(h)] == ids[m.face(o)] ? Seam::Flat : Seam::Ids;
}

// The halfedges from v to the corners it may be merged into: every neighbour when all its faces
// form one flat region, the two ends of the straight line through v when they form two; none
// otherwise.
std::vector<HIndex> mergeTargets(const EMesh& m, const IdMap& ids, VIndex v)
{
    std::vector<HIndex> spokes;
    std::vector<HIndex> seams;
    bool bent = false;
    for (HIndex h : CGAL::halfedges_around_source(v, m)) {
        spokes.push_back(h);
        const Seam seam = seamAt(m, ids, h);
        if (seam != Seam::Flat) {
            seams.push_back(h);
            bent = bent || seam == Seam::Bent;
            if (seams.size() > 2)
                return {};
        }
    }
    if (seams.empty())
        return spokes;
    if (seams.size() != 2)
        return {};
    // Both seams bound both regions. Where the regions lie in two planes, both seams lie on the
    // line the planes meet in; in one plane they are straight only if they line up.
    const EPoint& x = m.point(m.target(seams[0]));
    const EPoint& y = m.point(m.target(seams[1]));
    if ((!bent && !CGAL::collinear(x, m.point(v), y)) ||
        !CGAL::collinear_are_strictly_ordered_along_line(x, m.point(v), y))
        return {};
    return seams;
}

// Whether moving v onto the far end of h keeps every other face of v in its plane the same way
// round and of positive area. Each face then covers part of what v's faces covered, and together
// they cover all of it once: the same surface without v.
bool mergeKeepsFaces(const EMesh& m, HIndex h)
{
    const VIndex v = m.source(h);
    const VIndex x = m.target(h);
    const EPoint& pv = m.point(v);
    const EPoint& px = m.point(x);
    for (HIndex s : CGAL::halfedges_around_source(v, m)) {
        // The face (v, a, b) of the halfedge v -> a.
        const VIndex a = m.target(s);
        const VIndex b = m.target(m.next(s));
        if (a == x || b == x)
            continue;
        if (CGAL::coplanar_orientation(m.point(a), m.point(b), pv, px) != CGAL::POSITIVE)
            return false;
    }
    return CGAL::Euler::does_satisfy_link_condition(m.edge(h), m);
}

enum class Outcome { Removed, Needed, Blocked };

Outcome removeCorner(EMesh& m, const IdMap& ids, VIndex v)
{
    const std::vector<HIndex> targets = mergeTargets(m, ids, v);
    for (HIndex h : targets)
        if (mergeKeepsFaces(m, h)) {
            const EPoint target = m.point(m.target(h));
            // The library keeps one end of the edge and may pick v: it then takes the far end's place.
            const VIndex kept = CGAL::Euler::collapse_edge(m.edge(h), m);
            m.point(kept) = target;
            return Outcome::Removed;
        }
    return targets.empty() ? Outcome::Needed : Outcome::Blocked;
}

} // namespace

void removeNeedlessCorners(EMesh& mesh, const std::vector<VIndex>& candidates)
{
    const IdMap ids = mesh.property_map<FIndex, uint64_t>("f:id").first;
    std::vector<VIndex> pending = candidates;
    // Whether a corner is needed depends only on the planes and ids around it, which removals
    // keep. Removing a corner can open a way to remove a neighbour that had none; what is left
    // blocked after a round that removed nothing stays.
    for (bool removed = true; removed && !pending.empty();) {
        removed = false;
        std::vector<VIndex> blocked;
        for (VIndex v : pending) {
            if (mesh.is_removed(v))
                continue;
            switch (removeCorner(mesh, ids, v)) {
            case Outcome::Removed:
                removed = true;
                break;
            case Outcome::Blocked:
                blocked.push_back(v);
                break;
            case Outcome::Needed:
                break;
            }
        }
        pending = std::move(blocked);
    }
}

} // namespace velmo::mesh
