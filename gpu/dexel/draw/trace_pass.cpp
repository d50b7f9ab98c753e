// The host pass around the analytic trace: a per-pixel cache of the traced surface kept between
// frames, so that a still view or a whole-pixel orthographic pan retraces only the pixels the newest
// cuts may have changed or that came into view; an edge overlay drawn from the same cache; and the
// reduced-size draw while the camera moves.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <limits>
#include <optional>
#include <vector>

#include "gpu/dexel/dexel_stock.h"
#include "gpu/dexel/draw/draw_view.h"
#include "gpu/dexel/draw/trace_cache.h"
#include "gpu/gl/gl_entries.h"
#include "gpu/programs/shader_manager.h"
#include "gpu/programs/shader_texts.h"

namespace velmo {
namespace {

// A float holds every integer up to 16777216, so this limit stays below the first gap. When the
// counter reaches it, dexelTracePass starts again from 0 with a cleared buffer.
constexpr std::uint32_t cacheFrameLimit = 16000000; // frame numbers stay exact in a float
// Six faces of two triangles with three vertices each.
constexpr int boxVertices = 36;

GLint uniform(GLuint program, const char* name)
{
    return glApi.getUniformLocation(program, name);
}

bool sameMatrix(const float a[16], const float b[16])
{
    // The comparison is by bits, so 0.0 and -0.0 count as different. That costs some extra tracing
    // but never reuses an image for a changed matrix.
    return std::memcmp(a, b, 16 * sizeof(float)) == 0;
}

// Rounds halves away from zero.
double roundAway(double v)
{
    // 2.5 gives 3 and -2.5 gives -3, so equal pans in opposite directions snap by the same number
    // of pixels.
    return v < 0.0 ? -std::floor(-v + 0.5) : std::floor(v + 0.5);
}

// Certificates let the trace skip whole bricks of removed material; they only pay on long programs.
bool prepareCertificates(DexelStock& s)
{
    if (s.cuttingMotionCount < 4096 || s.certificatesDisabled)
        return false;
    // Certificates speak of removed material, and cutting further along the program only removes
    // more, so an older one still holds at a later distance. Going back before its distance or
    // motion, or a new stock or program generation, makes it invalid. After one second it is
    // renewed, as it then misses recent cuts.
    const bool current = s.certificateProgram && s.certificateStockStamp == s.stockGeneration &&
                         s.certificateProgramStamp == s.programGeneration && s.certificateDistanceStamp >= 0.0 &&
                         s.certificateDistanceStamp <= s.currentDistance &&
                         s.lastMotion >= s.certificateMotionStamp &&
                         std::chrono::steady_clock::now() - s.certificateTime < std::chrono::seconds(1);
    return current || dexelUpdateCertificates(s);
}

void bindCertificates(DexelStock& s, GLuint program, bool on)
{
    // Binding 6 gets a buffer in both cases, and the uniform says whether it holds certificates.
    // The uniform call writes to the program in use, so program must be current when this is
    // called.
    glApi.bindBufferBase(GL_SHADER_STORAGE_BUFFER, 6, on ? s.certificateBuffer.get() : s.statusBuffer.get());
    glApi.uniform1i(uniform(program, "certificateEnabled"), on ? 1 : 0);
}

// One point of the path at distance d along motion i, whose part of the path runs from d0 to d1.
void pathPoint(const float* record, double t, double out[3])
{
    // t is a share of the motion, 0 at the start in record[0..2] and 1 at the end in record[3..5]:
    // x from 10 to 30 at t = 0.25 gives 15. The cast makes the subtraction run in double.
    for (int k = 0; k < 3; ++k)
        out[k] = record[k] + (static_cast<double>(record[3 + k]) - record[k]) * t;
}

void grow(double lo[3], double hi[3], const double p[3])
{
    // A box that starts as +infinity in lo and -infinity in hi takes the first point as both its
    // ends.
    for (int k = 0; k < 3; ++k) {
        lo[k] = std::min(lo[k], p[k]);
        hi[k] = std::max(hi[k], p[k]);
    }
}

// Box of the tool-tip path of motion i between the shares t0 and t1 of its length. An arc part
// bulges outside the box of its end points: the circle's extreme points inside the turned angle
// join the box.
void partBox(const DexelStock& s, std::uint64_t i, double t0, double t1, double lo[3], double hi[3])
{
    const float* record = &s.motionRecords[i * motionFloats];
    double a[3], b[3];
    pathPoint(record, t0, a);
    pathPoint(record, t1, b);
    double centre[2] = {0.0, 0.0};
    double radius = 0.0, sweep = 0.0;
    // Without a usable arc the part is a straight line, and its two end points bound it.
    if (!arcGeometry(s, i, record, centre, radius, sweep, nullptr, true) || !(radius > 0.0)) {
        grow(lo, hi, a);
        grow(lo, hi, b);
        return;
    }
    // The angle runs from the motion's start by the signed sweep, so to is smaller than from when
    // the sweep is negative. The min and max further down put the two in order for the loop.
    const double start = std::atan2(record[1] - centre[1], record[0] - centre[0]);
    const double from = start + sweep * t0;
    const double to = start + sweep * t1;
    auto onArc = [&](double angle, double z, double p[3]) {
        p[0] = centre[0] + radius * std::cos(angle);
        p[1] = centre[1] + radius * std::sin(angle);
        p[2] = z;
    };
    double p[3];
    onArc(from, a[2], p);
    grow(lo, hi, p);
    onArc(to, b[2], p);
    grow(lo, hi, p);
    // The points on the chord join as well. They can only enlarge the box, which costs some
    // retracing but misses no changed pixel.
    grow(lo, hi, a);
    grow(lo, hi, b);
    const double low = std::min(from, to), high = std::max(from, to);
    const double quarter = std::acos(0.0);
    // Extremes in x and y lie at multiples of a quarter turn. From 0.5 to 3.5 rad, k runs over 1
    // and 2, the angles 1.571 and 3.142, which add the largest y and the smallest x. Each point
    // joins at both end heights, so its own height need not be worked out.
    for (double k = std::ceil(low / quarter); k * quarter <= high; k += 1.0) {
        onArc(k * quarter, a[2], p);
        grow(lo, hi, p);
        p[2] = b[2];
        grow(lo, hi, p);
    }
}

// Pixels that the cuts since the last pass may have changed, as an inclusive rectangle in viewport
// pixels; empty (x0 > x1) when nothing was cut.
void dirtyRectangle(const DexelStock& s, const CapturedView& view, int width, int height, std::int32_t rect[4])
{
    // This is the empty rectangle. The early returns below rely on it, whether nothing was cut or
    // the cuts miss the grid.
    rect[0] = width;
    rect[1] = height;
    rect[2] = -1;
    rect[3] = -1;
    if (s.lastMotion == s.cacheMotionStamp && s.currentDistance == s.cacheDistanceStamp)
        return;
    const std::uint64_t motions = s.motionRecords.size() / motionFloats;
    const std::uint64_t last = std::min<std::uint64_t>(s.lastMotion, motions);
    std::uint64_t first = s.cacheMotionStamp;
    // The last motion of the cached frame may have been cut only in part. With a stamp of 5, a
    // cached distance of 42 and motion 4 ending at 50, the walk starts at motion 4 again to take
    // in its remaining 8.
    if (first > 0 && first - 1 < s.endDistances.size() && s.cacheDistanceStamp < s.endDistances[first - 1])
        first -= 1;
    const double inf = std::numeric_limits<double>::infinity();
    double lo[3] = {inf, inf, inf}, hi[3] = {-inf, -inf, -inf};
    for (std::uint64_t i = first; i < last; ++i) {
        const float* record = &s.motionRecords[i * motionFloats];
        // A motion with zero here adds nothing to the box.
        if (record[9] == 0.0f)
            continue;
        const double begin = i == 0 || i - 1 >= s.endDistances.size() ? 0.0 : s.endDistances[i - 1];
        const double end = i < s.endDistances.size() ? s.endDistances[i] : begin;
        const double length = end - begin;
        double t0 = 0.0, t1 = 1.0;
        // Only the share travelled since the cached frame counts. For a motion from 40 to 60, a
        // cached distance of 45 and a current one of 55 give 0.25 to 0.75. A motion of no length
        // keeps 0 to 1, which also avoids dividing by zero.
        if (length > 0.0) {
            t0 = std::clamp((s.cacheDistanceStamp - begin) / length, 0.0, 1.0);
            t1 = std::clamp((s.currentDistance - begin) / length, 0.0, 1.0);
        }
        double plo[3] = {inf, inf, inf}, phi[3] = {-inf, -inf, -inf};
        partBox(s, i, std::min(t0, t1), std::max(t0, t1), plo, phi);
        double low[3], high[3], horizontal = 0.0;
        // partBox bounds the path of the tool tip alone; the reach below and above the tip widens
        // it to the material the tool can touch.
        motionReach(s, record, low, high, horizontal);
        for (int k = 0; k < 3; ++k) {
            lo[k] = std::min(lo[k], plo[k] + low[k]);
            hi[k] = std::max(hi[k], phi[k] + high[k]);
        }
    }
    const DexelGrid& g = s.grid;
    // Cuts outside the grid change nothing on screen. The test also catches the case where no
    // motion was added: lo is then still infinite and hi minus infinity, and the rectangle stays
    // empty.
    for (int k = 0; k < 3; ++k) {
        lo[k] = std::max(lo[k], static_cast<double>(g.origin[k]));
        hi[k] = std::min(hi[k], static_cast<double>(g.maximum[k]));
        if (!(lo[k] <= hi[k]))
            return;
    }
    double x0 = inf, y0 = inf, x1 = -inf, y1 = -inf;
    for (int corner = 0; corner < 8; ++corner) {
        double c[4];
        boxCornerClip(view.clip, lo, hi, corner, c);
        // A corner at or behind the eye cannot be projected, so the whole viewport is marked dirty
        // instead of a rectangle that might be too small.
        if (!(c[3] > 1e-12)) {
            rect[0] = 0;
            rect[1] = 0;
            rect[2] = width - 1;
            rect[3] = height - 1;
            return;
        }
        // The clamp keeps the later casts to 32 bits in range, and its 4 pixels outlast the margin
        // of 2. A box far off the left edge ends at -4 + 2 = -2, still outside the viewport.
        const double wx = std::clamp((c[0] / c[3] * 0.5 + 0.5) * width, -4.0, width + 4.0);
        const double wy = std::clamp((c[1] / c[3] * 0.5 + 0.5) * height, -4.0, height + 4.0);
        x0 = std::min(x0, wx);
        x1 = std::max(x1, wx);
        y0 = std::min(y0, wy);
        y1 = std::max(y1, wy);
    }
    // Two pixels of margin and outward rounding cover edges the box only touches: 10.3 to 20.6
    // becomes 8 to 23.
    rect[0] = static_cast<std::int32_t>(std::floor(x0 - 2.0));
    rect[1] = static_cast<std::int32_t>(std::floor(y0 - 2.0));
    rect[2] = static_cast<std::int32_t>(std::ceil(x1 + 2.0));
    rect[3] = static_cast<std::int32_t>(std::ceil(y1 + 2.0));
}

GlProgram buildProgram(const std::string& vertex, const std::string& fragment)
{
    return GlProgram(compileShaderProgram(vertex.c_str(), GL_VERTEX_SHADER, fragment.c_str()));
}

// The GL entry points beyond the tables that the retrace needs; all of them or no retrace.
struct RetraceEntries {
    PFNGLACTIVETEXTUREPROC activeTexture = gl::lookup<PFNGLACTIVETEXTUREPROC>("glActiveTexture");
    PFNGLUNIFORM1UIPROC uniform1ui = gl::lookup<PFNGLUNIFORM1UIPROC>("glUniform1ui");
    PFNGLTEXBUFFERPROC texBuffer = gl::lookup<PFNGLTEXBUFFERPROC>("glTexBuffer");
    PFNGLDRAWARRAYSINDIRECTPROC drawIndirect = gl::lookup<PFNGLDRAWARRAYSINDIRECTPROC>("glDrawArraysIndirect");
    // An entry that is not found is null, so one missing function makes the whole set incomplete.
    bool complete() const { return activeTexture && uniform1ui && texBuffer && drawIndirect; }
};

} // namespace

void dexelSetCacheUniforms(const DexelStock& s, GLuint program, const CacheUniforms& c)
{
    // These calls write to the program in use, so the caller makes program current first.
    // cacheFrame comes from the stock, which is why dexelTracePass sets it before any draw of the
    // frame. A name the program lacks gives location -1, which GL ignores.
    glApi.uniform4i(uniform(program, "cacheViewport"), c.viewport[0], c.viewport[1], c.viewport[2], c.viewport[3]);
    glApi.uniform4i(uniform(program, "dirtyRect"), c.dirty[0], c.dirty[1], c.dirty[2], c.dirty[3]);
    glApi.uniform4i(uniform(program, "cacheShift"), c.shift[0], c.shift[1], c.shift[2], c.shift[3]);
    glApi.uniform1i(uniform(program, "cacheFrame"), static_cast<GLint>(s.cacheFrame));
    glApi.uniform1i(uniform(program, "cacheReuse"), c.reuse ? 1 : 0);
}

bool dexelPrepareRetrace(DexelStock& s, std::uint64_t pixels)
{
    // The test for zero must come first, because pixels - 1 would wrap to the largest 64-bit
    // value.
    if (s.retraceDisabled || pixels == 0 || pixels - 1 > 0xfffe0000ull)
        return false;
    const RetraceEntries entries;
    if (!entries.complete()) {
        // The flag ends all further attempts on this stock. The caller then draws through the
        // trace program, which can still reuse cached pixels.
        s.retraceDisabled = 1;
        return false;
    }
    if (!s.cacheWriteProgram || !s.retraceProgram || !s.retraceClampProgram) {
        s.cacheWriteProgram = buildProgram(std::string(glsl::trace::stockBoxVertex),
                                           addStockCompareDefine(cacheWriteText));
        s.retraceProgram = buildProgram(std::string(glsl::trace::retraceVertex), addStockCompareDefine(traceText));
        s.retraceClampProgram = GlProgram(
            compileShaderProgram(std::string(glsl::trace::retraceClamp).c_str(), GL_COMPUTE_SHADER, nullptr));
        // One failed build rules out the retrace for good, so a driver that rejects a shader is
        // not asked to compile it again on every frame.
        if (!s.cacheWriteProgram || !s.retraceProgram || !s.retraceClampProgram) {
            s.retraceDisabled = 1;
            return false;
        }
    }
    // 1920 by 1080 is 2073600 pixels and gives a list of 4148224 entries, unless retraceLimit is
    // smaller. While the capacity stays the same, the buffers are kept as they are.
    const std::uint64_t capacity = std::min<std::uint64_t>(pixels * 2 + 1024, s.retraceLimit);
    if (capacity == s.retraceCapacity)
        return true;
    GLint limit = 0;
    gl::getInteger(GL_MAX_TEXTURE_BUFFER_SIZE, &limit);
    // Unlike the failures around it, this one does not set retraceDisabled: a smaller viewport may
    // ask for a list that fits.
    if (limit > 0 && static_cast<std::uint64_t>(limit) < capacity)
        return false;
    // Older errors are cleared so that the check at the end sees only those raised by the calls in
    // between.
    drainGlErrors();
    if (!s.retraceCommandBuffer)
        s.retraceCommandBuffer = GlBuffer::create();
    if (!s.retraceListBuffer)
        s.retraceListBuffer = GlBuffer::create();
    if (!s.retraceListTexture)
        s.retraceListTexture = GlTexture::create();
    // The layout of an indirect array draw: vertex count 0, one instance, first vertex 0, base
    // instance 0. The GPU fills in the count later.
    const std::uint32_t command[4] = {0, 1, 0, 0};
    glApi.bindBuffer(GL_DRAW_INDIRECT_BUFFER, s.retraceCommandBuffer.get());
    glApi.bufferData(GL_DRAW_INDIRECT_BUFFER, sizeof command, command, GL_DYNAMIC_DRAW);
    glApi.bindBuffer(GL_DRAW_INDIRECT_BUFFER, 0);
    glApi.bindBuffer(GL_TEXTURE_BUFFER, s.retraceListBuffer.get());
    // Four bytes for each entry, matching the GL_R32UI format of the texture that reads the list.
    // The contents stay undefined here, since the GPU writes the list during the pass.
    glApi.bufferData(GL_TEXTURE_BUFFER, static_cast<GLsizeiptr>(capacity * 4), nullptr, GL_DYNAMIC_COPY);
    glApi.bindBuffer(GL_TEXTURE_BUFFER, 0);
    glBindTexture(GL_TEXTURE_BUFFER, s.retraceListTexture.get());
    entries.texBuffer(GL_TEXTURE_BUFFER, GL_R32UI, s.retraceListBuffer.get());
    glBindTexture(GL_TEXTURE_BUFFER, 0);
    if (glErrorPending() || !s.retraceCommandBuffer || !s.retraceListBuffer || !s.retraceListTexture) {
        s.retraceCapacity = 0;
        s.retraceDisabled = 1;
        return false;
    }
    // The capacity is stored last, after the error check, because a matching value makes the next
    // call return early and trust the buffers.
    s.retraceCapacity = capacity;
    return true;
}

void dexelDrawTraceEdges(DexelStock& s, const GLint viewport[4], const std::int32_t shift[2])
{
    // The program is built on first use. If that fails, the frame goes out without edges and the
    // traced image stays as it is.
    if (!s.edgeProgram) {
        s.edgeProgram = buildProgram(std::string(glsl::trace::stockBoxVertex),
                                     addStockCompareDefine(cacheReplayText));
        if (!s.edgeProgram)
            return;
    }
    const GLuint program = s.edgeProgram.get();
    // The trace has just written the cache from its shaders. Without the barrier the overlay could
    // read slots from before those writes.
    glApi.memoryBarrier(GL_SHADER_STORAGE_BARRIER_BIT);
    glApi.useProgram(program);
    glApi.bindBufferBase(GL_SHADER_STORAGE_BUFFER, 5, s.surfaceCacheBuffer.get());
    // Only the viewport and the slot offset are filled in. The dirty rectangle keeps its empty
    // default and reuse stays false.
    CacheUniforms c;
    std::copy(viewport, viewport + 4, c.viewport);
    c.shift[0] = shift[0];
    c.shift[1] = shift[1];
    dexelSetCacheUniforms(s, program, c);
    glApi.uniform3f(uniform(program, "baseColor"), s.baseColor[0], s.baseColor[1], s.baseColor[2]);
    glApi.uniform1f(uniform(program, "alpha"), s.alpha);
    const DexelGrid& g = s.grid;
    glApi.uniform3f(uniform(program, "origin"), g.origin[0], g.origin[1], g.origin[2]);
    glApi.uniform3f(uniform(program, "maximum"), g.maximum[0], g.maximum[1], g.maximum[2]);
    dexelBindSurfaceColor(s, program, true);
    glPushAttrib(GL_DEPTH_BUFFER_BIT | GL_ENABLE_BIT | GL_POLYGON_BIT);
    glEnable(GL_CULL_FACE);
    glCullFace(GL_BACK);
    glEnable(GL_DEPTH_TEST);
    // A fragment at the depth already drawn passes this test, and with depth writes off the
    // overlay leaves the depth buffer as the trace made it. glPopAttrib restores both along with
    // the culling state.
    glDepthFunc(GL_LEQUAL);
    glDepthMask(GL_FALSE);
    glDrawArrays(GL_TRIANGLES, 0, boxVertices);
    glPopAttrib();
    dexelBindSurfaceColor(s, program, false);
}

bool dexelTracePass(DexelStock& s)
{
    // The result of the pass is the error check at its end, so errors left by the host must not
    // count against it.
    drainGlErrors();
    // 1. Certificates.
    const bool certified = prepareCertificates(s);

    // 2. Timer, bindings, view.
    std::optional<GpuTimerScope> timer(std::in_place, s, 2);
    const GLuint trace = s.traceProgram.get();
    dexelBindTrace(s, trace);
    bindCertificates(s, trace, certified);
    CapturedView view = captureView();
    // Sizes are held in 64 bits so that the pixel and byte counts below cannot overflow.
    const std::int64_t width = std::max<GLint>(view.viewport[2], 0);
    const std::int64_t height = std::max<GLint>(view.viewport[3], 0);
    const std::uint64_t pixels = static_cast<std::uint64_t>(width) * static_cast<std::uint64_t>(height);
    GLint blockLimit = 0;
    gl::getInteger(GL_MAX_SHADER_STORAGE_BLOCK_SIZE, &blockLimit);
    const std::uint64_t blockBytes = std::max<std::uint64_t>(blockLimit > 0 ? blockLimit : 0, 134217728);
    // The cache takes 32 bytes per pixel in one storage block, so 1920 by 1080 needs 66355200
    // bytes. A pass that cannot use it, such as a reduced one, gets frame 0 in step 9, and the
    // next pass then has to trace in full.
    bool usable = pixels > 0 && pixels * 32 <= blockBytes && !s.reducedPass;

    // 3. Whether the old cache can serve this view.
    bool serve = usable && s.cacheFrame >= 1 && s.cacheFrame < cacheFrameLimit && s.surfaceCachePixels == pixels &&
                 s.stockGeneration == s.cacheStockStamp && s.programGeneration == s.cacheProgramStamp &&
                 s.currentDistance >= s.cacheDistanceStamp && s.lastMotion >= s.cacheMotionStamp &&
                 sameMatrix(view.projection, s.cacheProjection) &&
                 std::equal(view.viewport, view.viewport + 4, s.cacheViewport);

    // 4 and 5. A view that only moved in translation under an orthographic projection keeps the cached
    // image, moved by whole pixels: the drawn translation is snapped to the pixel grid of the anchor.
    std::int64_t move[2] = {0, 0};
    // True while the snapped matrix lies on GL's model-view stack. Each way through the function
    // must pop it exactly once, either in step 7 or after the stamps.
    bool pushed = false;
    bool fullTrace = true;
    float hostModelView[16];
    // view.modelView may be replaced by the snapped matrix, so the host's own is kept for undoing
    // that and for lastHostModelView.
    std::copy(view.modelView, view.modelView + 16, hostModelView);
    if (serve && !sameMatrix(view.modelView, s.cacheModelView)) {
        // cacheModelView is the matrix last drawn, which may have been snapped. A host view that
        // stands still after a pan therefore comes through here too, snaps to the same pixels and
        // gets a move of 0.
        serve = false;
        const float* p = view.projection;
        // The first four tests ask for the last row of an orthographic projection, 0 0 0 1. The
        // two scale elements must not be zero because sx and sy are divisors below.
        bool onlyTranslation = p[3] == 0.0f && p[7] == 0.0f && p[11] == 0.0f && p[15] == 1.0f && p[0] != 0.0f &&
                               p[5] != 0.0f;
        // Elements 12 to 14 are the translation and may differ; all the others must be equal to
        // the cached ones.
        for (int k = 0; k < 16 && onlyTranslation; ++k)
            onlyTranslation = k >= 12 && k <= 14 ? true : view.modelView[k] == s.cacheModelView[k];
        if (onlyTranslation) {
            // Pixels per eye unit. A width of 800 and an element of 0.01 give 4, so a translation
            // 2.6 units from the anchor is 10.4 pixels, rounded to 10, and is drawn at 2.5 units.
            // Measuring from the anchor instead of the last frame keeps rounding errors from
            // adding up.
            const double sx = static_cast<double>(width) * p[0] / 2.0;
            const double sy = static_cast<double>(height) * p[5] / 2.0;
            const double dx = roundAway((view.modelView[12] - s.cacheAnchor[0]) * sx);
            const double dy = roundAway((view.modelView[13] - s.cacheAnchor[1]) * sy);
            // The bounds keep the casts to integers valid. A move of a whole viewport or more
            // leaves nothing of the cached image on screen, so it goes on to a full trace.
            if (std::isfinite(dx) && std::isfinite(dy) && std::fabs(dx) < 1e9 && std::fabs(dy) < 1e9 &&
                std::fabs(dx - static_cast<double>(s.cacheShift[0])) < static_cast<double>(width) &&
                std::fabs(dy - static_cast<double>(s.cacheShift[1])) < static_cast<double>(height)) {
                float snapped[16];
                std::copy(view.modelView, view.modelView + 16, snapped);
                snapped[12] = static_cast<float>(s.cacheAnchor[0] + dx / sx);
                snapped[13] = static_cast<float>(s.cacheAnchor[1] + dy / sy);
                // move is the step since the last frame and cacheShift the total since the anchor,
                // so the difference has to be taken before cacheShift is overwritten.
                move[0] = static_cast<std::int64_t>(dx) - s.cacheShift[0];
                move[1] = static_cast<std::int64_t>(dy) - s.cacheShift[1];
                s.cacheShift[0] = static_cast<std::int64_t>(dx);
                s.cacheShift[1] = static_cast<std::int64_t>(dy);
                // The draws use GL's current matrix, so the snapped one is loaded there as well;
                // otherwise new pixels would not line up with the cached ones.
                glMatrixMode(GL_MODELVIEW);
                glPushMatrix();
                glLoadMatrixf(snapped);
                pushed = true;
                std::copy(snapped, snapped + 16, view.modelView);
                // The clip matrix must follow the snapped model-view, because dirtyRectangle
                // projects with it.
                finishView(view);
                serve = true;
            }
        }
    }
    if (serve)
        fullTrace = false;

    // 6. The cache buffer.
    if (usable) {
        if (!s.surfaceCacheBuffer)
            s.surfaceCacheBuffer = GlBuffer::create();
        // The buffer is made anew when the pixel count changes or the frame numbers run out. In
        // the second case the clearing matters: old slots could otherwise carry numbers that the
        // restarted counter gives out again.
        if (s.surfaceCachePixels != pixels || s.cacheFrameCounter >= cacheFrameLimit) {
            if (s.cacheFrameCounter >= cacheFrameLimit)
                s.cacheFrameCounter = 0;
            drainGlErrors();
            // The size stays 0 until the allocation has passed its check, so a failed attempt is
            // repeated by the next pass that can use a cache.
            s.surfaceCachePixels = 0;
            glApi.bindBuffer(GL_SHADER_STORAGE_BUFFER, s.surfaceCacheBuffer.get());
            glApi.bufferData(GL_SHADER_STORAGE_BUFFER, static_cast<GLsizeiptr>(pixels * 32), nullptr,
                             GL_DYNAMIC_COPY);
            auto clearBuffer = gl::lookup<PFNGLCLEARBUFFERDATAPROC>("glClearBufferData");
            if (clearBuffer) {
                // With a null data pointer glClearBufferData fills the buffer with zeros. Where
                // the function is missing, the same zeros are uploaded from memory.
                clearBuffer(GL_SHADER_STORAGE_BUFFER, GL_R32UI, GL_RED_INTEGER, GL_UNSIGNED_INT, nullptr);
            } else {
                const std::vector<std::uint8_t> zeros(static_cast<std::size_t>(pixels * 32), 0);
                glApi.bufferSubData(GL_SHADER_STORAGE_BUFFER, 0, static_cast<GLsizeiptr>(zeros.size()),
                                    zeros.data());
            }
            glApi.bindBuffer(GL_SHADER_STORAGE_BUFFER, 0);
            // A cleared buffer holds no image, so a view accepted in step 3 or by the pan test has
            // to be traced in full after all.
            serve = false;
            fullTrace = true;
            if (glErrorPending() || !s.surfaceCacheBuffer)
                usable = false;
            else
                s.surfaceCachePixels = pixels;
        }
        if (usable && s.compareActive && s.deviationCachePixels != pixels)
            dexelAllocateDeviationCache(s, pixels);
    }
    if (!usable)
        serve = false;

    // 7. A cache that does not serve starts a new anchor.
    if (!serve) {
        // The pan may have been accepted before the cache was lost in step 6. The host's matrix
        // must be back in view before the next lines take the anchor from it.
        if (pushed) {
            glMatrixMode(GL_MODELVIEW);
            glPopMatrix();
            pushed = false;
            std::copy(hostModelView, hostModelView + 16, view.modelView);
            finishView(view);
        }
        s.cacheAnchor[0] = view.modelView[12];
        s.cacheAnchor[1] = view.modelView[13];
        s.cacheShift[0] = s.cacheShift[1] = 0;
        move[0] = move[1] = 0;
        fullTrace = true;
    }
    CacheUniforms c;
    std::copy(view.viewport, view.viewport + 4, c.viewport);
    if (width > 0 && height > 0) {
        // The remainder of a negative number is negative in C++, so the width is added and the
        // remainder taken again: a shift of -3 in a width of 800 becomes slot offset 797. The test
        // above avoids a division by zero.
        c.shift[0] = static_cast<std::int32_t>(((s.cacheShift[0] % width) + width) % width);
        c.shift[1] = static_cast<std::int32_t>(((s.cacheShift[1] % height) + height) % height);
    }
    c.shift[2] = static_cast<std::int32_t>(std::clamp<std::int64_t>(move[0], -width, width));
    c.shift[3] = static_cast<std::int32_t>(std::clamp<std::int64_t>(move[1], -height, height));
    c.reuse = serve;

    // 8. Dirty rectangle.
    if (serve) {
        // This compares with the stamps of the cached frame, so it must run before step 13
        // replaces them.
        dirtyRectangle(s, view, static_cast<int>(width), static_cast<int>(height), c.dirty);
    } else {
        c.dirty[0] = 0;
        c.dirty[1] = 0;
        c.dirty[2] = static_cast<std::int32_t>(width) - 1;
        c.dirty[3] = static_cast<std::int32_t>(height) - 1;
    }

    // 9. This pass's frame.
    s.cacheFrame = usable ? ++s.cacheFrameCounter : 0;
    // A retrace that cannot run is not an error: the pass takes step 12 instead, with reuse still
    // on.
    const bool retrace = serve && dexelPrepareRetrace(s, pixels);

    // 10. Draw state.
    glPushAttrib(GL_SCISSOR_BIT | GL_COLOR_BUFFER_BIT | GL_ENABLE_BIT | GL_POLYGON_BIT | GL_POINT_BIT);
    glEnable(GL_DEPTH_TEST);
    glEnable(GL_CULL_FACE);
    glCullFace(GL_BACK);
    glFrontFace(GL_CCW);
    // Blending is on for a translucent stock, but not in the reduced-size pass.
    if (s.alpha < 1.0f && !s.reducedPass) {
        glEnable(GL_BLEND);
        glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
    }
    const DexelGrid& g = s.grid;
    if (retrace) {
        // 11. Cached pixels are drawn from the cache; the others are listed and traced as points.
        const RetraceEntries entries;
        // The count goes back to 0 for each frame, since the list is filled afresh by the draw
        // below.
        const std::uint32_t command[4] = {0, 1, 0, 0};
        glApi.bindBuffer(GL_DRAW_INDIRECT_BUFFER, s.retraceCommandBuffer.get());
        glApi.bufferSubData(GL_DRAW_INDIRECT_BUFFER, 0, sizeof command, command);
        glApi.bindBuffer(GL_DRAW_INDIRECT_BUFFER, 0);
        glApi.memoryBarrier(GL_BUFFER_UPDATE_BARRIER_BIT);
        const GLuint write = s.cacheWriteProgram.get();
        glApi.useProgram(write);
        glApi.uniform3f(uniform(write, "origin"), g.origin[0], g.origin[1], g.origin[2]);
        glApi.uniform3f(uniform(write, "maximum"), g.maximum[0], g.maximum[1], g.maximum[2]);
        glApi.uniform3f(uniform(write, "baseColor"), s.baseColor[0], s.baseColor[1], s.baseColor[2]);
        glApi.uniform1f(uniform(write, "alpha"), s.alpha);
        entries.uniform1ui(uniform(write, "retraceCapacity"), static_cast<GLuint>(s.retraceCapacity));
        dexelSetCacheUniforms(s, write, c);
        dexelBindSurfaceColor(s, write, true);
        glApi.bindBufferBase(GL_SHADER_STORAGE_BUFFER, 0, s.retraceCommandBuffer.get());
        glApi.bindBufferBase(GL_SHADER_STORAGE_BUFFER, 1, s.retraceListBuffer.get());
        glApi.bindBufferBase(GL_SHADER_STORAGE_BUFFER, 4, s.statusBuffer.get());
        glApi.bindBufferBase(GL_SHADER_STORAGE_BUFFER, 5, s.surfaceCacheBuffer.get());
        glDrawArrays(GL_TRIANGLES, 0, boxVertices);
        // What this draw wrote is read in three ways, and each has its bit: as storage by the
        // compute step, as arguments of the indirect draw and as texels of the list texture.
        glApi.memoryBarrier(GL_SHADER_STORAGE_BARRIER_BIT | GL_COMMAND_BARRIER_BIT | GL_TEXTURE_FETCH_BARRIER_BIT);
        dexelBindSurfaceColor(s, write, false);
        // The list keeps only retraceCapacity pixels; the count drawn must not pass it.
        const GLuint clamp = s.retraceClampProgram.get();
        glApi.useProgram(clamp);
        entries.uniform1ui(uniform(clamp, "retraceCapacity"), static_cast<GLuint>(s.retraceCapacity));
        // This sits between two barriers: the one above completes the count before it is clamped,
        // and the one below shows the clamped count to the indirect draw.
        glApi.dispatchCompute(1, 1, 1);
        glApi.memoryBarrier(GL_SHADER_STORAGE_BARRIER_BIT | GL_COMMAND_BARRIER_BIT);

        const GLuint again = s.retraceProgram.get();
        // The trace inputs are bound anew, because the cache-writing draw has put its own buffers
        // at bindings 0, 1, 4 and 5.
        dexelBindTrace(s, again);
        bindCertificates(s, again, certified);
        glApi.bindBufferBase(GL_SHADER_STORAGE_BUFFER, 5, s.surfaceCacheBuffer.get());
        CacheUniforms fresh = c;
        // The listed pixels are those the cache could not serve, so they must be traced and not
        // looked up again.
        fresh.reuse = false;
        dexelSetCacheUniforms(s, again, fresh);
        dexelBindSurfaceColor(s, again, true);
        // The list goes on texture unit 2, the number given to the retraceList uniform. Unit 0 is
        // made active again at once, so that later texture calls do not land on unit 2.
        entries.activeTexture(GL_TEXTURE2);
        glBindTexture(GL_TEXTURE_BUFFER, s.retraceListTexture.get());
        entries.activeTexture(GL_TEXTURE0);
        glApi.uniform1i(uniform(again, "retraceList"), 2);
        // The vertex shader sets the size of the points, and smoothing is turned off because it
        // would blend their rims. The attributes pushed in step 10 bring back the host's settings.
        glEnable(GL_PROGRAM_POINT_SIZE);
        glDisable(GL_POINT_SMOOTH);
        glApi.bindBuffer(GL_DRAW_INDIRECT_BUFFER, s.retraceCommandBuffer.get());
        // The null pointer is offset 0 in the bound command buffer. The GPU reads its own count
        // there, so the CPU does not have to wait for it.
        entries.drawIndirect(GL_POINTS, nullptr);
        glApi.bindBuffer(GL_DRAW_INDIRECT_BUFFER, 0);
        entries.activeTexture(GL_TEXTURE2);
        glBindTexture(GL_TEXTURE_BUFFER, 0);
        entries.activeTexture(GL_TEXTURE0);
        dexelBindSurfaceColor(s, again, false);
    } else {
        // 12. Every pixel through the trace program, cached ones reused from their slots.
        glApi.useProgram(trace);
        // Without a cache the binding still gets a buffer, and the program is told frame 0 and no
        // reuse.
        glApi.bindBufferBase(GL_SHADER_STORAGE_BUFFER, 5,
                             usable ? s.surfaceCacheBuffer.get() : s.statusBuffer.get());
        dexelSetCacheUniforms(s, trace, c);
        dexelBindSurfaceColor(s, trace, true);
        dexelHarvestTimings(s);
        // A slow last trace or a long program with profile records is drawn in 16 flushed bands,
        // which gives the GPU several shorter jobs instead of one long one. The second condition
        // also holds before any trace has been timed.
        const bool banded = s.timerLastMs[2] > 150.0 || (!s.profileRecords.empty() && s.cuttingMotionCount >= 20000);
        if (banded && height > 0) {
            // The bands narrow the host's scissor box, if it has one, never widen it.
            GLint hostBox[4] = {view.viewport[0], view.viewport[1], view.viewport[2], view.viewport[3]};
            const bool hostScissor = glIsEnabled(GL_SCISSOR_TEST) == GL_TRUE;
            if (hostScissor)
                glGetIntegerv(GL_SCISSOR_BOX, hostBox);
            glPushAttrib(GL_SCISSOR_BIT);
            glEnable(GL_SCISSOR_TEST);
            for (std::int64_t band = 0; band < 16; ++band) {
                // Multiplying before dividing leaves neither gaps nor overlaps: a height of 1000
                // gives 0 to 62, 62 to 125 and at last 937 to 1000.
                const std::int64_t y0 = band * height / 16;
                const std::int64_t y1 = (band + 1) * height / 16;
                const GLint bottom = std::max<GLint>(view.viewport[1] + static_cast<GLint>(y0), hostBox[1]);
                const GLint top = std::min<GLint>(view.viewport[1] + static_cast<GLint>(y1),
                                                  hostBox[1] + hostBox[3]);
                // A band outside the host's box is skipped; its height would be zero or negative,
                // and glScissor rejects a negative one.
                if (top > bottom) {
                    glScissor(hostBox[0], bottom, hostBox[2], top - bottom);
                    glDrawArrays(GL_TRIANGLES, 0, boxVertices);
                }
                glFlush();
            }
            glPopAttrib();
        } else {
            glDrawArrays(GL_TRIANGLES, 0, boxVertices);
        }
        dexelBindSurfaceColor(s, trace, false);
    }

    // 13. Edges, stamps and the reference view.
    glApi.memoryBarrier(GL_SHADER_STORAGE_BARRIER_BIT);
    // The overlay is drawn from the cache, so a pass without one has no edges. It gets the wrapped
    // slot offset the trace wrote with.
    if (usable) {
        const std::int32_t offset[2] = {c.shift[0], c.shift[1]};
        dexelDrawTraceEdges(s, view.viewport, offset);
    }
    // The stamps describe the image now in the cache and are what the next pass tests in step 3.
    // They are written even without a cache, where frame 0 keeps them from being used.
    s.cacheStockStamp = s.stockGeneration;
    s.cacheProgramStamp = s.programGeneration;
    s.cacheMotionStamp = s.lastMotion;
    s.cacheDistanceStamp = s.currentDistance;
    // The matrix stored is the one drawn, snapped or not, as the cached pixels belong to it; the
    // host's own goes to lastHostModelView.
    std::copy(view.modelView, view.modelView + 16, s.cacheModelView);
    std::copy(view.projection, view.projection + 16, s.cacheProjection);
    std::copy(view.viewport, view.viewport + 4, s.cacheViewport);
    std::copy(hostModelView, hostModelView + 16, s.lastHostModelView);
    if (pushed) {
        glMatrixMode(GL_MODELVIEW);
        glPopMatrix();
    }
    for (GLuint binding : {5u, 6u})
        glApi.bindBufferBase(GL_SHADER_STORAGE_BUFFER, binding, 0);
    glApi.useProgram(0);
    glPopAttrib();
    // Only a full trace measures the cost of tracing the view: a cached frame or a pan strip would
    // make the trace look cheaper than it is.
    if (fullTrace) {
        // dexelDrawCost multiplies by this same extent, so a time per unit measured here can be
        // carried over to another view. The tag records how many motions the timed trace had to
        // deal with.
        timer->workUnits = dexelScreenExtent(s, view.modelView, view.projection, view.viewport);
        timer->tag = static_cast<std::int32_t>(s.lastMotion);
    }
    // This ends the timer scope, which must come after its work units and tag are set. The error
    // check then also covers the calls that close the timer.
    timer.reset();
    return !glErrorPending();
}

} // namespace velmo
