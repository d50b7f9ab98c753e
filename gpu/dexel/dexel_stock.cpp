/*
 * Builds a dexel stock, fills its columns for a given box and pitch, and binds the grid for the
 * compute passes that work on it. Creation compiles the programs and makes the buffer names, but
 * the column storage comes only with dexelInitialize, which must succeed before there is a grid to
 * bind or cut. Initialization validates first, then clears the old grid, runs the fill shader and
 * publishes the new grid once GL reports no error. The error helpers here are shared with the
 * checkpoint and side grid code.
 */
#include "gpu/dexel/dexel_stock.h"

#include <cmath>
#include <memory>
#include <utility>

#include "gpu/gl/gl_entries.h"
#include "gpu/dexel/dexel_error.h"
#include "gpu/programs/shader_manager.h"
#include "gpu/programs/shader_texts.h"

namespace velmo {
namespace {

// Replaces the whole store of buffer; null data leaves its contents undefined. The target is left
// unbound.
void setBuffer(GLenum target, GLuint buffer, GLsizeiptr bytes, const void* data, GLenum usage)
{
    glApi.bindBuffer(target, buffer);
    glApi.bufferData(target, bytes, data, usage);
    glApi.bindBuffer(target, 0);
}

// A failed compile gives an empty GlProgram, which the caller tests as false.
GlProgram compiled(const char* main, GLenum kind, const char* fragment = nullptr)
{
    return GlProgram(compileShaderProgram(main, kind, fragment));
}

} // namespace

void drainGlErrors()
{
    // Each error flag a driver keeps answers once; a lost context may answer forever.
    for (int i = 0; i < 64 && glGetError() != GL_NO_ERROR; ++i) {
    }
}

// Reports and clears in one go: after a true result the flags are drained, so a second call
// normally returns false. Keep the result if it is needed twice.
bool glErrorPending()
{
    if (glGetError() == GL_NO_ERROR)
        return false;
    drainGlErrors();
    return true;
}

// To be called after any change to the columns. Caches such as the column tops compare their stamp
// with gridGeneration, and would serve old data without the increment.
void dexelMarkGridChanged(DexelStock& stock)
{
    ++stock.gridGeneration;
    stock.lastCutTime = std::chrono::steady_clock::now();
}

DexelStock* dexelCreate()
{
    dexelLastError().clear();
    // The loaders fill the entry points that the calls below go through, and they need a current
    // context, hence the order of the tests.
    if (!glContextCurrent() || !loadGlBufferEntries() || !loadGlShaderEntries())
        return nullptr;
    // Every name the stock takes is deleted with it, on any early return or exception too.
    auto stock = std::make_unique<DexelStock>();
    DexelStock& s = *stock;
    s.serial = nextCompareSerial();
    // The temporary string lives until the end of the full expression, so its c_str stays valid
    // during the compile.
    s.fillProgram = compiled(std::string(glsl::columns::fill).c_str(), GL_COMPUTE_SHADER);
    s.cutProgram = compiled(dexelCutText.c_str(), GL_COMPUTE_SHADER);
    s.recordCutProgram = compiled(recordCutText.c_str(), GL_COMPUTE_SHADER);
    s.boxDrawProgram = compiled(std::string(glsl::columns::boxVertex).c_str(), GL_VERTEX_SHADER,
                                std::string(glsl::columns::boxShade).c_str());
    s.boxListProgram = compiled(std::string(glsl::columns::boxList).c_str(), GL_COMPUTE_SHADER);
    s.traceProgram = compiled(std::string(glsl::trace::stockBoxVertex).c_str(), GL_VERTEX_SHADER,
                              addStockCompareDefine(traceText).c_str());
    if (!s.fillProgram || !s.cutProgram || !s.boxDrawProgram || !s.boxListProgram || !s.traceProgram)
        return nullptr;
    drainGlErrors();
    for (GlBuffer* buffer : {&s.spanBuffer, &s.countBuffer, &s.statusBuffer, &s.boxListBuffer, &s.boxCommandBuffer,
                             &s.profileBuffer, &s.topRecordBuffer})
        *buffer = GlBuffer::create();
    // The uniform buffer gets its full size at once, with every profile slot zeroed, so that
    // binding it before a profile is uploaded reads defined values.
    const std::vector<std::uint8_t> zeros(std::size_t{maxCutterProfiles} * profileFloats * sizeof(float), 0);
    setBuffer(GL_UNIFORM_BUFFER, s.profileBuffer.get(), static_cast<GLsizeiptr>(zeros.size()), zeros.data(),
              GL_DYNAMIC_DRAW);
    if (glErrorPending() || !dexelUploadProgram(s, nullptr, 0))
        return nullptr;
    // Ownership passes to the caller, who ends it with dexelDestroy.
    return stock.release();
}

void dexelDestroy(DexelStock* stock)
{
    // Each name is deleted only while the context that made it is current: in any other context
    // the same number is someone else's object.
    delete stock;
}

// Invalid input returns false before anything changes, so the previous grid survives it. A GL
// failure later on leaves the stock without a grid.
bool dexelInitialize(DexelStock& s, const float min[3], const float max[3], float pitch)
{
    // The negated comparisons here and below also turn away NaN, which fails every ordered
    // comparison.
    if (!std::isfinite(pitch) || !(pitch > 0.0f))
        return false;
    for (int k = 0; k < 3; ++k)
        if (!std::isfinite(min[k]) || !std::isfinite(max[k]) || !(min[k] < max[k]))
            return false;
    // Rounded up so that the columns cover the whole box: a length of 10 at pitch 0.3 gives 33.3,
    // so 34 columns, the last reaching past the maximum. The count is checked as a double, before
    // a huge value could overflow the integer casts.
    const double nxd = std::ceil((static_cast<double>(max[0]) - min[0]) / pitch);
    const double nyd = std::ceil((static_cast<double>(max[1]) - min[1]) / pitch);
    if (!(nxd >= 1.0 && nyd >= 1.0 && nxd * nyd <= static_cast<double>(maxDexelColumns)))
        return false;
    DexelGrid grid;
    grid.nx = static_cast<std::int32_t>(nxd);
    grid.ny = static_cast<std::int32_t>(nyd);
    grid.pitch = pitch;
    for (int k = 0; k < 3; ++k) {
        grid.origin[k] = min[k];
        grid.maximum[k] = max[k];
    }
    const std::size_t cells = static_cast<std::size_t>(grid.nx) * static_cast<std::size_t>(grid.ny);

    // From here on the old columns are gone: until the fill has run there is no grid at all.
    drainGlErrors();
    s.grid = DexelGrid{};
    s.cutQueue.clear();
    s.firstUnapplied = 0;
    // Four bytes per column, all bits set, mark each column as not yet touched by a recorded cut.
    const std::vector<std::uint8_t> uncut(cells * 4, 0xFF);
    if (s.gridBufferCells == cells) {
        // The same number of columns again: the storage is reused, as the fill rewrites every
        // column's count and first span and nothing reads past a column's count.
        glApi.bindBuffer(GL_SHADER_STORAGE_BUFFER, s.topRecordBuffer.get());
        glApi.bufferSubData(GL_SHADER_STORAGE_BUFFER, 0, static_cast<GLsizeiptr>(cells * 4), uncut.data());
        glApi.bindBuffer(GL_SHADER_STORAGE_BUFFER, 0);
    } else {
        // Forgotten before the stores are replaced, so that a failure on the way cannot make a
        // later call reuse storage of the wrong size.
        s.gridBufferCells = 0;
        setBuffer(GL_SHADER_STORAGE_BUFFER, s.spanBuffer.get(), static_cast<GLsizeiptr>(cells * 64), nullptr,
                  GL_DYNAMIC_COPY);
        setBuffer(GL_SHADER_STORAGE_BUFFER, s.countBuffer.get(), static_cast<GLsizeiptr>(cells * 4), nullptr,
                  GL_DYNAMIC_COPY);
        setBuffer(GL_SHADER_STORAGE_BUFFER, s.topRecordBuffer.get(), static_cast<GLsizeiptr>(cells * 4),
                  uncut.data(), GL_DYNAMIC_COPY);
    }
    const std::uint8_t status[48] = {};
    setBuffer(GL_SHADER_STORAGE_BUFFER, s.statusBuffer.get(), sizeof status, status, GL_DYNAMIC_COPY);
    const std::uint32_t none[2] = {0, 0};
    setBuffer(GL_SHADER_STORAGE_BUFFER, s.boxListBuffer.get(), sizeof none, none, GL_DYNAMIC_DRAW);
    s.boxListCapacity = 0;
    // In the layout of an indirect arrays draw this is six vertices and zero instances, so it
    // draws nothing until an instance count is written.
    const std::uint32_t command[4] = {6, 0, 0, 0};
    setBuffer(GL_DRAW_INDIRECT_BUFFER, s.boxCommandBuffer.get(), sizeof command, command, GL_DYNAMIC_DRAW);

    // Advanced even if the fill then fails, because the old columns are already gone. The new
    // stockGeneration also makes dexelRestore refuse checkpoints taken before this call, even for
    // an identical box.
    ++s.gridGeneration;
    ++s.surfaceGeneration;
    ++s.stockGeneration;
    s.currentMotion = 0;
    s.currentDistance = 0.0;
    s.hostFault = 0;
    s.traceValid = 1;
    s.lastMotion = 0;
    s.lastCutTime = std::chrono::steady_clock::now();
    s.meshStockTriangles.reset();
    s.meshStockNodes.reset();

    const GLuint fill = s.fillProgram.get();
    glApi.useProgram(fill);
    glApi.uniform1i(glApi.getUniformLocation(fill, "cells"), static_cast<GLint>(cells));
    // Only the z bounds go to the shader, in the first two components; all columns start with the
    // same height range.
    glApi.uniform3f(glApi.getUniformLocation(fill, "height"), min[2], max[2], 0.0f);
    glApi.bindBufferBase(GL_SHADER_STORAGE_BUFFER, 0, s.spanBuffer.get());
    glApi.bindBufferBase(GL_SHADER_STORAGE_BUFFER, 1, s.countBuffer.get());
    // Groups of 256 columns, rounded up: 257 columns need 2 groups.
    glApi.dispatchCompute(static_cast<GLuint>((cells + 255) / 256), 1, 1);
    glApi.memoryBarrier(GL_SHADER_STORAGE_BARRIER_BIT);
    glApi.useProgram(0);
    if (glErrorPending()) {
        s.gridBufferCells = 0;
        return false;
    }
    // From here on the next call with the same column count may reuse the storage, even if its nx
    // and ny differ: 200 x 300 fits where 300 x 200 was.
    s.gridBufferCells = cells;
    s.grid = grid;
    dexelInvalidateMeshLevels(s);
    // Needs s.grid, so it comes after the grid is published. Its result is not passed on: on
    // failure sideGridsReady stays 0 and the stock works with the main grid alone.
    dexelSetUpSideGrids(s);
    return true;
}

// Leaves program current, so the caller can set further uniforms and dispatch straight away. Slots
// 0 to 2 are the same ones that dexelBindSideGrid fills, so one binding replaces the other.
void dexelBindGrid(const DexelStock& s, GLuint program)
{
    glApi.useProgram(program);
    glApi.bindBufferBase(GL_SHADER_STORAGE_BUFFER, 0, s.spanBuffer.get());
    glApi.bindBufferBase(GL_SHADER_STORAGE_BUFFER, 1, s.countBuffer.get());
    glApi.bindBufferBase(GL_SHADER_STORAGE_BUFFER, 2, s.statusBuffer.get());
    const DexelGrid& g = s.grid;
    glApi.uniform3i(glApi.getUniformLocation(program, "dims"), g.nx, g.ny, 1);
    glApi.uniform3f(glApi.getUniformLocation(program, "origin"), g.origin[0], g.origin[1], g.origin[2]);
    glApi.uniform3f(glApi.getUniformLocation(program, "maximum"), g.maximum[0], g.maximum[1], g.maximum[2]);
    glApi.uniform1f(glApi.getUniformLocation(program, "pitch"), g.pitch);
}

} // namespace velmo
