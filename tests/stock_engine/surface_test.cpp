// Surface voxels, the blocky mesh, pending changes and dirty chunks.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "stock_engine/stock_engine.h"
#include "velmo_stock_engine.h"

namespace {

// Drives the stock engine through its C interface on small boxes and checks the surface it reports
// after each cut. An Engine owns one handle for its scope, and box has to fill it before the
// cutter and surface calls have stock to work on. A cut is a cutter definition followed by a sweep
// whose start and end are the same voxel centre, so that it takes out one voxel. The queries
// return the full count whatever the buffer holds. Pending changes and dirty chunks are used up
// only by a copy that had room for all of them.
struct Engine {
    StockEngine* h = stock_create();
    ~Engine() { stock_destroy(h); }
    void box(double x, double y, double z, double voxel = 1.0)
    {
        const double lo[3] = {0, 0, 0}, hi[3] = {x, y, z};
        // A failed ASSERT leaves only this helper, and the calling test carries on.
        ASSERT_EQ(stock_initialize_box(h, lo, hi, voxel), 1);
    }
};

} // namespace

TEST(StockSurface, FullBoxesCountsAndClosedBlockyMesh)
{
    // Surface voxels are n^3 less the hidden core: 27 - 1 = 26 for n = 3. Vertices are 6 sides * n
    // * n faces * 2 triangles * 3, which is 324 for n = 3.
    struct Case {
        int n;
        int64_t surface, vertices;
    };
    for (Case c : {Case{1, 1, 36}, Case{2, 8, 144}, Case{3, 26, 324}}) {
        Engine e;
        e.box(c.n, c.n, c.n);
        EXPECT_EQ(stock_surface_voxels(e.h, nullptr, 0), c.surface);
        ASSERT_EQ(stock_surface_mesh(e.h, nullptr, 0), c.vertices);
        // Six floats per vertex, position then normal, while the capacity passed below counts
        // vertices.
        std::vector<float> v(size_t(c.vertices) * 6);
        ASSERT_EQ(stock_surface_mesh(e.h, v.data(), size_t(c.vertices)), c.vertices);
        // Enclosed volume by the divergence theorem: the faces wind outward.
        double volume = 0;
        for (size_t t = 0; t < v.size(); t += 18) {
            const float* a = &v[t];
            const float* b = &v[t + 6];
            const float* d = &v[t + 12];
            // Signed volume of the tetrahedron from the origin to the triangle. For n = 1 the
            // three faces through the origin add 0 and the three far ones 1/3 each, giving 1; a
            // face wound inward would subtract.
            volume += (a[0] * (b[1] * d[2] - b[2] * d[1]) - a[1] * (b[0] * d[2] - b[2] * d[0]) +
                       a[2] * (b[0] * d[1] - b[1] * d[0])) /
                      6.0;
            // The stored normal agrees with the winding.
            const double n[3] = {(b[1] - a[1]) * (d[2] - a[2]) - (b[2] - a[2]) * (d[1] - a[1]),
                                 (b[2] - a[2]) * (d[0] - a[0]) - (b[0] - a[0]) * (d[2] - a[2]),
                                 (b[0] - a[0]) * (d[1] - a[1]) - (b[1] - a[1]) * (d[0] - a[0])};
            EXPECT_GT(n[0] * a[3] + n[1] * a[4] + n[2] * a[5], 0);
        }
        EXPECT_NEAR(volume, double(c.n) * c.n * c.n, 1e-9);
    }
}

TEST(StockSurface, MeshIsCachedUntilTheStockChanges)
{
    Engine e;
    e.box(4, 4, 4);
    const int64_t n = stock_surface_mesh(e.h, nullptr, 0);
    // Kept only to compare addresses, so a rebuild that moves the buffer shows up.
    const velmo::MeshInputVertex* first = e.h->blockyMesh.data();
    EXPECT_EQ(stock_surface_mesh(e.h, nullptr, 0), n);
    EXPECT_EQ(e.h->blockyMesh.data(), first); // not rebuilt
    // Room for two vertices; the -1 fill proves that a short copy still writes what fits.
    std::vector<float> part(12, -1.0f);
    EXPECT_EQ(stock_surface_mesh(e.h, part.data(), 2), n);
    EXPECT_EQ(part[0], 0.0f);
    ASSERT_EQ(stock_define_cutter(e.h, 1, 2, 0.8, 0), 1);
    const double p[3] = {0.5, 0.5, 3.5};
    ASSERT_EQ(stock_remove_swept(e.h, 1, p, p), 1); // a corner voxel: 3 faces gone, 3 new
    // The corner cut swaps three faces for three, so the count stays at 576. The next cut is the
    // one that has to change it, to 600.
    EXPECT_EQ(stock_surface_mesh(e.h, nullptr, 0), n);
    const double q[3] = {1.5, 1.5, 3.5};
    ASSERT_EQ(stock_remove_swept(e.h, 1, q, q), 1); // a top-face voxel: 1 face gone, 5 new
    EXPECT_EQ(stock_surface_mesh(e.h, nullptr, 0), n + 4 * 6);
}

TEST(StockSurface, ChangesNeedACompleteCopy)
{
    Engine e;
    e.box(5, 5, 5);
    ASSERT_EQ(stock_define_cutter(e.h, 1, 2, 0.8, 0), 1);
    const double p[3] = {2.5, 2.5, 4.5};
    ASSERT_EQ(stock_remove_swept(e.h, 1, p, p), 1); // top centre
    const int64_t pending = stock_surface_changes(e.h, nullptr, nullptr, nullptr, 0);
    ASSERT_EQ(pending, 2); // the removed voxel leaves, the one below joins
    int64_t ids[2] = {-1, -1};
    EXPECT_EQ(stock_surface_changes(e.h, ids, nullptr, nullptr, 1), 2);
    // Ids run i + 5 * (j + 5 * k) and come in ascending order: the voxel below, (2, 2, 3), is 87
    // and the removed one, (2, 2, 4), is 112.
    EXPECT_EQ(ids[0], 2 + 5 * (2 + 5 * 3));
    EXPECT_EQ(ids[1], -1);
    EXPECT_EQ(stock_surface_changes(e.h, nullptr, nullptr, nullptr, 0), 2);
    uint8_t flags[2];
    // Flags alone are enough for a complete copy: 1 marks a voxel that joined the surface, 0 one
    // that left, and the pending list is empty afterwards.
    EXPECT_EQ(stock_surface_changes(e.h, nullptr, nullptr, flags, 2), 2);
    EXPECT_EQ(flags[0], 1);
    EXPECT_EQ(flags[1], 0);
    EXPECT_EQ(stock_surface_changes(e.h, ids, nullptr, nullptr, 2), 0);

    // A complete surface copy takes pending changes with it; a short one does not.
    ASSERT_EQ(stock_remove_swept(e.h, 1, p, p), 0);
    const double q[3] = {0.5, 2.5, 4.5};
    ASSERT_EQ(stock_remove_swept(e.h, 1, q, q), 1);
    const int64_t total = stock_surface_voxels(e.h, nullptr, 0);
    std::vector<uint64_t> sid(static_cast<size_t>(total));
    std::vector<float> centres(size_t(total) * 3);
    // One entry short, so the pending changes survive, yet the centres that fit are written; the
    // last check reads them, since the second call passes null for centres.
    EXPECT_EQ(stock_surface_voxels_with_ids(e.h, sid.data(), centres.data(), size_t(total - 1)), total);
    EXPECT_GT(stock_surface_changes(e.h, nullptr, nullptr, nullptr, 0), 0);
    EXPECT_EQ(stock_surface_voxels_with_ids(e.h, sid.data(), nullptr, size_t(total)), total);
    EXPECT_EQ(stock_surface_changes(e.h, nullptr, nullptr, nullptr, 0), 0);
    EXPECT_EQ(sid[0], 0u);
    EXPECT_EQ(centres[0], 0.5f);
}

TEST(StockSurface, DirtyChunksSortedAndTakenOnlyWhole)
{
    Engine e;
    e.box(40, 20, 10);
    uint64_t ids[8] = {};
    // Chunks are 16 voxels on a side, so 40 x 20 x 10 needs 3 * 2 * 1 = 6, all dirty after
    // initialisation. Four slots get the first four ids and take nothing.
    EXPECT_EQ(stock_dirty_mesh_chunks(e.h, ids, 4), 6);
    EXPECT_EQ(ids[3], 3u);
    EXPECT_EQ(stock_dirty_mesh_chunks(e.h, ids, 8), 6);
    for (uint64_t i = 0; i < 6; ++i)
        EXPECT_EQ(ids[i], i);
    EXPECT_EQ(stock_dirty_mesh_chunks(e.h, ids, 8), 0);
    stock_mark_all_mesh_chunks_dirty(e.h);
    EXPECT_EQ(stock_dirty_mesh_chunks(e.h, nullptr, 0), 6);

    Engine f;
    f.box(17, 16, 16);
    // Taking both chunks here leaves none dirty, so the later counts come from the cuts alone.
    EXPECT_EQ(stock_dirty_mesh_chunks(f.h, ids, 8), 2);
    ASSERT_EQ(stock_define_cutter(f.h, 1, 2, 0.8, 0), 1);
    const double p[3] = {16.5, 8.5, 8.5}; // the single layer of chunk 1
    ASSERT_EQ(stock_remove_swept(f.h, 1, p, p), 1);
    // The update range reaches i = 15, so chunk 0 is dirty too.
    EXPECT_EQ(stock_dirty_mesh_chunks(f.h, ids, 8), 2);
    const double q[3] = {2.5, 8.5, 8.5};
    ASSERT_EQ(stock_remove_swept(f.h, 1, q, q), 1);
    // Voxel i = 2 and its neighbours lie well inside chunk 0, so chunk 1 stays untouched.
    EXPECT_EQ(stock_dirty_mesh_chunks(f.h, ids, 8), 1);
    EXPECT_EQ(ids[0], 0u);
    // A null handle counts as no stock: the query gives 0 and the marking call returns without
    // effect.
    EXPECT_EQ(stock_surface_voxels(nullptr, nullptr, 0), 0);
    stock_mark_all_mesh_chunks_dirty(nullptr);
}
