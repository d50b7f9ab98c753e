/*
 * Builds stock from a triangle mesh by running a compute program over the columns of the grid. The
 * triangle list is checked, sorted into a bounding-box tree and uploaded beside it; the dispatch
 * then covers every cell of the bound grid. Ready side grids get the same treatment with an
 * axis-rotated copy of the mesh. The main grid decides the result, while a failed side grid only
 * causes the side grids to be freed.
 */
#include <algorithm>
#include <cmath>
#include <utility>

#include "gpu/dexel/dexel_stock.h"
#include "gpu/gl/gl_entries.h"
#include "gpu/programs/shader_manager.h"
#include "gpu/programs/shader_texts.h"

namespace velmo {
namespace {

// What one 128 MiB storage block holds of 48-byte records.
constexpr std::size_t maxCarveRecords = 134217728 / 48;
// Two million records of 48 bytes take 96,000,000 bytes, so a mesh at this limit still fits the
// block of 134,217,728.
constexpr std::size_t maxCarveTriangles = 2000000;

// bufferData copies the bytes, so the caller's vector may go as soon as this returns.
GlBuffer uploadStatic(const void* data, std::size_t bytes)
{
    GlBuffer buffer = GlBuffer::create();
    glApi.bindBuffer(GL_SHADER_STORAGE_BUFFER, buffer.get());
    glApi.bufferData(GL_SHADER_STORAGE_BUFFER, static_cast<GLsizeiptr>(bytes), data, GL_STATIC_DRAW);
    glApi.bindBuffer(GL_SHADER_STORAGE_BUFFER, 0);
    return buffer;
}

} // namespace

// Appends the node for triangles[first, end) and returns its index, reordering the triangles so
// that each leaf owns a contiguous run. The range must not be empty, since its first corner seeds
// the box.
int buildTriangleHierarchy(std::vector<GpuTriangle>& triangles, std::vector<GpuNode>& nodes, std::size_t first,
                           std::size_t end)
{
    GpuNode node{};
    for (int k = 0; k < 3; ++k) {
        node.lo[k] = triangles[first].a[k];
        node.hi[k] = triangles[first].a[k];
    }
    for (std::size_t i = first; i < end; ++i)
        for (const float* corner : {triangles[i].a, triangles[i].b, triangles[i].c})
            for (int k = 0; k < 3; ++k) {
                node.lo[k] = std::min(node.lo[k], corner[k]);
                node.hi[k] = std::max(node.hi[k], corner[k]);
            }
    const int index = static_cast<int>(nodes.size());
    nodes.push_back(node);
    // Nine triangles split into 4 and 5; eight or fewer stay together as a leaf.
    if (end - first > 8) {
        // Carve rays are vertical: only X and Y are worth splitting.
        const int axis = node.hi[0] - node.lo[0] >= node.hi[1] - node.lo[1] ? 0 : 1;
        const std::size_t mid = (first + end) / 2;
        // The corner sum is three times the centroid coordinate, which orders the triangles just
        // as the centroid would.
        auto key = [axis](const GpuTriangle& t) { return t.a[axis] + t.b[axis] + t.c[axis]; };
        // Only the split at the median matters, not a full sort. Both halves are non-empty even
        // when all keys are equal, so the recursion ends.
        std::nth_element(triangles.begin() + static_cast<std::ptrdiff_t>(first),
                         triangles.begin() + static_cast<std::ptrdiff_t>(mid),
                         triangles.begin() + static_cast<std::ptrdiff_t>(end),
                         [&](const GpuTriangle& l, const GpuTriangle& r) { return key(l) < key(r); });
        const int left = buildTriangleHierarchy(triangles, nodes, first, mid);
        const int right = buildTriangleHierarchy(triangles, nodes, mid, end);
        // The recursion has grown the vector since this node was pushed, so it is reached by
        // index, not by a kept reference.
        nodes[static_cast<std::size_t>(index)].meta[0] = left;
        nodes[static_cast<std::size_t>(index)].meta[1] = right;
    } else {
        nodes[static_cast<std::size_t>(index)].meta[2] = static_cast<std::int32_t>(first);
        nodes[static_cast<std::size_t>(index)].meta[3] = static_cast<std::int32_t>(end - first);
    }
    return index;
}

// Takes the triangles by value because the tree build reorders them. The two output buffers are
// assigned only on success.
bool dexelCarveGrid(DexelStock& s, const SideGrid* side, std::vector<GpuTriangle> triangles, GLuint program,
                    GlBuffer& outTriangles, GlBuffer& outNodes)
{
    std::vector<GpuNode> nodes;
    // A binary tree with non-empty leaves over n triangles has at most 2n - 1 nodes.
    nodes.reserve(2 * triangles.size());
    buildTriangleHierarchy(triangles, nodes, 0, triangles.size());
    if (nodes.size() > maxCarveRecords || triangles.size() > maxCarveRecords)
        return false;
    GlBuffer triangleBuffer = uploadStatic(triangles.data(), triangles.size() * sizeof(GpuTriangle));
    GlBuffer nodeBuffer = uploadStatic(nodes.data(), nodes.size() * sizeof(GpuNode));
    std::int64_t cells = 0;
    if (side) {
        dexelBindSideGrid(s, *side, program);
        cells = static_cast<std::int64_t>(side->width) * side->height;
    } else {
        dexelBindGrid(s, program);
        cells = static_cast<std::int64_t>(s.grid.nx) * s.grid.ny;
    }
    glApi.bindBufferBase(GL_SHADER_STORAGE_BUFFER, 5, triangleBuffer.get());
    glApi.bindBufferBase(GL_SHADER_STORAGE_BUFFER, 6, nodeBuffer.get());
    // One group per 256 cells, rounded up: 1000 cells need 4 groups.
    glApi.dispatchCompute(static_cast<GLuint>((cells + 255) / 256), 1, 1);
    glApi.memoryBarrier(GL_SHADER_STORAGE_BARRIER_BIT);
    glApi.bindBufferBase(GL_SHADER_STORAGE_BUFFER, 5, 0);
    glApi.bindBufferBase(GL_SHADER_STORAGE_BUFFER, 6, 0);
    glApi.useProgram(0);
    if (glErrorPending())
        return false;
    outTriangles = std::move(triangleBuffer);
    outNodes = std::move(nodeBuffer);
    return true;
}

// Reads nine floats per triangle and checks them all before the first change to the stock.
bool dexelInitializeMesh(DexelStock& s, const float* input, std::size_t count)
{
    if (s.grid.nx == 0 || !input || count < 1 || count > maxCarveTriangles)
        return false;
    std::vector<GpuTriangle> triangles(count);
    for (std::size_t i = 0; i < count; ++i) {
        const float* t = input + i * 9;
        // A NaN would break the strict ordering that nth_element needs.
        for (int k = 0; k < 9; ++k)
            if (!std::isfinite(t[k]))
                return false;
        GpuTriangle& g = triangles[i];
        for (int k = 0; k < 3; ++k) {
            g.a[k] = t[k];
            g.b[k] = t[3 + k];
            g.c[k] = t[6 + k];
        }
        g.a[3] = g.b[3] = g.c[3] = 0.0f;
    }
    // Each side grid's column axis becomes the copy's Z.
    std::vector<GpuTriangle> rotated[2];
    // The copies are made here because the main carve below takes the triangles away.
    if (s.sideGridsReady) {
        for (int a = 0; a < 2; ++a) {
            rotated[a] = triangles;
            for (GpuTriangle& t : rotated[a])
                for (float* corner : {t.a, t.b, t.c}) {
                    const float c[3] = {corner[0], corner[1], corner[2]};
                    // For a = 0 the corner (x, y, z) becomes (y, z, x), for a = 1 it becomes (z,
                    // x, y). Both are cyclic, so the winding is kept.
                    corner[0] = c[(a + 1) % 3];
                    corner[1] = c[(a + 2) % 3];
                    corner[2] = c[a];
                }
        }
    }
    if (!s.carveProgram)
        s.carveProgram = GlProgram(
            compileShaderProgram(std::string(glsl::columns::carve).c_str(), GL_COMPUTE_SHADER, nullptr));
    const GLuint program = s.carveProgram.get();
    if (!program)
        return false;
    // An older error would otherwise be taken for a failure of the carve.
    drainGlErrors();
    GlBuffer meshTriangles;
    GlBuffer meshNodes;
    if (!dexelCarveGrid(s, nullptr, std::move(triangles), program, meshTriangles, meshNodes))
        return false;
    for (int a = 0; a < 2 && s.sideGridsReady; ++a) {
        GlBuffer t;
        GlBuffer n;
        if (!dexelCarveGrid(s, &s.sideGrids[a], std::move(rotated[a]), program, t, n))
            dexelFreeSideGrids(s);
    }
    s.meshStockTriangles = std::move(meshTriangles);
    s.meshStockNodes = std::move(meshNodes);
    // Certificates stamped with the old stockGeneration stop matching and are rebuilt from
    // scratch.
    ++s.stockGeneration;
    ++s.surfaceGeneration;
    dexelMarkGridChanged(s);
    return true;
}

} // namespace velmo
