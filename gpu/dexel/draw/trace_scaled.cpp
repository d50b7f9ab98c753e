// The trace as the draw choice takes it. While the camera moves it renders at a reduced size chosen
// from its measured time and is upsampled, and when even that is too slow the column boxes stand in.
#include <algorithm>
#include <cmath>

#include "gpu/dexel/dexel_stock.h"
#include "gpu/dexel/draw/trace_cache.h"
#include "gpu/gl/gl_entries.h"
#include "gpu/programs/shader_manager.h"
#include "gpu/programs/shader_texts.h"

namespace velmo {
namespace {

// Draws the traced stock for a frame at a size that follows how long recent traces took. With the
// camera at rest the full pass runs; while it moves, the scale is fixed or adjusted first, and
// then boxes, a reduced trace or the full pass is picked. The reduced path traces into an
// offscreen framebuffer and stretches its colour and depth over the viewport, and it hands over to
// the full pass when it cannot start. Scale, textures, program and the sticky box choice live in
// DexelStock, so they carry over between frames.
struct FramebufferEntries {
    PFNGLGENFRAMEBUFFERSPROC gen = gl::lookup<PFNGLGENFRAMEBUFFERSPROC>("glGenFramebuffers");
    PFNGLBINDFRAMEBUFFERPROC bind = gl::lookup<PFNGLBINDFRAMEBUFFERPROC>("glBindFramebuffer");
    PFNGLFRAMEBUFFERTEXTURE2DPROC attach = gl::lookup<PFNGLFRAMEBUFFERTEXTURE2DPROC>("glFramebufferTexture2D");
    PFNGLCHECKFRAMEBUFFERSTATUSPROC check = gl::lookup<PFNGLCHECKFRAMEBUFFERSTATUSPROC>("glCheckFramebufferStatus");
    PFNGLACTIVETEXTUREPROC activeTexture = gl::lookup<PFNGLACTIVETEXTUREPROC>("glActiveTexture");
    bool complete() const { return gen && bind && attach && check && activeTexture; }
};

// Replaces whatever the handle held with a single level texture without contents. The filter must
// be set, because the GL default expects mipmaps and would leave this texture incomplete. Texture
// binding 0 is left behind on the active unit.
void makeTexture(GlTexture& texture, GLint format, GLenum layout, GLenum type, int width, int height)
{
    texture = GlTexture::create();
    glBindTexture(GL_TEXTURE_2D, texture.get());
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
    glTexImage2D(GL_TEXTURE_2D, 0, format, width, height, 0, layout, type, nullptr);
    glBindTexture(GL_TEXTURE_2D, 0);
}

// The trace at the reduced size into the offscreen framebuffer, then upsampled over the viewport.
// Answers false when the reduced draw is not possible here, so the caller draws the full pass.
bool drawReduced(DexelStock& s, const GLint viewport[4], float scale, bool& result)
{
    const FramebufferEntries fb;
    if (!fb.complete())
        return false;
    if (!s.upsampleProgram) {
        // The program is kept in the stock, so it is compiled once. The temporary strings live
        // until the end of this statement, which covers the compile.
        s.upsampleProgram = GlProgram(compileShaderProgram(std::string(glsl::trace::upsampleVertex).c_str(),
                                                           GL_VERTEX_SHADER,
                                                           std::string(glsl::trace::upsampleFragment).c_str()));
        if (!s.upsampleProgram)
            return false;
    }
    // Products in double: a scale can be anything the host forced, and only a value below 1 gets here.
    const int width = std::max(1, static_cast<int>(std::min(static_cast<double>(viewport[2]) * scale, 1e9)));
    // Truncated but never zero: a height of 3 at scale 0.25 gives 0.75, which is cut to 0 and
    // raised to 1.
    const int height = std::max(1, static_cast<int>(std::min(static_cast<double>(viewport[3]) * scale, 1e9)));
    if (!s.reducedFramebuffer)
        s.reducedFramebuffer = GlFramebuffer::create();
    if (!s.reducedFramebuffer)
        return false;
    GLint previous = 0;
    glGetIntegerv(GL_DRAW_FRAMEBUFFER_BINDING, &previous);
    // The textures are kept while the size holds and are remade on a change, so a steady scale
    // allocates nothing.
    if (width != s.reducedSize[0] || height != s.reducedSize[1] || !s.reducedColor || !s.reducedDepth) {
        s.reducedSize[0] = s.reducedSize[1] = 0;
        makeTexture(s.reducedColor, GL_RGBA8, GL_RGBA, GL_UNSIGNED_BYTE, width, height);
        makeTexture(s.reducedDepth, GL_DEPTH_COMPONENT32F, GL_DEPTH_COMPONENT, GL_FLOAT, width, height);
        fb.bind(GL_FRAMEBUFFER, s.reducedFramebuffer.get());
        fb.attach(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, s.reducedColor.get(), 0);
        fb.attach(GL_FRAMEBUFFER, GL_DEPTH_ATTACHMENT, GL_TEXTURE_2D, s.reducedDepth.get(), 0);
        fb.bind(GL_FRAMEBUFFER, static_cast<GLuint>(previous));
        s.reducedSize[0] = width;
        s.reducedSize[1] = height;
    }
    fb.bind(GL_FRAMEBUFFER, s.reducedFramebuffer.get());
    // Checked on each call, since a size that matches skips the block above. The framebuffer bound
    // before goes back first, as the caller's full pass draws into it.
    if (fb.check(GL_FRAMEBUFFER) != GL_FRAMEBUFFER_COMPLETE) {
        fb.bind(GL_FRAMEBUFFER, static_cast<GLuint>(previous));
        return false;
    }
    glPushAttrib(GL_VIEWPORT_BIT | GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT | GL_ENABLE_BIT | GL_MULTISAMPLE_BIT);
    glViewport(0, 0, width, height);
    glDisable(GL_MULTISAMPLE);
    // The scissor also limits glClear, so a host rectangle would leave old pixels in the offscreen
    // image.
    glDisable(GL_SCISSOR_TEST);
    glClearColor(0.0f, 0.0f, 0.0f, 0.0f);
    glClearDepth(1.0);
    // glClear leaves depth alone while the depth mask is off.
    glDepthMask(GL_TRUE);
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    // Raised around this one call only, so that a later full pass is not marked as reduced.
    s.reducedPass = 1;
    result = dexelTracePass(s);
    s.reducedPass = 0;
    glPopAttrib();
    fb.bind(GL_FRAMEBUFFER, static_cast<GLuint>(previous));

    const GLuint program = s.upsampleProgram.get();
    glApi.useProgram(program);
    // Unit 1 comes first so that unit 0 is the active one afterwards; the unbinding below keeps
    // the same order.
    fb.activeTexture(GL_TEXTURE1);
    glBindTexture(GL_TEXTURE_2D, s.reducedDepth.get());
    fb.activeTexture(GL_TEXTURE0);
    glBindTexture(GL_TEXTURE_2D, s.reducedColor.get());
    glApi.uniform1i(glApi.getUniformLocation(program, "colorTexture"), 0);
    glApi.uniform1i(glApi.getUniformLocation(program, "depthTexture"), 1);
    // The ratio is taken from the truncated sizes, not from the scale: a width of 1001 at 0.5
    // becomes 500, a ratio of about 0.4995.
    auto uniform2f = gl::lookup<PFNGLUNIFORM2FPROC>("glUniform2f");
    if (uniform2f)
        uniform2f(glApi.getUniformLocation(program, "ratio"),
                  static_cast<float>(width) / static_cast<float>(viewport[2]),
                  static_cast<float>(height) / static_cast<float>(viewport[3]));
    glApi.uniform4i(glApi.getUniformLocation(program, "targetViewport"), viewport[0], viewport[1], viewport[2],
                    viewport[3]);
    glPushAttrib(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT | GL_ENABLE_BIT | GL_POLYGON_BIT);
    glDisable(GL_CULL_FACE);
    glEnable(GL_DEPTH_TEST);
    glDepthFunc(GL_LEQUAL);
    if (s.alpha < 1.0f) {
        glEnable(GL_BLEND);
        glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
    }
    glDrawArrays(GL_TRIANGLES, 0, 3);
    glPopAttrib();
    fb.activeTexture(GL_TEXTURE1);
    glBindTexture(GL_TEXTURE_2D, 0);
    fb.activeTexture(GL_TEXTURE0);
    glBindTexture(GL_TEXTURE_2D, 0);
    glApi.useProgram(0);
    // The answer true only says that the reduced path ran. A failed trace or a GL error travels in
    // result, and the caller then does not try the full pass.
    result = result && !glErrorPending();
    return true;
}

} // namespace

// Trace time is taken to grow with the pixel count, the square of the scale, hence the root.
// Aiming at 16 ms, a 64 ms trace halves the scale; a 4 ms trace asks for 2 but is held to 1.25, so
// 0.5 becomes 0.625. The result stays within 0.25 to 1, and the 0.1 floor avoids a division by
// zero.
float nextRenderScale(float scale, double lastMs)
{
    const double f = std::clamp(std::sqrt(16.0 / std::max(lastMs, 0.1)), 0.5, 1.25);
    return static_cast<float>(std::max(std::min(f * scale, 1.0), 0.25));
}

bool dexelDrawTraceScaled(DexelStock& s)
{
    if (s.interactiveCamera) {
        if (s.fixedRenderScale > 0.0f) {
            s.renderScale = s.fixedRenderScale;
        } else {
            dexelHarvestTimings(s);
            // One step for each change of the count. Without this test a single slow measurement
            // would shrink the scale again on every frame until a new one arrived.
            if (s.timerCount[2] != s.scaleTraceCount) {
                s.scaleTraceCount = s.timerCount[2];
                s.renderScale = nextRenderScale(s.renderScale, s.timerLastMs[2]);
            }
        }
    } else {
        // The box choice lasts until the camera rests, which keeps the picture from flipping
        // between boxes and trace during one movement.
        s.stickyBoxDraw = 0;
        return dexelTracePass(s);
    }
    // Boxes are never used while a comparison is active. In mode 0 they need a scale practically
    // at its 0.25 floor and a trace still above 24 ms, so shrinking has nothing more to give.
    if (!s.compareActive &&
        (s.meshMode == 1 ||
         (s.meshMode == 0 && (s.stickyBoxDraw || (s.renderScale <= 0.2525f && s.timerLastMs[2] > 24.0))))) {
        s.stickyBoxDraw = 1;
        return dexelDrawColumnBoxes(s);
    }
    GLint viewport[4] = {0, 0, 0, 0};
    glGetIntegerv(GL_VIEWPORT, viewport);
    // A scale that is not a number or not below 1 draws the full pass.
    if (s.renderScale < 1.0f && viewport[2] > 0 && viewport[3] > 0) {
        bool result = false;
        if (drawReduced(s, viewport, s.renderScale, result))
            return result;
    }
    return dexelTracePass(s);
}

} // namespace velmo
