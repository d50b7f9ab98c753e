// The double-only side of Solid: primitives, placement, box and volume. It never sees the
// geometry library, so editing it recompiles in seconds.
#include <algorithm>
#include <cmath>
#include <numbers>

#include "mesh_engine/solid_impl.h"

namespace velmo::mesh {

// Each term is a · (b × c), six times the signed volume of the tetrahedron between the triangle
// and the origin; on a closed surface the parts outside cancel. Triangles wound counter-clockwise
// as seen from outside give a positive sum, so the sign also tells the winding. No triangles give
// 0.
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

// The last step of each primitive. The builders only have to wind all their triangles the same
// way: a negative volume means the surface faces inward, and swapping two corners of each triangle
// turns it outward. A cylinder of negative height is put right like this.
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

// Starts with an Impl rather than null, since the methods below read impl_ without checking it.
Solid::Solid() : impl_(std::make_shared<Impl>()) {}
Solid::Solid(std::shared_ptr<const Impl> impl) : impl_(std::move(impl)) {}
Solid::~Solid() = default;
Solid::Solid(const Solid&) = default;
// Moving leaves the source with a null impl_, so afterwards it may only be assigned to or
// destroyed.
Solid::Solid(Solid&&) noexcept = default;
Solid& Solid::operator=(const Solid&) = default;
Solid& Solid::operator=(Solid&&) noexcept = default;

// Makes two rings of n points, then the two cap centres: with n = 4 the bottom ring is 0 to 3, the
// top ring 4 to 7, and the centres are 8 and 9. A negative topRadius stands for bottomRadius.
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
        // The last segment wraps to the first: for n = 4 and j = 3, k is 0 and the side is (3, 0,
        // 4) and (3, 4, 7).
        const uint32_t k = (j + 1) % un;
        tris.push_back({j, k, un + k});
        tris.push_back({j, un + k, un + j});
        tris.push_back({bottom, k, j});
        tris.push_back({top, un + j, un + k});
    }
    return Solid(fromDoubles(std::move(pts), std::move(tris)));
}

// One point at each pole and rings - 1 rings of n points between them. 8 segments give 4 bands and
// 3 rings, at latitudes -45, 0 and 45 degrees: 26 points, the top pole being number 25.
Solid Solid::sphere(double radius, int segments)
{
    const int n = std::max(3, segments);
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
    // Ring 0 lies just above the bottom pole, which is point 0, hence the added 1. The modulo
    // closes the ring: with n = 8, ring(0, 8) is point 1 again.
    auto ring = [&](int i, uint32_t j) { return 1 + static_cast<uint32_t>(i) * un + j % un; };
    for (uint32_t j = 0; j < un; ++j) {
        tris.push_back({0, ring(0, j + 1), ring(0, j)});
        tris.push_back({top, ring(rings - 2, j), ring(rings - 2, j + 1)});
        // Two triangles per segment between neighbouring rings; with rings = 2 there is one ring
        // only, and the caps alone close the solid.
        for (int i = 0; i + 1 < rings - 1; ++i) {
            tris.push_back({ring(i, j), ring(i, j + 1), ring(i + 1, j + 1)});
            tris.push_back({ring(i, j), ring(i + 1, j + 1), ring(i + 1, j)});
        }
    }
    return Solid(fromDoubles(std::move(pts), std::move(tris)));
}

// Turns a closed outline of (radius, height) pairs about the z axis. A point off the axis becomes
// a ring of n points, a point on it stays single. The rectangle (0,0), (2,0), (2,5), (0,5) gives
// 2n + 2 points and 4n triangles, its edge along the axis sweeping no surface.
Solid Solid::revolve(const std::vector<std::array<double, 2>>& polygon, int segments)
{
    const int n = std::max(3, segments);
    // Drop repeated consecutive points (also across the closing edge).
    std::vector<std::array<double, 2>> poly;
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
        if (poly[i][0] <= 0) {
            pts.push_back({0, 0, poly[i][1]});
            continue;
        }
        for (int j = 0; j < n; ++j) {
            const double a = 2.0 * std::numbers::pi * j / n;
            pts.push_back({poly[i][0] * std::cos(a), poly[i][0] * std::sin(a), poly[i][1]});
        }
    }
    // On the axis every j answers the same point; elsewhere j = n wraps to the ring's first point.
    auto at = [&](size_t i, int j) { return poly[i][0] <= 0 ? first[i] : first[i] + static_cast<uint32_t>(j % n); };
    std::vector<Tri> tris;
    for (size_t i = 0; i < poly.size(); ++i) {
        const size_t k = (i + 1) % poly.size();
        const bool onAxisI = poly[i][0] <= 0;
        const bool onAxisK = poly[k][0] <= 0;
        if (onAxisI && onAxisK)
            continue;
        for (int j = 0; j < n; ++j) {
            // Where one end is on the axis, one of the two triangles would have two equal corners,
            // so it is left out.
            if (!onAxisI)
                tris.push_back({at(i, j), at(i, j + 1), at(k, j + 1)});
            if (!onAxisK)
                tris.push_back({at(i, j), at(k, j + 1), at(k, j)});
        }
    }
    return Solid(fromDoubles(std::move(pts), std::move(tris)));
}

// m is three rows of four, the last number of each row being the shift: x becomes m[0]x + m[1]y +
// m[2]z + m[3]. The result gets a new Impl, because the present one may be shared with copies. A
// failed solid is answered as it is, status included.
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
            impl->tris.push_back({static_cast<uint32_t>(mesh.triangles[i]),
                                  static_cast<uint32_t>(mesh.triangles[i + 1]),
                                  static_cast<uint32_t>(mesh.triangles[i + 2])});
    } else {
        impl->points = impl_->points;
        impl->tris = impl_->tris;
    }
    for (P3& p : impl->points) {
        // Each new coordinate needs all three old ones, so they are kept while p is overwritten.
        const P3 q = p;
        for (int r = 0; r < 3; ++r)
            p[r] = m[4 * r] * q[0] + m[4 * r + 1] * q[1] + m[4 * r + 2] * q[2] + m[4 * r + 3];
    }
    return Solid(std::move(impl));
}

Solid Solid::translate(double x, double y, double z) const
{
    return transform({1, 0, 0, x, 0, 1, 0, y, 0, 0, 1, z});
}

SolidBox Solid::boundingBox() const
{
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

// A failed solid gives 0 just like an empty one; a caller that must tell them apart asks status().
double Solid::volume() const
{
    if (isEmpty())
        return 0.0;
    return impl_->exact ? impl_->volume : signedVolume(impl_->points, impl_->tris);
}

bool Solid::isEmpty() const
{
    return impl_->status != 0 || emptyImpl(*impl_);
}

int Solid::status() const
{
    return impl_->status;
}

} // namespace velmo::mesh
