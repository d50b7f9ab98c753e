// Surface probes: rays against the exact analytic surface the trace draws, on the GPU.
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "gpu/dexel/dexel_stock.h"
#include "gpu/gl/gl_entries.h"
#include "gpu/programs/shader_manager.h"
#include "gpu/programs/shader_texts.h"

namespace velmo {

// Each ray is six floats, origin then direction, and each answer eight floats, so out needs room
// for count * 8. It is written only after the probe has run; on false it keeps its old contents.
bool dexelSurfaceProbe(DexelStock& s, const float* rays, std::uint64_t count, float* out)
{
    drainGlErrors();
    // The update is not even tried while the switch is off, which dexelSurfaceProbeAt relies on.
    const bool certified = !s.certificatesDisabled && dexelUpdateCertificates(s);
    // One buffer carries questions and answers: 16 floats per ray, origin at 0 to 2, unit
    // direction at 4 to 6, answer at 8 to 15. Ray 2 starts at float 32 and its answer at float 40.
    std::vector<float> records(count * 16, 0.0f);
    for (std::uint64_t i = 0; i < count; ++i) {
        const float* ray = rays + i * 6;
        // The direction need not be a unit vector but must not be zero, because it is divided by
        // this length: (0, 3, 4) has length 5 and is stored as (0, 0.6, 0.8).
        const double length = std::sqrt(static_cast<double>(ray[3]) * ray[3] + static_cast<double>(ray[4]) * ray[4] +
                                        static_cast<double>(ray[5]) * ray[5]);
        float* record = &records[i * 16];
        for (int k = 0; k < 3; ++k) {
            record[k] = ray[k];
            record[4 + k] = static_cast<float>(ray[3 + k] / length);
        }
    }
    if (!s.surfaceProbeProgram) {
        s.surfaceProbeProgram = GlProgram(
            compileShaderProgram(buildProbeText(glsl::surface::probeMain).c_str(), GL_COMPUTE_SHADER, nullptr));
        if (!s.surfaceProbeProgram)
            return false;
    }
    const GLsizeiptr bytes = static_cast<GLsizeiptr>(records.size() * sizeof(float));
    GlBuffer buffer = dexelTemporaryBuffer(bytes, records.data());
    const GLuint program = s.surfaceProbeProgram.get();
    dexelBindTrace(s, program);
    glApi.bindBufferBase(GL_SHADER_STORAGE_BUFFER, 5, buffer.get());
    // Without certificates the status buffer fills binding 6 as a placeholder, and
    // certificateEnabled tells the shader which case holds.
    glApi.bindBufferBase(GL_SHADER_STORAGE_BUFFER, 6, certified ? s.certificateBuffer.get() : s.statusBuffer.get());
    glApi.uniform1i(glApi.getUniformLocation(program, "certificateEnabled"), certified ? 1 : 0);
    glApi.uniform1i(glApi.getUniformLocation(program, "rayCount"), static_cast<GLint>(count));
    if (!dexelRunProbe(buffer, count, bytes, records.data()))
        return false;
    for (std::uint64_t i = 0; i < count; ++i)
        std::memcpy(out + i * 8, &records[i * 16 + 8], 8 * sizeof(float));
    return true;
}

// Probes the surface as it stood after the first motions motions by moving the stock's cursor for
// the length of one call. The number must not exceed the recorded motions, since it indexes
// motionRecords.
bool dexelSurfaceProbeAt(DexelStock& s, const float* rays, std::uint64_t count, float* out, std::uint64_t motions)
{
    // The cursor and the certificate switch come back on every way out, exceptions included.
    struct Restore {
        DexelStock& s;
        std::uint32_t lastMotion;
        float lastPosition[3];
        std::uint8_t certificatesDisabled;
        ~Restore()
        {
            s.lastMotion = lastMotion;
            std::memcpy(s.lastPosition, lastPosition, sizeof lastPosition);
            s.certificatesDisabled = certificatesDisabled;
        }
    } restore{s, s.lastMotion, {s.lastPosition[0], s.lastPosition[1], s.lastPosition[2]}, s.certificatesDisabled};
    s.lastMotion = static_cast<std::uint32_t>(motions);
    // Certificates hold what the current position removed, which may be more than this surface.
    s.certificatesDisabled = 1;
    // Floats 3 to 5 of a record are the motion's end, so motions = 2 reads at motionFloats + 3.
    // With the cursor exactly there, the trace takes the last motion as fully made.
    if (motions > 0)
        std::memcpy(s.lastPosition, &s.motionRecords[(motions - 1) * motionFloats + 3], 3 * sizeof(float));
    return dexelSurfaceProbe(s, rays, count, out);
}

} // namespace velmo
