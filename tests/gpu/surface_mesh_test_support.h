// The surface mesh's report and its read-back, shared by the surface mesh tests.
#pragma once

#include <GL/gl.h>
#include <gtest/gtest.h>

#include <cstdint>

#include "testing/lattice_model.h"
#include "velmo_toolpath.h"

namespace velmo::test {

// The 19 values tp_dexel_surface_mesh reports.
struct MeshReport {
    double v[19] = {};
    double operator[](int i) const { return v[i]; }
};

inline MeshReport meshReport(DexelStock* stock, int type = 0)
{
    MeshReport r;
    EXPECT_EQ(tp_dexel_surface_mesh(stock, type, r.v, 19), 1) << tp_dexel_error();
    return r;
}

// The served level's mesh, sized by its report.
inline QuadMesh readSurfaceMesh(DexelStock* stock)
{
    const MeshReport r = meshReport(stock);
    QuadMesh m;
    const auto vertices = static_cast<std::uint64_t>(r[1]);
    const auto quads = static_cast<std::uint64_t>(r[8]);
    m.positions.assign(4 * vertices, 0.0f);
    m.normals.assign(vertices, 0);
    m.indices.assign(4 * quads, -1);
    EXPECT_EQ(
        tp_dexel_read_surface_mesh(stock, m.positions.data(), m.normals.data(), vertices, m.indices.data(), quads),
        1);
    return m;
}

// Orthographic view from the front (machine -y): x from left to right across, z from 0 to top up.
inline void orthoFrontView(double left, double right, double top)
{
    glMatrixMode(GL_PROJECTION);
    glLoadIdentity();
    glOrtho(left, right, 0.0, top, -1.0, 400.0);
    glMatrixMode(GL_MODELVIEW);
    glLoadIdentity();
}

// Back to the identity projection and model view the fixture starts from.
inline void resetView()
{
    glMatrixMode(GL_PROJECTION);
    glLoadIdentity();
    glMatrixMode(GL_MODELVIEW);
    glLoadIdentity();
}

} // namespace velmo::test
