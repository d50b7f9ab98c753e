// Small stocks and moves shared by the triangle-solid engine tests.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "velmo_mesh_engine.h"

namespace meshtest {

// Builds small stocks and moves and hands them to the engine's C interface, with a scoped owner
// for the engine handle.
struct BoxMesh {
    std::vector<double> positions;
    std::vector<uint64_t> triangles;
};

// An axis-aligned box with outward-facing triangles.
inline BoxMesh box(double x0, double y0, double z0, double x1, double y1, double z1)
{
    BoxMesh m;
    // Corners 0 to 3 go round the bottom and 4 to 7 lie above them in the same order.
    m.positions = {x0, y0, z0, x1, y0, z0, x1, y1, z0, x0, y1, z0, x0, y0, z1, x1, y0, z1, x1, y1, z1, x0, y1, z1};
    // Facing outward needs x0 < x1, y0 < y1 and z0 < z1; the first triangle, 0 2 1, then points
    // down.
    m.triangles = {0, 2, 1, 0, 3, 2, 4, 5, 6, 4, 6, 7, 0, 1, 5, 0, 5, 4,
                   1, 2, 6, 1, 6, 5, 2, 3, 7, 2, 7, 6, 3, 0, 4, 3, 4, 7};
    return m;
}

inline int setBox(MeshEngine* e, const BoxMesh& m, double tolerance = 0.1)
{
    return mesh_set_stock(e, m.positions.data(), m.positions.size() / 3, m.triangles.data(), m.triangles.size() / 3,
                          nullptr, tolerance);
}

inline MeshMotionRecord move(std::array<double, 3> a, std::array<double, 3> b, int32_t cutter = 1, double p0 = 0,
                             double p1 = 1)
{
    // Zeroing first leaves the axis at (0, 0, 1) once its third component is set.
    MeshMotionRecord r{};
    r.startParam = p0;
    r.endParam = p1;
    for (int i = 0; i < 3; ++i) {
        r.start[i] = a[i];
        r.end[i] = b[i];
    }
    r.axis[2] = 1;
    r.cutterId = cutter;
    return r;
}

struct Engine {
    MeshEngine* e = mesh_create();
    Engine() = default;
    // A copy would destroy the same handle twice.
    Engine(const Engine&) = delete;
    Engine& operator=(const Engine&) = delete;
    ~Engine() { mesh_destroy(e); }
    operator MeshEngine*() const { return e; }
};

} // namespace meshtest
