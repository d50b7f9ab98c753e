// The motion program: record rules, arcs cut into chords, end distances, the hierarchy and the
// profile table the program relies on.
#include <cmath>
#include <cstring>
#include <limits>

#include "dexel_test_support.h"
#include "gpu/gl/gl_entries.h"

using namespace velmo;
using namespace velmo::test;

namespace {

// Most tests load motions into the fixture's shared stock with tp_dexel_program, then check the
// answers of the C functions or read the GPU buffers back to see what was stored. A program must
// be in place before its arcs or end distances are set, since both are matched to the loaded
// motions by count. A refused call must leave the earlier program and its length as they were, so
// several tests read the length again after a refusal.
constexpr double pi = 3.14159265358979323846;

// Reads the first count records in buffer order, which need not be program order. A count of zero
// skips the GL call, and a failed read marks the test failed but still returns the vector.
std::vector<GpuMotion> readMotions(DexelStock* s, std::size_t count)
{
    std::vector<GpuMotion> m(count);
    if (count) {
        EXPECT_TRUE(
            readGlBuffer(s->motionBuffer.get(), 0, static_cast<GLsizeiptr>(count * sizeof(GpuMotion)), m.data()));
    }
    return m;
}

std::vector<GpuCutNode> readNodes(DexelStock* s, std::size_t count)
{
    std::vector<GpuCutNode> n(count);
    EXPECT_TRUE(
        readGlBuffer(s->motionNodeBuffer.get(), 0, static_cast<GLsizeiptr>(count * sizeof(GpuCutNode)), n.data()));
    return n;
}

// Size in bytes, which the tests divide by 48 per motion or 64 per node to count records. The
// storage buffer binding is left at 0 afterwards.
GLint64 bufferSize(GLuint buffer)
{
    GLint size = 0;
    glApi.bindBuffer(GL_SHADER_STORAGE_BUFFER, buffer);
    auto get = gl::lookup<PFNGLGETBUFFERPARAMETERIVPROC>("glGetBufferParameteriv");
    get(GL_SHADER_STORAGE_BUFFER, GL_BUFFER_SIZE, &size);
    glApi.bindBuffer(GL_SHADER_STORAGE_BUFFER, 0);
    return size;
}

class DexelProgramTest : public DexelTest {
protected:
    void SetUp() override
    {
        DexelTest::SetUp();
        // A fatal assertion in the base set-up only leaves that function, so without this check
        // the set-up would go on with a stock that may not exist.
        if (HasFatalFailure())
            return;
        ASSERT_TRUE(initialize(0, 0, 0, 20, 20, 10, 0.5f));
    }
};

TEST_F(DexelProgramTest, EmptyProgramKeepsMinimumBuffersAndZeroLength)
{
    const auto generation = stock->programGeneration;
    ASSERT_EQ(tp_dexel_program(stock, nullptr, 0), 1);
    EXPECT_EQ(tp_dexel_length(stock), 0.0);
    // An empty program still holds room for one 48-byte motion and one 64-byte node, so no buffer
    // has size zero.
    EXPECT_EQ(bufferSize(stock->motionBuffer.get()), 48);
    EXPECT_EQ(bufferSize(stock->tailMotionBuffer.get()), 48);
    EXPECT_EQ(bufferSize(stock->motionNodeBuffer.get()), 64);
    // Loading an empty program counts as a change, just as loading motions does.
    EXPECT_EQ(stock->programGeneration, generation + 1);
    EXPECT_EQ(tp_dexel_length(nullptr), 0.0);
}

TEST_F(DexelProgramTest, RecordRulesRefuseAndKeepTheOldProgram)
{
    // The first motion is 5 long (3-4-5 triangle) and the second rises 4 in z, so the length is 9.
    // The second carries 0 in its last field: it adds length but is not counted as cutting.
    const auto good = joined({motionRecord(0, 0, 5, 3, 4, 5), motionRecord(3, 4, 5, 3, 4, 9, 0, 2, 10, 0)});
    ASSERT_EQ(tp_dexel_program(stock, good.data(), 2), 1);
    EXPECT_DOUBLE_EQ(tp_dexel_length(stock), 9.0);
    EXPECT_EQ(stock->cuttingMotionCount, 1u);

    std::vector<float> ball = motionRecord(0, 0, 5, 1, 0, 5, 1.0f, 6.0f, 5.0f);
    EXPECT_EQ(tp_dexel_program(stock, ball.data(), 1), 0);
    // With diameter 6 a ball of length 5 was refused; length 6 is accepted.
    ball[7] = 6.0f;
    auto accepted = ball;
    struct Case {
        int field;
        float value;
    };
    const float nan = std::numeric_limits<float>::quiet_NaN();
    // Fields 0, 6, 7, 8, 9 and 12 are start x, diameter, length, kind, the cutting flag and the
    // axis z. Kind must be a whole number below 3 and the flag may not be a fraction.
    for (const Case c : {Case{0, nan}, Case{6, 0.0f}, Case{7, -1.0f}, Case{8, 3.0f}, Case{8, 0.5f}, Case{9, 0.5f},
                         Case{12, std::numeric_limits<float>::infinity()}}) {
        // A fresh copy for each case, so that one field alone can cause the refusal.
        auto bad = ball;
        bad[static_cast<std::size_t>(c.field)] = c.value;
        EXPECT_EQ(tp_dexel_program(stock, bad.data(), 1), 0) << c.field;
    }
    EXPECT_DOUBLE_EQ(tp_dexel_length(stock), 9.0);
    // A refused record leaves no error text; the return value is the only sign.
    EXPECT_EQ(std::string(tp_dexel_error()), "");
    // Shows that the unchanged record is valid, so the refusals above came from the altered
    // fields.
    ASSERT_EQ(tp_dexel_program(stock, accepted.data(), 1), 1);
    EXPECT_DOUBLE_EQ(tp_dexel_length(stock), 1.0);
}

TEST_F(DexelProgramTest, ProfileMotionsNeedAUnitAxisAndAWholeIndexInTheTable)
{
    // The table has one profile and is loaded first, because the index is checked against it when
    // the program is set.
    const auto table = cylinderProfile(1.0f, 5.0f);
    ASSERT_EQ(tp_dexel_profiles(stock, table.data(), 1), 1);
    auto m = motionRecord(2, 2, 5, 8, 2, 5, 2.0f);
    struct Case {
        float axisZ;
        float index;
        int expected;
    };
    // An axis z of 0.9995 is within tolerance and 0.99 is not. Index 1.5 is not whole, 1 is past
    // the single entry and -1 is before it.
    for (const Case c : {Case{0.9995f, 0.0f, 1}, Case{0.99f, 0.0f, 0}, Case{1.0f, 1.5f, 0}, Case{1.0f, 1.0f, 0},
                         Case{1.0f, -1.0f, 0}}) {
        m[12] = c.axisZ;
        m[13] = c.index;
        EXPECT_EQ(tp_dexel_program(stock, m.data(), 1), c.expected) << c.axisZ << " " << c.index;
    }
}

TEST_F(DexelProgramTest, SettersRefuseWithoutAContext)
{
    const auto m = motionRecord(0, 0, 5, 3, 4, 5);
    gl->releaseCurrent();
    EXPECT_EQ(tp_dexel_program(stock, m.data(), 1), 0);
    const float arcs[3] = {0, 0, 1};
    // No program is loaded, so a count of 0 is no mismatch and the absent context is what refuses
    // the call.
    EXPECT_EQ(tp_dexel_program_arcs(stock, arcs, 0), 0);
    gl->makeCurrent();
    EXPECT_EQ(tp_dexel_length(stock), 0.0);
}

TEST_F(DexelProgramTest, ArcsAreCutIntoChordsByTheirSagitta)
{
    // Radius 10 turning 90 degrees: capped at 64 chords; radius 1 turning 30 degrees: 9; 3 degrees: 1.
    struct Case {
        double radius;
        double degrees;
        int chords;
    };
    // Sagitta is radius * (1 - cos(half the chord's turn)). At radius 1, nine chords over 30
    // degrees give about 0.00042 and eight would give 0.00054, so the limit lies between. At
    // radius 10, 64 chords still leave about 0.00075, hence the cap. A half turn stays one chord.
    for (const Case c : {Case{10, 90, 64}, Case{1, 30, 9}, Case{1, 3, 1}, Case{1, 180, 1}}) {
        const double turn = c.degrees * pi / 180.0;
        const float cx = 10.0f;
        const float cy = 10.0f;
        const float sx = cx + static_cast<float>(c.radius);
        const float ex = cx + static_cast<float>(c.radius * std::cos(turn));
        const float ey = cy + static_cast<float>(c.radius * std::sin(turn));
        const auto m = motionRecord(sx, cy, 5, ex, ey, 5);
        ASSERT_EQ(tp_dexel_program(stock, m.data(), 1), 1);
        const float arcs[3] = {cx, cy, static_cast<float>(c.radius)};
        ASSERT_EQ(tp_dexel_program_arcs(stock, arcs, 1), 1);
        EXPECT_EQ(bufferSize(stock->motionBuffer.get()), 48 * c.chords) << c.degrees;
        const auto motions = readMotions(stock, static_cast<std::size_t>(c.chords));
        float last = 0.0f;
        for (const auto& chord : motions) {
            const double r0 = std::hypot(chord.a[0] - cx, chord.a[1] - cy);
            EXPECT_NEAR(r0, c.radius, 1e-5);
            if (c.chords > 1) {
                float to;
                // This integer slot holds the bits of a float, the fraction of the motion at which
                // the chord ends; an uncut motion has zero in both slots.
                std::memcpy(&to, &chord.meta[3], 4);
                last = std::max(last, to);
            } else {
                EXPECT_EQ(chord.meta[2], 0);
                EXPECT_EQ(chord.meta[3], 0);
            }
        }
        if (c.chords > 1) {
            // Must be exactly 1, or the end of the motion would be covered by no chord.
            EXPECT_EQ(last, 1.0f);
        }
    }
    // A NaN centre marks a straight motion and is accepted, leaving one record; an infinite one is
    // refused.
    const float nanArc[3] = {std::numeric_limits<float>::quiet_NaN(), 0, 1};
    EXPECT_EQ(tp_dexel_program_arcs(stock, nanArc, 1), 1);
    EXPECT_EQ(bufferSize(stock->motionBuffer.get()), 48);
    const float infArc[3] = {std::numeric_limits<float>::infinity(), 0, 1};
    EXPECT_EQ(tp_dexel_program_arcs(stock, infArc, 1), 0);
    // infArc has a single row, so this relies on the call being refused before a second row is
    // read.
    EXPECT_EQ(tp_dexel_program_arcs(stock, infArc, 2), 0);
}

TEST_F(DexelProgramTest, EndsMustRiseFromZeroAndMatchTheCount)
{
    const auto m = joined(
        {motionRecord(0, 0, 5, 1, 0, 5), motionRecord(1, 0, 5, 2, 0, 5), motionRecord(2, 0, 5, 3, 0, 5)});
    ASSERT_EQ(tp_dexel_program(stock, m.data(), 3), 1);
    const double falling[3] = {0, 5, 4};
    const double negative[3] = {-1, 5, 6};
    const double good[3] = {0, 5, 7.5};
    EXPECT_EQ(tp_dexel_program_ends(stock, falling, 3), 0);
    EXPECT_EQ(tp_dexel_program_ends(stock, negative, 3), 0);
    EXPECT_EQ(tp_dexel_program_ends(stock, good, 2), 0);
    EXPECT_DOUBLE_EQ(tp_dexel_length(stock), 3.0);
    EXPECT_EQ(tp_dexel_program_ends(stock, good, 3), 1);
    // The given ends replace the geometric length of 3: the last one, 7.5, becomes the program's
    // length.
    EXPECT_DOUBLE_EQ(tp_dexel_length(stock), 7.5);
}

TEST_F(DexelProgramTest, HierarchyBoundsEveryMotionAndItsRecordRange)
{
    // A zig-zag of 40 short moves: leaves of at most 8, every motion inside its leaf's box and capsule.
    std::vector<float> records;
    for (int i = 0; i < 40; ++i) {
        const float y = 1.0f + 0.4f * static_cast<float>(i);
        const auto m = motionRecord(i % 2 ? 18.0f : 2.0f, y, 5.0f + 0.01f * i, i % 2 ? 2.0f : 18.0f, y + 0.2f, 5.0f,
                                    static_cast<float>(i % 2), 2.0f, 4.0f);
        records.insert(records.end(), m.begin(), m.end());
    }
    ASSERT_EQ(tp_dexel_program(stock, records.data(), 40), 1);
    const auto motions = readMotions(stock, 40);
    const GLint64 nodeCount = bufferSize(stock->motionNodeBuffer.get()) / 64;
    const auto nodes = readNodes(stock, static_cast<std::size_t>(nodeCount));
    std::vector<int> seen(40, 0);
    // Walk from the root, checking each child's records lie in its parent's range.
    std::vector<int> stack{0};
    while (!stack.empty()) {
        const GpuCutNode& n = nodes[static_cast<std::size_t>(stack.back())];
        stack.pop_back();
        // A positive meta[3] marks a leaf, with its first record in meta[2] and their number in
        // meta[3]. Otherwise meta[0] and meta[2] are the two children.
        if (n.meta[3] > 0) {
            ASSERT_LE(n.meta[3], 8);
            for (int m = n.meta[2]; m < n.meta[2] + n.meta[3]; ++m) {
                const GpuMotion& g = motions[static_cast<std::size_t>(m)];
                // Records may be reordered by the hierarchy, so meta[0] gives the motion's index
                // in the program.
                ++seen[static_cast<std::size_t>(g.meta[0])];
                EXPECT_GE(g.meta[0], n.meta[1]);
                // The highest motion index is kept as a float beside the box, the lowest as an
                // integer in meta[1].
                EXPECT_LE(static_cast<float>(g.meta[0]), n.hi[3]);
                const float r = g.a[3];
                // Checking both ends is enough: box and capsule are convex, so the sweep between
                // them is inside too.
                for (const float* p : {g.a, g.b}) {
                    EXPECT_GE(p[0] - r, n.lo[0]);
                    EXPECT_LE(p[0] + r, n.hi[0]);
                    EXPECT_GE(p[2], n.lo[2]);
                    EXPECT_LE(p[2] + g.b[3], n.hi[2]);
                    // Inside the capsule: distance to the chord plus the reach within its radius.
                    const double ax = n.capsule[0], ay = n.capsule[1], bx = n.capsule[2], by = n.capsule[3];
                    const double dx = bx - ax, dy = by - ay, l2 = dx * dx + dy * dy;
                    // The nearest point is clamped to the chord's ends; a chord of zero length,
                    // such as a plunge, would otherwise divide by zero.
                    const double t = l2 > 0 ? std::clamp(((p[0] - ax) * dx + (p[1] - ay) * dy) / l2, 0.0, 1.0) : 0.0;
                    EXPECT_LE(std::hypot(p[0] - ax - dx * t, p[1] - ay - dy * t) + r, n.lo[3]);
                }
            }
        } else {
            stack.push_back(n.meta[0]);
            stack.push_back(n.meta[2]);
        }
    }
    // Zero would mean a motion no leaf reaches, two a motion held by overlapping leaves.
    for (int c : seen)
        EXPECT_EQ(c, 1);
}

TEST_F(DexelProgramTest, ProfileTableKeepsWhatTheProgramUses)
{
    const auto two = joined({cylinderProfile(1.0f, 5.0f), cylinderProfile(2.0f, 5.0f)});
    ASSERT_EQ(tp_dexel_profiles(stock, two.data(), 2), 1);
    auto m = motionRecord(2, 2, 5, 8, 2, 5, 2.0f);
    m[13] = 1.0f;
    ASSERT_EQ(tp_dexel_program(stock, m.data(), 1), 1);
    std::vector<GpuCutNode> nodes = readNodes(stock, 1);
    // The motion starts at x 2 and profile 1 has radius 2, so the low x bound is 2 - 2 = 0.
    EXPECT_FLOAT_EQ(nodes[0].lo[0], 0.0f);
    // A table without profile 1 is refused; a wider profile 1 at distance 0 widens the bounds.
    EXPECT_EQ(tp_dexel_profiles(stock, two.data(), 1), 0);
    const auto wider = joined({cylinderProfile(1.0f, 5.0f), cylinderProfile(3.0f, 5.0f)});
    // The program is not loaded again: the new table alone must refit the node, to 2 - 3 = -1.
    ASSERT_EQ(tp_dexel_profiles(stock, wider.data(), 2), 1);
    nodes = readNodes(stock, 1);
    EXPECT_FLOAT_EQ(nodes[0].lo[0], -1.0f);
}

} // namespace
