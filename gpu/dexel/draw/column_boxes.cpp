// The plainest draw of the stock: every span a box, the faces no neighbour covers listed on the GPU
// after each change of the grid and drawn by one indirect draw, with no read-back.
#include <algorithm>

#include "gpu/dexel/dexel_stock.h"
#include "gpu/gl/gl_entries.h"

namespace velmo {

// Brings the grid up to date, relists the faces only if the grid changed since the last listing,
// then draws. An unchanged stock therefore costs one indirect draw.
bool dexelDrawColumnBoxes(DexelStock& s)
{
    drainGlErrors();
    if (!dexelCatchUp(s, ~std::uint64_t{0}))
        return false;
    const std::uint64_t cells = static_cast<std::uint64_t>(s.grid.nx) * static_cast<std::uint64_t>(s.grid.ny);
    // Up to 48 entries of 8 bytes per column, cut off at boxListLimit: a million columns ask for
    // 48 million entries, or 384 MB.
    const std::uint64_t capacity = std::min<std::uint64_t>(cells * 48, s.boxListLimit);
    if (capacity != s.boxListCapacity) {
        glApi.bindBuffer(GL_SHADER_STORAGE_BUFFER, s.boxListBuffer.get());
        glApi.bufferData(GL_SHADER_STORAGE_BUFFER, static_cast<GLsizeiptr>(capacity * 8), nullptr, GL_DYNAMIC_DRAW);
        glApi.bindBuffer(GL_SHADER_STORAGE_BUFFER, 0);
        if (glErrorPending())
            return false;
        // Recorded only after the allocation worked, so a failed one is tried again on the next
        // draw. The zero stamp marks the new storage as not yet listed.
        s.boxListCapacity = capacity;
        s.boxListStamp = 0;
    }
    auto drawIndirect = gl::lookup<PFNGLDRAWARRAYSINDIRECTPROC>("glDrawArraysIndirect");
    if (!drawIndirect)
        return false;

    if (s.boxListStamp != s.gridGeneration) {
        glApi.memoryBarrier(GL_BUFFER_UPDATE_BARRIER_BIT);
        // Six vertices, the two triangles of a face, and no instances yet. The reset keeps the
        // previous listing's count out of the new one.
        const std::uint32_t command[4] = {6, 0, 0, 0};
        glApi.bindBuffer(GL_DRAW_INDIRECT_BUFFER, s.boxCommandBuffer.get());
        glApi.bufferSubData(GL_DRAW_INDIRECT_BUFFER, 0, sizeof command, command);
        glApi.bindBuffer(GL_DRAW_INDIRECT_BUFFER, 0);
        const GLuint list = s.boxListProgram.get();
        dexelBindGrid(s, list);
        glApi.bindBufferBase(GL_SHADER_STORAGE_BUFFER, 3, s.boxListBuffer.get());
        glApi.bindBufferBase(GL_SHADER_STORAGE_BUFFER, 4, s.boxCommandBuffer.get());
        glApi.uniform1i(glApi.getUniformLocation(list, "capacity"), static_cast<GLint>(capacity));
        const GLint finalize = glApi.getUniformLocation(list, "finalize");
        glApi.uniform1i(finalize, 0);
        // One group per 256 columns, rounded up: 1000 columns take 4 groups.
        glApi.dispatchCompute(static_cast<GLuint>((cells + 255) / 256), 1, 1);
        // The finalize dispatch must see everything the listing wrote, hence a barrier between the
        // two. The one after it adds the command bit, because the draw reads its arguments from
        // this buffer.
        glApi.memoryBarrier(GL_SHADER_STORAGE_BARRIER_BIT);
        glApi.uniform1i(finalize, 1);
        glApi.dispatchCompute(1, 1, 1);
        glApi.memoryBarrier(GL_SHADER_STORAGE_BARRIER_BIT | GL_COMMAND_BARRIER_BIT);
        glApi.bindBufferBase(GL_SHADER_STORAGE_BUFFER, 4, 0);
        s.boxListStamp = s.gridGeneration;
    }

    const GLuint draw = s.boxDrawProgram.get();
    dexelBindGrid(s, draw);
    glApi.bindBufferBase(GL_SHADER_STORAGE_BUFFER, 3, s.boxListBuffer.get());
    glApi.uniform3f(glApi.getUniformLocation(draw, "baseColor"), s.baseColor[0], s.baseColor[1], s.baseColor[2]);
    glApi.uniform1f(glApi.getUniformLocation(draw, "alpha"), s.alpha);
    // Saves the enables and the blend function, which glPopAttrib gives back to the caller.
    glPushAttrib(GL_COLOR_BUFFER_BIT | GL_ENABLE_BIT);
    glEnable(GL_DEPTH_TEST);
    if (s.alpha < 1.0f) {
        glEnable(GL_BLEND);
        glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
    }
    glApi.bindBuffer(GL_DRAW_INDIRECT_BUFFER, s.boxCommandBuffer.get());
    // With an indirect buffer bound the pointer is a byte offset, so null means the command at its
    // start.
    drawIndirect(GL_TRIANGLES, nullptr);
    glApi.bindBuffer(GL_DRAW_INDIRECT_BUFFER, 0);
    glApi.bindBufferBase(GL_SHADER_STORAGE_BUFFER, 3, 0);
    glApi.useProgram(0);
    glPopAttrib();
    return !glErrorPending();
}

} // namespace velmo
