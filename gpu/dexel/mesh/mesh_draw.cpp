// Drawing the surface mesh: the level of detail for the view, builds and patches within the frame's
// budget, and the per-chunk culled draw of one level.
#include <algorithm>
#include <chrono>
#include <cmath>

#include "gpu/dexel/mesh/surface_mesh.h"
#include "gpu/gl/gl_entries.h"
#include "gpu/programs/shader_manager.h"
#include "gpu/programs/shader_texts.h"

namespace velmo {
namespace {

// The host's bindings the level draw changes, given back afterwards.
struct MeshDrawBindings {
    GLint elementArray = 0;
    GLint storage = 0;
    // Has to cover each indexed point that builds, patches and the draw rebind; the draw itself
    // uses 10 to 12.
    GLint indexed[24] = {};

    void save()
    {
        glGetIntegerv(GL_ELEMENT_ARRAY_BUFFER_BINDING, &elementArray);
        glGetIntegerv(GL_SHADER_STORAGE_BUFFER_BINDING, &storage);
        if (auto get = gl::lookup<PFNGLGETINTEGERI_VPROC>("glGetIntegeri_v"))
            for (GLuint b = 0; b < 24; ++b)
                get(GL_SHADER_STORAGE_BUFFER_BINDING, b, &indexed[b]);
    }
    void restore() const
    {
        glApi.bindBuffer(GL_ELEMENT_ARRAY_BUFFER, static_cast<GLuint>(elementArray));
        for (GLuint b = 0; b < 24; ++b)
            glApi.bindBufferBase(GL_SHADER_STORAGE_BUFFER, b, static_cast<GLuint>(indexed[b]));
        // Must come last, because glBindBufferBase also changes the general storage binding.
        glApi.bindBuffer(GL_SHADER_STORAGE_BUFFER, static_cast<GLuint>(storage));
    }
};

} // namespace

// Draws the patches of one level, joining neighbouring visible chunks into as few calls as it can.
// Answers false when the program does not compile or a GL error is pending at the end.
bool dexelDrawMeshLevel(DexelStock& s, int level, const CapturedView& view)
{
    if (!s.meshDrawProgram) {
        s.meshDrawProgram = GlProgram(compileShaderProgram(meshDrawVertexText.c_str(), GL_VERTEX_SHADER,
                                                           std::string(glsl::surface::meshDrawFragment).c_str()));
        if (!s.meshDrawProgram)
            return false;
    }
    s.quadsDrawn = 0;
    const MeshLevel& l = s.meshLevels[level];
    const GLuint program = s.meshDrawProgram.get();
    GLint hostProgram = 0;
    glGetIntegerv(GL_CURRENT_PROGRAM, &hostProgram);
    glApi.useProgram(program);
    glApi.uniform3f(glApi.getUniformLocation(program, "baseColor"), s.baseColor[0], s.baseColor[1], s.baseColor[2]);
    glApi.uniform1f(glApi.getUniformLocation(program, "alpha"), s.alpha);
    dexelBindSurfaceColor(s, program, true);
    glPushAttrib(GL_COLOR_BUFFER_BIT | GL_ENABLE_BIT | GL_DEPTH_BUFFER_BIT);
    glEnable(GL_DEPTH_TEST);
    glDepthMask(GL_TRUE);
    glDisable(GL_CULL_FACE);
    if (s.alpha < 1.0f) {
        glEnable(GL_BLEND);
        glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
    } else {
        glDisable(GL_BLEND);
    }
    const GLint compareAt = glApi.getUniformLocation(program, "meshCompare");
    for (const MeshPatch& p : l.patches) {
        if (p.quadCount == 0 || !p.elements)
            continue;
        const bool compare = l.compareKey != 0 && p.hasDeviations;
        glApi.uniform1i(compareAt, compare ? 1 : 0);
        glApi.bindBufferBase(GL_SHADER_STORAGE_BUFFER, 10, p.placed.get());
        glApi.bindBufferBase(GL_SHADER_STORAGE_BUFFER, 11, p.packedNormals.get());
        // Without deviations the positions stand in, so point 12 does not keep the buffer of an
        // earlier patch.
        glApi.bindBufferBase(GL_SHADER_STORAGE_BUFFER, 12, compare ? p.placedDeviations.get() : p.placed.get());
        glApi.bindBuffer(GL_ELEMENT_ARRAY_BUFFER, p.elements.get());
        std::uint64_t first = 0;
        std::uint64_t count = 0;
        auto flush = [&] {
            if (count == 0)
                return;
            // A quad is four 32-bit indices, 16 bytes. With an element buffer bound the pointer is
            // a byte offset, so a run of 5 quads from quad 10 draws 20 indices from byte 160.
            glDrawElements(GL_QUADS, static_cast<GLsizei>(4 * count), GL_UNSIGNED_INT,
                           reinterpret_cast<const void*>(static_cast<std::uintptr_t>(16 * first)));
            s.quadsDrawn += count;
            count = 0;
        };
        for (std::size_t i = 0; i < p.chunks.size(); ++i) {
            const MeshPatchChunk& c = p.chunks[i];
            if (c.quadCount == 0)
                continue;
            // An entry counts only if the level's tables still name this patch and this slot for
            // its chunk. Entries replaced by another patch are passed over, or the chunk would be
            // drawn twice. The size test must come before the lookups.
            const bool live = c.chunk < l.chunkPatch.size() && l.chunkPatch[c.chunk] == p.id &&
                              l.chunkSlot[c.chunk] == static_cast<std::int32_t>(i);
            if (!live || !boxInView(view, c.bounds, c.bounds + 3)) {
                flush();
                continue;
            }
            // Runs grow only over adjoining quads: chunks at 0 with 4 quads and at 4 with 6 become
            // one draw of 10, while a gap starts a new run.
            if (count > 0 && first + count != c.firstQuad)
                flush();
            if (count == 0)
                first = c.firstQuad;
            count += c.quadCount;
        }
        // The last run has no later chunk to end it.
        flush();
    }
    glPopAttrib();
    dexelBindSurfaceColor(s, program, false);
    glApi.useProgram(static_cast<GLuint>(hostProgram));
    return !glErrorPending();
}

namespace {

bool drawSurfaceMesh(DexelStock& s);

} // namespace

bool dexelDrawSurfaceMesh(DexelStock& s)
{
    // Builds, patches and the draw all rebind storage buffers; the host gets its own back.
    MeshDrawBindings host;
    host.save();
    const bool drawn = drawSurfaceMesh(s);
    host.restore();
    return drawn;
}

namespace {

bool drawSurfaceMesh(DexelStock& s)
{
    // Stays 0 on each early return below, so a nonzero value means a level was handed to the draw.
    s.drawnDivisor = 0;
    if (s.meshKind == 0 || s.grid.nx <= 0)
        return false;
    const auto now = meshNow(s);
    const std::uint64_t key = dexelCompareKey(s);
    // A changed comparison restarts the quiet period below, just as a cut does.
    if (key != s.seenCompareKey) {
        s.seenCompareKey = key;
        s.compareChangeTime = now;
    }
    const CapturedView view = captureView();
    const float threshold = s.interactiveCamera ? s.lodMovingPixels : s.lodStillPixels;
    int stride = 1;
    if (threshold > 0.0f) {
        // The stride doubles while the doubled column still fits the threshold. With 2 pixels
        // allowed and columns of 0.5, strides 2 and 4 pass and 8 would cover 4 pixels, so 4 is
        // kept. A size of zero or less takes the coarsest stride.
        const double e = columnPixelSize(s, view);
        if (e <= 0.0)
            stride = 8;
        else
            while (stride < 8 && threshold >= 2.0 * stride * e)
                stride *= 2;
    }
    s.lodDivisor = stride;
    int wanted = 0;
    // Turns the stride into a level index, 8 giving 3. Failed levels are then skipped towards the
    // coarser ones, and with none left there is no mesh to draw.
    while ((1 << wanted) < stride)
        ++wanted;
    while (wanted < 4 && s.meshLevels[wanted].failed)
        ++wanted;
    if (wanted >= 4)
        return false;

    const bool queued = s.firstUnapplied < s.cutQueue.size();
    const auto still = std::chrono::milliseconds(s.drawPending == 0 ? 1000 : 300);
    const auto lastChange = std::max(s.lastCutTime, s.compareChangeTime);
    // Cuts still in the queue hold back full work in every case. Kind 2 skips only the wait, which
    // is 1000 ms with no draw pending and 300 ms otherwise.
    const bool ready = !queued && (s.meshKind == 2 || now - lastChange >= still);

    int chosen = -1;
    if (meshLevelUsable(s, wanted)) {
        chosen = wanted;
    } else {
        if (s.interactiveCamera) {
            // While moving, the nearest usable level is better than a build. The finer one is
            // tried first at each distance, so for level 2 the order is 1, 3, 0. The break leaves
            // the inner loop only, and the test on chosen ends the outer one.
            for (int d = 1; d <= 3 && chosen < 0; ++d)
                for (int c : {wanted - d, wanted + d})
                    if (c >= 0 && c < 4 && !s.meshLevels[c].failed && meshLevelUsable(s, c)) {
                        chosen = c;
                        break;
                    }
        }
        if (chosen < 0) {
            if (!ready)
                return false;
            if (!dexelBuildMeshLevel(s, wanted))
                return failMeshLevel(s, wanted);
            chosen = wanted;
        }
    }

    MeshLevel& l = s.meshLevels[chosen];
    const std::uint64_t chunks = l.dirtyFlags.size();
    if (l.dirtyCount > 0) {
        // Above half dirty a whole rebuild replaces patching: 6 of 10 chunks rebuild, 5 of 10 are
        // patched.
        const bool mostlyDirty = 2 * l.dirtyCount > chunks;
        if (ready) {
            const bool ok = mostlyDirty ? dexelBuildMeshLevel(s, chosen)
                                        : dexelPatchMeshLevel(s, chosen, l.dirtyCount);
            if (!ok)
                return failMeshLevel(s, chosen);
        } else {
            // Before the quiet period ends only patches within the time budget are allowed. The
            // negated test also turns away a budget that is not a number.
            if (mostlyDirty || !(s.patchBudgetMs > 0.0f))
                return false;
            const std::uint64_t n = meshPatchChunks(s.patchBudgetMs, l.updateOverheadMs, l.msPerChunk);
            if (!dexelPatchMeshLevel(s, chosen, n))
                return failMeshLevel(s, chosen);
            // The count is read again after the patch. With n at 10, a remainder of 40 is drawn
            // partly out of date and 41 is refused, but the patching done so far is kept for the
            // next frame.
            if (l.dirtyCount > 4 * n)
                return false;
        }
    } else if (ready && s.meshScratch.hashKeys) {
        // Reached only with nothing dirty and no recent change, so the working buffers are not
        // freed between the patches of a running cut.
        freeMeshScratch(s);
    }
    s.drawnDivisor = 1 << chosen;
    return dexelDrawMeshLevel(s, chosen, view);
}

} // namespace

} // namespace velmo
