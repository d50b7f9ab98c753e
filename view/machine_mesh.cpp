/*
 * Turns host triangle lists into meshes in the stored frame, where host (x, y, z) becomes (x, z,
 * -y), and finds the edges worth drawing as lines. Building a mesh converts its vertices first and
 * then extracts the lines from the converted copy, so both share one frame. Edges are matched by
 * quantised end points in a hash map, since the triangles share no indices. GL buffers for the
 * lines are made lazily at the first draw and refilled while the dirty flag is set. Transforms
 * from the host go through the same change of axes, so they fit the stored vertices.
 */
#include "view/machine_mesh.h"

#include <GL/gl.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <unordered_map>
#include <utility>

#include "gpu/dexel/compare/compare_style.h"
#include "gpu/gl/gl_entries.h"
#include "view/frame_render.h"

namespace velmo {

namespace {

struct EdgeKeyHasher {
    std::size_t operator()(const EdgeKey& key) const { return static_cast<std::size_t>(edgeKeyHash(key)); }
};

// What is known of one edge after its first triangle. Later triangles are compared with
// firstNormal alone, and the line keeps the first triangle's vertices, so its colour comes from
// there too.
struct EdgeEntry {
    std::uint32_t count = 1;
    bool sharp = false;
    double firstNormal[3] = {0.0, 0.0, 0.0};
    PathVertex line[2];
};

// Faces whose normals differ by more than 30 degrees meet at a sharp edge.
constexpr double kSharpCosine = 0.866025403784;

// Darkens the face colour to 18 percent so the line stands out from its own face: 200 becomes 36.
// Alpha is kept.
PathVertex lineVertex(const MeshVertex& v)
{
    PathVertex p;
    p.x = v.position[0];
    p.y = v.position[1];
    p.z = v.position[2];
    p.r = static_cast<std::uint8_t>(v.color[0] * 0.18);
    p.g = static_cast<std::uint8_t>(v.color[1] * 0.18);
    p.b = static_cast<std::uint8_t>(v.color[2] * 0.18);
    p.a = v.color[3];
    return p;
}

bool validIndex(const ToolpathView& view, int index)
{
    return index >= 0 && static_cast<std::size_t>(index) < view.machines.machineMeshes.size();
}

} // namespace

// A host translation of 10 along Z arrives in m[11] and ends up in out[13], the stored Y. The
// result is built in a local array, so out is written only after all of m has been read.
void hostMatrixToGl(const float m[12], float out[16])
{
    // S [R | t] S^-1 with S: (x, y, z) -> (x, z, -y), written column by column.
    const float gl[16] = {m[0],  m[8],  -m[4], 0.0f, m[2], m[10], -m[6], 0.0f,
                          -m[1], -m[9], m[5],  0.0f, m[3], m[11], -m[7], 1.0f};
    std::memcpy(out, gl, sizeof(gl));
}

// Hashes the eight bytes of each value, lowest first, and folds the result into h. The fold
// depends on the order of the values, so both triangles at an edge must put its ends in the same
// order to get the same hash.
std::uint64_t edgeKeyHash(const EdgeKey& key)
{
    std::uint64_t h = 0;
    for (const std::int64_t value : key) {
        const auto bits = static_cast<std::uint64_t>(value);
        std::uint64_t v = 14695981039346656037ull;
        for (int byte = 0; byte < 8; ++byte) {
            v ^= (bits >> (8 * byte)) & 0xFFu;
            v *= 1099511628211ull;
        }
        h ^= v + 2654435769ull + (h << 6) + (h >> 2);
    }
    return h;
}

void viewExtractFeatureLines(const MeshVertex* vertices, std::size_t count, FeatureLines& lines,
                             bool includeBoundary)
{
    // Cleared before any early return, so a mesh that yields no lines cannot keep the old ones.
    lines.vertices.clear();
    lines.dirty = true;
    if (count == 0)
        return;

    double lo[3];
    double hi[3];
    for (int a = 0; a < 3; ++a) {
        lo[a] = std::numeric_limits<double>::infinity();
        hi[a] = -std::numeric_limits<double>::infinity();
    }
    for (std::size_t i = 0; i < count; ++i) {
        for (int a = 0; a < 3; ++a) {
            const double c = vertices[i].position[a];
            if (!std::isfinite(c))
                return; // a mesh with a broken coordinate is drawn without lines
            lo[a] = std::min(lo[a], c);
            hi[a] = std::max(hi[a], c);
        }
    }
    const double extent = std::max({hi[0] - lo[0], hi[1] - lo[1], hi[2] - lo[2]});
    // The grid step for matching vertices: extent 100 gives 1e-5, and extents up to 10 use the
    // floor of 1e-6. An extent divided by its step is therefore at most about 1e7, which llround
    // handles easily.
    const double q = std::max(1e-7 * extent, 1e-6);

    // Measured from the lower corner, so the keys are small and not negative even for a mesh far
    // from the origin.
    auto vertexKey = [&](const MeshVertex& v, std::int64_t* key) {
        for (int a = 0; a < 3; ++a)
            key[a] = std::llround((static_cast<double>(v.position[a]) - lo[a]) / q);
    };

    std::unordered_map<EdgeKey, EdgeEntry, EdgeKeyHasher> edges;
    edges.max_load_factor(1.0f);
    edges.reserve(count);

    // Takes whole triangles only; one or two vertices left over at the end are ignored.
    for (std::size_t t = 0; t + 2 < count; t += 3) {
        const MeshVertex* tri = vertices + t;
        double e1[3];
        double e2[3];
        for (int a = 0; a < 3; ++a) {
            e1[a] = static_cast<double>(tri[1].position[a]) - tri[0].position[a];
            e2[a] = static_cast<double>(tri[2].position[a]) - tri[0].position[a];
        }
        double n[3] = {e1[1] * e2[2] - e1[2] * e2[1], e1[2] * e2[0] - e1[0] * e2[2], e1[0] * e2[1] - e1[1] * e2[0]};
        const double length = std::sqrt(n[0] * n[0] + n[1] * n[1] + n[2] * n[2]);
        // The length of the cross product is twice the triangle's area. A sliver this small has no
        // reliable normal, and dividing by a length of zero would spread NaN into the comparisons.
        if (length <= q * q)
            continue;
        for (double& c : n)
            c /= length;
        for (int i = 0; i < 3; ++i) {
            const MeshVertex& va = tri[i];
            const MeshVertex& vb = tri[(i + 1) % 3];
            std::int64_t ka[3];
            std::int64_t kb[3];
            vertexKey(va, ka);
            vertexKey(vb, kb);
            // Both ends fell on the same grid point, so there is no edge to record.
            if (std::equal(ka, ka + 3, kb))
                continue;
            EdgeKey key;
            // The smaller end goes first. Neighbouring triangles usually run along a shared edge
            // in opposite directions, and without this order they would make two different keys.
            const bool aFirst = std::lexicographical_compare(ka, ka + 3, kb, kb + 3);
            std::copy(aFirst ? ka : kb, (aFirst ? ka : kb) + 3, key.begin());
            std::copy(aFirst ? kb : ka, (aFirst ? kb : ka) + 3, key.begin() + 3);
            auto [it, added] = edges.try_emplace(key);
            EdgeEntry& entry = it->second;
            if (!added) {
                ++entry.count;
                const double dot = n[0] * entry.firstNormal[0] + n[1] * entry.firstNormal[1] +
                                   n[2] * entry.firstNormal[2];
                // The absolute value ignores the winding: a coplanar neighbour wound the other way
                // gives -1 and still counts as smooth.
                if (std::fabs(dot) < kSharpCosine)
                    entry.sharp = true;
                continue;
            }
            std::copy(n, n + 3, entry.firstNormal);
            entry.line[0] = lineVertex(va);
            entry.line[1] = lineVertex(vb);
        }
    }
    // The map has no defined order, so neither have the lines; each edge adds exactly two
    // vertices.
    for (const auto& [key, entry] : edges) {
        if (entry.sharp || (includeBoundary && entry.count == 1)) {
            lines.vertices.push_back(entry.line[0]);
            lines.vertices.push_back(entry.line[1]);
        }
    }
}

void viewDrawFeatureLines(FeatureLines& lines)
{
    if (lines.vertices.empty())
        return;
    // The saved groups cover the blend, enable, depth and line width changes made below, so the
    // caller's state returns at the pop.
    glPushAttrib(GL_COLOR_BUFFER_BIT | GL_ENABLE_BIT | GL_DEPTH_BUFFER_BIT | GL_LINE_BIT);
    glPushClientAttrib(GL_CLIENT_VERTEX_ARRAY_BIT);
    glDisable(GL_LIGHTING);
    glDisableClientState(GL_NORMAL_ARRAY);
    glEnable(GL_DEPTH_TEST);
    // Lines lie exactly on the edges of faces already drawn, so equal depth has to pass.
    glDepthFunc(GL_LEQUAL);
    // Blended lines test depth but do not write it, so they cannot hide what is drawn later.
    glDepthMask(GL_FALSE);
    glEnable(GL_BLEND);
    glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
    glLineWidth(1.0f);
    if (lines.buffer == 0)
        glApi.genBuffers(1, &lines.buffer);
    glApi.bindBuffer(GL_ARRAY_BUFFER, lines.buffer);
    // The upload happens only after an extraction; an unchanged mesh reuses its buffer on each
    // frame.
    if (lines.dirty) {
        glApi.bufferData(GL_ARRAY_BUFFER, static_cast<GLsizeiptr>(lines.vertices.size() * sizeof(PathVertex)),
                         lines.vertices.data(), GL_STATIC_DRAW);
        viewUploadCounters.featureLineVertices += lines.vertices.size();
        lines.dirty = false;
    }
    glEnableClientState(GL_VERTEX_ARRAY);
    glEnableClientState(GL_COLOR_ARRAY);
    glVertexPointer(3, GL_FLOAT, sizeof(PathVertex), nullptr);
    // With a buffer bound the pointer is a byte offset: the colour follows three floats of 4 bytes
    // each.
    glColorPointer(4, GL_UNSIGNED_BYTE, sizeof(PathVertex), reinterpret_cast<const void*>(12));
    // The limit is the largest even number an int holds, so the count never splits a pair of line
    // ends.
    glDrawArrays(GL_LINES, 0, static_cast<GLsizei>(std::min<std::size_t>(lines.vertices.size(), 2147483646u)));
    glPopClientAttrib();
    glPopAttrib();
    // A buffer left bound would turn later client memory pointers into offsets.
    glApi.bindBuffer(GL_ARRAY_BUFFER, 0);
}

void deleteMachineMeshBuffers(MachineMesh& mesh)
{
    if (mesh.buffer != 0)
        glApi.deleteBuffers(1, &mesh.buffer);
    if (mesh.featureLines.buffer != 0)
        glApi.deleteBuffers(1, &mesh.featureLines.buffer);
    // Zeroed so that a second call deletes nothing and a later draw creates a new line buffer.
    mesh.buffer = 0;
    mesh.featureLines.buffer = 0;
}

// The normals take the same change of axes as the positions. It is a pure rotation, so their
// length and the winding of the triangles survive.
MachineMesh buildMachineMesh(const MeshInputVertex* vertices, std::size_t count, std::uint32_t color)
{
    MachineMesh mesh;
    mesh.serial = nextCompareSerial();
    mesh.vertices.resize(count);
    for (std::size_t i = 0; i < mesh.vertices.size(); ++i) {
        const MeshInputVertex& in = vertices[i];
        MeshVertex& out = mesh.vertices[i];
        out.position[0] = in.x;
        out.position[1] = in.z;
        out.position[2] = -in.y;
        out.normal[0] = in.nx;
        out.normal[1] = in.nz;
        out.normal[2] = -in.ny;
        out.color[0] = static_cast<std::uint8_t>(color >> 24);
        out.color[1] = static_cast<std::uint8_t>((color >> 16) & 255u);
        out.color[2] = static_cast<std::uint8_t>((color >> 8) & 255u);
        out.color[3] = static_cast<std::uint8_t>(color & 255u);
    }
    viewExtractFeatureLines(mesh.vertices.data(), mesh.vertices.size(), mesh.featureLines, true);
    return mesh;
}

int addMachineMesh(ToolpathView& view, MachineMesh&& mesh)
{
    if (view.machines.machineMeshes.size() >= static_cast<std::size_t>(std::numeric_limits<int>::max()))
        return -1;
    view.machines.machineMeshes.push_back(std::move(mesh));
    return static_cast<int>(view.machines.machineMeshes.size() - 1);
}

void clearMachineMeshes(ToolpathView& view)
{
    // The buffer names live in the meshes, so this has to come before the list is cleared.
    if (glContextCurrent() && loadGlBufferEntries()) {
        for (MachineMesh& mesh : view.machines.machineMeshes)
            deleteMachineMeshBuffers(mesh);
    }
    view.machines.machineMeshes.clear();
}

void setMachineSelected(ToolpathView& view, int index, bool selected)
{
    if (validIndex(view, index))
        view.machines.machineMeshes[static_cast<std::size_t>(index)].selected = selected;
}

void setMachineTransform(ToolpathView& view, int index, const float matrix[12])
{
    if (validIndex(view, index))
        hostMatrixToGl(matrix, view.machines.machineMeshes[static_cast<std::size_t>(index)].transform);
}

// The matrix is stored even when the fixture is switched off. The pick grid is marked dirty on
// each call, without comparing the old transform.
void setFixtureTransform(ToolpathView& view, const float matrix[12], bool on)
{
    hostMatrixToGl(matrix, view.machines.fixtureMatrix);
    view.machines.fixtureOn = on;
    view.drawn.pickGridDirty = true;
}

} // namespace velmo
