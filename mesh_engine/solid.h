// The triangle-solid operations the engine needs, behind one small value type. The engine never
// sees the geometry library: everything it does to a solid goes through this interface.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <vector>

namespace velmo::mesh {

// A triangle mesh as the host exchanges it: 3 doubles per vertex, 3 indices and one face id per
// triangle (face ids may be empty).
struct SolidMesh {
    std::vector<double> positions;
    std::vector<uint64_t> triangles;
    std::vector<uint64_t> faceIds;
};

struct SolidBox {
    std::array<double, 3> min{0, 0, 0};
    std::array<double, 3> max{0, 0, 0};
};

// Immutable closed triangle solid; copies share their data. Operations never throw for geometric
// failures: the result carries a non-zero status instead (allocation failures still throw).
class Solid {
public:
    Solid();
    ~Solid();
    Solid(const Solid&);
    Solid(Solid&&) noexcept;
    Solid& operator=(const Solid&);
    Solid& operator=(Solid&&) noexcept;

    // Imports a closed, consistently outward oriented, self-intersection free mesh; coordinates
    // are kept exactly from here on. Faces that only rounding made degenerate or crossing are
    // mended first (see toValidMesh); anything else that is not a solid surface fails.
    static Solid fromMesh(const SolidMesh& mesh);
    // Vertex positions rounded to doubles, every live vertex once, faces with their ids.
    SolidMesh toMesh() const;
    // toMesh, mended where rounding folded the surface, so that the mesh is itself a valid solid
    // (closed, outward, free of self-intersections in double arithmetic) that fromMesh takes back
    // unchanged. False when no such mesh could be made.
    bool toValidMesh(SolidMesh& out) const;

    // Upright cylinder from z = 0 to z = height; a negative top radius means the bottom radius.
    static Solid cylinder(double height, double bottomRadius, double topRadius, int segments);
    // Sphere centred at the origin with its vertices on the radius.
    static Solid sphere(double radius, int segments);
    // Revolves one polygon of (radius, z) points about the z axis through 360 degrees.
    static Solid revolve(const std::vector<std::array<double, 2>>& polygon, int segments);

    // Row-major 3 x 4 matrix applied to every vertex.
    Solid transform(const std::array<double, 12>& matrix) const;
    Solid translate(double x, double y, double z) const;
    static Solid hull(const std::vector<Solid>& solids);
    // Whether b lies strictly between a and c on one straight line, decided exactly.
    static bool straightBetween(const std::array<double, 3>& a, const std::array<double, 3>& b,
                                const std::array<double, 3>& c);
    Solid unite(const Solid& other) const;
    // stock minus every cut, as one operation.
    static Solid batchSubtract(const Solid& stock, const std::vector<Solid>& cuts);

    SolidBox boundingBox() const; // all zero for an empty solid
    double volume() const;
    bool isEmpty() const;
    int status() const; // 0 when the solid is valid

    struct Impl;

private:
    explicit Solid(std::shared_ptr<const Impl> impl);
    std::shared_ptr<const Impl> impl_;
};

} // namespace velmo::mesh
