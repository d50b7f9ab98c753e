// C entry points of the host-fed stock display: guard, argument checks, then the stock display code.
// Every new list is built before the view's lock is taken, so a rejected or failed call leaves the
// display as it was.
#include <cmath>
#include <mutex>
#include <utility>

#include "gpu/gl/gl_entries.h"
#include "platform/c_guard.h"
#include "platform/host_array.h"
#include "view/machine_mesh.h"
#include "view/stock_display.h"

namespace {

// The first test keeps the later vector allocation from being asked for more elements than a
// vector can hold; the second covers the host's own array.
bool meshCountFits(const MeshInputVertex* vertices, std::uint64_t count)
{
    return count <= std::vector<MeshVertex>().max_size() && velmo::hostArrayFits(vertices, count);
}

// Each point is three floats, so the array is checked with a 12-byte element. Dividing the limit
// by three also keeps the index 3 * i, used when the points are read, from overflowing.
bool pointCountFits(const float* points, std::uint64_t count)
{
    return count <= std::vector<PathVertex>().max_size() / 3 &&
           velmo::hostArrayFits(points, count, 3 * sizeof(float));
}

// Both surface set-ups: points and ids are replaced under one lock, so nobody sees the new points
// with the old ids.
int setSurface(ToolpathView* view, const std::uint64_t* ids, const float* points, std::uint64_t count,
               float pointSize, std::uint32_t color)
{
    // The size must be finite and above zero; a NaN would pass the second test alone, since every
    // comparison with it is false.
    if (view == nullptr || (points == nullptr && count != 0) || !std::isfinite(pointSize) || pointSize <= 0.0f ||
        !pointCountFits(points, count) || !velmo::hostArrayFits(ids, count))
        return 0;
    return velmo::cGuard(0, [&] {
        StockSurface built = velmo::stockBuildSurface(ids, points, count, pointSize, color);
        // Declared after the built cloud, so the lock is released first. The old lists, swapped
        // into that cloud, are then freed without holding up other users of the view.
        std::lock_guard lock(view->viewMutex);
        velmo::stockReplaceSurface(*view, built);
        return 1;
    });
}

} // namespace

extern "C" {

VELMO_API int tp_set_stock_mesh(ToolpathView* view, const MeshInputVertex* vertices, uint64_t count, uint32_t color)
{
    if (view == nullptr || (vertices == nullptr && count != 0) || !meshCountFits(vertices, count))
        return 0;
    return velmo::cGuard(0, [&] {
        StockMeshChunk mesh;
        mesh.vertices = velmo::stockMeshVertices(vertices, count, color);
        velmo::viewExtractFeatureLines(mesh.vertices.data(), mesh.vertices.size(), mesh.featureLines, true);
        std::lock_guard lock(view->viewMutex);
        StockMeshChunk& target = view->stock.mesh;
        // The old vertices end up in the local mesh and are freed after the lock is released.
        target.vertices.swap(mesh.vertices);
        // The GL buffers stay with the mesh; only the lists change.
        target.featureLines.vertices.swap(mesh.featureLines.vertices);
        // Feature lines and triangles have separate buffers, so each needs its own flag. The
        // upload itself waits for the next draw, and this call needs no GL context for it.
        target.featureLines.dirty = true;
        target.dirty = true;
        return 1;
    });
}

VELMO_API int tp_update_stock_mesh_chunk(ToolpathView* view, uint64_t chunkId, const MeshInputVertex* vertices,
                                         uint64_t count, uint32_t color)
{
    if (view == nullptr || (vertices == nullptr && count != 0) || !meshCountFits(vertices, count))
        return 0;
    return velmo::cGuard(0, [&] {
        StockMeshChunk chunk;
        chunk.vertices = velmo::stockMeshVertices(vertices, count, color);
        velmo::viewExtractFeatureLines(chunk.vertices.data(), chunk.vertices.size(), chunk.featureLines, false);
        std::lock_guard lock(view->viewMutex);
        // Creates the chunk if its id is new. An empty list does not remove the entry: it stays in
        // the map, and the single mesh and the point cloud stay hidden as long as the map has
        // entries.
        StockMeshChunk& target = view->stock.chunks[chunkId];
        target.vertices.swap(chunk.vertices);
        target.featureLines.vertices.swap(chunk.featureLines.vertices);
        target.featureLines.dirty = true;
        target.dirty = true;
        return 1;
    });
}

VELMO_API void tp_clear_stock_mesh_chunks(ToolpathView* view)
{
    if (view == nullptr)
        return;
    velmo::cGuardVoid([&] {
        std::lock_guard lock(view->viewMutex);
        // The buffer names are stored in the chunks, so the deletion has to come before the map is
        // cleared. It needs a current context and loaded entry points; the chunks themselves are
        // dropped in any case, after which the single mesh or the point cloud can show again.
        if (velmo::glContextCurrent() && velmo::loadGlBufferEntries())
            velmo::stockDeleteChunkBuffers(view->stock);
        view->stock.chunks.clear();
    });
}

VELMO_API int tp_set_stock_surface(ToolpathView* view, const float* points, uint64_t count, float pointSize,
                                   uint32_t color)
{
    // Null ids ask for numbering by index, so a later tp_update_stock_surface addresses point i as
    // id i.
    return setSurface(view, nullptr, points, count, pointSize, color);
}

VELMO_API int tp_set_stock_surface_ids(ToolpathView* view, const uint64_t* ids, const float* points, uint64_t count,
                                       float pointSize, uint32_t color)
{
    // Missing ids must be caught here, because setSurface would take null as a request to number
    // the points. With a count of 0 null is fine and installs an empty cloud.
    if (ids == nullptr && count != 0)
        return 0;
    return setSurface(view, ids, points, count, pointSize, color);
}

VELMO_API int tp_update_stock_surface(ToolpathView* view, const uint64_t* ids, const float* points,
                                      const uint8_t* flags, uint64_t count)
{
    // The three arrays run in parallel. Points must hold an entry for removals too, although its
    // coordinates are not read, because entry i always sits at 3 * i.
    if (view == nullptr || (count != 0 && (ids == nullptr || points == nullptr || flags == nullptr)) ||
        !velmo::hostArrayFits(ids, count) || !pointCountFits(points, count) || !velmo::hostArrayFits(flags, count))
        return 0;
    return velmo::cGuard(0, [&] {
        std::lock_guard lock(view->viewMutex);
        velmo::stockUpdateSurface(*view, ids, points, flags, count);
        return 1;
    });
}

VELMO_API void tp_set_stock_visible(ToolpathView* view, int flag)
{
    if (view == nullptr)
        return;
    velmo::cGuardVoid([&] {
        std::lock_guard lock(view->viewMutex);
        // Changes the flag only; lists and buffers stay, and updates are still accepted while the
        // stock is hidden.
        view->stock.visible = flag != 0;
    });
}

} // extern "C"
