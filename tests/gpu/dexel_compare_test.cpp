// The stock compare against independent truth: the band rule and the nearest target point run on the
// GPU from the record text against hand values and a brute force in double, column deviations
// against closed forms, and the compare colours of the raster draw read back from the frame.
#include <GL/gl.h>
#include <GL/glext.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <functional>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "dexel_test_support.h"
#include "gpu/dexel/dexel_error.h"
#include "gpu/dexel/dexel_stock.h"
#include "gpu/gl/gl_entries.h"
#include "gpu/gl/gl_limits.h"
#include "gpu/programs/shader_manager.h"
#include "gpu/programs/shader_texts.h"
#include "platform/gl/gl_platform.h"

using namespace velmo::test;
using velmo::glApi;

namespace {

constexpr double pi = 3.14159265358979323846;

using Triangle = std::array<float, 9>;

void addTriangle(std::vector<float>& list, const Triangle& t)
{
    list.insert(list.end(), t.begin(), t.end());
}

// A horizontal plane z = c facing up, far wider than any stock here.
std::vector<float> planeTarget(float c, float slope = 0.0f)
{
    std::vector<float> list;
    const float w = 100.0f;
    auto z = [&](float x) { return c + slope * x; };
    addTriangle(list, {-w, -w, z(-w), w, -w, z(w), w, w, z(w)});
    addTriangle(list, {-w, -w, z(-w), w, w, z(w), -w, w, z(-w)});
    return list;
}

// A closed UV sphere with outward-facing triangles.
std::vector<float> sphereTarget(const double centre[3], double radius, int around, int rings)
{
    std::vector<float> list;
    auto point = [&](int i, int j, float* out) {
        const double theta = pi * j / rings;
        const double phi = 2 * pi * i / around;
        out[0] = static_cast<float>(centre[0] + radius * std::sin(theta) * std::cos(phi));
        out[1] = static_cast<float>(centre[1] + radius * std::sin(theta) * std::sin(phi));
        out[2] = static_cast<float>(centre[2] + radius * std::cos(theta));
    };
    for (int j = 0; j < rings; ++j)
        for (int i = 0; i < around; ++i) {
            Triangle a{}, b{};
            float p00[3], p10[3], p01[3], p11[3];
            point(i, j, p00);
            point(i + 1, j, p10);
            point(i, j + 1, p01);
            point(i + 1, j + 1, p11);
            // Counter-clockwise seen from outside: theta grows downwards, phi anticlockwise.
            if (j > 0) {
                std::copy(p00, p00 + 3, a.begin());
                std::copy(p01, p01 + 3, a.begin() + 3);
                std::copy(p10, p10 + 3, a.begin() + 6);
                addTriangle(list, a);
            }
            if (j < rings - 1) {
                std::copy(p10, p10 + 3, b.begin());
                std::copy(p01, p01 + 3, b.begin() + 3);
                std::copy(p11, p11 + 3, b.begin() + 6);
                addTriangle(list, b);
            }
        }
    return list;
}

// Closest point on a triangle in double, by minimising over the face and its three edges.
double triangleDistance(const double p[3], const float* t)
{
    auto sub = [](const double* a, const double* b, double* out) {
        for (int k = 0; k < 3; ++k)
            out[k] = a[k] - b[k];
    };
    auto dot = [](const double* a, const double* b) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; };
    const double a[3] = {t[0], t[1], t[2]};
    const double b[3] = {t[3], t[4], t[5]};
    const double c[3] = {t[6], t[7], t[8]};
    double e1[3], e2[3], ap[3];
    sub(b, a, e1);
    sub(c, a, e2);
    sub(p, a, ap);
    // Face: solve for barycentric (u, v) of the projection.
    const double d11 = dot(e1, e1), d12 = dot(e1, e2), d22 = dot(e2, e2);
    const double q1 = dot(ap, e1), q2 = dot(ap, e2);
    const double det = d11 * d22 - d12 * d12;
    double best = std::numeric_limits<double>::infinity();
    if (det > 0) {
        const double u = (d22 * q1 - d12 * q2) / det;
        const double v = (d11 * q2 - d12 * q1) / det;
        if (u >= 0 && v >= 0 && u + v <= 1) {
            double f[3];
            for (int k = 0; k < 3; ++k)
                f[k] = a[k] + u * e1[k] + v * e2[k] - p[k];
            best = std::sqrt(dot(f, f));
        }
    }
    const double* corners[3] = {a, b, c};
    for (int e = 0; e < 3; ++e) {
        const double* s = corners[e];
        const double* r = corners[(e + 1) % 3];
        double d[3], sp[3];
        sub(r, s, d);
        sub(p, s, sp);
        const double len = dot(d, d);
        const double h = len > 0 ? std::clamp(dot(sp, d) / len, 0.0, 1.0) : 0.0;
        double f[3];
        for (int k = 0; k < 3; ++k)
            f[k] = s[k] + h * d[k] - p[k];
        best = std::min(best, std::sqrt(dot(f, f)));
    }
    return best;
}

class DexelCompareTest : public DexelStockTest {
protected:
    DexelCompareTest() : DexelStockTest(64, 64) {}
    void SetUp() override
    {
        DexelStockTest::SetUp();
        if (HasFatalFailure())
            return;
        ASSERT_TRUE(velmo::stockCompareSupported());
    }
    void TearDown() override
    {
        if (gl)
            gl->makeCurrent();
        for (GLuint p : programs)
            glApi.deleteProgram(p);
        for (GLuint b : buffers)
            glApi.deleteBuffers(1, &b);
        DexelStockTest::TearDown();
    }
    void cut(float x0, float y0, float z0, float x1, float y1, float z1, int kind, float diameter)
    {
        const float a[3] = {x0, y0, z0};
        const float b[3] = {x1, y1, z1};
        ASSERT_EQ(tp_dexel_cut(stock, a, b, kind, diameter, 20.0f), 1);
    }
    void compareOn(const std::vector<float>& target, float tolerance, float coarse)
    {
        ASSERT_TRUE(velmo::dexelUploadTarget(*stock, target.data(), target.size() / 9));
        stock->compareActive = 1;
        stock->stockTolerance = tolerance;
        stock->stockCoarse = coarse;
        const float bands[20] = {1, 0, 0, 1, 0, 1, 0, 1, 0, 0, 1, 1, 1, 1, 0, 1, 0, 1, 1, 1};
        std::copy(bands, bands + 20, stock->stockBands);
        stock->stockShown = 31;
    }
    std::vector<float> columnDeviations()
    {
        const std::size_t cells = static_cast<std::size_t>(stock->grid.nx) * stock->grid.ny;
        std::vector<float> out(cells * 4, 0.0f);
        EXPECT_TRUE(velmo::readGlBuffer(stock->columnDeviationBuffer.get(), 0,
                                        static_cast<GLsizeiptr>(out.size() * 4), out.data()));
        return out;
    }

    // A compute program of the record text with the compare library and main after it; in and out
    // through io[] at storage binding 6.
    GLuint recordProgram(const std::string& main)
    {
        const std::string text = "#version 430\n#define STOCK_COMPARE\nuniform vec3 baseColor;\n"
                                 "uniform usamplerBuffer colorRuns;\nuniform int colorRunCount;\n" +
                                 std::string(velmo::glsl::common::colorRuns) +
                                 std::string(velmo::glsl::common::record) +
                                 "layout(local_size_x = 64) in;\n"
                                 "layout(std430, binding = 6) buffer Io { vec4 io[]; };\nuniform int items;\n" +
                                 main;
        const GLuint program = velmo::compileShaderProgram(text.c_str(), GL_COMPUTE_SHADER, nullptr);
        EXPECT_NE(program, 0u) << velmo::dexelLastError();
        programs.push_back(program);
        return program;
    }
    // Runs the program (already current with its uniforms) over io and reads io back.
    std::vector<float> run(GLuint program, const std::vector<float>& io)
    {
        GLuint buffer = 0;
        glApi.genBuffers(1, &buffer);
        buffers.push_back(buffer);
        glApi.bindBuffer(GL_SHADER_STORAGE_BUFFER, buffer);
        glApi.bufferData(GL_SHADER_STORAGE_BUFFER, static_cast<GLsizeiptr>(io.size() * 4), io.data(),
                         GL_DYNAMIC_COPY);
        glApi.bindBuffer(GL_SHADER_STORAGE_BUFFER, 0);
        glApi.useProgram(program);
        glApi.bindBufferBase(GL_SHADER_STORAGE_BUFFER, 6, buffer);
        glApi.uniform1i(glApi.getUniformLocation(program, "items"), static_cast<GLint>(io.size() / 4));
        glApi.dispatchCompute(static_cast<GLuint>((io.size() / 4 + 63) / 64), 1, 1);
        glApi.memoryBarrier(GL_ALL_BARRIER_BITS);
        std::vector<float> out(io.size());
        EXPECT_TRUE(velmo::readGlBuffer(buffer, 0, static_cast<GLsizeiptr>(out.size() * 4), out.data()));
        glApi.bindBufferBase(GL_SHADER_STORAGE_BUFFER, 6, 0);
        glApi.useProgram(0);
        return out;
    }
    void setFloat(GLuint program, const char* name, float v)
    {
        glApi.useProgram(program);
        glApi.uniform1f(glApi.getUniformLocation(program, name), v);
    }
    void setInt(GLuint program, const char* name, int v)
    {
        glApi.useProgram(program);
        glApi.uniform1i(glApi.getUniformLocation(program, name), v);
    }

    std::vector<GLuint> programs;
    std::vector<GLuint> buffers;
};

TEST_F(DexelCompareTest, BandRuleAtItsEdges)
{
    const GLuint program = recordProgram("void main(){uint i=gl_GlobalInvocationID.x;if(i>=uint(items))return;"
                                         "io[i]=vec4(stockBandColor(io[i].x,vec3(-1.0)),0.0);}\n");
    ASSERT_NE(program, 0u);
    // Band b shows the colour (b, 10 b, 100 b); a hidden band keeps the own colour -1.
    float bands[20];
    for (int b = 0; b < 5; ++b) {
        bands[4 * b] = static_cast<float>(b);
        bands[4 * b + 1] = 10.0f * b;
        bands[4 * b + 2] = 100.0f * b;
        bands[4 * b + 3] = 1.0f;
    }
    auto uniform4fv = velmo::gl::lookup<PFNGLUNIFORM4FVPROC>("glUniform4fv");
    ASSERT_NE(uniform4fv, nullptr);
    glApi.useProgram(program);
    uniform4fv(glApi.getUniformLocation(program, "stockBands"), 5, bands);
    struct Case {
        float tolerance;
        float coarse; // as the host passes it: already 0 when the coarse bands are off
        int shown;
        float deviation;
        int band; // -1: hidden
    };
    const Case cases[] = {
        {0.05f, 0.5f, 31, -0.6f, 0},      {0.05f, 0.5f, 31, -0.5f, 1},   {0.05f, 0.5f, 31, -0.0501f, 1},
        {0.05f, 0.5f, 31, -0.05f, 2},     {0.05f, 0.5f, 31, 0.0f, 2},    {0.05f, 0.5f, 31, 0.05f, 2},
        {0.05f, 0.5f, 31, 0.0501f, 3},    {0.05f, 0.5f, 31, 0.5f, 3},    {0.05f, 0.5f, 31, 0.5001f, 4},
        {0.05f, 0.0f, 31, -1000.0f, 1},   {0.05f, 0.0f, 31, 1000.0f, 3}, {0.05f, 0.0f, 31, -0.05f, 2},
        {0.05f, 0.5f, 31 & ~4, 0.0f, -1}, {0.05f, 0.5f, 1, -0.6f, 0},    {0.05f, 0.5f, 1, 0.6f, -1},
    };
    for (const Case& c : cases) {
        setFloat(program, "stockTolerance", c.tolerance);
        setFloat(program, "stockCoarse", c.coarse);
        setInt(program, "stockShown", c.shown);
        const std::vector<float> out = run(program, {c.deviation, 0, 0, 0});
        if (c.band < 0) {
            EXPECT_EQ(out[0], -1.0f) << c.deviation << " mask " << c.shown;
        } else
            EXPECT_EQ(out[1], 10.0f * c.band)
                << c.deviation << " tolerance " << c.tolerance << " coarse " << c.coarse;
    }
}

TEST_F(DexelCompareTest, NearestTargetPointAgreesWithABruteForceInDouble)
{
    std::vector<float> target = sphereTarget(std::array<double, 3>{0.5, -0.25, 0.0}.data(), 3.0, 24, 12);
    std::mt19937 rng(11);
    std::uniform_real_distribution<float> u(-5.0f, 5.0f);
    for (int i = 0; i < 60; ++i) {
        Triangle t;
        const float c[3] = {u(rng), u(rng), u(rng)};
        for (int k = 0; k < 9; ++k)
            t[k] = c[k % 3] + 0.3f * u(rng);
        addTriangle(target, t);
    }
    ASSERT_TRUE(velmo::dexelUploadTarget(*stock, target.data(), target.size() / 9));
    const GLuint program = recordProgram(
        "void main(){uint i=gl_GlobalInvocationID.x;if(i>=uint(items))return;bool outside;"
        "float "
        "d=targetNearest(io[i].xyz,io[i].w,outside);io[i]=vec4(d,outside?1.0:0.0,float(nearestTriangle),0.0);}\n");
    ASSERT_NE(program, 0u);
    glApi.bindBufferBase(GL_SHADER_STORAGE_BUFFER, 8, stock->targetTriangleBuffer.get());
    glApi.bindBufferBase(GL_SHADER_STORAGE_BUFFER, 9, stock->targetNodeBuffer.get());
    std::vector<float> io;
    std::uniform_real_distribution<float> w(-6.5f, 6.5f);
    for (int i = 0; i < 3000; ++i) {
        io.insert(io.end(), {w(rng), w(rng), w(rng), i % 3 == 0 ? 0.5f : 100.0f});
    }
    const std::vector<float> out = run(program, io);
    std::vector<float> uploaded(target.size() / 9 * 12);
    ASSERT_TRUE(velmo::readGlBuffer(stock->targetTriangleBuffer.get(), 0,
                                    static_cast<GLsizeiptr>(uploaded.size() * 4), uploaded.data()));
    int found = 0;
    for (std::size_t i = 0; i < io.size() / 4; ++i) {
        const double p[3] = {io[4 * i], io[4 * i + 1], io[4 * i + 2]};
        double best = std::numeric_limits<double>::infinity();
        for (std::size_t t = 0; t < target.size() / 9; ++t)
            best = std::min(best, triangleDistance(p, &target[9 * t]));
        const float limit = io[4 * i + 3];
        if (best >= limit * (1 + 1e-5)) {
            EXPECT_EQ(out[4 * i], 1e30f) << i;
            EXPECT_EQ(out[4 * i + 2], -1.0f) << i;
            continue;
        }
        if (best > limit * (1 - 1e-5))
            continue;
        ++found;
        ASSERT_NEAR(out[4 * i], best, 4e-6 * (1.0 + best)) << i;
        // The triangle named is one at that distance.
        const int t = static_cast<int>(out[4 * i + 2]);
        ASSERT_GE(t, 0);
        const float corners[9] = {uploaded[12 * t],     uploaded[12 * t + 1], uploaded[12 * t + 2],
                                  uploaded[12 * t + 4], uploaded[12 * t + 5], uploaded[12 * t + 6],
                                  uploaded[12 * t + 8], uploaded[12 * t + 9], uploaded[12 * t + 10]};
        EXPECT_NEAR(triangleDistance(p, corners), best, 4e-6 * (1.0 + best)) << i;
    }
    EXPECT_GT(found, 2000);
    glApi.bindBufferBase(GL_SHADER_STORAGE_BUFFER, 8, 0);
    glApi.bindBufferBase(GL_SHADER_STORAGE_BUFFER, 9, 0);
}

TEST_F(DexelCompareTest, ColumnDeviationsOfAPlaneUnderCutPockets)
{
    ASSERT_TRUE(initialize(0, 0, 0, 10, 10, 5, 0.5f));
    cut(3, 3, 3, 7, 3, 3, 0, 3.0f);                  // floor 3: 0.2 above the plane
    cut(3, 7.5f, 2.3f, 7, 7.5f, 2.3f, 0, 2.0f);      // floor 2.3: 0.5 below it
    cut(9.25f, 9.25f, 6, 9.25f, 9.25f, -1, 0, 0.3f); // column (18, 18) cut away
    const GridCopy grid = readGrid(stock);
    ASSERT_TRUE(grid.ok);
    compareOn(planeTarget(2.8f), 0.05f, 0.5f); // reach 1
    ASSERT_TRUE(velmo::dexelUpdateColumnDeviation(*stock));
    const std::vector<float> d = columnDeviations();
    int near = 0;
    for (std::size_t i = 0; i < grid.counts.size(); ++i) {
        if (grid.counts[i] == 0) {
            EXPECT_EQ(d[4 * i], -1e30f);
            EXPECT_EQ(d[4 * i + 1], 0.0f);
            EXPECT_EQ(d[4 * i + 2], -1.0f);
            EXPECT_EQ(d[4 * i + 3], 0.0f);
            continue;
        }
        const float top = grid.spans[i * 16 + 2 * (grid.counts[i] - 1) + 1];
        EXPECT_EQ(d[4 * i], top) << i;
        const double expected = std::clamp(top - 2.8, -1.0, 1.0);
        ASSERT_NEAR(d[4 * i + 1], expected, 2e-5) << i;
        if (std::fabs(top - 2.8) < 0.999) {
            EXPECT_GE(d[4 * i + 2], 0.0f) << i;
            ++near;
        } else if (std::fabs(top - 2.8) > 1.001) {
            EXPECT_EQ(d[4 * i + 2], -1.0f) << i;
        }
    }
    EXPECT_EQ(grid.counts[18 * 20 + 18], 0u);
    EXPECT_GT(near, 20);
}

TEST_F(DexelCompareTest, ColumnDeviationsOfASphere)
{
    ASSERT_TRUE(initialize(0, 0, 0, 10, 10, 5, 0.5f));
    const double centre[3] = {5, 5, 3};
    compareOn(sphereTarget(centre, 3.0, 192, 96), 0.5f, 2.0f); // reach 4
    ASSERT_TRUE(velmo::dexelUpdateColumnDeviation(*stock));
    const std::vector<float> d = columnDeviations();
    int checked = 0;
    for (int y = 0; y < 20; ++y)
        for (int x = 0; x < 20; ++x) {
            const double p[3] = {0.25 + 0.5 * x, 0.25 + 0.5 * y, 5.0};
            const double r = std::sqrt((p[0] - 5) * (p[0] - 5) + (p[1] - 5) * (p[1] - 5) + 4.0) - 3.0;
            if (std::fabs(r - 4.0) < 0.01)
                continue;
            // The facets lie inside the sphere by at most the sagitta of a 1.9 degree step.
            ASSERT_NEAR(d[4 * (y * 20 + x) + 1], std::clamp(r, -4.0, 4.0), 2e-3) << x << ", " << y;
            ++checked;
        }
    EXPECT_GT(checked, 390);
}

TEST_F(DexelCompareTest, StockInitialisedElsewhereIsMeasuredAgain)
{
    // A tilted target, so that the same columns at another place deviate differently.
    const float slope = 0.1f;
    ASSERT_TRUE(initialize(0, 0, 0, 10, 10, 5, 0.5f));
    compareOn(planeTarget(2.0f, slope), 1.0f, 4.0f); // reach 8
    ASSERT_TRUE(velmo::dexelUpdateColumnDeviation(*stock));
    // The same column count and top height, 20 further along x.
    ASSERT_TRUE(initialize(20, 0, 0, 30, 10, 5, 0.5f));
    ASSERT_TRUE(velmo::dexelUpdateColumnDeviation(*stock));
    const std::vector<float> d = columnDeviations();
    const double norm = std::sqrt(1.0 + slope * slope);
    for (int y = 0; y < 20; y += 3)
        for (int x = 0; x < 20; ++x) {
            const double px = 20.25 + 0.5 * x;
            ASSERT_NEAR(d[4 * (y * 20 + x) + 1], (5.0 - 2.0 - slope * px) / norm, 2e-5) << x << ", " << y;
        }
}

// A step measures just the columns whose top it moved, having looked only in the tiles of 16 x 16
// columns the change was noted in; a checkpoint restore, which is not noted, is found by looking at
// every tile, and a new initialise measures every column. Each step is checked against the grid
// read back before and after it and the closed form of a plane target.
TEST_F(DexelCompareTest, ColumnPassMeasuresOnlyTheColumnsWhoseTopMoved)
{
    ASSERT_TRUE(initialize(0, 0, 0, 20, 20, 5, 0.25f)); // 80 x 80 columns, 5 x 5 tiles of 4 x 4 mm
    const float plane = 4.2f;
    compareOn(planeTarget(plane), 0.05f, 0.5f); // reach 1
    ASSERT_TRUE(velmo::dexelUpdateColumnDeviation(*stock));
    EXPECT_EQ(stock->columnsMeasured, 6400u);
    DexelCheckpoint* uncut = tp_dexel_checkpoint(stock);
    ASSERT_NE(uncut, nullptr);
    ASSERT_TRUE(readGrid(stock).ok);
    auto playback = [&] {
        // One motion in the far corner through the batched cut: box 14.5..18.5 x 14.5..15.5.
        const float record[14] = {15, 15, 4.4f, 18, 15, 4.4f, 1.0f, 10.0f, 0, 1, 0, 0, 1, 0};
        ASSERT_TRUE(stock->recordCutProgram);
        ASSERT_EQ(tp_dexel_program(stock, record, 1), 1);
        float out[4];
        ASSERT_EQ(tp_dexel_advance(stock, 1e9, out), 1);
        ASSERT_EQ(tp_dexel_catch_up(stock, ~std::uint64_t{0}, nullptr), 1);
    };
    struct Step {
        const char* what;
        std::function<void()> change;
        std::uint64_t tiles; // looked in
        bool every;          // every column measured
        int moved;           // at least this many tops moved (-1: none)
        int emptied = -1;    // a column cut away by the step
    };
    const Step steps[] = {
        // Box 2.5..5.5 x 0.5..1.5: tiles (0, 0) and (1, 0).
        {"corner cut", [&] { cut(3, 1, 4.6f, 5, 1, 4.6f, 0, 1.0f); }, 2, false, 20},
        // Box 4.5..6.5 x 4.5..5.5 in tile (1, 1), all of it above the stock.
        {"cut above the stock", [&] { cut(5, 5, 9, 6, 5, 9, 0, 1.0f); }, 1, false, -1},
        // Column (79, 0) cut away, its neighbours untouched: an empty entry, nothing measured.
        {"column cut away", [&] { cut(19.85f, 0.15f, 6, 19.85f, 0.15f, -1, 0, 0.2f); }, 1, false, -1, 79},
        {"playback step", playback, 2, false, 20},
        {"checkpoint restore", [&] { ASSERT_EQ(tp_dexel_restore(stock, uncut), 1); }, 25, false, 40},
        {"initialised again", [&] { ASSERT_TRUE(initialize(0, 0, 0, 20, 20, 5, 0.25f)); }, 0, true, -1},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.what);
        const GridCopy before = readGrid(stock);
        step.change();
        ASSERT_FALSE(HasFatalFailure());
        ASSERT_TRUE(velmo::dexelUpdateColumnDeviation(*stock));
        const GridCopy after = readGrid(stock);
        ASSERT_TRUE(before.ok && after.ok);
        const std::vector<float> d = columnDeviations();
        std::uint64_t moved = 0;
        std::uint64_t filled = 0;
        for (std::size_t i = 0; i < after.counts.size(); ++i) {
            if (after.counts[i] == 0) {
                EXPECT_EQ(d[4 * i], -1e30f) << i;
                EXPECT_EQ(d[4 * i + 1], 0.0f) << i;
                EXPECT_EQ(d[4 * i + 2], -1.0f) << i;
                continue;
            }
            ++filled;
            const float top = after.spans[i * 16 + 2 * (after.counts[i] - 1) + 1];
            const bool was = before.counts[i] > 0;
            if (!was || before.spans[i * 16 + 2 * (before.counts[i] - 1) + 1] != top)
                ++moved;
            ASSERT_EQ(d[4 * i], top) << i;
            ASSERT_NEAR(d[4 * i + 1], std::clamp(top - plane, -1.0f, 1.0f), 2e-5) << i;
        }
        if (step.emptied >= 0) {
            EXPECT_NE(before.counts[static_cast<std::size_t>(step.emptied)], 0u);
            EXPECT_EQ(after.counts[static_cast<std::size_t>(step.emptied)], 0u);
        }
        if (step.moved < 0)
            EXPECT_EQ(moved, 0u);
        else
            EXPECT_GE(moved, static_cast<std::uint64_t>(step.moved));
        EXPECT_EQ(stock->columnsMeasured, step.every ? filled : moved);
        EXPECT_EQ(stock->columnTilesScanned, step.tiles);
    }
    tp_dexel_checkpoint_destroy(uncut);
}

// A grid one column wide and over a million long has more tiles than one dispatch row takes: a change
// the pass was not told of (a checkpoint restore) is still found in the last tiles.
TEST_F(DexelCompareTest, ColumnListingOfAVeryLongGridSpansDispatchRows)
{
    ASSERT_TRUE(initialize(0, 0, 0, 0.01f, 11000, 5, 0.01f));
    ASSERT_EQ(stock->grid.nx, 1);
    const std::uint64_t tiles = (static_cast<std::uint64_t>(stock->grid.ny) + 15) / 16;
    ASSERT_GT(tiles, 65535u);
    // The plane z = 4.2 as a strip of 20 x 10 quads along the grid.
    std::vector<float> plane;
    for (int k = -1; k <= 1100; ++k) {
        const float y0 = 10.0f * static_cast<float>(k);
        const float y1 = y0 + 10.0f;
        addTriangle(plane, {-10, y0, 4.2f, 10, y0, 4.2f, 10, y1, 4.2f});
        addTriangle(plane, {-10, y0, 4.2f, 10, y1, 4.2f, -10, y1, 4.2f});
    }
    compareOn(plane, 0.05f, 0.5f); // reach 1
    // Float coordinates up to 11000 keep about 1e-3 of the distance to the plane.
    const float near = 1e-3f;
    ASSERT_TRUE(velmo::dexelUpdateColumnDeviation(*stock));
    DexelCheckpoint* uncut = tp_dexel_checkpoint(stock);
    ASSERT_NE(uncut, nullptr);
    cut(0.005f, 10990, 4.6f, 0.005f, 10995, 4.6f, 0, 0.05f);
    ASSERT_TRUE(velmo::dexelUpdateColumnDeviation(*stock));
    std::vector<float> d = columnDeviations();
    std::uint64_t lowered = 0;
    for (std::size_t i = 0; i < d.size() / 4; ++i) {
        if (d[4 * i] != 5.0f) {
            ASSERT_GT(i, 65535u * 16u) << "lowered outside the last dispatch row";
            ASSERT_EQ(d[4 * i], 4.6f) << i;
            ASSERT_NEAR(d[4 * i + 1], 0.4f, near) << i;
            ++lowered;
        }
    }
    EXPECT_GT(lowered, 400u);
    EXPECT_EQ(stock->columnsMeasured, lowered);
    ASSERT_EQ(tp_dexel_restore(stock, uncut), 1);
    ASSERT_TRUE(velmo::dexelUpdateColumnDeviation(*stock));
    EXPECT_EQ(stock->columnTilesScanned, tiles);
    EXPECT_EQ(stock->columnsMeasured, lowered);
    d = columnDeviations();
    for (std::size_t i = 0; i < d.size() / 4; ++i) {
        ASSERT_EQ(d[4 * i], 5.0f) << i;
        ASSERT_NEAR(d[4 * i + 1], 0.8f, near) << i;
    }
    tp_dexel_checkpoint_destroy(uncut);
}

TEST_F(DexelCompareTest, ShortcutKeepsTheBandsExact)
{
    ASSERT_TRUE(initialize(0, 0, 0, 10, 10, 5, 0.25f));
    cut(2, 2, 3.2f, 8, 6, 2.6f, 1, 3.0f);
    cut(1, 8, 4.0f, 9, 8, 4.0f, 0, 2.0f);
    const GridCopy grid = readGrid(stock);
    ASSERT_TRUE(grid.ok);
    const double centre[3] = {5, 5, 1.5};
    compareOn(sphereTarget(centre, 3.5, 48, 24), 0.05f, 0.5f);
    ASSERT_TRUE(velmo::dexelUpdateColumnDeviation(*stock));
    const GLuint program = recordProgram(
        "void main(){uint i=gl_GlobalInvocationID.x;if(i>=uint(items))return;float s;"
        "bool settled=columnDeviationNear(io[i].xyz,s);"
        "io[i]=vec4(float(stockBand(stockDeviation(io[i].xyz,vec3(0,0,1)))),settled?1.0:0.0,0,0);}\n");
    ASSERT_NE(program, 0u);
    glApi.useProgram(program);
    velmo::dexelBindStockCompare(*stock, program, true);
    // Points on and near the column-top surface between column centres.
    std::mt19937 rng(5);
    std::uniform_real_distribution<float> u(0.3f, 9.7f);
    std::uniform_real_distribution<float> dz(-0.3f, 0.3f);
    std::vector<float> io;
    for (int i = 0; i < 4000; ++i) {
        const float x = u(rng);
        const float y = u(rng);
        const int cx = std::min(39, static_cast<int>(x / 0.25f));
        const int cy = std::min(39, static_cast<int>(y / 0.25f));
        const std::size_t id = static_cast<std::size_t>(cy) * 40 + cx;
        const float top = grid.spans[id * 16 + 2 * (grid.counts[id] - 1) + 1];
        io.insert(io.end(), {x, y, top + dz(rng), 0.0f});
    }
    const std::vector<float> on = run(program, io);
    glApi.useProgram(program);
    velmo::dexelBindStockCompare(*stock, program, true);
    setInt(program, "columnDeviationReady", 0);
    const std::vector<float> off = run(program, io);
    int settled = 0;
    for (std::size_t i = 0; i < io.size() / 4; ++i) {
        ASSERT_EQ(on[4 * i], off[4 * i]) << io[4 * i] << ", " << io[4 * i + 1] << ", " << io[4 * i + 2];
        settled += on[4 * i + 1] > 0.5f ? 1 : 0;
        EXPECT_EQ(off[4 * i + 1], 0.0f);
    }
    EXPECT_GT(settled, 1000);
    velmo::dexelBindStockCompare(*stock, program, false);
    glApi.useProgram(0);
}

TEST_F(DexelCompareTest, UnusableStyleLengthsTurnTheCompareOff)
{
    ASSERT_TRUE(initialize(0, 0, 0, 10, 10, 5, 0.5f));
    const float inf = std::numeric_limits<float>::infinity();
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const std::array<float, 2> styles[] = {{inf, 0.5f},  {0.05f, inf},   {nan, 0.5f},
                                           {0.05f, nan}, {-0.05f, 0.5f}, {0.05f, -1.0f}};
    for (const auto& style : styles) {
        compareOn(planeTarget(2.8f), style[0], style[1]);
        EXPECT_FALSE(velmo::dexelUpdateColumnDeviation(*stock)) << style[0] << " " << style[1];
        // The raster draw stays plain and whole.
        glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
        EXPECT_TRUE(velmo::dexelDrawColumns(*stock));
    }
    compareOn(planeTarget(2.8f), 0.05f, 0.5f);
    EXPECT_TRUE(velmo::dexelUpdateColumnDeviation(*stock));
}

// The front face of a 10 x 10 x 5 box seen along +y, one unit of the view 5 pixels, in a viewport of
// width x height whose lower left corner is the frame's: the box covers pixels 5 to 55 across and 5
// to 30 up.
void lookAtFront(int width, int height)
{
    glViewport(0, 0, width, height);
    glMatrixMode(GL_PROJECTION);
    glLoadIdentity();
    glOrtho(-1.0, -1.0 + 0.2 * width, -1.0, -1.0 + 0.2 * height, -20, 20);
    glMatrixMode(GL_MODELVIEW);
    glLoadIdentity(); // (x, z, -y) is already the eye frame of a view along +y
    glClearColor(0, 0, 0, 0);
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
}

// The band the front wall shows at pixel row py of lookAtFront's view with the target plane at
// z = 2.5, tolerance 0.25 and coarse 1: -1 for rows off the measured heights or within 0.11 of a
// band edge, where a pixel may take either band.
int frontWallBand(int py)
{
    const double z = -1.0 + (py + 0.5) * 0.2;
    const double d = z - 2.5;
    if (z < 0.6 || z > 4.4)
        return -1;
    const double edges[4] = {-1.0, -0.25, 0.25, 1.0};
    if (std::any_of(edges, edges + 4, [&](double e) { return std::fabs(d - e) < 0.11; }))
        return -1;
    return d < -1.0 ? 0 : d < -0.25 ? 1 : d <= 0.25 ? 2 : d <= 1.0 ? 3 : 4;
}

// Band colours: 0 red, 1 green, 2 blue, 3 yellow, 4 cyan.
int bandOfColour(const std::array<std::uint8_t, 4>& p)
{
    const bool r = p[0] > 100, g = p[1] > 100, b = p[2] > 100;
    const bool dark = [&] {
        for (int k = 0; k < 3; ++k)
            if (p[k] > 10 && p[k] <= 100)
                return false;
        return true;
    }();
    if (!dark)
        return -1;
    if (r && !g && !b)
        return 0;
    if (!r && g && !b)
        return 1;
    if (!r && !g && b)
        return 2;
    if (r && g && !b)
        return 3;
    if (!r && g && b)
        return 4;
    return -1;
}

TEST_F(DexelCompareTest, WallsOfAFourKViewportTakeTheirBands)
{
    ASSERT_TRUE(initialize(0, 0, 0, 10, 10, 5, 0.5f));
    compareOn(planeTarget(2.5f), 0.25f, 1.0f); // reach 2: heights 0.5 to 4.5 lie within it
    // 2600 x 1700 pixels need more wall-pass groups of 64 than one dispatch dimension allows.
    lookAtFront(2600, 1700);
    ASSERT_TRUE(velmo::dexelDrawColumns(*stock));
    EXPECT_EQ(stock->deviationCachePixels, 2600u * 1700u);
    int checked = 0;
    for (int py = 5; py < 30; ++py) {
        const int band = frontWallBand(py);
        if (band < 0)
            continue;
        for (int px = 8; px < 53; px += 4) {
            EXPECT_EQ(bandOfColour(gl->pixel(px, py)), band) << px << ", " << py;
            ++checked;
        }
    }
    EXPECT_GT(checked, 100);
}

TEST_F(DexelCompareTest, TopsTakeTheirBandsAndTranslucentWallsKeepTheTint)
{
    ASSERT_TRUE(initialize(0, 0, 0, 10, 10, 5, 0.5f));
    cut(3, 3, 3, 7, 3, 3, 0, 3.0f);             // floor 3: band 3 above the plane at 2.8
    cut(3, 7.5f, 2.7f, 7, 7.5f, 2.7f, 0, 2.0f); // floor 2.7: band 2
    compareOn(planeTarget(2.8f), 0.15f, 1.0f);  // the uncut top, 2.2 above: band 4
    glViewport(0, 0, frameWidth, frameHeight);
    glMatrixMode(GL_PROJECTION);
    glLoadIdentity();
    glOrtho(0, 10, 0, 10, -6, 1);
    glMatrixMode(GL_MODELVIEW);
    glLoadIdentity();
    glRotatef(90.0f, 1.0f, 0.0f, 0.0f);
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    ASSERT_TRUE(velmo::dexelDrawColumns(*stock));
    EXPECT_EQ(bandOfColour(gl->pixel(32, 19)), 3); // (5, 3)
    EXPECT_EQ(bandOfColour(gl->pixel(32, 48)), 2); // (5, 7.5)
    EXPECT_EQ(bandOfColour(gl->pixel(4, 60)), 4);  // (0.7, 9.4)

    // Half transparent: no wall pass, the front wall keeps the base colour over black.
    stock->alpha = 0.5f;
    lookAtFront(frameWidth, frameHeight);
    ASSERT_TRUE(velmo::dexelDrawColumns(*stock));
    const double shade = 0.35 + 0.65 * (1.0 / std::sqrt(0.09 + 0.49 + 1.0));
    const auto p = gl->pixel(30, 6);
    EXPECT_NEAR(p[0], 0.88 * shade * 0.5 * 255, 2.0);
    EXPECT_NEAR(p[1], 0.65 * shade * 0.5 * 255, 2.0);
    EXPECT_NEAR(p[2], 0.12 * shade * 0.5 * 255, 2.0);
}

// A still compare frame draws its geometry once: the commands of the pass that lists wall pixels
// and of the second colour pass are zero, and the picture is the frame before's. Walls that a host's
// mesh hides are measured with the rest, so the frame that reveals them shows their bands at once;
// a moved view lists its walls again.
TEST_F(DexelCompareTest, StillFramesListNothingAndRevealedWallsTakeTheirBands)
{
    ASSERT_TRUE(initialize(0, 0, 0, 10, 10, 5, 0.5f));
    compareOn(planeTarget(2.5f), 0.25f, 1.0f);
    auto frame = [&](bool occluded, float shift = 0.0f) {
        lookAtFront(frameWidth, frameHeight);
        glTranslatef(shift, 0.0f, 0.0f);
        if (occluded) {
            // A white quad in front of the wall's left half (x below 5), as a host's machine mesh.
            glEnable(GL_DEPTH_TEST);
            glBegin(GL_QUADS);
            glColor3f(1, 1, 1);
            glVertex3f(-1, -1, 1);
            glVertex3f(5, -1, 1);
            glVertex3f(5, 12, 1);
            glVertex3f(-1, 12, 1);
            glEnd();
            glDisable(GL_DEPTH_TEST);
        }
        EXPECT_TRUE(velmo::dexelDrawColumns(*stock));
        std::array<std::uint32_t, 2> drawn{};
        std::uint32_t c[12] = {};
        EXPECT_TRUE(velmo::readGlBuffer(stock->requestCommandBuffer.get(), 0, 48, c));
        drawn[0] = c[0];
        EXPECT_TRUE(velmo::readGlBuffer(stock->repairCommandBuffer.get(), 0, 48, c));
        drawn[1] = c[0];
        return drawn;
    };
    // Bands of the front wall (y = 0) at pixel columns from x0, away from band edges.
    auto checkBands = [&](int x0, int x1) {
        int checked = 0;
        for (int py = 5; py < 30; ++py) {
            const int band = frontWallBand(py);
            if (band < 0)
                continue;
            for (int px = x0; px < x1; px += 3) {
                EXPECT_EQ(bandOfColour(gl->pixel(px, py)), band) << px << ", " << py;
                ++checked;
            }
        }
        EXPECT_GT(checked, 40);
    };
    const std::uint32_t top = 6 * 19 * 19;
    EXPECT_EQ(frame(true), (std::array<std::uint32_t, 2>{top, top}));
    checkBands(34, 53);
    EXPECT_EQ(gl->pixel(15, 15)[0], 255); // the occluder
    const std::vector<std::uint8_t> first = gl->readRgba();
    EXPECT_EQ(frame(true), (std::array<std::uint32_t, 2>{0, 0}));
    EXPECT_EQ(gl->readRgba(), first);

    EXPECT_EQ(frame(false), (std::array<std::uint32_t, 2>{0, 0}));
    checkBands(9, 53);

    // Moved by more than a quarter pitch along the wall: every wall pixel is listed again.
    EXPECT_EQ(frame(false, 0.3f), (std::array<std::uint32_t, 2>{top, top}));
    checkBands(9, 53);
    const std::vector<std::uint8_t> moved = gl->readRgba();
    EXPECT_EQ(frame(false, 0.3f), (std::array<std::uint32_t, 2>{0, 0}));
    EXPECT_EQ(gl->readRgba(), moved);
}

// Without indirect draws (no gap layers, no counts from the GPU) the passes that list and repaint
// the walls run every frame, and the walls still take their bands.
TEST_F(DexelCompareTest, WallsTakeTheirBandsWithoutIndirectDraws)
{
    ASSERT_TRUE(initialize(0, 0, 0, 10, 10, 5, 0.5f));
    compareOn(planeTarget(2.5f), 0.25f, 1.0f);
    velmo::gl::testHideEntryPoint("glDrawArraysIndirect");
    lookAtFront(frameWidth, frameHeight);
    const bool drawn = velmo::dexelDrawColumns(*stock);
    velmo::gl::testResetSeam();
    ASSERT_TRUE(drawn);
    EXPECT_FALSE(stock->requestCommandBuffer);
    int checked = 0;
    for (int py = 5; py < 30; ++py) {
        const int band = frontWallBand(py);
        if (band < 0)
            continue;
        for (int px = 9; px < 53; px += 4) {
            EXPECT_EQ(bandOfColour(gl->pixel(px, py)), band) << px << ", " << py;
            ++checked;
        }
    }
    EXPECT_GT(checked, 40);
}

TEST_F(DexelCompareTest, AvailabilityNeedsAStockAndAContext)
{
    EXPECT_EQ(tp_dexel_stock_compare_available(nullptr), 0);
    EXPECT_EQ(tp_dexel_stock_compare_available(stock), 1);
    HeadlessGl::releaseCurrent();
    EXPECT_EQ(tp_dexel_stock_compare_available(stock), 0);
    gl->makeCurrent();
}

TEST_F(DexelCompareTest, TargetUploadDropsNonFiniteTrianglesAndRefusesTooMany)
{
    auto bytesOf = [](const velmo::GlBuffer& buffer) {
        GLint size = 0;
        glApi.bindBuffer(GL_SHADER_STORAGE_BUFFER, buffer.get());
        glGetBufferParameteriv(GL_SHADER_STORAGE_BUFFER, GL_BUFFER_SIZE, &size);
        glApi.bindBuffer(GL_SHADER_STORAGE_BUFFER, 0);
        return size;
    };
    std::vector<float> list = planeTarget(1.0f);
    addTriangle(list, {0, 0, std::numeric_limits<float>::quiet_NaN(), 1, 0, 0, 0, 1, 0});
    addTriangle(list, {0, 0, 0, std::numeric_limits<float>::infinity(), 0, 0, 0, 1, 0});
    ASSERT_TRUE(velmo::dexelUploadTarget(*stock, list.data(), list.size() / 9));
    EXPECT_EQ(stock->targetGeneration, 1u);
    EXPECT_EQ(bytesOf(stock->targetTriangleBuffer), 2 * 48);
    // Twice the box diagonal plus one: the box is 200 x 200 x 0.
    EXPECT_NEAR(stock->targetSpan, 2.0 * std::sqrt(2.0) * 200.0 + 1.0, 1e-3);
    const GLuint kept = stock->targetTriangleBuffer.get();

    // Too many, or nothing finite: refused, the old target stays, the generation moves all the same.
    EXPECT_FALSE(velmo::dexelUploadTarget(*stock, list.data(), velmo::maxTargetTriangles + 1));
    EXPECT_EQ(stock->targetGeneration, 2u);
    const std::vector<float> broken(9, std::numeric_limits<float>::quiet_NaN());
    EXPECT_FALSE(velmo::dexelUploadTarget(*stock, broken.data(), 1));
    EXPECT_EQ(stock->targetGeneration, 3u);
    EXPECT_EQ(stock->targetTriangleBuffer.get(), kept);
    EXPECT_EQ(bytesOf(stock->targetTriangleBuffer), 2 * 48);

    // Nothing: no target, and no compare.
    EXPECT_TRUE(velmo::dexelUploadTarget(*stock, nullptr, 0));
    EXPECT_EQ(stock->targetGeneration, 4u);
    EXPECT_FALSE(stock->targetTriangleBuffer);
    EXPECT_FALSE(stock->targetNodeBuffer);
    EXPECT_EQ(stock->targetSpan, 0.0f);
    stock->compareActive = 1;
    EXPECT_FALSE(velmo::dexelUpdateColumnDeviation(*stock));
}

TEST(TargetHierarchy, LeavesHoldEveryTriangleOnceInsideTheirBoxes)
{
    std::mt19937 rng(3);
    std::uniform_real_distribution<float> u(-50.0f, 50.0f);
    for (std::size_t count : {1u, 4u, 5u, 1000u}) {
        std::vector<velmo::GpuTriangle> triangles(count);
        for (std::size_t i = 0; i < count; ++i) {
            for (float* corner : {triangles[i].a, triangles[i].b, triangles[i].c}) {
                for (int k = 0; k < 3; ++k)
                    corner[k] = u(rng);
                corner[3] = static_cast<float>(i); // identity survives the reordering
            }
        }
        std::vector<velmo::GpuNode> nodes;
        ASSERT_EQ(velmo::buildTargetHierarchy(triangles, nodes, 0, count), 0);
        std::vector<int> seen(count, 0);
        std::vector<int> stack{0};
        while (!stack.empty()) {
            const velmo::GpuNode node = nodes[static_cast<std::size_t>(stack.back())];
            stack.pop_back();
            if (node.meta[3] == 0) {
                for (int child : {node.meta[0], node.meta[1]}) {
                    // Children come after their parent.
                    ASSERT_GT(child, 0);
                    ASSERT_LT(static_cast<std::size_t>(child), nodes.size());
                    stack.push_back(child);
                }
                continue;
            }
            ASSERT_GE(node.meta[3], 1);
            ASSERT_LE(node.meta[3], 4);
            for (int t = node.meta[2]; t < node.meta[2] + node.meta[3]; ++t) {
                const velmo::GpuTriangle& tri = triangles[static_cast<std::size_t>(t)];
                ++seen[static_cast<std::size_t>(tri.a[3])];
                for (const float* corner : {tri.a, tri.b, tri.c})
                    for (int k = 0; k < 3; ++k) {
                        EXPECT_LT(node.lo[k], corner[k]);
                        EXPECT_GT(node.hi[k], corner[k]);
                        EXPECT_LT(nodes[0].lo[k], corner[k]);
                        EXPECT_GT(nodes[0].hi[k], corner[k]);
                    }
            }
        }
        EXPECT_EQ(std::count(seen.begin(), seen.end(), 1), static_cast<std::ptrdiff_t>(count)) << count;
        EXPECT_LE(nodes.size(), count / 2 + 1 + count / 4 + 1);
    }
}

} // namespace
