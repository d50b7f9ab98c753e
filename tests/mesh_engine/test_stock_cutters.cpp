// Stock load and snapshots, cutters, sweeps, the batched subtraction and the height grid.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <memory>
#include <numbers>
#include <string>
#include <vector>

#include "mesh_engine/mesh_engine.h"
#include "mesh_fixture.h"

using namespace meshtest;

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

TEST(MeshCutters, FacetCountExamples)
{
    using velmo::mesh::facetCount;
    EXPECT_EQ(facetCount(5, 0.1), 16);
    EXPECT_EQ(facetCount(3, 0.01), 39);
    EXPECT_EQ(facetCount(0.005, 0.1), 12);
    // Tiny tolerances stop at the bound instead of multiplying the facets.
    EXPECT_EQ(facetCount(3, 3e-5), MESH_MAX_CIRCLE_FACETS);
    EXPECT_EQ(facetCount(3, 1e-5), MESH_MAX_CIRCLE_FACETS);
    struct Bad {
        double r, t;
        const char* message;
    };
    for (const Bad& b : {Bad{1, 1e-17, "Facet tolerance is too small for cutter radius"},
                         Bad{10000, 1e-7, "Facet tolerance requires too many cutter facets"}}) {
        try {
            facetCount(b.r, b.t);
            ADD_FAILURE() << b.r;
        } catch (const std::exception& e) {
            EXPECT_STREQ(e.what(), b.message);
        }
    }
}

TEST(MeshCutters, BoundingRadiusAndRejections)
{
    Engine e;
    ASSERT_EQ(setBox(e, box(0, 0, 0, 10, 10, 10)), 1);
    ASSERT_EQ(mesh_define_cutter(e, 4, 0, 10, 20), 1);
    EXPECT_NEAR(e.e->cutters.at(4).boundingRadius, 5.097955791041592, 1e-12);
    ASSERT_EQ(mesh_define_cutter(e, 5, 2, 10, 0), 1);
    EXPECT_EQ(e.e->cutters.at(5).boundingRadius, 5.0);

    struct Bad {
        int32_t id, type;
        double diameter, length;
    };
    for (const Bad& b : {Bad{-1, 0, 1, 1}, Bad{1, 3, 1, 1}, Bad{1, 0, 0, 1}, Bad{1, 0, kNaN, 1}, Bad{1, 0, 1, -1},
                         Bad{1, 1, kInf, 1}}) {
        EXPECT_EQ(mesh_define_cutter(e, b.id, b.type, b.diameter, b.length), 0);
        EXPECT_STREQ(mesh_error(e), "Invalid cutter");
    }
    const double one[] = {1, 0};
    const double nanZ[] = {1, 0, 1, kNaN};
    const double ok[] = {0, 0, 2, 0, 2, 5};
    EXPECT_EQ(mesh_define_cutter_profile(e, 6, one, 1, 4, 5, 0), 0);
    EXPECT_EQ(mesh_define_cutter_profile(e, 6, nullptr, 2, 4, 5, 0), 0);
    EXPECT_EQ(mesh_define_cutter_profile(e, 6, ok, 3, 4, 0, 0), 0);
    EXPECT_EQ(mesh_define_cutter_profile(e, 6, nanZ, 2, 4, 5, 0), 0);
    EXPECT_EQ(mesh_define_cutter_profile(e, 77, ok, 3, 4, 5, 1), 0);
    EXPECT_STREQ(mesh_error(e), "Invalid cutter");
    EXPECT_EQ(e.e->cutters.count(6), 0u);
    ASSERT_EQ(mesh_define_cutter_profile(e, 6, ok, 3, 4, 5, 0), 1);
    ASSERT_EQ(mesh_define_cutter_profile(e, 6, ok, 3, 4, 5, 1), 1);
    EXPECT_EQ(e.e->cutters.at(6).parts.size(), 1u);
    EXPECT_EQ(e.e->cutters.at(6).type, 3);
    // Defining the id again replaces the entry and drops its parts.
    ASSERT_EQ(mesh_define_cutter(e, 6, 0, 4, 5), 1);
    EXPECT_TRUE(e.e->cutters.at(6).parts.empty());

    // The faceting limits come from the stock's tolerance.
    ASSERT_EQ(setBox(e, box(0, 0, 0, 10, 10, 10), 1e-17), 1);
    EXPECT_EQ(mesh_define_cutter(e, 1, 2, 2, 0), 0);
    EXPECT_STREQ(mesh_error(e), "Facet tolerance is too small for cutter radius");
    ASSERT_EQ(setBox(e, box(0, 0, 0, 10, 10, 10), 1e-7), 1);
    EXPECT_EQ(mesh_define_cutter(e, 1, 0, 20000, 1), 0);
    EXPECT_STREQ(mesh_error(e), "Facet tolerance requires too many cutter facets");
    EXPECT_TRUE(e.e->cutters.empty());
}

// Flat cylinders and revolved profiles are circumscribed prisms of n sides: n r^2 tan(pi/n) per
// unit of height. A ball whose length equals its radius is the bare sphere, and never lowers the grid.
TEST(MeshCutters, CircumscribedSolidsAndBareBall)
{
    Engine e;
    ASSERT_EQ(setBox(e, box(0, 0, 0, 20, 20, 10)), 1);
    const int n = velmo::mesh::facetCount(2, 0.1);
    const double prism = n * 4 * std::tan(std::numbers::pi / n) * 5;
    const double outside[] = {2, 0, 2, 5}; // gets an axis point at its start
    const double fromAxis[] = {0, 0, 2, 0, 2, 5};
    ASSERT_EQ(mesh_define_cutter(e, 1, 0, 4, 5), 1);
    ASSERT_EQ(mesh_define_cutter_profile(e, 2, outside, 2, 4, 5, 0), 1);
    ASSERT_EQ(mesh_define_cutter_profile(e, 3, fromAxis, 3, 4, 5, 0), 1);
    for (int32_t id : {1, 2, 3})
        EXPECT_NEAR(e.e->cutters.at(id).solid.volume(), prism, 1e-9) << id;

    ASSERT_EQ(mesh_define_cutter(e, 4, 1, 4, 2), 1);
    const velmo::mesh::Solid& ball = e.e->cutters.at(4).solid;
    EXPECT_NEAR(ball.volume(), velmo::mesh::Solid::sphere(2, n).volume(), 1e-9);
    EXPECT_NEAR(ball.boundingBox().min[2], 0.0, 1e-12);
    EXPECT_NEAR(ball.boundingBox().max[2], 4.0, 1e-12);
    const MeshMotionRecord plunge = move({10, 10, 2}, {10, 10, 2}, 4);
    ASSERT_EQ(mesh_remove_batch(e, &plunge, 1, nullptr), 1);
    EXPECT_EQ(e.e->booleanCount, 1u);
    for (double h : e.e->heightGrid.heights)
        ASSERT_TRUE(std::isinf(h));
}

// Consecutive sweeps meet in one cutter copy. Where the copy is the highest point of both, its top
// is a flat facet of both hulls: the two must triangulate it alike, without a corner inside it
// that every triangle meets (a fan about the cap's centre made their union crawl).
TEST(MeshCutters, HullsTriangulateAFlatFacetFromItsRimAlone)
{
    using velmo::mesh::Solid;
    const int n = 24;
    const double r = 3;
    const Solid cutter = Solid::cylinder(10, r, -1, n);
    const auto top = [](const Solid& s, double z) {
        const velmo::mesh::SolidMesh m = s.toMesh();
        std::vector<std::array<std::array<double, 3>, 3>> found;
        for (size_t t = 0; t < m.triangles.size(); t += 3) {
            std::array<std::array<double, 3>, 3> tri;
            for (int k = 0; k < 3; ++k)
                for (int a = 0; a < 3; ++a)
                    tri[k][a] = m.positions[3 * m.triangles[t + k] + a];
            if (tri[0][2] == z && tri[1][2] == z && tri[2][2] == z) {
                std::rotate(tri.begin(), std::min_element(tri.begin(), tri.end()), tri.end());
                found.push_back(tri);
            }
        }
        std::sort(found.begin(), found.end());
        return found;
    };
    const Solid up = Solid::hull({cutter, cutter.translate(5, 0, 2)});
    const Solid down = Solid::hull({cutter.translate(5, 0, 2), cutter.translate(10, 1, 0)});
    EXPECT_EQ(top(up, 12).size(), static_cast<size_t>(n - 2));
    EXPECT_EQ(top(up, 12), top(down, 12));

    // Along x, a hull keeps the 13 corners of each ring that face outward: the straight sides
    // start at the corners at 90 and 270 degrees. Its volume is the prism's and 5 times the
    // prism's 6 by 10 shadow across the move.
    const Solid along = Solid::hull({cutter, cutter.translate(5, 0, 0)});
    const velmo::mesh::SolidMesh m = along.toMesh();
    EXPECT_EQ(m.positions.size(), 3u * 52);
    EXPECT_EQ(m.triangles.size(), 3u * 100);
    const double prism = n / 2.0 * r * r * std::sin(2 * std::numbers::pi / n) * 10;
    EXPECT_NEAR(along.volume(), prism + 5 * 2 * r * 10, 1e-9);
}

TEST(MeshStock, RejectedInputKeepsTheEngine)
{
    Engine e;
    ASSERT_EQ(setBox(e, box(0, 0, 0, 2, 3, 4)), 1);
    EXPECT_NEAR(mesh_volume(e), 24.0, 1e-12);
    ASSERT_EQ(mesh_define_cutter(e, 1, 0, 1, 1), 1);
    const BoxMesh other = box(0, 0, 0, 1, 1, 1);
    for (double t : {0.0, -1.0, kNaN, kInf}) {
        EXPECT_EQ(setBox(e, other, t), 0);
        EXPECT_STREQ(mesh_error(e), "Invalid native stock input");
    }
    EXPECT_EQ(mesh_set_stock(e, nullptr, 3, other.triangles.data(), 1, nullptr, 0.1), 0);
    EXPECT_STREQ(mesh_error(e), "Invalid native stock input");
    // An open mesh (one triangle missing) and an inside-out box are not solids.
    BoxMesh open = other;
    open.triangles.resize(open.triangles.size() - 3);
    EXPECT_EQ(setBox(e, open), 0);
    EXPECT_STREQ(mesh_error(e), "Invalid or failed triangle-solid operation");
    BoxMesh inverted = other;
    for (size_t i = 0; i < inverted.triangles.size(); i += 3)
        std::swap(inverted.triangles[i + 1], inverted.triangles[i + 2]);
    EXPECT_EQ(setBox(e, inverted), 0);
    // Corners beyond the floats the surface is handed out in: the volume would not be finite.
    EXPECT_EQ(setBox(e, box(-1.79e308, 0, 0, 1, 1, 1)), 0);
    EXPECT_EQ(setBox(e, box(0, 0, 0, 1e39, 1, 1)), 0);
    EXPECT_NEAR(mesh_volume(e), 24.0, 1e-12);
    EXPECT_EQ(e.e->cutters.size(), 1u);

    // Empty input passes and gives the empty solid.
    EXPECT_EQ(mesh_set_stock(e, nullptr, 0, nullptr, 0, nullptr, 0.1), 1);
    EXPECT_EQ(mesh_volume(e), 0.0);
    EXPECT_TRUE(e.e->heightGrid.heights.empty());
}

TEST(MeshStock, FarFiniteCornersKeepAFiniteVolume)
{
    Engine e;
    ASSERT_EQ(setBox(e, box(0, 0, 0, 1e30, 2, 3)), 1);
    EXPECT_NEAR(mesh_volume(e), 6e30, 6e30 * 1e-12);
}

TEST(MeshStock, CountsWhoseByteTotalsWrapAreRefusedBeforeAnyRead)
{
    Engine e;
    ASSERT_EQ(setBox(e, box(0, 0, 0, 2, 3, 4)), 1);
    ASSERT_EQ(mesh_define_cutter(e, 1, 0, 1, 1), 1);
    const BoxMesh other = box(0, 0, 0, 1, 1, 1);
    // Three times this count wraps to 2: it must not read as a two-index array.
    const size_t wraps = 6148914691236517206ull;
    EXPECT_EQ(mesh_set_stock(e, other.positions.data(), 8, other.triangles.data(), wraps, nullptr, 0.1), 0);
    EXPECT_STREQ(mesh_error(e), "Invalid native stock input");
    EXPECT_EQ(mesh_set_stock(e, other.positions.data(), wraps, other.triangles.data(), 12, nullptr, 0.1), 0);
    EXPECT_STREQ(mesh_error(e), "Invalid native stock input");
    EXPECT_NEAR(mesh_volume(e), 24.0, 1e-12);
    EXPECT_EQ(e.e->cutters.size(), 1u);

    const size_t huge = size_t{1} << 63;
    const MeshMotionRecord r = move({1, 1, 3}, {1, 2, 3});
    EXPECT_EQ(mesh_set_program(e, &r, huge, 0), 0);
    EXPECT_STREQ(mesh_error(e), "Invalid native motion program");
    EXPECT_EQ(mesh_remove_batch(e, &r, huge, nullptr), 0);
    EXPECT_STREQ(mesh_error(e), "Invalid motion buffer");
    const double profile[] = {0, 0, 1, 0, 1, 1};
    EXPECT_EQ(mesh_define_cutter_profile(e, 2, profile, size_t{1} << 62, 2, 1, 0), 0);
    EXPECT_STREQ(mesh_error(e), "Invalid cutter");
    EXPECT_NEAR(mesh_volume(e), 24.0, 1e-12);
}

TEST(MeshStock, HeightGridSizes)
{
    struct Case {
        double dx, dy, cell;
        int32_t nx, ny;
    };
    for (const Case& c : {Case{100, 100, 0.1, 1000, 1000}, Case{100, 50, 0.07071067811865475, 1415, 708},
                          Case{0.5, 0.2, 0.001, 500, 200}}) {
        Engine e;
        ASSERT_EQ(setBox(e, box(0, 0, 0, c.dx, c.dy, 1)), 1);
        EXPECT_NEAR(e.e->heightGrid.cell, c.cell, 1e-15);
        EXPECT_EQ(e.e->heightGrid.nx, c.nx);
        EXPECT_EQ(e.e->heightGrid.ny, c.ny);
        EXPECT_TRUE(std::isinf(e.e->heightGrid.heights.front()));
    }
}

// Lower and upper bounds of a straight flat-end slot's volume: the true circle and the
// circumscribed polygon the cutter is built from.
struct Slot {
    double length, radius, depth;
    int n;
    double low() const { return depth * (length * 2 * radius + std::numbers::pi * radius * radius); }
    double high() const
    {
        const double rc = radius / std::cos(std::numbers::pi / n);
        return depth * (length * 2 * rc + n * radius * radius * std::tan(std::numbers::pi / n)) * (1 + 1e-6);
    }
};

TEST(MeshStock, StraightSlotRemovesItsClosedFormVolume)
{
    Engine e;
    ASSERT_EQ(setBox(e, box(0, 0, 0, 40, 20, 20)), 1);
    ASSERT_EQ(mesh_define_cutter(e, 1, 0, 6, 30), 1);
    const MeshMotionRecord r = move({5, 10, 15}, {35, 10, 15});
    double removed = -1;
    ASSERT_EQ(mesh_remove_batch(e, &r, 1, &removed), 1) << mesh_error(e);
    const Slot slot{30, 3, 5, velmo::mesh::facetCount(3, 0.1)};
    EXPECT_GE(removed, slot.low());
    EXPECT_LE(removed, slot.high());
    EXPECT_NEAR(mesh_volume(e), 16000 - removed, 1e-6);
    uint64_t sweeps = 0, batches = 0;
    mesh_stats(e, &sweeps, &batches, nullptr);
    EXPECT_EQ(sweeps, 1u);
    EXPECT_EQ(batches, 1u);
}

TEST(MeshStock, SweepsApartInOneBatchRemoveWhatTheyRemoveOneByOne)
{
    // Two slots far apart, a third apart from both, and a cross slot meeting two of them: in one
    // batch the separate ones are put side by side, the crossing ones are united.
    const MeshMotionRecord moves[] = {move({5, 8, 15}, {35, 8, 15}), move({60, 30, 16}, {90, 30, 16}),
                                      move({5, 30, 14}, {35, 30, 14}), move({30, 8, 13}, {30, 30, 13})};
    Engine together, alone;
    for (MeshEngine* e : {together.e, alone.e}) {
        ASSERT_EQ(setBox(e, box(0, 0, 0, 100, 40, 20)), 1);
        ASSERT_EQ(mesh_define_cutter(e, 1, 0, 6, 30), 1);
    }
    double removed = 0;
    ASSERT_EQ(mesh_remove_batch(together, moves, 4, &removed), 1) << mesh_error(together);
    double removedAlone = 0;
    for (const MeshMotionRecord& m : moves) {
        double part = 0;
        ASSERT_EQ(mesh_remove_batch(alone, &m, 1, &part), 1) << mesh_error(alone);
        removedAlone += part;
    }
    EXPECT_NEAR(removed, removedAlone, 1e-9 * removedAlone);
    EXPECT_NEAR(mesh_volume(together), mesh_volume(alone), 1e-9 * mesh_volume(alone));
    // Four slots of 30 x 6 x (5, 4, 6, 7 deep) less the two crossings: well over three slots.
    EXPECT_GT(removed, 30 * 6 * (5 + 4 + 6) + 16 * 6 * 7);
    uint64_t batches = 0;
    mesh_stats(together, nullptr, &batches, nullptr);
    EXPECT_EQ(batches, 1u);
}

// Where a cut line crosses a diagonal of a flat face, a Boolean makes a corner in the middle of a
// straight edge; such corners must not stay. Subtracted from a box whose faces carry one id each,
// so that its diagonals are flat inside one face, a box leaves a prism over the notched profile or
// a box with a pocket; united with a box, boxes that share faces leave only the corners of their
// outline. Either way the solid has V corners and 2V - 4 triangles. A cut's faces are the ones
// inside the stock's box and carry the new id; the stock's faces keep theirs.
TEST(MeshStock, BooleansLeaveOnlyTheCornersThatShapeTheSolid)
{
    using velmo::mesh::Solid;
    const BoxMesh stockBox = box(0, 0, 0, 10, 10, 10);
    std::vector<uint64_t> sideIds;
    for (uint64_t t = 0; t < 12; ++t)
        sideIds.push_back(t / 2);
    const Solid stock = Solid::fromMesh({stockBox.positions, stockBox.triangles, sideIds});
    const BoxMesh small = box(0, 0, 0, 2, 2, 2);
    const Solid first = Solid::fromMesh({small.positions, small.triangles, {}});
    ASSERT_EQ(stock.status(), 0);
    ASSERT_EQ(first.status(), 0);
    struct Case {
        const char* name;
        bool unite; // with the small box; otherwise subtracted from the stock
        BoxMesh other;
        double shear; // x += shear * y: a parallelogram of the same area
        size_t corners;
        double volume;
    };
    const Case cases[] = {
        {"slot across", false, box(2, -1, 8, 4, 11, 11), 0, 16, 1000 - 2 * 2 * 10},
        {"pocket", false, box(2, 3, 8, 4, 6, 11), 0, 16, 1000 - 2 * 3 * 2},
        {"step along an edge", false, box(-1, -1, 7, 4, 11, 11), 0, 12, 1000 - 4 * 3 * 10},
        {"slanted slot", false, box(2, -1, 8, 4, 11, 11), 0.25, 16, 1000 - 2 * 2 * 10},
        {"one longer box", true, box(1, 0, 0, 3, 2, 2), 0, 8, 12},
        {"an L-shaped prism", true, box(1, 0, 0, 3, 2, 1), 0, 12, 10},
        {"a box standing on a face", true, box(0.5, 0.5, 2, 1.5, 1.5, 3), 0, 16, 9},
    };
    for (const Case& c : cases) {
        std::vector<double> corners = c.other.positions;
        for (size_t i = 0; i < corners.size(); i += 3)
            corners[i] += c.shear * corners[i + 1];
        const Solid other = Solid::fromMesh({corners, c.other.triangles, {}});
        const Solid result = c.unite ? first.unite(other) : Solid::batchSubtract(stock, {other});
        ASSERT_EQ(result.status(), 0) << c.name;
        const velmo::mesh::SolidMesh m = result.toMesh();
        EXPECT_EQ(m.positions.size() / 3, c.corners) << c.name;
        EXPECT_EQ(m.triangles.size() / 3, 2 * c.corners - 4) << c.name;
        EXPECT_NEAR(result.volume(), c.volume, 1e-9) << c.name;
        for (size_t t = 0; t < m.faceIds.size() && !c.unite; ++t) {
            bool inside = true;
            for (int a = 0; a < 3; ++a) {
                double centroid = 0;
                for (int k = 0; k < 3; ++k)
                    centroid += m.positions[3 * m.triangles[3 * t + k] + a] / 3;
                inside = inside && centroid > 1e-9 && centroid < 10 - 1e-9;
            }
            EXPECT_EQ(m.faceIds[t] == 6, inside) << c.name << " triangle " << t;
        }
    }
}

// A slab of size x size x height whose top and bottom are grids of unit squares, each split along
// the diagonal from (i, j) to (i + 1, j + 1), and whose sides are strips of squares: a cut over a
// few squares meets a small part of it.
velmo::mesh::SolidMesh gridSlab(int size, double height)
{
    velmo::mesh::SolidMesh m;
    const auto corner = [&](int i, int j, int level) { return uint64_t((level * (size + 1) + j) * (size + 1) + i); };
    for (int level = 0; level < 2; ++level)
        for (int j = 0; j <= size; ++j)
            for (int i = 0; i <= size; ++i)
                m.positions.insert(m.positions.end(), {double(i), double(j), level * height});
    // Each triangle turned to face away from the slab's centre line or plane.
    const auto add = [&](uint64_t a, uint64_t b, uint64_t c, std::array<double, 3> out) {
        const auto p = [&](uint64_t v, int k) { return m.positions[3 * v + k]; };
        const double u[3] = {p(b, 0) - p(a, 0), p(b, 1) - p(a, 1), p(b, 2) - p(a, 2)};
        const double w[3] = {p(c, 0) - p(a, 0), p(c, 1) - p(a, 1), p(c, 2) - p(a, 2)};
        const double n[3] = {u[1] * w[2] - u[2] * w[1], u[2] * w[0] - u[0] * w[2], u[0] * w[1] - u[1] * w[0]};
        if (n[0] * out[0] + n[1] * out[1] + n[2] * out[2] < 0)
            std::swap(b, c);
        m.triangles.insert(m.triangles.end(), {a, b, c});
    };
    for (int level = 0; level < 2; ++level)
        for (int j = 0; j < size; ++j)
            for (int i = 0; i < size; ++i) {
                const std::array<double, 3> out{0, 0, level ? 1.0 : -1.0};
                add(corner(i, j, level), corner(i + 1, j, level), corner(i + 1, j + 1, level), out);
                add(corner(i, j, level), corner(i + 1, j + 1, level), corner(i, j + 1, level), out);
            }
    for (int k = 0; k < size; ++k) {
        const std::array<std::array<int, 4>, 4> sides{
            {{k, 0, k + 1, 0}, {k, size, k + 1, size}, {0, k, 0, k + 1}, {size, k, size, k + 1}}};
        for (const auto& [i0, j0, i1, j1] : sides) {
            const std::array<double, 3> out{(i0 + i1) / 2.0 - size / 2.0, (j0 + j1) / 2.0 - size / 2.0, 0};
            add(corner(i0, j0, 0), corner(i1, j1, 0), corner(i1, j1, 1), out);
            add(corner(i0, j0, 0), corner(i1, j1, 1), corner(i0, j0, 1), out);
        }
    }
    return m;
}

// A tetrahedron standing on its tip, with its top face level one above the tip.
BoxMesh tetra(std::array<double, 3> tip)
{
    const auto [x, y, z] = tip;
    return {{x, y, z, x - 1, y - 1, z + 1, x + 2, y, z + 1, x, y + 2, z + 1}, {1, 2, 3, 0, 2, 1, 0, 3, 2, 0, 1, 3}};
}

// A prism from z0 to z1 over the parallelogram (x0, y0), (x1, y1), (x1, y1 + w), (x0, y0 + w).
BoxMesh slantedPrism(double x0, double y0, double x1, double y1, double w, double z0, double z1)
{
    BoxMesh m = box(0, 0, z0, 1, 1, z1);
    const double xy[4][2] = {{x0, y0}, {x1, y1}, {x1, y1 + w}, {x0, y0 + w}};
    for (int k = 0; k < 8; ++k) {
        m.positions[3 * k] = xy[k % 4][0];
        m.positions[3 * k + 1] = xy[k % 4][1];
    }
    return m;
}

// A batch that meets a small part of a large stock is cut against that part alone, so every way a
// cut can meet the stock must come out as from the whole: crossing it, touching it from outside,
// sharing a face with it, or lying wholly inside it, where only a vertical line through the cut
// and the stock's faces above it tell inside from outside. The voids are placed so that every
// such line passes through a corner or along an edge of the stock's top.
TEST(MeshStock, CutsMeetingPartOfAStockRemoveWhatTheyCover)
{
    using velmo::mesh::Solid;
    const velmo::mesh::SolidMesh slab = gridSlab(10, 5);
    const Solid stock = Solid::fromMesh(slab);
    ASSERT_EQ(stock.status(), 0);
    ASSERT_NEAR(stock.volume(), 500, 1e-9);
    struct Case {
        const char* name;
        std::vector<BoxMesh> cuts; // one batch
        double removed;
        size_t addedTriangles; // where the stock's own triangles all stay
    };
    const size_t same = 0, changed = size_t(-1);
    const Case cases[] = {
        {"pocket on grid lines", {box(2, 3, 4, 4, 6, 6)}, 2 * 3 * 1, changed},
        {"pocket off grid lines", {box(2.25, 3.5, 4.5, 4.75, 6.5, 6)}, 2.5 * 3 * 0.5, changed},
        {"notch through a side", {box(8.5, 3, 4, 11, 6, 6)}, 1.5 * 3 * 1, changed},
        {"hole through top and bottom", {box(3, 3, -1, 6, 6, 6)}, 3 * 3 * 5, changed},
        {"pocket from the bottom face", {box(3, 3, 0, 6, 6, 2)}, 3 * 3 * 2, changed},
        {"box resting on the top", {box(3, 3, 5, 6, 6, 7)}, 0, same},
        {"box above the top", {box(3, 3, 6, 6, 6, 7)}, 0, same},
        {"void below corners", {box(3, 3, 1, 6, 6, 2)}, 3 * 3 * 1, 12},
        {"void below edges", {box(3, 4, 1, 4.5, 5.5, 2)}, 1.5 * 1.5 * 1, 12},
        {"pocket and void apart", {box(1, 1, 4, 2, 2, 6), box(7, 6, 1, 8.5, 7.5, 2)}, 1 + 1.5 * 1.5 * 1, changed},
        // Long slanted faces, whose boxes hold far more of the stock than the faces cover.
        {"slanted slot", {slantedPrism(1, 2, 9, 8, 0.4, 4, 6)}, 8 * 0.4 * 1, changed},
        {"slanted void", {slantedPrism(1.5, 2.5, 8.5, 7.5, 0.5, 1, 2)}, 7 * 0.5 * 1, changed},
        {"steep slanted void", {slantedPrism(2.5, 1.5, 3.5, 8.5, 0.5, 1, 2)}, 1 * 0.5 * 1, changed},
        {"tip touching a corner", {tetra({5, 5, 5})}, 0, same},
        {"tip touching inside a face", {tetra({5.25, 5.5, 5})}, 0, same},
    };
    for (const Case& c : cases) {
        std::vector<Solid> cuts;
        for (const BoxMesh& cut : c.cuts)
            cuts.push_back(Solid::fromMesh({cut.positions, cut.triangles, {}}));
        const Solid result = Solid::batchSubtract(stock, cuts);
        ASSERT_EQ(result.status(), 0) << c.name;
        EXPECT_NEAR(result.volume(), 500 - c.removed, 1e-9) << c.name;
        const velmo::mesh::SolidMesh m = result.toMesh();
        // A closed surface free of self-intersections, as a stock must be.
        EXPECT_EQ(Solid::fromMesh(m).status(), 0) << c.name;
        if (c.addedTriangles != changed) {
            EXPECT_EQ(m.triangles.size(), slab.triangles.size() + 3 * c.addedTriangles) << c.name;
        }
    }
}

// The part of the stock a batch meets is found under its faces, not under their boxes: a long
// slanted face covers a narrow band of its box. On a stock whose faces are about as small as that
// band is found in, every face above a void under such faces must count, or the void is lost.
TEST(MeshStock, CutsUnderLongSlantedFacesRemoveWhatTheyCover)
{
    using velmo::mesh::Solid;
    const Solid stock = Solid::fromMesh(gridSlab(64, 4));
    ASSERT_EQ(stock.status(), 0);
    struct Case {
        const char* name;
        BoxMesh cut;
        double removed;
    };
    const Case cases[] = {
        {"shallow void", slantedPrism(2.5, 3.5, 61.5, 40.5, 0.5, 1, 2), 59 * 0.5 * 1},
        {"steep void", slantedPrism(3.5, 2.5, 9.5, 60.5, 0.25, 1, 3), 6 * 0.25 * 2},
        {"slot across", slantedPrism(1.5, 60.5, 62.5, 2.5, 0.75, 3, 5), 61 * 0.75 * 1},
    };
    for (const Case& c : cases) {
        const Solid result = Solid::batchSubtract(stock, {Solid::fromMesh({c.cut.positions, c.cut.triangles, {}})});
        ASSERT_EQ(result.status(), 0) << c.name;
        EXPECT_NEAR(result.volume(), 64 * 64 * 4 - c.removed, 1e-9) << c.name;
        EXPECT_EQ(Solid::fromMesh(result.toMesh()).status(), 0) << c.name;
    }
}

// A cut confined to part of the stock leaves the elements it removed in the stock for later cuts
// to reuse. A later cut of most of the stock goes through the Boolean on the whole of it, and a
// local cut follows that: both must come out as from a stock without them.
TEST(MeshStock, CutsAfterALocalCutRemoveWhatTheyCover)
{
    using velmo::mesh::Solid;
    Solid stock = Solid::fromMesh(gridSlab(10, 5));
    ASSERT_EQ(stock.status(), 0);
    const auto cut = [&](const BoxMesh& b) {
        stock = Solid::batchSubtract(stock, {Solid::fromMesh({b.positions, b.triangles, {}})});
        ASSERT_EQ(stock.status(), 0);
        EXPECT_EQ(Solid::fromMesh(stock.toMesh()).status(), 0);
    };
    cut(box(2, 3, 3, 4, 6, 6)); // a pocket 2 deep
    EXPECT_NEAR(stock.volume(), 500 - 12, 1e-9);
    cut(box(-1, -1, 4, 11, 11, 6)); // the top layer, 1 deep, over the pocket
    EXPECT_NEAR(stock.volume(), 500 - 12 - (100 - 6), 1e-9);
    cut(box(6, 6, 1, 7.5, 7.5, 2)); // a void
    EXPECT_NEAR(stock.volume(), 500 - 106 - 1.5 * 1.5, 1e-9);
}

// The exact stock (corners, then corner indices) and the snapshot (corners, corner indices, face
// ids) after two moves whose sweeps are united before they are subtracted.
std::vector<double> cutWithAUnion()
{
    Engine e;
    EXPECT_EQ(setBox(e, box(0, 0, 0, 20, 10, 5), 0.5), 1);
    EXPECT_EQ(mesh_define_cutter(e, 1, 0, 4, 10), 1);
    const MeshMotionRecord moves[] = {move({2, 5, 4}, {18, 5, 4}), move({18, 5, 4}, {10, 2, 3.5}, 1, 1, 2)};
    EXPECT_EQ(mesh_remove_batch(e, moves, 2, nullptr), 1) << mesh_error(e);
    const velmo::mesh::SolidMesh exact = e.e->stock.toMesh();
    std::vector<double> out = exact.positions;
    out.insert(out.end(), exact.triangles.begin(), exact.triangles.end());
    size_t nv = 0, nt = 0;
    EXPECT_EQ(mesh_snapshot_size(e, &nv, &nt), 1);
    std::vector<double> positions(3 * nv);
    std::vector<uint64_t> triangles(3 * nt), ids(nt);
    EXPECT_EQ(mesh_snapshot_copy(e, positions.data(), nv, triangles.data(), nt, ids.data()), 1);
    out.insert(out.end(), positions.begin(), positions.end());
    out.insert(out.end(), triangles.begin(), triangles.end());
    out.insert(out.end(), ids.begin(), ids.end());
    return out;
}

// The order of a cut's corners and faces must not depend on where the allocator puts the library's
// working data: each cut here runs after blocks of assorted sizes were allocated and half of them
// freed. A cut that orders by address comes out differently after a few of these.
TEST(MeshStock, ACutComesOutTheSameWhateverTheHeapHolds)
{
    const std::vector<double> reference = cutWithAUnion();
    ASSERT_FALSE(reference.empty());
    int differ = 0;
    for (const int stride : {13, 31})
        for (int count = 1; count <= 40; ++count) {
            std::vector<std::unique_ptr<char[]>> held;
            for (int i = 0; i < count; ++i)
                held.emplace_back(new char[size_t(32 + (stride * i * count) % 2048)]);
            for (size_t i = 0; i < held.size(); i += 2)
                held[i].reset();
            differ += cutWithAUnion() != reference ? 1 : 0;
        }
    EXPECT_EQ(differ, 0);
}

// How far below the nominal depth z the stock's corners near (x, y) lie, each distinct depth once
// (the sweeps are lowered by 1e-9 to 2e-9 of the stock's extent). A NaN x takes any x.
std::vector<double> loweringsNear(MeshEngine* e, double x, double y, double z, double reach)
{
    const velmo::mesh::SolidMesh m = e->stock.toMesh();
    std::vector<double> out;
    for (size_t i = 0; i + 2 < m.positions.size(); i += 3)
        if ((std::isnan(x) || std::abs(m.positions[i] - x) <= reach) && std::abs(m.positions[i + 1] - y) <= reach &&
            std::abs(m.positions[i + 2] - z) < 1e-5)
            out.push_back(z - m.positions[i + 2]);
    std::sort(out.begin(), out.end());
    out.erase(std::unique(out.begin(), out.end(), [](double a, double b) { return b - a < 1e-13; }), out.end());
    return out;
}

bool aLowering(double d)
{
    return d >= 1e-7 - 1e-13 && d <= 2e-7 + 1e-13;
}

TEST(MeshSweeps, ASweepThatContinuesTheLastStartsAtItsDepth)
{
    Engine e;
    ASSERT_EQ(setBox(e, box(0, 0, 0, 100, 60, 20)), 1);
    ASSERT_EQ(mesh_define_cutter(e, 1, 0, 6, 30), 1);
    ASSERT_EQ(mesh_define_cutter(e, 2, 1, 6, 30), 1);
    // Flat: two sloped sweeps in a row at y 10, with a bend; a sloped one followed by a level one
    // at y 30. Ball: a sloped sweep followed by a level one at y 50.
    const MeshMotionRecord moves[] = {move({10, 10, 18}, {20, 10, 16}),    move({20, 10, 16}, {30, 11, 13}),
                                      move({10, 30, 18}, {20, 30, 16}),    move({20, 30, 16}, {30, 30, 16}),
                                      move({10, 50, 18}, {20, 50, 16}, 2), move({20, 50, 16}, {30, 52, 16}, 2)};
    ASSERT_EQ(mesh_remove_batch(e, moves, 6, nullptr), 1) << mesh_error(e);
    const double any = std::nan("");
    // Where the flat pair meets and where it ends, its floor lies at one and the same depth.
    const std::vector<double> joint = loweringsNear(e, any, 10, 16, 3.5), end = loweringsNear(e, any, 10, 13, 3.5);
    ASSERT_EQ(joint.size(), 1u);
    ASSERT_EQ(end.size(), 1u);
    EXPECT_NEAR(joint[0], end[0], 1e-13);
    EXPECT_TRUE(aLowering(joint[0])) << joint[0];
    // The flat level sweep takes a lowering of its own: two depths around its floor.
    const std::vector<double> level = loweringsNear(e, any, 30, 16, 3.5);
    ASSERT_EQ(level.size(), 2u);
    EXPECT_TRUE(aLowering(level[0]) && aLowering(level[1]));
    // The ball's tips: where the pair meets, at the first sweep's depth (which its start
    // shows too); at the far end of the level sweep, at a depth of its own.
    const std::vector<double> start = loweringsNear(e, 10, 50, 18, 0.5), meet = loweringsNear(e, 20, 50, 16, 0.5),
                              far = loweringsNear(e, 30, 52, 16, 0.5);
    ASSERT_EQ(start.size(), 1u);
    ASSERT_EQ(meet.size(), 1u);
    ASSERT_EQ(far.size(), 1u);
    EXPECT_NEAR(meet[0], start[0], 1e-13);
    EXPECT_GT(std::abs(far[0] - meet[0]), 1e-12);
    EXPECT_TRUE(aLowering(start[0]) && aLowering(far[0]));
}

TEST(MeshSweeps, SweepsThatGoStraightOnAreCutAsOne)
{
    using velmo::mesh::SweepBatch;
    using velmo::mesh::Vec3;
    struct Case {
        const char* name;
        std::vector<std::pair<Vec3, Vec3>> moves;
        int32_t lastCutter;
        size_t solids;
    };
    // y = 20 + 1e-12 (x - 10)^2 in moves 1 long: the last joint is 39e-12 off the chord, the middle
    // one 400e-12, the stock's extent is 60.
    std::vector<std::pair<Vec3, Vec3>> gentleCurve;
    for (int k = 0; k < 40; ++k)
        gentleCurve.push_back({{10.0 + k, 20 + 1e-12 * k * k, 16}, {11.0 + k, 20 + 1e-12 * (k + 1) * (k + 1), 16}});
    const Case cases[] = {
        {"straight on",
         {{{10, 20, 18}, {20, 20, 17}}, {{20, 20, 17}, {30, 20, 16}}, {{30, 20, 16}, {50, 20, 14}}},
         1,
         1},
        {"level", {{{10, 20, 16}, {20, 20, 16}}, {{20, 20, 16}, {30, 20, 16}}}, 1, 1},
        {"back again", {{{10, 20, 16}, {30, 20, 16}}, {{30, 20, 16}, {20, 20, 16}}}, 1, 2},
        {"bend", {{{10, 20, 16}, {20, 20, 16}}, {{20, 20, 16}, {30, 21, 16}}}, 1, 2},
        {"elsewhere", {{{10, 20, 16}, {20, 20, 16}}, {{25, 20, 16}, {30, 20, 16}}}, 1, 2},
        {"other cutter", {{{10, 20, 16}, {20, 20, 16}}, {{20, 20, 16}, {30, 20, 16}}}, 2, 2},
        // Within a trillionth of the stock's extent of one line, as rounding leaves a straight
        // line cut into moves: one sweep.
        {"a hair off straight", {{{10, 20, 16}, {20, 20 + 1e-13, 16}}, {{20, 20 + 1e-13, 16}, {30, 20, 16}}}, 1, 1},
        {"off straight", {{{10, 20, 16}, {20, 20 + 1e-8, 16}}, {{20, 20 + 1e-8, 16}, {30, 20, 16}}}, 1, 2},
        // Each joint is a hair off the line to the next one, but the curve drifts away from the
        // first ones: every joint counts, and the moves make several sweeps.
        {"gentle curve", gentleCurve, 1, 3},
    };
    for (const Case& c : cases) {
        Engine e, once;
        for (MeshEngine* x : {e.e, once.e}) {
            ASSERT_EQ(setBox(x, box(0, 0, 0, 60, 40, 20)), 1);
            ASSERT_EQ(mesh_define_cutter(x, 1, 0, 6, 30), 1);
            ASSERT_EQ(mesh_define_cutter(x, 2, 1, 6, 30), 1);
        }
        std::vector<MeshMotionRecord> records;
        for (size_t i = 0; i < c.moves.size(); ++i)
            records.push_back(move(c.moves[i].first, c.moves[i].second, i + 1 == c.moves.size() ? c.lastCutter : 1));
        SweepBatch batch;
        for (size_t i = 0; i < records.size(); ++i)
            velmo::mesh::sweepRecord(*e.e, records[i], c.moves[i].first, c.moves[i].second, batch);
        EXPECT_EQ(batch.solids.size(), c.solids) << c.name;
        const double before = mesh_volume(e);
        velmo::mesh::flushSweeps(*e.e, batch);
        // The same moves cut one by one take the same material.
        for (const MeshMotionRecord& r : records)
            ASSERT_EQ(mesh_remove_batch(once, &r, 1, nullptr), 1) << c.name;
        const double removed = before - mesh_volume(e), removedOnce = before - mesh_volume(once);
        EXPECT_GT(removed, 100) << c.name;
        EXPECT_NEAR(removed, removedOnce, 1e-9 * before) << c.name;
    }
}

TEST(MeshStock, SnapshotRoundTripKeepsTheSolid)
{
    Engine e;
    size_t nv = 1, nt = 1;
    // A fresh engine's snapshot is empty.
    ASSERT_EQ(mesh_snapshot_size(e, &nv, &nt), 1);
    EXPECT_EQ(nv, 0u);
    EXPECT_EQ(nt, 0u);
    EXPECT_EQ(mesh_snapshot_copy(e, nullptr, 0, nullptr, 0, nullptr), 1);
    EXPECT_EQ(mesh_snapshot_copy(e, nullptr, 1, nullptr, 0, nullptr), 0);
    EXPECT_STREQ(mesh_error(e), "Checkpoint buffer mismatch");

    ASSERT_EQ(setBox(e, box(0, 0, 0, 30, 30, 10)), 1);
    ASSERT_EQ(mesh_define_cutter(e, 1, 1, 5, 20), 1);
    const MeshMotionRecord moves[] = {move({3, 3, 8}, {27, 20, 7}), move({27, 20, 7}, {5, 27, 9}),
                                      move({10, 10, 12}, {10, 10, 6.3})};
    ASSERT_EQ(mesh_remove_batch(e, moves, 3, nullptr), 1) << mesh_error(e);
    const double volume = mesh_volume(e);
    ASSERT_EQ(mesh_snapshot_size(e, &nv, &nt), 1);
    std::vector<double> pos(3 * nv);
    std::vector<uint64_t> tri(3 * nt), ids(nt);
    EXPECT_EQ(mesh_snapshot_copy(e, pos.data(), nv, tri.data(), nt - 1, ids.data()), 0);
    ASSERT_EQ(mesh_snapshot_copy(e, pos.data(), nv, tri.data(), nt, ids.data()), 1);
    // The original box faces keep their ids through the cut; cut faces carry a newer id.
    EXPECT_NE(std::find(ids.begin(), ids.end(), 0u), ids.end());
    EXPECT_GT(*std::max_element(ids.begin(), ids.end()), 11u);

    Engine other;
    ASSERT_EQ(mesh_set_stock(other, pos.data(), nv, tri.data(), nt, ids.data(), 0.1), 1) << mesh_error(other);
    EXPECT_NEAR(mesh_volume(other), volume, 1e-9 * volume);
    ASSERT_EQ(mesh_set_stock(e, pos.data(), nv, tri.data(), nt, ids.data(), 0.1), 1) << mesh_error(e);
    EXPECT_NEAR(mesh_volume(e), volume, 1e-9 * volume);
    // The snapshot survives the load and is still the one copied out.
    std::vector<double> again(3 * nv);
    ASSERT_EQ(mesh_snapshot_copy(e, again.data(), nv, tri.data(), nt, ids.data()), 1);
    EXPECT_EQ(again, pos);
}

TEST(MeshStock, SetStockResetsTheEngine)
{
    Engine e;
    ASSERT_EQ(setBox(e, box(0, 0, 0, 20, 20, 10)), 1);
    ASSERT_EQ(mesh_define_cutter(e, 1, 0, 4, 20), 1);
    const MeshMotionRecord r = move({2, 2, 8}, {18, 2, 8});
    ASSERT_EQ(mesh_remove_batch(e, &r, 1, nullptr), 1);
    ASSERT_EQ(setBox(e, box(0, 0, 0, 20, 20, 10)), 1);
    uint64_t sweeps = 9, batches = 9;
    double cursor = 9;
    mesh_stats(e, &sweeps, &batches, &cursor);
    EXPECT_EQ(sweeps + batches, 0u);
    EXPECT_EQ(cursor, 0.0);
    double removed = -1;
    // The cutter is gone: the record sweeps nothing.
    ASSERT_EQ(mesh_remove_batch(e, &r, 1, &removed), 1);
    EXPECT_EQ(removed, 0.0);
    EXPECT_NEAR(mesh_volume(e), 4000.0, 1e-9);
}

TEST(MeshSweeps, SpecialMovesAndAxes)
{
    Engine e;
    ASSERT_EQ(setBox(e, box(0, 0, 0, 20, 20, 10)), 1);
    ASSERT_EQ(mesh_define_cutter(e, 1, 0, 4, 0), 1); // no length: an empty solid
    ASSERT_EQ(mesh_define_cutter(e, 2, 0, 4, 20), 1);
    ASSERT_EQ(mesh_define_cutter(e, 3, 2, 4, 99), 1); // a sphere ignores its length
    MeshMotionRecord r = move({5, 5, 8}, {15, 5, 8}, 1);
    double removed = -1;
    ASSERT_EQ(mesh_remove_batch(e, &r, 1, &removed), 1);
    EXPECT_EQ(removed, 0.0);

    r = move({5, 5, 8}, {15, 5, 8}, 2);
    r.axis[2] = 0;
    EXPECT_EQ(mesh_remove_batch(e, &r, 1, nullptr), 0);
    EXPECT_STREQ(mesh_error(e), "Invalid tool axis");
    r.cutterId = 3;
    ASSERT_EQ(mesh_remove_batch(e, &r, 1, &removed), 1);
    EXPECT_GT(removed, 0.0);

    r = move({5, 15, 8}, {15, 15, 8}, 2);
    r.startParam = kNaN;
    ASSERT_EQ(mesh_remove_batch(e, &r, 1, nullptr), 1);
    r.axis[0] = kNaN;
    EXPECT_EQ(mesh_remove_batch(e, &r, 1, nullptr), 0);
    EXPECT_STREQ(mesh_error(e), "Nonfinite motion");
    EXPECT_EQ(mesh_remove_batch(e, nullptr, 1, nullptr), 0);
    EXPECT_STREQ(mesh_error(e), "Invalid motion buffer");

    // A point move sweeps the cutter standing there: a sphere removes its own volume.
    const double before = mesh_volume(e);
    r = move({10, 10, 5}, {10, 10, 5}, 3);
    ASSERT_EQ(mesh_remove_batch(e, &r, 1, &removed), 1);
    const int n = velmo::mesh::facetCount(2, 0.1);
    EXPECT_GT(removed, 0.8 * 4.0 / 3.0 * std::numbers::pi * 8);
    EXPECT_LT(removed, 4.0 / 3.0 * std::numbers::pi * 8);
    EXPECT_NEAR(before - mesh_volume(e), removed, 1e-9);
    EXPECT_GE(n, 12);
}

TEST(MeshSweeps, HeightGridSkipsMovesOverCutFloors)
{
    Engine e;
    ASSERT_EQ(setBox(e, box(0, 0, 0, 40, 20, 20)), 1);
    ASSERT_EQ(mesh_define_cutter(e, 1, 0, 10, 50), 1);
    const MeshMotionRecord cut = move({-10, 10, 5}, {50, 10, 5});
    ASSERT_EQ(mesh_remove_batch(e, &cut, 1, nullptr), 1) << mesh_error(e);
    const auto& g = e.e->heightGrid;
    const auto cellAt = [&](double x, double y) {
        return g.heights[static_cast<size_t>((y - g.origin[1]) / g.cell) * g.nx +
                         static_cast<size_t>((x - g.origin[0]) / g.cell)];
    };
    EXPECT_EQ(cellAt(20, 10), 5.0);
    EXPECT_TRUE(std::isinf(cellAt(20, 18)));
    // A narrower cutter's move over the floor, within the cut band, touches nothing and is skipped.
    ASSERT_EQ(mesh_define_cutter(e, 2, 0, 4, 50), 1);
    const MeshMotionRecord over = move({10, 10, 6}, {30, 10, 6}, 2);
    ASSERT_EQ(mesh_remove_batch(e, &over, 1, nullptr), 1);
    EXPECT_EQ(mesh_skipped_sweeps(e), 1u);
    mesh_set_broadphase(e, 0);
    ASSERT_EQ(mesh_remove_batch(e, &over, 1, nullptr), 1);
    EXPECT_EQ(mesh_skipped_sweeps(e), 1u);
    uint64_t sweeps = 0;
    mesh_stats(e, &sweeps, nullptr, nullptr);
    EXPECT_EQ(sweeps, 3u);
}

TEST(MeshSweeps, SweepsThatOnlyTouchTheStockTakeNothing)
{
    Engine e;
    ASSERT_EQ(setBox(e, box(0, 0, 0, 40, 20, 10)), 1);
    ASSERT_EQ(mesh_define_cutter(e, 1, 0, 6, 50), 1);
    ASSERT_EQ(mesh_define_cutter(e, 2, 2, 6, 0), 1);
    // Skimming the top at exactly its height, running along a side wall from outside (a corner of
    // the circumscribed polygon lies at the bounding radius), spheres resting on the top and
    // under the bottom: the solids meet the stock in a face, a line or a point, never in volume.
    const double outer = e.e->cutters.at(1).boundingRadius;
    const MeshMotionRecord touching[] = {move({-5, 5, 10}, {45, 15, 10}), move({-outer, 5, 2}, {-outer, 15, 2}),
                                         move({20, 10, 13}, {25, 10, 13}, 2), move({20, 10, -3}, {20, 12, -3}, 2)};
    double removed = -1;
    ASSERT_EQ(mesh_remove_batch(e, touching, 4, &removed), 1) << mesh_error(e);
    EXPECT_EQ(removed, 0.0);
    EXPECT_EQ(mesh_volume(e), 8000.0);
    EXPECT_EQ(e.e->booleanCount, 0u);
    EXPECT_EQ(e.e->sweepCount, 4u);
    EXPECT_EQ(mesh_skipped_sweeps(e), 0u);
    for (double h : e.e->heightGrid.heights)
        ASSERT_TRUE(std::isinf(h));
    size_t nv = 0, nt = 0;
    ASSERT_EQ(mesh_snapshot_size(e, &nv, &nt), 1);
    EXPECT_EQ(nt, 12u);

    // The first batch path subtracts them, each lowered by its few nanometres: a sheet goes.
    e.e->firstBatchPath = 1;
    ASSERT_EQ(mesh_remove_batch(e, touching, 1, &removed), 1);
    EXPECT_GT(removed, 0.0);
    EXPECT_LT(removed, 50 * 6 * 1e-6);
    EXPECT_EQ(e.e->booleanCount, 1u);

    // A hair below the top is a cut.
    e.e->firstBatchPath = 0;
    const MeshMotionRecord below = move({-5, 5, 9.999}, {45, 5, 9.999});
    ASSERT_EQ(mesh_remove_batch(e, &below, 1, &removed), 1);
    EXPECT_GT(removed, 40 * 5 * 0.0009);
    EXPECT_EQ(e.e->booleanCount, 2u);
}

TEST(MeshSweeps, FailedFlushLeavesStockCountersAndGrid)
{
    Engine e;
    ASSERT_EQ(setBox(e, box(0, 0, 0, 40, 20, 20)), 1);
    ASSERT_EQ(mesh_define_cutter(e, 1, 0, 10, 50), 1);
    mesh_cancel(e);
    const MeshMotionRecord cut = move({-10, 10, 5}, {50, 10, 5});
    double removed = -1;
    EXPECT_EQ(mesh_remove_batch(e, &cut, 1, &removed), 0);
    EXPECT_STREQ(mesh_error(e), "Native stock operation cancelled");
    EXPECT_EQ(removed, -1.0);
    EXPECT_NEAR(mesh_volume(e), 16000.0, 1e-9);
    EXPECT_EQ(e.e->booleanCount, 0u);
    // The grid was not told of a cut that never happened.
    for (double h : e.e->heightGrid.heights)
        ASSERT_TRUE(std::isinf(h));
    // Nor does the library's refusal of a subtraction change the stock.
    const velmo::mesh::Solid broken = velmo::mesh::Solid::fromMesh({{0, 0, 0}, {0, 0, 0}, {}});
    EXPECT_NE(broken.status(), 0);
    EXPECT_NE(velmo::mesh::Solid::batchSubtract(e.e->stock, {broken}).status(), 0);
}

} // namespace
