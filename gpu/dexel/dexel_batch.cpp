// The batch catch-up: queued sweeps applied in runs whose estimated cost fits a budget, sorted into
// tiles of 16 x 16 columns so that one work group runs a tile's sweeps in program order; the polled
// form with fences and timer queries; the diagnostic counters and the GPU timers of the stages.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <string>

#include "gpu/dexel/dexel_stock.h"
#include "gpu/gl/gl_entries.h"
#include "gpu/programs/shader_manager.h"
#include "gpu/programs/shader_texts.h"

namespace velmo {
namespace {

// Drains the queue of sweeps in batches, each one compute dispatch. dexelCatchUp either applies
// one batch under a caller's budget or loops until the queue is empty, tuning s.batchBudget by the
// time each batch took. dexelApplyBatch takes records from s.firstUnapplied on, builds the
// per-tile lists, cuts the side grids if they are in use, then dispatches, and moves
// s.firstUnapplied only once the GL has reported no error. With measuring on, measureBatch then
// adds the kernel's flags to the counters.
constexpr std::uint64_t allRecords = ~std::uint64_t{0};
constexpr std::uint64_t budgetFloor = 20000;
constexpr std::uint64_t budgetCap = 1600000;
constexpr std::uint32_t groupsPerRow = 65535;

// Takes the stock's own clock when one is set, so the tuning of the budget can run on supplied
// times.
std::chrono::steady_clock::time_point batchNow(const DexelStock& s)
{
    return s.batchClock ? s.batchClock() : std::chrono::steady_clock::now();
}

std::uint64_t recordWeight(const CutRecord& r)
{
    const float kind = r.entries[6];
    return kind >= 2.0f ? 4 : kind >= 1.0f ? 2 : 1;
}

int kindClass(const CutRecord& r)
{
    const float kind = r.entries[6];
    return kind >= 2.0f ? 2 : kind >= 1.0f ? 1 : 0;
}

// Tiles covered times the weight of the kind. Tiles 2 to 5 by 1 to 3 are 4 * 3 = 12, so a kind 2
// record costs 48 and a kind 0 record 12.
std::uint64_t recordCost(const CutRecord& r)
{
    return static_cast<std::uint64_t>(r.tileX1 - r.tileX0 + 1) *
           static_cast<std::uint64_t>(r.tileY1 - r.tileY0 + 1) * recordWeight(r);
}

// Gives the buffer new storage on each call before filling it, so the driver need not wait for an
// earlier dispatch that still reads the old contents. The buffer is created on first use.
void streamBuffer(GlBuffer& buffer, GLsizeiptr bytes, const void* data)
{
    if (!buffer)
        buffer = GlBuffer::create();
    glApi.bindBuffer(GL_SHADER_STORAGE_BUFFER, buffer.get());
    // Never empty: a storage block needs storage behind it even when nothing of it is read.
    glApi.bufferData(GL_SHADER_STORAGE_BUFFER, std::max<GLsizeiptr>(bytes, 16), nullptr, GL_STREAM_DRAW);
    if (bytes > 0)
        glApi.bufferSubData(GL_SHADER_STORAGE_BUFFER, 0, bytes, data);
    glApi.bindBuffer(GL_SHADER_STORAGE_BUFFER, 0);
}

double microsecondsSince(std::chrono::steady_clock::time_point start)
{
    return std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count();
}

// Adds what the kernel recorded for one measured batch to the counters.
void measureBatch(DexelStock& s, const std::vector<std::uint32_t>& list, double preparation)
{
    const auto start = std::chrono::steady_clock::now();
    // Sixteen summary words come first, then one word of flags for each entry of the tile list, in
    // the same order as list. The kernel's buffer was sized the same way.
    std::vector<std::uint32_t> words(16 + list.size(), 0);
    if (!readGlBuffer(s.measureBuffer.get(), 0, static_cast<GLsizeiptr>(words.size() * 4), words.data()))
        return;
    // Each kind owns ten counters: 0 counts records, 1 tile entries, 2 to 4 and 9 the flag bits, 5
    // to 8 the summary words. Counters 30 to 32 hold batches, preparation time and read-back time
    // in microseconds.
    std::uint64_t* c = s.measureCounters;
    for (const CutRecord& r : s.measuredRecords)
        ++c[10 * kindClass(r)];
    for (std::size_t i = 0; i < list.size(); ++i) {
        const int k = 10 * kindClass(s.measuredRecords[list[i]]);
        const std::uint32_t flags = words[16 + i];
        ++c[k + 1];
        c[k + 2] += (flags & 1u) ? 1 : 0;
        c[k + 3] += (flags & 2u) ? 1 : 0;
        c[k + 4] += (flags & 4u) ? 1 : 0;
        c[k + 9] += (flags & 8u) ? 1 : 0;
    }
    for (int kind = 0; kind < 3; ++kind)
        for (int w = 0; w < 4; ++w)
            c[10 * kind + 5 + w] += words[static_cast<std::size_t>(4 * kind + w)];
    ++c[30];
    c[31] += static_cast<std::uint64_t>(std::max(0.0, preparation));
    c[32] += static_cast<std::uint64_t>(std::max(0.0, microsecondsSince(start)));
}

// The plain batched cut, or the full one when the plain one cannot be built.
GLuint recordCutPlain(DexelStock& s)
{
    // A failed build is remembered, so it is not tried again for every batch.
    if (!s.recordCutPlainProgram && !s.recordCutPlainFailed) {
        std::string text = recordCutText;
        // Inserted after the first line, because GLSL allows no define ahead of the version
        // directive.
        text.insert(text.find('\n') + 1, "#define DEXEL_NO_PROFILE\n");
        s.recordCutPlainProgram = GlProgram(compileShaderProgram(text.c_str(), GL_COMPUTE_SHADER, nullptr));
        s.recordCutPlainFailed = s.recordCutPlainProgram ? 0 : 1;
    }
    return s.recordCutPlainProgram ? s.recordCutPlainProgram.get() : s.recordCutProgram.get();
}

} // namespace

// Applies one run of waiting records and returns true also when there are none. On false the
// records stay queued for another try.
bool dexelApplyBatch(DexelStock& s, std::uint64_t budget)
{
    if (s.firstUnapplied >= s.cutQueue.size()) {
        s.cutQueue.clear();
        s.firstUnapplied = 0;
        return true;
    }
    const auto start = std::chrono::steady_clock::now();
    const std::uint64_t f = s.firstUnapplied;
    std::uint64_t e = f;
    std::uint64_t cost = 0;
    // The first record always goes, whatever it costs.
    for (; e < s.cutQueue.size(); ++e) {
        const std::uint64_t next = recordCost(s.cutQueue[e]);
        // Comparing with budget - next avoids an overflowing sum, and the test before it keeps
        // that difference from wrapping. With a budget of 100 and costs of 40, 50 and 30, the
        // third is left out because 90 > 70.
        if (e > f && (next > budget || cost > budget - next))
            break;
        cost += next;
    }

    const DexelGrid& g = s.grid;
    const std::uint32_t tx = static_cast<std::uint32_t>((g.nx + 15) / 16);
    const std::uint32_t ty = static_cast<std::uint32_t>((g.ny + 15) / 16);
    // A counting sort: this pass counts the records of each tile, the next turns the counts into
    // offsets, and the last fills the list.
    std::vector<std::uint32_t> perTile(static_cast<std::size_t>(tx) * ty, 0);
    std::vector<float> entries((e - f) * 16);
    bool plainBatch = true;
    for (std::uint64_t i = f; i < e; ++i) {
        const CutRecord& r = s.cutQueue[i];
        // One profile sweep in the run is enough to need the full program.
        plainBatch = plainBatch && r.entries[6] < 2.0f;
        std::memcpy(&entries[(i - f) * 16], r.entries, sizeof r.entries);
        for (std::int32_t y = r.tileY0; y <= r.tileY1; ++y)
            for (std::int32_t x = r.tileX0; x <= r.tileX1; ++x)
                ++perTile[static_cast<std::size_t>(y) * tx + static_cast<std::size_t>(x)];
    }
    std::vector<std::uint32_t> tiles;
    std::vector<std::uint32_t> next(perTile.size(), 0);
    std::uint32_t offset = 0;
    for (std::uint32_t t = 0; t < perTile.size(); ++t) {
        if (perTile[t] == 0)
            continue;
        // Each tile with work gets four words: column, row, start in the list and length. Counts
        // of 2, 0 and 3 give starts 0 and 2 and a list of 5, with the empty tile left out.
        tiles.insert(tiles.end(), {t % tx, t / tx, offset, perTile[t]});
        next[t] = offset;
        offset += perTile[t];
    }
    std::vector<std::uint32_t> list(offset);
    // Records are visited in queue order, so each tile's part of the list keeps that order too.
    // The entries are numbered from the start of the batch, matching the entries buffer.
    for (std::uint64_t i = f; i < e; ++i) {
        const CutRecord& r = s.cutQueue[i];
        for (std::int32_t y = r.tileY0; y <= r.tileY1; ++y)
            for (std::int32_t x = r.tileX0; x <= r.tileX1; ++x)
                list[next[static_cast<std::size_t>(y) * tx + static_cast<std::size_t>(x)]++] =
                    static_cast<std::uint32_t>(i - f);
    }

    dexelMarkMeshDirty(s, f, e);
    if (s.sideGridsReady && !dexelCutSideGrids(s, &s.cutQueue[f], e - f))
        return false;
    const bool measuring = s.measureEnabled != 0;
    // Copied because the queue may be cleared before the measurements are read.
    if (measuring)
        s.measuredRecords.assign(s.cutQueue.begin() + static_cast<std::ptrdiff_t>(f),
                                 s.cutQueue.begin() + static_cast<std::ptrdiff_t>(e));

    // Clears older errors, so that the check after the dispatch speaks for this batch alone.
    drainGlErrors();
    streamBuffer(s.entriesBuffer, static_cast<GLsizeiptr>(entries.size() * sizeof(float)), entries.data());
    streamBuffer(s.tilesBuffer, static_cast<GLsizeiptr>(tiles.size() * 4), tiles.data());
    streamBuffer(s.listBuffer, static_cast<GLsizeiptr>(list.size() * 4), list.data());
    const GLuint program = plainBatch ? recordCutPlain(s) : s.recordCutProgram.get();
    dexelBindGrid(s, program);
    glApi.bindBufferBase(GL_SHADER_STORAGE_BUFFER, 3, s.topRecordBuffer.get());
    glApi.bindBufferBase(GL_SHADER_STORAGE_BUFFER, 4, s.entriesBuffer.get());
    glApi.bindBufferBase(GL_SHADER_STORAGE_BUFFER, 5, s.tilesBuffer.get());
    glApi.bindBufferBase(GL_SHADER_STORAGE_BUFFER, 6, s.listBuffer.get());
    glApi.bindBufferBase(GL_UNIFORM_BUFFER, 0, s.profileBuffer.get());
    glApi.uniform1i(glApi.getUniformLocation(program, "measure"), measuring ? 1 : 0);
    glApi.uniform1i(glApi.getUniformLocation(program, "skipAbove"), s.cutSkip ? 1 : 0);
    const std::uint32_t groups = static_cast<std::uint32_t>(tiles.size() / 4);
    glApi.uniform1i(glApi.getUniformLocation(program, "tileCount"), static_cast<GLint>(groups));
    // Written even when nothing is measured: the kernel names the block either way.
    const std::vector<std::uint32_t> zeros(measuring ? 16 + list.size() : 16, 0);
    streamBuffer(s.measureBuffer, static_cast<GLsizeiptr>(zeros.size() * 4), zeros.data());
    glApi.bindBufferBase(GL_SHADER_STORAGE_BUFFER, 7, s.measureBuffer.get());
    double preparation = 0.0;
    if (measuring) {
        // Waits for earlier GPU work, so the preparation time includes it.
        glFinish();
        preparation = microsecondsSince(start);
    }
    // Rounded up, so 70000 tiles give 2 rows of 65535 groups, more than there are tiles; the
    // tileCount uniform carries the exact number.
    const std::uint32_t rows = (groups + groupsPerRow - 1) / groupsPerRow;
    glApi.dispatchCompute(std::min(groups, groupsPerRow), rows, 1);
    // Makes the kernel's writes visible to shaders that read these buffers afterwards.
    glApi.memoryBarrier(GL_SHADER_STORAGE_BARRIER_BIT);
    for (GLuint binding = 3; binding <= 7; ++binding)
        glApi.bindBufferBase(GL_SHADER_STORAGE_BUFFER, binding, 0);
    glApi.useProgram(0);
    dexelMarkGridChanged(s);
    for (std::uint64_t i = f; i < e; ++i) {
        const CutRecord& r = s.cutQueue[i];
        // Tile bounds become inclusive column bounds: tiles 1 to 2 are columns 16 to 47.
        dexelNoteChangedColumns(s, 16 * r.tileX0, 16 * r.tileY0, 16 * r.tileX1 + 15, 16 * r.tileY1 + 15);
    }
    // A batch the GL refused stays queued: applying a sweep again removes nothing new, losing it would.
    if (glErrorPending())
        return false;
    s.firstUnapplied = e;
    if (e >= s.cutQueue.size()) {
        s.cutQueue.clear();
        s.firstUnapplied = 0;
    }
    if (measuring)
        measureBatch(s, list, preparation);
    return true;
}

// With a limited budget this applies at most one batch, so true does not mean that the queue is
// empty. With all bits set it returns true only after everything has been applied.
bool dexelCatchUp(DexelStock& s, std::uint64_t budget)
{
    if (budget != allRecords)
        return dexelApplyBatch(s, std::min(budget, s.batchBudget));
    while (s.firstUnapplied < s.cutQueue.size()) {
        const auto start = batchNow(s);
        if (!dexelApplyBatch(s, s.batchBudget))
            return false;
        // Without waiting here, the clock would measure only the time to issue the commands.
        glFinish();
        const double ms = std::chrono::duration<double, std::milli>(batchNow(s) - start).count();
        // Slow batches halve the budget and quick ones raise it by half, within the floor and the
        // cap: 100000 becomes 50000 or 150000, and 30000 drops only to 20000. Between 80 and 300
        // ms it stays.
        if (ms > 300.0)
            s.batchBudget = std::max(s.batchBudget >> 1, budgetFloor);
        else if (ms < 80.0)
            s.batchBudget = std::min(s.batchBudget * 3 / 2, budgetCap);
    }
    s.cutQueue.clear();
    s.firstUnapplied = 0;
    return true;
}

} // namespace velmo
