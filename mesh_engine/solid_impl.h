// The representation behind Solid, shared by the files that implement it. It does not include the
// geometry library: the exact surface is held through ExactMesh (solid_cgal.h), so the double-only
// primitives compile without it.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <new>
#include <vector>

#include "mesh_engine/solid.h"

namespace velmo::mesh {

using P3 = std::array<double, 3>;
using Tri = std::array<uint32_t, 3>;

struct ExactMesh; // solid_cgal.h

// A solid is either in doubles (primitives, hulls: cheap to move and hull) or exact (imported
// stock and Boolean results, whose constructed points must never be rounded).
struct Solid::Impl {
    int status = 0;
    bool exact = false;
    std::vector<P3> points;
    std::vector<Tri> tris;
    std::shared_ptr<ExactMesh> mesh; // set exactly when exact is
    uint64_t nextFaceId = 0;         // first id not used by any face
    // Box and volume of an exact solid, measured once when it is made.
    SolidBox box;
    double volume = 0;
};

using Impl = Solid::Impl;

inline std::shared_ptr<Impl> failed()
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
        throw;
    } catch (...) {
        return failed();
    }
}

double signedVolume(const std::vector<P3>& pts, const std::vector<Tri>& tris);
// A double solid from its triangles, turned outward when they face inward.
std::shared_ptr<Impl> fromDoubles(std::vector<P3> pts, std::vector<Tri> tris);

enum class MeshCheck { Valid, Repaired, Invalid };

// Checks a triangle mesh in doubles (indices in range, no repeated corner, finite positions) as a
// solid surface: manifold, closed, bounding a volume, outward, and neither degenerate nor crossing
// itself in double arithmetic. Degenerate and crossing faces of the kind rounding makes are mended
// in place (Repaired: the mesh is rewritten, live vertices only, face ids kept); Invalid leaves the
// mesh as it was. rounded flags the vertices whose positions were rounded: only faces near them
// can have been folded. Null means any face may be.
MeshCheck makeValidSolidMesh(SolidMesh& mesh, const std::vector<uint8_t>* rounded);

// Whether two triangles surely meet nowhere but in their shared corners, decided in doubles with
// margins far above the rounding error of the doubles; false means it takes exact arithmetic to
// tell. shared is 0, 1 or 2; the shared corners come first in both, in the same order.
bool trianglesSurelyApart(const std::array<P3, 3>& a, const std::array<P3, 3>& b, int shared);

// Defined with the exact helpers (solid_cgal_exact.cpp).
// The vertices of a solid in doubles (exact points rounded).
std::vector<P3> pointsOf(const Impl& impl);
bool emptyImpl(const Impl& impl);

} // namespace velmo::mesh
