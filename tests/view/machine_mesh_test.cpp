// Machine meshes: host transforms, feature lines of known solids and hinges, the export checks and
// the lit drawing read back from a frame.
#include <GL/gl.h>

#include <array>
#include <cmath>
#include <cstdlib>
#include <vector>

#include "testing/gl_fixture.h"
#include "view/toolpath_view.h"
#include "view/machine_mesh.h"

namespace {

MeshVertex vertex(double x, double y, double z)
{
    MeshVertex v;
    v.position[0] = static_cast<float>(x);
    v.position[1] = static_cast<float>(y);
    v.position[2] = static_cast<float>(z);
    v.color[0] = 200;
    v.color[1] = 100;
    v.color[2] = 50;
    v.color[3] = 255;
    return v;
}

std::vector<MeshVertex> unitCube()
{
    const double c[8][3] = {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}, {0, 0, 1}, {1, 0, 1}, {1, 1, 1}, {0, 1, 1}};
    const int faces[6][4] = {{0, 3, 2, 1}, {4, 5, 6, 7}, {0, 1, 5, 4}, {2, 3, 7, 6}, {1, 2, 6, 5}, {0, 4, 7, 3}};
    std::vector<MeshVertex> out;
    for (const auto& f : faces) {
        for (const int k : {f[0], f[1], f[2], f[0], f[2], f[3]})
            out.push_back(vertex(c[k][0], c[k][1], c[k][2]));
    }
    return out;
}

// Two triangles sharing the edge along x, the second turned up by angle degrees from the first's plane.
std::vector<MeshVertex> hinge(double degrees)
{
    const double a = degrees * 3.141592653589793 / 180.0;
    return {vertex(0, 0, 0), vertex(1, 0, 0), vertex(0.5, 1, 0),
            vertex(1, 0, 0), vertex(0, 0, 0), vertex(0.5, -std::cos(a), std::sin(a))};
}

std::size_t lineCount(const std::vector<MeshVertex>& vertices, bool boundary)
{
    FeatureLines lines;
    velmo::viewExtractFeatureLines(vertices.data(), vertices.size(), lines, boundary);
    EXPECT_EQ(lines.vertices.size() % 2, 0u);
    return lines.vertices.size() / 2;
}

TEST(FeatureLines, CubeGivesItsTwelveEdgesAndNoDiagonals)
{
    const auto cube = unitCube();
    ASSERT_EQ(cube.size(), 36u);
    FeatureLines lines;
    velmo::viewExtractFeatureLines(cube.data(), cube.size(), lines, true);
    ASSERT_EQ(lines.vertices.size(), 24u);
    for (std::size_t i = 0; i < lines.vertices.size(); i += 2) {
        const PathVertex& a = lines.vertices[i];
        const PathVertex& b = lines.vertices[i + 1];
        const int differing = (a.x != b.x) + (a.y != b.y) + (a.z != b.z);
        EXPECT_EQ(differing, 1); // an edge of the cube, never a face diagonal
        EXPECT_EQ(a.r, 36);      // 200 x 0.18, truncated
        EXPECT_EQ(a.g, 18);
        EXPECT_EQ(a.b, 9);
        EXPECT_EQ(a.a, 255);
    }
    EXPECT_TRUE(lines.dirty);
}

TEST(FeatureLines, DihedralThresholdLiesAtThirtyDegrees)
{
    // Sharp edges only (boundary off): the hinge's shared edge.
    EXPECT_EQ(lineCount(hinge(0), false), 0u);
    EXPECT_EQ(lineCount(hinge(20), false), 0u);
    EXPECT_EQ(lineCount(hinge(29), false), 0u);
    EXPECT_EQ(lineCount(hinge(31), false), 1u);
    EXPECT_EQ(lineCount(hinge(40), false), 1u);
    EXPECT_EQ(lineCount(hinge(90), false), 1u);
    // With boundary edges, the four open edges too.
    EXPECT_EQ(lineCount(hinge(20), true), 4u);
    EXPECT_EQ(lineCount(hinge(40), true), 5u);
}

TEST(FeatureLines, SingleAndDegenerateTriangles)
{
    const std::vector<MeshVertex> one = {vertex(0, 0, 0), vertex(1, 0, 0), vertex(0, 1, 0)};
    EXPECT_EQ(lineCount(one, true), 3u);
    EXPECT_EQ(lineCount(one, false), 0u);
    // Collinear corners, corners within one quantum and a trailing incomplete triangle add nothing.
    EXPECT_EQ(lineCount({vertex(0, 0, 0), vertex(1, 0, 0), vertex(2, 0, 0)}, true), 0u);
    EXPECT_EQ(lineCount({vertex(0, 0, 0), vertex(1e-9, 0, 0), vertex(0, 1e-9, 0)}, true), 0u);
    EXPECT_EQ(lineCount({vertex(0, 0, 0), vertex(1, 0, 0), vertex(0, 1, 0), vertex(5, 5, 5)}, true), 3u);
    EXPECT_EQ(lineCount({}, true), 0u);
    EXPECT_EQ(lineCount({vertex(0, 0, 0), vertex(NAN, 0, 0), vertex(0, 1, 0)}, true), 0u);
}

TEST(FeatureLines, EdgeKeyHashFollowsTheCombineRule)
{
    // Independent FNV-1a of one 64-bit integer, little-endian bytes.
    auto fnv = [](std::int64_t value) {
        std::uint64_t h = 0xcbf29ce484222325ull;
        const auto bits = static_cast<std::uint64_t>(value);
        for (int i = 0; i < 8; ++i) {
            h ^= (bits >> (8 * i)) & 0xFF;
            h *= 0x100000001b3ull;
        }
        return h;
    };
    const velmo::EdgeKey key{1, -2, 3, 40000000000ll, 5, 6};
    std::uint64_t h = 0;
    for (const auto v : key)
        h ^= fnv(v) + 0x9E3779B9ull + (h << 6) + (h >> 2);
    EXPECT_EQ(velmo::edgeKeyHash(key), h);
    EXPECT_NE(velmo::edgeKeyHash({0, 0, 0, 0, 0, 1}), velmo::edgeKeyHash({0, 0, 0, 0, 1, 0}));
}

TEST(HostMatrix, IdentityAndTranslationToTheStoredFrame)
{
    const float identity[12] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0};
    float out[16];
    velmo::hostMatrixToGl(identity, out);
    for (int i = 0; i < 16; ++i)
        EXPECT_EQ(out[i], velmo::kIdentityMatrix[i]) << i;

    const float move[12] = {1, 0, 0, 3, 0, 1, 0, 4, 0, 0, 1, 5};
    velmo::hostMatrixToGl(move, out);
    EXPECT_EQ(out[12], 3.0f);
    EXPECT_EQ(out[13], 5.0f);
    EXPECT_EQ(out[14], -4.0f);

    // A quarter turn about machine Z (x -> y): in the stored frame x goes to -z.
    const float turn[12] = {0, -1, 0, 0, 1, 0, 0, 0, 0, 0, 1, 0};
    velmo::hostMatrixToGl(turn, out);
    const float x[3] = {out[0], out[1], out[2]}; // image of stored +x
    EXPECT_EQ(x[0], 0.0f);
    EXPECT_EQ(x[1], 0.0f);
    EXPECT_EQ(x[2], -1.0f);
}

TEST(MachineMeshExports, ChecksAndEffects)
{
    ToolpathView* view = tp_create();
    ASSERT_NE(view, nullptr);
    EXPECT_EQ(tp_add_machine_mesh(nullptr, nullptr, 0, 0), -1);
    EXPECT_EQ(tp_add_machine_mesh(view, nullptr, 3, 0), -1);
    EXPECT_EQ(tp_add_machine_mesh(view, nullptr, 0, 0xFF0000FFu), 0);
    const MeshInputVertex tri[] = {{1, 2, 3, 0, 0, 1}, {4, 2, 3, 0, 0, 1}, {1, 5, 3, 0, 0, 1}};
    EXPECT_EQ(tp_add_machine_mesh(view, tri, 3, 0x11223344u), 1);
    ASSERT_EQ(view->machines.machineMeshes.size(), 2u);
    const MachineMesh& mesh = view->machines.machineMeshes[1];
    EXPECT_EQ(mesh.vertices[0].position[0], 1.0f); // (x, z, -y)
    EXPECT_EQ(mesh.vertices[0].position[1], 3.0f);
    EXPECT_EQ(mesh.vertices[0].position[2], -2.0f);
    EXPECT_EQ(mesh.vertices[0].normal[1], 1.0f);
    EXPECT_EQ(mesh.vertices[0].color[0], 0x11);
    EXPECT_EQ(mesh.vertices[0].color[3], 0x44);
    EXPECT_EQ(mesh.featureLines.vertices.size(), 6u);
    EXPECT_FALSE(mesh.selected);

    const float move[12] = {1, 0, 0, 3, 0, 1, 0, 4, 0, 0, 1, 5};
    tp_set_machine_transform(view, 2, move);
    tp_set_machine_transform(view, -1, move);
    tp_set_machine_transform(view, 1, nullptr);
    EXPECT_EQ(view->machines.machineMeshes[1].transform[12], 0.0f);
    tp_set_machine_transform(view, 1, move);
    EXPECT_EQ(view->machines.machineMeshes[1].transform[14], -4.0f);
    tp_set_machine_selected(view, 5, 1);
    tp_set_machine_selected(view, 1, 7);
    EXPECT_TRUE(view->machines.machineMeshes[1].selected);
    tp_set_machine_visible(view, 0);
    EXPECT_FALSE(view->machines.machineMeshesVisible);
    view->drawn.pickGridDirty = false;
    tp_set_fixture_transform(view, nullptr, 1);
    EXPECT_FALSE(view->machines.fixtureOn);
    tp_set_fixture_transform(view, move, 1);
    EXPECT_TRUE(view->machines.fixtureOn);
    EXPECT_TRUE(view->drawn.pickGridDirty);
    EXPECT_EQ(view->machines.fixtureMatrix[13], 5.0f);
    tp_clear_machine_meshes(view); // no context: only the list goes
    EXPECT_TRUE(view->machines.machineMeshes.empty());
    tp_clear_machine_meshes(nullptr);
    tp_destroy(view);
}

struct LightCase {
    float normal[3]; // machine frame, need not be unit length
    bool selected;
    std::array<int, 3> expected;
};

class MeshRender : public velmo::test::GlTest {
protected:
    MeshRender()
    {
        frameWidth = 128;
        frameHeight = 128;
    }
};

TEST_F(MeshRender, LightingFollowsTheFixedLightAndColourMaterial)
{
    // Colour c lit by light 0 from (0.25, 0.5, 1) with the default global ambient 0.2:
    // c x (0.2 + max(n . l, 0)) with l normalised, n in the stored frame.
    const double ln = std::sqrt(0.25 * 0.25 + 0.5 * 0.5 + 1.0);
    auto lit = [&](double c, double dot) {
        return static_cast<int>(std::lround(std::min(255.0, c * (0.2 + std::max(dot, 0.0)))));
    };
    const LightCase cases[] = {
        {{0, -1, 0}, false, {lit(100, 1 / ln), lit(150, 1 / ln), lit(50, 1 / ln)}},      // stored +z, at the eye
        {{0, -5, 0}, false, {lit(100, 1 / ln), lit(150, 1 / ln), lit(50, 1 / ln)}},      // normalised by GL
        {{0, 0, 1}, false, {lit(100, 0.5 / ln), lit(150, 0.5 / ln), lit(50, 0.5 / ln)}}, // stored +y
        {{0, -1, 0}, true, {lit(255, 1 / ln), lit(196, 1 / ln), lit(61, 1 / ln)}},       // selected colour
    };
    for (const LightCase& c : cases) {
        ToolpathView* view = tp_create();
        ASSERT_NE(view, nullptr);
        // A quad larger than the frame in the machine XZ plane, facing the front camera.
        std::vector<MeshInputVertex> quad;
        const float corners[6][2] = {{-200, -200}, {200, -200}, {200, 200}, {-200, -200}, {200, 200}, {-200, 200}};
        for (const auto& p : corners)
            quad.push_back({p[0], 0, p[1], c.normal[0], c.normal[1], c.normal[2]});
        ASSERT_EQ(tp_add_machine_mesh(view, quad.data(), quad.size(), 0x649632FFu), 0);
        tp_set_machine_selected(view, 0, c.selected ? 1 : 0);
        tp_render(view, 128, 128, 0, 0, 0, 100, 0, 0, 0);
        const auto p = gl->pixel(40, 70);
        for (int i = 0; i < 3; ++i)
            EXPECT_NEAR(p[i], c.expected[i], 2) << i << " selected " << c.selected;
        EXPECT_EQ(glGetError(), GLenum(GL_NO_ERROR));
        tp_destroy(view);
    }
}

TEST_F(MeshRender, FeatureLinesAndTransformsAreDrawnAndBuffersFilledOnce)
{
    ToolpathView* view = tp_create();
    ASSERT_NE(view, nullptr);
    // A 40 x 40 square facing the camera: its four boundary edges are dark lines.
    std::vector<MeshInputVertex> quad;
    const float corners[6][2] = {{-20, -20}, {20, -20}, {20, 20}, {-20, -20}, {20, 20}, {-20, 20}};
    for (const auto& p : corners)
        quad.push_back({p[0], 0, p[1], 0, -1, 0});
    ASSERT_EQ(tp_add_machine_mesh(view, quad.data(), quad.size(), 0xC8C8C8FFu), 0);
    tp_render(view, 128, 128, 0, 0, 0, 100, 0, 0, 0);
    const int edge = static_cast<int>(64 + 20 * 1.28); // right edge column
    int darkest = 255;
    for (int x = edge - 1; x <= edge + 1; ++x)
        darkest = std::min<int>(darkest, gl->pixel(x, 64)[0]);
    EXPECT_LE(darkest, 40); // 200 x 0.18 = 36
    EXPECT_GT(gl->pixel(64, 64)[0], 150);
    EXPECT_NE(view->machines.machineMeshes[0].buffer, 0u);
    EXPECT_FALSE(view->machines.machineMeshes[0].featureLines.dirty);

    // Machine translation +30 along x moves the square right; hidden meshes are not drawn.
    const float move[12] = {1, 0, 0, 30, 0, 1, 0, 0, 0, 0, 1, 0};
    tp_set_machine_transform(view, 0, move);
    tp_render(view, 128, 128, 0, 0, 0, 100, 0, 0, 0);
    EXPECT_LT(gl->pixel(64 - 10, 64)[0], 30);
    EXPECT_GT(gl->pixel(64 + 40, 64)[0], 150);
    tp_set_machine_visible(view, 0);
    tp_render(view, 128, 128, 0, 0, 0, 100, 0, 0, 0);
    EXPECT_LT(gl->pixel(64 + 40, 64)[0], 30);

    const GLuint buffer = view->machines.machineMeshes[0].buffer;
    const GLuint lines = view->machines.machineMeshes[0].featureLines.buffer;
    tp_clear_machine_meshes(view);
    EXPECT_FALSE(glIsBuffer(buffer));
    EXPECT_FALSE(glIsBuffer(lines));
    tp_destroy(view);
}

} // namespace
