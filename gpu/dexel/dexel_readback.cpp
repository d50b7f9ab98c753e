/*
 * Moves dexel columns and their status between GL buffers and the host, keeps a per-column tops
 * buffer current, and takes and restores checkpoints of a whole stock. A checkpoint is a set of
 * GPU-side buffer copies plus the host fields that go with them; restoring copies the same buffers
 * back into storage the stock already has. Failures surface through the GL error flags, so the
 * longer operations drain old flags first and then test after their own calls. The generation
 * counters tell cached data from current data and decide whether a checkpoint still fits.
 */
#include <cstring>
#include <memory>

#include "gpu/dexel/dexel_stock.h"
#include "gpu/gl/gl_entries.h"
#include "gpu/programs/shader_manager.h"
#include "gpu/programs/shader_texts.h"

namespace velmo {
namespace {

// Exact comparison, with no tolerance. A NaN on either side counts as different, even against
// itself.
bool sameFloats(const float* a, const float* b, int n)
{
    for (int i = 0; i < n; ++i)
        if (!(a[i] == b[i]))
            return false;
    return true;
}

} // namespace

// Blocks until the bytes have reached out. An error flag raised before the call and not yet
// drained also makes the result false.
bool readGlBuffer(GLuint buffer, GLintptr offset, GLsizeiptr bytes, void* out)
{
    // Shader writes are incoherent: without this barrier the read could return what the buffer
    // held before the last dispatch.
    glApi.memoryBarrier(GL_BUFFER_UPDATE_BARRIER_BIT);
    glApi.bindBuffer(GL_SHADER_STORAGE_BUFFER, buffer);
    glApi.getBufferSubData(GL_SHADER_STORAGE_BUFFER, offset, bytes, out);
    glApi.bindBuffer(GL_SHADER_STORAGE_BUFFER, 0);
    return !glErrorPending();
}

// Copies the first bytes of source over the start of target on the GPU, without a trip through
// host memory. With reallocate the target gets new storage of exactly that size; without it, the
// target must already hold at least that many bytes, or GL raises an error and the result is
// false.
bool copyGlBuffer(GLuint source, GLuint target, GLsizeiptr bytes, bool reallocate)
{
    auto copy = gl::lookup<PFNGLCOPYBUFFERSUBDATAPROC>("glCopyBufferSubData");
    if (!copy)
        return false;
    glApi.memoryBarrier(GL_BUFFER_UPDATE_BARRIER_BIT);
    glApi.bindBuffer(GL_COPY_READ_BUFFER, source);
    glApi.bindBuffer(GL_COPY_WRITE_BUFFER, target);
    if (reallocate)
        glApi.bufferData(GL_COPY_WRITE_BUFFER, bytes, nullptr, GL_DYNAMIC_COPY);
    copy(GL_COPY_READ_BUFFER, GL_COPY_WRITE_BUFFER, 0, 0, bytes);
    glApi.bindBuffer(GL_COPY_READ_BUFFER, 0);
    glApi.bindBuffer(GL_COPY_WRITE_BUFFER, 0);
    return !glErrorPending();
}

bool dexelReadStatus(const DexelStock& s, std::int32_t& status)
{
    std::uint32_t word = 0;
    if (!readGlBuffer(s.statusBuffer.get(), 0, sizeof word, &word))
        return false;
    // A fault known only to the host is merged in as bit 8, so callers test one value: a shader
    // status of 1 with hostFault set reads as 9.
    status = static_cast<std::int32_t>(word | (s.hostFault ? 8u : 0u));
    return true;
}

// Recomputes the tops only if the grid has changed since the last successful run; otherwise the
// buffer is reused as it stands.
bool dexelUpdateColumnTops(DexelStock& s)
{
    const std::uint64_t queued = s.cutQueue.size() - s.firstUnapplied;
    if (queued > 0 && queued <= s.drawPending && !dexelCatchUp(s, ~std::uint64_t{0}))
        return false;
    const std::uint64_t cells = static_cast<std::uint64_t>(s.grid.nx) * static_cast<std::uint64_t>(s.grid.ny);
    if (s.columnTopsBuffer && s.columnTopsCells == cells && s.columnTopsStamp == s.gridGeneration)
        return true;
    // Compiled on first use. A failed compile leaves the program empty, so the next call tries
    // again.
    if (!s.columnTopsProgram)
        s.columnTopsProgram = GlProgram(
            compileShaderProgram(std::string(glsl::columns::tops).c_str(), GL_COMPUTE_SHADER, nullptr));
    if (!s.columnTopsProgram)
        return false;
    drainGlErrors();
    if (!s.columnTopsBuffer || s.columnTopsCells != cells) {
        if (!s.columnTopsBuffer)
            s.columnTopsBuffer = GlBuffer::create();
        glApi.bindBuffer(GL_SHADER_STORAGE_BUFFER, s.columnTopsBuffer.get());
        glApi.bufferData(GL_SHADER_STORAGE_BUFFER, static_cast<GLsizeiptr>(cells * 16), nullptr, GL_DYNAMIC_COPY);
        glApi.bindBuffer(GL_SHADER_STORAGE_BUFFER, 0);
        s.columnTopsCells = cells;
        // The new storage has no contents yet, so the stamp of the old one must not vouch for it
        // if the dispatch below fails.
        s.columnTopsStamp = 0;
    }
    glApi.memoryBarrier(GL_SHADER_STORAGE_BARRIER_BIT);
    const GLuint program = s.columnTopsProgram.get();
    glApi.useProgram(program);
    glApi.bindBufferBase(GL_SHADER_STORAGE_BUFFER, 0, s.spanBuffer.get());
    glApi.bindBufferBase(GL_SHADER_STORAGE_BUFFER, 1, s.countBuffer.get());
    glApi.bindBufferBase(GL_SHADER_STORAGE_BUFFER, 5, s.columnTopsBuffer.get());
    glApi.uniform1i(glApi.getUniformLocation(program, "cells"), static_cast<GLint>(cells));
    // One group per 256 columns, rounded up: 1000 columns give 1255 / 256 = 4 groups.
    glApi.dispatchCompute(static_cast<GLuint>((cells + 255) / 256), 1, 1);
    glApi.memoryBarrier(GL_SHADER_STORAGE_BARRIER_BIT);
    glApi.bindBufferBase(GL_SHADER_STORAGE_BUFFER, 5, 0);
    glApi.useProgram(0);
    if (glErrorPending())
        return false;
    // Stamped only after the error test, so a failed pass is run again by the next call.
    s.columnTopsStamp = s.gridGeneration;
    return true;
}

// Returns a checkpoint that the caller owns and hands to dexelDestroyCheckpoint, or null on
// failure. The unique_ptr frees a half-filled one on each early return.
DexelCheckpoint* dexelCheckpoint(DexelStock& s)
{
    drainGlErrors();
    if (!dexelCatchUp(s, ~std::uint64_t{0}))
        return nullptr;
    std::int32_t status = 0;
    // A faulted stock is refused, including one whose restore failed, as its hostFault makes the
    // status nonzero.
    if (!dexelReadStatus(s, status) || status != 0)
        return nullptr;
    auto c = std::make_unique<DexelCheckpoint>();
    c->grid = s.grid;
    c->currentMotion = s.currentMotion;
    c->currentDistance = s.currentDistance;
    c->traceValid = s.traceValid;
    c->lastMotion = s.lastMotion;
    std::memcpy(c->lastPosition, s.lastPosition, sizeof c->lastPosition);
    c->programGeneration = s.programGeneration;
    c->stockGeneration = s.stockGeneration;
    // Widened before the multiplication, so the byte sizes below do not overflow 32 bits. Each
    // column takes 64 bytes of spans and 4 of count: 1000 x 800 columns need 51,200,000 and
    // 3,200,000 bytes.
    const GLsizeiptr cells = static_cast<GLsizeiptr>(s.grid.nx) * s.grid.ny;
    c->spans = GlBuffer::create();
    c->counts = GlBuffer::create();
    if (s.topRecordBuffer)
        c->topRecords = GlBuffer::create();
    bool ok = copyGlBuffer(s.spanBuffer.get(), c->spans.get(), cells * 64, true) &&
              copyGlBuffer(s.countBuffer.get(), c->counts.get(), cells * 4, true);
    if (ok && s.topRecordBuffer)
        ok = copyGlBuffer(s.topRecordBuffer.get(), c->topRecords.get(), cells * 4, true);
    if (ok && s.sideGridsReady) {
        c->hasSideGrids = 1;
        // The loop condition stops at the first failed copy, so the second side cannot hide a
        // failure of the first.
        for (int k = 0; k < 2 && ok; ++k) {
            const SideGrid& side = s.sideGrids[k];
            const GLsizeiptr sideCells = static_cast<GLsizeiptr>(side.width) * side.height;
            c->sideSpans[k] = GlBuffer::create();
            c->sideCounts[k] = GlBuffer::create();
            ok = copyGlBuffer(side.spans.get(), c->sideSpans[k].get(), sideCells * 64, true) &&
                 copyGlBuffer(side.counts.get(), c->sideCounts[k].get(), sideCells * 4, true);
        }
    }
    if (!ok)
        return nullptr;
    return c.release();
}

void dexelDestroyCheckpoint(DexelCheckpoint* c)
{
    delete c;
}

// Every check that can refuse the checkpoint comes before the first change, so those refusals
// leave the stock as it was. A failure after that point leaves it faulted instead.
bool dexelRestore(DexelStock& s, const DexelCheckpoint& c)
{
    const DexelGrid& a = s.grid;
    const DexelGrid& b = c.grid;
    // Equal dimensions guarantee that the copies below fit the existing storage. The program
    // generation matters only when the checkpoint has a lastMotion, since that number refers to a
    // motion of the program loaded then.
    if (a.nx != b.nx || a.ny != b.ny || !(a.pitch == b.pitch) || !sameFloats(a.origin, b.origin, 3) ||
        !sameFloats(a.maximum, b.maximum, 3) || s.stockGeneration != c.stockGeneration ||
        (c.lastMotion != 0 && s.programGeneration != c.programGeneration))
        return false;
    // A checkpoint lives in the buffers of the context it was taken in.
    if (c.spans.context() != wglGetCurrentContext())
        return false;
    drainGlErrors();
    // Queued cuts belong to the state being replaced; left in place, they would be applied to the
    // restored columns.
    s.cutQueue.clear();
    s.firstUnapplied = 0;

    // From the first copy on the columns are in between states until every copy has landed: any
    // failure marks the stock faulted (no checkpoint, status 8) and every derived view stale.
    auto fail = [&] {
        dexelMarkGridChanged(s);
        ++s.surfaceGeneration;
        s.hostFault = 1;
        return false;
    };
    const GLsizeiptr cells = static_cast<GLsizeiptr>(a.nx) * a.ny;
    if (!copyGlBuffer(c.spans.get(), s.spanBuffer.get(), cells * 64, false) ||
        !copyGlBuffer(c.counts.get(), s.countBuffer.get(), cells * 4, false))
        return fail();
    if (c.topRecords && s.topRecordBuffer &&
        !copyGlBuffer(c.topRecords.get(), s.topRecordBuffer.get(), cells * 4, false))
        return fail();
    if (s.sideGridsReady) {
        if (c.hasSideGrids) {
            for (int k = 0; k < 2; ++k) {
                const SideGrid& side = s.sideGrids[k];
                const GLsizeiptr sideCells = static_cast<GLsizeiptr>(side.width) * side.height;
                if (!copyGlBuffer(c.sideSpans[k].get(), side.spans.get(), sideCells * 64, false) ||
                    !copyGlBuffer(c.sideCounts[k].get(), side.counts.get(), sideCells * 4, false))
                    return fail();
            }
        } else {
            // The checkpoint has no side columns to go with the restored main grid, and the
            // present ones show later cuts, so they are dropped.
            dexelFreeSideGrids(s);
        }
    }
    const std::uint32_t zeros[2] = {0, 0};
    glApi.bindBuffer(GL_SHADER_STORAGE_BUFFER, s.statusBuffer.get());
    glApi.bufferSubData(GL_SHADER_STORAGE_BUFFER, 0, sizeof zeros, zeros);
    glApi.bindBuffer(GL_SHADER_STORAGE_BUFFER, 0);
    if (glErrorPending())
        return fail();

    // The generation moves forward and is not set back to its value at the checkpoint. Taken at 5
    // and restored at 9, the grid becomes 10, so nothing stamped 5 to 9 passes for current.
    dexelMarkGridChanged(s);
    ++s.surfaceGeneration;
    s.currentMotion = c.currentMotion;
    s.currentDistance = c.currentDistance;
    s.traceValid = c.traceValid;
    s.lastMotion = c.lastMotion;
    std::memcpy(s.lastPosition, c.lastPosition, sizeof s.lastPosition);
    // Cleared last, after every copy and the status reset have succeeded, so a good restore also
    // recovers a stock that an earlier one left faulted.
    s.hostFault = 0;
    glApi.memoryBarrier(GL_SHADER_STORAGE_BARRIER_BIT);
    return true;
}

} // namespace velmo
