// Smooth chunk meshes: closed across chunk seams, enclosed volumes, cache and refinement rules.
#include <gtest/gtest.h>

#include <cmath>
#include <algorithm>
#include <tuple>
#include <vector>

#include "stock_engine/stock_engine.h"
#include "velmo_stock_engine.h"

namespace {

constexpr double kPi = 3.141592653589793;

struct Engine {
    StockEngine* h = stock_create();
    ~Engine() { stock_destroy(h); }
    void box(double x, double y, double z, double voxel = 1.0)
    {
        const double lo[3] = {0, 0, 0}, hi[3] = {x, y, z};
        ASSERT_EQ(stock_initialize_box(h, lo, hi, voxel), 1);
    }
    std::vector<float> chunk(uint64_t id)
    {
        const int64_t n = stock_mesh_chunk(h, id, nullptr, 0);
        std::vector<float> v(size_t(n) * 6);
        EXPECT_EQ(stock_mesh_chunk(h, id, v.data(), size_t(n)), n);
        return v;
    }
    // Every chunk's mesh, concatenated.
    std::vector<float> all()
    {
        int32_t d[3];
        stock_grid_info(h, nullptr, nullptr, d, nullptr);
        const uint64_t chunks = uint64_t((d[0] + 15) / 16) * ((d[1] + 15) / 16) * ((d[2] + 15) / 16);
        std::vector<float> out;
        for (uint64_t id = 0; id < chunks; ++id) {
            const std::vector<float> c = chunk(id);
            out.insert(out.end(), c.begin(), c.end());
        }
        return out;
    }
};

using Point = std::tuple<float, float, float>;

// True when every edge between two distinct points is used once in each direction: the mesh is
// closed and consistently oriented, so chunks meet without cracks.
bool closedAndOriented(const std::vector<float>& v)
{
    struct Edge {
        Point a, b;
        int sign;
    };
    std::vector<Edge> edges;
    edges.reserve(v.size() / 6);
    for (size_t t = 0; t < v.size(); t += 18)
        for (int e = 0; e < 3; ++e) {
            const float* a = &v[t + 6 * e];
            const float* b = &v[t + 6 * ((e + 1) % 3)];
            const Point pa{a[0], a[1], a[2]}, pb{b[0], b[1], b[2]};
            if (pa == pb)
                continue;
            edges.push_back(pa < pb ? Edge{pa, pb, 1} : Edge{pb, pa, -1});
        }
    std::sort(edges.begin(), edges.end(),
              [](const Edge& x, const Edge& y) { return std::tie(x.a, x.b) < std::tie(y.a, y.b); });
    for (size_t i = 0; i < edges.size();) {
        int sum = 0;
        size_t j = i;
        for (; j < edges.size() && edges[j].a == edges[i].a && edges[j].b == edges[i].b; ++j)
            sum += edges[j].sign;
        if (sum != 0)
            return false;
        i = j;
    }
    return !v.empty();
}

double enclosedVolume(const std::vector<float>& v)
{
    double volume = 0;
    for (size_t t = 0; t < v.size(); t += 18) {
        const double a[3] = {v[t], v[t + 1], v[t + 2]};
        const double b[3] = {v[t + 6], v[t + 7], v[t + 8]};
        const double c[3] = {v[t + 12], v[t + 13], v[t + 14]};
        volume += (a[0] * (b[1] * c[2] - b[2] * c[1]) - a[1] * (b[0] * c[2] - b[2] * c[0]) +
                   a[2] * (b[0] * c[1] - b[1] * c[0])) /
                  6.0;
    }
    return volume;
}

} // namespace

TEST(StockMesher, FullBoxChunkClosesAroundTheBox)
{
    Engine e;
    e.box(16, 16, 16);
    const std::vector<float> v = e.chunk(0);
    EXPECT_TRUE(closedAndOriented(v));
    // Faces lie on the box; along each edge the vertex rows at 1 voxel in on the faces meet an
    // edge vertex a quarter voxel in on both: a bevel of area 1/4 along 12 edges of 16, give or
    // take the corners.
    EXPECT_NEAR(enclosedVolume(v), 4096.0 - 12 * 16 * 0.25, 3.0);
    // A corner vertex is the mean of three edge midpoints: a third of a voxel in on each axis.
    bool corner = false;
    for (size_t i = 0; i < v.size(); i += 6)
        corner |= std::fabs(v[i] - 1 / 3.0f) < 1e-6f && std::fabs(v[i + 1] - 1 / 3.0f) < 1e-6f &&
                  std::fabs(v[i + 2] - 1 / 3.0f) < 1e-6f;
    EXPECT_TRUE(corner);
}

TEST(StockMesher, SphericalCavityIsClosedAcrossChunkSeams)
{
    const double r = 6.5, centre[3] = {14.0, 13.5, 14.2}; // crosses the chunk seams at 16
    for (int refinement : {1, 2, 4}) {
        Engine plain, cut;
        plain.box(24, 24, 24);
        cut.box(24, 24, 24);
        ASSERT_EQ(stock_set_surface_refinement(plain.h, refinement), 1);
        ASSERT_EQ(stock_set_surface_refinement(cut.h, refinement), 1);
        ASSERT_EQ(stock_define_cutter(cut.h, 1, 2, 2 * r, 0), 1);
        ASSERT_GT(stock_remove_swept(cut.h, 1, centre, centre), 0);
        const std::vector<float> outer = plain.all();
        const std::vector<float> both = cut.all();
        EXPECT_TRUE(closedAndOriented(both)) << refinement;
        // The box surface is the same in both: the difference is the cavity. Coarse vertices are
        // means of crossings, which sit inside a convex surface: a cavity of 6.5 voxels' radius
        // comes out about 2% small at refinement 1.
        const double cavity = enclosedVolume(outer) - enclosedVolume(both);
        const double exact = 4.0 / 3.0 * kPi * r * r * r;
        EXPECT_NEAR(cavity, exact, (refinement == 1 ? 0.03 : 0.01) * exact) << refinement;
    }
}

TEST(StockMesher, RefinedInteriorChunkIsEmpty)
{
    Engine e;
    e.box(48, 48, 48);
    ASSERT_EQ(stock_set_surface_refinement(e.h, 2), 1);
    for (uint64_t id = 0; id < 27; ++id)
        EXPECT_EQ(stock_mesh_chunk(e.h, id, nullptr, 0) == 0, id == 13) << id;
    EXPECT_EQ(stock_mesh_chunk(e.h, 27, nullptr, 0), 0);
    EXPECT_EQ(stock_mesh_chunk(e.h, uint64_t(9) << 60, nullptr, 0), 0); // chunk z 2^60: 16 x that wraps to 0
    EXPECT_EQ(stock_mesh_chunk(e.h, ~uint64_t(0), nullptr, 0), 0);
}

TEST(StockMesher, CacheAndRefinementRules)
{
    Engine e;
    e.box(20, 20, 20);
    const int64_t n = stock_mesh_chunk(e.h, 1, nullptr, 0);
    ASSERT_GT(n, 0);
    EXPECT_TRUE(e.h->chunkCacheValid);
    float one[6];
    EXPECT_EQ(stock_mesh_chunk(e.h, 1, one, 0), n);
    EXPECT_TRUE(e.h->chunkCacheValid);
    std::vector<float> v(size_t(n) * 6);
    EXPECT_EQ(stock_mesh_chunk(e.h, 1, v.data(), size_t(n)), n);
    EXPECT_FALSE(e.h->chunkCacheValid);
    EXPECT_EQ(stock_mesh_chunk(e.h, 1, one, 1), n); // a short buffer gets a prefix
    EXPECT_EQ(one[0], v[0]);

    uint64_t ids[8];
    ASSERT_EQ(stock_dirty_mesh_chunks(e.h, ids, 8), 8);
    EXPECT_EQ(stock_set_surface_refinement(e.h, 3), 1);
    EXPECT_EQ(stock_dirty_mesh_chunks(e.h, ids, 8), 8);
    EXPECT_EQ(stock_set_surface_refinement(e.h, 3), 1);
    EXPECT_EQ(stock_dirty_mesh_chunks(e.h, ids, 8), 0);
    EXPECT_EQ(stock_set_surface_refinement(e.h, 5), 0);
    EXPECT_EQ(stock_set_surface_refinement(e.h, 0), 0);
    EXPECT_EQ(stock_set_surface_refinement(nullptr, 2), 0);
    EXPECT_EQ(e.h->refinement, 3);
    EXPECT_EQ(stock_mesh_chunk(nullptr, 0, nullptr, 0), 0);
    Engine none;
    EXPECT_EQ(stock_mesh_chunk(none.h, 0, nullptr, 0), 0);
}
