// The raster column draw read back from the frame: depth against the column tops interpolated on the
// CPU, hidden quads, the gap layers of undercuts and their listing.
#include <GL/gl.h>
#include <GL/glext.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <vector>

#include "dexel_test_support.h"
#include "gpu/dexel/dexel_stock.h"
#include "gpu/gl/gl_entries.h"
#include "platform/gl/gl_platform.h"

using namespace velmo::test;

namespace {

class DexelColumnsTest : public DexelStockTest {
protected:
    DexelColumnsTest() : DexelStockTest(64, 64) {}

    // Looks straight down the machine Z axis at [x0, x1] x [y0, y1], seeing heights zLow to zHigh:
    // the depth of a pixel is (zHigh - z) / (zHigh - zLow).
    void lookDown(float x0, float x1, float y0, float y1, float zLow, float zHigh)
    {
        view[0] = x0;
        view[1] = x1;
        view[2] = y0;
        view[3] = y1;
        view[4] = zLow;
        view[5] = zHigh;
        glViewport(0, 0, frameWidth, frameHeight);
        glMatrixMode(GL_PROJECTION);
        glLoadIdentity();
        glOrtho(x0, x1, y0, y1, -zHigh, -zLow);
        glMatrixMode(GL_MODELVIEW);
        glLoadIdentity();
        // The stock is drawn Y-up, (x, y, z) at (x, z, -y): turn that back to eye (x, y, z).
        glRotatef(90.0f, 1.0f, 0.0f, 0.0f);
        glClearColor(0, 0, 0, 0);
        glClearDepth(1.0);
        glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    }
    double pixelX(int x) const { return view[0] + (x + 0.5) * (view[1] - view[0]) / frameWidth; }
    double pixelY(int y) const { return view[2] + (y + 0.5) * (view[3] - view[2]) / frameHeight; }
    double heightAt(int x, int y) const { return view[5] - gl->depth(x, y) * (view[5] - view[4]); }

    // Writes every column's spans (two floats each, up to 8) and counts straight into the grid.
    void setColumns(const std::vector<float>& spans, const std::vector<std::uint32_t>& counts)
    {
        using velmo::glApi;
        glApi.bindBuffer(GL_SHADER_STORAGE_BUFFER, stock->spanBuffer.get());
        glApi.bufferSubData(GL_SHADER_STORAGE_BUFFER, 0, static_cast<GLsizeiptr>(spans.size() * 4), spans.data());
        glApi.bindBuffer(GL_SHADER_STORAGE_BUFFER, stock->countBuffer.get());
        glApi.bufferSubData(GL_SHADER_STORAGE_BUFFER, 0, static_cast<GLsizeiptr>(counts.size() * 4), counts.data());
        glApi.bindBuffer(GL_SHADER_STORAGE_BUFFER, 0);
        velmo::dexelMarkGridChanged(*stock);
    }

    std::array<std::uint32_t, 4> command()
    {
        std::array<std::uint32_t, 4> c{};
        EXPECT_TRUE(velmo::readGlBuffer(stock->gapCommandBuffer.get(), 0, 16, c.data()));
        return c;
    }
    std::vector<std::uint32_t> listedQuads()
    {
        std::vector<std::uint32_t> quads(command()[0] / 6);
        if (!quads.empty()) {
            EXPECT_TRUE(velmo::readGlBuffer(stock->gapQuadBuffer.get(), 0, static_cast<GLsizeiptr>(quads.size() * 4),
                                            quads.data()));
        }
        std::sort(quads.begin(), quads.end());
        return quads;
    }

    double view[6] = {};
};

// Height of the column-top triangles at (x, y): the quad between four column centres split along its
// (0,0)-(1,1) diagonal, as the draw splits it. False outside the centres or beside an empty column.
bool topSurface(const GridCopy& g, int nx, int ny, const float origin[3], float pitch, double x, double y, double& z)
{
    const double u = (x - origin[0]) / pitch - 0.5;
    const double v = (y - origin[1]) / pitch - 0.5;
    const int qx = static_cast<int>(std::floor(u));
    const int qy = static_cast<int>(std::floor(v));
    if (qx < 0 || qy < 0 || qx >= nx - 1 || qy >= ny - 1)
        return false;
    double h[4];
    for (int j = 0; j < 4; ++j) {
        const std::size_t id = static_cast<std::size_t>(qy + (j >> 1)) * nx + qx + (j & 1);
        const std::uint32_t n = std::min<std::uint32_t>(g.counts[id], 8);
        if (n == 0)
            return false;
        h[j] = g.spans[id * 16 + 2 * (n - 1) + 1];
    }
    const double fx = u - qx;
    const double fy = v - qy;
    z = fx >= fy ? h[0] + fx * (h[1] - h[0]) + fy * (h[3] - h[1]) : h[0] + fy * (h[2] - h[0]) + fx * (h[3] - h[2]);
    return true;
}

TEST_F(DexelColumnsTest, TopDownDepthIsTheSurfaceThroughColumnCentres)
{
    ASSERT_TRUE(initialize(0, 0, 0, 8, 8, 4, 0.5f));
    const float a[3] = {1.0f, 1.5f, 3.0f};
    const float b[3] = {7.0f, 5.5f, 2.2f};
    ASSERT_EQ(tp_dexel_cut(stock, a, b, 1, 3.0f, 10.0f), 1);
    const float c[3] = {2.0f, 6.5f, 3.4f};
    const float d[3] = {6.5f, 6.5f, 3.4f};
    ASSERT_EQ(tp_dexel_cut(stock, c, d, 0, 1.2f, 10.0f), 1);
    const GridCopy grid = readGrid(stock);
    ASSERT_TRUE(grid.ok);

    lookDown(0, 8, 0, 8, -1, 5);
    ASSERT_TRUE(velmo::dexelDrawColumns(*stock));
    int compared = 0;
    int lowered = 0;
    for (int y = 0; y < frameHeight; ++y)
        for (int x = 0; x < frameWidth; ++x) {
            double expected = 0.0;
            if (!topSurface(grid, stock->grid.nx, stock->grid.ny, stock->grid.origin, stock->grid.pitch, pixelX(x),
                            pixelY(y), expected))
                continue;
            ASSERT_NEAR(heightAt(x, y), expected, 2e-4) << "pixel " << x << ", " << y;
            ++compared;
            lowered += expected < 3.99 ? 1 : 0;
        }
    EXPECT_GT(compared, 3000);
    EXPECT_GT(lowered, 500);

    // An uncut corner is flat: the base colour at the light's shade over a normal facing up.
    const double shade = 0.35 + 0.65 * (1.0 / std::sqrt(0.09 + 0.49 + 1.0));
    const auto p = gl->pixel(60, 3);
    EXPECT_NEAR(p[0], 0.88 * shade * 255, 1.5);
    EXPECT_NEAR(p[1], 0.65 * shade * 255, 1.5);
    EXPECT_NEAR(p[2], 0.12 * shade * 255, 1.5);
    EXPECT_EQ(p[3], 255);
}

TEST_F(DexelColumnsTest, EmptyColumnHidesItsFourQuads)
{
    ASSERT_TRUE(initialize(0, 0, 0, 8, 8, 4, 0.5f));
    // A narrow plunge right through the stock at the centre of column (5, 7).
    const float a[3] = {2.75f, 3.75f, 6.0f};
    const float b[3] = {2.75f, 3.75f, -1.0f};
    ASSERT_EQ(tp_dexel_cut(stock, a, b, 0, 0.3f, 20.0f), 1);
    const GridCopy grid = readGrid(stock);
    ASSERT_TRUE(grid.ok);
    for (std::size_t i = 0; i < grid.counts.size(); ++i)
        ASSERT_EQ(grid.counts[i], i == 7 * 16 + 5 ? 0u : 1u) << i;

    lookDown(0, 8, 0, 8, -1, 5);
    ASSERT_TRUE(velmo::dexelDrawColumns(*stock));
    // Pixels are 0.125 wide: the hole spans the neighbouring centres, x 2.25..3.25, y 3.25..4.25.
    int hidden = 0;
    for (int y = 0; y < frameHeight; ++y)
        for (int x = 0; x < frameWidth; ++x) {
            const double dx = std::fabs(pixelX(x) - 2.75);
            const double dy = std::fabs(pixelY(y) - 3.75);
            const double inset = std::max(dx, dy);
            if (inset < 0.45) {
                EXPECT_EQ(gl->depth(x, y), 1.0f) << x << ", " << y;
                ++hidden;
            } else if (inset > 0.55 && inset < 1.5) {
                EXPECT_NEAR(heightAt(x, y), 4.0, 1e-4) << x << ", " << y;
            }
        }
    EXPECT_EQ(hidden, 64);
}

TEST_F(DexelColumnsTest, GridOneColumnWideIsNotDrawn)
{
    for (const auto& box : {std::array<float, 2>{0.4f, 8.0f}, std::array<float, 2>{8.0f, 0.4f}}) {
        ASSERT_TRUE(initialize(0, 0, 0, box[0], box[1], 4, 0.5f));
        lookDown(0, 8, 0, 8, -1, 5);
        EXPECT_FALSE(velmo::dexelDrawColumns(*stock));
        EXPECT_EQ(gl->depth(32, 32), 1.0f);
    }
}

TEST_F(DexelColumnsTest, GapQuadsListTheQuadsAroundWideGaps)
{
    ASSERT_TRUE(initialize(0, 0, 0, 4, 4, 10, 1.0f));
    struct Case {
        const char* name;
        int column;        // the column given two spans, -1 for none
        float upperBottom; // bottom of its upper span; the lower span is [0, 1]
        std::vector<std::uint32_t> quads;
    };
    const Case cases[] = {
        {"solid columns", -1, 0.0f, {}},
        {"a gap of exactly one pitch", 5, 2.0f, {}},
        {"a wider gap inside", 5, 2.5f, {0, 1, 3, 4}},
        {"a wider gap at a corner", 0, 2.5f, {0}},
        {"a wider gap on the far border", 14, 3.0f, {7, 8}},
    };
    for (const Case& c : cases) {
        std::vector<float> spans(16 * 16, 0.0f);
        std::vector<std::uint32_t> counts(16, 1);
        for (int i = 0; i < 16; ++i) {
            spans[i * 16] = 0.0f;
            spans[i * 16 + 1] = 10.0f;
        }
        if (c.column >= 0) {
            counts[c.column] = 2;
            spans[c.column * 16 + 1] = 1.0f;
            spans[c.column * 16 + 2] = c.upperBottom;
            spans[c.column * 16 + 3] = 10.0f;
        }
        setColumns(spans, counts);
        ASSERT_TRUE(velmo::dexelBuildGapQuads(*stock)) << c.name;
        EXPECT_EQ(stock->gapQuadStamp, stock->gridGeneration) << c.name;
        EXPECT_EQ(command()[1], 1u) << c.name;
        EXPECT_EQ(listedQuads(), c.quads) << c.name;
    }
}

TEST_F(DexelColumnsTest, TwoWideGapsDrawFourLayersAndAThirdIsLeftOut)
{
    ASSERT_TRUE(initialize(0, 0, 0, 8, 8, 10, 1.0f));
    // Every column: material at 0-1, 3-4, 6-7 and 9-10, so three gaps of two pitches.
    std::vector<float> spans(64 * 16, 0.0f);
    std::vector<std::uint32_t> counts(64, 4);
    for (int i = 0; i < 64; ++i) {
        const float s[8] = {0, 1, 3, 4, 6, 7, 9, 10};
        std::copy(s, s + 8, spans.begin() + i * 16);
    }
    setColumns(spans, counts);
    struct Slab {
        float low;
        float high;
        double seen; // -1: nothing drawn in the slab
    };
    const Slab slabs[] = {
        {9.5f, 10.5f, 10.0}, // the top
        {8.5f, 9.5f, 9.0},   // ceiling of the first gap
        {6.5f, 8.5f, 7.0},   // its floor
        {5.5f, 6.5f, 6.0},   // ceiling of the second gap
        {3.5f, 5.5f, 4.0},   // its floor
        {1.5f, 3.5f, -1.0},  // the third gap's ceiling is not drawn
        {0.5f, 1.5f, -1.0},  // nor its floor
    };
    for (const Slab& slab : slabs) {
        lookDown(0, 8, 0, 8, slab.low, slab.high);
        ASSERT_TRUE(velmo::dexelDrawColumns(*stock));
        for (int y = 12; y < 52; y += 3)
            for (int x = 12; x < 52; x += 3) {
                if (slab.seen < 0.0)
                    ASSERT_EQ(gl->depth(x, y), 1.0f) << slab.low << " at " << x << ", " << y;
                else
                    ASSERT_NEAR(heightAt(x, y), slab.seen, 1e-4) << slab.low << " at " << x << ", " << y;
            }
    }
}

TEST_F(DexelColumnsTest, GapListingIsRebuiltOncePerGridChange)
{
    ASSERT_TRUE(initialize(0, 0, 0, 8, 8, 4, 0.5f));
    lookDown(0, 8, 0, 8, -1, 5);
    ASSERT_TRUE(velmo::dexelDrawColumns(*stock));
    EXPECT_EQ(stock->gapQuadStamp, stock->gridGeneration);
    EXPECT_EQ(command(), (std::array<std::uint32_t, 4>{0, 1, 0, 0}));
    // A listing that draws nothing marks the command; a rebuild would write instanceCount 1 again.
    const std::uint32_t marked[4] = {0, 0, 0, 0};
    velmo::glApi.bindBuffer(GL_SHADER_STORAGE_BUFFER, stock->gapCommandBuffer.get());
    velmo::glApi.bufferSubData(GL_SHADER_STORAGE_BUFFER, 0, sizeof marked, marked);
    velmo::glApi.bindBuffer(GL_SHADER_STORAGE_BUFFER, 0);
    ASSERT_TRUE(velmo::dexelDrawColumns(*stock));
    ASSERT_TRUE(velmo::dexelDrawColumns(*stock));
    EXPECT_EQ(command()[1], 0u);
    const float a[3] = {2, 2, 3};
    const float b[3] = {6, 2, 3};
    ASSERT_EQ(tp_dexel_cut(stock, a, b, 0, 1.0f, 10.0f), 1);
    ASSERT_TRUE(velmo::dexelDrawColumns(*stock));
    EXPECT_EQ(command()[1], 1u);
    EXPECT_EQ(stock->gapQuadStamp, stock->gridGeneration);
}

// Looks at the stock from above and the side, so that the tops' normals, colours and walls all show.
void lookAtAnAngle()
{
    glViewport(0, 0, 64, 64);
    glMatrixMode(GL_PROJECTION);
    glLoadIdentity();
    glOrtho(-7, 7, -7, 7, -30, 30);
    glMatrixMode(GL_MODELVIEW);
    glLoadIdentity();
    glRotatef(40.0f, 1.0f, 0.0f, 0.0f);
    glRotatef(-25.0f, 0.0f, 1.0f, 0.0f);
    glTranslatef(-4.0f, -2.0f, 4.0f);
    glClearColor(0, 0, 0, 0);
    glClearDepth(1.0);
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
}

// The per-column entries are a cache: with them refused (a texture-buffer limit of one texel) every
// vertex reads its columns, and the frame must come out the same to the bit.
TEST_F(DexelColumnsTest, ColumnEntriesDrawTheFrameOfTheColumnsThemselves)
{
    ASSERT_TRUE(initialize(0, 0, 0, 8, 8, 4, 0.5f));
    const float a[3] = {1.0f, 1.5f, 3.0f};
    const float b[3] = {7.0f, 5.5f, 2.2f};
    ASSERT_EQ(tp_dexel_cut(stock, a, b, 1, 3.0f, 10.0f), 1);
    const float c[3] = {2.75f, 6.75f, 6.0f};
    const float d[3] = {2.75f, 6.75f, -1.0f};
    ASSERT_EQ(tp_dexel_cut(stock, c, d, 0, 0.3f, 20.0f), 1); // one empty column
    // Records by column x, coloured by three runs; records before the first run keep the stock colour.
    std::vector<std::int32_t> records(256);
    for (int i = 0; i < 256; ++i)
        records[i] = i % 16 - 2;
    velmo::glApi.bindBuffer(GL_SHADER_STORAGE_BUFFER, stock->topRecordBuffer.get());
    velmo::glApi.bufferSubData(GL_SHADER_STORAGE_BUFFER, 0, 256 * 4, records.data());
    velmo::glApi.bindBuffer(GL_SHADER_STORAGE_BUFFER, 0);
    const std::uint32_t runs[6] = {2, 0x2080e0ffu, 6, 0xe0402000u, 9, 0x40c040ffu};
    ASSERT_EQ(tp_dexel_color_runs(stock, runs, 3), 1);

    lookAtAnAngle();
    ASSERT_TRUE(velmo::dexelDrawColumns(*stock));
    EXPECT_EQ(stock->topCacheStamp, stock->gridGeneration);
    const std::vector<std::uint8_t> cachedColour = gl->readRgba();
    const std::vector<float> cachedDepth = gl->readDepth();

    velmo::gl::testFakeInteger(GL_MAX_TEXTURE_BUFFER_SIZE, 1);
    velmo::dexelMarkGridChanged(*stock);
    lookAtAnAngle();
    const bool drawn = velmo::dexelDrawColumns(*stock);
    velmo::gl::testResetSeam();
    ASSERT_TRUE(drawn);
    EXPECT_NE(stock->topCacheStamp, stock->gridGeneration); // the columns were read
    EXPECT_EQ(gl->readDepth(), cachedDepth);
    const std::vector<std::uint8_t> colour = gl->readRgba();
    EXPECT_EQ(colour, cachedColour);
    // The frame shows the stock colour, the three run colours and the shade of tilted tops.
    std::vector<std::uint32_t> seen;
    for (std::size_t i = 0; i + 3 < colour.size(); i += 4)
        seen.push_back(static_cast<std::uint32_t>(colour[i] << 16 | colour[i + 1] << 8 | colour[i + 2]));
    std::sort(seen.begin(), seen.end());
    seen.erase(std::unique(seen.begin(), seen.end()), seen.end());
    EXPECT_GT(seen.size(), 8u);
}

// A cut or new colour runs between two draws reach the entries: the second frame shows the new top
// and the new colour.
TEST_F(DexelColumnsTest, ColumnEntriesFollowCutsAndColourRuns)
{
    ASSERT_TRUE(initialize(0, 0, 0, 8, 8, 4, 0.5f));
    lookDown(0, 8, 0, 8, -1, 5);
    ASSERT_TRUE(velmo::dexelDrawColumns(*stock));
    EXPECT_NEAR(heightAt(32, 32), 4.0, 1e-4);
    const std::uint64_t built = stock->topCacheStamp;

    const float a[3] = {2, 2, 3};
    const float b[3] = {6, 2, 3};
    ASSERT_EQ(tp_dexel_cut(stock, a, b, 0, 2.0f, 10.0f), 1); // floor 3 over x 2..6, y 1..3
    lookDown(0, 8, 0, 8, -1, 5);
    ASSERT_TRUE(velmo::dexelDrawColumns(*stock));
    EXPECT_NE(stock->topCacheStamp, built);
    EXPECT_NEAR(heightAt(32, 16), 3.0, 1e-4); // (4, 2)
    EXPECT_NEAR(heightAt(32, 48), 4.0, 1e-4); // (4, 6)

    // Every column shaped by record 0, first shown in the stock colour, then in a run's colour.
    std::vector<std::int32_t> records(256, 0);
    velmo::glApi.bindBuffer(GL_SHADER_STORAGE_BUFFER, stock->topRecordBuffer.get());
    velmo::glApi.bufferSubData(GL_SHADER_STORAGE_BUFFER, 0, 256 * 4, records.data());
    velmo::glApi.bindBuffer(GL_SHADER_STORAGE_BUFFER, 0);
    velmo::dexelMarkGridChanged(*stock);
    lookDown(0, 8, 0, 8, -1, 5);
    ASSERT_TRUE(velmo::dexelDrawColumns(*stock));
    const double shade = 0.35 + 0.65 * (1.0 / std::sqrt(0.09 + 0.49 + 1.0));
    EXPECT_NEAR(gl->pixel(32, 48)[0], 0.88 * shade * 255, 1.5);
    const std::uint32_t runs[2] = {0, 0x00ff00ffu};
    ASSERT_EQ(tp_dexel_color_runs(stock, runs, 1), 1);
    lookDown(0, 8, 0, 8, -1, 5);
    ASSERT_TRUE(velmo::dexelDrawColumns(*stock));
    const auto p = gl->pixel(32, 48);
    EXPECT_EQ(p[0], 0);
    EXPECT_NEAR(p[1], shade * 255, 1.5);
    EXPECT_EQ(p[2], 0);
    EXPECT_EQ(stock->topCacheColorStamp, stock->colorRunGeneration);
}

} // namespace
