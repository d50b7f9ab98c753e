// Raster column draw: the column tops as a height field of triangles between column centres,
// closed by outer walls and by the floor and ceiling layers of undercuts, pulled straight from the
// grid buffers on the GPU. In compare mode the tops take the per-column deviations and the walls
// the per-pixel deviation cache, whose missing pixels one compute pass measures.
#include <GL/gl.h>
#include <GL/glext.h>

#include <cstdint>

#include "gpu/dexel/dexel_error.h"
#include "gpu/dexel/dexel_stock.h"
#include "gpu/gl/gl_entries.h"
#include "gpu/gl/gl_limits.h"
#include "gpu/programs/shader_manager.h"
#include "gpu/programs/shader_texts.h"

namespace velmo {
namespace {

// A program that lacks the uniform, or whose linker dropped it, gives a negative location and is
// skipped, so one caller can serve programs with different uniforms.
void setInt(GLuint program, const char* name, GLint value)
{
    const GLint location = glApi.getUniformLocation(program, name);
    if (location >= 0)
        glApi.uniform1i(location, value);
}

// Leaves the program current, which the uniform calls need and the draw that follows relies on.
// Uniforms belong to a program, so this runs once for each program that draws in a frame.
void setColumnUniforms(DexelStock& s, GLuint program, bool deviationReady, bool topCached, const GLint viewport[4])
{
    const DexelGrid& g = s.grid;
    glApi.useProgram(program);
    setInt(program, "deviationReady", deviationReady ? 1 : 0);
    setInt(program, "topCached", topCached ? 1 : 0);
    // Texture unit 5 is where dexelDrawColumns binds the top cache.
    setInt(program, "topCache", 5);
    glApi.uniform3i(glApi.getUniformLocation(program, "dims"), g.nx, g.ny, 1);
    glApi.uniform3f(glApi.getUniformLocation(program, "origin"), g.origin[0], g.origin[1], g.origin[2]);
    glApi.uniform3f(glApi.getUniformLocation(program, "maximum"), g.maximum[0], g.maximum[1], g.maximum[2]);
    glApi.uniform3f(glApi.getUniformLocation(program, "baseColor"), s.baseColor[0], s.baseColor[1], s.baseColor[2]);
    glApi.uniform1f(glApi.getUniformLocation(program, "pitch"), g.pitch);
    glApi.uniform1f(glApi.getUniformLocation(program, "alpha"), s.alpha);
    const GLint location = glApi.getUniformLocation(program, "columnViewport");
    if (location >= 0)
        glApi.uniform4i(location, viewport[0], viewport[1], viewport[2], viewport[3]);
    dexelBindSurfaceColor(s, program, true);
}

// Vertex counts, not triangle counts, as the draw calls and the GPU-written commands take them.
struct ColumnCounts {
    GLsizei top = 0;
    GLsizei walls = 0;
};

// Draws tops, outer walls and then the gap layers with the program that is already current. The
// layer and skirt uniforms tell the vertex shader which part a vertex index belongs to. A null
// drawIndirect leaves the gap layers out.
void drawColumnGeometry(const DexelStock& s, GLuint program, ColumnCounts counts,
                        PFNGLDRAWARRAYSINDIRECTPROC drawIndirect)
{
    const GLint layer = glApi.getUniformLocation(program, "layer");
    const GLint skirt = glApi.getUniformLocation(program, "skirt");
    glApi.uniform1i(layer, 0);
    glApi.uniform1i(skirt, 0);
    glDrawArrays(GL_TRIANGLES, 0, counts.top);
    glApi.uniform1i(skirt, 1);
    glDrawArrays(GL_TRIANGLES, 0, counts.walls);
    // The gap layers are not skirts; left at 1, the flag would carry into them.
    glApi.uniform1i(skirt, 0);
    if (!drawIndirect)
        return;
    // gapCommandBuffer holds a single command, so all four layers draw the same listed quads and
    // differ only in the layer uniform. The CPU never learns how many there are.
    glApi.bindBuffer(GL_DRAW_INDIRECT_BUFFER, s.gapCommandBuffer.get());
    for (GLint l = 1; l <= 4; ++l) {
        glApi.uniform1i(layer, l);
        drawIndirect(GL_TRIANGLES, nullptr);
    }
    glApi.bindBuffer(GL_DRAW_INDIRECT_BUFFER, 0);
}

// The column geometry with the counts an indirect command buffer holds (top, walls, gap layers):
// zero when the GPU found nothing for the pass to do.
void drawCommandedGeometry(GLuint commands, GLuint program, PFNGLDRAWARRAYSINDIRECTPROC drawIndirect, bool gaps)
{
    const GLint layer = glApi.getUniformLocation(program, "layer");
    const GLint skirt = glApi.getUniformLocation(program, "skirt");
    glApi.bindBuffer(GL_DRAW_INDIRECT_BUFFER, commands);
    glApi.uniform1i(layer, 0);
    glApi.uniform1i(skirt, 0);
    drawIndirect(GL_TRIANGLES, nullptr);
    glApi.uniform1i(skirt, 1);
    // A command is four 32-bit words, so the walls' command starts at byte 16 and the gap layers'
    // at byte 32, in the order writePassCommands has room for.
    drawIndirect(GL_TRIANGLES, reinterpret_cast<const void*>(16));
    glApi.uniform1i(skirt, 0);
    if (gaps) {
        for (GLint l = 1; l <= 4; ++l) {
            glApi.uniform1i(layer, l);
            drawIndirect(GL_TRIANGLES, reinterpret_cast<const void*>(32));
        }
    }
    glApi.bindBuffer(GL_DRAW_INDIRECT_BUFFER, 0);
}

// A small dynamic buffer, created on first use; false after a GL error.
bool ensureSmallBuffer(GlBuffer& buffer, GLsizeiptr bytes)
{
    if (buffer)
        return true;
    drainGlErrors();
    buffer = GlBuffer::create();
    glApi.bindBuffer(GL_SHADER_STORAGE_BUFFER, buffer.get());
    glApi.bufferData(GL_SHADER_STORAGE_BUFFER, bytes, nullptr, GL_DYNAMIC_DRAW);
    glApi.bindBuffer(GL_SHADER_STORAGE_BUFFER, 0);
    if (!glErrorPending())
        return true;
    // Back to an empty handle, so that the next call tries again instead of taking a buffer
    // without storage for a ready one.
    buffer = GlBuffer();
    return false;
}

// Writes the three commands of a pass that draws the column geometry only when the first word of
// countBuffer is not zero; false when they cannot be written.
bool writePassCommands(DexelStock& s, GLuint countBuffer, GlBuffer& commands, ColumnCounts counts, bool gaps)
{
    // Compiled on first use. A failed compile leaves the handle empty, and the caller then draws
    // with counts known on the CPU.
    if (!s.repairCommandProgram) {
        s.repairCommandProgram = GlProgram(
            compileShaderProgram(std::string(glsl::columns::repairCommand).c_str(), GL_COMPUTE_SHADER, nullptr));
        if (!s.repairCommandProgram)
            return false;
    }
    // Three commands of 16 bytes: tops, walls and gap layers.
    if (!ensureSmallBuffer(commands, 48))
        return false;
    drainGlErrors();
    const GLuint program = s.repairCommandProgram.get();
    // The count was written by an earlier shader, and this dispatch must read the finished value.
    glApi.memoryBarrier(GL_SHADER_STORAGE_BARRIER_BIT);
    glApi.useProgram(program);
    glApi.bindBufferBase(GL_SHADER_STORAGE_BUFFER, 4, countBuffer);
    // Without gap layers there may be no gap command buffer, so the output buffer fills binding 5
    // as a placeholder and gapLayers says so.
    glApi.bindBufferBase(GL_SHADER_STORAGE_BUFFER, 5, gaps ? s.gapCommandBuffer.get() : commands.get());
    glApi.bindBufferBase(GL_SHADER_STORAGE_BUFFER, 6, commands.get());
    glApi.uniform1i(glApi.getUniformLocation(program, "topVertices"), counts.top);
    glApi.uniform1i(glApi.getUniformLocation(program, "wallVertices"), counts.walls);
    glApi.uniform1i(glApi.getUniformLocation(program, "gapLayers"), gaps ? 1 : 0);
    glApi.dispatchCompute(1, 1, 1);
    // The command bit is needed because the next reader is an indirect draw, not a shader.
    glApi.memoryBarrier(GL_COMMAND_BARRIER_BIT | GL_SHADER_STORAGE_BARRIER_BIT);
    glApi.bindBufferBase(GL_SHADER_STORAGE_BUFFER, 4, 0);
    glApi.bindBufferBase(GL_SHADER_STORAGE_BUFFER, 5, 0);
    glApi.bindBufferBase(GL_SHADER_STORAGE_BUFFER, 6, 0);
    return !glErrorPending();
}

// Every front key back to "no fragment" (all ones).
bool clearFrontKeys(DexelStock& s)
{
    auto clearBufferData = gl::lookup<PFNGLCLEARBUFFERDATAPROC>("glClearBufferData");
    if (!clearBufferData || !s.frontKeyBuffer)
        return false;
    // The largest unsigned value, so that any real key is smaller and replaces it when the
    // smallest key per pixel is kept.
    const std::uint32_t none = 0xffffffffu;
    glApi.bindBuffer(GL_SHADER_STORAGE_BUFFER, s.frontKeyBuffer.get());
    clearBufferData(GL_SHADER_STORAGE_BUFFER, GL_R32UI, GL_RED_INTEGER, GL_UNSIGNED_INT, &none);
    glApi.bindBuffer(GL_SHADER_STORAGE_BUFFER, 0);
    return true;
}

// The front keys for pixels entries, cleared; false (0 pixels) when they cannot be made.
bool ensureFrontKeys(DexelStock& s, std::uint64_t pixels)
{
    // The keys are reused only for the same number of pixels; a resized viewport allocates them
    // anew.
    if (s.frontKeyTexture && s.frontKeyPixels == pixels)
        return true;
    // Zero until everything below has worked, so that a failure halfway is not taken for usable
    // keys next time.
    s.frontKeyPixels = 0;
    auto texBuffer = gl::lookup<PFNGLTEXBUFFERPROC>("glTexBuffer");
    GLint limit = 0;
    gl::getInteger(GL_MAX_TEXTURE_BUFFER_SIZE, &limit);
    // All that the keys need is checked before anything is allocated. A viewport with more pixels
    // than a buffer texture may hold is refused, and dexelDrawColumns then takes its pre-pass
    // path.
    if (!texBuffer || !gl::lookup<PFNGLBINDIMAGETEXTUREPROC>("glBindImageTexture") ||
        !gl::lookup<PFNGLCLEARBUFFERDATAPROC>("glClearBufferData") || limit <= 0 ||
        pixels > static_cast<std::uint64_t>(limit))
        return false;
    drainGlErrors();
    if (!s.frontKeyBuffer)
        s.frontKeyBuffer = GlBuffer::create();
    glApi.bindBuffer(GL_SHADER_STORAGE_BUFFER, s.frontKeyBuffer.get());
    // One 32-bit key per pixel: 1920 by 1080 takes 8294400 bytes.
    glApi.bufferData(GL_SHADER_STORAGE_BUFFER, static_cast<GLsizeiptr>(pixels * 4), nullptr, GL_DYNAMIC_DRAW);
    glApi.bindBuffer(GL_SHADER_STORAGE_BUFFER, 0);
    if (!s.frontKeyTexture)
        s.frontKeyTexture = GlTexture::create();
    glBindTexture(GL_TEXTURE_BUFFER, s.frontKeyTexture.get());
    texBuffer(GL_TEXTURE_BUFFER, GL_R32UI, s.frontKeyBuffer.get());
    glBindTexture(GL_TEXTURE_BUFFER, 0);
    if (!clearFrontKeys(s) || glErrorPending())
        return false;
    s.frontKeyPixels = pixels;
    return true;
}

// Counts the pixels whose front fragment lacked its cache entry into frontMissBuffer.
bool countMissingFronts(DexelStock& s)
{
    // The count stays on the GPU, where writePassCommands turns it into draw commands. Reading it
    // back would make the CPU wait for the frame.
    if (!s.frontScanProgram) {
        s.frontScanProgram = GlProgram(
            compileShaderProgram(std::string(glsl::columns::frontScan).c_str(), GL_COMPUTE_SHADER, nullptr));
        if (!s.frontScanProgram)
            return false;
    }
    if (!ensureSmallBuffer(s.frontMissBuffer, 8))
        return false;
    drainGlErrors();
    // Cleared before each scan, so that the previous frame's count does not carry over.
    const std::uint32_t zero[2] = {0, 0};
    glApi.bindBuffer(GL_SHADER_STORAGE_BUFFER, s.frontMissBuffer.get());
    glApi.bufferSubData(GL_SHADER_STORAGE_BUFFER, 0, sizeof zero, zero);
    glApi.bindBuffer(GL_SHADER_STORAGE_BUFFER, 0);
    // The fragment shader wrote the keys through an image and the scan reads the same memory as a
    // storage buffer; the update bit covers the counter cleared just above.
    glApi.memoryBarrier(GL_SHADER_STORAGE_BARRIER_BIT | GL_SHADER_IMAGE_ACCESS_BARRIER_BIT |
                        GL_BUFFER_UPDATE_BARRIER_BIT);
    const GLuint program = s.frontScanProgram.get();
    glApi.useProgram(program);
    glApi.bindBufferBase(GL_SHADER_STORAGE_BUFFER, 4, s.frontMissBuffer.get());
    glApi.bindBufferBase(GL_SHADER_STORAGE_BUFFER, 5, s.frontKeyBuffer.get());
    glApi.uniform1i(glApi.getUniformLocation(program, "pixels"), static_cast<GLint>(s.frontKeyPixels));
    // In two dimensions: a 4K viewport has more than 65535 groups of 64.
    const std::uint64_t groups = (s.frontKeyPixels + 63) / 64;
    const std::uint64_t x = groups < 65535 ? groups : 65535;
    // 3840 by 2160 pixels need 129600 groups, sent as 65535 by 2. That is more than needed, so the
    // shader gets the pixel count as well. The key count must not be zero, since x is a divisor.
    glApi.dispatchCompute(static_cast<GLuint>(x), static_cast<GLuint>((groups + x - 1) / x), 1);
    glApi.memoryBarrier(GL_SHADER_STORAGE_BARRIER_BIT);
    glApi.bindBufferBase(GL_SHADER_STORAGE_BUFFER, 4, 0);
    glApi.bindBufferBase(GL_SHADER_STORAGE_BUFFER, 5, 0);
    return !glErrorPending();
}

// The wall request buffer sized for pixels slots; false (capacity 0) after a GL error.
bool ensureWallRequests(DexelStock& s, std::uint64_t pixels)
{
    // Kept while the pixel count stays the same. The contents need no clearing here, because
    // dexelDrawColumns rewrites the header in each frame that lists.
    if (s.wallRequestBuffer && s.wallCapacity == pixels)
        return true;
    drainGlErrors();
    s.wallCapacity = 0;
    if (!s.wallRequestBuffer)
        s.wallRequestBuffer = GlBuffer::create();
    // Two header words, the request count and the capacity, then one word per pixel. 1920 by 1080
    // gives 8294408 bytes.
    const std::uint64_t bytes = 8 + 4 * pixels;
    glApi.bindBuffer(GL_SHADER_STORAGE_BUFFER, s.wallRequestBuffer.get());
    glApi.bufferData(GL_SHADER_STORAGE_BUFFER, static_cast<GLsizeiptr>(bytes), nullptr, GL_DYNAMIC_DRAW);
    glApi.bindBuffer(GL_SHADER_STORAGE_BUFFER, 0);
    if (glErrorPending())
        return false;
    s.wallCapacity = pixels;
    return true;
}

} // namespace

// Lists on the GPU the quads that the gap layers draw and writes their count into an indirect
// command. The result is kept until the grid's generation or size changes. It needs two columns
// each way, because a quad spans four neighbouring column centres.
bool dexelBuildGapQuads(DexelStock& s)
{
    const DexelGrid& g = s.grid;
    if (g.nx < 2 || g.ny < 2)
        return false;
    // One quad between each four neighbours: 3 by 3 columns give 4.
    const std::uint64_t quads = static_cast<std::uint64_t>(g.nx - 1) * static_cast<std::uint64_t>(g.ny - 1);
    if (s.gapQuadBuffer && s.gapQuadStamp == s.gridGeneration && s.gapQuadCapacity == quads)
        return true;
    if (!s.gapQuadProgram) {
        s.gapQuadProgram = GlProgram(
            compileShaderProgram(std::string(glsl::columns::gapQuads).c_str(), GL_COMPUTE_SHADER, nullptr));
        if (!s.gapQuadProgram)
            return false;
    }
    drainGlErrors();
    // If either buffer is new, both get storage, even when the quad count has not changed.
    const bool fresh = !s.gapQuadBuffer || !s.gapCommandBuffer;
    if (!s.gapQuadBuffer)
        s.gapQuadBuffer = GlBuffer::create();
    if (!s.gapCommandBuffer)
        s.gapCommandBuffer = GlBuffer::create();
    if (fresh || s.gapQuadCapacity != quads) {
        // Cleared while the storage is replaced, so that a failed allocation cannot pass the early
        // return later.
        s.gapQuadCapacity = 0;
        const std::uint64_t bytes = (quads > 0 ? quads : 1) * 4;
        glApi.bindBuffer(GL_SHADER_STORAGE_BUFFER, s.gapQuadBuffer.get());
        glApi.bufferData(GL_SHADER_STORAGE_BUFFER, static_cast<GLsizeiptr>(bytes), nullptr, GL_DYNAMIC_DRAW);
        glApi.bindBuffer(GL_SHADER_STORAGE_BUFFER, s.gapCommandBuffer.get());
        glApi.bufferData(GL_SHADER_STORAGE_BUFFER, 16, nullptr, GL_DYNAMIC_DRAW);
        glApi.bindBuffer(GL_SHADER_STORAGE_BUFFER, 0);
        if (glErrorPending())
            return false;
        s.gapQuadCapacity = quads;
    }
    // No vertices but one instance: until the shader raises the vertex count, the indirect draw
    // draws nothing.
    const std::uint32_t command[4] = {0, 1, 0, 0};
    glApi.bindBuffer(GL_SHADER_STORAGE_BUFFER, s.gapCommandBuffer.get());
    glApi.bufferSubData(GL_SHADER_STORAGE_BUFFER, 0, sizeof command, command);
    glApi.bindBuffer(GL_SHADER_STORAGE_BUFFER, 0);
    glApi.memoryBarrier(GL_SHADER_STORAGE_BARRIER_BIT | GL_BUFFER_UPDATE_BARRIER_BIT);
    const GLuint program = s.gapQuadProgram.get();
    glApi.useProgram(program);
    glApi.bindBufferBase(GL_SHADER_STORAGE_BUFFER, 0, s.spanBuffer.get());
    glApi.bindBufferBase(GL_SHADER_STORAGE_BUFFER, 1, s.countBuffer.get());
    glApi.bindBufferBase(GL_SHADER_STORAGE_BUFFER, 2, s.gapQuadBuffer.get());
    glApi.bindBufferBase(GL_SHADER_STORAGE_BUFFER, 3, s.gapCommandBuffer.get());
    glApi.uniform3i(glApi.getUniformLocation(program, "dims"), g.nx, g.ny, 1);
    glApi.uniform1f(glApi.getUniformLocation(program, "pitch"), g.pitch);
    // At most 2097152 columns: (quads + 63) / 64 stays far below the 65535 groups of one dimension.
    glApi.dispatchCompute(static_cast<GLuint>((quads + 63) / 64), 1, 1);
    glApi.memoryBarrier(GL_SHADER_STORAGE_BARRIER_BIT | GL_COMMAND_BARRIER_BIT);
    glApi.bindBufferBase(GL_SHADER_STORAGE_BUFFER, 2, 0);
    glApi.bindBufferBase(GL_SHADER_STORAGE_BUFFER, 3, 0);
    glApi.useProgram(0);
    if (glErrorPending())
        return false;
    // Set last, after the error check, so that a failed listing is repeated on the next call.
    s.gapQuadStamp = s.gridGeneration;
    return true;
}

// Computes one entry per column top, so that the draw can fetch it instead of working it out anew
// in every frame. On false the caller draws without the cache.
bool dexelBuildTopCache(DexelStock& s)
{
    const DexelGrid& g = s.grid;
    const std::uint64_t cells = static_cast<std::uint64_t>(g.nx) * static_cast<std::uint64_t>(g.ny);
    if (cells == 0)
        return false;
    // The entries hold colours as well as shape, so new colour runs make them stale just as a
    // changed grid does.
    if (s.topCacheTexture && s.topCacheStamp == s.gridGeneration && s.topCacheColorStamp == s.colorRunGeneration &&
        s.topCacheCells == cells)
        return true;
    auto texBuffer = gl::lookup<PFNGLTEXBUFFERPROC>("glTexBuffer");
    auto activeTexture = gl::lookup<PFNGLACTIVETEXTUREPROC>("glActiveTexture");
    GLint limit = 0;
    gl::getInteger(GL_MAX_TEXTURE_BUFFER_SIZE, &limit);
    // One texel per column must fit the buffer texture limit; a larger grid goes without the
    // cache.
    if (!texBuffer || !activeTexture || limit <= 0 || cells > static_cast<std::uint64_t>(limit))
        return false;
    if (!s.topCacheProgram) {
        s.topCacheProgram = GlProgram(compileShaderProgram(columnTopCacheText.c_str(), GL_COMPUTE_SHADER, nullptr));
        if (!s.topCacheProgram)
            return false;
    }
    drainGlErrors();
    // Invalid from here until the end, so any failure on the way forces a rebuild.
    s.topCacheStamp = 0;
    if (!s.topCacheBuffer)
        s.topCacheBuffer = GlBuffer::create();
    if (s.topCacheCells != cells || !s.topCacheTexture) {
        s.topCacheCells = 0;
        glApi.bindBuffer(GL_SHADER_STORAGE_BUFFER, s.topCacheBuffer.get());
        // 16 bytes per column match one RGBA32UI texel: a million columns take 16 MB.
        glApi.bufferData(GL_SHADER_STORAGE_BUFFER, static_cast<GLsizeiptr>(cells * 16), nullptr, GL_DYNAMIC_COPY);
        glApi.bindBuffer(GL_SHADER_STORAGE_BUFFER, 0);
        if (!s.topCacheTexture)
            s.topCacheTexture = GlTexture::create();
        glBindTexture(GL_TEXTURE_BUFFER, s.topCacheTexture.get());
        texBuffer(GL_TEXTURE_BUFFER, GL_RGBA32UI, s.topCacheBuffer.get());
        glBindTexture(GL_TEXTURE_BUFFER, 0);
        if (glErrorPending()) {
            // Without its texture the cache counts as unallocated, and the next call sets up the
            // storage again.
            s.topCacheTexture = GlTexture();
            return false;
        }
        s.topCacheCells = cells;
    }
    const GLuint program = s.topCacheProgram.get();
    glApi.memoryBarrier(GL_SHADER_STORAGE_BARRIER_BIT);
    glApi.useProgram(program);
    glApi.bindBufferBase(GL_SHADER_STORAGE_BUFFER, 0, s.spanBuffer.get());
    glApi.bindBufferBase(GL_SHADER_STORAGE_BUFFER, 1, s.countBuffer.get());
    glApi.bindBufferBase(GL_SHADER_STORAGE_BUFFER, 3, s.topRecordBuffer.get());
    glApi.bindBufferBase(GL_SHADER_STORAGE_BUFFER, 4, s.topCacheBuffer.get());
    glApi.uniform3i(glApi.getUniformLocation(program, "dims"), g.nx, g.ny, 1);
    glApi.uniform3f(glApi.getUniformLocation(program, "baseColor"), -1.0f, -1.0f, -1.0f);
    // The colour runs bound as the draw binds them, so that the entries hold the colours it would show.
    const bool runs = s.colorRunCount > 0 && s.colorRunTexture;
    activeTexture(GL_TEXTURE3);
    glBindTexture(GL_TEXTURE_BUFFER, runs ? s.colorRunTexture.get() : 0);
    activeTexture(GL_TEXTURE0);
    glApi.uniform1i(glApi.getUniformLocation(program, "colorRuns"), 3);
    glApi.uniform1i(glApi.getUniformLocation(program, "colorRunCount"),
                    runs ? static_cast<GLint>(s.colorRunCount) : 0);
    // At most 2097152 columns: (cells + 63) / 64 stays below the 65535 groups of one dimension.
    glApi.dispatchCompute(static_cast<GLuint>((cells + 63) / 64), 1, 1);
    // The draw reads the entries through a buffer texture, so the texture fetch bit is needed
    // besides the storage bit.
    glApi.memoryBarrier(GL_TEXTURE_FETCH_BARRIER_BIT | GL_SHADER_STORAGE_BARRIER_BIT);
    activeTexture(GL_TEXTURE3);
    glBindTexture(GL_TEXTURE_BUFFER, 0);
    activeTexture(GL_TEXTURE0);
    glApi.bindBufferBase(GL_SHADER_STORAGE_BUFFER, 4, 0);
    glApi.useProgram(0);
    if (glErrorPending())
        return false;
    // Both stamps are taken only after the error check, together naming the grid and the colours
    // the entries were made from.
    s.topCacheStamp = s.gridGeneration;
    s.topCacheColorStamp = s.colorRunGeneration;
    return true;
}

// Prepares the caches, then draws by one of three routes: plain colour, compare with the GPU
// listing and repairing missing wall deviations, or compare with a depth pre-pass. Grids under two
// columns in either direction are refused, as they have no square between centres.
bool dexelDrawColumns(DexelStock& s)
{
    drainGlErrors();
    const std::string vertexText = addStockCompareDefine(columnVertexText);
    if (!s.columnProgram) {
        s.columnProgram = GlProgram(
            compileShaderProgram(vertexText.c_str(), GL_VERTEX_SHADER, columnFragmentText.c_str()));
        if (!s.columnProgram)
            return false;
    }
    const DexelGrid& g = s.grid;
    if (g.nx < 2 || g.ny < 2)
        return false;

    bool compare = false;
    bool deviationReady = false;
    if (s.compareActive && s.targetTriangleBuffer && s.targetNodeBuffer && stockCompareSupported() &&
        compareStyleUsable(s.stockTolerance, s.stockCoarse)) {
        // If this program cannot be built, compare stays false and the stock is drawn in its plain
        // colours.
        if (!s.columnCompareProgram)
            s.columnCompareProgram = GlProgram(compileShaderProgram(
                vertexText.c_str(), GL_VERTEX_SHADER, addStockCompareDefine(columnCompareFragmentText).c_str()));
        if (s.columnCompareProgram) {
            compare = true;
            deviationReady = dexelUpdateColumnDeviation(s);
        }
    }

    GLint viewport[4] = {0, 0, 0, 0};
    glGetIntegerv(GL_VIEWPORT, viewport);
    if (compare) {
        // Negative sizes count as zero; cast to unsigned they would ask for an enormous cache. The
        // cache has one slot per pixel, so it follows the viewport.
        const std::uint64_t pixels = static_cast<std::uint64_t>(viewport[2] > 0 ? viewport[2] : 0) *
                                     static_cast<std::uint64_t>(viewport[3] > 0 ? viewport[3] : 0);
        if (pixels != 0 && pixels != s.deviationCachePixels)
            dexelAllocateDeviationCache(s, pixels);
    }

    auto drawIndirect = gl::lookup<PFNGLDRAWARRAYSINDIRECTPROC>("glDrawArraysIndirect");
    // Kept for the passes whose counts the GPU sets, which need no gap listing.
    const auto commandedDraw = drawIndirect;
    // The gap and top-cache builders bind their own buffers and end with no program current, so
    // both must run before the draw's bindings are made.
    const bool gaps = drawIndirect && dexelBuildGapQuads(s);
    if (!gaps)
        drawIndirect = nullptr;

    const bool topCached = dexelBuildTopCache(s);
    auto activeTexture = gl::lookup<PFNGLACTIVETEXTUREPROC>("glActiveTexture");
    // activeTexture can be called unchecked here and at the end, because a built top cache means
    // the entry point was found.
    if (topCached) {
        activeTexture(GL_TEXTURE5);
        glBindTexture(GL_TEXTURE_BUFFER, s.topCacheTexture.get());
        activeTexture(GL_TEXTURE0);
    }

    glApi.memoryBarrier(GL_SHADER_STORAGE_BARRIER_BIT);
    if (gaps)
        glApi.bindBufferBase(GL_SHADER_STORAGE_BUFFER, 2, s.gapQuadBuffer.get());
    if (deviationReady)
        glApi.bindBufferBase(GL_SHADER_STORAGE_BUFFER, 7, s.columnDeviationBuffer.get());
    glApi.bindBufferBase(GL_SHADER_STORAGE_BUFFER, 0, s.spanBuffer.get());
    glApi.bindBufferBase(GL_SHADER_STORAGE_BUFFER, 1, s.countBuffer.get());
    glApi.bindBufferBase(GL_SHADER_STORAGE_BUFFER, 3, s.topRecordBuffer.get());

    // Covers the blend state, colour mask, enables, depth function and depth mask, all of which
    // change below, so one glPopAttrib restores them on every route.
    glPushAttrib(GL_COLOR_BUFFER_BIT | GL_ENABLE_BIT | GL_DEPTH_BUFFER_BIT);
    glEnable(GL_DEPTH_TEST);
    glDepthMask(GL_TRUE);
    glDisable(GL_CULL_FACE);
    if (s.alpha < 1.0f) {
        glEnable(GL_BLEND);
        glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
    }

    ColumnCounts counts;
    const std::int64_t nx = g.nx;
    const std::int64_t ny = g.ny;
    // Two triangles per square between centres: 3 by 3 columns give 6 * 2 * 2 = 24 vertices.
    counts.top = static_cast<GLsizei>(6 * (nx - 1) * (ny - 1));
    // Six vertices for each step along the four edges, or 12 * ((nx - 1) + (ny - 1)): 3 by 3
    // columns have 8 steps and 48 vertices.
    counts.walls = static_cast<GLsizei>(12 * nx + 12 * ny - 24);

    bool wallsResolved = true;
    GLuint colourProgram = s.columnProgram.get();
    // Set up in compare mode too, because the depth pre-pass below draws with the plain program.
    setColumnUniforms(s, colourProgram, deviationReady, topCached, viewport);
    bool colourDrawn = false;
    auto bindImage = gl::lookup<PFNGLBINDIMAGETEXTUREPROC>("glBindImageTexture");
    // The location is -1 outside compare mode or when the shader has no such uniform, which rules
    // out the listing route.
    const GLint pass = compare ? glApi.getUniformLocation(s.columnCompareProgram.get(), "stockPass") : -1;
    // Only an opaque stock qualifies, since the repair pass paints over pixels already drawn. The
    // two buffer calls come last, so nothing is allocated for a frame that cannot list.
    const bool listing = pass >= 0 && s.alpha >= 1.0f && s.deviationCachePixels > 0 && bindImage &&
                         ensureWallRequests(s, s.deviationCachePixels) && ensureFrontKeys(s, s.deviationCachePixels);
    if (listing) {
        // One colour pass with depth writes, which also leaves each pixel's smallest front key. Only
        // when a front fragment lacked its deviation cache entry does the GPU give counts to the
        // pass that lists those fragments (its front key tells a front fragment from a hidden one)
        // and, after the wall pass measured them, to a second colour pass. A still frame thus draws
        // its geometry once.
        const GLuint compareProgram = s.columnCompareProgram.get();
        setColumnUniforms(s, compareProgram, deviationReady, topCached, viewport);
        // The later passes draw the same geometry again, and its fragments must pass at a depth
        // equal to the one stored here.
        glDepthFunc(GL_LEQUAL);
        bindImage(2, s.frontKeyTexture.get(), 0, GL_FALSE, 0, GL_READ_WRITE, GL_R32UI);
        glApi.uniform1i(pass, 3);
        drawColumnGeometry(s, compareProgram, counts, drawIndirect);
        // From here on the depth is final; the request and repair passes only test against it.
        glDepthMask(GL_FALSE);

        // If any step fails, the request pass still runs, over the whole geometry with the CPU's
        // counts. That costs time but misses no request.
        const bool requestsOnGpu = commandedDraw && countMissingFronts(s) &&
                                   writePassCommands(s, s.frontMissBuffer.get(), s.requestCommandBuffer, counts,
                                                     gaps);
        // No requests yet, and the number of slots the list has. Without the reset, the last
        // frame's requests would be counted again.
        const std::uint32_t head[2] = {0, static_cast<std::uint32_t>(s.wallCapacity)};
        glApi.bindBuffer(GL_SHADER_STORAGE_BUFFER, s.wallRequestBuffer.get());
        glApi.bufferSubData(GL_SHADER_STORAGE_BUFFER, 0, sizeof head, head);
        glApi.bindBuffer(GL_SHADER_STORAGE_BUFFER, 0);
        // The request pass reads the front keys that the colour pass wrote through the image, and
        // the header written just above.
        glApi.memoryBarrier(GL_SHADER_IMAGE_ACCESS_BARRIER_BIT | GL_BUFFER_UPDATE_BARRIER_BIT);
        // The compute steps made their own programs current and cleared binding 4, so both are set
        // again.
        glApi.useProgram(compareProgram);
        glApi.bindBufferBase(GL_SHADER_STORAGE_BUFFER, 4, s.wallRequestBuffer.get());
        glApi.uniform1i(pass, 1);
        // This pass only collects requests; the colours already drawn must stay.
        glColorMask(GL_FALSE, GL_FALSE, GL_FALSE, GL_FALSE);
        if (requestsOnGpu)
            drawCommandedGeometry(s.requestCommandBuffer.get(), compareProgram, commandedDraw, gaps);
        else
            drawColumnGeometry(s, compareProgram, counts, drawIndirect);
        glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);

        // Measures the listed pixels. On failure the frame is still finished with what the cache
        // holds, but the function returns false.
        wallsResolved = dexelResolveWalls(s);
        // The first word of the request buffer is the number of requests, so with none the repair
        // commands draw nothing.
        const bool repairOnGpu = commandedDraw && wallsResolved &&
                                 writePassCommands(s, s.wallRequestBuffer.get(), s.repairCommandBuffer, counts,
                                                   gaps);
        glApi.useProgram(compareProgram);
        glApi.uniform1i(pass, 2);
        glApi.bindBufferBase(GL_SHADER_STORAGE_BUFFER, 4, 0);
        // The wall pass used these bindings for its own blocks.
        glApi.bindBufferBase(GL_SHADER_STORAGE_BUFFER, 0, s.spanBuffer.get());
        glApi.bindBufferBase(GL_SHADER_STORAGE_BUFFER, 1, s.countBuffer.get());
        // Makes the image writes of the earlier passes visible to the repair pass.
        glApi.memoryBarrier(GL_SHADER_IMAGE_ACCESS_BARRIER_BIT);
        if (repairOnGpu)
            drawCommandedGeometry(s.repairCommandBuffer.get(), compareProgram, commandedDraw, gaps);
        else
            drawColumnGeometry(s, compareProgram, counts, drawIndirect);
        glApi.memoryBarrier(GL_SHADER_IMAGE_ACCESS_BARRIER_BIT);
        // Left clean for the next frame, because ensureFrontKeys clears the keys only when it
        // allocates them.
        clearFrontKeys(s);
        bindImage(2, 0, 0, GL_FALSE, 0, GL_READ_WRITE, GL_R32UI);
        colourProgram = compareProgram;
        colourDrawn = true;
    } else if (compare) {
        // Translucent or without the wall requests: a depth pre-pass, then one colour pass of the
        // front fragments, whose walls show only what the cache already holds.
        const GLuint compareProgram = s.columnCompareProgram.get();
        // The plain program, still current from above, lays down depth alone. With the nearest
        // depth known, a translucent stock blends its front surface and not the layers behind it.
        glColorMask(GL_FALSE, GL_FALSE, GL_FALSE, GL_FALSE);
        drawColumnGeometry(s, colourProgram, counts, drawIndirect);
        setColumnUniforms(s, compareProgram, deviationReady, topCached, viewport);
        // The colour pass meets its own depth from the pre-pass, and a strict "less" would reject
        // every fragment.
        glDepthFunc(GL_LEQUAL);
        glDepthMask(GL_FALSE);
        glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
        if (pass >= 0)
            glApi.uniform1i(pass, 2);
        colourProgram = compareProgram;
    }
    // The only draw of the plain route and the colour pass of the pre-pass route; the listing
    // route has already drawn its colours.
    if (!colourDrawn)
        drawColumnGeometry(s, colourProgram, counts, drawIndirect);

    glPopAttrib();
    if (topCached) {
        activeTexture(GL_TEXTURE5);
        glBindTexture(GL_TEXTURE_BUFFER, 0);
        activeTexture(GL_TEXTURE0);
    }
    if (deviationReady)
        glApi.bindBufferBase(GL_SHADER_STORAGE_BUFFER, 7, 0);
    if (gaps)
        glApi.bindBufferBase(GL_SHADER_STORAGE_BUFFER, 2, 0);
    // Takes the program that drew the colours, which differs between the routes, and releases the
    // colour bindings made by setColumnUniforms.
    dexelBindSurfaceColor(s, colourProgram, false);
    glApi.useProgram(0);
    // False does not mean an empty picture: after a GL error or a failed wall pass, part or all of
    // the frame may have been drawn.
    return !glErrorPending() && wallsResolved;
}

} // namespace velmo
