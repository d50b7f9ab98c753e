// Binding of the target-compare program: a target mesh coloured by its distance from the stock,
// measured by short rays cast back at the stock surface (the analytic trace or, with the baked draw
// on, a march over the column tops).
#include <algorithm>
#include <string>

#include "gpu/dexel/dexel_stock.h"
#include "gpu/gl/gl_entries.h"
#include "gpu/programs/shader_manager.h"
#include "gpu/programs/shader_texts.h"
#include "platform/gl/gl_platform.h"

namespace velmo {

bool dexelBindTargetCompare(DexelStock& s, const float toStock[16], const CompareStyle& style)
{
    if (s.grid.nx == 0 || !s.traceValid || !glContextCurrent())
        return false;
    // Tolerance and coarse step become ray lengths and march bounds: an infinite one never ends.
    if (!compareStyleUsable(style.tolerance, style.coarse))
        return false;
    if (!s.targetCompareProgram) {
        s.targetCompareProgram = GlProgram(
            compileShaderProgram(std::string(glsl::compare::targetVertex).c_str(), GL_VERTEX_SHADER,
                                 buildProbeText(glsl::compare::targetFragment).c_str()));
        if (!s.targetCompareProgram)
            return false;
    }
    drainGlErrors();
    const bool columnMode = s.bakedDraw && dexelUpdateColumnTops(s);
    const bool certificates = !columnMode && s.cuttingMotionCount >= 4096 && !s.certificatesDisabled &&
                              dexelUpdateCertificates(s);
    const GLuint program = s.targetCompareProgram.get();
    dexelBindTrace(s, program);
    const DexelGrid& g = s.grid;
    glApi.uniform1i(glApi.getUniformLocation(program, "columnMode"), columnMode ? 1 : 0);
    if (columnMode) {
        glApi.bindBufferBase(GL_SHADER_STORAGE_BUFFER, 5, s.columnTopsBuffer.get());
        glApi.uniform3i(glApi.getUniformLocation(program, "columnDims"), g.nx, g.ny, 1);
        glApi.uniform1f(glApi.getUniformLocation(program, "columnPitch"), g.pitch);
    }
    glApi.bindBufferBase(GL_SHADER_STORAGE_BUFFER, 6,
                         certificates ? s.certificateBuffer.get() : s.statusBuffer.get());
    glApi.uniform1i(glApi.getUniformLocation(program, "certificateEnabled"), certificates ? 1 : 0);
    auto uniformMatrix4fv = gl::lookup<PFNGLUNIFORMMATRIX4FVPROC>("glUniformMatrix4fv");
    auto uniform4fv = gl::lookup<PFNGLUNIFORM4FVPROC>("glUniform4fv");
    if (!uniformMatrix4fv || !uniform4fv) {
        glApi.useProgram(0);
        return false;
    }
    uniformMatrix4fv(glApi.getUniformLocation(program, "toStock"), 1, GL_TRUE, toStock);
    uniform4fv(glApi.getUniformLocation(program, "bandColors"), 5, &style.bandColors[0][0]);
    glApi.uniform1f(glApi.getUniformLocation(program, "tolerance"), style.tolerance);
    glApi.uniform1f(glApi.getUniformLocation(program, "coarse"),
                    style.coarse > style.tolerance ? style.coarse : 0.0f);
    glApi.uniform1f(glApi.getUniformLocation(program, "reach"), 2.0f * std::max(style.tolerance, style.coarse));
    glApi.uniform1f(glApi.getUniformLocation(program, "compareAlpha"), style.alpha);
    glApi.uniform1i(glApi.getUniformLocation(program, "shownBands"), style.shownBands);
    return !glErrorPending();
}

} // namespace velmo
