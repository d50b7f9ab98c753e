#include "gpu/dexel/dexel_stock.h"

#include <cmath>
#include <memory>

#include "gpu/gl/gl_entries.h"
#include "gpu/dexel/dexel_error.h"
#include "gpu/programs/shader_manager.h"
#include "gpu/programs/shader_texts.h"

namespace velmo {
namespace {

GLuint newBuffer()
{
    GLuint buffer = 0;
    glApi.genBuffers(1, &buffer);
    return buffer;
}

void setBuffer(GLenum target, GLuint buffer, GLsizeiptr bytes, const void* data, GLenum usage)
{
    glApi.bindBuffer(target, buffer);
    glApi.bufferData(target, bytes, data, usage);
    glApi.bindBuffer(target, 0);
}

void deleteBuffer(GLuint& buffer)
{
    if (buffer)
        glApi.deleteBuffers(1, &buffer);
    buffer = 0;
}

void deleteProgram(GLuint& program)
{
    if (program)
        glApi.deleteProgram(program);
    program = 0;
}

// Every GL object the stock owns; only called while its creating context is current.
void deleteGlObjects(DexelStock& s)
{
    for (GLuint* program : {&s.fillProgram, &s.cutProgram, &s.boxDrawProgram, &s.boxListProgram, &s.traceProgram,
                            &s.surfaceProbeProgram, &s.profileCutProgram, &s.recordCutProgram,
                            &s.columnTopsProgram, &s.carveProgram})
        deleteProgram(*program);
    for (GLuint* buffer : {&s.spanBuffer, &s.countBuffer, &s.statusBuffer, &s.boxListBuffer, &s.boxCommandBuffer,
                           &s.topRecordBuffer, &s.motionBuffer, &s.tailMotionBuffer, &s.motionNodeBuffer,
                           &s.meshStockTriangles, &s.meshStockNodes, &s.profileBuffer, &s.columnTopsBuffer})
        deleteBuffer(*buffer);
    dexelFreeSideGrids(s);
}

} // namespace

void drainGlErrors()
{
    // Each error flag a driver keeps answers once; a lost context may answer forever.
    for (int i = 0; i < 64 && glGetError() != GL_NO_ERROR; ++i) {
    }
}

bool glErrorPending()
{
    if (glGetError() == GL_NO_ERROR)
        return false;
    drainGlErrors();
    return true;
}

void dexelMarkGridChanged(DexelStock& stock)
{
    ++stock.gridGeneration;
    stock.lastCutTime = std::chrono::steady_clock::now();
}

DexelStock* dexelCreate()
{
    dexelLastError().clear();
    if (!glContextCurrent() || !loadGlBufferEntries() || !loadGlShaderEntries())
        return nullptr;
    auto stock = std::make_unique<DexelStock>();
    DexelStock& s = *stock;
    s.context = wglGetCurrentContext();
    try {
        s.fillProgram = compileShaderProgram(std::string(glsl::columns::fill).c_str(), GL_COMPUTE_SHADER, nullptr);
        s.cutProgram = compileShaderProgram(std::string(glsl::cut::dexelCut).c_str(), GL_COMPUTE_SHADER, nullptr);
        s.recordCutProgram = compileShaderProgram(recordCutText.c_str(), GL_COMPUTE_SHADER, nullptr);
        s.boxDrawProgram = compileShaderProgram(std::string(glsl::columns::boxVertex).c_str(), GL_VERTEX_SHADER,
                                                std::string(glsl::columns::boxShade).c_str());
        s.boxListProgram = compileShaderProgram(std::string(glsl::columns::boxList).c_str(), GL_COMPUTE_SHADER, nullptr);
        s.traceProgram = compileShaderProgram(std::string(glsl::trace::stockBoxVertex).c_str(), GL_VERTEX_SHADER,
                                              addStockCompareDefine(traceText).c_str());
        if (!s.fillProgram || !s.cutProgram || !s.boxDrawProgram || !s.boxListProgram || !s.traceProgram) {
            deleteGlObjects(s);
            return nullptr;
        }
        drainGlErrors();
        s.spanBuffer = newBuffer();
        s.countBuffer = newBuffer();
        s.statusBuffer = newBuffer();
        s.boxListBuffer = newBuffer();
        s.boxCommandBuffer = newBuffer();
        s.profileBuffer = newBuffer();
        const std::vector<std::uint8_t> zeros(std::size_t{maxCutterProfiles} * profileFloats * sizeof(float), 0);
        setBuffer(GL_UNIFORM_BUFFER, s.profileBuffer, static_cast<GLsizeiptr>(zeros.size()), zeros.data(),
                  GL_DYNAMIC_DRAW);
        if (glErrorPending() || !dexelUploadProgram(s, nullptr, 0)) {
            deleteGlObjects(s);
            return nullptr;
        }
    } catch (...) {
        deleteGlObjects(s);
        throw;
    }
    return stock.release();
}

void dexelDestroy(DexelStock* stock)
{
    if (!stock)
        return;
    // Names belong to the context that made them: in any other context they are someone else's.
    if (stock->context && wglGetCurrentContext() == stock->context)
        deleteGlObjects(*stock);
    delete stock;
}

bool dexelInitialize(DexelStock& s, const float min[3], const float max[3], float pitch)
{
    if (!std::isfinite(pitch) || !(pitch > 0.0f))
        return false;
    for (int k = 0; k < 3; ++k)
        if (!std::isfinite(min[k]) || !std::isfinite(max[k]) || !(min[k] < max[k]))
            return false;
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
    const std::vector<std::uint8_t> uncut(cells * 4, 0xFF);
    if (!s.topRecordBuffer)
        s.topRecordBuffer = newBuffer();
    if (s.gridBufferCells == cells) {
        // The same number of columns again: the storage is reused, as the fill rewrites every
        // column's count and first span and nothing reads past a column's count.
        glApi.bindBuffer(GL_SHADER_STORAGE_BUFFER, s.topRecordBuffer);
        glApi.bufferSubData(GL_SHADER_STORAGE_BUFFER, 0, static_cast<GLsizeiptr>(cells * 4), uncut.data());
        glApi.bindBuffer(GL_SHADER_STORAGE_BUFFER, 0);
    } else {
        s.gridBufferCells = 0;
        setBuffer(GL_SHADER_STORAGE_BUFFER, s.spanBuffer, static_cast<GLsizeiptr>(cells * 64), nullptr,
                  GL_DYNAMIC_COPY);
        setBuffer(GL_SHADER_STORAGE_BUFFER, s.countBuffer, static_cast<GLsizeiptr>(cells * 4), nullptr,
                  GL_DYNAMIC_COPY);
        setBuffer(GL_SHADER_STORAGE_BUFFER, s.topRecordBuffer, static_cast<GLsizeiptr>(cells * 4), uncut.data(),
                  GL_DYNAMIC_COPY);
    }
    const std::uint8_t status[48] = {};
    setBuffer(GL_SHADER_STORAGE_BUFFER, s.statusBuffer, sizeof status, status, GL_DYNAMIC_COPY);
    const std::uint32_t none[2] = {0, 0};
    setBuffer(GL_SHADER_STORAGE_BUFFER, s.boxListBuffer, sizeof none, none, GL_DYNAMIC_DRAW);
    s.boxListCapacity = 0;
    const std::uint32_t command[4] = {6, 0, 0, 0};
    setBuffer(GL_DRAW_INDIRECT_BUFFER, s.boxCommandBuffer, sizeof command, command, GL_DYNAMIC_DRAW);

    ++s.gridGeneration;
    ++s.surfaceGeneration;
    ++s.stockGeneration;
    s.currentMotion = 0;
    s.currentDistance = 0.0;
    s.hostFault = 0;
    s.traceValid = 1;
    s.lastMotion = 0;
    s.lastCutTime = std::chrono::steady_clock::now();
    deleteBuffer(s.meshStockTriangles);
    deleteBuffer(s.meshStockNodes);

    glApi.useProgram(s.fillProgram);
    glApi.uniform1i(glApi.getUniformLocation(s.fillProgram, "cells"), static_cast<GLint>(cells));
    glApi.uniform3f(glApi.getUniformLocation(s.fillProgram, "height"), min[2], max[2], 0.0f);
    glApi.bindBufferBase(GL_SHADER_STORAGE_BUFFER, 0, s.spanBuffer);
    glApi.bindBufferBase(GL_SHADER_STORAGE_BUFFER, 1, s.countBuffer);
    glApi.dispatchCompute(static_cast<GLuint>((cells + 255) / 256), 1, 1);
    glApi.memoryBarrier(GL_SHADER_STORAGE_BARRIER_BIT);
    glApi.useProgram(0);
    if (glErrorPending()) {
        s.gridBufferCells = 0;
        return false;
    }
    s.gridBufferCells = cells;
    s.grid = grid;
    dexelSetUpSideGrids(s);
    return true;
}

void dexelBindGrid(const DexelStock& s, GLuint program)
{
    glApi.useProgram(program);
    glApi.bindBufferBase(GL_SHADER_STORAGE_BUFFER, 0, s.spanBuffer);
    glApi.bindBufferBase(GL_SHADER_STORAGE_BUFFER, 1, s.countBuffer);
    glApi.bindBufferBase(GL_SHADER_STORAGE_BUFFER, 2, s.statusBuffer);
    const DexelGrid& g = s.grid;
    glApi.uniform3i(glApi.getUniformLocation(program, "dims"), g.nx, g.ny, 1);
    glApi.uniform3f(glApi.getUniformLocation(program, "origin"), g.origin[0], g.origin[1], g.origin[2]);
    glApi.uniform3f(glApi.getUniformLocation(program, "maximum"), g.maximum[0], g.maximum[1], g.maximum[2]);
    glApi.uniform1f(glApi.getUniformLocation(program, "pitch"), g.pitch);
}

bool dexelUploadProgram(DexelStock& s, const float* records, std::size_t count)
{
    (void)records;
    // Only the empty program so far: minimum-size motion buffers that every reader may bind.
    if (count != 0)
        return false;
    drainGlErrors();
    GLuint motions = newBuffer();
    GLuint tail = newBuffer();
    GLuint nodes = newBuffer();
    setBuffer(GL_SHADER_STORAGE_BUFFER, motions, 48, nullptr, GL_STATIC_DRAW);
    setBuffer(GL_SHADER_STORAGE_BUFFER, tail, 48, nullptr, GL_STATIC_DRAW);
    setBuffer(GL_SHADER_STORAGE_BUFFER, nodes, 64, nullptr, GL_STATIC_DRAW);
    if (glErrorPending()) {
        deleteBuffer(motions);
        deleteBuffer(tail);
        deleteBuffer(nodes);
        dexelLastError() = "Cannot allocate analytic GPU surface program";
        return false;
    }
    deleteBuffer(s.motionBuffer);
    deleteBuffer(s.tailMotionBuffer);
    deleteBuffer(s.motionNodeBuffer);
    s.motionBuffer = motions;
    s.tailMotionBuffer = tail;
    s.motionNodeBuffer = nodes;
    s.lastMotion = 0;
    s.traceValid = 1;
    s.cuttingMotionCount = 0;
    ++s.programGeneration;
    return true;
}

bool dexelCatchUp(DexelStock& s, std::uint64_t budget)
{
    (void)budget;
    if (s.firstUnapplied >= s.cutQueue.size()) {
        s.cutQueue.clear();
        s.firstUnapplied = 0;
        return true;
    }
    // Queued records need the batched cut, which this stock does not run yet.
    return false;
}

bool dexelSetUpSideGrids(DexelStock& s)
{
    dexelFreeSideGrids(s);
    return true;
}

void dexelFreeSideGrids(DexelStock& s)
{
    for (SideGrid& side : s.sideGrids) {
        deleteBuffer(side.spans);
        deleteBuffer(side.counts);
        side = SideGrid{};
    }
    s.sideGridsReady = 0;
}

bool dexelCutSideGrids(DexelStock&, const CutRecord*, std::size_t)
{
    // No side grid is ever ready yet, so there is nothing beside the main grid to cut.
    return true;
}

} // namespace velmo
