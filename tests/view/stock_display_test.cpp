// Stock display: the point cloud against a CPU model of its id map and against the GL buffer read
// back after every frame, mesh chunks and their uploads, one-sided lighting, translucency, and the
// voxel and triangle-solid engines' dirty chunks handed to the view and found in the pixels.
#include <GL/gl.h>
#include <GL/glext.h>

#include <array>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <map>
#include <random>
#include <vector>

#include "testing/view_fixture.h"
#include "view/toolpath_view.h"
#include "velmo_mesh_engine.h"
#include "velmo_stock_engine.h"
#include "view/frame_render.h"

namespace {

constexpr int kSize = 64;

class StockDisplayTest : public velmo::test::ViewTest {
protected:
    StockDisplayTest() : ViewTest(kSize) {}
    // Front view of the stored frame: 100 units over the frame height, centred at the origin.
    void render(float distance = 100.0f) { tp_render(view, kSize, kSize, 0, 0, 0, distance, 0, 0, 0); }

    // The first count points of the point buffer.
    std::vector<PathVertex> pointBuffer(std::size_t count) const
    {
        std::vector<PathVertex> out(count);
        if (count == 0)
            return out;
        glBindBuffer(GL_ARRAY_BUFFER, view->stock.surface.buffer);
        glGetBufferSubData(GL_ARRAY_BUFFER, 0, static_cast<GLsizeiptr>(count * sizeof(PathVertex)), out.data());
        glBindBuffer(GL_ARRAY_BUFFER, 0);
        return out;
    }
};

bool samePoint(const PathVertex& a, const PathVertex& b)
{
    return a.x == b.x && a.y == b.y && a.z == b.z && a.r == b.r && a.g == b.g && a.b == b.b && a.a == b.a;
}

TEST_F(StockDisplayTest, PointCloudFollowsAnIdMapModelAndTheBufferFollowsTheList)
{
    std::mt19937 rng(77);
    struct ModelPoint {
        float x, y, z; // machine frame
        std::array<std::uint8_t, 4> color;
    };
    std::map<std::uint64_t, ModelPoint> model;
    // Start from a cloud with ids.
    std::vector<std::uint64_t> ids;
    std::vector<float> coords;
    for (std::uint64_t i = 0; i < 300; ++i) {
        ids.push_back(1000 + 3 * i);
        for (int c = 0; c < 3; ++c)
            coords.push_back(static_cast<float>(rng() % 100) - 50.0f);
        model[ids.back()] = {coords[3 * i], coords[3 * i + 1], coords[3 * i + 2], {10, 20, 30, 255}};
    }
    ASSERT_EQ(tp_set_stock_surface_ids(view, ids.data(), coords.data(), ids.size(), 1.0f, 0x0A141EFF), 1);
    std::uint64_t capacityBefore = 0;
    for (int round = 0; round < 40; ++round) {
        // A random batch: updates of existing ids, new ids, removals of existing and absent ids.
        const std::size_t n = rng() % 60;
        std::vector<std::uint64_t> bIds(n);
        std::vector<float> bPts(3 * n);
        std::vector<std::uint8_t> bFlags(n);
        for (std::size_t i = 0; i < n; ++i) {
            bIds[i] = 1000 + rng() % 1500;
            bFlags[i] = static_cast<std::uint8_t>(rng() % 3 != 0);
            for (int c = 0; c < 3; ++c)
                bPts[3 * i + c] = static_cast<float>(rng() % 1000) / 10.0f;
        }
        // The colour of every point written is that of the first point before the call.
        std::array<std::uint8_t, 4> color{205, 155, 45, 255};
        if (!view->stock.surface.points.empty()) {
            const PathVertex& f = view->stock.surface.points.front();
            color = {f.r, f.g, f.b, f.a};
        }
        for (std::size_t i = 0; i < n; ++i) {
            if (bFlags[i] != 0)
                model[bIds[i]] = {bPts[3 * i], bPts[3 * i + 1], bPts[3 * i + 2], color};
            else
                model.erase(bIds[i]);
        }
        ASSERT_EQ(tp_update_stock_surface(view, bIds.data(), bPts.data(), bFlags.data(), n), 1);

        const StockSurface& s = view->stock.surface;
        ASSERT_EQ(s.points.size(), model.size());
        ASSERT_EQ(s.ids.size(), model.size());
        ASSERT_EQ(s.index.size(), model.size());
        for (std::size_t k = 0; k < s.points.size(); ++k) {
            const auto it = model.find(s.ids[k]);
            ASSERT_NE(it, model.end());
            ASSERT_EQ(s.index.at(s.ids[k]), k);
            const ModelPoint& m = it->second;
            const PathVertex expected{m.x, m.z, -m.y, m.color[0], m.color[1], m.color[2], m.color[3]};
            ASSERT_TRUE(samePoint(s.points[k], expected)) << "round " << round << " point " << k;
        }
        render();
        ASSERT_TRUE(std::equal(s.points.begin(), s.points.end(), pointBuffer(s.points.size()).begin(), samePoint))
            << "round " << round;
        EXPECT_GE(s.capacity, capacityBefore);
        capacityBefore = s.capacity;
    }
    // Growth beyond the buffer: a full upload into a larger buffer.
    std::vector<std::uint64_t> more(5000);
    std::vector<float> morePts(3 * more.size(), 1.0f);
    std::vector<std::uint8_t> moreFlags(more.size(), 1);
    for (std::size_t i = 0; i < more.size(); ++i)
        more[i] = 100000 + i;
    ASSERT_EQ(tp_update_stock_surface(view, more.data(), morePts.data(), moreFlags.data(), more.size()), 1);
    render();
    const StockSurface& s = view->stock.surface;
    EXPECT_GE(s.capacity, s.points.size());
    EXPECT_TRUE(std::equal(s.points.begin(), s.points.end(), pointBuffer(s.points.size()).begin(), samePoint));
}

TEST_F(StockDisplayTest, RemovalsDirtyOnlyFromTheRemovedSlot)
{
    const std::uint64_t ids[4] = {7, 8, 9, 10};
    const float pts[12] = {0, 0, 0, 1, 0, 0, 2, 0, 0, 3, 0, 0};
    ASSERT_EQ(tp_set_stock_surface_ids(view, ids, pts, 4, 1.0f, 0xFFFFFFFF), 1);
    render();
    const std::uint8_t off = 0;
    const std::uint64_t before = velmo::viewUploadCounters.stockPointBytes;
    // The last point: nothing to upload.
    ASSERT_EQ(tp_update_stock_surface(view, &ids[3], pts, &off, 1), 1);
    EXPECT_TRUE(view->stock.surface.dirtySlots.empty());
    render();
    EXPECT_EQ(velmo::viewUploadCounters.stockPointBytes, before);
    // The first point: the last moves into slot 0, which alone is uploaded.
    ASSERT_EQ(tp_update_stock_surface(view, &ids[0], pts, &off, 1), 1);
    EXPECT_EQ(view->stock.surface.dirtySlots, std::vector<std::uint64_t>{0});
    EXPECT_EQ(view->stock.surface.ids[0], 9u);
    render();
    EXPECT_EQ(velmo::viewUploadCounters.stockPointBytes, before + sizeof(PathVertex));
    // Absent ids and empty calls change nothing and succeed.
    const std::uint64_t absent = 12345;
    EXPECT_EQ(tp_update_stock_surface(view, &absent, pts, &off, 1), 1);
    EXPECT_EQ(tp_update_stock_surface(view, nullptr, nullptr, nullptr, 0), 1);
    EXPECT_EQ(view->stock.surface.points.size(), 2u);
    EXPECT_EQ(tp_update_stock_surface(view, nullptr, pts, &off, 1), 0);
}

TEST_F(StockDisplayTest, SurfaceSetUpChecksAndBounds)
{
    const float pts[6] = {1, 2, 3, 4, 5, 6};
    ASSERT_EQ(tp_set_stock_surface(view, pts, 2, 0.5f, 0x112233FF), 1);
    EXPECT_EQ(view->stock.surface.ids[1], 1u);
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    for (const float size : {0.0f, -1.0f, nan, inf})
        EXPECT_EQ(tp_set_stock_surface(view, pts, 1, size, 0), 0) << size;
    EXPECT_EQ(tp_set_stock_surface(view, nullptr, 1, 1.0f, 0), 0);
    EXPECT_EQ(tp_set_stock_surface_ids(view, nullptr, pts, 1, 1.0f, 0), 0);
    EXPECT_EQ(view->stock.surface.points.size(), 2u);
    EXPECT_FLOAT_EQ(view->stock.surface.pointSize, 0.5f);
    // Stored (x, z, -y); the bounds grow by finite points only.
    EXPECT_FLOAT_EQ(view->stock.surface.points[1].y, 6.0f);
    EXPECT_FLOAT_EQ(view->stock.surface.points[1].z, -5.0f);
    const float odd[6] = {inf, 0, 0, 100, 200, nan};
    ASSERT_EQ(tp_set_stock_surface(view, odd, 2, 1.0f, 0), 1);
    float bounds[6];
    tp_bounds(view, bounds);
    for (const float b : bounds)
        EXPECT_TRUE(std::isfinite(b));
    EXPECT_LE(bounds[3], 4.0f); // x of the finite points only
    // Repeated ids: the last index wins.
    const std::uint64_t ids[3] = {5, 6, 5};
    const float three[9] = {0, 0, 0, 1, 1, 1, 2, 2, 2};
    ASSERT_EQ(tp_set_stock_surface_ids(view, ids, three, 3, 1.0f, 0), 1);
    EXPECT_EQ(view->stock.surface.index.at(5), 2u);
}

// A square of two triangles in the machine XZ plane at y = 0 facing -y (towards the front camera),
// from (x0, z0) to (x1, z1); in the stored frame it lies in z = 0 facing +z.
std::vector<MeshInputVertex> square(float x0, float z0, float x1, float z1, bool backFacing = false)
{
    const float ny = backFacing ? 1.0f : -1.0f;
    std::vector<MeshInputVertex> v = {{x0, 0, z0, 0, ny, 0}, {x1, 0, z0, 0, ny, 0}, {x1, 0, z1, 0, ny, 0},
                                      {x0, 0, z0, 0, ny, 0}, {x1, 0, z1, 0, ny, 0}, {x0, 0, z1, 0, ny, 0}};
    if (backFacing) {
        std::swap(v[1], v[2]);
        std::swap(v[4], v[5]);
    }
    return v;
}

TEST_F(StockDisplayTest, ChunksHideTheSingleMeshAndUploadOnlyWhenDirty)
{
    const auto left = square(-40, -10, -10, 10);
    const auto right = square(10, -10, 40, 10);
    ASSERT_EQ(tp_set_stock_mesh(view, left.data(), left.size(), 0xFF0000FF), 1);
    render();
    // Left square at pixel x 6..25 (100 units over 64 pixels), right at 38..57.
    EXPECT_GT(gl->pixel(16, 32)[0], 100);
    const std::uint64_t uploads0 = velmo::viewUploadCounters.stockMeshUploads;
    ASSERT_EQ(tp_update_stock_mesh_chunk(view, 11, right.data(), right.size(), 0x00FF00FF), 1);
    ASSERT_EQ(tp_update_stock_mesh_chunk(view, 12, nullptr, 0, 0x00FF00FF), 1); // stays, empty
    render();
    EXPECT_EQ(velmo::viewUploadCounters.stockMeshUploads, uploads0 + 1);
    EXPECT_LT(gl->pixel(16, 32)[0], 40);  // the single mesh is hidden while chunks exist
    EXPECT_GT(gl->pixel(48, 32)[1], 100); // the chunk is drawn
    render();
    EXPECT_EQ(velmo::viewUploadCounters.stockMeshUploads, uploads0 + 1);
    ASSERT_EQ(tp_update_stock_mesh_chunk(view, 11, left.data(), left.size(), 0x0000FFFF), 1);
    render();
    EXPECT_EQ(velmo::viewUploadCounters.stockMeshUploads, uploads0 + 2);
    EXPECT_GT(gl->pixel(16, 32)[2], 100);
    EXPECT_LT(gl->pixel(48, 32)[1], 40);
    // Rejected updates leave the chunk as it was.
    EXPECT_EQ(tp_update_stock_mesh_chunk(view, 11, nullptr, 3, 0), 0);
    EXPECT_EQ(view->stock.chunks.at(11).vertices.size(), 6u);
    tp_clear_stock_mesh_chunks(view);
    EXPECT_TRUE(view->stock.chunks.empty());
    render();
    EXPECT_GT(gl->pixel(16, 32)[0], 100); // the single mesh again
    tp_set_stock_visible(view, 0);
    render();
    EXPECT_LT(gl->pixel(16, 32)[0], 40);
}

TEST_F(StockDisplayTest, LightingIsOneSided)
{
    // A back-facing square whose normal points at the light: with one-sided lighting it is lit by
    // its own normal, N.L = 1 / |(0.25, 0.5, 1)| = 0.873, plus the global ambient 0.2:
    // 0.5 x 1.073 x 255 = 137. Two-sided lighting would turn the normal away (0.2 x 0.5 x 255 = 26).
    auto back = square(-30, -30, 30, 30, true);
    for (auto& v : back)
        v.ny = -1.0f;
    ASSERT_EQ(tp_update_stock_mesh_chunk(view, 1, back.data(), back.size(), 0x808080FF), 1);
    render();
    const auto p = gl->pixel(32, 32);
    EXPECT_NEAR(p[0], 137, 4);
}

TEST_F(StockDisplayTest, TranslucencyLooksPastEmptyLists)
{
    const auto sq = square(-10, -10, 10, 10);
    EXPECT_FALSE(velmo::viewStockTranslucent(*view));
    const float pts[3] = {0, 0, 0};
    ASSERT_EQ(tp_set_stock_surface(view, pts, 1, 1.0f, 0xFFFFFF80), 1);
    EXPECT_TRUE(velmo::viewStockTranslucent(*view));
    ASSERT_EQ(tp_set_stock_mesh(view, nullptr, 0, 0), 1); // an empty single mesh: the points decide
    EXPECT_TRUE(velmo::viewStockTranslucent(*view));
    ASSERT_EQ(tp_set_stock_mesh(view, sq.data(), sq.size(), 0xFFFFFFFF), 1);
    EXPECT_FALSE(velmo::viewStockTranslucent(*view));
    ASSERT_EQ(tp_update_stock_mesh_chunk(view, 1, nullptr, 0, 0), 1);
    ASSERT_EQ(tp_update_stock_mesh_chunk(view, 2, sq.data(), sq.size(), 0xFFFFFF40), 1);
    EXPECT_TRUE(velmo::viewStockTranslucent(*view));
    ASSERT_EQ(tp_update_stock_mesh_chunk(view, 2, nullptr, 0, 0), 1);
    EXPECT_FALSE(velmo::viewStockTranslucent(*view)); // only empty chunks
}

TEST_F(StockDisplayTest, VoxelEngineChunksShowTheCutHole)
{
    StockEngine* engine = stock_create();
    ASSERT_NE(engine, nullptr);
    const double lo[3] = {-30, -30, -30};
    const double hi[3] = {30, 30, 30};
    ASSERT_EQ(stock_initialize_box(engine, lo, hi, 1.0), 1);
    ASSERT_EQ(stock_define_cutter(engine, 1, 0, 20.0, 100.0), 1);
    // A flat cutter plunged through the whole box along machine y would need an oriented cut; the
    // front camera looks along the machine y axis, so cut a hole along z and look from above.
    const double p0[3] = {0, 0, -40};
    const double p1[3] = {0, 0, -40};
    EXPECT_GT(stock_remove_linear(engine, 1, p0, p1), 0);
    std::vector<std::uint64_t> ids(static_cast<std::size_t>(stock_dirty_mesh_chunks(engine, nullptr, 0)));
    ASSERT_FALSE(ids.empty());
    ASSERT_EQ(stock_dirty_mesh_chunks(engine, ids.data(), ids.size()), static_cast<std::int64_t>(ids.size()));
    for (const std::uint64_t id : ids) {
        const std::int64_t n = stock_mesh_chunk(engine, id, nullptr, 0);
        std::vector<float> vertices(static_cast<std::size_t>(6 * n));
        ASSERT_EQ(stock_mesh_chunk(engine, id, vertices.data(), static_cast<std::size_t>(n)), n);
        ASSERT_EQ(tp_update_stock_mesh_chunk(view, id, reinterpret_cast<const MeshInputVertex*>(vertices.data()),
                                             static_cast<std::uint64_t>(n), 0xC0C0C0FF),
                  1);
    }
    stock_destroy(engine);
    // From above (stored +y): angle about X of 90 degrees turns the stored y axis towards the viewer.
    tp_render(view, kSize, kSize, 0, 90, 0, 100, 0, 0, 0);
    // The 20-unit hole at the centre shows the background; the stock top around it is lit.
    const auto centre = gl->pixel(32, 32);
    const auto side = gl->pixel(32 + 15, 32);
    EXPECT_LT(centre[0], 40) << "hole";
    EXPECT_GT(side[0], 100) << "stock top";
}

TEST_F(StockDisplayTest, TriangleSolidChunksShowTheCutHole)
{
    MeshEngine* engine = mesh_create();
    ASSERT_NE(engine, nullptr);
    const double a = 30.0;
    const double positions[24] = {-a, -a, -a, a, -a, -a, a, a, -a, -a, a, -a,
                                  -a, -a, a,  a, -a, a,  a, a, a,  -a, a, a};
    const std::uint64_t triangles[36] = {0, 2, 1, 0, 3, 2, 4, 5, 6, 4, 6, 7, 0, 1, 5, 0, 5, 4,
                                         1, 2, 6, 1, 6, 5, 2, 3, 7, 2, 7, 6, 3, 0, 4, 3, 4, 7};
    ASSERT_EQ(mesh_set_stock(engine, positions, 8, triangles, 12, nullptr, 0.1), 1) << mesh_error(engine);
    ASSERT_EQ(mesh_define_cutter(engine, 1, 0, 20.0, 100.0), 1);
    // A flat cutter standing through the whole box along machine z leaves a round hole.
    MeshMotionRecord r{};
    r.endParam = 1.0;
    r.start[2] = r.end[2] = -40.0;
    r.axis[2] = 1.0;
    r.cutterId = 1;
    ASSERT_EQ(mesh_remove_batch(engine, &r, 1, nullptr), 1) << mesh_error(engine);
    std::size_t count = 0;
    ASSERT_EQ(mesh_chunk_count(engine, 1, &count), 1);
    ASSERT_GT(count, 0u);
    for (std::size_t i = 0; i < count; ++i) {
        std::uint64_t id = 0;
        std::size_t n = 0;
        ASSERT_EQ(mesh_chunk_info(engine, i, &id, &n), 1);
        std::vector<float> vertices(6 * n);
        ASSERT_EQ(mesh_chunk_copy(engine, id, vertices.data(), n), 1);
        ASSERT_EQ(tp_update_stock_mesh_chunk(view, id, reinterpret_cast<const MeshInputVertex*>(vertices.data()), n,
                                             0xC0C0C0FF),
                  1);
    }
    mesh_destroy(engine);
    tp_render(view, kSize, kSize, 0, 90, 0, 100, 0, 0, 0);
    const auto centre = gl->pixel(32, 32);
    const auto side = gl->pixel(32 + 15, 32);
    EXPECT_LT(centre[0], 40) << "hole";
    EXPECT_GT(side[0], 100) << "stock top";
}

} // namespace
