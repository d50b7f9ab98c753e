// Geometric questions answered on the GPU: where rays enter the columns and how much material is left.
#include <cstring>
#include <vector>

#include "gpu/dexel/dexel_error.h"
#include "gpu/dexel/dexel_stock.h"
#include "gpu/gl/gl_entries.h"
#include "gpu/programs/shader_manager.h"
#include "gpu/programs/shader_texts.h"

namespace velmo {

// Answers two questions about the stock with compute shaders: where rays meet the columns, and how
// much volume remains. Both bring the stock up to date through dexelCatchUp, place a temporary
// buffer from dexelTemporaryBuffer before the shader, dispatch, and read the results back. The ray
// probe leaves dispatch, readback and unbinding to dexelRunProbe, while the volume does these
// steps itself. GL errors are drained beforehand so that the final check sees only errors raised
// by this work.
GlBuffer dexelTemporaryBuffer(GLsizeiptr bytes, const void* data)
{
    GlBuffer buffer = GlBuffer::create();
    glApi.bindBuffer(GL_SHADER_STORAGE_BUFFER, buffer.get());
    glApi.bufferData(GL_SHADER_STORAGE_BUFFER, bytes, data, GL_DYNAMIC_COPY);
    glApi.bindBuffer(GL_SHADER_STORAGE_BUFFER, 0);
    return buffer;
}

// Expects the program, its uniforms and bindings 5 and 6 to be set already. It clears them and
// frees the buffer whether or not the readback worked.
bool dexelRunProbe(GlBuffer& buffer, std::uint64_t count, GLsizeiptr bytes, void* records)
{
    // One group per 64 rays, rounded up: 64 rays give 1 group, 65 give 2.
    glApi.dispatchCompute(static_cast<GLuint>((count + 63) / 64), 1, 1);
    const bool read = readGlBuffer(buffer.get(), 0, bytes, records);
    glApi.bindBufferBase(GL_SHADER_STORAGE_BUFFER, 5, 0);
    glApi.bindBufferBase(GL_SHADER_STORAGE_BUFFER, 6, 0);
    glApi.useProgram(0);
    buffer.reset();
    return read && !glErrorPending();
}

bool dexelColumnProbe(DexelStock& s, const float* rays, std::uint64_t count, float limit, float* out)
{
    if (!dexelCatchUp(s, ~std::uint64_t{0}) || !dexelUpdateColumnTops(s))
        return false;
    if (!s.columnProbeProgram) {
        s.columnProbeProgram = GlProgram(
            compileShaderProgram(std::string(glsl::columns::probe).c_str(), GL_COMPUTE_SHADER, nullptr));
        if (!s.columnProbeProgram) {
            dexelLastError() = "Cannot build the column probe";
            return false;
        }
    }
    // Six packed floats per ray become eight, so each triple starts on a four-float boundary. Ray
    // 1 moves from rays[6..11] to records[8..10] and records[12..14]; the gaps stay zero.
    std::vector<float> records(count * 8, 0.0f);
    for (std::uint64_t i = 0; i < count; ++i) {
        std::memcpy(&records[i * 8], &rays[i * 6], 3 * sizeof(float));
        std::memcpy(&records[i * 8 + 4], &rays[i * 6 + 3], 3 * sizeof(float));
    }
    drainGlErrors();
    GlBuffer buffer = dexelTemporaryBuffer(static_cast<GLsizeiptr>(records.size() * sizeof(float)), records.data());
    const GLuint program = s.columnProbeProgram.get();
    const DexelGrid& g = s.grid;
    // Makes earlier shader writes to storage buffers visible to the probe's reads.
    glApi.memoryBarrier(GL_SHADER_STORAGE_BARRIER_BIT);
    glApi.useProgram(program);
    glApi.bindBufferBase(GL_SHADER_STORAGE_BUFFER, 5, s.columnTopsBuffer.get());
    glApi.bindBufferBase(GL_SHADER_STORAGE_BUFFER, 6, buffer.get());
    glApi.uniform1i(glApi.getUniformLocation(program, "rayCount"), static_cast<GLint>(count));
    glApi.uniform3i(glApi.getUniformLocation(program, "columnDims"), g.nx, g.ny, 1);
    glApi.uniform1f(glApi.getUniformLocation(program, "columnPitch"), g.pitch);
    glApi.uniform1f(glApi.getUniformLocation(program, "limit"), limit);
    glApi.uniform3f(glApi.getUniformLocation(program, "origin"), g.origin[0], g.origin[1], g.origin[2]);
    glApi.uniform3f(glApi.getUniformLocation(program, "maximum"), g.maximum[0], g.maximum[1], g.maximum[2]);
    if (!dexelRunProbe(buffer, count, static_cast<GLsizeiptr>(records.size() * sizeof(float)), records.data()))
        return false;
    // The readback overwrote the ray records, and the first float of each holds its answer: ray 2
    // reads records[16].
    for (std::uint64_t i = 0; i < count; ++i)
        out[i] = records[i * 8];
    return true;
}

bool dexelVolume(DexelStock& s, double& out)
{
    drainGlErrors();
    if (!dexelCatchUp(s, ~std::uint64_t{0}))
        return false;
    // Spans of a faulted stock may be wrong: no volume from them.
    std::int32_t status = 0;
    if (!dexelReadStatus(s, status) || status != 0)
        return false;
    GlProgram program(compileShaderProgram(std::string(glsl::columns::volume).c_str(), GL_COMPUTE_SHADER, nullptr));
    if (!program)
        return false;
    const std::uint64_t cells = static_cast<std::uint64_t>(s.grid.nx) * static_cast<std::uint64_t>(s.grid.ny);
    // One partial sum per 256 cells, rounded up: 1000 cells give 4 groups.
    const std::uint64_t groups = (cells + 255) / 256;
    GlBuffer buffer = dexelTemporaryBuffer(static_cast<GLsizeiptr>(groups * sizeof(float)), nullptr);
    dexelBindGrid(s, program.get());
    glApi.bindBufferBase(GL_SHADER_STORAGE_BUFFER, 7, buffer.get());
    glApi.dispatchCompute(static_cast<GLuint>(groups), 1, 1);
    std::vector<float> sums(groups, 0.0f);
    const bool read = readGlBuffer(buffer.get(), 0, static_cast<GLsizeiptr>(groups * sizeof(float)), sums.data());
    glApi.bindBufferBase(GL_SHADER_STORAGE_BUFFER, 7, 0);
    glApi.useProgram(0);
    buffer.reset();
    program.reset();
    if (!read || glErrorPending())
        return false;
    // Summed in double so that small group sums are not lost against a large total.
    double volume = 0.0;
    for (float v : sums)
        volume += v;
    out = volume;
    return true;
}

} // namespace velmo
