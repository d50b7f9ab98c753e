// A CPU model of the surface mesh lattice of a dexel grid: which lattice points hold material, the
// lattice quads between them, and each surface cell's vertex at the mean of its edge crossings
// (sharp edges off), with or without the tri-dexel side grids. Used to check the GPU extraction
// read-back.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace velmo::test {

struct LatticeQuad {
    std::array<int, 3> point; // edge start
    int axis = 0;
    bool lowInside = false;
};

// One tri-dexel side grid as read back: width x height columns of 16 floats, ends along its axis.
struct SideColumns {
    int width = 0;
    int height = 0;
    std::vector<float> spans;
    std::vector<std::uint32_t> counts;
};

struct LatticeModel {
    int dims[3] = {};
    int fine[3] = {};
    int stride = 1;
    float origin[3] = {};
    float maximum[3] = {};
    float pitch = 0.0f;
    std::vector<float> spans; // 16 floats per column
    std::vector<std::uint32_t> counts;
    // The side grids, columns along x over (y, z) and along y over (z, x); empty when off.
    std::vector<SideColumns> sides;

    // Grid as the stock holds it, seen at lattice stride 1 << level.
    LatticeModel(int nx, int ny, const float min[3], const float max[3], float pitch, std::vector<float> spans,
                 std::vector<std::uint32_t> counts, int level);

    // With side grids, x and y edges cross at their span ends; the lattice takes their z cells.
    void setSides(SideColumns alongX, SideColumns alongY);

    float centreAt(int axis, int i) const;
    bool inside(int i, int j, int k) const;
    std::vector<LatticeQuad> quads() const;
    // The four cells around a lattice quad's edge, in quad order.
    std::array<std::array<int, 3>, 4> cells(const LatticeQuad& q) const;
    // The cell's vertex at the mean of its crossings.
    std::array<float, 3> cellMean(const std::array<int, 3>& cell) const;

private:
    // The span end of a kind nearest the middle of (low, high] in column (u, v) of grid g (0 and 1
    // the side grids, 2 the Z grid), given in lattice coordinates of that grid; the middle without one.
    float crossing(int g, int u, int v, bool upper, float low, float high) const;
};

// A quad mesh as read back: positions (4 floats a vertex) and four indices a quad.
struct QuadMesh {
    std::vector<float> positions;
    std::vector<std::uint32_t> normals;
    std::vector<std::int32_t> indices;
    std::array<float, 3> at(std::int32_t v) const
    {
        return {positions[4 * v], positions[4 * v + 1], positions[4 * v + 2]};
    }
    std::size_t quads() const { return indices.size() / 4; }
};

// Signed volume by the divergence theorem, each quad split into two triangles.
double divergenceVolume(const QuadMesh& mesh);
// Every directed edge of every quad matched by its reverse, counting multiplicity.
bool closedAndOriented(const QuadMesh& mesh);
// Whether two meshes hold the same quads, each a set of corner positions matched within tolerance
// (corner order and vertex numbering aside). why: the first difference found, when asked.
bool sameQuads(const QuadMesh& a, const QuadMesh& b, float tolerance, std::string* why = nullptr);

} // namespace velmo::test
