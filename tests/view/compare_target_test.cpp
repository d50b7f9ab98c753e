// The compare target the view takes from its flagged machine meshes: when it uploads, what it keys
// the upload by, and what turns the stock's compare off.
#include <GL/gl.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <vector>

#include "gpu/dexel/dexel_stock.h"
#include "gpu/gl/gl_entries.h"
#include "testing/view_fixture.h"
#include "velmo_toolpath.h"
#include "view/compare_target.h"
#include "view/toolpath_view.h"

namespace {

constexpr int kSize = 32;
constexpr float kIdentity[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};

class CompareTargetTest : public velmo::test::ViewTest {
protected:
    CompareTargetTest() : ViewTest(kSize) {}
    void SetUp() override
    {
        ViewTest::SetUp();
        if (HasFatalFailure())
            return;
        createStock();
        tp_set_compare_mode(view, 1);
    }
    void TearDown() override
    {
        if (gl && gl->valid())
            gl->makeCurrent();
        tp_attach_dexel(view, nullptr);
        tp_dexel_destroy(stock);
        ViewTest::TearDown();
    }
    void createStock()
    {
        stock = tp_dexel_create();
        ASSERT_NE(stock, nullptr);
        const float min[3] = {0, 0, 0};
        const float max[3] = {10, 10, 5};
        ASSERT_EQ(tp_dexel_initialize(stock, min, max, 1.0f), 1);
        tp_attach_dexel(view, stock);
    }
    // A flat square of two triangles at machine height z, plus extra loose vertices.
    int addPlane(float z, int extra = 0)
    {
        std::vector<MeshInputVertex> v = {{-1, -1, z, 0, 0, 1}, {11, -1, z, 0, 0, 1}, {11, 11, z, 0, 0, 1},
                                          {-1, -1, z, 0, 0, 1}, {11, 11, z, 0, 0, 1}, {-1, 11, z, 0, 0, 1}};
        for (int i = 0; i < extra; ++i)
            v.push_back({0, 0, z, 0, 0, 1});
        return tp_add_machine_mesh(view, v.data(), v.size(), 0x808080ffu);
    }
    GLint targetBytes()
    {
        if (!stock->targetTriangleBuffer)
            return 0;
        GLint size = 0;
        velmo::glApi.bindBuffer(GL_SHADER_STORAGE_BUFFER, stock->targetTriangleBuffer.get());
        glGetBufferParameteriv(GL_SHADER_STORAGE_BUFFER, GL_BUFFER_SIZE, &size);
        velmo::glApi.bindBuffer(GL_SHADER_STORAGE_BUFFER, 0);
        return size;
    }
    void render() { tp_render(view, kSize, kSize, 0, 0, 0, 100.0f, 0, 0, 0); }
    std::int32_t active()
    {
        std::int32_t s[5] = {};
        tp_stock_compare_state(view, s);
        return s[2];
    }

    DexelStock* stock = nullptr;
};

TEST_F(CompareTargetTest, UploadsWhenTheFlaggedMeshesChangeAndOnlyThen)
{
    ASSERT_EQ(addPlane(3.0f), 0);
    tp_set_machine_compare(view, 0, kIdentity);
    render();
    EXPECT_EQ(active(), 1);
    EXPECT_TRUE(view->compare.targetUploaded);
    EXPECT_EQ(stock->targetGeneration, 1u);
    EXPECT_EQ(targetBytes(), 2 * 48);

    // The same mesh flagged again: nothing uploads, the compare stays on.
    tp_set_machine_compare(view, 0, kIdentity);
    render();
    render();
    EXPECT_EQ(stock->targetGeneration, 1u);
    EXPECT_EQ(active(), 1);

    // A moved compare transform uploads again.
    float moved[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, -0.5f, 0, 0, 0, 1};
    tp_set_machine_compare(view, 0, moved);
    render();
    EXPECT_EQ(stock->targetGeneration, 2u);

    // A mesh cleared and added again with the same vertex count is a new mesh, wherever its
    // vertices landed.
    tp_clear_machine_meshes(view);
    ASSERT_EQ(addPlane(3.0f), 0);
    tp_set_machine_compare(view, 0, moved);
    render();
    EXPECT_EQ(stock->targetGeneration, 3u);
    EXPECT_EQ(active(), 1);
}

TEST_F(CompareTargetTest, StockMadeAgainGetsTheTarget)
{
    ASSERT_EQ(addPlane(3.0f), 0);
    tp_set_machine_compare(view, 0, kIdentity);
    render();
    ASSERT_EQ(active(), 1);
    // A new stock may take the freed one's address; its key must still differ.
    tp_attach_dexel(view, nullptr);
    tp_dexel_destroy(stock);
    createStock();
    render();
    EXPECT_EQ(stock->targetGeneration, 1u);
    EXPECT_TRUE(stock->targetTriangleBuffer);
    EXPECT_EQ(active(), 1);
}

TEST_F(CompareTargetTest, MeshesOfTwoVerticesAreIgnoredAndATrailingPartTriangleDropped)
{
    const MeshInputVertex two[2] = {{0, 0, 0, 0, 0, 1}, {1, 0, 0, 0, 0, 1}};
    ASSERT_EQ(tp_add_machine_mesh(view, two, 2, 0xffffffffu), 0);
    tp_set_machine_compare(view, 0, kIdentity);
    render();
    EXPECT_EQ(active(), 0);
    EXPECT_FALSE(view->compare.targetUploaded);
    EXPECT_EQ(stock->targetGeneration, 0u);

    ASSERT_EQ(addPlane(3.0f, 2), 1); // 8 vertices: two triangles and two left over
    tp_set_machine_compare(view, 1, kIdentity);
    render();
    EXPECT_EQ(active(), 1);
    EXPECT_EQ(targetBytes(), 2 * 48);
}

TEST_F(CompareTargetTest, UnusableStyleOrModeKeepsTheCompareOff)
{
    ASSERT_EQ(addPlane(3.0f), 0);
    tp_set_machine_compare(view, 0, kIdentity);
    render();
    ASSERT_EQ(active(), 1);
    const float inf = std::numeric_limits<float>::infinity();
    const float styles[][2] = {{-0.05f, 0.5f},
                               {0.05f, -0.5f},
                               {inf, 0.5f},
                               {0.05f, inf},
                               {std::numeric_limits<float>::quiet_NaN(), 0.5f}};
    for (const auto& s : styles) {
        // Straight into the view: the setter already refuses non-finite values.
        view->compare.style.tolerance = s[0];
        view->compare.style.coarse = s[1];
        render();
        EXPECT_EQ(active(), 0) << s[0] << " " << s[1];
        EXPECT_EQ(glGetError(), GLenum(GL_NO_ERROR));
    }
    view->compare.style.tolerance = 0.05f;
    view->compare.style.coarse = 0.5f;
    render();
    EXPECT_EQ(active(), 1);
    tp_set_compare_mode(view, 0);
    render();
    EXPECT_EQ(active(), 0);
    tp_set_compare_mode(view, 1);
    tp_set_machine_compare(view, 0, nullptr);
    render();
    EXPECT_EQ(active(), 0);
    EXPECT_FALSE(view->compare.targetUploaded);
}

TEST_F(CompareTargetTest, FailedUploadIsNotTriedAgainUntilTheKeyChanges)
{
    ASSERT_EQ(addPlane(3.0f), 0);
    // Vertices the host could not give: every triangle of the mesh is dropped and the upload fails.
    for (auto& v : view->machines.machineMeshes[0].vertices)
        v.position[0] = std::numeric_limits<float>::quiet_NaN();
    tp_set_machine_compare(view, 0, kIdentity);
    render();
    render();
    EXPECT_EQ(stock->targetGeneration, 1u);
    EXPECT_FALSE(view->compare.targetUploaded);
    EXPECT_FALSE(stock->targetTriangleBuffer);
    EXPECT_EQ(active(), 0);
}

} // namespace
