// Stock compare: binding the target and the style to a program that holds the compare library, the
// per-column deviations that settle most surface points without a search, the per-pixel deviation
// cache and the wall pass that fills it for the raster column draw.
#include <GL/gl.h>
#include <GL/glext.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "gpu/dexel/dexel_stock.h"
#include "gpu/gl/gl_entries.h"
#include "gpu/gl/gl_limits.h"
#include "gpu/programs/shader_manager.h"
#include "gpu/programs/shader_texts.h"
#include "platform/gl/gl_platform.h"

namespace velmo {
namespace {

// The coarse step in force. One that is not above the tolerance counts as none: with a tolerance
// of 0.05, a coarse step of 0.5 stays 0.5 and one of 0.05 becomes 0.
float effectiveCoarse(const DexelStock& s)
{
    return s.stockCoarse > s.stockTolerance ? s.stockCoarse : 0.0f;
}

float compareReach(const DexelStock& s)
{
    return 2.0f * std::max(s.stockTolerance, effectiveCoarse(s));
}

// The one test for whether a compare can run, shared by the binding and the column pass: both
// target buffers must exist and both lengths must be usable.
bool compareOn(const DexelStock& s)
{
    return s.compareActive && s.targetTriangleBuffer && s.targetNodeBuffer &&
           compareStyleUsable(s.stockTolerance, s.stockCoarse);
}

// Sets a uniform of the program in use, so the caller must have made this program current. A name
// the program does not have gives location -1 and is skipped.
void setInt(GLuint program, const char* name, GLint value)
{
    const GLint location = glApi.getUniformLocation(program, name);
    if (location >= 0)
        glApi.uniform1i(location, value);
}

void setFloat(GLuint program, const char* name, GLfloat value)
{
    const GLint location = glApi.getUniformLocation(program, name);
    if (location >= 0)
        glApi.uniform1f(location, value);
}

void activeTexture(GLenum unit)
{
    if (auto active = gl::lookup<PFNGLACTIVETEXTUREPROC>("glActiveTexture"))
        active(unit);
}

// The limit starts at 0, so a query that writes nothing makes the callers treat any size as too
// large. The error read afterwards keeps a failed query from being blamed on later calls.
GLint textureBufferLimit()
{
    GLint limit = 0;
    gl::getInteger(GL_MAX_TEXTURE_BUFFER_SIZE, &limit);
    glGetError();
    return limit;
}

// Fills bytes of buffer with the float 1e30.
void fillUnmeasured(GLuint buffer, std::uint64_t floats, bool allocate)
{
    glApi.bindBuffer(GL_SHADER_STORAGE_BUFFER, buffer);
    // With this entry point the fill happens without a copy in main memory; otherwise a vector of
    // the same size is uploaded.
    auto clear = gl::lookup<PFNGLCLEARBUFFERDATAPROC>("glClearBufferData");
    const float unmeasured = 1e30f;
    if (clear) {
        if (allocate)
            glApi.bufferData(GL_SHADER_STORAGE_BUFFER, static_cast<GLsizeiptr>(floats * 4), nullptr,
                             GL_DYNAMIC_DRAW);
        // The clear covers the whole data store, so here the float count matters only for the
        // allocation.
        clear(GL_SHADER_STORAGE_BUFFER, GL_R32F, GL_RED, GL_FLOAT, &unmeasured);
    } else {
        const std::vector<float> values(floats, unmeasured);
        if (allocate)
            glApi.bufferData(GL_SHADER_STORAGE_BUFFER, static_cast<GLsizeiptr>(floats * 4), values.data(),
                             GL_DYNAMIC_DRAW);
        else
            glApi.bufferSubData(GL_SHADER_STORAGE_BUFFER, 0, static_cast<GLsizeiptr>(floats * 4), values.data());
    }
    glApi.bindBuffer(GL_SHADER_STORAGE_BUFFER, 0);
}

// Joins the parts in a fixed order, since GLSL needs a name declared before its use: the head
// first, the shared texts next and the body that may call them last.
GLuint compileCompareCompute(std::string_view head, std::string_view body)
{
    std::string text(head);
    text += glsl::common::colorRuns;
    text += glsl::common::record;
    text += body;
    return compileShaderProgram(addStockCompareDefine(text).c_str(), GL_COMPUTE_SHADER, nullptr);
}

} // namespace

// Zero passes for both lengths; a negative one, an infinity or a NaN fails.
bool compareStyleUsable(float tolerance, float coarse)
{
    // Both are used as lengths to march and search over: an infinite one would never end.
    return std::isfinite(tolerance) && std::isfinite(coarse) && tolerance >= 0.0f && coarse >= 0.0f;
}

// Prepares the program in use for a compare, or takes the bindings away again. Uniforms are set on
// the current program, so glUseProgram must come first. The column pass calls it with true before
// its dispatch and with false after it; the wall pass calls it with true.
void dexelBindStockCompare(DexelStock& s, GLuint program, bool on)
{
    if (!program || !stockCompareSupported())
        return;
    if (on && compareOn(s)) {
        glApi.bindBufferBase(GL_SHADER_STORAGE_BUFFER, 8, s.targetTriangleBuffer.get());
        glApi.bindBufferBase(GL_SHADER_STORAGE_BUFFER, 9, s.targetNodeBuffer.get());
        const float coarse = effectiveCoarse(s);
        setInt(program, "stockCompare", 1);
        setFloat(program, "stockTolerance", s.stockTolerance);
        setFloat(program, "stockCoarse", coarse);
        setFloat(program, "targetSpan", s.targetSpan);
        setInt(program, "stockShown", s.stockShown);
        // Any NaN counts as a change, since it never equals itself.
        if (s.cacheTargetStamp != static_cast<std::int64_t>(s.targetGeneration) ||
            !(s.cacheToleranceStamp == s.stockTolerance) || !(s.cacheCoarseStamp == coarse)) {
            s.cacheTargetStamp = static_cast<std::int64_t>(s.targetGeneration);
            s.cacheToleranceStamp = s.stockTolerance;
            s.cacheCoarseStamp = coarse;
            // The cached pixels were measured for another target, tolerance or coarse step. The
            // stamps are stored first, so the next bind with the same values keeps what has been
            // cached since.
            dexelResetDeviationCache(s);
        }
        auto bindImage = gl::lookup<PFNGLBINDIMAGETEXTUREPROC>("glBindImageTexture");
        const bool cache = bindImage && s.deviationCachePixels > 0 && s.deviationCacheTexture;
        if (cache) {
            // Image writes of earlier shaders must be visible before this program reads the cache.
            glApi.memoryBarrier(GL_SHADER_IMAGE_ACCESS_BARRIER_BIT);
            // The image is a buffer texture over deviationCacheBuffer, the same memory the wall
            // pass binds as a storage buffer.
            bindImage(1, s.deviationCacheTexture.get(), 0, GL_FALSE, 0, GL_READ_WRITE, GL_RGBA32F);
        }
        setInt(program, "deviationCacheReady", cache ? 1 : 0);
        setInt(program, "deviationCacheSize", cache ? static_cast<GLint>(s.deviationCachePixels) : 0);

        // Widened before multiplying, so the product cannot overflow 32 bits.
        const std::uint64_t columns = static_cast<std::uint64_t>(s.grid.nx) * static_cast<std::uint64_t>(s.grid.ny);
        // The column texture counts only if its stamps match the present target, stock, reach and
        // column count. The program that writes the column values is excluded, as it would read
        // the buffer it is writing.
        const bool ready = program != s.columnDeviationProgram.get() && s.columnDeviationTexture &&
                           s.columnTextureReady &&
                           s.columnTargetStamp == static_cast<std::int64_t>(s.targetGeneration) &&
                           s.columnStockStamp == static_cast<std::int64_t>(s.stockGeneration) &&
                           s.columnReachStamp == compareReach(s) && s.columnCountStamp == columns;
        activeTexture(GL_TEXTURE4);
        // When the values are not ready, 0 is bound so that no outdated texture stays on unit 4.
        glBindTexture(GL_TEXTURE_BUFFER, ready ? s.columnDeviationTexture.get() : 0);
        // Later texture binds go to the active unit, so unit 4 must not stay selected.
        activeTexture(GL_TEXTURE0);
        // Set even without a ready texture: a sampler starts at unit 0, and GL refuses to draw
        // when samplers of different types share a unit.
        setInt(program, "columnDeviations", 4);
        setInt(program, "columnDeviationReady", ready ? 1 : 0);
        if (ready) {
            const DexelGrid& g = s.grid;
            if (auto uniform2i = gl::lookup<PFNGLUNIFORM2IPROC>("glUniform2i"))
                uniform2i(glApi.getUniformLocation(program, "columnCells"), g.nx, g.ny);
            glApi.uniform3f(glApi.getUniformLocation(program, "columnLow"), g.origin[0], g.origin[1], g.origin[2]);
            glApi.uniform3f(glApi.getUniformLocation(program, "columnHigh"), g.maximum[0], g.maximum[1],
                            g.maximum[2]);
            setFloat(program, "columnStep", g.pitch);
        }
        if (auto uniform4fv = gl::lookup<PFNGLUNIFORM4FVPROC>("glUniform4fv"))
            uniform4fv(glApi.getUniformLocation(program, "stockBands"), 5, s.stockBands);
        return;
    }
    // Reached when the caller is done, or when it wants a compare that cannot run now.
    glApi.bindBufferBase(GL_SHADER_STORAGE_BUFFER, 8, 0);
    glApi.bindBufferBase(GL_SHADER_STORAGE_BUFFER, 9, 0);
    // With on set, the program is still going to run and must be told there is no compare.
    // Otherwise its work is over: the uniforms keep their values, and just the column texture is
    // taken off its unit.
    if (on) {
        setInt(program, "stockCompare", 0);
    } else if (s.columnDeviationTexture) {
        activeTexture(GL_TEXTURE4);
        glBindTexture(GL_TEXTURE_BUFFER, 0);
        activeTexture(GL_TEXTURE0);
    }
}

// Makes room for one RGBA32F texel a pixel. deviationCachePixels is what binding and resetting
// test, so it is 0 from the start and gets its value after the last error check; any failure
// leaves the cache off.
void dexelAllocateDeviationCache(DexelStock& s, std::uint64_t pixels)
{
    s.deviationCachePixels = 0;
    auto texBuffer = gl::lookup<PFNGLTEXBUFFERPROC>("glTexBuffer");
    // The limit is counted in texels, here one a pixel. A negative limit is raised to 0 first,
    // since the unsigned cast would turn it into a huge one.
    if (!texBuffer || pixels == 0 || pixels > static_cast<std::uint64_t>(std::max(textureBufferLimit(), 0)))
        return;
    // Clears older errors, so that the check at the end speaks for these calls.
    drainGlErrors();
    if (!s.deviationCacheBuffer)
        s.deviationCacheBuffer = GlBuffer::create();
    if (!s.deviationCacheTexture)
        s.deviationCacheTexture = GlTexture::create();
    // Four floats a pixel: 1920 by 1080 pixels take 8294400 floats, or 33177600 bytes.
    fillUnmeasured(s.deviationCacheBuffer.get(), pixels * 4, true);
    glBindTexture(GL_TEXTURE_BUFFER, s.deviationCacheTexture.get());
    texBuffer(GL_TEXTURE_BUFFER, GL_RGBA32F, s.deviationCacheBuffer.get());
    glBindTexture(GL_TEXTURE_BUFFER, 0);
    if (glErrorPending())
        return;
    s.deviationCachePixels = pixels;
}

// Marks all pixels unmeasured but keeps the storage, so the texture stays attached to it. Does
// nothing while the cache is off.
void dexelResetDeviationCache(DexelStock& s)
{
    if (s.deviationCacheBuffer && s.deviationCachePixels != 0)
        fillUnmeasured(s.deviationCacheBuffer.get(), s.deviationCachePixels * 4, false);
}

// Brings the stored deviation of each column up to date and returns true when it is. The stamps
// decide between three ways: nothing to do, a full pass, or a first program that lists the changed
// columns and a second that measures the listed ones. The grid, target, stock and reach stamps are
// written after the final error check, so a pass that failed there is tried again on the next
// call.
bool dexelUpdateColumnDeviation(DexelStock& s)
{
    if (!compareOn(s) || !stockCompareSupported() || s.grid.nx < 1 || s.grid.ny < 1)
        return false;
    const float reach = compareReach(s);
    const DexelGrid& g = s.grid;
    const std::uint64_t columns = static_cast<std::uint64_t>(g.nx) * static_cast<std::uint64_t>(g.ny);
    const auto target = static_cast<std::int64_t>(s.targetGeneration);
    const auto stockStamp = static_cast<std::int64_t>(s.stockGeneration);
    if (s.columnDeviationBuffer && s.columnGridStamp == static_cast<std::int64_t>(s.gridGeneration) &&
        s.columnTargetStamp == target && s.columnStockStamp == stockStamp && s.columnReachStamp == reach &&
        s.columnCountStamp == columns)
        return true;
    // Both programs are compiled on first use and kept. A failure here returns before any buffer
    // or stamp has been touched.
    if (!s.columnDeviationProgram) {
        s.columnDeviationProgram = GlProgram(compileCompareCompute(
            glsl::compare::columnDeviationHead,
            std::string(glsl::columns::columnTop) + std::string(glsl::compare::columnDeviationBody)));
        if (!s.columnDeviationProgram)
            return false;
    }
    if (!s.columnChangeProgram) {
        s.columnChangeProgram = GlProgram(compileShaderProgram(
            std::string(glsl::compare::columnDeviationList).c_str(), GL_COMPUTE_SHADER, nullptr));
        if (!s.columnChangeProgram)
            return false;
    }
    drainGlErrors();
    // A stock initialised again elsewhere can leave a column whose stored top equals its new top:
    // only a full pass measures it at its new place.
    bool every = !s.columnDeviationBuffer || s.columnTargetStamp != target || !(s.columnReachStamp == reach) ||
                 s.columnCountStamp != columns || s.columnStockStamp != stockStamp;
    if (!s.columnDeviationBuffer || s.columnCountStamp != columns) {
        if (!s.columnDeviationBuffer)
            s.columnDeviationBuffer = GlBuffer::create();
        // Cleared before the allocation: if that fails, a count of 0 matches no grid, so binding
        // cannot take the old values for current ones. The texture is dropped because the end of
        // this method makes one only when there is none.
        s.columnCountStamp = 0;
        s.columnTextureReady = 0;
        s.columnDeviationTexture.reset();
        glApi.bindBuffer(GL_SHADER_STORAGE_BUFFER, s.columnDeviationBuffer.get());
        // One RGBA32F texel, 16 bytes, a column: a grid of 1000 by 800 takes 12800000 bytes.
        glApi.bufferData(GL_SHADER_STORAGE_BUFFER, static_cast<GLsizeiptr>(columns * 16), nullptr, GL_DYNAMIC_DRAW);
        glApi.bindBuffer(GL_SHADER_STORAGE_BUFFER, 0);
        if (glErrorPending())
            return false;
        s.columnCountStamp = columns;
        // The new storage has no defined content, so no column can be skipped.
        every = true;
    }
    if (!s.columnChangeBuffer || s.columnChangeCells != columns) {
        // The count, then one slot a column: every column can move at once.
        if (!s.columnChangeBuffer)
            s.columnChangeBuffer = GlBuffer::create();
        // Stays 0 if the allocation fails, so the next call allocates again.
        s.columnChangeCells = 0;
        glApi.bindBuffer(GL_SHADER_STORAGE_BUFFER, s.columnChangeBuffer.get());
        glApi.bufferData(GL_SHADER_STORAGE_BUFFER, static_cast<GLsizeiptr>(4 + columns * 4), nullptr,
                         GL_DYNAMIC_DRAW);
        glApi.bindBuffer(GL_SHADER_STORAGE_BUFFER, 0);
        if (glErrorPending())
            return false;
        s.columnChangeCells = columns;
    }
    // The texture shares its memory with the buffer written below, so it is not ready until the
    // pass has succeeded.
    s.columnTextureReady = 0;
    // Makes earlier shader writes to the spans and counts visible to the programs below.
    glApi.memoryBarrier(GL_SHADER_STORAGE_BARRIER_BIT);
    glApi.bindBufferBase(GL_SHADER_STORAGE_BUFFER, 0, s.spanBuffer.get());
    glApi.bindBufferBase(GL_SHADER_STORAGE_BUFFER, 1, s.countBuffer.get());
    glApi.bindBufferBase(GL_SHADER_STORAGE_BUFFER, 2, s.columnChangeBuffer.get());
    glApi.bindBufferBase(GL_SHADER_STORAGE_BUFFER, 7, s.columnDeviationBuffer.get());
    // Assumes a full pass; the branches below lower it to the number of changed columns.
    std::uint64_t measured = columns;
    std::uint64_t scanned = 0;
    bool failed = false;
    // Tiles are 16 columns a side, and a partial one counts as whole: a grid of 100 by 40 has 7
    // across and 3 down, 21 in all.
    const std::uint32_t across = static_cast<std::uint32_t>((g.nx + 15) / 16);
    const std::uint64_t tiles = static_cast<std::uint64_t>(across) * static_cast<std::uint64_t>((g.ny + 15) / 16);
    // Every change since the last pass was noted with its tiles: only those are looked at.
    const bool noted = !every && s.columnDirtyThrough == static_cast<std::int64_t>(s.gridGeneration) &&
                       s.columnDirtyFlags.size() == tiles;
    // A full pass needs no list, and with complete notes that name no tile nothing has moved. In
    // the remaining cases the list program looks for changed columns, in the noted tiles or, if
    // the notes have a gap, in all of them.
    if (!every && !(noted && s.columnDirtyTiles.empty())) {
        const std::uint64_t groups = noted ? s.columnDirtyTiles.size() : tiles;
        scanned = groups;
        if (!s.columnTileBuffer)
            s.columnTileBuffer = GlBuffer::create();
        glApi.bindBuffer(GL_SHADER_STORAGE_BUFFER, s.columnTileBuffer.get());
        // Without usable notes the buffer is just a small placeholder for binding 3, and
        // listedTiles 0 tells the program so.
        if (noted)
            glApi.bufferData(GL_SHADER_STORAGE_BUFFER, static_cast<GLsizeiptr>(groups * 4),
                             s.columnDirtyTiles.data(), GL_STREAM_DRAW);
        else
            glApi.bufferData(GL_SHADER_STORAGE_BUFFER, 16, nullptr, GL_STREAM_DRAW);
        glApi.bindBuffer(GL_SHADER_STORAGE_BUFFER, s.columnChangeBuffer.get());
        // The buffer still holds the count of the last pass, which has to be 0 before a new list
        // is built.
        const std::uint32_t none = 0;
        glApi.bufferSubData(GL_SHADER_STORAGE_BUFFER, 0, 4, &none);
        glApi.bindBuffer(GL_SHADER_STORAGE_BUFFER, 0);
        glApi.bindBufferBase(GL_SHADER_STORAGE_BUFFER, 3, s.columnTileBuffer.get());
        const GLuint list = s.columnChangeProgram.get();
        glApi.useProgram(list);
        glApi.uniform3i(glApi.getUniformLocation(list, "dims"), g.nx, g.ny, 1);
        glApi.uniform1i(glApi.getUniformLocation(list, "tileCount"), static_cast<GLint>(groups));
        glApi.uniform1i(glApi.getUniformLocation(list, "listedTiles"), noted ? 1 : 0);
        // A grid of one column across has up to 131072 tiles: rows of at most 65535 groups.
        const std::uint64_t x = std::min<std::uint64_t>(groups, 65535);
        // 131072 tiles give 65535 by 3 groups, which is more than there are tiles; tileCount tells
        // the program where they end. There is at least one tile here, so x is not 0.
        glApi.dispatchCompute(static_cast<GLuint>(x), static_cast<GLuint>((groups + x - 1) / x), 1);
        glApi.memoryBarrier(GL_SHADER_STORAGE_BARRIER_BIT);
        glApi.bindBufferBase(GL_SHADER_STORAGE_BUFFER, 3, 0);
        std::uint32_t changed = 0;
        // An unread count must not pass for no change: the pass fails and looks again next time.
        failed = !readGlBuffer(s.columnChangeBuffer.get(), 0, 4, &changed);
        // Limited to the number of slots in the list. After a failed read nothing is measured.
        measured = failed ? 0 : std::min<std::uint64_t>(changed, columns);
    } else if (!every) {
        measured = 0;
    }
    if (measured > 0) {
        const GLuint program = s.columnDeviationProgram.get();
        glApi.useProgram(program);
        glApi.uniform3i(glApi.getUniformLocation(program, "dims"), g.nx, g.ny, 1);
        glApi.uniform3f(glApi.getUniformLocation(program, "origin"), g.origin[0], g.origin[1], g.origin[2]);
        glApi.uniform3f(glApi.getUniformLocation(program, "maximum"), g.maximum[0], g.maximum[1], g.maximum[2]);
        glApi.uniform1f(glApi.getUniformLocation(program, "pitch"), g.pitch);
        // Tells the program whether to measure all columns or those in the list at binding 2.
        glApi.uniform1i(glApi.getUniformLocation(program, "everyColumn"), every ? 1 : 0);
        // Comes after glUseProgram because it sets uniforms. It also binds the target buffers the
        // measuring needs.
        dexelBindStockCompare(s, program, true);
        // At most 2097152 columns: 32768 groups of 64.
        glApi.dispatchCompute(static_cast<GLuint>((measured + 63) / 64), 1, 1);
        // The values are read later both as a storage buffer and through the texture, so both
        // kinds of access must wait for these writes.
        glApi.memoryBarrier(GL_SHADER_STORAGE_BARRIER_BIT | GL_TEXTURE_FETCH_BARRIER_BIT);
        dexelBindStockCompare(s, program, false);
    } else {
        glApi.memoryBarrier(GL_SHADER_STORAGE_BARRIER_BIT | GL_TEXTURE_FETCH_BARRIER_BIT);
    }
    glApi.bindBufferBase(GL_SHADER_STORAGE_BUFFER, 2, 0);
    glApi.bindBufferBase(GL_SHADER_STORAGE_BUFFER, 7, 0);
    glApi.useProgram(0);
    // Returns before the stamps are renewed, so the old ones do not vouch for this pass.
    if (glErrorPending() || failed) {
        s.columnTextureReady = 0;
        return false;
    }
    // The noted tiles start empty with this generation; reserved in full, so that noting never
    // allocates.
    s.columnDirtyFlags.assign(tiles, 0);
    s.columnDirtyTiles.clear();
    s.columnDirtyTiles.reserve(tiles);
    s.columnDirtyThrough = static_cast<std::int64_t>(s.gridGeneration);
    // From here on the stored values count as measured for this grid, target, stock and reach.
    s.columnGridStamp = static_cast<std::int64_t>(s.gridGeneration);
    s.columnTargetStamp = target;
    s.columnStockStamp = stockStamp;
    s.columnReachStamp = reach;
    s.columnsMeasured = measured;
    // Stays 0 for a full pass, which lists no tiles.
    s.columnTilesScanned = scanned;
    auto texBuffer = gl::lookup<PFNGLTEXBUFFERPROC>("glTexBuffer");
    // A grid with more columns than a buffer texture can hold gets no texture. The measured values
    // are still valid and the result is still true, but programs are told that the column texture
    // is not ready.
    if (!s.columnDeviationTexture && texBuffer &&
        columns <= static_cast<std::uint64_t>(std::max(textureBufferLimit(), 0))) {
        s.columnDeviationTexture = GlTexture::create();
        glBindTexture(GL_TEXTURE_BUFFER, s.columnDeviationTexture.get());
        texBuffer(GL_TEXTURE_BUFFER, GL_RGBA32F, s.columnDeviationBuffer.get());
        glBindTexture(GL_TEXTURE_BUFFER, 0);
        if (glErrorPending())
            s.columnDeviationTexture.reset();
    }
    s.columnTextureReady = s.columnDeviationTexture ? 1 : 0;
    return true;
}

// Notes the tiles touched by a change, with both corners included, so that the next column pass
// scans just those. Call it after gridGeneration was raised for the change: at generation 8, notes
// complete through 7 are extended, and so are notes already at 8, which lets one change come in
// several rectangles.
void dexelNoteChangedColumns(DexelStock& s, std::int32_t x0, std::int32_t y0, std::int32_t x1, std::int32_t y1)
{
    const auto generation = static_cast<std::int64_t>(s.gridGeneration);
    // A change that was not noted came in between: the next pass looks at every column anyway.
    if (s.columnDirtyThrough != generation && s.columnDirtyThrough != generation - 1)
        return;
    const DexelGrid& g = s.grid;
    const std::int32_t across = (g.nx + 15) / 16;
    // The flags were made for another grid size, or no pass has made them yet. No generation is -1
    // here, so the next pass does not rely on the notes.
    if (s.columnDirtyFlags.size() != static_cast<std::size_t>(across) * static_cast<std::size_t>((g.ny + 15) / 16)) {
        s.columnDirtyThrough = -1;
        return;
    }
    // Set even if the rectangle turns out empty, since this generation is then fully noted too.
    s.columnDirtyThrough = generation;
    x0 = std::max(x0, 0);
    y0 = std::max(y0, 0);
    x1 = std::min(x1, g.nx - 1);
    y1 = std::min(y1, g.ny - 1);
    // Without the test of x0 against x1 an empty range could still mark a tile: 5 to 3 divides to
    // tile 0 on both ends. Columns 10 to 20 mark tiles 0 and 1.
    for (std::int32_t ty = y0 / 16; x0 <= x1 && ty <= y1 / 16; ++ty)
        for (std::int32_t tx = x0 / 16; tx <= x1 / 16; ++tx) {
            // Tiles are numbered row by row: with 7 across, the third tile of the second row is 1
            // * 7 + 2 = 9.
            const auto tile = static_cast<std::uint32_t>(ty * across + tx);
            // The flag keeps a tile from being listed twice, so the list cannot outgrow the room
            // reserved for it.
            if (!s.columnDirtyFlags[tile]) {
                s.columnDirtyFlags[tile] = 1;
                s.columnDirtyTiles.push_back(tile);
            }
        }
}

// Runs the wall program over all slots of the request buffer, with the deviation cache bound as
// plain storage. Returns false if the program does not compile, if there are no requests or no
// cache buffer, or if GL reports an error.
bool dexelResolveWalls(DexelStock& s)
{
    if (!s.wallProgram) {
        s.wallProgram = GlProgram(compileCompareCompute(glsl::compare::wallHead, glsl::compare::wallBody));
        if (!s.wallProgram)
            return false;
    }
    if (!s.wallRequestBuffer || s.wallCapacity == 0 || !s.deviationCacheBuffer)
        return false;
    // Earlier shaders may have written the requests as storage and the cache as an image; both
    // must be visible to this pass.
    glApi.memoryBarrier(GL_SHADER_STORAGE_BARRIER_BIT | GL_SHADER_IMAGE_ACCESS_BARRIER_BIT);
    const GLuint program = s.wallProgram.get();
    glApi.useProgram(program);
    glApi.bindBufferBase(GL_SHADER_STORAGE_BUFFER, 4, s.wallRequestBuffer.get());
    glApi.bindBufferBase(GL_SHADER_STORAGE_BUFFER, 5, s.deviationCacheBuffer.get());
    // If the target or the style has changed, this call also refills the cache with 1e30 before
    // the dispatch. That uses the general buffer binding and leaves bindings 4 and 5 in place.
    dexelBindStockCompare(s, program, true);
    // One invocation per slot, in two dimensions: a 4K viewport has more than 65535 groups of 64.
    const std::uint64_t groups = (s.wallCapacity + 63) / 64;
    // 3840 by 2160 slots make 129600 groups, sent as 65535 by 2. That is 131070, so the last 1470
    // groups have no slot of their own.
    const std::uint64_t x = std::min<std::uint64_t>(groups, 65535);
    const std::uint64_t y = (groups + x - 1) / x;
    glApi.dispatchCompute(static_cast<GLuint>(x), static_cast<GLuint>(y), 1);
    // Later programs read the results through the image, so image access has to wait for these
    // storage writes as well.
    glApi.memoryBarrier(GL_SHADER_STORAGE_BARRIER_BIT | GL_SHADER_IMAGE_ACCESS_BARRIER_BIT);
    glApi.bindBufferBase(GL_SHADER_STORAGE_BUFFER, 5, 0);
    return !glErrorPending();
}

} // namespace velmo
