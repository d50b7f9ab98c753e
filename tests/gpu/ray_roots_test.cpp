// The shared ray tests (quadratic roots, radial roots, the flat and ball sweeps) run on the GPU from
// a small compute program built around their text, checked against closed forms and against
// double-precision point-in-sweep tests marched along the ray.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "gpu/dexel/dexel_stock.h"
#include "gpu/gl/gl_entries.h"
#include "gpu/programs/shader_manager.h"
#include "gpu/programs/shader_texts.h"
#include "testing/gl_fixture.h"

using velmo::glApi;

namespace {

// Wraps the shared ray functions in a compute shader that answers one case per invocation.
// program() puts the version line, the globals ro, rd and epsilon and the shared text in front of
// it; run() uploads the cases, dispatches and reads the results back. A case is four vec4 whose
// meaning depends on mode, and a result is two: r0 holds the hit flag or root count and the two
// ray parameters, r1 the normal. The tests then compare these with hand-worked tables or with the
// double-precision functions below.
const char* const testMain = R"(
layout(local_size_x = 64) in;
layout(std430, binding = 0) readonly buffer Cases { vec4 cases[]; };
layout(std430, binding = 1) writeonly buffer Results { vec4 results[]; };
uniform int mode;
uniform int count;
uniform float tolerance;
void main()
{
    int i = int(gl_GlobalInvocationID.x);
    if (i >= count)
        return;
    vec4 c0 = cases[4 * i];
    vec4 c1 = cases[4 * i + 1];
    vec4 c2 = cases[4 * i + 2];
    vec4 c3 = cases[4 * i + 3];
    epsilon = tolerance;
    vec4 r0 = vec4(0.0);
    vec4 r1 = vec4(0.0);
    vec2 t = vec2(0.0);
    vec3 n = vec3(0.0);
    if (mode == 0) {
        int k = roots(c0.x, c0.y, c0.z, t);
        r0 = vec4(float(k), t, 0.0);
    } else if (mode == 1) {
        bool ok = radialRoots(c0.xyz, c1.xyz, c1.w, t);
        r0 = vec4(ok ? 1.0 : 0.0, t, 0.0);
    } else if (mode == 2) {
        r0.x = flatContains(c0.xyz, c1.xyz, c2.xyz, c3.x, c3.y) ? 1.0 : 0.0;
    } else {
        ro = c0.xyz;
        rd = c1.xyz;
        bool ok = false;
        if (mode == 3)
            ok = horizontalHit(c2.xyz, c3.xyz, c0.w, c1.w, t, n);
        else if (mode == 4)
            ok = flatHit(c2.xyz, c3.xyz, c0.w, c1.w, t, n);
        else
            ok = capsuleHit(c2.xyz, c3.xyz, c0.w, t, n);
        r0 = vec4(ok ? 1.0 : 0.0, t, 0.0);
        r1 = vec4(n, 0.0);
    }
    results[2 * i] = r0;
    results[2 * i + 1] = r1;
}
)";

// The numbers must match the mode branches in testMain. Its last else takes every value it does
// not name, so a new mode without a branch of its own would silently run capsuleHit.
enum Mode { rootsMode = 0, radialMode, containsMode, horizontalMode, flatMode, capsuleMode };

// Double-precision vector for the reference side of the comparisons; values are narrowed to float
// when they are packed into a Case.
struct V3 {
    double x = 0, y = 0, z = 0;
};
V3 operator+(V3 a, V3 b)
{
    return {a.x + b.x, a.y + b.y, a.z + b.z};
}
V3 operator-(V3 a, V3 b)
{
    return {a.x - b.x, a.y - b.y, a.z - b.z};
}
V3 operator*(V3 a, double s)
{
    return {a.x * s, a.y * s, a.z * s};
}
double dot(V3 a, V3 b)
{
    return a.x * b.x + a.y * b.y + a.z * b.z;
}
// The vector must not be zero, as the division has no guard.
V3 unit(V3 a)
{
    return a * (1.0 / std::sqrt(dot(a, a)));
}
// Reads three consecutive floats. With vec4 packing, a ray's origin starts at in and its direction
// at in + 4.
V3 fromFloats(const float* f)
{
    return {f[0], f[1], f[2]};
}

// One case: up to four vec4 of input.
struct Case {
    // Sixteen tightly packed floats, the 64 bytes the shader reads as cases[4 * i] to cases[4 * i
    // + 3]. Inputs a test does not set stay zero.
    float in[16] = {};
};

// Packs a case for the three hit modes. The radius rides in the w of the origin and the length in
// the w of the direction, where testMain picks them up as c0.w and c1.w; capsuleMode ignores the
// length.
Case rayCase(V3 ro, V3 rd, V3 a, V3 b, float r, float len)
{
    Case c;
    const float v[16] = {float(ro.x), float(ro.y), float(ro.z), r,    float(rd.x), float(rd.y), float(rd.z), len,
                         float(a.x),  float(a.y),  float(a.z),  0.0f, float(b.x),  float(b.y),  float(b.z),  0.0f};
    std::memcpy(c.in, v, sizeof v);
    return c;
}

// Must keep the layout of the two vec4 the shader writes per case, 32 bytes in all, because run()
// reads the buffer straight into an array of these.
struct Result {
    float r0[4];
    float r1[4];
};

// Whether p lies in the volume a flat cutter (radius r, length len above its tip) sweeps while
// the tip moves from a to b: the tool positions s in [0, 1] that hold p across the axis and those
// that hold it along the axis must meet. grow widens (or, negative, narrows) the tool.
bool insideFlat(V3 p, V3 a, V3 b, double r, double len, double grow = 0.0)
{
    const double radius = r + grow;
    const V3 d = b - a;
    const V3 q = p - a;
    double lo = 0.0;
    double hi = 1.0;
    // Just the horizontal part of the motion counts here, since the tool's axis stays along z; the
    // z part is handled separately below.
    const double dd = d.x * d.x + d.y * d.y;
    const double qq = q.x * q.x + q.y * q.y;
    if (dd > 0.0) {
        const double qd = q.x * d.x + q.y * d.y;
        // Solves |q - d s| <= radius across the axis for s. With a at the origin, b at (10, 0),
        // radius 2 and p at (5, 0): dd 100, qd 50, qq 25, disc 2500 - 100 * 21 = 400, so s runs
        // from 0.3 to 0.7.
        const double disc = qd * qd - dd * (qq - radius * radius);
        if (disc < 0.0)
            return false;
        lo = std::max(lo, (qd - std::sqrt(disc)) / dd);
        hi = std::min(hi, (qd + std::sqrt(disc)) / dd);
    } else if (qq > radius * radius) {
        return false;
    }
    const double zLow = -grow;
    const double zHigh = len + grow;
    if (d.z == 0.0) {
        if (q.z < zLow || q.z > zHigh)
            return false;
    } else {
        // The tool holds p along its axis while q.z - d.z * s lies between zLow and zHigh. A
        // falling motion swaps the two bounds, hence the min and max.
        const double s0 = (q.z - zHigh) / d.z;
        const double s1 = (q.z - zLow) / d.z;
        lo = std::max(lo, std::min(s0, s1));
        hi = std::min(hi, std::max(s0, s1));
    }
    // An empty overlap means no single tool position holds p both ways. On a ramp from (0, 0, 0)
    // to (10, 0, 5) with radius 1 and length 2, the point (5, 0, 4) gives 0.4 to 0.6 across and
    // 0.4 to 0.8 along, so it is inside; at z 5.5 the second starts at 0.7 and it is outside.
    return lo <= hi;
}

double segmentDistance(V3 p, V3 a, V3 b)
{
    const V3 d = b - a;
    const double dd = dot(d, d);
    // Clamping to the ends rounds off the sweep with half balls. A path of no length has dd 0 and
    // is treated as its start point.
    const double s = dd > 0.0 ? std::clamp(dot(p - a, d) / dd, 0.0, 1.0) : 0.0;
    const V3 off = p - (a + d * s);
    return std::sqrt(dot(off, off));
}

// The interval of ray parameters inside a convex volume: marched in small steps, each end then
// bisected. False when no step lands inside.
template <class Inside>
bool marchInterval(V3 ro, V3 rd, double far, Inside inside, double& enter, double& leave)
{
    // An interval shorter than this step can fall between two samples and be missed. At a far of
    // 60 it costs about 30000 point tests per ray.
    const double step = 0.002;
    // Negative stands for not found yet, which works because t starts at 0.
    double first = -1.0;
    double last = -1.0;
    // The march covers t from 0 up, while the shader's roots may be negative, so the two agree
    // just for rays that start outside the volume.
    for (double t = 0.0; t <= far; t += step) {
        if (inside(ro + rd * t)) {
            if (first < 0.0)
                first = t;
            // Keeping the last hit is enough, because a line meets a convex volume in a single
            // stretch.
            last = t;
        }
    }
    if (first < 0.0)
        return false;
    // Bisects with in kept inside and out kept outside; sixty halvings of one step go down to the
    // limit of double precision. The inside end is returned.
    auto refine = [&](double in, double out) {
        for (int i = 0; i < 60; ++i) {
            const double mid = (in + out) / 2;
            (inside(ro + rd * mid) ? in : out) = mid;
        }
        return in;
    };
    // The neighbouring sample on the outer side of each end is taken to be outside, which holds
    // when the ray neither starts nor stops within the volume.
    enter = refine(first, first - step);
    leave = refine(last, last + step);
    return true;
}

class RayRootsTest : public velmo::test::GlTest {
protected:
    void SetUp() override
    {
        frameWidth = 8;
        frameHeight = 8;
        GlTest::SetUp();
        // A fatal assertion in the base SetUp returns from that function alone, so without this
        // check the entry points would be loaded after a failed setup.
        if (HasFatalFailure())
            return;
        ASSERT_TRUE(velmo::loadGlBufferEntries() && velmo::loadGlShaderEntries());
    }

    void TearDown() override
    {
        // Program names belong to the fixture's context, so it is made current first, and they are
        // deleted before the base TearDown runs. The pointer can be null when the setup failed.
        if (gl)
            gl->makeCurrent();
        for (GLuint p : programs)
            glApi.deleteProgram(p);
        GlTest::TearDown();
    }

    // Builds each form on first use and keeps it for the rest of the test. The version line has to
    // come first, the define ahead of the text it switches, and ro, rd and epsilon ahead of the
    // functions that use them.
    GLuint program(bool direct)
    {
        GLuint& p = programs[direct ? 1 : 0];
        if (!p) {
            const std::string text = std::string("#version 430\n") + (direct ? "#define DEXEL_DIRECT_FLAT\n" : "") +
                                     "vec3 ro,rd;float epsilon;\n" + std::string(velmo::glsl::common::roots) +
                                     testMain;
            p = velmo::compileShaderProgram(text.c_str(), GL_COMPUTE_SHADER, nullptr);
        }
        return p;
    }

    // Uploads the cases, runs one invocation for each and returns the results in the same order.
    // If the program did not build, the results come back all zero, which reads as no hit.
    std::vector<Result> run(Mode mode, const std::vector<Case>& cases, bool direct = false, float tolerance = 1e-3f)
    {
        std::vector<Result> out(cases.size());
        const GLuint p = program(direct);
        EXPECT_NE(p, 0u);
        if (!p || cases.empty())
            return out;
        // Both owners delete their buffers when run() returns, while the fixture's context is
        // still current.
        velmo::GlBuffer in = velmo::GlBuffer::create();
        velmo::GlBuffer results = velmo::GlBuffer::create();
        glApi.bindBuffer(GL_SHADER_STORAGE_BUFFER, in.get());
        glApi.bufferData(GL_SHADER_STORAGE_BUFFER, static_cast<GLsizeiptr>(cases.size() * sizeof(Case)),
                         cases.data(), GL_STATIC_DRAW);
        glApi.bindBuffer(GL_SHADER_STORAGE_BUFFER, results.get());
        // Null data allocates the storage without filling it; the shader writes both vec4 of every
        // case below count.
        glApi.bufferData(GL_SHADER_STORAGE_BUFFER, static_cast<GLsizeiptr>(out.size() * sizeof(Result)), nullptr,
                         GL_DYNAMIC_COPY);
        glApi.bindBuffer(GL_SHADER_STORAGE_BUFFER, 0);
        glApi.useProgram(p);
        glApi.uniform1i(glApi.getUniformLocation(p, "mode"), mode);
        glApi.uniform1i(glApi.getUniformLocation(p, "count"), static_cast<GLint>(cases.size()));
        glApi.uniform1f(glApi.getUniformLocation(p, "tolerance"), tolerance);
        glApi.bindBufferBase(GL_SHADER_STORAGE_BUFFER, 0, in.get());
        glApi.bindBufferBase(GL_SHADER_STORAGE_BUFFER, 1, results.get());
        // Rounds up to whole groups of 64. For 130 cases this is 193 / 64 = 3 groups, or 192
        // invocations, and the 62 extra ones leave at the count check in testMain.
        glApi.dispatchCompute(static_cast<GLuint>((cases.size() + 63) / 64), 1, 1);
        glApi.memoryBarrier(GL_SHADER_STORAGE_BARRIER_BIT);
        glApi.useProgram(0);
        EXPECT_TRUE(
            velmo::readGlBuffer(results.get(), 0, static_cast<GLsizeiptr>(out.size() * sizeof(Result)), out.data()));
        // The indexed binding points are cleared so they do not go on referring to buffers that
        // are deleted on return.
        glApi.bindBufferBase(GL_SHADER_STORAGE_BUFFER, 0, 0);
        glApi.bindBufferBase(GL_SHADER_STORAGE_BUFFER, 1, 0);
        return out;
    }

    // Index 0 is the default form, index 1 the one with DEXEL_DIRECT_FLAT; 0 means not built.
    GLuint programs[2] = {0, 0};
};

TEST_F(RayRootsTest, QuadraticRootsTable)
{
    // b is half the linear coefficient, so the roots are (-b -+ sqrt(b * b - a * c)) / a. For 1,
    // -3, 8 the root term is sqrt(9 - 8) = 1, which gives 2 and 4.
    struct Expected {
        double a, b, c;
        int count;
        double t0, t1;
    };
    // a t^2 + 2 b t + c.
    const Expected table[] = {
        {1, -3, 8, 2, 2, 4},         // t^2 - 6t + 8
        {-1, 1, 3, 2, -1, 3},        // -t^2 + 2t + 3
        {0, 2, -8, 1, 2, 2},         // 4t - 8
        {1e-22, 2, -8, 1, 2, 2},     // a below 1e-20 counts as linear
        {0, 0, 1, 0, 0, 0},          // nothing to solve
        {1, 0, 1, 0, 0, 0},          // t^2 + 1
        {1, 0, 0, 1, 0, 0},          // t^2: q = 0
        {2, 2, 2, 2, -1, -1},        // 2 (t + 1)^2: the double root twice
        {1, -1e4, 1, 2, 5e-5, 2e4},  // the small root keeps its digits
        {1, 1e4, 1, 2, -2e4, -5e-5}, // and with b > 0
        {4, 0, -9, 2, -1.5, 1.5},    // b = 0 takes the + sign
    };
    std::vector<Case> cases;
    for (const Expected& e : table) {
        Case c;
        c.in[0] = static_cast<float>(e.a);
        c.in[1] = static_cast<float>(e.b);
        c.in[2] = static_cast<float>(e.c);
        cases.push_back(c);
    }
    const std::vector<Result> out = run(rootsMode, cases);
    for (std::size_t i = 0; i < cases.size(); ++i) {
        const Expected& e = table[i];
        // Fatal, because the two parameters mean nothing when the count is wrong.
        ASSERT_EQ(static_cast<int>(out[i].r0[0]), e.count) << "case " << i;
        if (e.count == 0)
            continue;
        EXPECT_NEAR(out[i].r0[1], e.t0, 1e-6 * std::max(1.0, std::fabs(e.t0))) << "case " << i;
        // A single root is expected in both slots, so rows with a count of 1 list it twice.
        EXPECT_NEAR(out[i].r0[2], e.t1, 1e-6 * std::max(1.0, std::fabs(e.t1))) << "case " << i;
        // Relative accuracy, also for the small root of the badly conditioned cases.
        if (e.t0 != 0.0) {
            // The bound above is absolute for small values: 1e-6 would let 5e-5 be off by two
            // percent. In plain float arithmetic 1e4 - sqrt(1e8 - 1) comes out as 0, and this
            // check catches such a loss.
            EXPECT_NEAR(out[i].r0[1] / e.t0, 1.0, 1e-5) << "case " << i;
        }
    }
}

TEST_F(RayRootsTest, QuadraticRootsAgainstLongDouble)
{
    std::mt19937 rng(11);
    std::uniform_real_distribution<float> value(-100.0f, 100.0f);
    std::uniform_real_distribution<float> scale(-6.0f, 6.0f);
    std::vector<Case> cases;
    for (int i = 0; i < 400; ++i) {
        Case c;
        // Spreads a over two powers of ten either way and b over six, so that the linear term
        // often dwarfs the others.
        c.in[0] = value(rng) * std::pow(10.0f, scale(rng) / 3.0f);
        c.in[1] = value(rng) * std::pow(10.0f, scale(rng));
        c.in[2] = value(rng);
        cases.push_back(c);
    }
    const std::vector<Result> out = run(rootsMode, cases);
    int two = 0;
    for (std::size_t i = 0; i < cases.size(); ++i) {
        const long double a = cases[i].in[0];
        const long double b = cases[i].in[1];
        const long double c = cases[i].in[2];
        // Worked from the floats already stored in the case, so both sides solve the same
        // equation.
        const long double disc = b * b - a * c;
        if (disc < 0) {
            EXPECT_EQ(out[i].r0[0], 0.0f) << "case " << i;
            continue;
        }
        ASSERT_EQ(out[i].r0[0], 2.0f) << "case " << i;
        ++two;
        const long double t0 = (-b - std::sqrt(disc)) / a;
        const long double t1 = (-b + std::sqrt(disc)) / a;
        // A negative a reverses the order of the two formulas: for -1, 1, 3 they give 3 and then
        // -1. The shader is expected to return the smaller root first.
        const long double lo = std::min(t0, t1);
        const long double hi = std::max(t0, t1);
        EXPECT_NEAR(out[i].r0[1], static_cast<double>(lo), 2e-5 * std::fabs(static_cast<double>(lo)) + 1e-30)
            << "case " << i;
        EXPECT_NEAR(out[i].r0[2], static_cast<double>(hi), 2e-5 * std::fabs(static_cast<double>(hi)) + 1e-30)
            << "case " << i;
    }
    // Makes sure the random cases did not mostly lack real roots, which would leave the accuracy
    // checks nearly unused.
    EXPECT_GT(two, 100);
}

TEST_F(RayRootsTest, RadialRoots)
{
    std::vector<Case> cases;
    // Packs for radialMode: the offset from the centre in c0, the direction in c1 and the radius
    // in c1.w.
    auto add = [&](V3 q, V3 dir, float radius) {
        Case c;
        const float v[8] = {float(q.x),   float(q.y),   float(q.z),   0.0f,
                            float(dir.x), float(dir.y), float(dir.z), radius};
        std::memcpy(c.in, v, sizeof v);
        cases.push_back(c);
    };
    add({3, 0, 0}, {-1, 0, 0}, 1); // crosses the circle at 2 and 4
    add({3, 1, 0}, {-1, 0, 0}, 1); // touches it at 3
    add({3, 2, 0}, {-1, 0, 0}, 1); // passes by
    add({3, 0, 0}, {0, 0, 0}, 1);  // no direction
    add({0, 0, 0}, {0, 0, 2}, 4);  // from the centre, twice the unit speed: -2 and 2
    std::mt19937 rng(5);
    std::uniform_real_distribution<double> v(-10.0, 10.0);
    std::uniform_real_distribution<double> rad(0.1, 8.0);
    for (int i = 0; i < 300; ++i)
        add({v(rng), v(rng), v(rng)}, {v(rng), v(rng), v(rng)}, static_cast<float>(rad(rng)));
    const std::vector<Result> out = run(radialMode, cases);
    // Results 0 to 4 belong to the five hand cases in the order they were added; the random ones
    // start at 5.
    ASSERT_EQ(out[0].r0[0], 1.0f);
    EXPECT_NEAR(out[0].r0[1], 2.0f, 1e-6);
    EXPECT_NEAR(out[0].r0[2], 4.0f, 1e-6);
    ASSERT_EQ(out[1].r0[0], 1.0f);
    // Looser than for the crossing ray, because at a double root a tiny rounding error in the
    // discriminant enters the result through its square root.
    EXPECT_NEAR(out[1].r0[1], 3.0f, 1e-3);
    EXPECT_NEAR(out[1].r0[2], 3.0f, 1e-3);
    EXPECT_EQ(out[2].r0[0], 0.0f);
    // A zero direction has to be reported as a miss, not divided by.
    EXPECT_EQ(out[3].r0[0], 0.0f);
    ASSERT_EQ(out[4].r0[0], 1.0f);
    EXPECT_FLOAT_EQ(out[4].r0[1], -2.0f);
    EXPECT_FLOAT_EQ(out[4].r0[2], 2.0f);
    for (std::size_t i = 5; i < cases.size(); ++i) {
        const V3 q = fromFloats(cases[i].in);
        const V3 dir = fromFloats(cases[i].in + 4);
        const double r = cases[i].in[7];
        // |q + dir t|^2 = r^2 in doubles.
        const double a = dot(dir, dir);
        const double b = dot(q, dir);
        const double c = dot(q, q) - r * r;
        const double disc = b * b - a * c;
        // disc equals a * (r^2 - d^2), with d the line's distance from the centre. This skips
        // lines whose d^2 is within a thousandth of r^2: for radius 2, within 0.004 of 4.
        if (std::fabs(disc) < 1e-3 * a * r * r)
            continue; // grazing: either answer is right
        ASSERT_EQ(out[i].r0[0], disc > 0 ? 1.0f : 0.0f) << "case " << i;
        if (disc > 0) {
            // The allowance grows with |b / a|, the parameter of the closest approach, since float
            // error grows with it.
            EXPECT_NEAR(out[i].r0[1], (-b - std::sqrt(disc)) / a, 1e-4 * (1.0 + std::fabs(b / a))) << "case " << i;
            EXPECT_NEAR(out[i].r0[2], (-b + std::sqrt(disc)) / a, 1e-4 * (1.0 + std::fabs(b / a))) << "case " << i;
        }
    }
}

// Random flat sweeps: level, vertical, plunging and ramping ones.
struct FlatSweep {
    // The tip's start and end; the tool reaches from the tip up by len, with radius r.
    V3 a, b;
    float r, len;
};

std::vector<FlatSweep> randomSweeps(std::mt19937& rng, int n)
{
    std::uniform_real_distribution<double> pos(5.0, 15.0);
    std::uniform_real_distribution<double> off(-6.0, 6.0);
    std::uniform_real_distribution<double> rad(0.5, 3.0);
    std::uniform_real_distribution<double> len(1.0, 6.0);
    std::vector<FlatSweep> sweeps;
    for (int i = 0; i < n; ++i) {
        FlatSweep s;
        s.a = {pos(rng), pos(rng), pos(rng)};
        V3 d = {off(rng), off(rng), off(rng)};
        // In every five sweeps one is level and one vertical, and the other three move in all
        // directions, so each branch of insideFlat gets its share.
        if (i % 5 == 1)
            d.z = 0.0; // level
        if (i % 5 == 2)
            d.x = d.y = 0.0; // straight along the axis
        s.b = s.a + d;
        // Work with the float coordinates the GPU sees.
        s.a = {float(s.a.x), float(s.a.y), float(s.a.z)};
        // Equal doubles round to equal floats, so a level sweep keeps d.z exactly 0 and a vertical
        // one keeps d.x and d.y exactly 0, as the comparisons in insideFlat expect.
        s.b = {float(s.b.x), float(s.b.y), float(s.b.z)};
        s.r = static_cast<float>(rad(rng));
        s.len = static_cast<float>(len(rng));
        sweeps.push_back(s);
    }
    return sweeps;
}

TEST_F(RayRootsTest, FlatContainsAgainstThePointTest)
{
    std::mt19937 rng(3);
    const std::vector<FlatSweep> sweeps = randomSweeps(rng, 60);
    std::uniform_real_distribution<double> jitter(-9.0, 9.0);
    std::vector<Case> cases;
    std::vector<int> expected;
    for (const FlatSweep& s : sweeps) {
        const V3 middle = (s.a + s.b) * 0.5;
        for (int k = 0; k < 40; ++k) {
            // The volume rises from the tip path by the tool's length, so the points are centred
            // half a length higher.
            const V3 p = middle + V3{jitter(rng), jitter(rng), jitter(rng) * 0.6 + s.len / 2};
            // Only points clear of the surface by more than the tolerance decide anything.
            const bool wide = insideFlat(p, s.a, s.b, s.r, s.len, 0.01);
            // If the tool grown by 0.01 and the one shrunk by 0.01 disagree, the point is too near
            // the surface to have one right answer in floats.
            const bool narrow = insideFlat(p, s.a, s.b, s.r, s.len, -0.01);
            if (wide != narrow)
                continue;
            Case c;
            // containsMode has a layout of its own: the point, the path's start, its end, then
            // radius and length in c3. rayCase does not fit it.
            const float v[16] = {float(p.x),
                                 float(p.y),
                                 float(p.z),
                                 0,
                                 float(s.a.x),
                                 float(s.a.y),
                                 float(s.a.z),
                                 0,
                                 float(s.b.x),
                                 float(s.b.y),
                                 float(s.b.z),
                                 0,
                                 s.r,
                                 s.len,
                                 0,
                                 0};
            std::memcpy(c.in, v, sizeof v);
            cases.push_back(c);
            expected.push_back(wide ? 1 : 0);
        }
    }
    // Beside a level slot (tip at z 0 from x 0 to 10, radius 2, length 5): within the tolerance
    // (epsilon max(r, 1) on r^2 - distance^2, epsilon along the axis) counts as inside.
    const float slot[8] = {0, 0, 0, 0, 10, 0, 0, 0};
    // The fourth number is the expected answer. At y 2.0004 the square exceeds 4 by about 0.0016,
    // under the allowed 0.001 * 2, so it is inside; at 2.004 the excess is about 0.016 and it is
    // outside. The last two points try the round ends of the slot.
    const float points[][4] = {{5, 2.0004f, 1, 1}, {5, 2.004f, 1, 0}, {5, 0, -0.0009f, 1}, {5, 0, -0.002f, 0},
                               {5, 0, 5.0009f, 1}, {5, 0, 5.002f, 0}, {-2.0004f, 0, 1, 1}, {12.004f, 0, 1, 0}};
    for (const auto& pt : points) {
        Case c;
        const float v[16] = {pt[0],   pt[1],   pt[2],   0, slot[0], slot[1], slot[2], 0,
                             slot[4], slot[5], slot[6], 0, 2,       5,       0,       0};
        std::memcpy(c.in, v, sizeof v);
        cases.push_back(c);
        expected.push_back(static_cast<int>(pt[3]));
    }
    // Guards against the clearance filter above discarding most of the 2400 random points.
    ASSERT_GT(cases.size(), 1000u);
    const std::vector<Result> out = run(containsMode, cases);
    int inside = 0;
    for (std::size_t i = 0; i < cases.size(); ++i) {
        EXPECT_EQ(static_cast<int>(out[i].r0[0]), expected[i]) << "case " << i;
        inside += expected[i];
    }
    EXPECT_GT(inside, 50);
}

// Rays at random sweeps from all sides: the interval against the marched double-precision point
// test, the exit normal against the volume's convexity (a step out along it leaves the volume).
class SweepRays {
public:
    explicit SweepRays(unsigned seed) : rng(seed) {}

    // Three normal variates give a direction with no preferred side. At 30 units out the start is
    // well clear of the random sweeps, as marchInterval needs.
    V3 origin(V3 centre)
    {
        std::normal_distribution<double> g(0.0, 1.0);
        return centre + unit({g(rng), g(rng), g(rng)}) * 30.0;
    }
    // Aims at a point shifted by up to spread on each axis, so that some of the rays miss.
    V3 towards(V3 from, V3 centre, double spread)
    {
        std::uniform_real_distribution<double> j(-spread, spread);
        return unit(centre + V3{j(rng), j(rng), j(rng)} - from);
    }

    // Shared by both methods, so the order of the calls decides which rays come out.
    std::mt19937 rng;
};

// Checks each result against the marched interval, where inside(p, i) is the point test for case
// i. It adds the compared hits to the caller's count, so the caller can insist that enough rays
// really hit.
void checkRays(const std::vector<Case>& cases, const std::vector<Result>& out,
               const std::function<bool(V3, int)>& inside, int& hits)
{
    for (std::size_t i = 0; i < cases.size(); ++i) {
        const V3 ro = fromFloats(cases[i].in);
        const V3 rd = fromFloats(cases[i].in + 4);
        double enter = 0;
        double leave = 0;
        const bool truth = marchInterval(
            ro, rd, 60.0, [&](V3 p) { return inside(p, static_cast<int>(i)); }, enter, leave);
        if (truth && leave - enter < 0.05)
            continue; // a graze: the float test may see it or not
        ASSERT_EQ(out[i].r0[0], truth ? 1.0f : 0.0f) << "case " << i;
        if (!truth)
            continue;
        ++hits;
        EXPECT_NEAR(out[i].r0[1], enter, 5e-3) << "case " << i;
        EXPECT_NEAR(out[i].r0[2], leave, 5e-3) << "case " << i;
        const V3 n = fromFloats(out[i].r1);
        EXPECT_NEAR(dot(n, n), 1.0, 1e-4) << "case " << i;
        // At the exit the ray is on its way out, so the normal may not point back against it; the
        // small slack allows for a ray running along the surface.
        EXPECT_GT(dot(n, rd), -1e-3) << "case " << i;
        const V3 exitPoint = ro + rd * out[i].r0[2];
        // A convex volume lies wholly behind the plane at its exit point, so a short step along a
        // correct outward normal must end outside. A wrong normal could lead back in.
        EXPECT_FALSE(inside(exitPoint + n * 0.02, static_cast<int>(i))) << "case " << i;
    }
}

TEST_F(RayRootsTest, FlatHitAgainstTheMarchedPointTest)
{
    std::mt19937 rng(17);
    const std::vector<FlatSweep> sweeps = randomSweeps(rng, 80);
    SweepRays rays(23);
    std::vector<Case> cases;
    // Runs parallel to cases, one sweep per ray, so that the point test can find the sweep by case
    // index.
    std::vector<FlatSweep> of;
    for (const FlatSweep& s : sweeps) {
        const V3 centre = (s.a + s.b) * 0.5 + V3{0, 0, s.len / 2};
        for (int k = 0; k < 6; ++k) {
            const V3 ro = rays.origin(centre);
            V3 rd = rays.towards(ro, centre, s.r + 3.0);
            if (k == 0)
                rd = {0, 0, -1}; // straight down, as the side columns of the Z axis never are
            if (k == 0)
                cases.push_back(rayCase(centre + V3{0.3, -0.2, 30}, rd, s.a, s.b, s.r, s.len));
            else
                cases.push_back(rayCase(ro, rd, s.a, s.b, s.r, s.len));
            of.push_back(s);
        }
    }
    // The same cases go through both builds of the shared text; the plain form is checked against
    // the march, and the direct one then against the plain.
    const std::vector<Result> gathered = run(flatMode, cases, false);
    const std::vector<Result> direct = run(flatMode, cases, true);
    int hits = 0;
    checkRays(
        cases, gathered, [&](V3 p, int i) { return insideFlat(p, of[i].a, of[i].b, of[i].r, of[i].len); }, hits);
    EXPECT_GT(hits, 150);
    // The direct form tests each candidate where it arises: the same answers.
    for (std::size_t i = 0; i < cases.size(); ++i) {
        // Compared exactly and for misses too, so both forms must also leave the same values
        // behind when they report no hit.
        for (int k = 0; k < 4; ++k)
            EXPECT_EQ(gathered[i].r0[k], direct[i].r0[k]) << "case " << i << " " << k;
        for (int k = 0; k < 4; ++k)
            EXPECT_EQ(gathered[i].r1[k], direct[i].r1[k]) << "case " << i << " " << k;
    }
}

TEST_F(RayRootsTest, FlatHitClosedForms)
{
    struct Expected {
        V3 ro, rd, a, b;
        float r, len;
        // An enter greater than leave, as in the 1, 0 rows, marks an expected miss.
        double enter, leave;
        V3 normal;
    };
    // The ramp's path runs along (2, 0, 1) / sqrt(5), so the outward normal of its slanted bottom
    // is (1, 0, -2) / sqrt(5).
    const double s5 = 1.0 / std::sqrt(5.0);
    // For the ramp met at height 4, the tool covers that height from s 0.4 to 0.8 and covers x
    // from s (x - 1) / 10 to (x + 1) / 10. The two overlap for x from 3 to 9, which a start at x
    // -5 turns into 8 and 14.
    const Expected table[] = {
        // A level slot from x 0 to 10, radius 2, length 5: across it, along it, down into it.
        {{5, -10, 1}, {0, 1, 0}, {0, 0, 0}, {10, 0, 0}, 2, 5, 8, 12, {0, 1, 0}},
        {{-10, 0, 1}, {1, 0, 0}, {0, 0, 0}, {10, 0, 0}, 2, 5, 8, 22, {1, 0, 0}},
        {{5, 0, 20}, {0, 0, -1}, {0, 0, 0}, {10, 0, 0}, 2, 5, 15, 20, {0, 0, -1}},
        // A ramp rising 5 over 10 (radius 1, length 2) met by a vertical ray at x 5: the tool holds
        // the column from s 0.4 to 0.6, tips 2 to 3, so it spans z 2 to 5; the floor there is the
        // slanted bottom z = (x - 1) / 2.
        {{5, 0, 10}, {0, 0, -1}, {0, 0, 0}, {10, 0, 5}, 1, 2, 5, 8, {s5, 0, -2 * s5}},
        // The same ramp met along x at height 4: from the top's rear edge to the bottom's front.
        {{-5, 0, 4}, {1, 0, 0}, {0, 0, 0}, {10, 0, 5}, 1, 2, 8, 14, {s5, 0, -2 * s5}},
        // A plunge from z 5 to 0 (radius 1, length 3) crossed at height 4.
        {{-5, 0, 4}, {1, 0, 0}, {0, 0, 5}, {0, 0, 0}, 1, 3, 4, 6, {1, 0, 0}},
        // A level slot missed above and beside.
        {{5, -10, 6}, {0, 1, 0}, {0, 0, 0}, {10, 0, 0}, 2, 5, 1, 0, {0, 0, 0}},
        {{5, -10, 1}, {1, 0, 0}, {0, 0, 0}, {10, 0, 0}, 2, 5, 1, 0, {0, 0, 0}},
    };
    std::vector<Case> cases;
    for (const Expected& e : table)
        cases.push_back(rayCase(e.ro, e.rd, e.a, e.b, e.r, e.len));
    for (bool directForm : {false, true}) {
        const std::vector<Result> out = run(flatMode, cases, directForm);
        for (std::size_t i = 0; i < cases.size(); ++i) {
            const Expected& e = table[i];
            const bool hit = e.enter <= e.leave;
            ASSERT_EQ(out[i].r0[0], hit ? 1.0f : 0.0f) << "case " << i << " direct " << directForm;
            if (!hit)
                continue;
            EXPECT_NEAR(out[i].r0[1], e.enter, 1e-4) << "case " << i;
            EXPECT_NEAR(out[i].r0[2], e.leave, 1e-4) << "case " << i;
            EXPECT_NEAR(out[i].r1[0], e.normal.x, 1e-4) << "case " << i;
            EXPECT_NEAR(out[i].r1[1], e.normal.y, 1e-4) << "case " << i;
            EXPECT_NEAR(out[i].r1[2], e.normal.z, 1e-4) << "case " << i;
        }
    }
    // Level and vertical sweeps go through the stadium test itself.
    const std::vector<Result> stadium = run(horizontalMode, cases);
    // Rows 0, 1 and 2 are level and 5 is the plunge. The ramps in rows 3 and 4 are left out, as
    // are the misses.
    for (std::size_t i : {0u, 1u, 2u, 5u}) {
        ASSERT_EQ(stadium[i].r0[0], 1.0f) << "case " << i;
        EXPECT_NEAR(stadium[i].r0[1], table[i].enter, 1e-4) << "case " << i;
        EXPECT_NEAR(stadium[i].r0[2], table[i].leave, 1e-4) << "case " << i;
    }
}

TEST_F(RayRootsTest, CapsuleHit)
{
    std::vector<Case> cases;
    // Closed forms: a ball of radius 1 whose centre runs from (0, 0, 1) to (10, 0, 1).
    cases.push_back(rayCase({5, -5, 1}, {0, 1, 0}, {0, 0, 1}, {10, 0, 1}, 1, 0));   // 4 .. 6, +y
    cases.push_back(rayCase({-5, 0, 1}, {1, 0, 0}, {0, 0, 1}, {10, 0, 1}, 1, 0));   // 4 .. 16, +x
    // The path ends at x 10 and the ball reaches 1 further, to 11, so a ray down at x 12 passes
    // by.
    cases.push_back(rayCase({12, 0, 10}, {0, 0, -1}, {0, 0, 1}, {10, 0, 1}, 1, 0)); // misses past the end
    // The ray runs 4 beside the centre of a ball of radius 5, so it is inside for sqrt(25 - 16) =
    // 3 either way. It starts inside, and the negative entry must be reported as it is.
    cases.push_back(rayCase({3, 4, 1}, {0, 0, 1}, {3, 0, 1}, {3, 0, 1}, 5, 0));     // a standing ball: -3 .. 3
    const std::size_t handCases = cases.size();
    std::mt19937 rng(29);
    std::uniform_real_distribution<double> pos(5.0, 15.0);
    std::uniform_real_distribution<double> off(-6.0, 6.0);
    std::uniform_real_distribution<double> rad(0.3, 3.0);
    SweepRays rays(31);
    struct Ball {
        V3 a, b;
        double r;
    };
    // Blank entries stand in for the hand cases so that balls and cases share one index.
    std::vector<Ball> balls(handCases);
    for (int i = 0; i < 400; ++i) {
        Ball s;
        s.a = {float(pos(rng)), float(pos(rng)), float(pos(rng))};
        // Every fourth ball stands still, which tries the path of no length.
        s.b = i % 4 == 0 ? s.a : V3{float(s.a.x + off(rng)), float(s.a.y + off(rng)), float(s.a.z + off(rng))};
        s.r = static_cast<float>(rad(rng));
        const V3 centre = (s.a + s.b) * 0.5;
        const V3 ro = rays.origin(centre);
        cases.push_back(rayCase(ro, rays.towards(ro, centre, s.r + 2.0), s.a, s.b, static_cast<float>(s.r), 0));
        balls.push_back(s);
    }
    const std::vector<Result> out = run(capsuleMode, cases);
    // Each row is enter, leave and then the exit normal. For the standing ball the exit lies at
    // (0, 4, 3) from the centre, which over 5 gives (0, 0.8, 0.6).
    const double expected[][5] = {{4, 6, 0, 1, 0}, {4, 16, 1, 0, 0}, {1, 0, 0, 0, 0}, {-3, 3, 0, 0.8, 0.6}};
    for (std::size_t i = 0; i < handCases; ++i) {
        const bool hit = expected[i][0] <= expected[i][1];
        ASSERT_EQ(out[i].r0[0], hit ? 1.0f : 0.0f) << "case " << i;
        if (!hit)
            continue;
        EXPECT_NEAR(out[i].r0[1], expected[i][0], 1e-5) << "case " << i;
        EXPECT_NEAR(out[i].r0[2], expected[i][1], 1e-5) << "case " << i;
        for (int k = 0; k < 3; ++k)
            EXPECT_NEAR(out[i].r1[k], expected[i][2 + k], 1e-5) << "case " << i;
    }
    // The hand cases are split off because checkRays marches from t 0 up, which cannot find the
    // entry at -3 of the ray that starts inside.
    const std::vector<Case> randomCases(cases.begin() + static_cast<std::ptrdiff_t>(handCases), cases.end());
    const std::vector<Result> randomOut(out.begin() + static_cast<std::ptrdiff_t>(handCases), out.end());
    int hits = 0;
    checkRays(
        randomCases, randomOut,
        [&](V3 p, int i) {
            // checkRays counts from the first random case, so the index is shifted back past the
            // hand cases.
            const Ball& s = balls[handCases + static_cast<std::size_t>(i)];
            return segmentDistance(p, s.a, s.b) <= s.r;
        },
        hits);
    EXPECT_GT(hits, 100);
    // The exit normal points straight away from the path.
    for (std::size_t i = handCases; i < cases.size(); ++i) {
        if (out[i].r0[0] != 1.0f)
            continue;
        const V3 ro = fromFloats(cases[i].in);
        const V3 rd = fromFloats(cases[i].in + 4);
        const V3 p = ro + rd * out[i].r0[2];
        const Ball& s = balls[i];
        const V3 d = s.b - s.a;
        const double dd = dot(d, d);
        // The nearest point of the path to the exit point, found by the same clamped projection as
        // in segmentDistance.
        const double t = dd > 0 ? std::clamp(dot(p - s.a, d) / dd, 0.0, 1.0) : 0.0;
        const V3 radial = unit(p - (s.a + d * t));
        // A cosine of 0.9999 allows the two directions to differ by about 0.8 degrees.
        EXPECT_GT(dot(radial, fromFloats(out[i].r1)), 0.9999) << "case " << i;
    }
}

TEST_F(RayRootsTest, TheProgramsBuiltOnTheTextCompile)
{
    // These programs are built but not run: a change to the shared text that suits testMain can
    // still break the larger texts that include it.
    const GLuint side = velmo::compileShaderProgram(velmo::sideCutText.c_str(), GL_COMPUTE_SHADER, nullptr);
    EXPECT_NE(side, 0u) << velmo::sideCutText;
    // Here the vertex text is linked with a second, fragment text, so a mismatch between the two
    // stages would show as well.
    const GLuint trace = velmo::compileShaderProgram(std::string(velmo::glsl::trace::stockBoxVertex).c_str(),
                                                     GL_VERTEX_SHADER, velmo::traceText.c_str());
    EXPECT_NE(trace, 0u);
    glApi.deleteProgram(side);
    glApi.deleteProgram(trace);
}

} // namespace
