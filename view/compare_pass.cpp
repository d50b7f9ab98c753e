// The compare-mesh pass: machine meshes flagged for compare drawn in deviation colours against the
// attached stock, rendered into an offscreen image that is kept while nothing it shows changes and
// composited into the frame with its depth.
#include <GL/gl.h>
#include <GL/glext.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "gpu/dexel/dexel_stock.h"
#include "gpu/gl/gl_entries.h"
#include "gpu/programs/shader_manager.h"
#include "gpu/programs/shader_texts.h"
#include "view/frame_render.h"
#include "view/machine_mesh.h"
#include "view/stock_compare.h"

namespace velmo {

// Counts finished offscreen renders. Frames that reuse the kept image, and direct draws, leave it
// unchanged.
std::uint64_t viewCompareRenders = 0;

namespace {

// What one pass draws: the collected meshes, the style and the size the colour pass splits.
struct ComparePass {
    DexelStock& stock;
    // Points into the view's machineMeshes, so that vector must not grow or shrink during the
    // pass.
    std::vector<MachineMesh*> meshes;
    CompareStyle style;
    // Set while the camera or tool moves: smaller image, and one strip instead of eight.
    bool reduced = false;
};

// The entry points the offscreen path needs beyond the loaded table.
struct OffscreenEntries {
    PFNGLGENFRAMEBUFFERSPROC genFramebuffers = gl::lookup<PFNGLGENFRAMEBUFFERSPROC>("glGenFramebuffers");
    PFNGLBINDFRAMEBUFFERPROC bindFramebuffer = gl::lookup<PFNGLBINDFRAMEBUFFERPROC>("glBindFramebuffer");
    PFNGLFRAMEBUFFERTEXTURE2DPROC framebufferTexture2D = gl::lookup<PFNGLFRAMEBUFFERTEXTURE2DPROC>(
        "glFramebufferTexture2D");
    PFNGLCHECKFRAMEBUFFERSTATUSPROC checkFramebufferStatus = gl::lookup<PFNGLCHECKFRAMEBUFFERSTATUSPROC>(
        "glCheckFramebufferStatus");
    PFNGLACTIVETEXTUREPROC activeTexture = gl::lookup<PFNGLACTIVETEXTUREPROC>("glActiveTexture");
    PFNGLUNIFORM2FPROC uniform2f = gl::lookup<PFNGLUNIFORM2FPROC>("glUniform2f");

    bool all() const
    {
        return genFramebuffers && bindFramebuffer && framebufferTexture2D && checkFramebufferStatus &&
               activeTexture && uniform2f;
    }
};

GLsizei vertexCount(const MachineMesh& mesh)
{
    // glDrawArrays takes a signed 32-bit count, so larger meshes are cut off at 2147483647
    // vertices.
    return static_cast<GLsizei>(std::min<std::size_t>(mesh.vertices.size(), 0x7fffffff));
}

// Draws every mesh of the pass, once for depth alone and once with the deviation program;
// drawCompareMeshList sets the state for each.
void drawCompareMesh(ComparePass& pass, bool colourPass)
{
    for (MachineMesh* mesh : pass.meshes) {
        // A mesh whose program cannot be bound keeps its depth from the first pass but gets no
        // colour. The skip comes before glPushMatrix, so the matrix stack stays balanced.
        if (colourPass && !dexelBindTargetCompare(pass.stock, mesh->compareTransform, pass.style)) {
            glApi.useProgram(0);
            continue;
        }
        glPushMatrix();
        glMultMatrixf(mesh->transform);
        viewBindMeshBuffer(*mesh);
        // With the mesh buffer bound, these pointers are byte offsets: position at 0, normal at
        // 12, after three floats.
        glVertexPointer(3, GL_FLOAT, sizeof(MeshVertex), nullptr);
        glNormalPointer(GL_FLOAT, sizeof(MeshVertex), reinterpret_cast<const void*>(12));
        if (!colourPass) {
            glDrawArrays(GL_TRIANGLES, 0, vertexCount(*mesh));
        } else {
            // Strips flushed one by one keep each submission short on slow drivers.
            GLint viewport[4];
            glGetIntegerv(GL_VIEWPORT, viewport);
            const int strips = pass.reduced ? 1 : 8;
            glEnable(GL_SCISSOR_TEST);
            for (int i = 0; i < strips; ++i) {
                // Multiplying before dividing makes neighbouring strips share an edge, without gap
                // or overlap. For a height of 1003, the first strip covers 0 to 125 and the last
                // 877 to 1003.
                const int y0 = viewport[1] + viewport[3] * i / strips;
                const int y1 = viewport[1] + viewport[3] * (i + 1) / strips;
                glScissor(viewport[0], y0, viewport[2], y1 - y0);
                glDrawArrays(GL_TRIANGLES, 0, vertexCount(*mesh));
                glFlush();
            }
            glDisable(GL_SCISSOR_TEST);
        }
        glPopMatrix();
    }
    glApi.useProgram(0);
}

// Lays down depth first, then shades, so the costly deviation program mostly runs for the
// frontmost surface. It leaves the depth mask and depth function changed, so callers wrap it in
// glPushAttrib and glPopAttrib.
void drawCompareMeshList(ComparePass& pass)
{
    glEnable(GL_DEPTH_TEST);
    glDisable(GL_BLEND);
    glDisable(GL_CULL_FACE);
    glEnable(GL_POLYGON_OFFSET_FILL);
    // Pushes the faces slightly back, so feature lines drawn later on the same surface are not
    // lost in it. Both passes need the same offset, or their depths would differ.
    glPolygonOffset(1.0f, 1.0f);
    glColorMask(GL_FALSE, GL_FALSE, GL_FALSE, GL_FALSE);
    glDepthMask(GL_TRUE);
    glDepthFunc(GL_LESS);
    drawCompareMesh(pass, false);
    glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
    glDepthMask(GL_FALSE);
    // The second pass meets its own depths from the first one, so equality has to pass; GL_LESS
    // would reject every fragment.
    glDepthFunc(GL_LEQUAL);
    drawCompareMesh(pass, true);
    glDisable(GL_POLYGON_OFFSET_FILL);
}

// Covers what drawCompareMeshList changes: scissor box, colour mask, enables, depth mask and
// function, polygon offset. State added there needs its group here.
constexpr GLbitfield kListState = GL_SCISSOR_BIT | GL_COLOR_BUFFER_BIT | GL_ENABLE_BIT | GL_DEPTH_BUFFER_BIT |
                                  GL_POLYGON_BIT;

void drawDirect(ComparePass& pass, bool blend)
{
    glPushAttrib(kListState);
    if (blend) {
        glEnable(GL_BLEND);
        glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
    }
    drawCompareMeshList(pass);
    glPopAttrib();
}

void pushFloats(std::vector<float>& key, const float* values, std::size_t n)
{
    key.insert(key.end(), values, values + n);
}

// Everything the offscreen image depends on. A NaN never compares equal, so it re-renders.
std::vector<float> cacheKey(const ComparePass& pass, const float modelview[16], const float projection[16],
                            const GLint viewport[4], float scale)
{
    std::vector<float> key;
    pushFloats(key, modelview, 16);
    pushFloats(key, projection, 16);
    for (int i = 0; i < 4; ++i)
        key.push_back(static_cast<float>(viewport[i]));
    const CompareStyle& style = pass.style;
    key.insert(key.end(), {scale, style.tolerance, style.coarse, style.alpha, static_cast<float>(style.shownBands)});
    // Reads 20 floats in a row from the first band colour on, so bandColors must be one contiguous
    // block.
    pushFloats(key, &style.bandColors[0][0], 20);
    const DexelStock& s = pass.stock;
    const auto distance = static_cast<float>(s.currentDistance);
    // The distance is a double, stored as its nearest float plus the remainder. Near 100000 floats
    // are about 0.008 apart, so a move of 0.001 would be lost without the second value.
    key.insert(key.end(), {static_cast<float>(s.stockGeneration), static_cast<float>(s.programGeneration),
                           static_cast<float>(s.lastMotion), distance,
                           static_cast<float>(s.currentDistance - static_cast<double>(distance))});
    pushFloats(key, s.lastPosition, 3);
    key.push_back(s.bakedDraw ? 1.0f : 0.0f);
    // A float holds integers exactly up to 2^24, so the low 24 bits survive the conversion.
    // Without a baked draw the grid does not matter, and 0 keeps it from causing a new render.
    key.push_back(s.bakedDraw ? static_cast<float>(s.gridGeneration & 0xffffffu) : 0.0f);
    for (const MachineMesh* mesh : pass.meshes) {
        pushFloats(key, mesh->transform, 16);
        pushFloats(key, mesh->compareTransform, 16);
        // The vertices themselves are not in the key; their count and the buffer name stand for
        // them.
        key.push_back(static_cast<float>(mesh->vertices.size()));
        key.push_back(static_cast<float>(mesh->buffer));
    }
    return key;
}

// A fresh key is never empty, so clearing the stored key is enough to force a new render.
// Comparing values rather than bytes lets 0.0 match -0.0.
bool sameKey(const std::vector<float>& a, const std::vector<float>& b)
{
    if (a.size() != b.size())
        return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (!(a[i] == b[i]))
            return false;
    }
    return true;
}

// Expects target.framebuffer to be bound, since the textures are attached to the current binding.
// The texture names are made once and kept; a new size only replaces their storage.
void sizeTargetTextures(CompareMeshTarget& target, const OffscreenEntries& gl, int width, int height)
{
    if (target.colorTexture == 0)
        glGenTextures(1, &target.colorTexture);
    if (target.depthTexture == 0)
        glGenTextures(1, &target.depthTexture);
    const auto allocate = [](GLuint texture, GLint format, GLenum layout, GLenum type, int w, int h) {
        glBindTexture(GL_TEXTURE_2D, texture);
        glTexImage2D(GL_TEXTURE_2D, 0, format, w, h, 0, layout, type, nullptr);
        // The default minifying filter wants mipmaps, which these textures lack; without this line
        // they would be incomplete and could not be sampled.
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
    };
    allocate(target.colorTexture, GL_RGBA8, GL_RGBA, GL_UNSIGNED_BYTE, width, height);
    allocate(target.depthTexture, GL_DEPTH_COMPONENT32F, GL_DEPTH_COMPONENT, GL_FLOAT, width, height);
    glBindTexture(GL_TEXTURE_2D, 0);
    gl.framebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, target.colorTexture, 0);
    gl.framebufferTexture2D(GL_FRAMEBUFFER, GL_DEPTH_ATTACHMENT, GL_TEXTURE_2D, target.depthTexture, 0);
    target.width = width;
    target.height = height;
}

// Renders the meshes into the offscreen image; false when the framebuffer cannot be used, after
// the meshes were drawn straight into the frame instead.
bool renderOffscreen(ComparePass& pass, CompareMeshTarget& target, const OffscreenEntries& gl, int width, int height)
{
    // The frame itself may be drawn into a framebuffer other than 0, so the binding is remembered
    // and put back on both ways out.
    GLint previous = 0;
    glGetIntegerv(GL_DRAW_FRAMEBUFFER_BINDING, &previous);
    if (target.framebuffer == 0)
        gl.genFramebuffers(1, &target.framebuffer);
    gl.bindFramebuffer(GL_FRAMEBUFFER, target.framebuffer);
    if (width != target.width || height != target.height)
        sizeTargetTextures(target, gl, width, height);
    if (gl.checkFramebufferStatus(GL_FRAMEBUFFER) != GL_FRAMEBUFFER_COMPLETE) {
        gl.bindFramebuffer(GL_FRAMEBUFFER, static_cast<GLuint>(previous));
        // The textures may just have been resized, so the old key must not vouch for their content
        // in the next frame.
        target.key.clear();
        drawDirect(pass, false);
        return false;
    }
    // The viewport and multisample groups are added because both are changed here, on top of what
    // the mesh list touches.
    glPushAttrib(kListState | GL_VIEWPORT_BIT | GL_MULTISAMPLE_BIT);
    glViewport(0, 0, width, height);
    // glClear obeys the scissor box and the depth mask, so the one is switched off and the other
    // on before clearing.
    glDisable(GL_SCISSOR_TEST);
    glDisable(GL_MULTISAMPLE);
    glClearColor(0.0f, 0.0f, 0.0f, 0.0f);
    glClearDepth(1.0);
    glDepthMask(GL_TRUE);
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    drawCompareMeshList(pass);
    glPopAttrib();
    gl.bindFramebuffer(GL_FRAMEBUFFER, static_cast<GLuint>(previous));
    return true;
}

// Draws the kept image over the frame with one triangle, the depth texture on unit 1 and the
// colour texture on unit 0.
void composite(const CompareMeshTarget& target, const OffscreenEntries& gl, const GLint viewport[4], float alpha)
{
    GLint activeUnit = GL_TEXTURE0;
    glGetIntegerv(GL_ACTIVE_TEXTURE, &activeUnit);
    glApi.useProgram(target.program);
    gl.activeTexture(GL_TEXTURE1);
    glBindTexture(GL_TEXTURE_2D, target.depthTexture);
    gl.activeTexture(GL_TEXTURE0);
    glBindTexture(GL_TEXTURE_2D, target.colorTexture);
    glApi.uniform1i(glApi.getUniformLocation(target.program, "colorTexture"), 0);
    glApi.uniform1i(glApi.getUniformLocation(target.program, "depthTexture"), 1);
    // The real size ratio rather than the scale, as sizes are cut to whole pixels: a width of 1001
    // at 0.35 gives 350, a ratio of about 0.3497. The lower limit of 1 avoids dividing by zero for
    // an empty viewport.
    gl.uniform2f(glApi.getUniformLocation(target.program, "ratio"),
                 static_cast<float>(target.width) / static_cast<float>(std::max(viewport[2], 1)),
                 static_cast<float>(target.height) / static_cast<float>(std::max(viewport[3], 1)));
    glPushAttrib(GL_COLOR_BUFFER_BIT | GL_ENABLE_BIT | GL_DEPTH_BUFFER_BIT);
    glDisable(GL_CULL_FACE);
    glDisable(GL_LIGHTING);
    glEnable(GL_DEPTH_TEST);
    glDepthFunc(GL_LEQUAL);
    // A translucent image is tested against the frame's depth but does not write its own, so it
    // does not hide what is drawn behind it later.
    if (alpha < 1.0f) {
        glEnable(GL_BLEND);
        glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
        glDepthMask(GL_FALSE);
    } else {
        glDepthMask(GL_TRUE);
    }
    // The triangle comes from the vertex id; no array may be read.
    glDisableClientState(GL_VERTEX_ARRAY);
    glDisableClientState(GL_NORMAL_ARRAY);
    glDrawArrays(GL_TRIANGLES, 0, 3);
    glPopAttrib();
    // Texture bindings are not among the pushed groups, so both units are cleared by hand before
    // the caller's active unit is selected again.
    gl.activeTexture(GL_TEXTURE1);
    glBindTexture(GL_TEXTURE_2D, 0);
    gl.activeTexture(GL_TEXTURE0);
    glBindTexture(GL_TEXTURE_2D, 0);
    gl.activeTexture(static_cast<GLenum>(activeUnit));
    glApi.useProgram(0);
}

} // namespace

// Collects the flagged meshes, then composites the kept image, renders a new one first if the key
// changed, or draws straight into the frame when offscreen rendering is not possible. Feature
// lines follow in each case.
void viewDrawCompareMeshes(ToolpathView& view)
{
    ViewCompare& compare = view.compare;
    if (compare.mode != 0 || !viewCompareStockReady(view))
        return;
    ComparePass pass{*compare.dexel, {}, compare.style, false};
    for (MachineMesh& mesh : view.machines.machineMeshes) {
        if (mesh.compare && !mesh.vertices.empty())
            pass.meshes.push_back(&mesh);
    }
    if (pass.meshes.empty())
        return;

    CompareMeshTarget& target = compare.meshTarget;
    const OffscreenEntries gl;
    // Compiled on first use and kept in the target; while it is 0, the next draw tries again.
    if (gl.all() && target.program == 0)
        target.program = compileShaderProgram(glsl::common::upsampleVertex.data(), GL_VERTEX_SHADER,
                                              glsl::common::upsampleFragment.data());
    const bool offscreen = gl.all() && target.program != 0;

    float modelview[16];
    float projection[16];
    GLint viewport[4];
    glGetFloatv(GL_MODELVIEW_MATRIX, modelview);
    glGetFloatv(GL_PROJECTION_MATRIX, projection);
    glGetIntegerv(GL_VIEWPORT, viewport);
    pass.reduced = compare.interactiveCamera || view.tool.moving;
    // A 1920 by 1080 viewport gives an image of about 672 by 378 while something moves. The scale
    // is part of the key, so coming to rest triggers a full-size render.
    const float scale = pass.reduced ? 0.35f : 1.0f;
    const int width = std::max(1, static_cast<int>(static_cast<float>(viewport[2]) * scale));
    const int height = std::max(1, static_cast<int>(static_cast<float>(viewport[3]) * scale));
    glEnableClientState(GL_VERTEX_ARRAY);
    glEnableClientState(GL_NORMAL_ARRAY);
    glDisableClientState(GL_COLOR_ARRAY);

    if (!offscreen) {
        drawDirect(pass, pass.style.alpha < 1.0f);
    } else {
        // The key names each mesh's buffer: made before the key, so the next frame finds the same.
        for (MachineMesh* mesh : pass.meshes)
            viewBindMeshBuffer(*mesh);
        std::vector<float> key = cacheKey(pass, modelview, projection, viewport, scale);
        bool ready = sameKey(key, target.key) && width == target.width && height == target.height;
        if (!ready && renderOffscreen(pass, target, gl, width, height)) {
            // Stored only after a successful render, so the key describes what the image really
            // holds.
            target.key = std::move(key);
            ++viewCompareRenders;
            ready = true;
        }
        // Not ready means that renderOffscreen has already drawn the meshes into the frame, so
        // there is nothing to composite.
        if (ready)
            composite(target, gl, viewport, pass.style.alpha);
    }

    // With no buffer bound, array pointers set from here on refer to client memory again, not to
    // offsets in the last mesh's buffer.
    glApi.bindBuffer(GL_ARRAY_BUFFER, 0);
    // The lines are not part of the kept image: they are drawn at full resolution every frame,
    // even when the image is reused or reduced.
    for (MachineMesh* mesh : pass.meshes) {
        glPushMatrix();
        glMultMatrixf(mesh->transform);
        viewDrawFeatureLines(mesh->featureLines);
        glPopMatrix();
    }
    // The frame's mesh loop leaves every array off; so does this pass.
    glDisableClientState(GL_VERTEX_ARRAY);
    glDisableClientState(GL_NORMAL_ARRAY);
    glDisableClientState(GL_COLOR_ARRAY);
}

} // namespace velmo
