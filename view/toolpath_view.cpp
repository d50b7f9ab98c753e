/*
 * Releases the GL buffers held by a view's separate parts and bundles its path data, reader
 * settings and mutex for other code.
 */
#include "view/toolpath_view.h"

#include "gpu/gl/gl_entries.h"
#include "view/stock_compare.h"
#include "view/stock_display.h"

namespace velmo {

void destroyViewGlObjects(ToolpathView& view)
{
    if (!glContextCurrent() || !loadGlBufferEntries())
        return;
    auto deleteBuffer = [](std::uint32_t& buffer) {
        if (buffer != 0)
            glApi.deleteBuffers(1, &buffer);
        // Zeroing the name makes a repeated call skip this buffer; 0 also marks a mesh buffer that
        // has not been created yet.
        buffer = 0;
    };
    deleteBuffer(view.buffers.playbackPartialsBuffer);
    deleteBuffer(view.buffers.pathBuffer);
    deleteBuffer(view.buffers.highlightBuffer);
    for (MachineMesh& mesh : view.machines.machineMeshes) {
        deleteBuffer(mesh.buffer);
        deleteBuffer(mesh.featureLines.buffer);
    }
    stockDeleteBuffers(view.stock);
    deleteCompareTarget(view.compare.meshTarget);
}

ToolpathParts toolpathParts(ToolpathView& view) noexcept
{
    return ToolpathParts{{view.path, view.styles, view.drawn}, view.reader, view.viewMutex};
}

} // namespace velmo
