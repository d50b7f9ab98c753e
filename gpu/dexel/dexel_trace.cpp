// The analytic trace's inputs (motion buffers, stock, cursor, colours) bound to a program of the
// trace family, and the surface colours by program record.

#include <cmath>
#include <algorithm>
#include <cstring>

#include "gpu/dexel/dexel_stock.h"
#include "gpu/gl/gl_entries.h"

namespace velmo {
namespace {

GLint uniform(GLuint program, const char* name)
{
    return glApi.getUniformLocation(program, name);
}

// Share of an arc's turn the tool has made at the stock's last position; 1 for anything else.
float clippedFraction(const DexelStock& s)
{
    if (s.lastMotion == 0)
        return 1.0f;
    const std::uint64_t motion = s.lastMotion - 1;
    if ((motion + 1) * motionFloats > s.motionRecords.size())
        return 1.0f;
    const float* record = &s.motionRecords[motion * motionFloats];
    if (record[3] == s.lastPosition[0] && record[4] == s.lastPosition[1] && record[5] == s.lastPosition[2])
        return 1.0f;
    double centre[2];
    double radius = 0.0;
    double sweep = 0.0;
    if (!arcGeometry(s, motion, record, centre, radius, sweep, nullptr, true))
        return 1.0f;
    const double sx = record[0] - centre[0];
    const double sy = record[1] - centre[1];
    const double px = s.lastPosition[0] - centre[0];
    const double py = s.lastPosition[1] - centre[1];
    const double turned = std::atan2(sx * py - sy * px, sx * px + sy * py);
    const double share = turned / sweep;
    return static_cast<float>(std::fmin(1.0, std::fmax(0.0, share)));
}

} // namespace

void dexelBindTrace(DexelStock& s, GLuint program)
{
    glApi.memoryBarrier(GL_SHADER_STORAGE_BARRIER_BIT);
    glApi.useProgram(program);
    // A box stock binds the motion buffers as placeholders for the mesh blocks it never reads.
    const bool mesh = s.meshStockNodes && s.meshStockTriangles;
    glApi.bindBufferBase(GL_SHADER_STORAGE_BUFFER, 0, mesh ? s.meshStockTriangles.get() : s.motionBuffer.get());
    glApi.bindBufferBase(GL_SHADER_STORAGE_BUFFER, 1, mesh ? s.meshStockNodes.get() : s.motionNodeBuffer.get());
    glApi.bindBufferBase(GL_SHADER_STORAGE_BUFFER, 2, s.motionBuffer.get());
    glApi.bindBufferBase(GL_SHADER_STORAGE_BUFFER, 7, s.tailMotionBuffer.get());
    glApi.bindBufferBase(GL_SHADER_STORAGE_BUFFER, 3, s.motionNodeBuffer.get());
    glApi.bindBufferBase(GL_SHADER_STORAGE_BUFFER, 4, s.statusBuffer.get());
    glApi.bindBufferBase(GL_UNIFORM_BUFFER, 0, s.profileBuffer.get());
    const DexelGrid& g = s.grid;
    glApi.uniform3f(uniform(program, "origin"), g.origin[0], g.origin[1], g.origin[2]);
    glApi.uniform3f(uniform(program, "maximum"), g.maximum[0], g.maximum[1], g.maximum[2]);
    glApi.uniform3f(uniform(program, "clippedEnd"), s.lastPosition[0], s.lastPosition[1], s.lastPosition[2]);
    glApi.uniform1f(uniform(program, "clippedFraction"), clippedFraction(s));
    glApi.uniform3f(uniform(program, "baseColor"), s.baseColor[0], s.baseColor[1], s.baseColor[2]);
    glApi.uniform1f(uniform(program, "alpha"), s.alpha);
    glApi.uniform1i(uniform(program, "head"), static_cast<GLint>(s.lastMotion));
    glApi.uniform1i(uniform(program, "meshStock"), mesh ? 1 : 0);
}

void dexelBindColorRuns(const DexelStock& s, GLuint program, bool on)
{
    auto activeTexture = gl::lookup<PFNGLACTIVETEXTUREPROC>("glActiveTexture");
    const bool runs = on && s.colorRunCount > 0 && s.colorRunTexture;
    if (activeTexture) {
        activeTexture(GL_TEXTURE3);
        glBindTexture(GL_TEXTURE_BUFFER, runs ? s.colorRunTexture.get() : 0);
        activeTexture(GL_TEXTURE0);
    }
    if (!on)
        return;
    glApi.uniform1i(uniform(program, "colorRuns"), 3);
    glApi.uniform1i(uniform(program, "colorRunCount"),
                    runs && activeTexture ? static_cast<GLint>(s.colorRunCount) : 0);
}

void dexelBindSurfaceColor(DexelStock& s, GLuint program, bool on)
{
    dexelBindStockCompare(s, program, on);
    dexelBindColorRuns(s, program, on);
}

void dexelSetColor(DexelStock& s, const float rgba[4])
{
    // A colour that is not a number would poison every pixel drawn with it.
    for (int k = 0; k < 4; ++k)
        if (!std::isfinite(rgba[k]))
            return;
    for (int k = 0; k < 3; ++k)
        s.baseColor[k] = rgba[k];
    s.alpha = rgba[3];
}

bool dexelSetColorRuns(DexelStock& s, const std::uint32_t* runs, std::uint64_t count)
{
    GLint limit = 0;
    gl::getInteger(GL_MAX_TEXTURE_BUFFER_SIZE, &limit);
    const std::uint64_t kept = std::min<std::uint64_t>(std::max<std::uint64_t>(limit > 0 ? limit : 0, 65536), count);
    auto texBuffer = gl::lookup<PFNGLTEXBUFFERPROC>("glTexBuffer");
    // Without the texture-buffer entry point nothing can be shown: refuse before the host copy changes.
    if (kept > 0 && !texBuffer)
        return false;
    const std::size_t words = static_cast<std::size_t>(kept) * 2;
    if (s.colorRunList.size() != words ||
        (words > 0 && std::memcmp(s.colorRunList.data(), runs, words * sizeof(std::uint32_t)) != 0)) {
        s.colorRunList.assign(runs, runs + words);
        // Surface mesh levels merge flat runs of one colour: a level built with other runs is stale.
        ++s.colorRunGeneration;
        for (MeshLevel& level : s.meshLevels)
            level.builtGeneration = -1;
    }
    if (kept == 0) {
        s.colorRunCount = 0;
        return true;
    }
    drainGlErrors();
    if (!s.colorRunBuffer)
        s.colorRunBuffer = GlBuffer::create();
    if (!s.colorRunTexture)
        s.colorRunTexture = GlTexture::create();
    glApi.bindBuffer(GL_TEXTURE_BUFFER, s.colorRunBuffer.get());
    glApi.bufferData(GL_TEXTURE_BUFFER, static_cast<GLsizeiptr>(words * sizeof(std::uint32_t)),
                     s.colorRunList.data(), GL_STATIC_DRAW);
    glApi.bindBuffer(GL_TEXTURE_BUFFER, 0);
    glBindTexture(GL_TEXTURE_BUFFER, s.colorRunTexture.get());
    texBuffer(GL_TEXTURE_BUFFER, GL_RG32UI, s.colorRunBuffer.get());
    glBindTexture(GL_TEXTURE_BUFFER, 0);
    if (glErrorPending()) {
        // Neither copy holds runs the GPU could not take.
        s.colorRunList.clear();
        s.colorRunCount = 0;
        return false;
    }
    s.colorRunCount = kept;
    return true;
}

} // namespace velmo
