// Heidenhain plain-language reader: small programs with hand-computed paths.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "toolpath/heidenhain_reader.h"
#include "toolpath/path_store.h"
#include "view/toolpath_view.h"
#include "velmo_toolpath.h"

namespace {

// Point in the machine frame, as the programs write X, Y and Z. Stored vertices use another axis
// order and go through Reader::machine before they are compared.
struct Pt {
    double x, y, z;
};

// A view that reads programs with every line in namespace 1 unless told otherwise.
class Reader : public ::testing::Test {
protected:
    // One view serves all reads of a test, so the counts checked after a second read also show
    // that it replaced the first path.
    void SetUp() override { view = tp_create(); }
    void TearDown() override { tp_destroy(view); }

    // Loads the text through the C entry point and tells whether it was accepted. A section is
    // {first line, last line, namespace}; with the default one a line's number in its source id
    // equals its number in the text. No radius table is passed, so the one radius holds for the
    // whole program.
    bool read(const std::string& text, double radius = 0.0,
              std::vector<NamespaceSection> sections = {{1, 100000, 1}})
    {
        // Values that a finished read of these small programs does not leave behind, so a test can
        // tell a written result from an untouched one.
        failing = -1;
        summary = LoadSummary{99, 99, 99, 99};
        return tp_set_heidenhain(view, text.data(), text.size(), sections.data(), sections.size(), nullptr, nullptr,
                                 0, radius, &summary, &failing) == 1;
    }

    // There is one source id per segment but two vertices: segment i owns vertices 2i and 2i + 1.
    // Neighbouring segments therefore repeat a shared point, and they may also leave a gap between
    // them.
    std::size_t segments() const { return view->path.sourceIds.size(); }
    // Machine-frame start and end of segment i (stored (x, y, z) is machine (x, -z, y)).
    Pt start(std::size_t i) const { return machine(view->path.pathVertices[2 * i]); }
    Pt end(std::size_t i) const { return machine(view->path.pathVertices[2 * i + 1]); }
    // Undoes the axis order of the store: machine (0, 10, 2) is stored as (0, 2, -10) and comes
    // back as (0, 10, 2).
    static Pt machine(const PathVertex& v) { return {v.x, -v.z, v.y}; }
    std::uint32_t sid(std::size_t i) const { return view->path.sourceIds[i]; }

    // Owned by the fixture: made in SetUp, released in TearDown.
    ToolpathView* view = nullptr;
    // Line of the refusal, counted from 1; a successful read sets it to 0.
    int32_t failing = -1;
    LoadSummary summary{};
};

// Vertices are floats, whose spacing near 100 is about 0.000008, so this leaves room for rounding
// but not for a wrong path.
constexpr double kTol = 1e-4;

// Uses EXPECT on each axis, so a wrong point reports all its axes and the test goes on.
void expectPoint(const Pt& p, double x, double y, double z, double tol = kTol)
{
    EXPECT_NEAR(p.x, x, tol);
    EXPECT_NEAR(p.y, y, tol);
    EXPECT_NEAR(p.z, z, tol);
}

std::uint32_t lineId(std::uint32_t line, std::uint32_t ns = 1)
{
    return ns << 24 | line;
}

const char* kOrigin = "L X+0 Y+0 Z+0 R0 FMAX\n"; // gives all three axes: the start marker only
// Returns a std::string so that literals can be appended with +, which two C strings do not allow.
std::string o()
{
    return kOrigin;
}

// ---------------------------------------------------------------------------------------------------
// Reading as a whole

TEST_F(Reader, EmptyTextReadsToAnEmptyPath)
{
    ASSERT_TRUE(read(""));
    EXPECT_EQ(failing, 0);
    // read() preset these fields to 99, so the zeros show that an empty text still fills the
    // summary.
    EXPECT_EQ(summary.linesRead, 0u);
    EXPECT_EQ(summary.segmentsAdded, 0u);
    EXPECT_EQ(summary.arcsBuilt, 0u);
    EXPECT_EQ(summary.diagnosticsAdded, 0u);
    EXPECT_EQ(segments(), 0u);
}

// Unusable arguments differ from a refused program: the earlier path stays and the failing line is
// not written, whereas a refusal empties the path and reports its line.
TEST_F(Reader, BadArgumentsChangeNothing)
{
    ASSERT_TRUE(read(std::string(kOrigin) + "L X+10 F100\n"));
    ASSERT_EQ(segments(), 1u);
    NamespaceSection s{1, 10, 1};
    // Neither 0 for success nor a possible line number, so any write to it would be noticed.
    int32_t f = -7;
    EXPECT_EQ(tp_set_heidenhain(nullptr, "L X+1", 5, &s, 1, nullptr, nullptr, 0, 0, nullptr, &f), 0);
    EXPECT_EQ(tp_set_heidenhain(view, nullptr, 5, &s, 1, nullptr, nullptr, 0, 0, nullptr, &f), 0);
    EXPECT_EQ(tp_set_heidenhain(view, "L X+1", 5, nullptr, 1, nullptr, nullptr, 0, 0, nullptr, &f), 0);
    EXPECT_EQ(tp_set_heidenhain(view, "L X+1", 5, &s, 1, nullptr, nullptr, 2, 0, nullptr, &f), 0);
    EXPECT_EQ(tp_set_heidenhain(view, "L X+1", 5, &s, 1, nullptr, nullptr, 0, NAN, nullptr, &f), 0);
    EXPECT_EQ(f, -7);
    EXPECT_EQ(segments(), 1u);
}

TEST_F(Reader, RefusedProgramReportsItsLineAndLeavesAnEmptyPath)
{
    const std::string text = "BEGIN PGM P MM\n" + std::string(kOrigin) + "L X+10 F100\nL X+20 R5\nL X+30\n";
    EXPECT_FALSE(read(text));
    EXPECT_EQ(failing, 4);
    EXPECT_EQ(segments(), 0u);
    EXPECT_EQ(summary.linesRead, 99u); // untouched on failure
    EXPECT_TRUE(view->path.startPoints.empty());
}

TEST_F(Reader, LineRefusals)
{
    struct Case {
        const char* line;
        bool accepted;
    };
    // The table fixes only whether a line is accepted, not what it draws. Small differences
    // decide: L X+10 Y+5 needs the blank between its words, M30 is refused behind a move although
    // it may stand alone, and TOOL DEF takes L and R but no F.
    const Case cases[] = {
        {"BEGIN PGM X INCH", false},
        {"BEGIN PGM X MM", true},
        {"5 L X+10 F100", true},
        {"12345", true},
        {"L X+10 M30", false},
        {"L X+10 M8", true},
        {"L X+10 R5", false},
        {"L R0 F200", true},
        {"L X+10 DR+", false},
        {"L X+10Y+5", false},
        {"* - TOOL L+0 R+5", true},
        {"* FEED F100", false},
        {"* CUT RL", false},
        {"TOOL DEF 3 L+0 R+5", true},
        {"TOOL DEF 3 F100", false},
        {"TOOL CALL 3 Z S4000 F300", true},
        {"TOOL CALL 3 Z DL+0.1", false},
        {"TOOL CALL \"MILL\" Z", false},
        {"BLK FORM 0.1 Z X+0 Y+0 Z-20", true},
        {"M3 M8", true},
        {"M99", false},
        {"M3 X", false},
        {"~", true},
        {"CALL PGM OTHER", true},
        {"QL1 = 5", false},
        {"STOP", false},
        {"CYCL CALL", false},
        {"CYCL DEF 11.1 SCL 0.5", false},
        {"CYCL DEF 26.0 SCALING", false},
        {"CYCL DEF 204 BACK BORING", true},
        {"CYCL DEF 204 F100", false},
        {"CYCL DEF 7.1 X+1 W+2", false},
        {"CYCL DEF 10.1 ROT+", false},
        {"PLANE AXIAL AY+30", false},
        {"PLANE AXIAL", true},
        {"PLANE SPATIAL SPA+0 SPB 90", false},
        {"PLANE VECTOR BX+1", false},
        {"FN 9: IF +Q1 EQU +0 GOTO LBL 1", false},
        {"FN 18: SYSREAD Q1 = ID990 NR1", true},
        {"FN 18: Q1 = 5", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        const std::string text = std::string(kOrigin) + c.line + "\n";
        EXPECT_EQ(read(text), c.accepted);
        EXPECT_EQ(failing, c.accepted ? 0 : 2);
    }
}

TEST_F(Reader, OverLongLineFails)
{
    // The blanks between words count: 5 + 600 + 8 = 613 characters are too many, while the
    // 506-character lines of the nesting test below still pass.
    EXPECT_FALSE(read(std::string(kOrigin) + "L X+1" + std::string(600, ' ') + "F100 Y+1\n"));
    EXPECT_EQ(failing, 2);
    // Trailing blanks and a comment do not count.
    EXPECT_TRUE(read(std::string(kOrigin) + "L X+1 F100" + std::string(600, ' ') + "\n"));
    EXPECT_TRUE(read(std::string(kOrigin) + "L X+1 F100 ;" + std::string(600, 'x') + "\n"));
}

TEST_F(Reader, ProgramEndStopsReading)
{
    // The last line would be refused if it were looked at, so acceptance alone proves that reading
    // stopped at M30.
    ASSERT_TRUE(read(std::string(kOrigin) + "L X+10 F100\nM30\nthis is never read\n"));
    EXPECT_EQ(segments(), 1u);
    // Here the line behind the end is valid, and the segment count shows the stop: reading on
    // would draw a second one.
    ASSERT_TRUE(read(std::string(kOrigin) + "L X+10 F100\nEND PGM P MM\nL X+20\n"));
    EXPECT_EQ(segments(), 1u);
    // A stray LBL 0 ends the program too.
    ASSERT_TRUE(read(std::string(kOrigin) + "L X+10 F100\nLBL 0\nnot read\n"));
    EXPECT_EQ(segments(), 1u);
}

// ---------------------------------------------------------------------------------------------------
// Q parameters and expressions

TEST_F(Reader, Expressions)
{
    struct Case {
        const char* expr;
        bool ok;
        double value;
    };
    // Operators of equal rank work from left to right, so 10 - 2 - 3 is 5 and 12 / 3 / 2 is 2.
    // Signs may pile up: +-+7 is -7. Unset parameters read 0, which makes Q7 / Q8 a division by
    // zero and refuses the line.
    const Case cases[] = {
        {"2 + 3 * 4", true, 14}, {"(2 + 3) * 4", true, 20}, {"-2 * -3", true, 6},
        {"10 - 2 - 3", true, 5}, {"12 / 3 / 2", true, 2},   {"2 * (3 + (4 - 1)) / 3", true, 4},
        {".5", true, 0.5},       {"5.", true, 5},           {"+-+7", true, -7},
        {"Q7 + 1", true, 1},     {"1.2.3", false, 0},       {"1E3", false, 0},
        {"5 M3", false, 0},      {"Q1 / 0", false, 0},      {"Q7 / Q8", false, 0},
        {"(2 + 3", false, 0},    {"2 +", false, 0},         {"", false, 0},
        {"3 ~ ~", true, 3},      {"-(-(-(2)))", true, -2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.expr);
        const std::string text = std::string(kOrigin) + "Q1 = " + c.expr + "\nL X+Q1 F100\n";
        ASSERT_EQ(read(text), c.ok);
        if (!c.ok) {
            EXPECT_EQ(failing, 2);
            continue;
        }
        // A target of X 0 would be a move without length from the origin, and such a move draws no
        // segment.
        ASSERT_EQ(segments(), c.value == 0 ? 0u : 1u);
        if (c.value != 0) {
            EXPECT_NEAR(end(0).x, c.value, 1e-6);
        }
    }
}

TEST_F(Reader, DeepNestingIsReadOrRefusedWithoutOverflow)
{
    // Many signs and parentheses fit on a line; they are read, never crash.
    ASSERT_TRUE(read(std::string(kOrigin) + "Q1 = " + std::string(500, '-') + "3\nL X+Q1 F100\n"));
    // 500 minus signs cancel in pairs and leave +3; an odd number would give -3.
    EXPECT_NEAR(end(0).x, 3, 1e-9);
    ASSERT_TRUE(read(std::string(kOrigin) + "Q1 = " + std::string(250, '(') + "4" + std::string(250, ')') +
                     "\nL X+Q1 F100\n"));
    // 5 + 250 + 1 + 250 = 506 characters, so the nesting is judged by the expression reader and
    // not cut short by the line length limit.
    EXPECT_NEAR(end(0).x, 4, 1e-9);
    EXPECT_FALSE(read(std::string(kOrigin) + "Q1 = " + std::string(500, '(') + "\n"));
    EXPECT_EQ(failing, 2);
}

TEST_F(Reader, QAndQrParametersAreDistinct)
{
    // Were QR numbers kept among the Q numbers at an offset of 10,000,000, then Q10000005 = 3
    // would overwrite QR5 and the first move would end at X 3 instead of 1. The last line also
    // reads a parameter with a negative number, which counts as unset.
    ASSERT_TRUE(read(std::string(kOrigin) +
                     "QR5 = 1\nQ5 = 2\nQ10000005 = 3\nL X+QR5 F100\nL X+Q5\nL X+Q10000005\nL X-QR2 Y+Q-4\n"));
    ASSERT_EQ(segments(), 4u);
    EXPECT_NEAR(end(0).x, 1, 1e-9);
    EXPECT_NEAR(end(1).x, 2, 1e-9);
    EXPECT_NEAR(end(2).x, 3, 1e-9);
    expectPoint(end(3), 0, 0, 0); // unset parameters read 0
}

TEST_F(Reader, FnAssignments)
{
    // Q3 becomes 6 / 3 = 2. SYSREAD is accepted but leaves Q3 at 2, so Q4 is 2 + 6 = 8 and the
    // move ends at (2, 8).
    ASSERT_TRUE(read(std::string(kOrigin) +
                     "FN 0: Q1 = +6\nFN 0: Q2 = +3\nFN 4: Q3 = +Q1 / +Q2\nFN 18: SYSREAD Q3 = ID990 NR1\n"
                     "FN 1: Q4 = +Q3 + +Q1\nL X+Q3 Y+Q4 F100\n"));
    ASSERT_EQ(segments(), 1u);
    expectPoint(end(0), 2, 8, 0);
}

TEST_F(Reader, FeedFromQOnlyWhenSet)
{
    ASSERT_TRUE(read(std::string(kOrigin) + "L X+10 F100\nL X+20 FQ3\nQ3 = 250\nL X+30 FQ3\n"));
    ASSERT_EQ(segments(), 3u);
    EXPECT_EQ(view->path.pathSegments[1].feed, 100);
    EXPECT_EQ(view->path.pathSegments[2].feed, 250);
    // Feeds are per minute and times in seconds: 10 / 250 * 60 = 2.4.
    EXPECT_NEAR(view->path.cumulativeTimes[2] - view->path.cumulativeTimes[1], 10.0 / 250 * 60, 1e-4);
}

// ---------------------------------------------------------------------------------------------------
// Geometry

TEST_F(Reader, StartPointPhase)
{
    ASSERT_TRUE(read("L X+10 Y+5 R0 FMAX\nL Z+2 FMAX\nL Z-1 F100\n"));
    ASSERT_EQ(view->path.startPoints.size(), 1u);
    expectPoint(machine(view->path.startPoints[0]), 10, 5, 2);
    ASSERT_EQ(segments(), 1u);
    expectPoint(start(0), 10, 5, 2);
    expectPoint(end(0), 10, 5, -1);
    // Kinds in these tests follow the motion numbers of G-code: 0 rapid, 1 feed, 2 clockwise arc,
    // 3 counter-clockwise arc.
    EXPECT_EQ(view->path.pathSegments[0].kind, 1);

    // A first feed move only places the marker and ends the phase.
    ASSERT_TRUE(read("L X+10 F100\nL X+20 F100\n"));
    ASSERT_EQ(view->path.startPoints.size(), 1u);
    // Y and Z were not programmed and count as 0.
    expectPoint(machine(view->path.startPoints[0]), 10, 0, 0);
    ASSERT_EQ(segments(), 1u);
    expectPoint(start(0), 10, 0, 0);
    expectPoint(end(0), 20, 0, 0);
}

TEST_F(Reader, MachineMoveRestartsTheStartPointPhase)
{
    const std::string text = o() +                // 1
                             "L X+5 F100\n"       // 2
                             "CC X+0 Y+0\n"       // 3
                             "L Z+100 M91 FMAX\n" // 4: no move, the position stays
                             "L X+20 FMAX\n"      // 5: a new start marker
                             "L Y+3 F100\n"       // 6: drawn from the marker
                             "C X+0 Y+3 DR+\n";   // 7: the centre was dropped: one chord
    ASSERT_TRUE(read(text));
    ASSERT_EQ(view->path.startPoints.size(), 2u);
    expectPoint(machine(view->path.startPoints[1]), 20, 0, 0);
    ASSERT_EQ(segments(), 3u);
    expectPoint(end(0), 5, 0, 0);
    expectPoint(start(1), 20, 0, 0);
    expectPoint(end(1), 20, 3, 0);
    EXPECT_EQ(sid(1), lineId(6));
    expectPoint(start(2), 20, 3, 0);
    expectPoint(end(2), 0, 3, 0);
    // The kind comes from DR+, even though the missing centre turns the arc into a straight chord.
    EXPECT_EQ(view->path.pathSegments[2].kind, 3);
}

TEST_F(Reader, ToolAnglesTurnTheToolAxis)
{
    // B+90 turns machine +Z to +X, A+90 to -Y; stored as (x, z, -y).
    ASSERT_TRUE(read(o() + "L X+1 B+90 F100\nL X+2 A+90 B+0\nL X+3 A+0\n"));
    ASSERT_EQ(segments(), 3u);
    ASSERT_EQ(view->path.toolAxes.size(), 3u);
    // One axis per segment. The second row is machine (0, -1, 0), stored as (0, 0, 1). The third
    // line gives only A+0, and B keeps the 0 of the line before, so the axis is machine +Z again,
    // stored as (0, 1, 0).
    const float expected[3][3] = {{1, 0, 0}, {0, 0, 1}, {0, 1, 0}};
    for (int i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        EXPECT_NEAR(view->path.toolAxes[i].x, expected[i][0], 1e-6);
        EXPECT_NEAR(view->path.toolAxes[i].y, expected[i][1], 1e-6);
        EXPECT_NEAR(view->path.toolAxes[i].z, expected[i][2], 1e-6);
    }
    expectPoint(end(2), 3, 0, 0); // the angles do not move the tip
}

TEST_F(Reader, LinesOutsideEverySectionDrawNothing)
{
    // The section list is empty, so the feed move has no source id and adds no segment. The start
    // marker does not depend on a section and is still set.
    ASSERT_TRUE(read("L X+10 Y+5 Z+0 FMAX\nL X+20 F100\n", 0.0, {}));
    EXPECT_EQ(segments(), 0u);
    EXPECT_EQ(view->path.startPoints.size(), 1u);
}

TEST_F(Reader, IncrementalMoves)
{
    // IX adds to the current position: 0 + 5 = 5, then 5 + 5 = 10. The second line has no F and
    // runs on with the feed of the first.
    ASSERT_TRUE(read(std::string(kOrigin) + "L IX+5 F100\nL IX+5\n"));
    ASSERT_EQ(segments(), 2u);
    expectPoint(end(1), 10, 0, 0);
}

// A pocket: plunge, a line, a half circle about CC, a line back, a half circle by radius.
TEST_F(Reader, PocketWithArcs)
{
    const std::string text = "BEGIN PGM POCKET MM\n"         // 1
                             "BLK FORM 0.1 Z X+0 Y+0 Z-20\n" // 2
                             "TOOL CALL 1 Z S3000 F500\n"    // 3
                             "L X+0 Y+0 Z+10 R0 FMAX\n"      // 4
                             "L Z-2 F100\n"                  // 5
                             "L X+10 F200\n"                 // 6
                             "CC X+10 Y+5\n"                 // 7
                             "C X+10 Y+10 DR+\n"             // 8
                             "L X+0\n"                       // 9
                             "CR X+0 Y+0 R+5 DR+\n"          // 10
                             "END PGM POCKET MM\n";          // 11
    ASSERT_TRUE(read(text, 0.0, {{3, 11, 2}}));
    // 1 plunge + 1 line + 18 chords + 1 line + 18 chords (a half circle of radius 5 needs 18).
    ASSERT_EQ(segments(), 39u);
    // A chord may leave the circle by at most 0.02. At radius 5 it may therefore span 2 acos(1 -
    // 0.02 / 5) = 0.179 rad, and pi / 0.179 = 17.6 is rounded up to 18 chords.
    EXPECT_EQ(summary.segmentsAdded, 39u);
    // Lines outside the section are counted as read too.
    EXPECT_EQ(summary.linesRead, 11u);
    ASSERT_EQ(view->path.startPoints.size(), 1u);
    expectPoint(machine(view->path.startPoints[0]), 0, 0, 10);
    expectPoint(start(0), 0, 0, 10);
    expectPoint(end(0), 0, 0, -2);
    EXPECT_EQ(sid(0), lineId(3, 2)); // line 5 is the third of the section
    // 12 mm from Z 10 to Z -2 at F100 take 7.2 s.
    EXPECT_NEAR(view->path.cumulativeTimes[0], 12.0 / 100 * 60, 1e-4);
    for (std::size_t i = 2; i < 20; ++i) {
        EXPECT_EQ(sid(i), lineId(6, 2));
        EXPECT_EQ(view->path.pathSegments[i].kind, 3);
        const Pt p = end(i);
        EXPECT_NEAR(std::hypot(p.x - 10, p.y - 5), 5, 1e-4);
        EXPECT_NEAR(p.z, -2, 1e-6);
    }
    // The first arc fills segments 2 to 19, so its ninth of 18 chords ends at index 10. The second
    // fills 21 to 38 and is half way round at index 29.
    expectPoint(end(10), 15, 5, -2); // half way round
    expectPoint(end(19), 10, 10, -2);
    expectPoint(end(20), 0, 10, -2);
    expectPoint(end(29), -5, 5, -2); // the radius arc turns about (0, 5)
    expectPoint(end(38), 0, 0, -2);
    EXPECT_EQ(view->path.pathSegments[38].kind, 3);
    EXPECT_EQ(view->path.pathSegments[1].feed, 200);
    EXPECT_EQ(view->path.toolChangeCount, 1u);
    ASSERT_EQ(view->path.tools.size(), 1u);
    EXPECT_EQ(view->path.tools[0].name, "T1");
    ASSERT_EQ(view->path.toolAxes.size(), 39u);
    // Machine +Z, the untilted tool axis, is +Y in the store.
    EXPECT_FLOAT_EQ(view->path.toolAxes[0].y, 1.0f);
}

TEST_F(Reader, CircleByRadius)
{
    // The centre lies off the middle of the chord by the square root of radius squared minus half
    // chord squared: with radius 6 and chord 10, sqrt(36 - 25) = 3.317.
    const double h = std::sqrt(11.0);
    struct Case {
        const char* block;
        bool ok;
        double midY; // y where the arc crosses x = 5
        int kind;
    };
    // The sign of R picks the shorter or the longer arc, DR the sense of turning. R 4.999 spans
    // 9.998, a hair less than the chord of 10, and is taken as a half circle; R 4 spans only 8 and
    // is refused. C takes no R, and CR needs one.
    const Case cases[] = {
        {"CR X+10 Y+0 R+6 DR-", true, 6 - h, 2},  // shorter arc about (5, -sqrt 11), over the top
        {"CR X+10 Y+0 R-6 DR-", true, h + 6, 2},  // longer arc about (5, +sqrt 11), also over the top
        {"CR X+10 Y+0 R+5 DR+", true, -5, 3},     // half circle about (5, 0)
        {"CR X+10 Y+0 R+4.999 DR+", true, -5, 3}, // chord just over the diameter: still a half circle
        {"CR X+10 Y+0 R+4", false, 0, 0},         {"C X+10 Y+0 R+5", false, 0, 0}, {"CR X+10 Y+0", false, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.block);
        ASSERT_EQ(read(std::string(kOrigin) + "L Z+0 F100\n" + c.block + "\n"), c.ok);
        if (!c.ok) {
            EXPECT_EQ(failing, 3);
            continue;
        }
        ASSERT_GT(segments(), 2u);
        // Looks for the chord end nearest to x = 5. With an odd number of chords none ends exactly
        // there, but the nearest is half a chord away, where the arc differs in height by at most
        // the chord deviation of 0.02. The tolerance of 0.05 covers that.
        double best = 1e9;
        double y = 0;
        for (std::size_t i = 0; i < segments(); ++i)
            if (std::fabs(end(i).x - 5) < best) {
                best = std::fabs(end(i).x - 5);
                y = end(i).y;
            }
        EXPECT_NEAR(y, c.midY, 0.05);
        EXPECT_EQ(view->path.pathSegments[0].kind, c.kind);
        expectPoint(end(segments() - 1), 10, 0, 0);
    }
}

TEST_F(Reader, FullCircleAndSpiral)
{
    // Equal start and end: a full counter-clockwise circle of radius 10 in 50 chords.
    ASSERT_TRUE(read("L X+10 Y+0 Z+0 FMAX\nCC X+0 Y+0\nC X+10 Y+0 DR+\n"));
    // At radius 10 a chord may span 2 acos(1 - 0.02 / 10) = 0.1265 rad, and a full turn divided by
    // that is 49.7, rounded up to 50.
    ASSERT_EQ(segments(), 50u);
    for (std::size_t i = 0; i < 50; ++i) {
        const Pt a = start(i), b = end(i);
        EXPECT_NEAR(std::hypot(b.x, b.y), 10, 1e-4);
        // A chord lies deepest inside the circle at its middle: with 50 chords that is 10 (1 - cos
        // 3.6 degrees) = 0.0197, just under the limit.
        const double mid = std::hypot((a.x + b.x) / 2, (a.y + b.y) / 2);
        EXPECT_LE(10 - mid, 0.02 + 1e-6); // chord deviation
    }
    expectPoint(end(24), -10, 0, 0);
    // End radius 11 against start radius 10: a spiral of at least ceil(1 / 0.02) = 50 chords.
    ASSERT_TRUE(read("L X+10 Y+0 Z+0 FMAX\nCC X+0 Y+0\nC X-11 Y+0 DR+\n"));
    // The half turn alone would need only about half as many chords; the radius growing by 1 asks
    // for more, and the larger count is used. After 25 of 50 chords the radius is half way, at
    // 10.5.
    ASSERT_EQ(segments(), 50u);
    EXPECT_NEAR(std::hypot(end(24).x, end(24).y), 10.5, 0.01);
    // C without a centre is one straight chord.
    ASSERT_TRUE(read("L X+10 Y+0 Z+0 FMAX\nC X-10 Y+0 DR+\n"));
    ASSERT_EQ(segments(), 1u);
    expectPoint(end(0), -10, 0, 0);
}

TEST_F(Reader, PolarHelix)
{
    // Two helical turns of radius 10 ending 2 below the start: 100 chords.
    ASSERT_TRUE(read("L X+10 Y+0 Z+0 FMAX\nCC X+0 Y+0\nCP IPA+720 IZ-2 DR+ F100\n"));
    ASSERT_EQ(segments(), 100u);
    // Z sinks evenly by 2 / 100 = 0.02 per chord. Chord 50 completes one turn at Z -1, chord 100
    // the second at Z -2, and chord 25 stands half a turn round at Z -0.5.
    expectPoint(end(49), 10, 0, -1);
    expectPoint(end(99), 10, 0, -2);
    expectPoint(end(24), -10, 0, -0.5);
    EXPECT_EQ(view->path.pathSegments[0].kind, 3);
    // An end angle equal to the start angle is a full turn.
    ASSERT_TRUE(read("L X+0 Y+10 Z+0 FMAX\nCC X+0 Y+0\nCP PA+90 F100\n"));
    // The start (0, 10) is at 90 degrees about the centre, so PA+90 asks for no turn at all. That
    // is read as a whole circle, in either direction.
    EXPECT_EQ(segments(), 50u);
    ASSERT_TRUE(read("L X+0 Y+10 Z+0 FMAX\nCC X+0 Y+0\nCP PA+90 DR- F100\n"));
    EXPECT_EQ(segments(), 50u);
    EXPECT_EQ(view->path.pathSegments[0].kind, 2);
    // A quarter turn clockwise to PA 0.
    ASSERT_TRUE(read("L X+0 Y+10 Z+0 FMAX\nCC X+0 Y+0\nCP PA+0 DR- F100\n"));
    // A quarter turn at radius 10 is 1.571 / 0.1265 = 12.4, rounded up to 13 chords.
    EXPECT_EQ(segments(), 13u);
    expectPoint(end(12), 10, 0, 0);
    // Refusals: no centre, no angle, a radius.
    EXPECT_FALSE(read("L X+0 Y+10 Z+0 FMAX\nCP PA+0 DR-\n"));
    EXPECT_EQ(failing, 2);
    EXPECT_FALSE(read("L X+0 Y+10 Z+0 FMAX\nCC X+0 Y+0\nCP DR-\n"));
    EXPECT_EQ(failing, 3);
}

TEST_F(Reader, HugeAnglesAndRadiiStayBounded)
{
    // An enormous end angle is normalised in one step, in either direction.
    ASSERT_TRUE(read("L X+0 Y+10 Z+0 FMAX\nCC X+0 Y+0\nCP PA+1000000000000000 DR- F100\n"
                     "CP PA-1000000000000000 DR+\n"));
    // One arc gets at most 4096 chords, and there are two CP lines. The bound also catches a sweep
    // that kept its many whole turns.
    EXPECT_LE(segments(), 2u * 4096u);
    for (std::size_t i = 0; i < segments(); ++i)
        EXPECT_NEAR(std::hypot(end(i).x, end(i).y), 10, 1e-3);
    // A circle of radius 1e200 would need billions of chords: it gets 4096.
    ASSERT_TRUE(read("Q1 = 10000000000 * 10000000000 * 10000000000\n"
                     "L X+Q1 Y+0 Z+0 FMAX\nCC X+0 Y+0\nC X+Q1 Y+0 DR+ F100\nCP IPA+1000000000000 F100\n"));
    // Q1 is 1e10 cubed, 1e30, which still fits a float. Both arcs ask for far more chords than the
    // limit, and the CP line adds a sweep of 1e12 degrees, so each ends up with exactly 4096.
    EXPECT_EQ(segments(), 2u * 4096u);
}

TEST_F(Reader, ValuesThatWouldNotBeFiniteFailAtTheirLine)
{
    // Points and times are stored as floats: a line whose values pass the float range fails the read there,
    // and nothing of the path stays. Finite floats, however large, are read (see above).
    const std::string e10 = "10000000000";
    // Q1 is first 1e30 and then the product of ten such factors, 1e300: a fine double, but far
    // beyond the float limit of about 3.4e38. This text takes two lines, which the expected line
    // numbers below include.
    const std::string q300 = "Q1 = " + e10 + " * " + e10 + " * " + e10 +
                             "\nQ1 = Q1 * Q1 * Q1 * Q1 * Q1 * Q1 * Q1 * Q1 * Q1 * Q1\n";
    const std::string q38 = "Q2 = " + e10 + " * " + e10 + " * " + e10 + " * 30000000\n"; // 3e37
    struct Case {
        const char* name;
        std::string text;
        int32_t line;
    };
    // In the time case the target of 3e37 fits a float, but 3e37 / 0.0001 * 60 = 1.8e43 seconds do
    // not. In the circle case the start 3e38 and the centre -3e38 both fit, while the far side of
    // the circle reaches -9e38, so checking only the programmed points would not be enough.
    const Case cases[] = {
        {"1e300 target", o() + "L X+10 F100\n" + q300 + "L X+Q1\nL X+0\n", 5},
        {"-1e300 first position", q300 + "L X-Q1 Y+0 Z+0 FMAX\n", 3},
        {"time past the float range", o() + q38 + "L X+Q2 F0.0001\n", 3},
        {"circle out of the float range",
         o() + q38 + "Q3 = Q2 * 10\nL X+Q3 FMAX\nCC X-Q3 Y+0\nC X+Q3 Y+0 DR+ F100\n", 6},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_FALSE(read(c.text));
        EXPECT_EQ(failing, c.line);
        EXPECT_EQ(segments(), 0u);
        EXPECT_TRUE(view->path.startPoints.empty());
        // The refused read left no vertices to take a box from. Limits that were still at their
        // infinite starting values would show up here.
        float bounds[6];
        tp_bounds(view, bounds);
        for (const float b : bounds)
            EXPECT_TRUE(std::isfinite(b));
    }
}

TEST_F(Reader, CircleCentreRefusals)
{
    // CC takes coordinates only: a feed, a compensation side or a turning direction refuses the
    // line.
    EXPECT_FALSE(read(std::string(kOrigin) + "CC X+1 Y+1 F100\n"));
    EXPECT_EQ(failing, 2);
    EXPECT_FALSE(read(std::string(kOrigin) + "CC X+1 Y+1 RL\n"));
    EXPECT_FALSE(read(std::string(kOrigin) + "CC X+1 Y+1 DR+\n"));
    // CC with incremental words is relative to the current position.
    ASSERT_TRUE(read("L X+10 Y+0 Z+0 FMAX\nCC IX-10 IY+0\nC X-10 Y+0 DR+ F100\n"));
    // IX-10 from X 10 puts the centre at X 0, so the arc is a half circle of radius 10 with 25
    // chords, half of the 50 for a full turn.
    ASSERT_EQ(segments(), 25u);
    for (std::size_t i = 0; i < segments(); ++i)
        EXPECT_NEAR(std::hypot(end(i).x, end(i).y), 10, 1e-4);
}

// ---------------------------------------------------------------------------------------------------
// Labels

TEST_F(Reader, LabelCalledTwice)
{
    const std::string text = std::string(kOrigin) + // 1
                             "LBL 1\n"              // 2
                             "L IX+10 F100\n"       // 3
                             "LBL 0\n"              // 4
                             "CALL LBL 1\n"         // 5
                             "CALL LBL 1\n"         // 6
                             "L Y+5\n";             // 7
    // The two calls run the same body from different places: the first goes from X 0 to 10, the
    // second from 10 to 20. The last move then starts at X 20.
    ASSERT_TRUE(read(text));
    // The body is skipped by the normal flow, which goes on after its LBL 0.
    ASSERT_EQ(segments(), 3u);
    expectPoint(end(0), 10, 0, 0);
    expectPoint(end(1), 20, 0, 0);
    expectPoint(end(2), 20, 5, 0);
    EXPECT_EQ(sid(0), lineId(3));
    EXPECT_EQ(sid(1), lineId(3));
    EXPECT_EQ(sid(2), lineId(7));
}

TEST_F(Reader, LabelErrors)
{
    struct Case {
        std::string text;
        int line;
    };
    // This string hides the function o() within the test, which is why the rows write o without
    // parentheses.
    const std::string o = kOrigin;
    const Case cases[] = {
        {o + "LBL 1\nL IX+1 F100\nLBL 0\nCALL LBL 1 REP 2\n", 5},
        {o + "LBL 1\nL IX+1 F100\nCALL LBL 1\nLBL 0\nCALL LBL 1\n", 4}, // a label calling itself
        {o + "CALL LBL 3\n", 2},
        {o + "LBL 1\nLBL 2\n", 3},
        {o + "LBL 1\nLBL 0\nLBL 1\nLBL 0\n", 4},
        {o + "LBL\n", 2},
        {o + "LBL 1\nEND PGM X MM\nLBL 0\nCALL LBL 1\n", 3},
        // A label line that the pre-pass did not see (its keyword lies past the first 24 characters).
        {o + std::string(30, ' ') + "LBL 5\nL X+1 F100\nLBL 0\n", 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_FALSE(read(c.text));
        EXPECT_EQ(failing, c.line);
        EXPECT_EQ(segments(), 0u);
    }
}

TEST_F(Reader, LabelCallsNestAtMostThirtyTwoDeep)
{
    // Label k calls label k + 1; the last label moves. Label k's call stands on line 4 + 3 (k - 1).
    const auto chain = [](int depth) {
        std::string text = o() + "CALL LBL 1\n";
        for (int k = 1; k <= depth; ++k)
            text += "LBL " + std::to_string(k) + "\n" +
                    (k < depth ? "CALL LBL " + std::to_string(k + 1) : std::string("L X+1 F100")) + "\nLBL 0\n";
        return text;
    };
    // The main call and those of labels 1 to 31 start with 0 to 31 labels open, so the innermost
    // move runs with 32 and draws its one segment.
    ASSERT_TRUE(read(chain(32)));
    EXPECT_EQ(segments(), 1u);
    EXPECT_FALSE(read(chain(33)));
    EXPECT_EQ(failing, 4 + 3 * 31); // the call made with 32 labels on the stack
}

TEST_F(Reader, LabelWithoutEndAndProgramEndInside)
{
    // M30 inside a called body is ignored; a label without LBL 0 runs to the end of the text.
    ASSERT_TRUE(read(o() + "CALL LBL 2\nL X+5 F100\nM30\nLBL 2\nL Y+1 F100\nM30\nL Z+1\n"));
    ASSERT_EQ(segments(), 3u);
    expectPoint(end(0), 0, 1, 0);
    expectPoint(end(1), 0, 1, 1);
    expectPoint(end(2), 5, 1, 1);
}

TEST_F(Reader, StepBudgetEndsLabelChains)
{
    // Label k calls label k + 1 ten times: 10^7 lines for the first call, beyond the budget of 2,000,000.
    std::string text = o() + "CALL LBL 1\n";
    // Labels 1 to 6 take 12 lines each: the LBL line, ten calls and LBL 0. The label 7 they lead
    // to holds a single assignment.
    for (int k = 1; k <= 6; ++k) {
        text += "LBL " + std::to_string(k) + "\n";
        for (int j = 0; j < 10; ++j)
            text += "CALL LBL " + std::to_string(k + 1) + "\n";
        text += "LBL 0\n";
    }
    text += "LBL 7\nQ1 = Q1 + 1\nLBL 0\n";
    // An independent count of the lines visited in order, to find the line that passes the budget.
    std::vector<int> firstLine(8);
    int line = 4;
    for (int k = 1; k <= 6; ++k) {
        firstLine[k] = line;
        line += 12;
    }
    firstLine[7] = line;
    std::uint64_t steps = 2; // the origin line and the main call
    int found = 0;
    // Walks the calls depth first, as the reader runs them, and counts a step for each call and
    // each assignment; the LBL lines themselves are not counted. The whole tree would come to
    // 1,111,110 calls and 1,000,000 assignments, a little over the budget.
    std::function<void(int)> visit = [&](int k) {
        const int n = k == 7 ? 1 : 10;
        for (int j = 0; j < n && !found; ++j) {
            // Step 2,000,001 is the first over the budget. A nonzero found then also ends the
            // loops of the outer levels, so the line is not overwritten on the way back.
            if (++steps > 2000000) {
                found = firstLine[k] + j;
                return;
            }
            if (k < 7)
                visit(k + 1);
        }
    };
    visit(1);
    ASSERT_NE(found, 0);
    EXPECT_FALSE(read(text));
    EXPECT_EQ(failing, found);
}

// ---------------------------------------------------------------------------------------------------
// Tools and the approach

TEST_F(Reader, ToolCallSetsToolSpeedAndFeed)
{
    // The comment line in front of the call supplies the description and, through D12, the
    // diameter. The last move has no F of its own and runs at the F300 of the TOOL CALL.
    ASSERT_TRUE(read("* CUTTER D12\nTOOL CALL 3 Z S4000 F300\n" + o() + "L X+30 \n"));
    ASSERT_EQ(view->path.tools.size(), 1u);
    EXPECT_EQ(view->path.tools[0].name, "T3");
    EXPECT_EQ(view->path.tools[0].description, "CUTTER D12");
    EXPECT_DOUBLE_EQ(view->path.tools[0].diameter, 12.0);
    // 30 mm at 300 mm per minute take 6 s.
    EXPECT_NEAR(view->path.tools[0].seconds, 6.0, 1e-9);
    EXPECT_NEAR(view->path.tools[0].cutLength, 30.0, 1e-9);
    ASSERT_EQ(segments(), 1u);
    EXPECT_EQ(view->path.pathSegments[0].feed, 300);
    // Segments refer to their tool by the hash of its name, so this value has to match the name in
    // the tool list.
    EXPECT_EQ(view->path.pathSegments[0].toolHash, velmo::fnv1a("T3"));
}

TEST_F(Reader, ApproachAfterToolCall)
{
    const ApproachRecord at{100, 50, 200};
    const int32_t tools[] = {1, 2};
    // Parallel to the tool numbers: tool 1 has 30, tool 2 has 10. The value is taken off the
    // approach height, so the tip of tool 1 starts at 200 - 30 = 170.
    const double values[] = {30, 10};
    tp_set_heidenhain_approach(view, 1, &at, tools, values, 2);
    const std::string text = "TOOL CALL 1 Z\n"  // 1
                             "L X+0 Y+0 FMAX\n" // 2
                             "L Z+5 FMAX\n"     // 3
                             "L Z-1 F100\n"     // 4
                             "TOOL CALL 2 Z\n"  // 5
                             "L X+1 FMAX\n";    // 6
    ASSERT_TRUE(read(text));
    ASSERT_EQ(segments(), 4u);
    expectPoint(start(0), 100, 50, 170);
    EXPECT_EQ(view->path.pathSegments[0].retract, 1);
    EXPECT_EQ(view->path.pathVertices[0].r, 0xF5);
    EXPECT_EQ(view->path.pathVertices[0].g, 0x91);
    EXPECT_EQ(view->path.pathSegments[1].retract, 1);
    ASSERT_EQ(view->path.startPoints.size(), 1u);
    expectPoint(machine(view->path.startPoints[0]), 0, 0, 5);
    EXPECT_EQ(view->path.pathSegments[2].retract, 0);
    // The second tool's approach value is 20 shorter: the tip stands 20 higher.
    expectPoint(start(3), 0, 0, 19);
    expectPoint(end(3), 1, 0, 19);
    EXPECT_EQ(view->path.pathSegments[3].retract, 1);

    // Tool numbers without values approach with 0.
    tp_set_heidenhain_approach(view, 1, &at, tools, nullptr, 2);
    // The table has no values here, so nothing is taken off the height of 200.
    ASSERT_TRUE(read("TOOL CALL 2 Z\nL X+0 Y+0 FMAX\n"));
    ASSERT_EQ(segments(), 1u);
    expectPoint(start(0), 100, 50, 200);
    // Disabled: the start-point phase as without approach.
    tp_set_heidenhain_approach(view, 0, &at, tools, values, 2);
    ASSERT_TRUE(read("TOOL CALL 2 Z\nL X+0 Y+0 FMAX\n"));
    EXPECT_EQ(segments(), 0u);
}

// ---------------------------------------------------------------------------------------------------
// Limits

TEST_F(Reader, SourceIdLineSaturates)
{
    ToolpathView& v = *view;
    velmo::ProgramReader r(v.path, "");
    r.sections = {{1, 0xFFFFFFFFu, 3}};
    EXPECT_EQ(velmo::heidenhainSourceId(r, 4), lineId(5, 3));
    EXPECT_EQ(velmo::heidenhainSourceId(r, 0xFFFFFE), lineId(0xFFFFFF, 3));
    EXPECT_EQ(velmo::heidenhainSourceId(r, 0x1000005), lineId(0xFFFFFF, 3));
    r.sections = {{10, 20, 4}, {30, 40, 5}};
    EXPECT_EQ(velmo::heidenhainSourceId(r, 34), lineId(6, 5));
    EXPECT_EQ(velmo::heidenhainSourceId(r, 24), 0u);
}

TEST_F(Reader, SegmentBoundFailsTheLine)
{
    ToolpathView& v = *view;
    // The bound is judged by the number of source ids, so the other arrays can stay empty here.
    v.path.sourceIds.resize(velmo::kMaxPathSegments); // a store already full
    velmo::ProgramReader r(v.path, "");
    r.sections = {{1, 100, 1}};
    EXPECT_FALSE(velmo::heidenhainMove(r, 6, {{1.0, 0.0, 0.0}}, 1));
    EXPECT_EQ(r.failingLine, 7);
    EXPECT_EQ(v.path.sourceIds.size(), velmo::kMaxPathSegments);
}

TEST_F(Reader, CharacterBudgetEndsCallsOverLongLines)
{
    // Every call prepares the body's megabyte-long line again: 2^28 characters are used up by the 256th
    // call, long before the step budget would be.
    const std::string longLines[] = {std::string(1 << 20, ' '), "; " + std::string(1 << 20, 'x')};
    // Both lines are empty once trailing blanks or the comment are gone, so the length limit of a
    // line does not refuse them. Their characters still have to be looked at on each call, and
    // that work is what the budget measures.
    for (const std::string& longLine : longLines) {
        const std::string body = "LBL 1\n" + longLine + "\nLBL 0\n";
        std::string calls;
        for (int k = 0; k < 300; ++k)
            calls += "CALL LBL 1\n";
        EXPECT_FALSE(read(o() + body + calls));
        EXPECT_EQ(failing, 3);
        // Once over the same line is plain work: a hundred calls stay within the budget.
        EXPECT_TRUE(read(o() + body + calls.substr(0, 100 * 11)));
    }
}

TEST_F(Reader, PieceBudgetEndsCallsFanningOutToCircles)
{
    // A thousand full circles of 4096 chords each through three levels of ten calls.
    std::string text = o() + "L X+100000 Y+0 FMAX\nCC X+0 Y+0\nCALL LBL 1\n";
    // Label 1 runs label 2 ten times and label 2 runs label 3 ten times, so the one main call
    // leads to 100 full circles. At radius 100000 a circle would need almost 5000 chords for the
    // usual deviation, so each is held at 4096.
    for (int k = 1; k <= 2; ++k) {
        text += "LBL " + std::to_string(k) + "\n";
        for (int j = 0; j < 10; ++j)
            text += "CALL LBL " + std::to_string(k + 1) + "\n";
        text += "LBL 0\n";
    }
    text += "LBL 3\nC X+100000 Y+0 DR+\nLBL 0\n";
    const int circleLine = 30; // 4 lines before the bodies, 12 per calling body, then LBL 3
    // An arc outside every section adds no segments but still has to be computed, so the budget
    // must stop both runs at the same line.
    for (bool inSection : {true, false}) {
        SCOPED_TRACE(inSection ? "drawn" : "in no section");
        ToolpathView& v = *view;
        // The reader writes straight into the store here, without the entry point, so what the
        // first run left has to be removed by hand.
        velmo::clearToolpath(v.path);
        velmo::ProgramReader r(v.path, text);
        velmo::heidenhainSplitLines(r);
        if (inSection)
            r.sections = {{1, 1000, 1}};
        velmo::heidenhainSetBudgets(r);
        EXPECT_EQ(r.pieceBudget, velmo::kHeidenhainMinPieces);
        // Has to follow heidenhainSetBudgets, which writes this field and would replace the
        // smaller value.
        r.pieceBudget = 100 * 4096; // keeps the test small; the rule is the same
        EXPECT_FALSE(velmo::heidenhainRead(r));
        EXPECT_EQ(r.failingLine, circleLine);
        // The count may pass the limit by the work of the line in progress, so the test allows a
        // margin of three arcs.
        EXPECT_LE(r.pieces, r.pieceBudget + 3 * 4096);
        // No more than 204,800 segments may have been stored: the budget covers more than the
        // chords that are drawn.
        EXPECT_LE(v.path.sourceIds.size(), r.pieceBudget / 2);
        // Few lines were visited, so it is the pieces that end the read and not the far larger
        // step budget.
        EXPECT_LT(r.steps, 200u);
    }
}

// ---------------------------------------------------------------------------------------------------
// Radius compensation

TEST_F(Reader, CompensatedSquareInsideCorners)
{
    // Counter-clockwise with RL: the left side is inside, every corner pulls the previous end back.
    const std::string text = o() + "L X+10 Y+0 RL F100\n"
                                   "L X+10 Y+10\n"
                                   "L X+0 Y+10\n"
                                   "L X+0 Y+0\n"
                                   "L X+10 Y+0 R0\n";
    ASSERT_TRUE(read(text, 2.0));
    ASSERT_EQ(segments(), 5u);
    expectPoint(start(0), 0, 0, 0); // entry from the programmed point
    expectPoint(end(0), 8, 2, 0);   // pulled back to the corner of the offset lines
    expectPoint(start(1), 8, 2, 0);
    expectPoint(end(1), 8, 8, 0);
    expectPoint(end(2), 2, 8, 0);
    // The next line switches to R0 and gives no offset line to cut with, so this side ends
    // straight beside its programmed end (0, 0).
    expectPoint(end(3), 2, 0, 0);
    expectPoint(start(4), 2, 0, 0); // leaving compensation starts where it ended
    expectPoint(end(4), 10, 0, 0);
    // 41 marks compensation to the left, as G41 does, and 0 marks none.
    EXPECT_EQ(view->path.pathSegments[0].compensation, 41);
    EXPECT_EQ(view->path.pathSegments[4].compensation, 0);
    // The shortened first segment keeps a time that fits its length.
    EXPECT_NEAR(view->path.cumulativeTimes[0], std::sqrt(68.0) / 100 * 60, 1e-4);
    // The second side runs from Y 2 to Y 8. Its time builds on the corrected time of the first, so
    // shortening a segment must not leave the old sum behind.
    EXPECT_NEAR(view->path.cumulativeTimes[1], (std::sqrt(68.0) + 6) / 100 * 60, 1e-4);
}

TEST_F(Reader, CompensatedSquareOutsideCorners)
{
    const std::string text = o() + "L X+10 Y+0 RR F100\n"
                                   "L X+10 Y+10\n"
                                   "L X+0 Y+10\n"
                                   "L X+0 Y+0\n"
                                   "L X-5 Y+0 R0\n";
    ASSERT_TRUE(read(text, 2.0));
    // Entry, three corners of 9 ten-degree pieces each followed by their side, exit.
    ASSERT_EQ(segments(), 32u);
    expectPoint(end(0), 10, -2, 0);
    for (std::size_t i = 1; i <= 9; ++i) {
        const Pt p = end(i);
        EXPECT_NEAR(std::hypot(p.x - 10, p.y), 2, 1e-4);
        // The pieces round a corner belong to the line that starts there, not to the one that ends
        // there.
        EXPECT_EQ(sid(i), lineId(3));
    }
    // The corner turns from -90 to 0 degrees about (10, 0); after five steps of 10 degrees the
    // tool stands at -40.
    expectPoint(end(5), 10 + 2 * std::cos(-M_PI / 2 + 5 * M_PI / 18), 2 * std::sin(-M_PI / 2 + 5 * M_PI / 18), 0);
    expectPoint(end(9), 12, 0, 0);
    expectPoint(end(10), 12, 10, 0);
    // Segment 30 is the last side, after corners at 1 to 9, 11 to 19 and 21 to 29. It runs down,
    // so its right side is at X -2.
    expectPoint(end(30), -2, 0, 0);
    expectPoint(start(31), -2, 0, 0);
    expectPoint(end(31), -5, 0, 0);
}

TEST_F(Reader, CollinearPiecesJoinAndZeroRadiusDoesNotOffset)
{
    ASSERT_TRUE(read(o() + "L X+10 Y+0 RL F100\nL X+20 Y+0\n", 2.0));
    ASSERT_EQ(segments(), 2u);
    // With no change of direction the offset lines meet at (10, 2): nothing is cut back and no
    // corner pieces are added.
    expectPoint(end(0), 10, 2, 0);
    expectPoint(start(1), 10, 2, 0);
    expectPoint(end(1), 20, 2, 0);
    // With radius 0 the offset lines are the programmed ones, so RL changes no point and even the
    // right-angled corner stays a plain corner.
    ASSERT_TRUE(read(o() + "L X+10 Y+0 RL F100\nL X+10 Y+10\n", 0.0));
    ASSERT_EQ(segments(), 2u);
    expectPoint(end(0), 10, 0, 0);
    expectPoint(end(1), 10, 10, 0);
}

TEST_F(Reader, MoveOutsideEverySectionStillFormsTheNextCorner)
{
    // Line 3 lies in no section: it draws nothing, but both of its corners are still inside corners.
    const std::string text = o() +                  // 1
                             "L X+10 Y+0 RL F100\n" // 2
                             "L X+10 Y+10\n"        // 3
                             "L X+0 Y+10\n";        // 4
    ASSERT_TRUE(read(text, 2.0, {{1, 2, 1}, {4, 100, 1}}));
    ASSERT_EQ(segments(), 2u);
    expectPoint(start(0), 0, 0, 0);
    expectPoint(end(0), 8, 2, 0); // pulled back by the corner with the undrawn line
    EXPECT_EQ(sid(0), lineId(2));
    expectPoint(start(1), 8, 8, 0); // starts on the undrawn line's offset line
    expectPoint(end(1), 0, 8, 0);
    EXPECT_EQ(sid(1), lineId(1));
    EXPECT_NEAR(view->path.cumulativeTimes[0], std::sqrt(68.0) / 100 * 60, 1e-4);
}

TEST_F(Reader, RadiusTableByLine)
{
    const std::string text = "TOOL CALL 1 Z\n" + o() +
                             "L X+10 Y+0 RL F100\nTOOL CALL 2 Z\nL X+10 Y+0 R0 FMAX\nL X+20 Y+0 RL F100\n";
    const uint32_t lines[] = {1, 4};
    const double radii[] = {1.0, 3.0};
    NamespaceSection s{1, 100, 1};
    ASSERT_EQ(tp_set_heidenhain(view, text.data(), text.size(), &s, 1, lines, radii, 2, 9.0, nullptr, nullptr), 1);
    ASSERT_EQ(segments(), 2u);
    expectPoint(end(0), 10, 1, 0);
    expectPoint(start(1), 10, 0, 0);
    expectPoint(end(1), 20, 3, 0);
}

// ---------------------------------------------------------------------------------------------------
// Working plane

TEST_F(Reader, DatumShiftMirrorRotation)
{
    const std::string text = "CYCL DEF 7.0 DATUM SHIFT\n"  // 1
                             "CYCL DEF 7.1 X+100\n"        // 2
                             "CYCL DEF 7.2 IY+5\n"         // 3
                             "L X+0 Y+0 Z+0 FMAX\n"        // 4
                             "L X+10 F100\n"               // 5
                             "CYCL DEF 8.0 MIRROR IMAGE\n" // 6
                             "CYCL DEF 8.1 X\n"            // 7
                             "L X+20\n"                    // 8
                             "L RL\n"                      // 9
                             "CYCL DEF 8.1\n"              // 10
                             "CYCL DEF 10.0 ROTATION\n"    // 11
                             "CYCL DEF 10.1 ROT+90\n"      // 12
                             "L X+10 Y+0\n"                // 13
                             "CYCL DEF 10.1\n"             // 14
                             "CYCL DEF 7.1 X+Q1\n"         // 15
                             "L X+0 Y+0\n";                // 16
    ASSERT_TRUE(read(text));
    ASSERT_EQ(view->path.startPoints.size(), 1u);
    expectPoint(machine(view->path.startPoints[0]), 100, 5, 0);
    ASSERT_EQ(segments(), 4u);
    // The datum is X 100 and, through IY+5, Y 0 + 5, so local X 10 is machine X 110.
    expectPoint(end(0), 110, 5, 0);
    // Mirrored X: local 20 is machine 100 - 20.
    expectPoint(start(1), 110, 5, 0);
    expectPoint(end(1), 80, 5, 0);
    // Rotated by 90 degrees: local X runs along machine Y; the rotation switched compensation off.
    expectPoint(start(2), 80, 5, 0);
    expectPoint(end(2), 100, 15, 0);
    // The radius of this read is 0, so a leftover RL would not show in any point, only in this
    // field.
    EXPECT_EQ(view->path.pathSegments[2].compensation, 0);
    // Datum x from an unset parameter is 0.
    expectPoint(end(3), 0, 5, 0);
}

TEST_F(Reader, PlaneSpatialTiltsTheToolAxis)
{
    const std::string text = o() +                                     // 1
                             "L Z-1 F100\n"                            // 2
                             "PLANE SPATIAL SPA+0 SPB+90 SPC+0 TURN\n" // 3
                             "L Z-5\n"                                 // 4
                             "PLANE RESET STAY\n"                      // 5
                             "L Z+3\n"                                 // 6
                             "PLANE SPATIAL SPA+0 SPB+0 SPC+0\n"       // 7
                             "L X+1\n";                                // 8
    ASSERT_TRUE(read(text));
    ASSERT_EQ(segments(), 4u);
    expectPoint(end(0), 0, 0, -1);
    // Local Z along machine +X; the machine position (0, 0, -1) was kept as local (1, 0, 0).
    expectPoint(start(1), 0, 0, -1);
    // The tilted move keeps local X 1 and goes to local Z -5. Local Z is machine +X and local X is
    // machine -Z, so the end is machine X -5 and Z -1.
    expectPoint(end(1), -5, 0, -1);
    ASSERT_EQ(view->path.toolAxes.size(), 4u);
    EXPECT_NEAR(view->path.toolAxes[0].y, 1.0f, 1e-6);
    // Without A or B words the tool axis follows the plane: local Z is now machine +X.
    EXPECT_NEAR(view->path.toolAxes[1].x, 1.0f, 1e-6);
    EXPECT_NEAR(view->path.toolAxes[1].y, 0.0f, 1e-6);
    // Resetting the plane leaves the tool where it is, at (-5, 0, -1), and from then on Z means
    // machine Z again.
    expectPoint(end(2), -5, 0, 3);
    EXPECT_NEAR(view->path.toolAxes[2].y, 1.0f, 1e-6);
    expectPoint(end(3), 1, 0, 3);

    ToolpathView& v = *view;
    velmo::ProgramReader r(v.path, "");
    // heidenhainPlane takes its text from r.line, so the line can be set by hand without splitting
    // a program.
    r.line = "PLANE SPATIAL SPA+0 SPB+0 SPC+0";
    ASSERT_TRUE(velmo::heidenhainPlane(r, 0));
    // Three zero angles count as no tilt at all, the same state as without a plane.
    EXPECT_TRUE(r.identityPlane);
    r.line = "PLANE SPATIAL SPA+0 SPB+45";
    ASSERT_TRUE(velmo::heidenhainPlane(r, 0));
    EXPECT_FALSE(r.identityPlane);
    // Going to the machine frame and back must return the same point. Nothing is stored as a float
    // on the way, hence the much tighter tolerance.
    const velmo::HhPoint back = velmo::heidenhainToLocal(r, velmo::heidenhainToMachine(r, {1, 2, 3}));
    EXPECT_NEAR(back[0], 1, 1e-12);
    EXPECT_NEAR(back[1], 2, 1e-12);
    EXPECT_NEAR(back[2], 3, 1e-12);
}

// ---------------------------------------------------------------------------------------------------
// Drilling cycles

struct Move {
    int kind;
    double z;
    int feed;
};

std::string drillProgram(int cycle, const std::string& params, const std::string& call = "CYCL CALL")
{
    return "TOOL CALL 1 Z S2000 F500\n"
           "L X+5 Y+7 Z+50 FMAX\n"
           "CYCL DEF " +
           std::to_string(cycle) + " DRILLING\n" + params + call + "\n";
}

TEST_F(Reader, DrillingCycles)
{
    // Surface 0, clearance 2 and depth 10 below the surface: each cycle first goes to Z 2 and
    // drills down to Z -10. The case of cycle 206 uses this text alone, so its call follows
    // directly on a line ending in ~ and must still be read as a line of its own.
    const std::string base = "Q200=+2 ;CLEARANCE ~\nQ201=-10 ~\nQ203=+0 ~\n";
    struct Case {
        int cycle;
        std::string params;
        std::vector<Move> moves;
    };
    // With a peck of 3 the depths are -3, -6, -9 and then -10, the last one cut short. A peck of 0
    // drills in one go, and without Q206 the F500 of the tool call is used. The threading cycles
    // 207 and 209 take pitch times speed: 1.5 * 2000 = 3000, and for -0.5 the amount alone, 1000.
    // Retreats differ by cycle: rapid, at Q208 or at the drilling feed.
    const std::vector<Case> cases = {
        {200,
         base + "Q202=+3 ~\nQ206=150\n",
         {{0, 2, 10000},
          {1, -3, 150},
          {0, 2, 10000},
          {1, -6, 150},
          {0, 2, 10000},
          {1, -9, 150},
          {0, 2, 10000},
          {1, -10, 150},
          {0, 2, 10000}}},
        {203,
         base + "Q202=+4 ~\nQ206=150 ~\nQ208=900 ~\nQ204=20\n",
         {{0, 2, 10000}, {1, -4, 150}, {1, 2, 900}, {1, -8, 150}, {1, 2, 900}, {1, -10, 150}, {0, 20, 10000}}},
        {205,
         base + "Q202=+6 ~\nQ206=150\n",
         {{0, 2, 10000}, {1, -6, 150}, {1, 2, 150}, {1, -10, 150}, {0, 2, 10000}}},
        {200, base + "Q202=0\n", {{0, 2, 10000}, {1, -10, 500}, {0, 2, 10000}}},
        {201, base + "Q206=120 ~\nQ208=700\n", {{0, 2, 10000}, {1, -10, 120}, {1, 2, 700}}},
        {202, base + "Q206=120\n", {{0, 2, 10000}, {1, -10, 120}, {1, 2, 120}}},
        {206, base, {{0, 2, 10000}, {1, -10, 500}, {1, 2, 500}}},
        {207, base + "Q239=+1.5\n", {{0, 2, 10000}, {1, -10, 3000}, {1, 2, 3000}}},
        {209, base + "Q239=-0.5 ~\nQ208=800\n", {{0, 2, 10000}, {1, -10, 1000}, {1, 2, 800}}},
        {240, base + "Q206=100\n", {{0, 2, 10000}, {1, -10, 100}, {0, 2, 10000}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.cycle);
        SCOPED_TRACE(c.params);
        ASSERT_TRUE(read(drillProgram(c.cycle, c.params)));
        ASSERT_EQ(segments(), c.moves.size());
        double z = 50;
        double t = 0;
        for (std::size_t i = 0; i < c.moves.size(); ++i) {
            SCOPED_TRACE(i);
            expectPoint(start(i), 5, 7, z);
            expectPoint(end(i), 5, 7, c.moves[i].z);
            EXPECT_EQ(view->path.pathSegments[i].kind, c.moves[i].kind);
            EXPECT_EQ(view->path.pathSegments[i].feed, c.moves[i].feed);
            // Rapid moves are timed at 10000 mm per minute: the first one, from 50 to 2, takes 48
            // / 10000 * 60 = 0.288 s.
            t += std::fabs(c.moves[i].z - z) / c.moves[i].feed * 60;
            EXPECT_NEAR(view->path.cumulativeTimes[i], t, 1e-3);
            z = c.moves[i].z;
        }
    }
}

TEST_F(Reader, CycleCalls)
{
    // L with M99 moves and then drills; the feed returns to its value before the cycle.
    ASSERT_TRUE(
        read(drillProgram(200, "Q200=2\nQ201=-5\nQ203=+0\nQ206=100\n", "L X+10 Y+10 FMAX M99") + "L X+20\n"));
    // The move itself, three pieces of the cycle and the closing move. The cycle runs at the new
    // position (10, 10), so the move has to come before the drilling.
    ASSERT_EQ(segments(), 5u);
    expectPoint(end(0), 10, 10, 50);
    expectPoint(end(2), 10, 10, -5);
    expectPoint(end(3), 10, 10, 2);
    expectPoint(end(4), 20, 10, 2);
    EXPECT_EQ(view->path.pathSegments[4].feed, 500);
    ASSERT_TRUE(read(drillProgram(200, "Q200=2\nQ201=-5\nQ203=+0\nQ206=100\n", "CYCL CALL M3") + "L X+20\n"));
    EXPECT_EQ(segments(), 4u);
    // Refusals: a call with no cycle, a call with coordinates.
    EXPECT_FALSE(read("L X+0 Y+0 Z+0 FMAX\nCYCL CALL\n"));
    EXPECT_EQ(failing, 2);
    EXPECT_FALSE(read(drillProgram(200, "Q201=-5\n", "CYCL CALL X+5")));
    EXPECT_EQ(failing, 5);
    EXPECT_FALSE(read(drillProgram(200, "Q201=-5\n", "CYCL CALL M91")));
}

TEST_F(Reader, PeckLoopIsBounded)
{
    // 100000 pecks for one hole, or a peck depth that cannot advance the depth, fail at the call.
    const std::string params[] = {"Q201=-10\nQ202=0.0001\n", "Q201=-10\nQ202=0.000000000000000000000001\n",
                                  "Q201=-20\nQ202=1\nQ203=100000000000000000\n"};
    // The first row needs 10 / 0.0001 = 100,000 pecks. In the others the depth stands still: 1e-24
    // is lost when taken off a number near 50, and near 1e17 doubles are 16 apart, so a step of 1
    // vanishes. A loop that waits only for the final depth would not end.
    for (const std::string& p : params) {
        SCOPED_TRACE(p);
        EXPECT_FALSE(read(drillProgram(203, p)));
        EXPECT_EQ(failing, 4 + std::count(p.begin(), p.end(), '\n'));
        EXPECT_EQ(segments(), 0u);
    }
    // 10000 pecks are still drilled: from z 50 down to -575 in steps of 0.0625.
    ASSERT_TRUE(read(drillProgram(205, "Q201=-625\nQ202=0.0625\n")));
    // Q203 is not given, so the depth counts from the current Z: 50 - 625 = -575. There is no
    // clearance either, so the approach has no length and draws nothing. What remains is 625 /
    // 0.0625 = 10,000 plunges, the 9,999 retreats between them and the final one. The step is a
    // power of two, so no rounding adds a peck.
    EXPECT_EQ(segments(), 10000u + 9999u + 1u);
    // The final retreat is the last segment, so the deepest point is the end of the one before it.
    expectPoint(end(segments() - 2), 5, 7, -575);
}

// ---------------------------------------------------------------------------------------------------
// Programs from elsewhere: read, or refused at a line of the program, never a crash.

TEST(HeidenhainCorpus, EveryProgramReadsOrRefusesCleanly)
{
    // The folder comes from the build, and the test is skipped where it does not exist.
    const std::filesystem::path dir = std::filesystem::path(VELMO_CORPUS_DIR) / "heidenhain";
    if (!std::filesystem::exists(dir))
        GTEST_SKIP() << "no corpus";
    ToolpathView* view = tp_create();
    const ApproachRecord at{0, 0, 300};
    int files = 0;
    // Two passes over the same files, without and with an approach. The setting stays with the
    // view across the reads, so it is made once per pass.
    for (int approach = 0; approach < 2; ++approach) {
        tp_set_heidenhain_approach(view, approach, &at, nullptr, nullptr, 0);
        for (const auto& entry : std::filesystem::directory_iterator(dir)) {
            std::ifstream in(entry.path(), std::ios::binary);
            std::stringstream ss;
            ss << in.rdbuf();
            const std::string text = ss.str();
            // One more than the line breaks, to count a last line without a break. It is the upper
            // bound for a reported line.
            const std::size_t lines = std::count(text.begin(), text.end(), '\n') + 1;
            // The section reaches to the largest line number, so no move goes undrawn for lack of
            // one.
            NamespaceSection s{1, 0xFFFFFFFFu, 1};
            int32_t failing = -1;
            LoadSummary summary{};
            // A radius of 3 makes programs with RL or RR go through the corner geometry as well.
            const int ok = tp_set_heidenhain(view, text.data(), text.size(), &s, 1, nullptr, nullptr, 0, 3.0,
                                             &summary, &failing);
            SCOPED_TRACE(entry.path().string());
            if (ok) {
                EXPECT_EQ(failing, 0);
                EXPECT_EQ(summary.segmentsAdded, view->path.sourceIds.size());
                // Times and tool axes run parallel to the source ids, one entry per segment, and
                // code that indexes them together relies on equal lengths.
                EXPECT_EQ(view->path.cumulativeTimes.size(), view->path.sourceIds.size());
                EXPECT_EQ(view->path.toolAxes.size(), view->path.sourceIds.size());
            } else {
                EXPECT_GE(failing, 1);
                EXPECT_LE(static_cast<std::size_t>(failing), lines);
                EXPECT_EQ(view->path.sourceIds.size(), 0u);
            }
            ++files;
        }
    }
    // An existing but empty folder fails here instead of passing with nothing read.
    EXPECT_GT(files, 0);
    tp_destroy(view);
}

} // namespace
