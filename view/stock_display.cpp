/*
 * Turns mesh and point data from the host into display vertices, keeps the point cloud up to date
 * and draws the stock into the frame. Updates change only the lists in memory and mark them dirty;
 * the GL buffers are created and filled at the next draw, so updates need no context. An attached
 * dexel stock replaces all host-fed data, then mesh chunks go before the single mesh, and the
 * point cloud is drawn only when there is neither. The cloud's points, ids and id map must always
 * change together, since a slot number is valid in all three.
 */
#include "view/stock_display.h"

#include <GL/gl.h>

#include <algorithm>
#include <cmath>

#include "gpu/dexel/dexel_stock.h"
#include "gpu/gl/gl_entries.h"
#include "toolpath/path_store.h"
#include "velmo_toolpath.h"
#include "view/compare_target.h"
#include "view/frame_render.h"
#include "view/machine_mesh.h"

namespace velmo {

namespace {

// Used by stockUpdateSurface when the cloud is still empty and there is no first point to take a
// colour from.
constexpr std::uint8_t kDefaultPointColor[4] = {205, 155, 45, 255};

// Splits 0xRRGGBBAA into bytes in memory order: 0xCD9B2DFF gives 205, 155, 45, 255.
void colorBytes(std::uint32_t color, std::uint8_t out[4])
{
    out[0] = static_cast<std::uint8_t>(color >> 24);
    out[1] = static_cast<std::uint8_t>((color >> 16) & 255u);
    out[2] = static_cast<std::uint8_t>((color >> 8) & 255u);
    out[3] = static_cast<std::uint8_t>(color & 255u);
}

// Turns a machine-frame point into the stored frame, (x, y, z) to (x, z, -y), so (1, 2, 3) becomes
// (1, 3, -2). This is a pure rotation without mirroring; stockMeshVertices uses the same one,
// which keeps meshes and points aligned.
PathVertex storedPoint(const float* p, const std::uint8_t color[4])
{
    PathVertex v;
    v.x = p[0];
    v.y = p[2];
    v.z = -p[1];
    v.r = color[0];
    v.g = color[1];
    v.b = color[2];
    v.a = color[3];
    return v;
}

void deleteBuffer(std::uint32_t& buffer)
{
    if (buffer != 0)
        glApi.deleteBuffers(1, &buffer);
    // Zero means no buffer: the draw functions then generate a new one, and a repeated delete does
    // nothing.
    buffer = 0;
}

void drawStockMesh(StockMeshChunk& mesh)
{
    if (mesh.vertices.empty())
        return;
    if (mesh.buffer == 0)
        glApi.genBuffers(1, &mesh.buffer);
    glApi.bindBuffer(GL_ARRAY_BUFFER, mesh.buffer);
    // The vertices are sent again only after a change; other frames draw from the buffer as it
    // stands.
    if (mesh.dirty) {
        glApi.bufferData(GL_ARRAY_BUFFER, static_cast<GLsizeiptr>(mesh.vertices.size() * sizeof(MeshVertex)),
                         mesh.vertices.data(), GL_DYNAMIC_DRAW);
        viewUploadCounters.stockMeshVertices += mesh.vertices.size();
        ++viewUploadCounters.stockMeshUploads;
        mesh.dirty = false;
    }
    // With a buffer bound, these pointers are byte offsets into it: position at 0, normal at 12,
    // colour at 24. They refer to the buffer bound at the time of the call, so they must be set
    // again for each chunk after its bind.
    glVertexPointer(3, GL_FLOAT, sizeof(MeshVertex), nullptr);
    glNormalPointer(GL_FLOAT, sizeof(MeshVertex), reinterpret_cast<const void*>(12));
    glColorPointer(4, GL_UNSIGNED_BYTE, sizeof(MeshVertex), reinterpret_cast<const void*>(24));
    // Pushes the filled triangles slightly back in depth, so that the feature lines drawn next
    // along the same edges are not hidden by them.
    glEnable(GL_POLYGON_OFFSET_FILL);
    glPolygonOffset(1.0f, 1.0f);
    // The limit is the largest multiple of three that fits a GLsizei, 3 * 715827882, so a capped
    // draw still ends on a whole triangle.
    glDrawArrays(GL_TRIANGLES, 0, static_cast<GLsizei>(std::min<std::size_t>(mesh.vertices.size(), 2147483646u)));
    glDisable(GL_POLYGON_OFFSET_FILL);
    viewDrawFeatureLines(mesh.featureLines);
}

void drawStockMeshes(StockDisplay& stock)
{
    glEnable(GL_DEPTH_TEST);
    glEnable(GL_LIGHTING);
    glEnable(GL_LIGHT0);
    glEnable(GL_COLOR_MATERIAL);
    glColorMaterial(GL_FRONT_AND_BACK, GL_AMBIENT_AND_DIFFUSE);
    // Brings normals back to unit length after the modelview transform, so a scale in it does not
    // change the brightness.
    glEnable(GL_NORMALIZE);
    glLightModeli(GL_LIGHT_MODEL_TWO_SIDE, GL_FALSE);
    // Under the camera modelview: the light stays fixed in the stored frame.
    const GLfloat lightPosition[4] = {0.25f, 0.5f, 1.0f, 0.0f};
    glLightfv(GL_LIGHT0, GL_POSITION, lightPosition);
    glEnable(GL_BLEND);
    glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
    glEnableClientState(GL_VERTEX_ARRAY);
    glEnableClientState(GL_NORMAL_ARRAY);
    glEnableClientState(GL_COLOR_ARRAY);
    // As soon as one chunk exists the single mesh is not drawn, even if all the chunks are empty.
    if (!stock.chunks.empty()) {
        for (auto& [id, chunk] : stock.chunks) {
            // The feature lines leave the client state as they found it, but not the array buffer.
            drawStockMesh(chunk);
        }
    } else {
        drawStockMesh(stock.mesh);
    }
    glDisable(GL_BLEND);
    glDisableClientState(GL_VERTEX_ARRAY);
    glDisableClientState(GL_NORMAL_ARRAY);
    glDisableClientState(GL_COLOR_ARRAY);
    glDisable(GL_NORMALIZE);
    glDisable(GL_COLOR_MATERIAL);
    glDisable(GL_LIGHTING);
}

// Uploads the written slots as runs; slots a few points apart share one write, since a call
// costs more than the few points between them.
void uploadDirtySlots(StockSurface& surface)
{
    constexpr std::uint64_t kJoinGap = 16;
    const std::uint64_t count = surface.points.size();
    std::vector<std::uint64_t>& slots = surface.dirtySlots;
    // Sorting puts repeated slots side by side and moves slots past the end of the cloud, left
    // behind by removed points, to the back, where the loop stops at the first of them.
    std::sort(slots.begin(), slots.end());
    std::size_t i = 0;
    while (i < slots.size() && slots[i] < count) {
        const std::uint64_t start = slots[i];
        std::uint64_t end = start + 1;
        // Extends the run while the next slot is near enough. Slots 3, 5, 5 and 40 give two
        // writes: 3 to 5, where slot 4 is sent along unchanged, and 40 alone, because it lies
        // beyond 6 + 16.
        while (++i < slots.size() && slots[i] < count && slots[i] <= end + kJoinGap)
            end = std::max(end, slots[i] + 1);
        const std::uint64_t bytes = (end - start) * sizeof(PathVertex);
        glApi.bufferSubData(GL_ARRAY_BUFFER, static_cast<GLintptr>(start * sizeof(PathVertex)),
                            static_cast<GLsizeiptr>(bytes), surface.points.data() + start);
        viewUploadCounters.stockPointBytes += bytes;
    }
}

void drawStockPoints(StockSurface& surface, int height, float distance)
{
    const std::uint64_t count = surface.points.size();
    if (surface.buffer == 0)
        glApi.genBuffers(1, &surface.buffer);
    glApi.bindBuffer(GL_ARRAY_BUFFER, surface.buffer);
    if (surface.fullUpload || count > surface.capacity) {
        // Leaves room to grow, so that a few added points do not reallocate the buffer each time.
        // A cloud going from a capacity of 5000 to 5001 points gets room for 8524.
        surface.capacity = std::max(count, surface.capacity + surface.capacity / 2 + 1024);
        // Allocates the whole capacity without data; the next call fills only the part that holds
        // points.
        glApi.bufferData(GL_ARRAY_BUFFER, static_cast<GLsizeiptr>(surface.capacity * sizeof(PathVertex)), nullptr,
                         GL_DYNAMIC_DRAW);
        glApi.bufferSubData(GL_ARRAY_BUFFER, 0, static_cast<GLsizeiptr>(count * sizeof(PathVertex)),
                            surface.points.data());
        viewUploadCounters.stockPointBytes += count * sizeof(PathVertex);
        surface.fullUpload = false;
    } else if (!surface.dirtySlots.empty()) {
        uploadDirtySlots(surface);
    }
    // Either path has sent everything by now, so the next update starts with an empty list.
    surface.dirtySlots.clear();
    glEnableClientState(GL_VERTEX_ARRAY);
    glEnableClientState(GL_COLOR_ARRAY);
    glVertexPointer(3, GL_FLOAT, sizeof(PathVertex), nullptr);
    glColorPointer(4, GL_UNSIGNED_BYTE, sizeof(PathVertex), reinterpret_cast<const void*>(12));
    glEnable(GL_BLEND);
    glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
    glEnable(GL_POINT_SMOOTH);
    // The size in pixels grows with the window height and shrinks with the distance. Height 1000,
    // point size 0.5 and distance 100 give 6.75; at distance 10 it would be 67.5 and is cut to 18.
    // The floor of 0.001 prevents a division by zero.
    const double size = height * static_cast<double>(surface.pointSize) /
                        std::max(static_cast<double>(distance), 0.001) * 1.35;
    glPointSize(static_cast<float>(std::max(std::min(size, 18.0), 1.0)));
    glDrawArrays(GL_POINTS, 0, static_cast<GLsizei>(std::min<std::uint64_t>(count, 2147483647u)));
    glDisable(GL_POINT_SMOOTH);
    glDisable(GL_BLEND);
    glDisableClientState(GL_VERTEX_ARRAY);
    glDisableClientState(GL_COLOR_ARRAY);
}

} // namespace

std::vector<MeshVertex> stockMeshVertices(const MeshInputVertex* vertices, std::uint64_t count, std::uint32_t color)
{
    std::vector<MeshVertex> out(static_cast<std::size_t>(count));
    std::uint8_t bytes[4];
    colorBytes(color, bytes);
    for (std::size_t i = 0; i < out.size(); ++i) {
        const MeshInputVertex& in = vertices[i];
        MeshVertex& v = out[i];
        v.position[0] = in.x;
        v.position[1] = in.z;
        v.position[2] = -in.y;
        // Normals take the same rotation as positions, otherwise the lighting would not match the
        // surface.
        v.normal[0] = in.nx;
        v.normal[1] = in.nz;
        v.normal[2] = -in.ny;
        std::copy(bytes, bytes + 4, v.color);
    }
    return out;
}

// Touches only its own new object, so it can run without the view's lock. Without ids each point
// gets its index as its id.
StockSurface stockBuildSurface(const std::uint64_t* ids, const float* points, std::uint64_t count, float pointSize,
                               std::uint32_t color)
{
    StockSurface surface;
    std::uint8_t bytes[4];
    colorBytes(color, bytes);
    surface.points.resize(static_cast<std::size_t>(count));
    surface.ids.resize(static_cast<std::size_t>(count));
    surface.index.reserve(static_cast<std::size_t>(count));
    for (std::size_t i = 0; i < surface.points.size(); ++i) {
        surface.points[i] = storedPoint(points + 3 * i, bytes);
        surface.ids[i] = ids != nullptr ? ids[i] : i;
        surface.index[surface.ids[i]] = i;
    }
    surface.pointSize = pointSize;
    return surface;
}

void stockReplaceSurface(ToolpathView& view, StockSurface& built)
{
    StockSurface& surface = view.stock.surface;
    // The swaps hand the old lists to the caller's object, which frees them. The GL buffer and its
    // capacity stay with the view's surface, ready to be filled again.
    surface.points.swap(built.points);
    surface.ids.swap(built.ids);
    surface.index.swap(built.index);
    surface.pointSize = built.pointSize;
    surface.fullUpload = true;
    // The pending slots belong to the old cloud and mean nothing in the new one.
    surface.dirtySlots.clear();
    for (const PathVertex& p : surface.points) {
        // A point with a non-finite coordinate would stretch the bounds to infinity.
        if (std::isfinite(p.x) && std::isfinite(p.y) && std::isfinite(p.z))
            growPathBounds(view.path, p);
    }
}

void stockUpdateSurface(ToolpathView& view, const std::uint64_t* ids, const float* points, const std::uint8_t* flags,
                        std::uint64_t count)
{
    StockSurface& s = view.stock.surface;
    // Every point written by the call takes the colour of the current first point.
    std::uint8_t color[4] = {kDefaultPointColor[0], kDefaultPointColor[1], kDefaultPointColor[2],
                             kDefaultPointColor[3]};
    if (!s.points.empty()) {
        const PathVertex& first = s.points.front();
        color[0] = first.r;
        color[1] = first.g;
        color[2] = first.b;
        color[3] = first.a;
    }
    // Room for every possible addition first, so that the loop below allocates only map nodes.
    s.points.reserve(s.points.size() + static_cast<std::size_t>(count));
    s.ids.reserve(s.ids.size() + static_cast<std::size_t>(count));
    s.index.reserve(s.index.size() + static_cast<std::size_t>(count));
    // Every entry writes at most one slot. A list longer than the cloud says no more than a full
    // upload would, so it is folded into one.
    if (s.dirtySlots.size() + count > s.points.size() + count / 2 + 1024) {
        s.dirtySlots.clear();
        s.fullUpload = true;
    }
    if (!s.fullUpload)
        s.dirtySlots.reserve(s.dirtySlots.size() + static_cast<std::size_t>(count));
    // With a full upload pending, single slots need no record, so they are dropped.
    const auto markDirty = [&s](std::uint64_t slot) {
        if (!s.fullUpload)
            s.dirtySlots.push_back(slot);
    };
    for (std::size_t i = 0; i < count; ++i) {
        const std::uint64_t id = ids[i];
        const auto found = s.index.find(id);
        if (flags[i] != 0) {
            const PathVertex p = storedPoint(points + 3 * i, color);
            if (found == s.index.end()) {
                s.points.push_back(p);
                s.ids.push_back(id);
                // The map may fail to allocate its node. The two additions are then taken back,
                // because points and ids would otherwise hold an entry that the map does not know.
                try {
                    s.index.emplace(id, s.points.size() - 1);
                } catch (...) {
                    s.points.pop_back();
                    s.ids.pop_back();
                    throw;
                }
                markDirty(s.points.size() - 1);
            } else {
                s.points[found->second] = p;
                markDirty(found->second);
            }
        } else if (found != s.index.end()) {
            // Removes without shifting: the last point moves into the gap. Removing B from A, B,
            // C, D moves D to slot 1, points D's map entry there, marks slot 1 and drops the last
            // slot. Point order is therefore not kept. When the point is itself the last one,
            // nothing moves and nothing needs uploading.
            const std::uint64_t k = found->second;
            const std::uint64_t last = s.points.size() - 1;
            if (k != last) {
                s.points[k] = s.points[last];
                s.ids[k] = s.ids[last];
                s.index[s.ids[k]] = k;
                markDirty(k);
            }
            s.points.pop_back();
            s.ids.pop_back();
            s.index.erase(found);
        }
    }
}

void stockDeleteChunkBuffers(StockDisplay& stock)
{
    for (auto& [id, chunk] : stock.chunks) {
        deleteBuffer(chunk.buffer);
        deleteBuffer(chunk.featureLines.buffer);
    }
}

void stockDeleteBuffers(StockDisplay& stock)
{
    stockDeleteChunkBuffers(stock);
    deleteBuffer(stock.mesh.buffer);
    deleteBuffer(stock.mesh.featureLines.buffer);
    deleteBuffer(stock.surface.buffer);
    // The next draw starts with a new buffer without storage, so it must allocate and send the
    // whole cloud.
    stock.surface.capacity = 0;
    stock.surface.fullUpload = true;
}

// Follows the order in which viewDrawStock picks its source, and the two must be changed together.
// The first vertex can speak for its whole list because each list is built in one colour.
bool viewStockTranslucent(const ToolpathView& view)
{
    if (view.compare.dexel != nullptr)
        return view.compare.dexel->alpha < 1.0f;
    const StockDisplay& stock = view.stock;
    // Empty chunks and an empty single mesh draw nothing, so they cannot make the stock translucent.
    if (!stock.chunks.empty()) {
        for (const auto& [id, chunk] : stock.chunks) {
            if (!chunk.vertices.empty() && chunk.vertices.front().color[3] < 255)
                return true;
        }
        return false;
    }
    if (!stock.mesh.vertices.empty())
        return stock.mesh.vertices.front().color[3] < 255;
    return !stock.surface.points.empty() && stock.surface.points.front().a < 255;
}

void viewDrawStock(ToolpathView& view, int height, float distance)
{
    StockDisplay& stock = view.stock;
    if (DexelStock* dexel = view.compare.dexel) {
        dexel->interactiveCamera = view.compare.interactiveCamera ? 1 : 0;
        // Runs for a hidden stock too, so the compare target follows the view even while the stock
        // is not drawn.
        refreshStockCompareTarget(view);
        // The stock keeps the fault for its status query; the frame goes on.
        if (stock.visible && tp_dexel_draw(dexel) == 0)
            dexel->hostFault = 1;
        return;
    }
    if (!stock.visible)
        return;
    if (!stock.chunks.empty() || !stock.mesh.vertices.empty())
        drawStockMeshes(stock);
    else if (!stock.surface.points.empty())
        drawStockPoints(stock.surface, height, distance);
    // A buffer left bound would make later drawing code that passes plain memory pointers have
    // them read as offsets.
    glApi.bindBuffer(GL_ARRAY_BUFFER, 0);
}

} // namespace velmo
