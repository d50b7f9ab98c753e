// The target of the stock compare: the finished part's triangles in the stock's machine frame with a
// bounding hierarchy, uploaded to the GPU for the compare programs.
#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <vector>

#include "gpu/dexel/dexel_stock.h"
#include "gpu/gl/gl_entries.h"
#include "gpu/gl/gl_limits.h"

namespace velmo {
namespace {

// Builds a binary tree of boxes over the target triangles and replaces the target held by the
// stock in one step. dexelUploadTarget drops triangles with a non-finite coordinate, then has
// buildTargetHierarchy reorder the list in place, so the triangles may be uploaded only after the
// tree is built. Leaves name ranges of that reordered list, so both buffers belong together and
// are swapped together. Serials for compares come from an atomic counter of their own.
float cornerSum(const GpuTriangle& t, int axis)
{
    return t.a[axis] + t.b[axis] + t.c[axis];
}

// Holds the last serial given out; the first call therefore returns 1, and 0 is free to mean none.
std::atomic<std::uint64_t> lastSerial{0};

} // namespace

std::uint64_t nextCompareSerial()
{
    // Relaxed order is enough, since callers need distinct numbers and no other data is published
    // through the counter.
    return lastSerial.fetch_add(1, std::memory_order_relaxed) + 1;
}

// Returns the index of the node built for the half-open range [first, end), which must not be
// empty because its first triangle seeds the box. With an empty node list the root lands at index
// 0.
int buildTargetHierarchy(std::vector<GpuTriangle>& triangles, std::vector<GpuNode>& nodes, std::size_t first,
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
    // Widened so that a box with no extent on an axis still holds its triangles after rounding.
    for (int k = 0; k < 3; ++k) {
        // The margin follows the size of the coordinates: a box from -200 to 100 grows by 300 *
        // 1e-5 = 0.003 on each side, and one at the origin by the floor of 1e-5.
        const float grow = std::max(std::fabs(node.lo[k]) + std::fabs(node.hi[k]), 1.0f) * 1e-5f;
        node.lo[k] -= grow;
        node.hi[k] += grow;
    }
    const int index = static_cast<int>(nodes.size());
    if (end - first <= 4) {
        // A leaf keeps its first triangle and a count of 1 to 4; an inner node leaves that count
        // at zero, which tells the two apart.
        node.meta[2] = static_cast<std::int32_t>(first);
        node.meta[3] = static_cast<std::int32_t>(end - first);
        nodes.push_back(node);
        return index;
    }
    // Pushed before the children to hold its place, so a parent always precedes its subtree.
    nodes.push_back(node);
    int axis = 0;
    const float extent[3] = {node.hi[0] - node.lo[0], node.hi[1] - node.lo[1], node.hi[2] - node.lo[2]};
    if (extent[1] > extent[0])
        axis = 1;
    if (extent[2] > extent[axis])
        axis = 2;
    // Splitting by count leaves both halves non-empty, whatever the coordinates: five triangles
    // give 2 and 3. Many equal centres therefore cannot stall the recursion.
    const std::size_t middle = (first + end) / 2;
    std::nth_element(
        triangles.begin() + static_cast<std::ptrdiff_t>(first),
        triangles.begin() + static_cast<std::ptrdiff_t>(middle),
        triangles.begin() + static_cast<std::ptrdiff_t>(end),
        [axis](const GpuTriangle& a, const GpuTriangle& b) { return cornerSum(a, axis) < cornerSum(b, axis); });
    const int left = buildTargetHierarchy(triangles, nodes, first, middle);
    const int right = buildTargetHierarchy(triangles, nodes, middle, end);
    // Reached by index, because the recursive pushes may have moved the vector's storage.
    nodes[static_cast<std::size_t>(index)].meta[0] = left;
    nodes[static_cast<std::size_t>(index)].meta[1] = right;
    return index;
}

bool dexelUploadTarget(DexelStock& s, const float* triangles, std::uint64_t count)
{
    ++s.targetGeneration;
    // No triangles means the target is removed, which counts as success.
    if (count == 0 || !triangles) {
        s.targetTriangleBuffer.reset();
        s.targetNodeBuffer.reset();
        s.targetSpan = 0.0f;
        return true;
    }
    if (count > maxTargetTriangles)
        return false;
    std::vector<GpuTriangle> list;
    list.reserve(static_cast<std::size_t>(count));
    float lo[3] = {0.0f, 0.0f, 0.0f};
    float hi[3] = {0.0f, 0.0f, 0.0f};
    for (std::uint64_t i = 0; i < count; ++i) {
        const float* t = triangles + i * 9;
        bool finite = true;
        for (int k = 0; k < 9; ++k)
            finite = finite && std::isfinite(t[k]);
        if (!finite)
            continue;
        GpuTriangle g{};
        for (int k = 0; k < 3; ++k) {
            g.a[k] = t[k];
            g.b[k] = t[3 + k];
            g.c[k] = t[6 + k];
            for (int c = 0; c < 3; ++c) {
                const float v = t[3 * c + k];
                // The first corner of the first accepted triangle seeds the bounds; starting from
                // the zeros would stretch them to the origin.
                lo[k] = list.empty() && c == 0 ? v : std::min(lo[k], v);
                hi[k] = list.empty() && c == 0 ? v : std::max(hi[k], v);
            }
        }
        list.push_back(g);
    }
    // Input made up of non-finite triangles alone is refused, and the previous target stays.
    if (list.empty())
        return false;
    const std::uint64_t limit = static_cast<std::uint64_t>(maxStorageBlockSize());
    // Half the triangles plus one nodes at most for leaves of up to four; checked again after.
    if (list.size() * sizeof(GpuTriangle) > limit)
        return false;
    std::vector<GpuNode> nodes;
    nodes.reserve(list.size() / 2 + 1);
    buildTargetHierarchy(list, nodes, 0, list.size());
    const std::uint64_t triangleBytes = list.size() * sizeof(GpuTriangle);
    const std::uint64_t nodeBytes = nodes.size() * sizeof(GpuNode);
    if (nodeBytes > limit)
        return false;

    // Uploaded aside and swapped in whole: a failure keeps the previous target, never half of one.
    drainGlErrors();
    GlBuffer triangleBuffer = GlBuffer::create();
    GlBuffer nodeBuffer = GlBuffer::create();
    if (!triangleBuffer || !nodeBuffer)
        return false;
    glApi.bindBuffer(GL_SHADER_STORAGE_BUFFER, triangleBuffer.get());
    glApi.bufferData(GL_SHADER_STORAGE_BUFFER, static_cast<GLsizeiptr>(triangleBytes), list.data(), GL_STATIC_DRAW);
    glApi.bindBuffer(GL_SHADER_STORAGE_BUFFER, nodeBuffer.get());
    glApi.bufferData(GL_SHADER_STORAGE_BUFFER, static_cast<GLsizeiptr>(nodeBytes), nodes.data(), GL_STATIC_DRAW);
    glApi.bindBuffer(GL_SHADER_STORAGE_BUFFER, 0);
    if (glErrorPending())
        return false;
    const double dx = static_cast<double>(hi[0]) - lo[0];
    const double dy = static_cast<double>(hi[1]) - lo[1];
    const double dz = static_cast<double>(hi[2]) - lo[2];
    s.targetTriangleBuffer = std::move(triangleBuffer);
    s.targetNodeBuffer = std::move(nodeBuffer);
    // Twice the diagonal of the bounds plus one: a 30 by 40 by 0 target has diagonal 50 and span
    // 101. A target shrunk to a point still gets 1.
    s.targetSpan = static_cast<float>(2.0 * std::sqrt(dx * dx + dy * dy + dz * dz) + 1.0);
    return true;
}

} // namespace velmo
