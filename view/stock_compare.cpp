/*
 * Decides when the stock compare takes part in a frame, stores its settings, and measures the
 * deviation of each stock column for the host. The settings live in the view's compare state and
 * in a flag and transform on each machine mesh, while the grid, trace and deviation buffer belong
 * to the attached dexel stock. A column read refreshes the compare target, brings the stock up to
 * date, computes the deviations and only then copies the buffer back, so it needs a current GL
 * context. Deleting the compare target needs one too.
 */
#include "view/stock_compare.h"

#include <GL/gl.h>
#include <GL/glext.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "gpu/dexel/dexel_stock.h"
#include "gpu/gl/gl_entries.h"
#include "gpu/gl/gl_limits.h"
#include "view/compare_target.h"
#include "view/frame_render.h"

namespace velmo {

bool viewCompareStockReady(const ToolpathView& view)
{
    const DexelStock* stock = view.compare.dexel;
    return stock != nullptr && stock->grid.nx != 0 && stock->traceValid != 0;
}

// The frame's mesh loop leaves a flagged mesh to the compare: in mode 0 the compare-mesh pass draws
// it in deviation colours, in mode 1 the stock shows the deviation and the mesh would hide it.
bool viewCompareDrawsMesh(const ToolpathView& view, const MachineMesh&)
{
    const DexelStock* stock = view.compare.dexel;
    if (stock == nullptr || stock->grid.nx == 0)
        return false;
    // Mode 0 needs just a valid trace. In the other modes the stock must be visible and the
    // compare supported, since a mesh may be left out only if the stock is there to show the
    // deviation in its place.
    if (view.compare.mode == 0)
        return stock->traceValid != 0;
    return view.stock.visible && stockCompareSupported();
}

void viewCompareState(const ToolpathView& view, std::int32_t out[5])
{
    const ViewCompare& compare = view.compare;
    out[0] = compare.mode;
    out[1] = compare.targetUploaded ? 1 : 0;
    out[2] = compare.dexel != nullptr && compare.dexel->compareActive != 0 ? 1 : 0;
    // Counts the flagged meshes, whether or not the present mode draws them.
    out[3] = static_cast<std::int32_t>(std::count_if(view.machines.machineMeshes.begin(),
                                                     view.machines.machineMeshes.end(),
                                                     [](const MachineMesh& mesh) { return mesh.compare; }));
    out[4] = stockCompareSupported() ? 1 : 0;
}

void setCompareStyle(ToolpathView& view, float tolerance, float coarse, const std::uint32_t* colors, int shownBands,
                     float alpha)
{
    // A NaN would also make every frame's cache key differ from the last and re-render for ever.
    if (!std::isfinite(tolerance) || !std::isfinite(coarse) || !std::isfinite(alpha))
        return;
    CompareStyle& style = view.compare.style;
    style.tolerance = tolerance;
    style.coarse = coarse;
    style.alpha = alpha;
    style.shownBands = shownBands;
    for (int band = 0; band < 5; ++band) {
        for (int c = 0; c < 4; ++c) {
            // The shift runs 24, 16, 8, 0, so c = 0 is red and c = 3 is alpha. For example
            // 0xFF8000FF becomes 1.0, 0.502, 0.0, 1.0.
            style.bandColors[band][c] = colors == nullptr
                                            ? 1.0f
                                            : static_cast<float>((colors[band] >> (24 - 8 * c)) & 0xffu) / 255.0f;
        }
    }
}

void setMachineCompare(ToolpathView& view, int index, const float* matrix)
{
    auto& meshes = view.machines.machineMeshes;
    if (index < 0 || static_cast<std::size_t>(index) >= meshes.size())
        return;
    if (matrix != nullptr && !std::all_of(matrix, matrix + 16, [](float v) { return std::isfinite(v); }))
        return;
    MachineMesh& mesh = meshes[static_cast<std::size_t>(index)];
    // A null matrix only clears the flag; the transform stored earlier stays as it is.
    mesh.compare = matrix != nullptr;
    if (matrix != nullptr)
        std::copy(matrix, matrix + 16, mesh.compareTransform);
}

bool viewStockCompareColumns(ToolpathView& view, CompareColumn* out, std::uint64_t count)
{
    DexelStock* stock = view.compare.dexel;
    if (stock == nullptr || stock->grid.nx == 0)
        return false;
    const std::uint64_t columns = static_cast<std::uint64_t>(stock->grid.nx) *
                                  static_cast<std::uint64_t>(stock->grid.ny);
    if (count != columns)
        return false;
    drainGlErrors();
    const std::int32_t mode = view.compare.mode;
    // The refresh reads the mode from the view, so mode 1 is set just for this call and the host's
    // mode is put back straight after it.
    view.compare.mode = 1;
    refreshStockCompareTarget(view);
    view.compare.mode = mode;
    // The order matters: the deviations are computed from a stock that has caught up, and each
    // step runs only if the one before it succeeded.
    const bool ready = stock->compareActive != 0 && dexelCatchUp(*stock, ~std::uint64_t{0}) &&
                       dexelUpdateColumnDeviation(*stock);
    // Outside mode 1 the compare was switched on for this measurement only. It is switched off
    // before the result is tested, so a failed measurement does not leave it on either.
    if (mode != 1)
        stock->compareActive = 0;
    if (!ready)
        return false;
    // The deviations are written on the GPU; without this barrier the read-back could return the
    // buffer's earlier contents.
    glApi.memoryBarrier(GL_BUFFER_UPDATE_BARRIER_BIT);
    std::vector<float> records(static_cast<std::size_t>(count) * 4);
    if (!readGlBuffer(stock->columnDeviationBuffer.get(), 0, static_cast<GLsizeiptr>(count * 16), records.data()))
        return false;
    for (std::size_t i = 0; i < static_cast<std::size_t>(count); ++i) {
        // Bit for bit: a column without material keeps its -1e30 top.
        std::memcpy(&out[i], &records[4 * i], sizeof(CompareColumn));
    }
    return true;
}

void deleteCompareTarget(CompareMeshTarget& target)
{
    if (target.framebuffer != 0) {
        if (auto remove = gl::lookup<PFNGLDELETEFRAMEBUFFERSPROC>("glDeleteFramebuffers"))
            remove(1, &target.framebuffer);
    }
    for (std::uint32_t* texture : {&target.colorTexture, &target.depthTexture}) {
        if (*texture != 0)
            glDeleteTextures(1, texture);
    }
    if (target.program != 0 && loadGlShaderEntries())
        glApi.deleteProgram(target.program);
    // Sets every name back to zero, so a second call finds nothing to delete.
    target = CompareMeshTarget{};
}

} // namespace velmo
