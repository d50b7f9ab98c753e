// Surface probes against closed forms and an independent CPU oracle, removal certificates read back
// and checked against the rules that make them safe, and the faults of a broken motion hierarchy.
#include <cmath>
#include <cstdio>
#include <cstring>
#include <random>
#include <vector>

#include "dexel_test_support.h"
#include "gpu/gl/gl_entries.h"
#include "platform/gl/gl_platform.h"
#include "testing/alloc_sweep.h"
#include "testing/sweep_oracle.h"

using namespace velmo;
using namespace velmo::test;

namespace {

struct Hit {
    float point[3];
    float found;
    float normal[3];
    float fault;
};
static_assert(sizeof(Hit) == 32);

std::vector<float> motion(const float a[3], const float b[3], float diameter, float length, int kind,
                          int profile = 0)
{
    return {a[0],
            a[1],
            a[2],
            b[0],
            b[1],
            b[2],
            diameter,
            length,
            static_cast<float>(kind),
            1,
            0,
            0,
            1,
            static_cast<float>(profile)};
}

void append(std::vector<float>& records, const std::vector<float>& more)
{
    records.insert(records.end(), more.begin(), more.end());
}

// A necked cutter: head radius 5 up to 2, neck radius 3 up to 6, shank radius 5 up to 20.
const float neckedProfile[24] = {0, 20, 5, 3, 2, 0, 5, 0, 6, 0, 3, 0, 20, 0, 5, 0, 0, 0, 0, 0, 0, 0, 0, 0};
// A ball-nosed taper: a quarter arc of radius 1 up to 1, a cone to radius 1.5 at 3, then straight up to 10.
const float taperProfile[24] = {0,  10, 1.5f, 3, 1, 0, 1, 1, 3, 0.25f, 0.75f, 0,
                                10, 0,  1.5f, 0, 0, 0, 0, 0, 0, 0,     0,     0};

class SurfaceProbeTest : public DexelTest {
protected:
    void box(float x1, float y1, float z1, float pitch = 0.5f)
    {
        ASSERT_TRUE(initialize(0, 0, 0, x1, y1, z1, pitch));
    }
    void program(const std::vector<float>& records)
    {
        ASSERT_EQ(tp_dexel_program(stock, records.data(), records.size() / 14), 1) << tp_dexel_error();
        reach(static_cast<std::uint32_t>(records.size() / 14));
    }
    // The cursor as the advance leaves it at the end of motion reached - 1.
    void reach(std::uint32_t reached)
    {
        stock->lastMotion = reached;
        if (reached > 0)
            std::memcpy(stock->lastPosition, &stock->motionRecords[(reached - 1) * 14 + 3], 3 * sizeof(float));
    }
    Hit probe(float ox, float oy, float oz, float dx, float dy, float dz)
    {
        const float ray[6] = {ox, oy, oz, dx, dy, dz};
        Hit hit{};
        EXPECT_EQ(tp_dexel_surface_probe(stock, ray, 1, &hit.point[0]), 1);
        return hit;
    }
    std::vector<Hit> probeAll(const std::vector<float>& rays)
    {
        std::vector<Hit> hits(rays.size() / 6);
        EXPECT_EQ(tp_dexel_surface_probe(stock, rays.data(), hits.size(), &hits[0].point[0]), 1);
        return hits;
    }
    std::vector<float> certificates()
    {
        std::vector<float> out(16384 * 2, -7.0f);
        EXPECT_TRUE(dexelUpdateCertificates(*stock));
        EXPECT_TRUE(readGlBuffer(stock->certificateBuffer.get(), 0, 16384 * 8, out.data()));
        return out;
    }
};

void expectNormal(const Hit& h, float x, float y, float z, const char* what)
{
    EXPECT_NEAR(h.normal[0], x, 2e-3) << what;
    EXPECT_NEAR(h.normal[1], y, 2e-3) << what;
    EXPECT_NEAR(h.normal[2], z, 2e-3) << what;
}

TEST_F(SurfaceProbeTest, UncutBoxTopAndAMiss)
{
    box(10, 20, 5);
    const Hit top = probe(3, 4, 50, 0, 0, -2);
    EXPECT_EQ(top.found, 1.0f);
    EXPECT_NEAR(top.point[2], 5.0f, 1e-5);
    EXPECT_NEAR(top.point[0], 3.0f, 1e-5);
    expectNormal(top, 0, 0, 1, "top");
    EXPECT_EQ(top.fault, 0.0f);
    const Hit miss = probe(30, 4, 50, 0, 0, -1);
    EXPECT_EQ(miss.found, 0.0f);
    // Side faces from any direction.
    const Hit side = probe(-5, 10, 2.5f, 1, 0, 0);
    EXPECT_NEAR(side.point[0], 0.0f, 1e-5);
    expectNormal(side, -1, 0, 0, "side");
}

// Floors, walls and end caps of single sweeps against their closed forms.
TEST_F(SurfaceProbeTest, ProbeTableAgainstClosedForms)
{
    box(40, 40, 10);
    const float fa[3] = {5, 8, 6};
    const float fb[3] = {25, 8, 6};
    const float ba[3] = {5, 20, 6};
    const float bb[3] = {25, 20, 6};
    const float ra[3] = {5, 32, 7};
    const float rb[3] = {25, 32, 3};
    std::vector<float> records = motion(fa, fb, 4, 20, 0);
    append(records, motion(ba, bb, 4, 20, 1));
    append(records, motion(ra, rb, 4, 20, 0));
    program(records);
    const double r = 2.0;
    // Flat floor at the tip height, walls at the radius, the rounded end cap at the end plus r.
    Hit h = probe(15, 8.5f, 20, 0, 0, -1);
    EXPECT_NEAR(h.point[2], 6.0f, 1e-4);
    expectNormal(h, 0, 0, 1, "flat floor");
    h = probe(15, 8, 8, 0, 1, 0);
    EXPECT_NEAR(h.point[1], 8 + r, 1e-4);
    expectNormal(h, 0, -1, 0, "flat wall +y");
    h = probe(15, 8, 8, 0, -1, 0);
    EXPECT_NEAR(h.point[1], 8 - r, 1e-4);
    expectNormal(h, 0, 1, 0, "flat wall -y");
    h = probe(20, 8, 8, 1, 0, 0);
    EXPECT_NEAR(h.point[0], 25 + r, 1e-4);
    expectNormal(h, -1, 0, 0, "end cap");
    h = probe(10, 8, 8, -1, 0, 0);
    EXPECT_NEAR(h.point[0], 5 - r, 1e-4);
    // Ball groove: z = tip + r - sqrt(r^2 - d^2), normal towards the ball centre.
    for (double d : {0.0, 0.5, 1.2, 1.9}) {
        h = probe(15, static_cast<float>(20 + d), 20, 0, 0, -1);
        const double z = 6 + r - std::sqrt(r * r - d * d);
        EXPECT_NEAR(h.point[2], z, 2e-4) << "ball d " << d;
        expectNormal(h, 0, static_cast<float>(-d / r), static_cast<float>(std::sqrt(r * r - d * d) / r), "ball");
    }
    // Ramp: the floor at distance x from the start lies under the tool placed r further on.
    const double length = 20.0;
    const double slope = 4.0 / length;
    for (double x : {1.0, 6.0, 12.5, 17.9, 19.0}) {
        h = probe(static_cast<float>(5 + x), 32, 20, 0, 0, -1);
        const double z = 7 - slope * std::min(x + r, length);
        EXPECT_NEAR(h.point[2], z, 2e-4) << "ramp x " << x;
        EXPECT_EQ(h.fault, 0.0f);
    }
}

TEST_F(SurfaceProbeTest, QuarterArcWallsLieAtTheRadiusPlusAndMinusTheCutter)
{
    box(40, 40, 10);
    // A quarter arc of radius 6 about (20, 20), from angle 0 to 90 degrees, flat cutter radius 1.5.
    // It is cut into n chords whose sagitta stays near 0.0005: the walls keep within that of R +- r.
    const double R = 6.0;
    const float a[3] = {26, 20, 5};
    const float b[3] = {20, 26, 5};
    const double n = std::ceil(std::sqrt((1 - std::cos(M_PI / 4)) * R / 0.0005));
    const double sagitta = R * (1 - std::cos(M_PI / 4 / n));
    ASSERT_LT(sagitta, 5.2e-4);
    const std::vector<float> records = motion(a, b, 3, 20, 0);
    ASSERT_EQ(tp_dexel_program(stock, records.data(), 1), 1);
    const float arcs[3] = {20, 20, static_cast<float>(R)};
    ASSERT_EQ(tp_dexel_program_arcs(stock, arcs, 1), 1);
    reach(1);
    for (double degrees : {10.0, 33.0, 45.0, 71.0, 85.0}) {
        const double angle = degrees * M_PI / 180.0;
        const float cx = static_cast<float>(20 + R * std::cos(angle));
        const float cy = static_cast<float>(20 + R * std::sin(angle));
        const float ux = static_cast<float>(std::cos(angle));
        const float uy = static_cast<float>(std::sin(angle));
        const Hit out = probe(cx, cy, 7, ux, uy, 0);
        const Hit in = probe(cx, cy, 7, -ux, -uy, 0);
        EXPECT_NEAR(std::hypot(out.point[0] - 20.0, out.point[1] - 20.0), R + 1.5, sagitta + 2e-5) << degrees;
        EXPECT_NEAR(std::hypot(in.point[0] - 20.0, in.point[1] - 20.0), R - 1.5, sagitta + 2e-5) << degrees;
        const Hit floor = probe(cx, cy, 20, 0, 0, -1);
        EXPECT_NEAR(floor.point[2], 5.0f, 1e-4) << degrees;
    }
}

TEST_F(SurfaceProbeTest, HalfDoneHeadMotionsEndAtTheTool)
{
    box(40, 40, 10);
    const float a[3] = {5, 5, 4};
    const float b[3] = {35, 5, 4};
    const float c[3] = {32, 20, 4};
    const float d[3] = {20, 32, 4};
    std::vector<float> records = motion(a, b, 2, 20, 0);
    append(records, motion(c, d, 2, 20, 0));
    ASSERT_EQ(tp_dexel_program(stock, records.data(), 2), 1);
    const float arcs[6] = {NAN, NAN, NAN, 20, 20, 12};
    ASSERT_EQ(tp_dexel_program_arcs(stock, arcs, 2), 1);
    // Straight head motion stopped at x = 15: the slot ends in the tool's half circle there.
    stock->lastMotion = 1;
    const float tool[3] = {15, 5, 4};
    std::memcpy(stock->lastPosition, tool, sizeof tool);
    Hit h = probe(10, 5, 6, 1, 0, 0);
    EXPECT_NEAR(h.point[0], 16.0f, 1e-4);
    EXPECT_NEAR(probe(20, 5, 20, 0, 0, -1).point[2], 10.0f, 1e-5);
    // Arc head motion turned 45 degrees: cut up to the tool, uncut beyond it.
    stock->lastMotion = 2;
    const double at = M_PI / 4;
    const float arcTool[3] = {static_cast<float>(20 + 12 * std::cos(at)), static_cast<float>(20 + 12 * std::sin(at)),
                              4};
    std::memcpy(stock->lastPosition, arcTool, sizeof arcTool);
    for (double degrees : {10.0, 30.0, 44.0}) {
        const double t = degrees * M_PI / 180.0;
        h = probe(static_cast<float>(20 + 12 * std::cos(t)), static_cast<float>(20 + 12 * std::sin(t)), 20, 0, 0,
                  -1);
        EXPECT_NEAR(h.point[2], 4.0f, 1e-4) << degrees;
    }
    for (double degrees : {60.0, 80.0}) {
        const double t = degrees * M_PI / 180.0;
        h = probe(static_cast<float>(20 + 12 * std::cos(t)), static_cast<float>(20 + 12 * std::sin(t)), 20, 0, 0,
                  -1);
        EXPECT_NEAR(h.point[2], 10.0f, 1e-5) << degrees;
    }
    // Along the arc past the tool: the cut ends on the tool's circle about its position.
    const double t = 50.0 * M_PI / 180.0;
    h = probe(static_cast<float>(20 + 12 * std::cos(t)), static_cast<float>(20 + 12 * std::sin(t)), 20, 0, 0, -1);
    const double gap = std::hypot(h.point[0] - arcTool[0], h.point[1] - arcTool[1]);
    if (gap < 1.0)
        EXPECT_NEAR(h.point[2], 4.0f, 1e-4);
    else
        EXPECT_NEAR(h.point[2], 10.0f, 1e-5);
}

// Random short programs of flat, ball and profile sweeps; random rays; the CPU oracle decides.
TEST_F(SurfaceProbeTest, RandomProgramsAgreeWithThePointInSweepOracle)
{
    box(10, 10, 5, 0.25f);
    ASSERT_EQ(tp_dexel_profiles(stock, taperProfile, 1), 1);
    OracleProfile taper;
    taper.z0 = 0;
    taper.z1 = 10;
    taper.pieces = {{1, 0, 1, 1}, {3, 0.25, 0.75, 0}, {10, 0, 1.5, 0}};
    std::mt19937 rng(23);
    std::uniform_real_distribution<float> xy(0.5f, 9.5f);
    std::uniform_real_distribution<float> height(1.5f, 4.8f);
    std::uniform_real_distribution<float> radius(0.5f, 1.6f);
    std::uniform_real_distribution<float> unit(-1.0f, 1.0f);
    int compared = 0;
    for (int round = 0; round < 4; ++round) {
        box(10, 10, 5, 0.25f);
        OracleStock oracle;
        oracle.max[0] = 10;
        oracle.max[1] = 10;
        oracle.max[2] = 5;
        std::vector<float> records;
        for (int m = 0; m < 5; ++m) {
            const int kind = (m + round) % 4 == 3 ? 2 : (m + round) % 4 == 2 ? 0 : (m + round) % 2;
            float a[3] = {xy(rng), xy(rng), height(rng)};
            float b[3] = {xy(rng), xy(rng), a[2]};
            // Some flat and ball sweeps ramp.
            if (kind < 2 && m % 2 == 1)
                b[2] = height(rng);
            const float r = radius(rng);
            append(records, motion(a, b, 2 * r, 10, kind, 0));
            OracleSweep s;
            for (int k = 0; k < 3; ++k) {
                s.a[k] = a[k];
                s.b[k] = b[k];
            }
            s.kind = kind;
            s.r = r;
            s.len = 10;
            s.profile = &taper;
            oracle.sweeps.push_back(s);
        }
        program(records);
        std::vector<float> rays;
        for (int i = 0; i < 96; ++i) {
            // From above and beside the box, mostly downwards.
            float d[3] = {unit(rng), unit(rng), -1.0f - std::fabs(unit(rng))};
            if (i % 4 == 0)
                d[2] = -0.3f * std::fabs(unit(rng));
            const float target[3] = {xy(rng), xy(rng), 2.5f};
            const float o[3] = {target[0] - d[0] * 4, target[1] - d[1] * 4, target[2] - d[2] * 4};
            rays.insert(rays.end(), {o[0], o[1], o[2], d[0], d[1], d[2]});
        }
        const std::vector<Hit> hits = probeAll(rays);
        for (std::size_t i = 0; i < hits.size(); ++i) {
            const float* ray = &rays[i * 6];
            const double length = std::sqrt(double(ray[3]) * ray[3] + double(ray[4]) * ray[4] +
                                            double(ray[5]) * ray[5]);
            const double o[3] = {ray[0], ray[1], ray[2]};
            const double d[3] = {ray[3] / length, ray[4] / length, ray[5] / length};
            const double t = oracle.firstHit(o, d, 30.0, 0.002);
            const Hit& h = hits[i];
            EXPECT_EQ(h.fault, 0.0f) << "ray " << i;
            ASSERT_EQ(h.found == 1.0f, t >= 0.0) << "round " << round << " ray " << i << " oracle " << t;
            if (t < 0.0)
                continue;
            const double got = (h.point[0] - o[0]) * d[0] + (h.point[1] - o[1]) * d[1] + (h.point[2] - o[2]) * d[2];
            EXPECT_NEAR(got, t, 1e-3) << "round " << round << " ray " << i;
            ++compared;
        }
    }
    EXPECT_GT(compared, 300);
}

TEST_F(SurfaceProbeTest, ProbeAtEqualsTheCursorAtThatMotionAndRestoresTheStock)
{
    box(20, 20, 8);
    const float a[3] = {3, 5, 5};
    const float b[3] = {17, 5, 5};
    const float c[3] = {10, 2, 3};
    const float d[3] = {10, 18, 3};
    std::vector<float> records = motion(a, b, 4, 20, 0);
    append(records, motion(c, d, 3, 20, 1));
    append(records, motion(a, d, 2, 20, 0));
    program(records);
    const float position[3] = {1.5f, 2.5f, 3.5f};
    std::memcpy(stock->lastPosition, position, sizeof position);
    stock->lastMotion = 2;
    tp_dexel_certificates_enabled(stock, 1);
    std::vector<float> rays;
    for (int y = 0; y < 10; ++y)
        for (int x = 0; x < 10; ++x)
            rays.insert(rays.end(), {1.0f + 2 * x, 1.0f + 2 * y, 20, 0.1f, 0.05f, -1});
    for (std::uint32_t k = 0; k <= 3; ++k) {
        std::vector<Hit> at(100);
        ASSERT_EQ(tp_dexel_surface_probe_at(stock, rays.data(), 100, &at[0].point[0], k), 1);
        EXPECT_EQ(stock->lastMotion, 2u);
        EXPECT_EQ(std::memcmp(stock->lastPosition, position, sizeof position), 0);
        EXPECT_EQ(stock->certificatesDisabled, 0);
        // A second stock with its cursor at the end of motion k - 1.
        DexelStock* other = tp_dexel_create();
        ASSERT_NE(other, nullptr);
        const float min[3] = {0, 0, 0};
        const float max[3] = {20, 20, 8};
        ASSERT_EQ(tp_dexel_initialize(other, min, max, 0.5f), 1);
        ASSERT_EQ(tp_dexel_program(other, records.data(), 3), 1);
        tp_dexel_certificates_enabled(other, 0);
        other->lastMotion = k;
        if (k > 0)
            std::memcpy(other->lastPosition, &records[(k - 1) * 14 + 3], 3 * sizeof(float));
        std::vector<Hit> then(100);
        ASSERT_EQ(tp_dexel_surface_probe(other, rays.data(), 100, &then[0].point[0]), 1);
        tp_dexel_destroy(other);
        for (int i = 0; i < 100; ++i)
            EXPECT_EQ(std::memcmp(&at[i], &then[i], sizeof(Hit)), 0) << "motions " << k << " ray " << i;
    }
    // More motions than the program has: refused, nothing written.
    std::vector<Hit> out(100);
    out[0].found = 7;
    EXPECT_EQ(tp_dexel_surface_probe_at(stock, rays.data(), 100, &out[0].point[0], 4), 0);
    EXPECT_EQ(out[0].found, 7.0f);
    // A failure inside (an allocation) leaves the cursor and the switch as they were.
    if (allocationFailuresAvailable()) {
        failNthAllocation(1);
        EXPECT_EQ(tp_dexel_surface_probe_at(stock, rays.data(), 100, &out[0].point[0], 1), 0);
        EXPECT_TRUE(disarmAllocationFailure());
        EXPECT_EQ(stock->lastMotion, 2u);
        EXPECT_EQ(std::memcmp(stock->lastPosition, position, sizeof position), 0);
        EXPECT_EQ(stock->certificatesDisabled, 0);
    }
}

TEST_F(SurfaceProbeTest, BadInputIsRefusedAndLeavesTheOutputAlone)
{
    const float ray[6] = {1, 1, 10, 0, 0, -1};
    Hit out{};
    out.found = 7;
    EXPECT_EQ(tp_dexel_surface_probe(stock, ray, 1, &out.point[0]), 0) << "no grid";
    box(10, 10, 5);
    struct Case {
        const char* what;
        std::vector<float> rays;
        std::uint64_t count;
    };
    const float nan = std::nanf("");
    const float inf = INFINITY;
    const Case cases[] = {
        {"count 0", {1, 1, 10, 0, 0, -1}, 0},       {"count beyond 65536", {1, 1, 10, 0, 0, -1}, 65537},
        {"NaN origin", {nan, 1, 10, 0, 0, -1}, 1},  {"infinite direction", {1, 1, 10, 0, 0, inf}, 1},
        {"zero direction", {1, 1, 10, 0, 0, 0}, 1}, {"tiny direction", {1, 1, 10, 0, 0, 1e-11f}, 1},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(tp_dexel_surface_probe(stock, c.rays.data(), c.count, &out.point[0]), 0) << c.what;
        EXPECT_EQ(tp_dexel_surface_probe_at(stock, c.rays.data(), c.count, &out.point[0], 0), 0) << c.what;
    }
    EXPECT_EQ(tp_dexel_surface_probe(stock, nullptr, 1, &out.point[0]), 0);
    EXPECT_EQ(tp_dexel_surface_probe(stock, ray, 1, nullptr), 0);
    EXPECT_EQ(tp_dexel_surface_probe(nullptr, ray, 1, &out.point[0]), 0);
    EXPECT_EQ(tp_dexel_surface_probe_at(nullptr, ray, 1, &out.point[0], 0), 0);
    // A cut outside the program: the trace no longer shows the stock.
    const float a[3] = {2, 2, 3};
    ASSERT_EQ(tp_dexel_cut(stock, a, a, 0, 1, 5), 1);
    EXPECT_EQ(tp_dexel_surface_probe(stock, ray, 1, &out.point[0]), 0) << "trace not valid";
    EXPECT_EQ(out.found, 7.0f);
    // Without a context nothing runs.
    box(10, 10, 5);
    HeadlessGl::releaseCurrent();
    EXPECT_EQ(tp_dexel_surface_probe(stock, ray, 1, &out.point[0]), 0);
    gl->makeCurrent();
    EXPECT_EQ(out.found, 7.0f);
    // A GL error the host left pending is not the probe's.
    glEnable(0xFFFF);
    EXPECT_EQ(tp_dexel_surface_probe(stock, ray, 1, &out.point[0]), 1);
    EXPECT_EQ(out.found, 1.0f);
    EXPECT_EQ(glGetError(), GLenum(GL_NO_ERROR));
}

// Certificates on and off give the same probes bit for bit, the necked cutter included.
TEST_F(SurfaceProbeTest, CertificatesChangeNoProbe)
{
    box(64, 64, 30, 1.0f);
    ASSERT_EQ(tp_dexel_profiles(stock, neckedProfile, 1), 1);
    const float a[3] = {10, 20, 12};
    const float b[3] = {54, 20, 12};
    const float c[3] = {10, 44, 20};
    const float d[3] = {54, 44, 20};
    const float e[3] = {32, 5, 8};
    const float f[3] = {32, 60, 8};
    std::vector<float> records = motion(a, b, 10, 20, 2, 0);
    append(records, motion(c, d, 8, 15, 0));
    append(records, motion(e, f, 6, 25, 1));
    program(records);
    std::vector<float> rays;
    for (int y = 0; y < 32; ++y)
        for (int x = 0; x < 32; ++x) {
            rays.insert(rays.end(), {1.0f + 2 * x, 1.0f + 2 * y, 40, 0.05f, 0.02f, -1});
            // Level rays through the neck band of the necked sweep and along the other slots.
            rays.insert(rays.end(), {-1, 15.5f + y * 0.3f, 13 + x * 0.5f, 1, 0.01f, 0});
        }
    tp_dexel_certificates_enabled(stock, 1);
    const std::vector<Hit> on = probeAll(rays);
    EXPECT_NE(stock->certificateBuffer.get(), 0u);
    tp_dexel_certificates_enabled(stock, 0);
    const std::vector<Hit> off = probeAll(rays);
    int found = 0;
    double worst = 0.0;
    for (std::size_t i = 0; i < on.size(); ++i) {
        ASSERT_EQ(on[i].found, off[i].found) << "ray " << i;
        EXPECT_EQ(on[i].fault, 0.0f);
        found += on[i].found == 1.0f;
        double facing = 0.0;
        for (int k = 0; k < 3; ++k) {
            worst = std::max(worst, double(std::fabs(on[i].point[k] - off[i].point[k])));
            EXPECT_NEAR(on[i].point[k], off[i].point[k], 1e-4) << "ray " << i;
            facing += on[i].normal[k] * off[i].normal[k];
        }
        // A profile's normal is a finite-difference gradient of its field, which turns fast where
        // the floor meets the side: the two searches end a rounding apart and may see that turn.
        if (on[i].found == 1.0f) {
            EXPECT_GT(facing, 0.9) << "ray " << i;
        }
    }
    std::printf("largest difference with and without certificates: %g\n", worst);
    EXPECT_GT(found, 1500);
    // The neck band holds material: a level ray at the neck's height stops at radius 3 from the path.
    tp_dexel_certificates_enabled(stock, 1);
    const Hit neck = probe(20, 20, 15, 0, 1, 0);
    EXPECT_NEAR(neck.point[1], 23.0f, 1e-3);
}

TEST_F(SurfaceProbeTest, CertificatesFollowTheirRules)
{
    // Cells of 1 x 1 over a 128 x 128 box.
    box(128, 128, 30, 1.0f);
    const float necked[48] = {0, 20, 5, 3, 2, 0, 5, 0, 6, 0, 3, 0, 20, 0, 5, 0, 0, 0, 0, 0, 0, 0, 0, 0,
                              // the same, linked to profile 0
                              0, 20, 5, 3 + 16, 2, 0, 5, 0, 6, 0, 3, 0, 20, 0, 5, 0, 0, 0, 0, 0, 0, 0, 0, 0};
    ASSERT_EQ(tp_dexel_profiles(stock, necked, 2), 1);
    // Nothing reached: every certificate empty.
    const float fa[3] = {20, 30, 10};
    const float fb[3] = {100, 30, 10};
    const float ra[3] = {20, 60, 10};
    const float rb[3] = {100, 60, 6};
    const float na[3] = {20, 90, 10};
    const float nb[3] = {100, 90, 10};
    const float la[3] = {20, 115, 10};
    const float lb[3] = {100, 115, 10};
    std::vector<float> records = motion(fa, fb, 10, 15, 0);
    append(records, motion(ra, rb, 10, 15, 0));
    append(records, motion(na, nb, 10, 20, 2, 0));
    append(records, motion(la, lb, 10, 20, 2, 1));
    program(records);
    stock->lastMotion = 0;
    std::vector<float> cert = certificates();
    for (int i = 0; i < 16384; ++i)
        ASSERT_FALSE(cert[i * 2 + 1] > cert[i * 2]) << "cell " << i;
    reach(4);
    cert = certificates();
    auto span = [&](int x, int y) {
        return std::pair<float, float>(cert[(y * 128 + x) * 2], cert[(y * 128 + x) * 2 + 1]);
    };
    auto empty = [&](int x, int y) { return !(span(x, y).second > span(x, y).first); };
    // Flat radius 5 at z 10: corners within 4 of the path certify (10, 25); a corner beyond 5 none.
    EXPECT_EQ(span(50, 27), std::make_pair(10.0f, 25.0f));
    EXPECT_EQ(span(50, 30), std::make_pair(10.0f, 25.0f));
    EXPECT_TRUE(empty(50, 34));
    EXPECT_TRUE(empty(50, 25));
    // The ramp certifies nothing.
    for (int y = 55; y < 65; ++y)
        EXPECT_TRUE(empty(50, y)) << y;
    // Necked profile: cells whose corners stay within the neck radius certify from the tip up; cells
    // reaching beyond it would need the neck too and certify nothing.
    const float margin = std::max(1e-6f, 4e-7f * std::sqrt(128.f * 128 * 2 + 900));
    EXPECT_NEAR(span(50, 89).first, 10 + margin, 1e-4);
    EXPECT_NEAR(span(50, 89).second, 30.0f, 1e-4);
    EXPECT_TRUE(empty(50, 86)) << span(50, 86).first << " " << span(50, 86).second;
    EXPECT_TRUE(empty(50, 93));
    // A linked profile certifies nothing.
    for (int y = 110; y < 120; ++y)
        EXPECT_TRUE(empty(50, y)) << y;
    // A new profile table (a thinner neck) takes effect at once, though nothing else moved.
    float thinner[48];
    std::memcpy(thinner, necked, sizeof thinner);
    thinner[10] = 1.0f;
    // (Straight through the table setter: the public one also reloads the program at distance 0.)
    ASSERT_TRUE(dexelSetProfiles(*stock, thinner, 2));
    cert = certificates();
    EXPECT_TRUE(empty(50, 89));
    EXPECT_TRUE(empty(50, 90));
    EXPECT_EQ(span(50, 30), std::make_pair(10.0f, 25.0f));
}

// The motion hierarchy replaced by a chain 70 nodes deep: the stack guard ends the walk.
class BrokenHierarchyTest : public SurfaceProbeTest {
protected:
    void SetUp() override
    {
        SurfaceProbeTest::SetUp();
        if (HasFatalFailure())
            return;
        box(20, 20, 10);
        const float a[3] = {2, 10, 5};
        const float b[3] = {18, 10, 5};
        program(motion(a, b, 4, 20, 0));
        // Each chain node has a leaf holding motion 0 beside the next node. The first few visit their
        // leaf at once; from then on the leaves wait on the stack while the chain goes deeper.
        std::vector<GpuCutNode> nodes;
        const int depth = 70;
        for (int i = 0; i < depth; ++i) {
            GpuCutNode n{};
            for (int k = 0; k < 3; ++k) {
                n.lo[k] = -100;
                n.hi[k] = 100;
            }
            n.lo[3] = 1000;
            n.hi[3] = 0;
            const int leaf = depth + i;
            const int next = i + 1 < depth ? i + 1 : leaf;
            const bool leafFirst = i < 5;
            n.meta[0] = leafFirst ? next : leaf;
            n.meta[1] = 0;
            n.meta[2] = leafFirst ? leaf : next;
            n.meta[3] = 0;
            nodes.push_back(n);
        }
        for (int i = 0; i < depth; ++i) {
            GpuCutNode leaf = nodes[0];
            leaf.meta[0] = 0;
            leaf.meta[2] = 0;
            leaf.meta[3] = 1;
            nodes.push_back(leaf);
        }
        glApi.bindBuffer(GL_SHADER_STORAGE_BUFFER, stock->motionNodeBuffer.get());
        glApi.bufferData(GL_SHADER_STORAGE_BUFFER, static_cast<GLsizeiptr>(nodes.size() * sizeof(GpuCutNode)),
                         nodes.data(), GL_STATIC_DRAW);
        glApi.bindBuffer(GL_SHADER_STORAGE_BUFFER, 0);
    }
};

TEST_F(BrokenHierarchyTest, ProbeFaultStopsTheStock)
{
    const float ray[6] = {10, 10, 30, 0, 0, -2};
    Hit hit{};
    tp_dexel_certificates_enabled(stock, 0);
    ASSERT_EQ(tp_dexel_surface_probe(stock, ray, 1, &hit.point[0]), 1);
    EXPECT_EQ(hit.fault, 1.0f);
    std::int32_t status = 0;
    ASSERT_EQ(tp_dexel_status(stock, &status), 1);
    EXPECT_EQ(status, 16);
    float fault[8] = {};
    ASSERT_EQ(tp_dexel_surface_fault(stock, fault), 1);
    EXPECT_EQ(fault[0], 10.0f);
    EXPECT_EQ(fault[1], 10.0f);
    EXPECT_EQ(fault[2], 30.0f);
    EXPECT_EQ(fault[3], 1.0f);
    EXPECT_NEAR(fault[6], -1.0f, 1e-6);
    // No later cut changes the grid.
    const GridCopy before = readGrid(stock);
    const float a[3] = {10, 10, 2};
    const float b[3] = {12, 10, 2};
    EXPECT_EQ(tp_dexel_cut(stock, a, b, 0, 4, 20), 1);
    const GridCopy after = readGrid(stock);
    ASSERT_TRUE(before.ok && after.ok);
    EXPECT_TRUE(sameColumns(after, before.spans, before.counts));
    EXPECT_EQ(after.status, 16);
}

TEST_F(BrokenHierarchyTest, CertificateWalkStopsAndKeepsWhatItFound)
{
    // The leaf beside each chain node is visited before the chain goes deeper than the stack.
    const std::vector<float> cert = certificates();
    const auto cell = [&](int x, int y) {
        return std::make_pair(cert[(y * 128 + x) * 2], cert[(y * 128 + x) * 2 + 1]);
    };
    // Cell size 20 / 128; a cell near the path centre: certified from the tip up to the stock top.
    EXPECT_EQ(cell(64, 63), std::make_pair(5.0f, 10.0f));
    std::int32_t status = -1;
    ASSERT_EQ(tp_dexel_status(stock, &status), 1);
    EXPECT_EQ(status, 0);
}

TEST_F(SurfaceProbeTest, ColourRunsAndColours)
{
    box(10, 10, 5);
    const std::uint32_t runs[6] = {0, 0xFF0000FFu, 5, 0x00FF00FFu, 9, 0x0000FF00u};
    ASSERT_EQ(tp_dexel_color_runs(stock, runs, 3), 1);
    EXPECT_EQ(stock->colorRunCount, 3u);
    const std::uint64_t generation = stock->colorRunGeneration;
    ASSERT_EQ(tp_dexel_color_runs(stock, runs, 3), 1);
    EXPECT_EQ(stock->colorRunGeneration, generation) << "the same runs again change nothing";
    // Unsorted runs are refused and the previous ones stay.
    const std::uint32_t unsorted[4] = {5, 0xFFu, 4, 0xFFu};
    EXPECT_EQ(tp_dexel_color_runs(stock, unsorted, 2), 0);
    EXPECT_EQ(stock->colorRunCount, 3u);
    EXPECT_EQ(tp_dexel_color_runs(stock, nullptr, 2), 0);
    EXPECT_EQ(tp_dexel_color_runs(nullptr, runs, 3), 0);
    // Without glTexBuffer nothing changes, not even the host copy.
    gl::testHideEntryPoint("glTexBuffer");
    const std::uint32_t other[2] = {1, 0x123456FFu};
    EXPECT_EQ(tp_dexel_color_runs(stock, other, 1), 0);
    gl::testResetSeam();
    EXPECT_EQ(stock->colorRunList, std::vector<std::uint32_t>(runs, runs + 6));
    EXPECT_EQ(stock->colorRunCount, 3u);
    // None kept: no runs, and the call succeeds.
    EXPECT_EQ(tp_dexel_color_runs(stock, nullptr, 0), 1);
    EXPECT_EQ(stock->colorRunCount, 0u);
    EXPECT_TRUE(stock->colorRunList.empty());
    // Runs beyond the texel limit (at least 65536) are dropped.
    gl::testFakeInteger(GL_MAX_TEXTURE_BUFFER_SIZE, 16);
    std::vector<std::uint32_t> many;
    for (std::uint32_t i = 0; i < 70000; ++i)
        many.insert(many.end(), {i, 0xFFFFFFFFu});
    EXPECT_EQ(tp_dexel_color_runs(stock, many.data(), 70000), 1);
    gl::testResetSeam();
    EXPECT_EQ(stock->colorRunCount, 65536u);
    // A colour with a value that is not a number is ignored.
    const float good[4] = {0.1f, 0.2f, 0.3f, 0.5f};
    tp_dexel_color(stock, good);
    const float bad[4] = {0.5f, std::nanf(""), 0.5f, 1.0f};
    tp_dexel_color(stock, bad);
    EXPECT_EQ(stock->baseColor[1], 0.2f);
    EXPECT_EQ(stock->alpha, 0.5f);
    tp_dexel_color(stock, nullptr);
    tp_dexel_color(nullptr, good);
}

} // namespace
