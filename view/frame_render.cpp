/*
 * Draws one frame of a toolpath view with fixed-function OpenGL, using vertex buffers for the
 * large lists and immediate mode for small marks. The frame runs between a save and a restore of
 * the host's GL state: background, camera, machine meshes, then stock, path, marks, highlight and
 * arrows under the optional fixture matrix, and the tool last. Path lists go to the GPU only when
 * their dirty flag is set, and a mesh only when it has no buffer yet, so an unchanged view redraws
 * from buffers already filled. Array pointers refer to the buffer bound when they are set, so
 * binding must come before them.
 */
#include "view/frame_render.h"

#include <GL/gl.h>

#include <algorithm>
#include <cmath>
#include <cstddef>

#include "gpu/gl/gl_entries.h"
#include "view/machine_mesh.h"

namespace velmo {

// Raised only where an upload happens, so a frame drawn wholly from filled buffers leaves the path
// and mesh counts unchanged.
ViewUploadCounters viewUploadCounters;

namespace {

constexpr std::uint64_t kGlIntMax = 2147483647u;
constexpr double kPi = 3.141592653589793;

// GL takes signed 32-bit counts; without the clamp a value such as 3000000000 would turn negative
// in the cast. Here it becomes 2147483647.
GLint clampedInt(std::uint64_t value)
{
    return static_cast<GLint>(std::min(value, kGlIntMax));
}

// Draws vertex pairs [first, end) of the bound path arrays as lines.
void drawPairs(std::uint64_t first, std::uint64_t end)
{
    // Callers cut end down to the length of the list, which can put it below first. The unsigned
    // subtraction would then wrap to a huge count.
    if (end <= first)
        return;
    // A pair is two vertices, so pairs [3, 7) start at vertex 6 and take 8 vertices.
    glDrawArrays(GL_LINES, clampedInt(2 * first), clampedInt(2 * (end - first)));
}

// Binds buffer (created on first use) and uploads list when dirty; returns whether it uploaded.
bool bindAndUpload(std::uint32_t& buffer, const std::vector<PathVertex>& list, bool& dirty, GLenum usage)
{
    // 0 means that no GL name has been made yet; the name is written back through the reference
    // and reused in later frames.
    if (buffer == 0)
        glApi.genBuffers(1, &buffer);
    glApi.bindBuffer(GL_ARRAY_BUFFER, buffer);
    // The buffer is bound even when nothing is uploaded, because the caller sets its array
    // pointers next.
    if (!dirty)
        return false;
    // Rounds down to whole 16-byte records: 12 bytes of position and 4 of colour, as pathArrays
    // reads them.
    const std::size_t bytes = (list.size() * sizeof(PathVertex)) / 16 * 16;
    glApi.bufferData(GL_ARRAY_BUFFER, static_cast<GLsizeiptr>(bytes), list.data(), usage);
    // Whoever changes the list must set the flag again, or the old vertices stay on screen.
    dirty = false;
    return true;
}

// Call after bindAndUpload: the pointers are byte offsets into the buffer bound at this moment.
// Position starts at 0 and the four colour bytes follow the three floats at 12.
void pathArrays()
{
    glEnableClientState(GL_VERTEX_ARRAY);
    glEnableClientState(GL_COLOR_ARRAY);
    glVertexPointer(3, GL_FLOAT, sizeof(PathVertex), nullptr);
    glColorPointer(4, GL_UNSIGNED_BYTE, sizeof(PathVertex), reinterpret_cast<const void*>(12));
}

// With both matrices set to identity, corners at -1 and 1 span the whole viewport whatever the
// camera is. It has to run before the scene, since it paints over every pixel without a depth
// test.
void drawBackgroundGradient(const ToolpathView& view)
{
    glMatrixMode(GL_PROJECTION);
    glPushMatrix();
    glLoadIdentity();
    glMatrixMode(GL_MODELVIEW);
    glPushMatrix();
    glLoadIdentity();
    glDisable(GL_DEPTH_TEST);
    glDisable(GL_LIGHTING);
    glDisable(GL_BLEND);
    glDisable(GL_TEXTURE_2D);
    glDepthMask(GL_FALSE);
    glShadeModel(GL_SMOOTH);
    glBegin(GL_QUADS);
    glColor3fv(view.display.gradientBottom);
    glVertex2f(-1.0f, -1.0f);
    glVertex2f(1.0f, -1.0f);
    glColor3fv(view.display.gradientTop);
    glVertex2f(1.0f, 1.0f);
    glVertex2f(-1.0f, 1.0f);
    glEnd();
    // Depth writes must be on again before the scene is drawn, or its parts would not hide one
    // another.
    glDepthMask(GL_TRUE);
    glMatrixMode(GL_PROJECTION);
    glPopMatrix();
    glMatrixMode(GL_MODELVIEW);
    glPopMatrix();
}

// In both projections distance is the world height visible at the target, so switching projection
// keeps the size there. The factor in d and the one in top multiply to 0.5: for distance 100 the
// eye stands 120.71 away and sees 50 units above and below the target.
void setUpCamera(const ToolpathView& view, int width, int height, float angleY, float angleX, float angleZ,
                 float distance, const float target[3])
{
    const double h = std::max(static_cast<double>(distance), 0.001);
    const double d = h * 1.2071067811865475;
    // At least 1000 units of depth, so a close view does not cut off distant parts: distance 5
    // gives 1000, distance 50 gives 5000.
    const double far = std::max(100.0 * distance, 1000.0);
    const double aspect = static_cast<double>(width) / height;
    glMatrixMode(GL_PROJECTION);
    glLoadIdentity();
    if (view.display.perspective) {
        const double near = 0.01 * d;
        const double top = near * 0.414213562373095;
        // The eye is d behind the target, so d is added to keep the same reach beyond the target
        // as the orthographic view has.
        glFrustum(-top * aspect, top * aspect, -top, top, near, far + d);
    } else {
        const double half = 0.5 * h;
        glOrtho(-half * aspect, half * aspect, -half, half, -far, far);
    }
    glMatrixMode(GL_MODELVIEW);
    glLoadIdentity();
    if (view.display.perspective)
        glTranslated(0.0, 0.0, -d);
    // GL applies the last call first: a point is moved so that the target is the origin, then
    // turned about Y, X and Z, and in perspective pushed back by d.
    glRotated(angleZ, 0.0, 0.0, 1.0);
    glRotated(angleX, 1.0, 0.0, 0.0);
    glRotated(angleY, 0.0, 1.0, 0.0);
    glTranslated(-target[0], -target[1], -target[2]);
}

void drawMachineMeshes(ToolpathView& view)
{
    glEnable(GL_LIGHTING);
    glEnable(GL_LIGHT0);
    // Lets the vertex colours, or the single selection colour, act as the material; lighting would
    // otherwise ignore them.
    glEnable(GL_COLOR_MATERIAL);
    glColorMaterial(GL_FRONT_AND_BACK, GL_AMBIENT_AND_DIFFUSE);
    // Rescales the normals after the modelview, so that a scale in a mesh's transform does not
    // alter its brightness.
    glEnable(GL_NORMALIZE);
    glLightModeli(GL_LIGHT_MODEL_TWO_SIDE, GL_TRUE);
    // Given under the camera modelview, so the light stays fixed in the stored frame.
    const GLfloat lightPosition[4] = {0.25f, 0.5f, 1.0f, 0.0f};
    // The fourth component is 0, which makes this a direction rather than a position: meshes are
    // lit alike wherever they stand.
    glLightfv(GL_LIGHT0, GL_POSITION, lightPosition);
    glEnableClientState(GL_VERTEX_ARRAY);
    glEnableClientState(GL_NORMAL_ARRAY);
    glEnableClientState(GL_COLOR_ARRAY);
    for (MachineMesh& mesh : view.machines.machineMeshes) {
        if (mesh.vertices.empty() || (mesh.compare && viewCompareDrawsMesh(view, mesh)))
            continue;
        viewBindMeshBuffer(mesh);
        // Set again for each mesh, since the pointers belong to the buffer just bound. A vertex
        // holds its position at byte 0, normal at 12 and colour at 24.
        glVertexPointer(3, GL_FLOAT, sizeof(MeshVertex), nullptr);
        glNormalPointer(GL_FLOAT, sizeof(MeshVertex), reinterpret_cast<const void*>(12));
        glColorPointer(4, GL_UNSIGNED_BYTE, sizeof(MeshVertex), reinterpret_cast<const void*>(24));
        if (mesh.selected) {
            // With the colour array off, the one current colour covers the whole mesh. The array
            // is switched on again at the end of the pass, because the next mesh relies on it.
            glDisableClientState(GL_COLOR_ARRAY);
            glColor4ub(255, 196, 61, 255);
        }
        glPushMatrix();
        glMultMatrixf(mesh.transform);
        // Pushes the faces slightly deeper so that the feature lines lying on them are not lost to
        // equal or rounded depths.
        glEnable(GL_POLYGON_OFFSET_FILL);
        glPolygonOffset(1.0f, 1.0f);
        glDrawArrays(GL_TRIANGLES, 0, clampedInt(mesh.vertices.size()));
        glDisable(GL_POLYGON_OFFSET_FILL);
        viewDrawFeatureLines(mesh.featureLines);
        glPopMatrix();
        if (mesh.selected)
            glEnableClientState(GL_COLOR_ARRAY);
        // The feature lines leave the array buffer unbound; the next mesh binds its own.
    }
    glDisableClientState(GL_VERTEX_ARRAY);
    glDisableClientState(GL_NORMAL_ARRAY);
    glDisableClientState(GL_COLOR_ARRAY);
    glApi.bindBuffer(GL_ARRAY_BUFFER, 0);
    viewDrawCompareMeshes(view);
    // The lines and marks that follow need their plain colours, so the lighting state is undone
    // here.
    glLightModeli(GL_LIGHT_MODEL_TWO_SIDE, GL_FALSE);
    glDisable(GL_NORMALIZE);
    glDisable(GL_COLOR_MATERIAL);
    glDisable(GL_LIGHTING);
}

void drawPath(ToolpathView& view)
{
    // Both lists share one buffer, so a change of pathFiltered must come with pathVerticesDirty
    // set. Otherwise the pair count would come from one list and the vertices from the other.
    const std::vector<PathVertex>& drawn = view.drawn.pathFiltered ? view.drawn.visiblePairs
                                                                   : view.path.pathVertices;
    if (bindAndUpload(view.buffers.pathBuffer, drawn, view.drawn.pathVerticesDirty, GL_STATIC_DRAW))
        viewUploadCounters.pathVertices += drawn.size();
    pathArrays();
    glLineWidth(view.display.lineWidth);
    const std::uint64_t pairs = drawn.size() / 2;
    if (!view.styles.playbackOn) {
        drawPairs(0, pairs);
    } else {
        // In playback the ghost range is drawn first in one flat colour, then the played range in
        // its own colours over it.
        if (view.drawn.ghostFirst < view.drawn.ghostEnd) {
            glDisableClientState(GL_COLOR_ARRAY);
            const float* bg = view.display.backgroundColor;
            const float luminance = (bg[0] + bg[1] + bg[2]) / 3.0f;
            // Shifts the ghost away from the background: the default (0.055, 0.06, 0.065) has mean
            // 0.06 and gives (0.215, 0.22, 0.225), while white gives 0.84 in each channel.
            const float delta = luminance < 0.5f ? 0.16f : -0.16f;
            glColor4f(std::clamp(bg[0] + delta, 0.0f, 1.0f), std::clamp(bg[1] + delta, 0.0f, 1.0f),
                      std::clamp(bg[2] + delta, 0.0f, 1.0f), 1.0f);
            // The range is cut to the pairs in the list, so that the draw does not read beyond the
            // buffer.
            drawPairs(view.drawn.ghostFirst, std::min(view.drawn.ghostEnd, pairs));
            glEnableClientState(GL_COLOR_ARRAY);
        }
        if (view.drawn.playedFirst < view.drawn.playedEnd) {
            // Played lines may lie at exactly the depth of lines already drawn; GL_LESS would
            // reject them there.
            glDepthFunc(GL_LEQUAL);
            if (view.styles.playbackMode == 4)
                glLineWidth(view.display.lineWidth * 1.6f);
            drawPairs(view.drawn.playedFirst, std::min(view.drawn.playedEnd, pairs));
            glLineWidth(view.display.lineWidth);
            glDepthFunc(GL_LESS);
        }
    }
    // Partly played pieces have their own buffer, so a change to them alone does not upload the
    // whole path again.
    if (view.styles.playbackOn && !view.drawn.playbackPartials.empty()) {
        if (bindAndUpload(view.buffers.playbackPartialsBuffer, view.drawn.playbackPartials,
                          view.drawn.playbackPartialsDirty, GL_STREAM_DRAW))
            viewUploadCounters.partialVertices += view.drawn.playbackPartials.size();
        // Another buffer is bound now, so the pointers must be set anew.
        pathArrays();
        glDepthFunc(GL_LEQUAL);
        glLineWidth(view.styles.playbackMode == 4 ? view.display.lineWidth * 1.6f : view.display.lineWidth);
        drawPairs(0, view.drawn.playbackPartials.size() / 2);
        glLineWidth(view.display.lineWidth);
        glDepthFunc(GL_LESS);
    }
    glDisableClientState(GL_VERTEX_ARRAY);
    glDisableClientState(GL_COLOR_ARRAY);
    glApi.bindBuffer(GL_ARRAY_BUFFER, 0);
}

void drawBlockEnds(const ToolpathView& view)
{
    // Chooses by the same flag as drawPath, so the marks belong to the lines on screen.
    const std::vector<PathVertex>& marks = view.drawn.pathFiltered ? view.drawn.visibleBlockEnds
                                                                   : view.path.blockEnds;
    glEnable(GL_POINT_SMOOTH);
    glPointSize(6.0f);
    glBegin(GL_POINTS);
    for (const PathVertex& v : marks) {
        glColor4ub(v.r, v.g, v.b, 255);
        glVertex3f(v.x, v.y, v.z);
    }
    glEnd();
    glDisable(GL_POINT_SMOOTH);
}

void drawHighlight(ToolpathView& view)
{
    if (bindAndUpload(view.buffers.highlightBuffer, view.drawn.highlightVertices, view.drawn.highlightDirty,
                      GL_STATIC_DRAW))
        viewUploadCounters.highlightVertices += view.drawn.highlightVertices.size();
    pathArrays();
    // The highlight can coincide with path lines already in the depth buffer and must pass at
    // equal depth.
    glDepthFunc(GL_LEQUAL);
    // At least 4 pixels: a line width of 1.25 would give 3.125 and becomes 4, a width of 2 gives
    // 5.
    glLineWidth(std::max(view.display.lineWidth * 2.5f, 4.0f));
    drawPairs(0, view.drawn.highlightVertices.size() / 2);
    glLineWidth(1.0f);
    glDepthFunc(GL_LESS);
    glDisableClientState(GL_VERTEX_ARRAY);
    glDisableClientState(GL_COLOR_ARRAY);
    glApi.bindBuffer(GL_ARRAY_BUFFER, 0);
}

// Arrowhead with its tip at p pointing along the unit direction dir; s is world units per pixel.
void arrowHead(const float p[3], const float dir[3], double s)
{
    // Turning the direction a quarter turn in the XY plane gives a perpendicular. A direction
    // along Z leaves nothing there, so the YZ plane is used: (0, 0, 1) gives (0, -1, 0).
    double perp[3] = {-dir[1], dir[0], 0.0};
    double len = std::hypot(perp[0], perp[1]);
    if (len < 1e-5) {
        perp[0] = 0.0;
        perp[1] = -dir[2];
        perp[2] = dir[1];
        len = std::hypot(perp[1], perp[2]);
    }
    // For a zero direction this avoids dividing by zero; both strokes then shrink to the tip.
    len = std::max(len, 1e-6);
    for (double& c : perp)
        c /= len;
    // Emits two strokes, so the caller must be inside glBegin(GL_LINES). Each runs 10 pixels back
    // and 4.5 to its side: with s at 0.5 that is 5 and 2.25 world units.
    for (const double side : {1.0, -1.0}) {
        glVertex3f(p[0], p[1], p[2]);
        glVertex3d(p[0] - 10.0 * s * dir[0] + side * 4.5 * s * perp[0],
                   p[1] - 10.0 * s * dir[1] + side * 4.5 * s * perp[1],
                   p[2] - 10.0 * s * dir[2] + side * 4.5 * s * perp[2]);
    }
}

// Relies on distance being the visible height: 100 units over 800 pixels give 0.125 per pixel. In
// perspective this is exact only at the depth of the target.
double unitsPerPixel(float distance, int height)
{
    return static_cast<double>(distance) / (height < 2 ? 1.0 : static_cast<double>(height));
}

void drawStartPoints(const ToolpathView& view, int width, int height, float distance)
{
    const double scale = height / std::max(static_cast<double>(distance), 0.001);
    // The radius follows the tool and the zoom but stays between 0.75 and 3 pixels. With diameter
    // 10 and height 800, distance 1000 gives 1.5 * 0.8 = 1.2, and distance 200 gives 6, cut to 3.
    const double radius = std::clamp(std::max(view.tool.diameter * 0.15, 0.5) * scale, 0.75, 3.0);
    for (const PathVertex& v : view.path.startPoints) {
        const float point[3] = {v.x, v.y, v.z};
        viewDrawScreenDisc(point, width, height, static_cast<float>(radius), 255, 55, 55, true);
    }
}

void drawFrame(ToolpathView& view, int width, int height, float angleY, float angleX, float angleZ, float distance,
               const float target[3])
{
    // The host may have left its own shader program in use; the fixed-function calls of the frame
    // need program 0.
    glApi.useProgram(0);
    glViewport(0, 0, width, height);
    glClearColor(view.display.backgroundColor[0], view.display.backgroundColor[1], view.display.backgroundColor[2],
                 1.0f);
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    if (view.display.gradientOn)
        drawBackgroundGradient(view);
    glEnable(GL_DEPTH_TEST);
    glDisable(GL_LIGHTING);
    setUpCamera(view, width, height, angleY, angleX, angleZ, distance, target);

    if (view.machines.machineMeshesVisible && !view.machines.machineMeshes.empty())
        drawMachineMeshes(view);

    if (view.machines.fixtureOn) {
        // This push stays open across the stock, path, marks and arrows; exactly one of the tool
        // branches below pops it.
        glPushMatrix();
        glMultMatrixf(view.machines.fixtureMatrix);
    }
    // An opaque stock is drawn before the path, a translucent one after it, so that it can blend
    // over lines already drawn.
    const bool translucentStock = viewStockTranslucent(view);
    if (!translucentStock)
        viewDrawStock(view, height, distance);
    drawPath(view);
    if (view.display.showPointMarks)
        drawBlockEnds(view);
    if (view.styles.showRapid && !view.path.startPoints.empty())
        drawStartPoints(view, width, height, distance);
    if (!view.tool.moving)
        viewDrawPickMarker(view, width, height);
    if (!view.drawn.highlightVertices.empty())
        drawHighlight(view);
    if (view.display.showDirectionArrows)
        viewDrawDirectionArrows(view, distance, height);
    else if (!view.drawn.highlightVertices.empty())
        viewDrawHighlightArrows(view.drawn.highlightVertices, false, distance, height);
    if (translucentStock)
        viewDrawStock(view, height, distance);

    // The fixture matrix is popped only when it was pushed: a pop of the camera matrix would
    // leave the tool, and the host, with a broken modelview stack.
    if (view.tool.diameter <= 0.0f || viewHasChannelTools(view)) {
        // In this case the tool is still drawn under the fixture matrix, so the pop comes after
        // it.
        viewDrawTool(view, width, height, distance);
        if (view.machines.fixtureOn)
            glPopMatrix();
    } else {
        if (view.machines.fixtureOn)
            glPopMatrix();
        // Here the fixture matrix is already gone: a mount matrix replaces it rather than being
        // multiplied onto it, and without a mount the fixture matrix is applied afresh.
        glPushMatrix();
        if (view.tool.mountOn)
            glMultMatrixf(view.tool.mountMatrix);
        else if (view.machines.fixtureOn)
            glMultMatrixf(view.machines.fixtureMatrix);
        viewDrawTool(view, width, height, distance);
        glPopMatrix();
    }
}

// The host's GL state around a frame: attribute stacks, both matrices, the array buffer and the
// program. Matrices are kept here rather than pushed, so the frame needs no extra stack depth.
struct HostGlState {
    GLint matrixMode = GL_MODELVIEW;
    GLdouble projection[16] = {};
    GLdouble modelview[16] = {};
    GLint arrayBuffer = 0;
    GLint program = 0;

    void save()
    {
        glPushAttrib(GL_ALL_ATTRIB_BITS);
        glPushClientAttrib(GL_CLIENT_ALL_ATTRIB_BITS);
        // The attribute stacks do not hold the contents of the matrices, so these are read out
        // separately.
        glGetIntegerv(GL_MATRIX_MODE, &matrixMode);
        glGetDoublev(GL_PROJECTION_MATRIX, projection);
        glGetDoublev(GL_MODELVIEW_MATRIX, modelview);
        glGetIntegerv(GL_ARRAY_BUFFER_BINDING, &arrayBuffer);
        glGetIntegerv(GL_CURRENT_PROGRAM, &program);
    }

    // Needs a save before it: the matrices start as all zeros, and loading those would destroy the
    // host's.
    void restore() const
    {
        glMatrixMode(GL_PROJECTION);
        glLoadMatrixd(projection);
        glMatrixMode(GL_MODELVIEW);
        glLoadMatrixd(modelview);
        // Loading the two matrices changed the mode, so the host's mode is set after them.
        glMatrixMode(static_cast<GLenum>(matrixMode));
        glApi.bindBuffer(GL_ARRAY_BUFFER, static_cast<GLuint>(arrayBuffer));
        glApi.useProgram(static_cast<GLuint>(program));
        glPopClientAttrib();
        glPopAttrib();
    }
};

} // namespace

// Vertices are uploaded only while the mesh has no buffer; a later change to them reaches the GPU
// only once buffer is 0 again. The buffer stays bound for the pointer calls that follow.
void viewBindMeshBuffer(MachineMesh& mesh)
{
    if (mesh.buffer == 0) {
        glApi.genBuffers(1, &mesh.buffer);
        glApi.bindBuffer(GL_ARRAY_BUFFER, mesh.buffer);
        glApi.bufferData(GL_ARRAY_BUFFER, static_cast<GLsizeiptr>(mesh.vertices.size() * sizeof(MeshVertex)),
                         mesh.vertices.data(), GL_STATIC_DRAW);
        viewUploadCounters.meshVertices += mesh.vertices.size();
    } else {
        glApi.bindBuffer(GL_ARRAY_BUFFER, mesh.buffer);
    }
}

// Projects the point by hand with the current matrices, then draws the disc under a temporary
// projection measured in pixels, so its size does not depend on zoom or perspective.
void viewDrawScreenDisc(const float point[3], int width, int height, float radius, std::uint8_t r, std::uint8_t g,
                        std::uint8_t b, bool depthTested)
{
    GLdouble mv[16];
    GLdouble pr[16];
    glGetDoublev(GL_MODELVIEW_MATRIX, mv);
    glGetDoublev(GL_PROJECTION_MATRIX, pr);
    double eye[4];
    // GL stores matrices by column, so the entries of one row lie four apart.
    for (int row = 0; row < 4; ++row)
        eye[row] = mv[row] * point[0] + mv[4 + row] * point[1] + mv[8 + row] * point[2] + mv[12 + row];
    double clip[4];
    for (int row = 0; row < 4; ++row)
        clip[row] = pr[row] * eye[0] + pr[4 + row] * eye[1] + pr[8 + row] * eye[2] + pr[12 + row] * eye[3];
    const double w = clip[3];
    // A point in the plane of the eye has w near 0 and no window position.
    if (std::fabs(w) <= 1e-12)
        return;
    const double depth = clip[2] / w;
    // Beyond the near or far plane nothing is drawn. In perspective this also rejects points
    // behind the eye, whose quotient comes out above 1.
    if (depth < -1.0 || depth > 1.0)
        return;
    // Maps -1..1 to pixels from the lower left corner: 0.5 in a window 800 wide becomes 600.
    const double wx = (clip[0] / w + 1.0) * width / 2.0;
    const double wy = (clip[1] / w + 1.0) * height / 2.0;

    GLint savedDepthFunc = GL_LESS;
    glGetIntegerv(GL_DEPTH_FUNC, &savedDepthFunc);
    double discDepth = 0.0;
    if (depthTested) {
        glEnable(GL_DEPTH_TEST);
        glDepthFunc(GL_LEQUAL);
        // Slightly nearer than the point itself, so that the geometry the point lies on does not
        // cover the disc.
        discDepth = depth - 0.002;
    } else {
        glDisable(GL_DEPTH_TEST);
    }
    glMatrixMode(GL_PROJECTION);
    glPushMatrix();
    glLoadIdentity();
    glOrtho(0.0, width, 0.0, height, -1.0, 1.0);
    glMatrixMode(GL_MODELVIEW);
    glPushMatrix();
    glLoadIdentity();
    // This projection maps eye z to depth -z.
    const double z = -discDepth;
    glColor4ub(r, g, b, 255);
    glBegin(GL_TRIANGLE_FAN);
    glVertex3d(wx, wy, z);
    // Steps of 15 degrees; the 25th rim point repeats the first to close the fan.
    for (int i = 0; i <= 24; ++i) {
        const double angle = i * 2.0 * kPi / 24.0;
        glVertex3d(wx + radius * std::cos(angle), wy + radius * std::sin(angle), z);
    }
    glEnd();
    glMatrixMode(GL_PROJECTION);
    glPopMatrix();
    glMatrixMode(GL_MODELVIEW);
    glPopMatrix();
    // Only the depth function goes back to what it was. Depth testing is left on in every case
    // where a disc was drawn, so a caller that had it off must disable it again.
    glEnable(GL_DEPTH_TEST);
    glDepthFunc(static_cast<GLenum>(savedDepthFunc));
}

void viewDrawDirectionArrows(const ToolpathView& view, float distance, int height)
{
    if (view.path.directionArrows.empty() || height <= 0)
        return;
    const double s = unitsPerPixel(distance, height);
    glDisable(GL_LIGHTING);
    glLineWidth(2.0f);
    glBegin(GL_LINES);
    for (const DirectionArrow& arrow : view.path.directionArrows) {
        // The retract flag outranks the kind: a retract arrow of kind 0 follows showRetract, not
        // showRapid. Kinds other than 0 and 1 count as arcs.
        bool shown;
        if (arrow.retract != 0)
            shown = view.styles.showRetract;
        else if (arrow.kind == 0)
            shown = view.styles.showRapid;
        else if (arrow.kind == 1)
            shown = view.styles.showFeed;
        else
            shown = view.styles.showArc;
        if (!shown)
            continue;
        glColor4ub(arrow.r, arrow.g, arrow.b, 255);
        arrowHead(arrow.position, arrow.direction, s);
    }
    glEnd();
    glLineWidth(1.0f);
}

void viewDrawHighlightArrows(const std::vector<PathVertex>& highlight, bool sampling, float distance, int height)
{
    const std::size_t segments = highlight.size() / 2;
    if (segments == 0 || height <= 0)
        return;
    const double s = unitsPerPixel(distance, height);
    // Thins out very long lists when sampling: 250000 segments give a step of 2 and 125000
    // candidates, while anything below 200000 keeps a step of 1.
    const std::size_t step = sampling ? std::max<std::size_t>(1, segments / 100000) : 1;
    glDisable(GL_LIGHTING);
    glLineWidth(2.0f);
    glBegin(GL_LINES);
    for (std::size_t i = 0; i < segments; i += step) {
        const PathVertex& a = highlight[2 * i];
        const PathVertex& b = highlight[2 * i + 1];
        const double d[3] = {static_cast<double>(b.x) - a.x, static_cast<double>(b.y) - a.y,
                             static_cast<double>(b.z) - a.z};
        const double length = std::sqrt(d[0] * d[0] + d[1] * d[1] + d[2] * d[2]);
        // Segments of up to 15 pixels, one and a half arrow lengths, get no arrow, since the head
        // would cover them. With s above 0 this also keeps zero lengths out of the division below.
        if (length <= 1.5 * 10.0 * s)
            continue;
        const float dir[3] = {static_cast<float>(d[0] / length), static_cast<float>(d[1] / length),
                              static_cast<float>(d[2] / length)};
        // Puts the head around the middle: on a segment of 100 pixels the tip is at 58 and the
        // strokes end level with 48.
        const float tip[3] = {static_cast<float>(a.x + 0.58 * d[0]), static_cast<float>(a.y + 0.58 * d[1]),
                              static_cast<float>(a.z + 0.58 * d[2])};
        glColor4ub(a.r, a.g, a.b, 255);
        arrowHead(tip, dir, s);
    }
    glEnd();
    glLineWidth(1.0f);
}

// Needs a current GL context with the buffer entries loaded; tp_render checks both and holds the
// view's mutex, because drawing changes buffer names and dirty flags in the view.
void renderFrame(ToolpathView& view, int width, int height, float angleY, float angleX, float angleZ, float distance,
                 const float target[3])
{
    HostGlState host;
    host.save();
    drawFrame(view, width, height, angleY, angleX, angleZ, distance, target);
    host.restore();
}

} // namespace velmo
