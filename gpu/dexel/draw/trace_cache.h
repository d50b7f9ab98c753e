// Internals of the trace pass shared with its tests.
#pragma once

#include <GL/gl.h>

#include <cstdint>

struct DexelStock;

namespace velmo {

// The cache uniforms of one pass: viewport (x, y, width, height), dirty rectangle (x0, y0, x1, y1
// inclusive, viewport pixels), shift (xy: slot offset of the moved image; zw: its move since the
// last frame) and whether cached pixels may be reused.
struct CacheUniforms {
    std::int32_t viewport[4] = {0, 0, 0, 0};
    std::int32_t dirty[4] = {0, 0, -1, -1};
    std::int32_t shift[4] = {0, 0, 0, 0};
    bool reuse = false;
};

void dexelSetCacheUniforms(const DexelStock& stock, GLuint program, const CacheUniforms& uniforms);
// Builds the retrace programs and sizes the list for pixels; false when the retrace cannot run.
bool dexelPrepareRetrace(DexelStock& stock, std::uint64_t pixels);
void dexelDrawTraceEdges(DexelStock& stock, const GLint viewport[4], const std::int32_t shift[2]);
// The render scale after one more timed interactive trace of lastMs milliseconds.
float nextRenderScale(float scale, double lastMs);

} // namespace velmo
