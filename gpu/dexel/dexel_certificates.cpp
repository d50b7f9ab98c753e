// Removal certificates: bricks of removed material that trace and probe rays may jump through.
#include <string>
#include <string_view>

#include "gpu/dexel/dexel_stock.h"
#include "gpu/gl/gl_entries.h"
#include "gpu/programs/shader_manager.h"
#include "gpu/programs/shader_texts.h"

namespace velmo {
namespace {

// 16384 cells of two floats make 131,072 bytes.
constexpr int certificateCells = 128 * 128;
constexpr GLsizeiptr certificateBytes = certificateCells * 2 * sizeof(float);

// The trace text's declarations and functions under DEXEL_PROBE, then the certificate kernel.
std::string certificateText()
{
    const std::string_view trace = traceText;
    // The first line is dropped because the new header brings its own #version, and the cut before
    // main leaves room for the kernel's entry point.
    const std::size_t bodyStart = trace.find('\n') + 1;
    const std::size_t bodyEnd = trace.find("void main(){if(error");
    std::string text = "#version 430 compatibility\n#define DEXEL_PROBE\n";
    text += trace.substr(bodyStart, bodyEnd - bodyStart);
    text += glsl::trace::certificates;
    return text;
}

// Compares only what makes old certificates useless. Motion and distance are left out because
// playback moving forward can extend the existing ones.
bool certificatesCurrent(const DexelStock& s)
{
    return s.certificateStockStamp == s.stockGeneration && s.certificateProgramStamp == s.programGeneration &&
           s.certificateProfileStamp == s.profileGeneration;
}

} // namespace

// Returns at once when nothing has moved since the last update; otherwise it certifies the new
// motions, or all of them after a reset.
bool dexelUpdateCertificates(DexelStock& s)
{
    if (s.certificateProgram && s.certificateBuffer && certificatesCurrent(s) &&
        s.certificateMotionStamp == s.lastMotion && s.certificateDistanceStamp == s.currentDistance)
        return true;
    drainGlErrors();
    if (!s.certificateProgram) {
        s.certificateProgram = GlProgram(
            compileShaderProgram(certificateText().c_str(), GL_COMPUTE_SHADER, nullptr));
        if (!s.certificateProgram)
            return false;
    }
    // A negative distance stamp is what a failed update leaves. A stamp ahead of the current
    // distance or motion means playback went back, so old certificates may cover material that is
    // there again.
    bool reset = !certificatesCurrent(s) || s.certificateDistanceStamp < 0.0 ||
                 s.certificateDistanceStamp > s.currentDistance || s.lastMotion < s.certificateMotionStamp;
    if (!s.certificateBuffer) {
        s.certificateBuffer = GlBuffer::create();
        glApi.bindBuffer(GL_SHADER_STORAGE_BUFFER, s.certificateBuffer.get());
        glApi.bufferData(GL_SHADER_STORAGE_BUFFER, certificateBytes, nullptr, GL_DYNAMIC_COPY);
        glApi.bindBuffer(GL_SHADER_STORAGE_BUFFER, 0);
        // New storage has undefined contents, so it has to be cleared before use.
        reset = true;
    }
    std::int64_t first = 0;
    // The motion stamp is a count, so the last stamped motion is stamp - 1. With stamp 5, distance
    // stamp 40 and endDistances[4] = 50, motion 4 was unfinished and first becomes 4; at distance
    // 50 it stays 5.
    if (!reset && s.certificateMotionStamp > 0) {
        first = s.certificateMotionStamp;
        // The stamped head motion was still being cut: certify it again in full.
        const std::size_t head = s.certificateMotionStamp - 1;
        if (head < s.endDistances.size() && s.certificateDistanceStamp < s.endDistances[head])
            first -= 1;
    }
    const GLuint program = s.certificateProgram.get();
    dexelBindTrace(s, program);
    glApi.bindBufferBase(GL_SHADER_STORAGE_BUFFER, 5, s.certificateBuffer.get());
    glApi.uniform1i(glApi.getUniformLocation(program, "firstRecord"), static_cast<GLint>(first));
    glApi.uniform1i(glApi.getUniformLocation(program, "resetCertificates"), reset ? 1 : 0);
    glApi.dispatchCompute(certificateCells / 128, 1, 1);
    glApi.memoryBarrier(GL_SHADER_STORAGE_BARRIER_BIT);
    glApi.bindBufferBase(GL_SHADER_STORAGE_BUFFER, 5, 0);
    glApi.useProgram(0);
    if (glErrorPending()) {
        // Dropping both objects and the stamp makes the next call start over with a reset.
        s.certificateBuffer.reset();
        s.certificateProgram.reset();
        s.certificateDistanceStamp = -1.0;
        return false;
    }
    // Stamped only after the dispatch succeeded, so a failure is never recorded as current.
    s.certificateStockStamp = s.stockGeneration;
    s.certificateProgramStamp = s.programGeneration;
    s.certificateProfileStamp = s.profileGeneration;
    s.certificateMotionStamp = s.lastMotion;
    s.certificateDistanceStamp = s.currentDistance;
    s.certificateTime = std::chrono::steady_clock::now();
    return true;
}

void dexelSetCertificatesEnabled(DexelStock& s, bool on)
{
    const std::uint8_t disabled = on ? 0 : 1;
    // An unchanged setting must not throw away the pixel cache.
    if (s.certificatesDisabled == disabled)
        return;
    s.certificatesDisabled = disabled;
    // The pixel cache holds surfaces found with the old setting: the next trace retraces them all.
    s.cacheFrame = 0;
}

} // namespace velmo
