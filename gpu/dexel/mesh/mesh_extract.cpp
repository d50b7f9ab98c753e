// Surface extraction on the GPU: dual contouring on the lattice of column centres, a piece of
// 64 x 64-column chunks at a time, into one patch of buffers grouped by chunk.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>

#include "gpu/dexel/mesh/surface_mesh.h"
#include "gpu/gl/gl_entries.h"
#include "gpu/gl/gl_limits.h"
#include "gpu/programs/shader_manager.h"
#include "gpu/programs/shader_texts.h"

namespace velmo {

// Turns a list of chunks of a dexel stock into a patch of placed vertices, packed normals and quad
// elements, with the work done in compute passes. dexelExtractSurface checks the input, compiles
// what is needed and hands a Pass to extract, which counts quads, records them into a hash table
// of vertices, places and emits them, then groups both by chunk. The passes talk through four
// counter words and the scratch buffers in the stock, so their order matters: each count read back
// sizes the buffers or dispatches of later steps. Scratch buffers outlive a call and are reused.
std::uint64_t meshTestQuadShortfall = 0;

namespace {

// Fills the hash keys and the deviations before a pass writes to them. No cell key may equal it,
// which meshLatticeFits ensures.
constexpr std::uint32_t emptyWord = 0xffffffffu;
constexpr int chunkSide = 64;
// 66 x 66 = 4356 tasks for each chunk in the list.
constexpr int quadTasks = (chunkSide + 2) * (chunkSide + 2);
// Highest storage binding used here. unbindMeshBuffers clears up to it, so a pass that binds a
// higher slot must raise it.
constexpr int lastBinding = 23;

GlProgram computeProgram(const std::string& text)
{
    return GlProgram(compileShaderProgram(text.c_str(), GL_COMPUTE_SHADER, nullptr));
}

// Returns at once when the seven programs exist. If one is missing, the whole set is compiled
// again, so a failed attempt is repeated by the next extraction. The deviation program is not part
// of the set: dexelExtractSurface compiles it on first need.
bool compileMeshPrograms(DexelStock& s)
{
    if (s.meshQuadProgram && s.meshSlotProgram && s.meshVertexProgram && s.meshEmitProgram && s.meshCountProgram &&
        s.meshPlaceProgram && s.meshElementProgram)
        return true;
    s.meshQuadProgram = computeProgram(meshQuadText);
    s.meshSlotProgram = computeProgram(meshSlotText);
    s.meshVertexProgram = computeProgram(meshVertexText);
    s.meshEmitProgram = computeProgram(meshEmitText);
    s.meshCountProgram = computeProgram(meshCountText);
    s.meshPlaceProgram = computeProgram(meshPlaceText);
    s.meshElementProgram = computeProgram(meshElementText);
    return s.meshQuadProgram && s.meshSlotProgram && s.meshVertexProgram && s.meshEmitProgram &&
           s.meshCountProgram && s.meshPlaceProgram && s.meshElementProgram;
}

// Work groups one dispatch may have along x: the driver's limit, which tests may fake lower.
std::uint64_t groupLimit()
{
    GLint value = 0;
    gl::getInteger(GL_MAX_COMPUTE_WORK_GROUP_COUNT, &value);
    // The limit is an indexed value in GL, so the plain query can raise an error. It is taken off
    // here so that it does not count as a failure of the extraction.
    glGetError();
    if (value <= 0) {
        if (auto indexed = gl::lookup<PFNGLGETINTEGERI_VPROC>("glGetIntegeri_v")) {
            indexed(GL_MAX_COMPUTE_WORK_GROUP_COUNT, 0, &value);
            glGetError();
        }
    }
    // 65535 is the least limit that GL guarantees, so it holds when neither query gave a value.
    return value > 0 ? static_cast<std::uint64_t>(value) : 65535u;
}

// Creates the buffer name on first use and gives it new storage on each call, so old contents are
// lost. The result tells only whether a name exists; errors raised by bufferData stay pending
// until extract asks glErrorPending.
bool allocMeshBuffer(GlBuffer& buffer, std::uint64_t size, const void* data = nullptr)
{
    if (!buffer)
        buffer = GlBuffer::create();
    if (!buffer)
        return false;
    glApi.bindBuffer(GL_SHADER_STORAGE_BUFFER, buffer.get());
    // A buffer is never smaller than 16 bytes, but the host data may be: it is written after.
    const bool small = size < 16;
    // A list of one chunk has 4 bytes of host data but gets a 16-byte buffer. Passing the data
    // here would make GL read 12 bytes past its end, so small data goes through bufferSubData
    // below.
    glApi.bufferData(GL_SHADER_STORAGE_BUFFER, static_cast<GLsizeiptr>(std::max<std::uint64_t>(size, 16)),
                     small ? nullptr : data, GL_DYNAMIC_DRAW);
    if (small && data != nullptr && size > 0)
        glApi.bufferSubData(GL_SHADER_STORAGE_BUFFER, 0, static_cast<GLsizeiptr>(size), data);
    glApi.bindBuffer(GL_SHADER_STORAGE_BUFFER, 0);
    return true;
}

// Grows a buffer to the size asked for and never shrinks it. Growing drops the contents, so
// callers must fill the buffer anew. Where other buffers follow this capacity, the caller has to
// test for growth before the call, because capacity is updated here.
bool ensureMeshBuffer(GlBuffer& buffer, std::uint64_t& capacity, std::uint64_t size)
{
    if (buffer && capacity >= size)
        return true;
    // Zero while the storage is being replaced: after a failure the next call allocates again and
    // does not rely on the old size.
    capacity = 0;
    if (!allocMeshBuffer(buffer, size))
        return false;
    capacity = std::max<std::uint64_t>(size, 16);
    return true;
}

// The offset and the length are in bytes, not words.
void writeWords(GLuint buffer, std::uint64_t offset, const void* data, std::uint64_t bytes)
{
    glApi.bindBuffer(GL_SHADER_STORAGE_BUFFER, buffer);
    glApi.bufferSubData(GL_SHADER_STORAGE_BUFFER, static_cast<GLintptr>(offset), static_cast<GLsizeiptr>(bytes),
                        data);
    glApi.bindBuffer(GL_SHADER_STORAGE_BUFFER, 0);
}

// What the passes share: the stock, the lattice, the clear function and the group limit. It holds
// references, so the stock and the lattice must outlive it. extract copies it to give the counting
// and the recording pass their own hash mask.
struct Pass {
    DexelStock& stock;
    const MeshLattice& lattice;
    PFNGLCLEARBUFFERDATAPROC clear;
    std::uint64_t groups;
    int hashMask = 0;

    // Fills the whole buffer, whatever its capacity, with one repeated word.
    void clearWords(GLuint buffer, std::uint32_t word) const
    {
        glApi.bindBuffer(GL_SHADER_STORAGE_BUFFER, buffer);
        clear(GL_SHADER_STORAGE_BUFFER, GL_R32UI, GL_RED_INTEGER, GL_UNSIGNED_INT, &word);
        glApi.bindBuffer(GL_SHADER_STORAGE_BUFFER, 0);
    }

    void zeroCounters() const
    {
        const std::uint32_t zeros[4] = {};
        writeWords(stock.meshCounters.get(), 0, zeros, sizeof zeros);
    }

    bool readCounters(std::uint32_t out[4]) const { return readGlBuffer(stock.meshCounters.get(), 0, 16, out); }

    // glUniform calls act on the current program, so program must already be in use.
    void uniform(GLuint program, const char* name, int value) const
    {
        glApi.uniform1i(glApi.getUniformLocation(program, name), value);
    }

    // Makes program current with the lattice uniforms and the shared bindings.
    void use(GLuint program) const
    {
        const DexelStock& s = stock;
        const MeshLattice& l = lattice;
        const DexelGrid& g = s.grid;
        glApi.useProgram(program);
        // A program that lacks one of these uniforms yields location -1, which GL ignores. That
        // lets programs with different uniforms share this function.
        auto at = [&](const char* name) { return glApi.getUniformLocation(program, name); };
        glApi.uniform3i(at("dims"), static_cast<GLint>(l.dims[0]), static_cast<GLint>(l.dims[1]),
                        static_cast<GLint>(l.dims[2]));
        glApi.uniform3i(at("fine"), static_cast<GLint>(l.fine[0]), static_cast<GLint>(l.fine[1]),
                        static_cast<GLint>(l.fine[2]));
        glApi.uniform1i(at("stride"), l.stride);
        glApi.uniform3f(at("origin"), g.origin[0], g.origin[1], g.origin[2]);
        glApi.uniform3f(at("maximum"), g.maximum[0], g.maximum[1], g.maximum[2]);
        glApi.uniform1f(at("pitch"), g.pitch);
        glApi.uniform1i(at("sides"), l.sides ? 1 : 0);
        glApi.uniform1i(at("hashMaskValue"), hashMask);
        glApi.uniform1i(at("chunksX"), l.chunksX);
        glApi.uniform1i(at("chunksY"), l.chunksY);
        // Edge length of a chunk in machine units: with stride 4 and pitch 0.5 it is 64 * 4 * 0.5
        // = 128. useChunkProgram must compute the same value.
        glApi.uniform1f(at("chunkSpan"), static_cast<float>(static_cast<double>(chunkSide) * l.stride * g.pitch));
        const MeshScratch& m = s.meshScratch;
        glApi.bindBufferBase(GL_SHADER_STORAGE_BUFFER, 0, s.spanBuffer.get());
        glApi.bindBufferBase(GL_SHADER_STORAGE_BUFFER, 1, s.countBuffer.get());
        // Without side grids the Z grid stands in for them, so that every declared block is bound.
        for (int a = 0; a < 2; ++a) {
            const SideGrid& side = s.sideGrids[a];
            // Grid 0 takes bindings 2 and 3, grid 1 takes 4 and 5.
            glApi.bindBufferBase(GL_SHADER_STORAGE_BUFFER, 2 + 2 * a,
                                 l.sides ? side.spans.get() : s.spanBuffer.get());
            glApi.bindBufferBase(GL_SHADER_STORAGE_BUFFER, 3 + 2 * a,
                                 l.sides ? side.counts.get() : s.countBuffer.get());
        }
        glApi.bindBufferBase(GL_SHADER_STORAGE_BUFFER, 6, s.meshCounters.get());
        glApi.bindBufferBase(GL_SHADER_STORAGE_BUFFER, 7, m.hashKeys.get());
        glApi.bindBufferBase(GL_SHADER_STORAGE_BUFFER, 8, m.hashValues.get());
        glApi.bindBufferBase(GL_SHADER_STORAGE_BUFFER, 17, m.chunkSlots.get());
    }

    // One invocation per item, split into dispatches of at most the group limit.
    void dispatch(GLuint program, std::uint64_t items) const
    {
        const GLint base = glApi.getUniformLocation(program, "itemBase");
        // A work group covers 64 items. One chunk has 4356 tasks, so (4356 + 63) / 64 gives 69
        // groups, or 4416 invocations; the 60 past the end have no item. With zero items nothing
        // is dispatched.
        const std::uint64_t per = groups * 64;
        for (std::uint64_t first = 0; first < items; first += per) {
            // Invocation numbers start at zero in each dispatch, so itemBase carries the index of
            // the first item of this part.
            glApi.uniform1i(base, static_cast<GLint>(first));
            glApi.dispatchCompute(static_cast<GLuint>((std::min(per, items - first) + 63) / 64), 1, 1);
            ++stock.meshDispatches;
        }
    }

    // Mode 0 counts the quads and is called with capacity 0; mode 1 records them, up to capacity.
    // Both leave their results in the counters, which the caller must zero beforehand.
    void quadPass(int mode, std::uint64_t capacity, std::uint64_t chunkCount) const
    {
        const GLuint program = stock.meshQuadProgram.get();
        use(program);
        glApi.bindBufferBase(GL_SHADER_STORAGE_BUFFER, 9, stock.meshScratch.quadRecords.get());
        glApi.bindBufferBase(GL_SHADER_STORAGE_BUFFER, 16, stock.meshScratch.chunkList.get());
        uniform(program, "mode", mode);
        uniform(program, "quadCapacityValue", static_cast<int>(capacity));
        uniform(program, "chunkCount", static_cast<int>(chunkCount));
        // One task walks all three directions of its column, so that it reads the column once.
        dispatch(program, chunkCount * quadTasks);
        glApi.memoryBarrier(GL_SHADER_STORAGE_BARRIER_BIT);
    }
};

void unbindMeshBuffers()
{
    for (GLuint b = 0; b <= lastBinding; ++b)
        glApi.bindBufferBase(GL_SHADER_STORAGE_BUFFER, b, 0);
    glApi.useProgram(0);
}

// Undoes an encoding whose unsigned order equals the order of the floats, so that integer minimum
// and maximum work on coordinates. 1.0 (0x3f800000) is stored as 0xbf800000 and -1.0 (0xbf800000)
// as 0x407fffff, which is smaller. The start values of untouched bounds, all ones and zero, decode
// to NaN.
float decodeOrder(std::uint32_t word)
{
    const std::uint32_t bits = (word & 0x80000000u) ? (word & 0x7fffffffu) : ~word;
    float f;
    std::memcpy(&f, &bits, sizeof f);
    return f;
}

// Runs the passes in order and fills the patch. It returns false on bad input, a size above the
// storage block limit, counts that disagree or a GL error; the patch may then be partly filled and
// the bindings are left for the caller to clear. countedQuads and hashSlots are set near the end,
// once the patch is complete.
bool extract(DexelStock& s, const Pass& pass, const std::vector<std::uint32_t>& chunks, MeshPatch& patch,
             std::uint64_t& countedQuads, std::uint64_t& hashSlots, bool compare, bool timed, double& deviationMs)
{
    const MeshLattice& l = pass.lattice;
    MeshScratch& m = s.meshScratch;
    const std::uint64_t limit = static_cast<std::uint64_t>(maxStorageBlockSize());
    const std::uint64_t n = chunks.size();
    const std::uint64_t levelChunks = static_cast<std::uint64_t>(l.chunksX) * static_cast<std::uint64_t>(l.chunksY);

    if (!s.meshCounters && !allocMeshBuffer(s.meshCounters, 16))
        return false;
    std::vector<std::uint32_t> list(n);
    // Maps each chunk of the level to its position in the list, -1 for chunks that are not being
    // extracted.
    std::vector<std::int32_t> slots(levelChunks, -1);
    for (std::uint64_t i = 0; i < n; ++i) {
        const std::uint32_t c = chunks[i];
        // The list must be strictly ascending and inside the level, which also rules out
        // duplicates: a chunk listed twice would have two list entries but one slot.
        if (c >= levelChunks || (i > 0 && c <= chunks[i - 1]))
            return false;
        // Packs column and row into one word: with chunksX 3, chunk 7 is column 1, row 2 and
        // becomes 0x20001.
        list[i] = (c % static_cast<std::uint32_t>(l.chunksX)) | ((c / static_cast<std::uint32_t>(l.chunksX)) << 16);
        slots[c] = static_cast<std::int32_t>(i);
    }
    if (!allocMeshBuffer(m.chunkList, n * 4, list.data()) ||
        !allocMeshBuffer(m.chunkSlots, levelChunks * 4, slots.data()))
        return false;
    // The counting pass binds the hash and record buffers too, so small ones must exist before
    // their real sizes are known.
    if (!ensureMeshBuffer(m.hashKeys, m.hashBytes, 16) || (!m.hashValues && !allocMeshBuffer(m.hashValues, 16)))
        return false;
    if (!m.quadRecords && !allocMeshBuffer(m.quadRecords, 16))
        return false;

    Pass counting = pass;
    counting.hashMask = 0;
    counting.zeroCounters();
    counting.quadPass(0, 0, n);
    std::uint32_t counters[4] = {};
    if (!counting.readCounters(counters))
        return false;
    const std::uint64_t quads = counters[0];

    patch.chunks.assign(n, MeshPatchChunk{});
    for (std::uint64_t i = 0; i < n; ++i)
        patch.chunks[i].chunk = chunks[i];
    // A piece without surface is a success. The patch lists its chunks with zero quads, and its
    // buffers and totals stay as the caller passed them.
    if (quads == 0) {
        unbindMeshBuffers();
        countedQuads = 0;
        return !glErrorPending();
    }

    // The records take 8 bytes per quad, but the unsorted quads later take 16, so the larger need
    // is tested before anything is allocated.
    if (16 * quads > limit || !ensureMeshBuffer(m.quadRecords, m.quadRecordBytes, 8 * quads))
        return false;
    std::uint64_t slotCount = 16;
    // Finds a power of two of at least one and a half times the quads: 100 quads need 150 slots
    // and get 256. The power of two lets slotCount - 1 serve as a bit mask.
    while (slotCount < quads + quads / 2 + (quads & 1))
        slotCount *= 2;
    if (4 * slotCount > limit)
        return false;

    Pass recording = pass;
    for (int attempt = 0;; ++attempt) {
        if (m.hashBytes < 4 * slotCount) {
            // Keys and values share this one capacity, so it stays zero until both have been
            // allocated.
            m.hashBytes = 0;
            if (!allocMeshBuffer(m.hashKeys, 4 * slotCount) || !allocMeshBuffer(m.hashValues, 4 * slotCount))
                return false;
            m.hashBytes = 4 * slotCount;
        } else {
            // A larger table from an earlier extraction is used whole. Its size is still a power
            // of two, so the mask stays valid.
            slotCount = m.hashBytes / 4;
        }
        recording.hashMask = static_cast<int>(slotCount - 1);
        // The keys and counters of a previous attempt or extraction must go before recording
        // starts.
        recording.clearWords(m.hashKeys.get(), emptyWord);
        recording.zeroCounters();
        // meshTestQuadShortfall lowers the capacity passed to the shader, not the buffer, so a
        // test can provoke lost records. With 100 quads and a shortfall of 3 the capacity is 97; a
        // shortfall above the count gives 0.
        const std::uint64_t capacity = quads - std::min(quads, meshTestQuadShortfall);
        recording.quadPass(1, capacity, n);
        if (!recording.readCounters(counters))
            return false;
        // A non-zero third counter asks for another attempt with a table twice as large. There are
        // at most three attempts, and the doubled table, 8 * slotCount bytes, must still fit the
        // block limit.
        if (counters[2] == 0)
            break;
        if (attempt == 2 || 8 * slotCount > limit)
            return false;
        slotCount *= 2;
    }
    // Every counted quad must have been recorded: a lost one would leave a hole in the surface.
    if (counters[3] != 0 || counters[0] != quads)
        return false;

    const std::uint64_t vertices = counters[1];
    if (16 * vertices > limit)
        return false;
    // Positions, normals and the remap table follow the vertex cells' capacity, the quad slots
    // the unsorted quads'.
    const bool vertexGrowth = !(m.vertexCells && m.vertexCellBytes >= 16 * vertices);
    if (!ensureMeshBuffer(m.vertexCells, m.vertexCellBytes, 16 * vertices))
        return false;
    if (vertexGrowth || !m.positions || !m.normals || !m.remap) {
        // A vertex takes 16 bytes in the cells, positions and normals and 4 in the remap table:
        // capacity for 1000 vertices means 16000 bytes each for the first three and 4000 for the
        // last.
        if (!allocMeshBuffer(m.positions, m.vertexCellBytes) || !allocMeshBuffer(m.normals, m.vertexCellBytes) ||
            !allocMeshBuffer(m.remap, m.vertexCellBytes / 4))
            return false;
    }
    // Deviations, once they exist, follow the vertex cells' capacity too.
    if ((compare || m.deviations) && (vertexGrowth || !m.deviations) &&
        !allocMeshBuffer(m.deviations, m.vertexCellBytes / 4))
        return false;
    const bool quadGrowth = !(m.unsorted && m.unsortedBytes >= 16 * quads);
    if (!ensureMeshBuffer(m.unsorted, m.unsortedBytes, 16 * quads))
        return false;
    if (quadGrowth || !m.quadSlots) {
        if (!allocMeshBuffer(m.quadSlots, m.unsortedBytes / 4))
            return false;
    }
    // Ten words per chunk slot, stored as arrays one after the other: n quad counts, n vertex
    // counts, n first quads, n first vertices, then six bounds words for each slot.
    if (!ensureMeshBuffer(m.chunkData, m.chunkDataBytes, 40 * n))
        return false;

    // Number the vertices and place them.
    const std::uint32_t firstTwo[2] = {static_cast<std::uint32_t>(quads), 0};
    // The vertex counter restarts at zero for the numbering pass; its former value is kept in
    // vertices.
    writeWords(s.meshCounters.get(), 0, firstTwo, sizeof firstTwo);
    const GLuint slotProgram = s.meshSlotProgram.get();
    recording.use(slotProgram);
    glApi.bindBufferBase(GL_SHADER_STORAGE_BUFFER, 18, m.vertexCells.get());
    recording.uniform(slotProgram, "itemsValue", static_cast<int>(slotCount));
    // Runs over the whole hash table, empty slots included, while the vertex pass below runs once
    // per vertex.
    recording.dispatch(slotProgram, slotCount);
    glApi.memoryBarrier(GL_SHADER_STORAGE_BARRIER_BIT);

    const GLuint vertexProgram = s.meshVertexProgram.get();
    recording.use(vertexProgram);
    glApi.bindBufferBase(GL_SHADER_STORAGE_BUFFER, 10, m.positions.get());
    glApi.bindBufferBase(GL_SHADER_STORAGE_BUFFER, 11, m.normals.get());
    glApi.bindBufferBase(GL_SHADER_STORAGE_BUFFER, 12, s.topRecordBuffer.get());
    glApi.bindBufferBase(GL_SHADER_STORAGE_BUFFER, 18, m.vertexCells.get());
    recording.uniform(vertexProgram, "itemsValue", static_cast<int>(vertices));
    recording.uniform(vertexProgram, "sharpEdges", s.meshSharpEdges ? 1 : 0);
    recording.dispatch(vertexProgram, vertices);
    glApi.memoryBarrier(GL_SHADER_STORAGE_BARRIER_BIT);

    // Emit the quads, merged where flat, and count them per chunk slot.
    recording.clearWords(m.chunkData.get(), 0);
    const std::uint32_t zero = 0;
    // Byte 12 is the fourth counter. It told of lost records before and from here on holds the
    // number of emitted quads, which is read back into total.
    writeWords(s.meshCounters.get(), 12, &zero, 4);
    const GLuint emitProgram = s.meshEmitProgram.get();
    // Phase 0 sums the normals and keeps the corners, phase 1 emits, phase 2 does both at once.
    auto emitPass = [&](int phase) {
        recording.use(emitProgram);
        glApi.bindBufferBase(GL_SHADER_STORAGE_BUFFER, 9, m.quadRecords.get());
        glApi.bindBufferBase(GL_SHADER_STORAGE_BUFFER, 10, m.positions.get());
        glApi.bindBufferBase(GL_SHADER_STORAGE_BUFFER, 11, m.normals.get());
        glApi.bindBufferBase(GL_SHADER_STORAGE_BUFFER, 12, compare ? m.deviations.get() : m.positions.get());
        glApi.bindBufferBase(GL_SHADER_STORAGE_BUFFER, 13, m.unsorted.get());
        glApi.bindBufferBase(GL_SHADER_STORAGE_BUFFER, 14, m.quadSlots.get());
        glApi.bindBufferBase(GL_SHADER_STORAGE_BUFFER, 15, m.chunkData.get());
        recording.uniform(emitProgram, "quadsValue", static_cast<int>(quads));
        recording.uniform(emitProgram, "mergeRuns", s.meshMergeRuns ? 1 : 0);
        recording.uniform(emitProgram, "phase", phase);
        recording.uniform(emitProgram, "compareKeys", phase == 1 ? 1 : 0);
        recording.uniform(emitProgram, "stockShown", s.stockShown);
        glApi.uniform1f(glApi.getUniformLocation(emitProgram, "stockTolerance"), s.stockTolerance);
        // A coarse value not above the tolerance is sent as 0: with tolerance 0.1, 0.5 goes
        // through while 0.05 becomes 0.
        glApi.uniform1f(glApi.getUniformLocation(emitProgram, "stockCoarse"),
                        s.stockCoarse > s.stockTolerance ? s.stockCoarse : 0.0f);
        dexelBindColorRuns(s, emitProgram, true);
        recording.dispatch(emitProgram, quads);
        glApi.memoryBarrier(GL_SHADER_STORAGE_BARRIER_BIT);
        dexelBindColorRuns(s, emitProgram, false);
    };
    if (compare) {
        emitPass(0);
        // Waits for work already queued, so that its time is not charged to the deviations. The
        // second glFinish waits for the deviation pass itself; without it the clock would measure
        // little more than the submission.
        if (timed)
            glFinish();
        const auto start = std::chrono::steady_clock::now();
        recording.clearWords(m.deviations.get(), emptyWord);
        const GLuint deviationProgram = s.meshDeviationProgram.get();
        glApi.useProgram(deviationProgram);
        glApi.bindBufferBase(GL_SHADER_STORAGE_BUFFER, 10, m.positions.get());
        glApi.bindBufferBase(GL_SHADER_STORAGE_BUFFER, 11, m.normals.get());
        glApi.bindBufferBase(GL_SHADER_STORAGE_BUFFER, 12, m.deviations.get());
        glApi.bindBufferBase(GL_SHADER_STORAGE_BUFFER, 13, m.unsorted.get());
        dexelBindStockCompare(s, deviationProgram, true);
        recording.uniform(deviationProgram, "cornersValue", static_cast<int>(4 * quads));
        // One item per corner of the counted quads, since merging has not yet lowered their
        // number.
        recording.dispatch(deviationProgram, 4 * quads);
        glApi.memoryBarrier(GL_SHADER_STORAGE_BARRIER_BIT);
        dexelBindStockCompare(s, deviationProgram, false);
        if (timed) {
            glFinish();
            deviationMs =
                std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
        }
        // Runs after the deviation pass and its barrier, because the emission now reads the
        // deviations.
        emitPass(1);
    } else {
        emitPass(2);
    }

    // A smaller counterpart of Pass::use for the count, place and element programs, which work on
    // chunk slots and need neither spans nor hash table. Uniforms belong to a program, so they are
    // set again for each one.
    auto useChunkProgram = [&](GLuint program, std::uint64_t items) {
        glApi.useProgram(program);
        const DexelGrid& g = s.grid;
        glApi.uniform3f(glApi.getUniformLocation(program, "origin"), g.origin[0], g.origin[1], g.origin[2]);
        glApi.uniform1f(glApi.getUniformLocation(program, "chunkSpan"),
                        static_cast<float>(static_cast<double>(chunkSide) * l.stride * g.pitch));
        recording.uniform(program, "chunksX", l.chunksX);
        recording.uniform(program, "chunksY", l.chunksY);
        recording.uniform(program, "slotCount", static_cast<int>(n));
        recording.uniform(program, "itemsValue", static_cast<int>(items));
        glApi.bindBufferBase(GL_SHADER_STORAGE_BUFFER, 10, m.positions.get());
        glApi.bindBufferBase(GL_SHADER_STORAGE_BUFFER, 11, m.normals.get());
        glApi.bindBufferBase(GL_SHADER_STORAGE_BUFFER, 15, m.chunkData.get());
        glApi.bindBufferBase(GL_SHADER_STORAGE_BUFFER, 17, m.chunkSlots.get());
    };
    const GLuint countProgram = s.meshCountProgram.get();
    useChunkProgram(countProgram, vertices);
    recording.dispatch(countProgram, vertices);
    // The buffer update bit is needed because the counters and the chunk data are read back next.
    glApi.memoryBarrier(GL_SHADER_STORAGE_BARRIER_BIT | GL_BUFFER_UPDATE_BARRIER_BIT);
    if (!recording.readCounters(counters))
        return false;
    // The unsorted buffer has room for quads entries, so the total is never taken as larger.
    const std::uint64_t total = std::min<std::uint64_t>(quads, counters[3]);

    // Turn the per-slot counts into first quads and first vertices.
    std::vector<std::uint32_t> data(10 * n, 0);
    if (!readGlBuffer(m.chunkData.get(), 0, static_cast<GLsizeiptr>(8 * n), data.data()))
        return false;
    std::uint64_t quadSum = 0;
    std::uint64_t vertexSum = 0;
    // Running sums give each slot its range: quad counts 5, 0, 3 give first quads 0, 5, 5 and a
    // sum of 8. An empty slot gets the start of the next one. The patch keeps the quad count, as
    // the GPU copy is zeroed for the passes that follow.
    for (std::uint64_t i = 0; i < n; ++i) {
        patch.chunks[i].firstQuad = quadSum;
        patch.chunks[i].quadCount = data[i];
        data[2 * n + i] = static_cast<std::uint32_t>(quadSum);
        data[3 * n + i] = static_cast<std::uint32_t>(vertexSum);
        quadSum += data[i];
        vertexSum += data[n + i];
        data[i] = 0;
        data[n + i] = 0;
        for (int c = 0; c < 3; ++c) {
            // Minima start at the largest word and maxima at the smallest, so the first encoded
            // coordinate replaces both.
            data[4 * n + 6 * i + c] = 0xffffffffu;
            data[4 * n + 6 * i + 3 + c] = 0;
        }
    }
    writeWords(m.chunkData.get(), 0, data.data(), 40 * n);
    // The slots together must hold exactly the emitted quads, or the ranges in the patch would not
    // match its elements.
    if (quadSum != total)
        return false;
    // The patch buffers are sized by the final counts, after merging, and belong to the patch,
    // unlike the scratch buffers reused by the next extraction.
    if (!allocMeshBuffer(patch.placed, 16 * vertexSum) || !allocMeshBuffer(patch.packedNormals, 4 * vertexSum) ||
        !allocMeshBuffer(patch.elements, 16 * total) ||
        (compare && !allocMeshBuffer(patch.placedDeviations, 4 * vertexSum)))
        return false;

    const GLuint placeProgram = s.meshPlaceProgram.get();
    useChunkProgram(placeProgram, vertices);
    // Without a comparison, bindings 12 and 23 get buffers that exist anyway, and withDeviations
    // is 0.
    glApi.bindBufferBase(GL_SHADER_STORAGE_BUFFER, 12, compare ? m.deviations.get() : m.positions.get());
    glApi.bindBufferBase(GL_SHADER_STORAGE_BUFFER, 19, m.remap.get());
    glApi.bindBufferBase(GL_SHADER_STORAGE_BUFFER, 20, patch.placed.get());
    glApi.bindBufferBase(GL_SHADER_STORAGE_BUFFER, 21, patch.packedNormals.get());
    glApi.bindBufferBase(GL_SHADER_STORAGE_BUFFER, 23, compare ? patch.placedDeviations.get() : patch.placed.get());
    recording.uniform(placeProgram, "withDeviations", compare ? 1 : 0);
    recording.dispatch(placeProgram, vertices);
    // The element pass reads the remap table and the placed vertices, so the place pass must have
    // finished writing them.
    glApi.memoryBarrier(GL_SHADER_STORAGE_BARRIER_BIT);

    const GLuint elementProgram = s.meshElementProgram.get();
    useChunkProgram(elementProgram, total);
    glApi.bindBufferBase(GL_SHADER_STORAGE_BUFFER, 13, m.unsorted.get());
    glApi.bindBufferBase(GL_SHADER_STORAGE_BUFFER, 14, m.quadSlots.get());
    glApi.bindBufferBase(GL_SHADER_STORAGE_BUFFER, 19, m.remap.get());
    glApi.bindBufferBase(GL_SHADER_STORAGE_BUFFER, 20, patch.placed.get());
    glApi.bindBufferBase(GL_SHADER_STORAGE_BUFFER, 22, patch.elements.get());
    recording.dispatch(elementProgram, total);
    // Makes the elements visible to later indexed draws and the bounds to the read below.
    glApi.memoryBarrier(GL_SHADER_STORAGE_BARRIER_BIT | GL_BUFFER_UPDATE_BARRIER_BIT | GL_ELEMENT_ARRAY_BARRIER_BIT);
    unbindMeshBuffers();
    // Errors were drained before the first pass, so one pending here comes from this extraction,
    // such as an allocation that ran out of memory.
    if (glErrorPending())
        return false;

    std::vector<std::uint32_t> bounds(6 * n);
    // The bounds start after four arrays of n words: with 3 chunks, 72 bytes are read from byte
    // 48.
    if (!readGlBuffer(m.chunkData.get(), static_cast<GLintptr>(16 * n), static_cast<GLsizeiptr>(24 * n),
                      bounds.data()))
        return false;
    for (std::uint64_t i = 0; i < n; ++i)
        for (int c = 0; c < 6; ++c)
            patch.chunks[i].bounds[c] = decodeOrder(bounds[6 * i + c]);
    patch.vertexCount = vertexSum;
    patch.quadCount = total;
    patch.hasDeviations = compare ? 1 : 0;
    countedQuads = quads;
    hashSlots = slotCount;
    return true;
}

} // namespace

// Tells whether the lattice can be numbered with 32-bit words. 1000 x 1000 x 500 needs 1002 * 1002
// * 502 = 504010008 indices and fits; 4000 x 4000 x 300 needs 4836833208 and does not.
bool meshLatticeFits(const std::int64_t dims[3])
{
    for (int k = 0; k < 3; ++k)
        if (dims[k] < 1 || dims[k] > (std::int64_t{1} << 32))
            return false;
    // Point indices run over dims + 2 per axis and cell keys over dims + 1; all ones is the empty slot.
    const std::uint64_t points = static_cast<std::uint64_t>(dims[0] + 2) * static_cast<std::uint64_t>(dims[1] + 2);
    // Once the column points are below this bound, the product with the third axis cannot overflow
    // 64 bits.
    if (points >= 0xffffffffu)
        return false;
    return points * static_cast<std::uint64_t>(dims[2] + 2) < 0xffffffffu;
}

// Derives the lattice of a level from the grid: stride, cells per axis, chunk counts and whether
// the side grids are usable. Levels 0 to 3 give strides 1, 2, 4 and 8. On false, l may be partly
// written.
bool meshLatticeOf(const DexelStock& s, int level, MeshLattice& l)
{
    const DexelGrid& g = s.grid;
    if (g.nx <= 0 || g.ny <= 0 || level < 0 || level > 3)
        return false;
    // The side grids place the crossings of x and y edges; their z cells are the lattice's. They are
    // read only when their columns line up with the main grid's.
    const SideGrid* sides = s.sideGrids;
    l.sides = s.sideGridsReady && sides[0].spans && sides[0].counts && sides[1].spans && sides[1].counts &&
              sides[0].width == g.ny && sides[1].height == g.nx && sides[0].height == sides[1].width;
    // Without side grids the height is divided by the pitch and rounded up: 10.2 at pitch 0.5
    // gives 20.4 and so 21 cells.
    const double nz = l.sides ? static_cast<double>(sides[0].height)
                              : std::ceil((static_cast<double>(g.maximum[2]) - g.origin[2]) / g.pitch);
    // Written as a negated range so that NaN fails too, and tested before the conversion to an
    // integer, which is undefined for values out of range.
    if (!(nz >= 1.0 && nz < 4294967296.0))
        return false;
    l.stride = 1 << level;
    l.fine[0] = g.nx;
    l.fine[1] = g.ny;
    l.fine[2] = static_cast<std::int64_t>(nz);
    for (int k = 0; k < 3; ++k)
        l.dims[k] = (l.fine[k] - 1) / l.stride + 1;
    // The same 1000 columns make 249 / 64 + 1 = 4 chunks, the last one partly filled.
    l.chunksX = static_cast<int>((g.nx - 1) / l.stride / chunkSide + 1);
    l.chunksY = static_cast<int>((g.ny - 1) / l.stride / chunkSide + 1);
    return meshLatticeFits(l.dims);
}

// Entry point; needs a current GL context. An empty list, a level outside 0 to 3, a lattice that
// is too large or a missing glClearBufferData gives false before anything is compiled. The output
// numbers are reset first, so they are defined on failure as well.
bool dexelExtractSurface(DexelStock& s, int level, const std::vector<std::uint32_t>& chunks, MeshPatch& patch,
                         std::uint64_t& countedQuads, std::uint64_t& hashSlots, double& deviationMs, bool timed)
{
    countedQuads = 0;
    hashSlots = 0;
    deviationMs = 0.0;
    s.meshDispatches = 0;
    auto clear = gl::lookup<PFNGLCLEARBUFFERDATAPROC>("glClearBufferData");
    MeshLattice lattice;
    if (!clear || chunks.empty() || !meshLatticeOf(s, level, lattice))
        return false;
    if (!compileMeshPrograms(s))
        return false;
    const bool compare = dexelCompareKey(s) != 0;
    if (compare && !s.meshDeviationProgram) {
        s.meshDeviationProgram = computeProgram(meshDeviationText);
        if (!s.meshDeviationProgram)
            return false;
    }
    // Errors left by earlier GL calls would otherwise make extract report a failure that is not
    // its own.
    drainGlErrors();
    const Pass pass{s, lattice, clear, groupLimit()};
    const bool ok = extract(s, pass, chunks, patch, countedQuads, hashSlots, compare, timed, deviationMs);
    // extract has many early returns that leave its buffers bound; this one place clears them.
    if (!ok)
        unbindMeshBuffers();
    return ok;
}

void freeMeshScratch(DexelStock& s)
{
    // Replacing the whole struct resets the capacities together with the buffers, so none claims
    // storage that is gone. The next extraction allocates anew; the programs and finished patches
    // are not touched.
    s.meshScratch = MeshScratch{};
}

} // namespace velmo
