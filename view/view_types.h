// Display records of the toolpath view: machine meshes with their feature lines, the machine scene
// that holds them, and the 4 x 4 GL matrices of the host's transforms.
#pragma once

#include <cstdint>
#include <vector>

struct PathVertex;

namespace velmo {

// Column-major 4 x 4 identity, the default of every host transform.
inline constexpr float kIdentityMatrix[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};

} // namespace velmo

// One mesh vertex as the mesh's GL buffer holds it (28-byte stride): stored frame.
struct MeshVertex {
    float position[3] = {0.0f, 0.0f, 0.0f};
    float normal[3] = {0.0f, 0.0f, 0.0f}; // not normalised by the view
    std::uint8_t color[4] = {0, 0, 0, 0};
};
static_assert(sizeof(MeshVertex) == 28);

// The sharp and open edges of a mesh, drawn as thin dark lines over its faces.
struct FeatureLines {
    std::vector<PathVertex> vertices; // two per line
    std::uint32_t buffer = 0;         // GL buffer name, 0 until the first draw
    bool dirty = true;                // the list must be uploaded again
};

// A machine model (table, head, fixture, clamp, target part) in the stored frame.
struct MachineMesh {
    std::vector<MeshVertex> vertices; // three per triangle
    FeatureLines featureLines;
    bool selected = false;
    std::uint32_t buffer = 0; // GL buffer of the vertices, filled once at the first draw
    float transform[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1}; // column-major, stored frame
    bool compare = false;
    float compareTransform[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1}; // row-major, machine frame
    std::uint64_t serial = 0; // new for every set of vertices: the compare target's key
};

// The host's machine models and the fixture transform that places the path and the stock on them.
struct MachineScene {
    std::vector<MachineMesh> machineMeshes;
    bool machineMeshesVisible = true;
    float fixtureMatrix[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1}; // column-major, stored frame
    bool fixtureOn = false;
};
