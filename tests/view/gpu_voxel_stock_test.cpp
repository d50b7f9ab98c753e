// GPU voxel stock on the software rasteriser: remaining counts and masks against a CPU model that
// tests every sample of every move on every voxel (configurations whose voxel centres come within
// 1e-5 of a cutter boundary are left out), a plunge counted by hand, the grid limit and the
// failure paths.
#include <GL/gl.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <random>
#include <vector>

#include "platform/gl/gl_platform.h"
#include "testing/view_fixture.h"
#include "view/toolpath_view.h"

namespace {

// Checks a GPU voxel grid against GridModel, a plain CPU copy of the same stock. One Move goes
// unchanged to both GridModel::cut and GpuVoxel::dispatch, after which the remaining counts, and
// at the end the whole masks, must agree. Cuts accumulate, so both grids must start from the same
// cells and take the same moves. The other tests cover a plunge counted by hand, refused
// arguments, and views with no grid, no context or a disabled stock.
struct Move {
    float origin[3];
    float voxel;
    float start[3];
    float end[3];
    // 0 is a flat cylinder, 1 a cylinder with a round lower end, 2 a ball centred on the tip.
    // Dispatch refuses 3.
    int kind;
    float diameter;
    float length;
};

// The cutter test with its boundaries moved outward by eps (eps < 0 moves them inward).
bool insideCutter(const double p[3], const double tip[3], int kind, double r, double length, double eps)
{
    const double dx = p[0] - tip[0], dy = p[1] - tip[1], dz = p[2] - tip[2];
    const double q = dx * dx + dy * dy;
    // Clamped at zero because a negative radius would turn positive again when squared.
    const double re = std::max(r + eps, 0.0);
    if (kind == 2)
        return q + dz * dz <= re * re;
    // The shaft starts r above the tip, and a ball of radius r centred at that height forms the
    // round end. If length is below r the shaft part is empty and only the ball counts.
    if (kind == 1)
        return (dz >= r - eps && dz <= length + eps && q <= re * re) ||
               (dz >= -eps && q + (dz - r) * (dz - r) <= re * re);
    return dz >= -eps && dz <= length + eps && q <= re * re;
}

// One byte per voxel, 1 for stock and 0 for removed, with x running fastest, then y, then z.
class GridModel {
public:
    int nx, ny, nz;
    std::vector<std::uint8_t> cells;

    GridModel(int x, int y, int z) : nx(x), ny(y), nz(z), cells(static_cast<std::size_t>(x) * y * z, 1) {}

    std::uint64_t remaining() const
    {
        std::uint64_t n = 0;
        for (const auto c : cells)
            n += c;
        return n;
    }

    // Applies the move; false (and no change) when a voxel centre lies within 1e-5 of a boundary.
    bool cut(const Move& m)
    {
        const double d[3] = {double(m.end[0]) - m.start[0], double(m.end[1]) - m.start[1],
                             double(m.end[2]) - m.start[2]};
        const double len = std::sqrt(d[0] * d[0] + d[1] * d[1] + d[2] * d[2]);
        // Samples lie at most half a voxel apart, and there is at least one step so that a
        // zero-length move never divides by zero. A move of length 3 with voxel 0.7 gives 3 / 0.35
        // = 8.57, so 9 steps and 10 samples.
        const double steps = std::max(1.0, std::ceil(len / (m.voxel / 2.0)));
        const double r = m.diameter / 2.0;
        // The region of the move, as the dispatch bounds it.
        int lo[3], hi[3];
        const int dims[3] = {nx, ny, nz};
        for (int a = 0; a < 3; ++a) {
            double below = r, above = r;
            if (a == 2) {
                below = m.kind == 2 ? r : 0.0;
                // The region ends at length above the tip, so a round end that is taller than
                // length is cut off here, to whole voxel layers.
                above = m.kind == 2 ? r : m.length;
            }
            // Indices are clamped into the grid, so a move wholly outside still visits a border
            // layer, where insideCutter decides. With origin -3.1 and voxel 0.7, c = -4 gives
            // floor(-1.29) = -2, clamped to 0.
            const auto idx = [&](double c) {
                return static_cast<int>(
                    std::max(std::min(std::floor((c - m.origin[a]) / m.voxel), double(dims[a] - 1)), 0.0));
            };
            lo[a] = idx(std::min(m.start[a], m.end[a]) - below);
            hi[a] = idx(std::max(m.start[a], m.end[a]) + above);
        }
        // Removals are collected first, so a return of false halfway through leaves cells
        // untouched.
        std::vector<std::size_t> removed;
        for (int z = lo[2]; z <= hi[2]; ++z)
            for (int y = lo[1]; y <= hi[1]; ++y)
                for (int x = lo[0]; x <= hi[0]; ++x) {
                    const std::size_t i = (static_cast<std::size_t>(z) * ny + y) * nx + x;
                    const double p[3] = {m.origin[0] + (x + 0.5) * m.voxel, m.origin[1] + (y + 0.5) * m.voxel,
                                         m.origin[2] + (z + 0.5) * m.voxel};
                    // Both flags gather over all samples before they are compared. A centre near
                    // the boundary at one sample is therefore harmless if another sample holds it
                    // well inside.
                    bool grown = false, shrunk = false;
                    for (int s = 0; s <= static_cast<int>(steps); ++s) {
                        const double t = s / steps;
                        const double tip[3] = {m.start[0] + d[0] * t, m.start[1] + d[1] * t, m.start[2] + d[2] * t};
                        grown = grown || insideCutter(p, tip, m.kind, r, m.length, 1e-5);
                        shrunk = shrunk || insideCutter(p, tip, m.kind, r, m.length, -1e-5);
                    }
                    if (grown != shrunk)
                        return false;
                    if (shrunk)
                        removed.push_back(i);
                }
        for (const std::size_t i : removed)
            cells[i] = 0;
        return true;
    }
};

class GpuVoxel : public velmo::test::ViewTest {
protected:
    GpuVoxel() : ViewTest(8) {}
    int dispatch(const Move& m)
    {
        return tp_gpu_stock_dispatch(view, m.origin, m.voxel, m.start, m.end, m.kind, m.diameter, m.length);
    }
    std::uint64_t count()
    {
        std::uint64_t n = 0;
        EXPECT_EQ(tp_gpu_stock_read_count(view, &n), 1);
        return n;
    }
};

TEST_F(GpuVoxel, CountsAndMasksFollowTheCpuModel)
{
    ASSERT_EQ(tp_gpu_stock_supported(view), 1);
    const int nx = 23, ny = 19, nz = 14;
    std::mt19937 rng(4242);
    GridModel model(nx, ny, nz);
    // About one voxel in seven starts empty, so moves also pass over cells that are already
    // removed.
    for (auto& c : model.cells)
        c = rng() % 7 != 0;
    ASSERT_EQ(tp_gpu_stock_initialize_mask(view, nx, ny, nz, model.cells.data(), model.cells.size()), 1);
    EXPECT_EQ(count(), model.remaining());
    const float origin[3] = {-3.1f, -2.3f, -1.7f};
    const float voxel = 0.7f;
    // The grid spans x -3.1 to 13.0, y -2.3 to 11.0 and z -1.7 to 8.1, so some end points fall
    // outside it.
    std::uniform_real_distribution<float> px(-4.0f, 14.0f), py(-3.0f, 12.0f), pz(-2.0f, 10.0f);
    int applied = 0;
    for (int i = 0; i < 60 && applied < 24; ++i) {
        // Braced initialisers are evaluated left to right, which fixes the order of the random
        // draws. Diameters run from 1.0 to 5.9 and lengths from 0 to 7.9.
        Move m{{origin[0], origin[1], origin[2]},     voxel,
               {px(rng), py(rng), pz(rng)},           {px(rng), py(rng), pz(rng)},
               static_cast<int>(rng() % 3),           1.0f + static_cast<float>(rng() % 50) / 10.0f,
               static_cast<float>(rng() % 80) / 10.0f};
        if (i % 5 == 0) // a zero-length move: one position, two samples
            std::copy(m.start, m.start + 3, m.end);
        // The model goes first: a move it declines never reaches the GPU, which keeps the two
        // grids in step.
        if (!model.cut(m))
            continue;
        ++applied;
        ASSERT_EQ(dispatch(m), 1);
        ASSERT_EQ(count(), model.remaining()) << "move " << i;
    }
    // Guards against a run that passes because nearly every move was skipped.
    EXPECT_GE(applied, 20);
    // Filled with 7, which is neither mask value, so a byte left unwritten shows up as a mismatch.
    std::vector<std::uint8_t> mask(model.cells.size(), 7);
    ASSERT_EQ(tp_gpu_stock_read_mask(view, mask.data(), mask.size()), 1);
    EXPECT_EQ(mask, model.cells);
    EXPECT_EQ(tp_gpu_stock_read_mask(view, mask.data(), mask.size() - 1), 0);
}

TEST_F(GpuVoxel, PlungeRemovesTheDiscTimesTheLayers)
{
    ASSERT_EQ(tp_gpu_stock_initialize(view, 20, 20, 10), 1);
    EXPECT_EQ(count(), 4000u);
    // Flat cutter of radius 4.1 plunged at (10, 10) from z = 15 to z = 3.3, grid origin 0, voxel 1.
    // Centres (i + 0.5, j + 0.5): squared distances end in .5, never 4.1^2 = 16.81.
    int disc = 0;
    // Per quadrant the rows hold 4, 4, 3 and 2 centres, 13 in all, so the disc has 52 and 4000 -
    // 52 * 7 = 3636 voxels remain.
    for (int j = 0; j < 20; ++j)
        for (int i = 0; i < 20; ++i)
            disc += (i + 0.5 - 10) * (i + 0.5 - 10) + (j + 0.5 - 10) * (j + 0.5 - 10) <= 16.81;
    const int layers = 7; // centres z = 3.5 .. 9.5 lie at or above the tip
    const float origin[3] = {0, 0, 0}, start[3] = {10, 10, 15}, end[3] = {10, 10, 3.3f};
    EXPECT_EQ(tp_gpu_stock_remove(view, origin, 1.0f, start, end, 0, 8.2f, 20.0f),
              static_cast<std::uint64_t>(4000 - disc * layers));
    EXPECT_EQ(disc, 52);
}

TEST_F(GpuVoxel, GridLimitAndRejectedArguments)
{
    EXPECT_EQ(tp_gpu_stock_initialize(view, 256, 255, 257), 1); // 16776960 voxels
    EXPECT_EQ(count(), 16776960u);
    // One voxel more than the grid accepted above.
    EXPECT_EQ(tp_gpu_stock_initialize(view, 16776961, 1, 1), 0);
    // The product is 2^48, whose low 32 bits are zero, so a count kept in 32 bits would wrap to 0.
    EXPECT_EQ(tp_gpu_stock_initialize(view, 65536, 65536, 65536), 0);
    EXPECT_EQ(tp_gpu_stock_initialize(view, 0, 5, 5), 0);
    // The rejected calls kept the grid.
    EXPECT_EQ(view->gpuVoxel.nx, 256);
    ASSERT_EQ(tp_gpu_stock_initialize(view, 4, 4, 4), 1);
    const std::uint8_t zeros[64] = {};
    EXPECT_EQ(tp_gpu_stock_initialize_mask(view, 4, 4, 4, zeros, 63), 0);
    ASSERT_EQ(tp_gpu_stock_initialize_mask(view, 4, 4, 4, zeros, 64), 1);
    EXPECT_EQ(count(), 0u);

    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float o[3] = {0, 0, 0}, a[3] = {1, 1, 1}, bad[3] = {nan, 0, 0};
    EXPECT_EQ(tp_gpu_stock_dispatch(view, o, 1.0f, a, a, 0, 1.0f, 1.0f), 1);
    EXPECT_EQ(count(), 0u); // removals from an empty grid leave 0
    EXPECT_EQ(tp_gpu_stock_dispatch(view, o, 0.0f, a, a, 0, 1.0f, 1.0f), 0);
    EXPECT_EQ(tp_gpu_stock_dispatch(view, o, 1.0f, a, a, 3, 1.0f, 1.0f), 0);
    EXPECT_EQ(tp_gpu_stock_dispatch(view, o, 1.0f, a, a, 0, nan, 1.0f), 0);
    EXPECT_EQ(tp_gpu_stock_dispatch(view, o, 1.0f, a, a, 0, 1.0f, -1.0f), 0);
    EXPECT_EQ(tp_gpu_stock_dispatch(view, o, 1.0f, bad, a, 0, 1.0f, 1.0f), 0);
    // More than a million samples.
    const float far[3] = {1e6f, 0, 0};
    // At half a voxel per step, a length of about 999999 needs about two million samples.
    EXPECT_EQ(tp_gpu_stock_dispatch(view, o, 1.0f, a, far, 0, 1.0f, 1.0f), 0);
    EXPECT_EQ(tp_gpu_stock_remove(view, o, 1.0f, a, far, 0, 1.0f, 1.0f), 0u);
}

TEST_F(GpuVoxel, NothingWithoutAGridOrAContext)
{
    const float o[3] = {0, 0, 0};
    std::uint64_t n = 5;
    EXPECT_EQ(tp_gpu_stock_dispatch(view, o, 1.0f, o, o, 0, 1.0f, 1.0f), 0);
    EXPECT_EQ(tp_gpu_stock_read_count(view, &n), 0);
    // A failed read leaves the caller's value as it was.
    EXPECT_EQ(n, 5u);
    velmo::test::HeadlessGl::releaseCurrent();
    EXPECT_EQ(tp_gpu_stock_supported(view), 0);
    EXPECT_EQ(tp_gpu_stock_initialize(view, 2, 2, 2), 0);
    ASSERT_TRUE(gl->makeCurrent());
}

TEST_F(GpuVoxel, DisableBeforeFirstUseAndAfter)
{
    tp_gpu_stock_disable(view);
    EXPECT_EQ(tp_gpu_stock_supported(view), 0);
    EXPECT_EQ(tp_gpu_stock_initialize(view, 2, 2, 2), 0);
    // A fresh view is needed because the first stays disabled. Here the support query comes first,
    // and a later disable no longer has any effect.
    ToolpathView* other = tp_create();
    ASSERT_EQ(tp_gpu_stock_supported(other), 1);
    tp_gpu_stock_disable(other);
    EXPECT_EQ(tp_gpu_stock_supported(other), 1);
    EXPECT_EQ(tp_gpu_stock_initialize(other, 2, 2, 2), 1);
    tp_destroy(other);
}

TEST_F(GpuVoxel, MissingDispatchEntryPointDisablesTheStock)
{
    // Hidden before the view's first support query, since that query settles the outcome for this
    // view.
    velmo::gl::testHideEntryPoint("glDispatchCompute");
    EXPECT_EQ(tp_gpu_stock_supported(view), 0);
    velmo::gl::testResetSeam();
    EXPECT_EQ(tp_gpu_stock_supported(view), 0); // disabled for the life of the view
    EXPECT_TRUE(view->gpuVoxel.disabled);
}

} // namespace
