// The four levels of detail of the surface mesh: full builds, dirty chunks after batched cuts,
// patches, and the host's settings, report and read-backs.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>

#include "gpu/dexel/mesh/surface_mesh.h"
#include "gpu/gl/gl_entries.h"
#include "gpu/gl/gl_limits.h"

namespace velmo {
namespace {

double elapsedMs(std::chrono::steady_clock::time_point since)
{
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - since).count();
}

// A chunk that is extracted again stays listed in its old patch, so the level's tables decide
// which copy counts: patch id and position must both match. If chunk 7 sat at position 7 of patch
// 1 and is extracted again as position 0 of patch 2, the entry in patch 1 stops being live without
// being touched.
bool chunkLive(const MeshLevel& level, const MeshPatch& patch, std::size_t position)
{
    const std::uint32_t c = patch.chunks[position].chunk;
    return c < level.chunkPatch.size() && level.chunkPatch[c] == patch.id &&
           level.chunkSlot[c] == static_cast<std::int32_t>(position);
}

// Counts the vertices of superseded chunks too, because patch buffers are read back whole. Quads
// are filtered by chunkLive instead, so the two totals follow different rules.
std::uint64_t levelVertices(const MeshLevel& level)
{
    std::uint64_t v = 0;
    for (const MeshPatch& p : level.patches)
        v += p.vertexCount;
    return v;
}

} // namespace

// Only callers of this function see the replaceable clock; the build and patch timings below read
// steady_clock directly.
std::chrono::steady_clock::time_point meshNow(const DexelStock& s)
{
    return s.meshClock ? s.meshClock() : std::chrono::steady_clock::now();
}

// Levels store this key when built and are no longer usable once it differs. Zero is reserved for
// no compare.
std::uint64_t dexelCompareKey(const DexelStock& s)
{
    // A style the binding refuses never reaches a shader: no compare then, as for a missing target.
    if (!s.compareActive || !s.targetTriangleBuffer || !s.targetNodeBuffer || !stockCompareSupported() ||
        !compareStyleUsable(s.stockTolerance, s.stockCoarse))
        return 0;
    auto bitsOf = [](float f) {
        std::uint32_t bits;
        std::memcpy(&bits, &f, sizeof bits);
        return static_cast<std::uint64_t>(bits);
    };
    // A coarse step at or below the tolerance counts as none, so with a tolerance of 0.1 the steps
    // 0.05 and 0.1 give the same key and cause no rebuild.
    const float coarse = s.stockCoarse > s.stockTolerance ? s.stockCoarse : 0.0f;
    // Everything that decides a vertex's deviation or band: target, tolerance, coarse step, shown bands.
    std::uint64_t h = (static_cast<std::uint64_t>(s.targetGeneration) + 1) * 0x9e3779b97f4a7c15ull;
    for (std::uint64_t word : {bitsOf(s.stockTolerance), bitsOf(coarse),
                               static_cast<std::uint64_t>(static_cast<std::uint32_t>(s.stockShown))})
        h = (h ^ word) * 0x100000001b3ull;
    // The low bit is forced on so that a real compare can never hash to the reserved zero.
    return h | 1;
}

// Usable means built for the present surface and compare settings; chunks may still be dirty.
// meshLevelCurrent also asks for no dirty chunks.
bool meshLevelUsable(const DexelStock& s, int level)
{
    const MeshLevel& l = s.meshLevels[level];
    return !l.failed && l.builtGeneration == static_cast<std::int64_t>(s.surfaceGeneration) &&
           l.compareKey == dexelCompareKey(s);
}

bool meshLevelCurrent(const DexelStock& s, int level)
{
    return meshLevelUsable(s, level) && s.meshLevels[level].dirtyCount == 0;
}

std::uint64_t liveQuadCount(const MeshLevel& level)
{
    std::uint64_t quads = 0;
    for (const MeshPatch& p : level.patches)
        for (std::size_t i = 0; i < p.chunks.size(); ++i)
            if (chunkLive(level, p, i))
                quads += p.chunks[i].quadCount;
    return quads;
}

// The measured costs survive because they describe the machine's speed rather than the discarded
// mesh, and the failed flag survives because only its own setters may change it.
void resetMeshLevel(MeshLevel& level)
{
    const double msPerChunk = level.msPerChunk;
    const double overhead = level.updateOverheadMs;
    const std::uint8_t failed = level.failed;
    level = MeshLevel{};
    level.msPerChunk = msPerChunk;
    level.updateOverheadMs = overhead;
    level.failed = failed;
}

// The flag is set after the reset, which would otherwise carry the old value over. The result is
// always false so that a caller can return it directly.
bool failMeshLevel(DexelStock& s, int level)
{
    drainGlErrors();
    freeMeshScratch(s);
    resetMeshLevel(s.meshLevels[level]);
    s.meshLevels[level].failed = 1;
    return false;
}

// Patches stay in place and only lose their validity: meshLevelUsable then refuses them and
// dexelMarkMeshDirty skips the level. Clearing failed gives each level another try.
void dexelInvalidateMeshLevels(DexelStock& s)
{
    for (MeshLevel& l : s.meshLevels) {
        l.builtGeneration = -1;
        l.failed = 0;
    }
}

// Makes patch the owner of every chunk it lists. The chunk tables must already be sized for the
// level, since they are indexed without a check.
void addMeshPatch(MeshLevel& level, MeshPatch patch)
{
    patch.id = level.nextPatchId++;
    patch.liveChunks = patch.chunks.size();
    for (std::size_t i = 0; i < patch.chunks.size(); ++i) {
        const std::uint32_t c = patch.chunks[i].chunk;
        // Patch id 0 means that the chunk has no owner yet. Otherwise the former owner loses one
        // live chunk.
        if (const std::int32_t old = level.chunkPatch[c]; old != 0)
            for (MeshPatch& p : level.patches)
                if (p.id == old && p.liveChunks > 0)
                    --p.liveChunks;
        level.chunkPatch[c] = patch.id;
        level.chunkSlot[c] = static_cast<std::int32_t>(i);
        // Only the flag and the count are settled here. An entry still in dirtyQueue goes stale
        // and is skipped by dexelPatchMeshLevel because its flag is clear.
        if (level.dirtyFlags[c]) {
            level.dirtyFlags[c] = 0;
            --level.dirtyCount;
        }
    }
    level.patches.push_back(std::move(patch));
    // Patches whose last live chunk was taken over go here, which ends the validity of any pointer
    // into the list.
    std::erase_if(level.patches, [](const MeshPatch& p) { return p.liveChunks == 0; });
}

// Replaces the whole level with a single patch that covers every chunk, in index order.
bool dexelBuildMeshLevel(DexelStock& s, int level)
{
    const auto start = std::chrono::steady_clock::now();
    MeshLattice lattice;
    if (!meshLatticeOf(s, level, lattice))
        return false;
    const std::uint64_t count = static_cast<std::uint64_t>(lattice.chunksX) *
                                static_cast<std::uint64_t>(lattice.chunksY);
    std::vector<std::uint32_t> chunks(count);
    for (std::uint64_t c = 0; c < count; ++c)
        chunks[c] = static_cast<std::uint32_t>(c);
    // The level stays as it was until the new patch exists.
    MeshPatch patch;
    std::uint64_t counted = 0;
    std::uint64_t slots = 0;
    double deviationMs = 0.0;
    if (!dexelExtractSurface(s, level, chunks, patch, counted, slots, deviationMs, true))
        return false;
    MeshLevel& l = s.meshLevels[level];
    resetMeshLevel(l);
    l.chunksX = lattice.chunksX;
    l.chunksY = lattice.chunksY;
    // The tables must have their full size before addMeshPatch writes to them; zero marks each
    // chunk as unowned.
    l.chunkPatch.assign(count, 0);
    l.chunkSlot.assign(count, 0);
    l.dirtyFlags.assign(count, 0);
    l.dirtyQueue.clear();
    l.dirtyCount = 0;
    addMeshPatch(l, std::move(patch));
    freeMeshScratch(s);
    l.countedQuads = counted;
    l.hashSlots = slots;
    l.deviationMs = deviationMs;
    l.builtGeneration = static_cast<std::int64_t>(s.surfaceGeneration);
    l.compareKey = dexelCompareKey(s);
    l.buildMs = elapsedMs(start);
    // This average prices later patches: 50 ms over 100 chunks gives 0.5 ms per chunk.
    l.msPerChunk = l.buildMs / static_cast<double>(count);
    ++s.meshBuilds;
    return true;
}

// Extracts up to count dirty chunks, oldest first, into one new patch. The limit covers only
// chunks from the queue; folding an old patch can add more.
bool dexelPatchMeshLevel(DexelStock& s, int level, std::uint64_t count)
{
    const auto start = std::chrono::steady_clock::now();
    MeshLevel& l = s.meshLevels[level];
    std::vector<std::uint32_t> taken;
    // A chunk can be queued twice: a fold clears its flag but leaves its entry, and a later cut
    // queues it again. This array keeps it from being extracted twice.
    std::vector<std::uint8_t> isTaken(l.dirtyFlags.size(), 0);
    // The walked entries leave the queue only once the patch is in, so a failure keeps them waiting.
    std::size_t walked = 0;
    while (walked < l.dirtyQueue.size() && taken.size() < count) {
        const std::uint32_t c = l.dirtyQueue[walked++];
        if (c < l.dirtyFlags.size() && l.dirtyFlags[c] && !isTaken[c]) {
            isTaken[c] = 1;
            taken.push_back(c);
        }
    }
    // A limit below 1 counts as 1. With a limit of 4 and four patches, the new one would be the
    // fifth, but taking all live chunks of the weakest leaves that one empty and addMeshPatch
    // drops it.
    if (l.patches.size() >= static_cast<std::size_t>(std::max(s.patchLimit, 1))) {
        // Fold the weakest patch into this one so that the patch list stays short.
        const MeshPatch* weakest = nullptr;
        for (const MeshPatch& p : l.patches)
            if (!weakest || p.liveChunks < weakest->liveChunks)
                weakest = &p;
        for (std::size_t i = 0; weakest && i < weakest->chunks.size(); ++i) {
            const std::uint32_t c = weakest->chunks[i].chunk;
            if (chunkLive(l, *weakest, i) && !isTaken[c]) {
                isTaken[c] = 1;
                taken.push_back(c);
            }
        }
    }
    // The walked entries were all stale, so they can leave the queue without an extraction.
    if (taken.empty()) {
        l.dirtyQueue.erase(l.dirtyQueue.begin(), l.dirtyQueue.begin() + static_cast<std::ptrdiff_t>(walked));
        return true;
    }
    // The extraction expects ascending chunk indices, while the queue holds them in the order of
    // the cuts.
    std::sort(taken.begin(), taken.end());
    MeshPatch patch;
    std::uint64_t counted = 0;
    std::uint64_t slots = 0;
    double deviationMs = 0.0;
    if (!dexelExtractSurface(s, level, taken, patch, counted, slots, deviationMs, false))
        return false;
    l.dirtyQueue.erase(l.dirtyQueue.begin(), l.dirtyQueue.begin() + static_cast<std::ptrdiff_t>(walked));
    addMeshPatch(l, std::move(patch));
    ++l.updates;
    l.lastUpdateChunks = taken.size();
    l.lastUpdateMs = elapsedMs(start);
    // Overhead is the time that the per-chunk price does not explain: 10 chunks at 0.5 ms that
    // took 8 ms leave 3 ms. A faster run than priced counts as zero.
    const double overhead = std::max(l.lastUpdateMs - static_cast<double>(taken.size()) * l.msPerChunk, 0.0);
    // Later updates move the figure by a fifth of the difference, so one slow frame has limited
    // effect: 3 ms followed by 8 ms gives 4 ms. The first update is taken as measured.
    l.updateOverheadMs = l.updates > 1 ? 0.8 * l.updateOverheadMs + 0.2 * overhead : overhead;
    return true;
}

// Turns the cut records from first up to but not including end into dirty chunks on every level
// built for the present surface. Other levels need a full build anyway, so they are skipped.
void dexelMarkMeshDirty(DexelStock& s, std::uint64_t first, std::uint64_t end)
{
    end = std::min<std::uint64_t>(end, s.cutQueue.size());
    for (int level = 0; level < 4; ++level) {
        MeshLevel& l = s.meshLevels[level];
        if (l.builtGeneration != static_cast<std::int64_t>(s.surfaceGeneration) || l.chunksX <= 0 ||
            l.dirtyFlags.empty())
            continue;
        const int stride = 1 << level;
        const int lastX = (s.grid.nx - 1) / stride;
        const int lastY = (s.grid.ny - 1) / stride;
        for (std::uint64_t r = first; r < end; ++r) {
            const CutRecord& record = s.cutQueue[r];
            // Three lattice columns of margin: the quads and vertex normals next to a changed
            // column belong to the chunks around it.
            const int x0 = std::max(16 * record.tileX0 / stride - 3, 0);
            const int x1 = std::min((16 * record.tileX1 + 15) / stride + 3, lastX);
            const int y0 = std::max(16 * record.tileY0 / stride - 3, 0);
            const int y1 = std::min((16 * record.tileY1 + 15) / stride + 3, lastY);
            // A tile range beyond the grid becomes inverted after clamping and touches no chunk.
            if (x0 > x1 || y0 > y1)
                continue;
            // Chunks span 64 lattice columns. At stride 2, tile 8 covers columns 128 to 143, which
            // become lattice columns 64 to 71, or 61 to 74 with the margin, so chunks 0 and 1 both
            // become dirty.
            for (int cy = y0 / 64; cy <= y1 / 64 && cy < l.chunksY; ++cy)
                for (int cx = x0 / 64; cx <= x1 / 64 && cx < l.chunksX; ++cx) {
                    const std::uint32_t c = static_cast<std::uint32_t>(cy * l.chunksX + cx);
                    // The flag keeps overlapping cuts from counting or queueing a chunk twice.
                    if (!l.dirtyFlags[c]) {
                        l.dirtyFlags[c] = 1;
                        ++l.dirtyCount;
                        l.dirtyQueue.push_back(c);
                    }
                }
        }
    }
}

// A budget of 8 ms with 3 ms of overhead at 0.5 ms per chunk gives 10. The floor of 4 keeps
// updates moving even when the overhead exceeds the budget, and 256 is the ceiling.
std::uint64_t meshPatchChunks(double budgetMs, double overheadMs, double msPerChunk)
{
    // Written as a negated test so that NaN also falls back to 1 ms, like zero or a negative cost.
    if (!(msPerChunk > 0.0))
        msPerChunk = 1.0;
    double n = (budgetMs - overheadMs) / msPerChunk;
    // Clamped while still a double: an unlimited budget or a NaN must not reach the conversion.
    if (!(n >= 4.0))
        n = 4.0;
    n = std::min(n, 256.0);
    return static_cast<std::uint64_t>(n);
}

// The low two bits select the kind, 0 to 2; bit 4 turns run merging off and bit 8 turns sharp
// edges off. Mode 6 is therefore kind 2 with sharp edges but no merging. A refused mode changes
// nothing.
bool dexelSetSurfaceMesh(DexelStock& s, int mode)
{
    if (mode < 0 || mode > 14 || (mode & 3) > 2)
        return false;
    const std::uint8_t merge = (mode & 4) ? 0 : 1;
    const std::uint8_t sharp = (mode & 8) ? 0 : 1;
    const bool changed = merge != s.meshMergeRuns || sharp != s.meshSharpEdges;
    s.meshKind = mode & 3;
    s.meshMergeRuns = merge;
    s.meshSharpEdges = sharp;
    for (MeshLevel& l : s.meshLevels) {
        // Merging and sharp edges shape the extracted mesh, so changing them outdates every level;
        // a change of kind alone keeps them.
        if (changed)
            l.builtGeneration = -1;
        l.failed = 0;
    }
    return true;
}

// Types below 1 only report. Type 3 always rebuilds, type 2 patches a usable level and otherwise
// acts like type 1, which rebuilds only if the level is not current. On failure values is left
// untouched.
bool dexelSurfaceMesh(DexelStock& s, int type, double* values, int count)
{
    if (type >= 1) {
        drainGlErrors();
        if (!dexelCatchUp(s, ~std::uint64_t{0}))
            return false;
        const int level = s.hostMeshLevel;
        bool ok = true;
        if (type == 3)
            ok = dexelBuildMeshLevel(s, level);
        else if (type == 2 && meshLevelUsable(s, level))
            ok = s.meshLevels[level].dirtyCount == 0 ||
                 dexelPatchMeshLevel(s, level, s.meshLevels[level].dirtyFlags.size());
        else if (!meshLevelCurrent(s, level))
            ok = dexelBuildMeshLevel(s, level);
        if (!ok) {
            drainGlErrors();
            return false;
        }
    }
    dexelSurfaceMeshReport(s, values, count);
    return true;
}

// Writes at most 19 values in a fixed order; a smaller count receives the leading ones.
void dexelSurfaceMeshReport(const DexelStock& s, double* values, int count)
{
    if (!values || count <= 0)
        return;
    const int level = s.hostMeshLevel;
    const MeshLevel& l = s.meshLevels[level];
    // Sums all four levels, superseded chunks included. A vertex takes 16 bytes of position and 4
    // of normal, plus 4 with a deviation, and a quad takes four 4-byte indices.
    double bytes = 0.0;
    for (const MeshLevel& any : s.meshLevels)
        for (const MeshPatch& p : any.patches)
            bytes += (p.hasDeviations ? 24.0 : 20.0) * static_cast<double>(p.vertexCount) +
                     16.0 * static_cast<double>(p.quadCount);
    bool couldDraw = false;
    if (s.meshKind != 0 && s.traceValid && s.bakedDraw && s.topRecordBuffer) {
        // Picks the first level whose stride reaches the divisor, capped at 3, then moves on to
        // coarser levels past failed ones: divisor 4 starts at level 2. The flag is set when that
        // level is not current.
        int i = 0;
        while ((1 << i) < s.lodDivisor && i < 3)
            ++i;
        while (i < 4 && s.meshLevels[i].failed)
            ++i;
        couldDraw = i < 4 && !meshLevelCurrent(s, i);
    }
    bool allDeviations = l.compareKey != 0 && !l.patches.empty();
    for (const MeshPatch& p : l.patches)
        allDeviations = allDeviations && p.hasDeviations;
    const double report[19] = {static_cast<double>(l.countedQuads),
                               static_cast<double>(levelVertices(l)),
                               l.buildMs,
                               static_cast<double>(s.meshBuilds),
                               static_cast<double>(l.hashSlots),
                               s.sideGridsReady ? 1.0 : 0.0,
                               bytes,
                               meshLevelCurrent(s, level) ? 1.0 : 0.0,
                               static_cast<double>(liveQuadCount(l)),
                               couldDraw ? 1.0 : 0.0,
                               static_cast<double>(s.drawnDivisor),
                               static_cast<double>(s.quadsDrawn),
                               allDeviations ? 1.0 : 0.0,
                               l.deviationMs,
                               static_cast<double>(l.patches.size()),
                               static_cast<double>(l.dirtyCount),
                               static_cast<double>(l.updates),
                               l.lastUpdateMs,
                               static_cast<double>(l.lastUpdateChunks)};
    std::copy_n(report, std::min(count, 19), values);
}

// The counts must equal the level's present totals exactly, or nothing is written. Null outputs
// are skipped. A failed read midway leaves the arrays partly filled.
bool dexelReadSurfaceMesh(DexelStock& s, float* positions, std::uint32_t* normals, std::uint64_t vertices,
                          std::int32_t* indices, std::uint64_t quads)
{
    const MeshLevel& l = s.meshLevels[s.hostMeshLevel];
    if (vertices != levelVertices(l) || quads != liveQuadCount(l))
        return false;
    if (vertices > 0x7fffffffu)
        return false; // indices are int32
    drainGlErrors();
    std::uint64_t base = 0;
    std::uint64_t quadAt = 0;
    std::vector<std::uint32_t> elements;
    for (const MeshPatch& p : l.patches) {
        if (p.vertexCount > 0) {
            if (positions &&
                !readGlBuffer(p.placed.get(), 0, static_cast<GLsizeiptr>(16 * p.vertexCount), positions + 4 * base))
                return false;
            if (normals &&
                !readGlBuffer(p.packedNormals.get(), 0, static_cast<GLsizeiptr>(4 * p.vertexCount), normals + base))
                return false;
        }
        for (std::size_t i = 0; indices && i < p.chunks.size(); ++i) {
            const MeshPatchChunk& c = p.chunks[i];
            if (!chunkLive(l, p, i) || c.quadCount == 0)
                continue;
            elements.resize(4 * c.quadCount);
            if (!readGlBuffer(p.elements.get(), static_cast<GLintptr>(16 * c.firstQuad),
                              static_cast<GLsizeiptr>(16 * c.quadCount), elements.data()))
                return false;
            // Element indices count from the start of their own patch. After a first patch of 100
            // vertices, index 5 of the second becomes 105.
            for (std::size_t e = 0; e < elements.size(); ++e)
                indices[4 * quadAt + e] = static_cast<std::int32_t>(elements[e] + base);
            quadAt += c.quadCount;
        }
        // Advances by all vertices of the patch, live or not, to match the unfiltered position and
        // normal copies.
        base += p.vertexCount;
    }
    return true;
}

// Gives one float per vertex in the order of dexelReadSurfaceMesh. Every patch is checked for
// deviations before the first read, so a missing set leaves out unwritten.
bool dexelReadSurfaceMeshDeviations(DexelStock& s, float* out, std::uint64_t vertices)
{
    const MeshLevel& l = s.meshLevels[s.hostMeshLevel];
    if (l.patches.empty() || vertices != levelVertices(l))
        return false;
    for (const MeshPatch& p : l.patches)
        if (p.vertexCount > 0 && !p.hasDeviations)
            return false;
    drainGlErrors();
    std::uint64_t base = 0;
    for (const MeshPatch& p : l.patches) {
        if (p.vertexCount > 0 &&
            !readGlBuffer(p.placedDeviations.get(), 0, static_cast<GLsizeiptr>(4 * p.vertexCount), out + base))
            return false;
        base += p.vertexCount;
    }
    return true;
}

} // namespace velmo
