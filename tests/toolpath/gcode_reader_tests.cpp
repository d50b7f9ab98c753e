#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <numbers>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "toolpath/gcode_reader.h"
#include "testing/finite_path.h"
#include "toolpath/path_store.h"
#include "view/toolpath_view.h"
#include "velmo_toolpath.h"

using namespace velmo;

namespace {

using ViewPtr = std::unique_ptr<ToolpathView, decltype(&tp_destroy)>;

// The deleter destroys the view even when a test returns early at a failed ASSERT.
ViewPtr newView()
{
    return ViewPtr(tp_create(), &tp_destroy);
}

struct Load {
    ViewPtr view = newView();
    LoadSummary summary{};
    int rc = 0;
};

// Loads without appending and with compensation radius 0. The return code is kept, not checked,
// because ASSERT cannot be used in a function that returns a value.
Load load(const std::string& text, int32_t ns = 0, int32_t inch = 0)
{
    Load l;
    l.rc = tp_set_gcode(l.view.get(), text.data(), text.size(), ns, inch, 0, 0.0, &l.summary);
    return l;
}

struct P3 {
    double x, y, z;
};

// Machine-frame ends of a stored segment: a stored (x, y, z) is the machine point (x, -z, y).
P3 machine(const PathVertex& v)
{
    // For example, the machine point (1, 2, 3) is stored as (1, 3, -2).
    return {v.x, -v.z, v.y};
}

struct Seg {
    P3 from, to;
    int kind;
};

struct Diag {
    uint32_t line;
    int32_t code;
};

// The size checks come first so that the indexing below stays in range; a failed ASSERT leaves
// only this helper, and the caller carries on. Each segment owns two vertices instead of sharing
// its ends with its neighbours, which lets a path jump between segments, as after a reversal under
// compensation.
void expectPath(const ToolpathView& v, const std::vector<Seg>& segs)
{
    ASSERT_EQ(v.path.sourceIds.size(), segs.size());
    ASSERT_EQ(v.path.pathVertices.size(), 2 * segs.size());
    ASSERT_EQ(v.path.pathSegments.size(), segs.size());
    ASSERT_EQ(v.path.cumulativeTimes.size(), segs.size());
    for (size_t i = 0; i < segs.size(); ++i) {
        SCOPED_TRACE("segment " + std::to_string(i));
        const P3 a = machine(v.path.pathVertices[2 * i]);
        const P3 b = machine(v.path.pathVertices[2 * i + 1]);
        EXPECT_NEAR(a.x, segs[i].from.x, 1e-5);
        EXPECT_NEAR(a.y, segs[i].from.y, 1e-5);
        EXPECT_NEAR(a.z, segs[i].from.z, 1e-5);
        EXPECT_NEAR(b.x, segs[i].to.x, 1e-5);
        EXPECT_NEAR(b.y, segs[i].to.y, 1e-5);
        EXPECT_NEAR(b.z, segs[i].to.z, 1e-5);
        EXPECT_EQ(v.path.pathSegments[i].kind, segs[i].kind);
    }
}

// Expects one skipped id for each diagnostic, in the same order, so it suits programs in which no
// line reports twice.
void expectDiagnostics(const ToolpathView& v, const std::vector<Diag>& diags)
{
    ASSERT_EQ(v.path.diagnostics.size(), diags.size());
    ASSERT_EQ(v.path.skippedIds.size(), diags.size());
    for (size_t i = 0; i < diags.size(); ++i) {
        EXPECT_EQ(v.path.diagnostics[i].sourceId, diags[i].line);
        EXPECT_EQ(v.path.diagnostics[i].code, diags[i].code);
        EXPECT_EQ(v.path.skippedIds[i], diags[i].line);
    }
}

// Independent FNV-1a of a tool name.
uint32_t hashOf(const char* s)
{
    uint32_t h = 0x811C9DC5u;
    // The cast keeps bytes above 127 from being sign-extended before the exclusive or, and the
    // unsigned product wraps modulo 2^32 as the hash requires.
    for (; *s; ++s)
        h = (h ^ static_cast<unsigned char>(*s)) * 16777619u;
    return h;
}

const std::string origin = "G0 X0 Y0 Z0\n";

struct PathCase {
    const char* name;
    std::string text;
    std::vector<Seg> segs;
    std::vector<P3> starts;
    std::vector<Diag> diags;
};

// Besides geometry and diagnostics, the summary's counts must match the lists. That comparison
// holds because every case is loaded into a view of its own.
void runCases(const std::vector<PathCase>& cases)
{
    for (const PathCase& c : cases) {
        SCOPED_TRACE(c.name);
        Load l = load(c.text);
        ASSERT_EQ(l.rc, 1);
        expectPath(*l.view, c.segs);
        expectDiagnostics(*l.view, c.diags);
        ASSERT_EQ(l.view->path.startPoints.size(), c.starts.size());
        for (size_t i = 0; i < c.starts.size(); ++i) {
            const P3 s = machine(l.view->path.startPoints[i]);
            EXPECT_NEAR(s.x, c.starts[i].x, 1e-6);
            EXPECT_NEAR(s.y, c.starts[i].y, 1e-6);
            EXPECT_NEAR(s.z, c.starts[i].z, 1e-6);
            EXPECT_EQ(l.view->path.startPoints[i].r, 0xFF);
            EXPECT_EQ(l.view->path.startPoints[i].g, 0x37);
        }
        EXPECT_EQ(l.summary.segmentsAdded, c.segs.size());
        EXPECT_EQ(l.summary.diagnosticsAdded, c.diags.size());
    }
}

} // namespace

// An axis not yet programmed counts as 0, and the first move makes a start point: G1 X10 gives
// just (10, 0, 0). The rapids X1, Y1 and Z1 shift that one start point to (1, 1, 1), and X2, on an
// axis already given, draws the first segment. After M6 the next move makes a start point again.
TEST(GcodeReader, Moves)
{
    // An unsupported G reports 1000 plus its number, so G51 gives 1051, held to INT32_MAX. Its
    // block loses the coordinates but the G1 in it still takes hold: the X6 that follows is a feed
    // from X0. An arc without a usable centre becomes one straight segment that keeps kind 2 or 3
    // and reports code 2. A letter followed by a blank has no value, so "X 5" moves nothing.
    runCases({
        {"first move only positions", "G1 X10", {}, {{10, 0, 0}}, {}},
        {"feed moves from the origin",
         origin + "G1 Z-1\nG1 X10\nG1 X10",
         {{{0, 0, 0}, {0, 0, -1}, 1}, {{0, 0, -1}, {10, 0, -1}, 1}, {{10, 0, -1}, {10, 0, -1}, 1}},
         {{0, 0, 0}},
         {}},
        {"rapid start point updated in place",
         "G0 X1\nG0 Y1\nG0 Z1\nG0 X2",
         {{{1, 1, 1}, {2, 1, 1}, 0}},
         {{1, 1, 1}},
         {}},
        {"unsupported G skips its block",
         origin + "G1 G51 X5\nX6",
         {{{0, 0, 0}, {6, 0, 0}, 1}},
         {{0, 0, 0}},
         {{2, 1051}}},
        {"skipped block without a move",
         origin + "G5\nG1 X1",
         {{{0, 0, 0}, {1, 0, 0}, 1}},
         {{0, 0, 0}},
         {{2, 1005}}},
        {"arc that cannot be built", origin + "G2 X10 Y0 R4", {{{0, 0, 0}, {10, 0, 0}, 2}}, {{0, 0, 0}}, {{2, 2}}},
        {"arc without centre words", origin + "G3 X10", {{{0, 0, 0}, {10, 0, 0}, 3}}, {{0, 0, 0}}, {{2, 2}}},
        {"incremental",
         origin + "G91 G1 X1 Y2\nX1",
         {{{0, 0, 0}, {1, 2, 0}, 1}, {{1, 2, 0}, {2, 2, 0}, 1}},
         {{0, 0, 0}},
         {}},
        {"comments and semicolon", origin + "G1 (X5) X1 ; X9", {{{0, 0, 0}, {1, 0, 0}, 1}}, {{0, 0, 0}}, {}},
        {"no blank after a letter", origin + "G1 X 5 Y2", {{{0, 0, 0}, {0, 2, 0}, 1}}, {{0, 0, 0}}, {}},
        {"lower case", "g0 x0 y0 z0\ng1 x3", {{{0, 0, 0}, {3, 0, 0}, 1}}, {{0, 0, 0}}, {}},
        {"N words never move", origin + "N10 G1 X1\nN20", {{{0, 0, 0}, {1, 0, 0}, 1}}, {{0, 0, 0}}, {}},
        {"motion and cycle in one line leave no cycle",
         origin + "G81 G1 X5 Z-1 R1",
         {{{0, 0, 0}, {5, 0, -1}, 1}},
         {{0, 0, 0}},
         {}},
        {"G64.1 passed over, G17.0 selects XY",
         origin + "G18\nG64.1 G17.0 G1 X1",
         {{{0, 0, 0}, {1, 0, 0}, 1}},
         {{0, 0, 0}},
         {}},
        {"huge G number saturates its code", origin + "G99999999999 X1", {}, {{0, 0, 0}}, {{2, INT32_MAX}}},
        {"tool change restarts positioning",
         origin + "G1 X1\nM6\nG1 X5\nG1 X6",
         {{{0, 0, 0}, {1, 0, 0}, 1}, {{5, 0, 0}, {6, 0, 0}, 1}},
         {{0, 0, 0}, {5, 0, 0}},
         {}},
    });
}

TEST(GcodeReader, ArcsInAllPlanes)
{
    struct Case {
        const char* name;
        std::string text;
        P3 extreme; // a point the chords must pass through
        int kind;
        size_t chords;
    };
    // Each extreme point is the quarter turn of a half circle. It is a chord end only because the
    // counts are even, 18 at radius 5 and 28 at radius 12.7 for the inch arc; an odd count would
    // step over it.
    const Case cases[] = {
        {"G17 G2 I5", origin + "G2 X10 I5", {5, 5, 0}, 2, 18},
        {"G17 G3 I5", origin + "G3 X10 I5", {5, -5, 0}, 3, 18},
        {"G18 G2 I5", origin + "G18 G2 X10 I5 K0", {5, 0, -5}, 2, 18},
        {"G19 G2 J5", origin + "G19 G2 Y10 J5", {0, 5, 5}, 2, 18},
        {"G17.0 after G18", origin + "G18\nG17.0 G2 X10 I5", {5, 5, 0}, 2, 18},
        {"R word", origin + "G2 X10 R5", {5, 5, 0}, 2, 18},
        {"inch arc", origin + "G20 G2 X1 I0.5", {12.7, 12.7, 0}, 2, 28},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Load l = load(c.text);
        const ToolpathView& v = *l.view;
        ASSERT_EQ(v.path.sourceIds.size(), c.chords);
        EXPECT_EQ(l.summary.arcsBuilt, 1u);
        EXPECT_TRUE(v.path.diagnostics.empty());
        bool found = false;
        for (size_t i = 0; i < v.path.sourceIds.size(); ++i) {
            EXPECT_EQ(v.path.pathSegments[i].kind, c.kind);
            const P3 p = machine(v.path.pathVertices[2 * i + 1]);
            found |= std::fabs(p.x - c.extreme.x) < 1e-4 && std::fabs(p.y - c.extreme.y) < 1e-4 &&
                     std::fabs(p.z - c.extreme.z) < 1e-4;
        }
        EXPECT_TRUE(found);
    }
}

TEST(GcodeReader, InchScaleAndG21)
{
    Load a = load(origin + "G1 X1 F10", 0, 1);
    expectPath(*a.view, {{{0, 0, 0}, {25.4, 0, 0}, 1}});
    EXPECT_EQ(a.view->path.pathSegments[0].feed, 254);
    // The unit word applies to its whole block even when written last: X1 F10 G21 is read as 1 and
    // 10, not as 25.4 and 254.
    Load b = load(origin + "G1 X1 F10 G21", 0, 1);
    expectPath(*b.view, {{{0, 0, 0}, {1, 0, 0}, 1}});
    EXPECT_EQ(b.view->path.pathSegments[0].feed, 10);
}

TEST(GcodeReader, AttributesTimesAndToolTotals)
{
    // 10 at feed 600 takes 1 s; a rapid of 10 at 10000 per minute takes 0.06 s.
    Load l = load("T1 M6 (D6)\n" + origin + "G1 X10 F600\nG0 X20\nG18 G1 X20.5 F1E9");
    // The cut length adds the feeds only, 10 + 0.5, while the tool's seconds include the rapid: 1
    // + 0.06 + 30. The last 30 s come from 0.5 at feed 1. The list of distances has one entry more
    // than there are segments.
    const ToolpathView& v = *l.view;
    ASSERT_EQ(v.path.sourceIds.size(), 3u);
    const uint32_t h = hashOf("T1");
    const PathSegment& f = v.path.pathSegments[0];
    EXPECT_EQ(f.kind, 1);
    EXPECT_EQ(f.toolHash, h);
    EXPECT_EQ(f.nameSpace, 0);
    EXPECT_EQ(f.feed, 600);
    EXPECT_EQ(f.compensation, 0);
    EXPECT_EQ(f.plane, 17);
    EXPECT_EQ(f.retract, 0);
    EXPECT_EQ(v.path.pathSegments[1].feed, 10000);
    EXPECT_EQ(v.path.pathSegments[1].kind, 0);
    EXPECT_EQ(v.path.pathSegments[2].plane, 18);
    EXPECT_EQ(v.path.pathSegments[2].feed, 1); // F1 (the E is an unread letter)
    EXPECT_FLOAT_EQ(v.path.cumulativeTimes[0], 1.0f);
    EXPECT_FLOAT_EQ(v.path.cumulativeTimes[1], 1.06f);
    EXPECT_FLOAT_EQ(v.path.cumulativeTimes[2], 1.06f + 30.0f);
    ASSERT_EQ(v.path.tools.size(), 1u);
    EXPECT_EQ(v.path.tools[0].name, "T1");
    EXPECT_EQ(v.path.tools[0].diameter, 6.0);
    EXPECT_NEAR(v.path.tools[0].cutLength, 10.5, 1e-9);
    EXPECT_NEAR(v.path.tools[0].seconds, 31.06, 1e-9);
    EXPECT_EQ(v.path.toolChangeCount, 1u);
    EXPECT_EQ(v.path.pathDistances.size(), 4u);
}

TEST(GcodeReader, ArcTimesFollowChordLengths)
{
    Load l = load(origin + "G2 X10 I5 F600");
    const ToolpathView& v = *l.view;
    ASSERT_EQ(v.path.cumulativeTimes.size(), 18u);
    double len = 0;
    for (size_t i = 0; i < 18; ++i) {
        len += segmentLength(v.path.pathVertices[2 * i], v.path.pathVertices[2 * i + 1]);
        EXPECT_NEAR(v.path.cumulativeTimes[i], len / 600 * 60, 1e-5);
    }
    // The 18 chords add up to 15.69 against 15.71 for the true half circle, hence the wide
    // tolerance.
    EXPECT_NEAR(len, 5 * std::numbers::pi, 0.05);
}

TEST(GcodeReader, TimesAccumulateInDouble)
{
    // After a move of 6e6 s a float step is 0.5 s: ten moves of 0.2 s must still add up to 2 s.
    std::string text = origin + "G1 X100 F0.001\nF6000\n";
    // The first move covers 100 at 0.001 per minute, which is 6e6 s. Each of these covers 20 at
    // 6000 per minute, which is 0.2 s.
    for (int i = 1; i <= 10; ++i)
        text += "G1 X" + std::to_string(100 + 20 * i) + "\n";
    Load l = load(text);
    ASSERT_EQ(l.view->path.cumulativeTimes.size(), 11u);
    EXPECT_FLOAT_EQ(l.view->path.cumulativeTimes.front(), 6000000.0f);
    EXPECT_FLOAT_EQ(l.view->path.cumulativeTimes.back(), 6000002.0f);
}

TEST(GcodeReader, LineBreaksAndSourceIds)
{
    struct Case {
        const char* name;
        std::string text;
        uint64_t lines;
        uint32_t lastLine;
    };
    const Case cases[] = {
        {"LF", "G0 X0 Y0 Z0\nG1 X1\nG1 X2", 3, 3},
        {"CR LF", "G0 X0 Y0 Z0\r\nG1 X1\r\nG1 X2\r\n", 3, 3},
        {"CR", "G0 X0 Y0 Z0\rG1 X1\rG1 X2\r", 3, 3},
        {"LF CR is two breaks", "G0 X0 Y0 Z0\n\rG1 X1\n\rG1 X2", 5, 5},
        {"empty lines count", "\n\nG0 X0 Y0 Z0\n\nG1 X1\nG1 X2\n", 6, 6},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Load l = load(c.text, 7);
        EXPECT_EQ(l.summary.linesRead, c.lines);
        ASSERT_EQ(l.view->path.sourceIds.size(), 2u);
        // The namespace fills the top 8 bits of a source id and the line number, counted from 1,
        // the lower 24.
        EXPECT_EQ(l.view->path.sourceIds.back(), (7u << 24) | c.lastLine);
        EXPECT_EQ(l.view->path.pathSegments.back().nameSpace, 7);
    }
}

TEST(GcodeReader, ArgumentsAndNamespace)
{
    ViewPtr view = newView();
    const std::string text = origin + "G1 X1";
    LoadSummary s{};
    ASSERT_EQ(tp_set_gcode(view.get(), text.data(), text.size(), 255, 0, 0, 0.0, &s), 1);
    EXPECT_EQ(view->path.sourceIds[0], 0xFF000002u);

    // Rejected calls leave the view as it was.
    EXPECT_EQ(tp_set_gcode(nullptr, text.data(), text.size(), 0, 0, 0, 0.0, &s), 0);
    // A null text is refused only together with a length; null with length 0 is accepted further
    // down as an empty program. Namespaces must lie in 0 to 255 because they have 8 bits in the
    // source id.
    EXPECT_EQ(tp_set_gcode(view.get(), nullptr, 5, 0, 0, 0, 0.0, &s), 0);
    EXPECT_EQ(tp_set_gcode(view.get(), text.data(), text.size(), 256, 0, 0, 0.0, &s), 0);
    EXPECT_EQ(tp_set_gcode(view.get(), text.data(), text.size(), -1, 0, 0, 0.0, &s), 0);
    EXPECT_EQ(tp_set_gcode(view.get(), text.data(), text.size(), 0, 0, 0, NAN, &s), 0);
    EXPECT_EQ(view->path.sourceIds.size(), 1u);
    EXPECT_EQ(view->path.sourceIds[0], 0xFF000002u);

    // An empty text empties the path.
    s.linesRead = 99;
    // The 99 planted in the summary shows that it is overwritten even when nothing is read. An
    // empty path reports bounds of zero.
    EXPECT_EQ(tp_set_gcode(view.get(), nullptr, 0, 0, 0, 0, 0.0, &s), 1);
    EXPECT_EQ(view->path.sourceIds.size(), 0u);
    EXPECT_EQ(s.linesRead, 0u);
    EXPECT_EQ(s.segmentsAdded, 0u);
    float b[6];
    tp_bounds(view.get(), b);
    for (float x : b)
        EXPECT_EQ(x, 0.0f);
}

TEST(GcodeReader, AppendStartsFromDefaults)
{
    ViewPtr view = newView();
    const std::string a = origin + "G1 X1 F600";
    const std::string b = "G0 X5 Y0 Z0\nG1 X6";
    LoadSummary s{};
    ASSERT_EQ(tp_set_gcode(view.get(), a.data(), a.size(), 0, 0, 0, 0.0, &s), 1);
    // With the append flag set, the second program does not go on from X1: its G0 makes a second
    // start point and no joining segment. Its feed is the default as well, so 1 at 1000 per minute
    // adds 0.06 s to the first program's 0.1 s.
    ASSERT_EQ(tp_set_gcode(view.get(), b.data(), b.size(), 1, 0, 1, 0.0, &s), 1);
    EXPECT_EQ(s.segmentsAdded, 1u);
    expectPath(*view, {{{0, 0, 0}, {1, 0, 0}, 1}, {{5, 0, 0}, {6, 0, 0}, 1}});
    EXPECT_EQ(view->path.sourceIds[1], (1u << 24) | 2u);
    EXPECT_EQ(view->path.startPoints.size(), 2u);
    // The appended move keeps counting time from the end of the first program (feed back to 1000).
    EXPECT_FLOAT_EQ(view->path.cumulativeTimes[1], 0.1f + 0.06f);
}

TEST(GcodeReader, ToolWordsAndToolChanges)
{
    {
        // Without an M6 anywhere, the T word itself changes the tool and restarts positioning. G1
        // X2 therefore only sets a start point, and the drawn move runs from 2 to 3. The
        // tool-change count stays 0.
        SCOPED_TRACE("T word without any M6 in the program");
        Load l = load(origin + "G1 X1\nT5 (D6 FLAT)\nG1 X2\nG1 X3");
        const ToolpathView& v = *l.view;
        ASSERT_EQ(v.path.tools.size(), 1u);
        EXPECT_EQ(v.path.tools[0].name, "T5");
        EXPECT_EQ(v.path.tools[0].description, "(D6 FLAT)");
        EXPECT_EQ(v.path.tools[0].diameter, 6.0);
        expectPath(v, {{{0, 0, 0}, {1, 0, 0}, 1}, {{2, 0, 0}, {3, 0, 0}, 1}});
        EXPECT_EQ(v.path.pathSegments[0].toolHash, 0u);
        EXPECT_EQ(v.path.pathSegments[1].toolHash, hashOf("T5"));
        EXPECT_EQ(v.path.toolChangeCount, 0u);
    }
    {
        // Here T5 only preselects: G1 X1 still has no tool, and T5 becomes current at M6.
        SCOPED_TRACE("with an M6 the tool changes at the tool-change block");
        Load l = load(origin + "T5\nG1 X1\nM6\nG0 X0 Y0 Z0\nG1 X2");
        const ToolpathView& v = *l.view;
        expectPath(v, {{{0, 0, 0}, {1, 0, 0}, 1}, {{0, 0, 0}, {2, 0, 0}, 1}});
        EXPECT_EQ(v.path.pathSegments[0].toolHash, 0u);
        EXPECT_EQ(v.path.pathSegments[1].toolHash, hashOf("T5"));
        EXPECT_EQ(v.path.toolChangeCount, 1u);
    }
    {
        // The scan for M6 runs over the whole text, where an unclosed parenthesis swallows
        // everything after it, while the reader itself ends a comment with its line. T2 is
        // therefore treated as in a program without M6, and the later M6 is still counted. The
        // three start points are the origin, X1 and X2.
        SCOPED_TRACE("an unclosed comment hides the M6 from the program scan only");
        Load l = load("(unclosed\n" + origin + "T2\nG1 X1\nM6\nG1 X2");
        const ToolpathView& v = *l.view;
        EXPECT_EQ(v.path.toolChangeCount, 1u);
        // T2 changed the tool and restarted positioning: G1 X1 only positions.
        ASSERT_EQ(v.path.sourceIds.size(), 0u);
        EXPECT_EQ(v.path.startPoints.size(), 3u);
    }
    {
        SCOPED_TRACE("tool numbers beyond int are held to its range");
        Load l = load("T99999999999\nT-3");
        ASSERT_EQ(l.view->path.tools.size(), 2u);
        EXPECT_EQ(l.view->path.tools[0].name, "T2147483647");
        EXPECT_EQ(l.view->path.tools[1].name, "T0");
    }
}

// A tool rule replaces M6 by its own list of M codes for the next read. That read switches it off
// again but leaves the code list in place.
TEST(GcodeReader, ToolRuleAppliesToOneRead)
{
    ViewPtr view = newView();
    const double codes[] = {100.0};
    tp_set_tool_rule(view.get(), 1, codes, 1, 0);
    const std::string text = origin + "T2\nG1 X1\nM6\nG1 X2\nM100\nG0 X0 Y0 Z0\nG1 X3";
    ASSERT_EQ(tp_set_gcode(view.get(), text.data(), text.size(), 0, 0, 0, 0.0, nullptr), 1);
    // M6 is no tool change under the rule; M100 is, and only then T2 becomes current.
    EXPECT_EQ(view->path.toolChangeCount, 1u);
    ASSERT_EQ(view->path.sourceIds.size(), 3u);
    EXPECT_EQ(view->path.pathSegments[1].toolHash, 0u);
    EXPECT_EQ(view->path.pathSegments[2].toolHash, hashOf("T2"));
    EXPECT_FALSE(view->reader.toolRule.enabled);
    EXPECT_EQ(view->reader.toolRule.mCodes.size(), 1u);

    // Radii switch the rule off; a null code array with a count is refused.
    tp_set_tool_rule(view.get(), 1, codes, 1, 1);
    const uint32_t lines[] = {3};
    const double radii[] = {-1.0};
    tp_set_gcode_radii(view.get(), lines, radii, 1);
    EXPECT_FALSE(view->reader.toolRule.enabled);
    EXPECT_EQ(view->reader.radiusChanges.size(), 1u);
    tp_set_tool_rule(view.get(), 1, nullptr, 2, 1);
    EXPECT_FALSE(view->reader.toolRule.enabled);
    ASSERT_EQ(tp_set_gcode(view.get(), text.data(), text.size(), 0, 0, 0, 0.0, nullptr), 1);
    EXPECT_TRUE(view->reader.radiusChanges.empty());
}

TEST(GcodeReader, ProgramHasM6)
{
    struct Case {
        const char* text;
        bool has;
    };
    // The number may carry a sign, leading zeros or a tiny fraction, but it is not rounded: M5.9
    // does not count. A semicolon hides the rest of its line only, whereas an open parenthesis
    // hides all following lines too.
    const Case cases[] = {
        {"M6", true},      {"G1 M06", true},     {"m6", true},      {"M+6", true},   {"M6.0000001", true},
        {"M61", false},    {"M5.9", false},      {"M 6", false},    {"(M6)", false}, {"; M6", false},
        {"(a\nM6", false}, {"G1 ; x\nM6", true}, {"(a)\nM6", true}, {"M", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(programHasM6(c.text, std::strlen(c.text)), c.has);
    }
    // Never reads past the given length.
    EXPECT_FALSE(programHasM6("M66", 3));
    // With length 2 the text is "M6", although another digit follows in memory.
    EXPECT_TRUE(programHasM6("M66", 2));
    EXPECT_FALSE(programHasM6("XM6", 2));
}

TEST(GcodeReader, BlockCommentText)
{
    struct Case {
        const char* line;
        const char* comment;
    };
    // A parenthesised comment ends at the first closing parenthesis, so nesting is not followed
    // and " B)" is dropped. Several comments are joined without a separator. A semicolon takes the
    // rest of the line even inside parentheses, which is why "(a;b) c" comes back whole.
    const Case cases[] = {
        {"G1 X1 (TOOL (A) B) ; END", "(TOOL (A); END"},
        {"T1 (D6) X (FLAT)", "(D6)(FLAT)"},
        {"T1 (open", "(open"},
        {"T1 X2", ""},
        {"(a;b) c", "(a;b) c"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(blockCommentText(c.line, std::strlen(c.line)), c.comment) << c.line;
}

TEST(GcodeReader, SegmentBoundStopsTheRead)
{
    struct Case {
        const char* name;
        std::string text;
        uint64_t limit;
        size_t kept;
        uint32_t stopLine;
    };
    // A block is kept whole or not at all. In the second case one segment is stored and the cycle
    // needs five, so it does not fit a bound of 4. The reader then stops, and the line count
    // equals the line of the refused block.
    const Case cases[] = {
        {"arc past the bound", origin + "G1 X1 F600\nG1 X2\nG2 X4 I1\nG1 X5", 3, 2, 4},
        {"cycle past the bound", origin + "G1 X1 F600\nG81 X5 Z-1 R1\nG80\nG1 X6", 4, 1, 3},
        {"line at the bound", origin + "G1 X1\nG1 X2\nG1 X3", 2, 2, 4},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ViewPtr view = newView();
        // Called directly because the exported read function takes no segment bound. finishLoad
        // then completes the path before it is examined.
        const GcodeReadCounts n = gcodeInterpret(view->path, view->reader, c.text.data(), c.text.size(), 0, false,
                                                 0.0, c.limit);
        finishLoad(velmo::pathModel(*view));
        EXPECT_EQ(view->path.sourceIds.size(), c.kept);
        EXPECT_EQ(view->path.pathVertices.size(), 2 * c.kept);
        EXPECT_EQ(view->path.cumulativeTimes.size(), c.kept);
        EXPECT_EQ(n.lines, c.stopLine);
        ASSERT_FALSE(view->path.diagnostics.empty());
        EXPECT_EQ(view->path.diagnostics.back().code, TP_DIAG_SEGMENT_LIMIT);
        EXPECT_EQ(view->path.diagnostics.back().sourceId, c.stopLine);
        ASSERT_FALSE(view->path.skippedRanges.empty());
        EXPECT_EQ(view->path.skippedRanges.back().first, c.stopLine);
    }
}

TEST(GcodeReader, BlockPastTheBoundIsRefusedBeforeItsSegments)
{
    // The block's segments are counted first: nothing of it is ever stored, so the path's lists never grow
    // towards the bound (their capacity stays that of the one segment kept).
    struct Case {
        const char* name;
        std::string text;
        uint64_t limit;
    };
    // Depth 101 in pecks of 0.02 is about 5050 feeds, so even a single hole passes the bound of
    // 5000. The circle ends where it starts, at X1, so it is a full turn of radius 1000 with about
    // 497 chords against a bound of 100.
    const Case cases[] = {
        {"peck cycle, many repeats", origin + "G1 X1 F600\nG83 X5 Z-100 R1 Q0.02 K100", 5000},
        {"peck cycle, one hole", origin + "G1 X1 F600\nG73 X5 Z-100 R1 Q0.02", 5000},
        {"drilling, many repeats", origin + "G1 X1 F600\nG91 G81 X1 Z-1 R1 K9000", 5000},
        {"full circle", origin + "G1 X1 F600\nG2 X1 I1000", 100},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ViewPtr view = newView();
        const GcodeReadCounts n = gcodeInterpret(view->path, view->reader, c.text.data(), c.text.size(), 0, false,
                                                 0.0, c.limit);
        EXPECT_EQ(view->path.sourceIds.size(), 1u);
        // Capacity shows what was stored for a while: building the block first and then cutting it
        // off would give the right size but leave a large capacity behind.
        EXPECT_LT(view->path.sourceIds.capacity(), 16u);
        EXPECT_LT(view->path.pathVertices.capacity(), 32u);
        EXPECT_EQ(n.lines, 3u);
        ASSERT_EQ(view->path.diagnostics.size(), 1u);
        EXPECT_EQ(view->path.diagnostics[0].code, TP_DIAG_SEGMENT_LIMIT);
        EXPECT_EQ(view->path.diagnostics[0].sourceId, 3u);
    }
}

TEST(GcodeReader, CycleCountMatchesItsMoves)
{
    // The count that decides the refusal is exact: a bound of exactly the block's segments takes it whole,
    // one less refuses it.
    const std::string cases[] = {
        origin + "G1 X1 F600\nG83 X5 Z-10 R1 Q2 K3", origin + "G1 X1 F600\nG91 G73 X2 Z-7 R-1 Q1.5 K4",
        origin + "G1 X1 F600\nG99 G81 X5 Z-1 R1 K5",
        "\n\nG83 X5 Z-10 R1 Q3 K2", // the first move only sets the start point
    };
    for (const std::string& text : cases) {
        SCOPED_TRACE(text);
        ViewPtr whole = newView();
        gcodeInterpret(whole->path, whole->reader, text.data(), text.size(), 0, false, 0.0);
        const uint64_t n = whole->path.sourceIds.size();
        ASSERT_TRUE(whole->path.diagnostics.empty());
        ViewPtr fits = newView();
        gcodeInterpret(fits->path, fits->reader, text.data(), text.size(), 0, false, 0.0, n);
        EXPECT_EQ(fits->path.sourceIds.size(), n);
        EXPECT_TRUE(fits->path.diagnostics.empty());
        // With n = 0, the unsigned n - 1 would wrap to the largest bound, and nothing would be
        // refused.
        if (n == 0)
            continue;
        ViewPtr refused = newView();
        gcodeInterpret(refused->path, refused->reader, text.data(), text.size(), 0, false, 0.0, n - 1);
        ASSERT_EQ(refused->path.diagnostics.size(), 1u);
        EXPECT_EQ(refused->path.diagnostics[0].code, TP_DIAG_SEGMENT_LIMIT);
        EXPECT_EQ(refused->path.diagnostics[0].sourceId, 3u);
    }
}

TEST(GcodeReader, PeckProgramPastTheStoreBoundFailsAtOnce)
{
    // Ten thousand pecks in each of ten thousand holes: 3e8 segments, past the store's bound. The read
    // stops at the block without making any of them.
    const std::string text = "G0 X0 Y0 Z0\nG83 X1 Z-10000 R0 Q1 K10000\n";
    // K10000 is the largest repeat count a cycle accepts, so it is the segment bound that ends
    // this read and not the cycle's own limit, which would report 1083.
    Load l = load(text);
    ASSERT_EQ(l.rc, 1);
    EXPECT_EQ(l.summary.segmentsAdded, 0u);
    EXPECT_EQ(l.summary.linesRead, 2u);
    expectDiagnostics(*l.view, {{2, TP_DIAG_SEGMENT_LIMIT}});
}

TEST(GcodeReader, SegmentBoundKeepsToolTotals)
{
    ViewPtr view = newView();
    // The cycle's first two rapids are counted, then taken back with the block.
    const std::string text = "T1 M6\n" + origin + "G1 X10 F600\nG81 X12 Z-1 R1";
    // One segment is used by G1 X10, so the bound of 3 leaves room for two of the cycle's five.
    // The totals must go back to 10 of cut length and 1 s.
    gcodeInterpret(view->path, view->reader, text.data(), text.size(), 0, false, 0.0, 3);
    EXPECT_EQ(view->path.sourceIds.size(), 1u);
    ASSERT_EQ(view->path.tools.size(), 1u);
    EXPECT_NEAR(view->path.tools[0].cutLength, 10, 1e-9);
    EXPECT_NEAR(view->path.tools[0].seconds, 1, 1e-9);
}

TEST(GcodeReader, ExportedBoundIsTheStoreBound)
{
    // The reader stores its own constants in the diagnostics and callers compare them with the
    // exported ones, so each pair has to keep the same value.
    EXPECT_EQ(kDiagSegmentLimit, TP_DIAG_SEGMENT_LIMIT);
    EXPECT_EQ(kDiagArcNotBuilt, TP_DIAG_ARC_NOT_BUILT);
    EXPECT_EQ(kDiagUnsupportedG, TP_DIAG_UNSUPPORTED_G);
    EXPECT_EQ(kDiagNotFinite, TP_DIAG_NOT_FINITE);
}

// 2^127 in decimal digits: a float, and twice it is past the float range.
const std::string two127 = "170141183460469231731687303715884105728";

// A decimal number of `digits` digits, a leading 1 and zeros: the reader has no exponent notation.
std::string tenTo(int digits)
{
    // The argument counts the zeros after the 1, so tenTo(3) is "1000", which is 10^3.
    return "1" + std::string(static_cast<size_t>(digits), '0');
}

TEST(GcodeReader, BlocksThatWouldNotBeFiniteAreSkipped)
{
    // A block whose points or times do not fit the floats the path keeps is skipped whole with its own
    // diagnostic; every finite block around it stays, and the modal position is the one before it.
    const std::string big = tenTo(307);
    // 10^307 fits a double but not a float. Two incremental steps of 2^127 would reach 2^128, just
    // past the float range, so the second is dropped and the next move still starts at 2^127. In
    // the time case the target itself fits, but 2^127 at 0.0001 per minute takes about 1e44 s.
    // Squaring a radius of 1e300 overflows even a double.
    const PathCase cases[] = {
        {"1e307 target",
         origin + "G1 X1 F100\nG1 X" + big + "\nG1 Y2",
         {{{0, 0, 0}, {1, 0, 0}, 1}, {{1, 0, 0}, {1, 2, 0}, 1}},
         {{0, 0, 0}},
         {{3, TP_DIAG_NOT_FINITE}}},
        {"1e307 first move",
         "G1 Z-" + big + " F100\nG1 X0 Y0 Z0\nG1 X1",
         {{{0, 0, 0}, {1, 0, 0}, 1}},
         {{0, 0, 0}},
         {{1, TP_DIAG_NOT_FINITE}}},
        {"incremental past the float range",
         origin + "G91 G1 X" + two127 + " F100000\nG1 X" + two127 + "\nG90 G1 X0",
         {{{0, 0, 0}, {0x1p127, 0, 0}, 1}, {{0x1p127, 0, 0}, {0, 0, 0}, 1}},
         {{0, 0, 0}},
         {{3, TP_DIAG_NOT_FINITE}}},
        {"time past the float range",
         origin + "G1 X" + two127 + " F0.0001\nG1 Y1 F100",
         {{{0, 0, 0}, {0, 1, 0}, 1}},
         {{0, 0, 0}},
         {{2, TP_DIAG_NOT_FINITE}}},
        {"drilling to 1e307",
         origin + "G81 X1 Z-" + big + " R1\nG80 G1 X2 F100",
         {{{0, 0, 0}, {2, 0, 0}, 1}},
         {{0, 0, 0}},
         {{2, TP_DIAG_NOT_FINITE}}},
        // An arc whose centre or chords are out of number range cannot be built: it is drawn straight.
        {"arc of radius 1e300",
         origin + "G1 X1 F100\nG2 X2 Y0 R" + tenTo(300) + "\nG1 Y2",
         {{{0, 0, 0}, {1, 0, 0}, 1}, {{1, 0, 0}, {2, 0, 0}, 2}, {{2, 0, 0}, {2, 2, 0}, 1}},
         {{0, 0, 0}},
         {{3, TP_DIAG_ARC_NOT_BUILT}}},
        {"arc of radius 1e150",
         origin + "G1 X1 F100\nG3 X2 Y0 R" + tenTo(150),
         {{{0, 0, 0}, {1, 0, 0}, 1}, {{1, 0, 0}, {2, 0, 0}, 3}},
         {{0, 0, 0}},
         {{3, TP_DIAG_ARC_NOT_BUILT}}},
    };
    for (const PathCase& c : cases) {
        SCOPED_TRACE(c.name);
        runCases({c});
        Load l = load(c.text);
        EXPECT_EQ(velmo::test::pathFault(l.view->path), "");
        PathStatistics stats{};
        ASSERT_EQ(tp_statistics(l.view.get(), 0, &stats), 1);
        for (const double value : stats.values)
            EXPECT_TRUE(std::isfinite(value));
    }
}

TEST(GcodeReader, ArcDrawnStraightThenSkippedKeepsBothDiagnostics)
{
    // No centre: drawn straight first, then refused for its time. Both diagnostics stay, and so does their
    // count; the source id is skipped once.
    Load l = load(origin + "G2 X" + two127 + " R1 F0.0001\nG1 Y1 F100");
    ASSERT_EQ(l.rc, 1);
    // R1 is far too short for the chord, so no centre exists. The straight replacement then takes
    // too long for a float and is dropped as well, leaving only the Y1 move from the origin.
    expectPath(*l.view, {{{0, 0, 0}, {0, 1, 0}, 1}});
    ASSERT_EQ(l.view->path.diagnostics.size(), 2u);
    EXPECT_EQ(l.view->path.diagnostics[0].code, TP_DIAG_ARC_NOT_BUILT);
    EXPECT_EQ(l.view->path.diagnostics[1].code, TP_DIAG_NOT_FINITE);
    EXPECT_EQ(l.view->path.diagnostics[1].sourceId, 2u);
    EXPECT_EQ(l.summary.diagnosticsAdded, 2u);
    ASSERT_EQ(l.view->path.skippedRanges.size(), 1u);
    // The range includes both ends, so a single skipped line has first equal to last.
    EXPECT_EQ(l.view->path.skippedRanges[0].first, 2u);
    EXPECT_EQ(l.view->path.skippedRanges[0].last, 2u);
}

TEST(GcodeReader, FarApartFiniteVerticesKeepFiniteLengthsAndArrows)
{
    // 2^100 and -2^127 are finite floats and legitimate input: they are stored, and the lengths, distances
    // and arrows between them (whose single-precision differences and squares would overflow) stay finite.
    const std::string text = origin + "G1 X1267650600228229401496703205376 F100000\nG1 X-" + two127 + "\nG1 X" +
                             two127;
    Load l = load(text);
    ASSERT_EQ(l.rc, 1);
    const std::vector<PathVertex>& v = l.view->path.pathVertices;
    ASSERT_EQ(v.size(), 6u);
    const double ends[] = {0x1p100, -0x1p127, 0x1p127};
    for (size_t i = 0; i < 3; ++i)
        EXPECT_EQ(machine(v[2 * i + 1]).x, ends[i]) << i;
    expectDiagnostics(*l.view, {});
    EXPECT_EQ(velmo::test::pathFault(l.view->path), "");
    // The three moves add up to roughly 1.5 * 2^128, past the largest float, so the distances must
    // be held in a wider type. The time, at 100000 per minute, still fits a float.
    const double total = 0x1p100 + (0x1p127 + 0x1p100) + 0x1p128;
    EXPECT_NEAR(l.view->path.pathDistances.back() / total, 1.0, 1e-6);
    EXPECT_NEAR(l.view->path.cumulativeTimes.back() / (total / 100000 * 60), 1.0, 1e-6);
    ASSERT_FALSE(l.view->path.directionArrows.empty());
    for (const DirectionArrow& a : l.view->path.directionArrows)
        EXPECT_EQ(std::fabs(a.direction[0]), 1.0f);
}

TEST(GcodeReader, CorpusProgramsReadCleanly)
{
    const std::filesystem::path dir = std::filesystem::path(VELMO_CORPUS_DIR) / "iso";
    // A missing folder skips the test, but a folder that exists must hold at least one file, as
    // the last check demands.
    if (!std::filesystem::exists(dir))
        GTEST_SKIP() << "no corpus";
    size_t files = 0;
    for (const auto& entry : std::filesystem::directory_iterator(dir)) {
        if (!entry.is_regular_file())
            continue;
        SCOPED_TRACE(entry.path().string());
        // Binary mode keeps the CR characters, which the break count below depends on.
        std::ifstream in(entry.path(), std::ios::binary);
        std::stringstream ss;
        ss << in.rdbuf();
        const std::string text = ss.str();
        ++files;
        Load l = load(text);
        ASSERT_EQ(l.rc, 1);
        const ToolpathView& v = *l.view;
        EXPECT_GT(l.summary.linesRead, 0u);
        EXPECT_GT(v.path.sourceIds.size(), 0u);
        EXPECT_EQ(v.path.cumulativeTimes.size(), v.path.sourceIds.size());
        EXPECT_EQ(v.path.pathDistances.size(), v.path.sourceIds.size() + 1);
        for (int a = 0; a < 3; ++a) {
            EXPECT_TRUE(std::isfinite(v.path.pathBounds.min[a]));
            EXPECT_LE(v.path.pathBounds.min[a], v.path.pathBounds.max[a]);
            // Plausible machine extents: well under ten metres.
            EXPECT_LT(v.path.pathBounds.max[a] - v.path.pathBounds.min[a], 10000.0f);
        }
        for (size_t i = 1; i < v.path.cumulativeTimes.size(); ++i)
            ASSERT_GE(v.path.cumulativeTimes[i], v.path.cumulativeTimes[i - 1]);
        // Every text line yields at most a few thousand segments (arcs) and a line per break is counted.
        const auto breaks = std::count(text.begin(), text.end(), '\n') + std::count(text.begin(), text.end(), '\r');
        // CR LF is counted twice in the breaks, so this is an upper limit and not an exact count.
        EXPECT_LE(l.summary.linesRead, static_cast<uint64_t>(breaks) + 1);
    }
    EXPECT_GT(files, 0u);
}

TEST(GcodeCycles, Expansion)
{
    const std::string at10 = "G0 X0 Y0 Z10\nF100\n";
    const std::string at0 = origin + "F100\n";
    // Incremental words chain: from the initial level 10, R-1 gives 9, and Z-3 counts from there
    // to 6. K3 repeats the X5 step, drilling at 5, 10 and 15.
    std::vector<Seg> k3;
    for (double x : {5.0, 10.0, 15.0}) {
        k3.push_back({{x - 5, 0, 10}, {x, 0, 10}, 0});
        k3.push_back({{x, 0, 10}, {x, 0, 9}, 0});
        k3.push_back({{x, 0, 9}, {x, 0, 6}, 1});
        k3.push_back({{x, 0, 6}, {x, 0, 9}, 0});
        k3.push_back({{x, 0, 9}, {x, 0, 10}, 0});
    }
    // The five steps of a plain cycle are travel at the initial level, rapid to R, feed to depth,
    // rapid to R and return. The second step goes up here because R2 lies above the initial level
    // 0.
    const std::vector<Seg> g81 = {{{0, 0, 0}, {10, 0, 0}, 0},
                                  {{10, 0, 0}, {10, 0, 2}, 0},
                                  {{10, 0, 2}, {10, 0, -5}, 1},
                                  {{10, 0, -5}, {10, 0, 2}, 0},
                                  {{10, 0, 2}, {10, 0, 0}, 0}};
    std::vector<Seg> g81Twice = g81;
    g81Twice.insert(g81Twice.end(), {{{10, 0, 0}, {20, 0, 0}, 0},
                                     {{20, 0, 0}, {20, 0, 2}, 0},
                                     {{20, 0, 2}, {20, 0, -5}, 1},
                                     {{20, 0, -5}, {20, 0, 2}, 0},
                                     {{20, 0, 2}, {20, 0, 0}, 0}});
    std::vector<Seg> g81Repeat = g81;
    // The repeat drills the same absolute position again, so it has no travel move and the copy
    // starts at the second segment.
    g81Repeat.insert(g81Repeat.end(), g81.begin() + 1, g81.end());

    // G83 with R1, Z-5 and Q2 feeds to -1, -3 and -5. After each peck but the last it goes back to
    // R, then by rapid to 1 above the depth reached: 0 after -1, -2 after -3. G99 ends at R,
    // except for G87. K is truncated, and K0 produces nothing, not even a refusal for its peck.
    // Refused blocks report 1000 plus the cycle number; pecks of 0.0001 over a depth of 6 would
    // make 60000.
    runCases({
        {"G81 returns to the initial level", at0 + "G81 X10 Y0 Z-5 R2", g81, {{0, 0, 0}}, {}},
        {"G99 stays at the R level", at0 + "G99 G81 X10 Y0 Z-5 R2", {g81.begin(), g81.end() - 1}, {{0, 0, 0}}, {}},
        {"G87 returns to the initial level under G99",
         at0 + "G99 G87 X10 Y0 Z-5 R2",
         {g81[0], g81[1], g81[2], g81[3], g81[4]},
         {{0, 0, 0}},
         {}},
        {"G85 feeds out",
         at0 + "G85 X10 Z-5 R2",
         {g81[0], g81[1], g81[2], {{10, 0, -5}, {10, 0, 2}, 1}, g81[4]},
         {{0, 0, 0}},
         {}},
        {"G83 pecks with clearance",
         at10 + "G83 X0 Y0 Z-5 R1 Q2",
         {{{0, 0, 10}, {0, 0, 1}, 0},
          {{0, 0, 1}, {0, 0, -1}, 1},
          {{0, 0, -1}, {0, 0, 1}, 0},
          {{0, 0, 1}, {0, 0, 0}, 0},
          {{0, 0, 0}, {0, 0, -3}, 1},
          {{0, 0, -3}, {0, 0, 1}, 0},
          {{0, 0, 1}, {0, 0, -2}, 0},
          {{0, 0, -2}, {0, 0, -5}, 1},
          {{0, 0, -5}, {0, 0, 1}, 0},
          {{0, 0, 1}, {0, 0, 10}, 0}},
         {{0, 0, 10}},
         {}},
        {"G73 chip-break retracts",
         at10 + "G73 Z-1 R0 Q0.5",
         {{{0, 0, 10}, {0, 0, 0}, 0},
          {{0, 0, 0}, {0, 0, -0.5}, 1},
          {{0, 0, -0.5}, {0, 0, 0}, 0},
          {{0, 0, 0}, {0, 0, -1}, 1},
          {{0, 0, -1}, {0, 0, 0}, 0},
          {{0, 0, 0}, {0, 0, 10}, 0}},
         {{0, 0, 10}},
         {}},
        {"G91 K3 steps along", at10 + "G91 G81 X5 Z-3 R-1 K3", k3, {{0, 0, 10}}, {}},
        {"K2.7 drills twice", at0 + "G81 X10 Y0 Z-5 R2 K2.7", g81Repeat, {{0, 0, 0}}, {}},
        {"K0 does nothing", at0 + "G81 X10 Z-5 R2 K0", {}, {{0, 0, 0}}, {}},
        {"K0 drills no peck, so a vanishing one is no fault",
         at10 + "G83 Z-5 R1 Q0.0000000001 K0",
         {},
         {{0, 0, 10}},
         {}},
        {"F only does nothing", at0 + "G81 X10 Y0 Z-5 R2\nF200", g81, {{0, 0, 0}}, {}},
        {"next block drills the next hole", at0 + "G81 X10 Y0 Z-5 R2\nX20", g81Twice, {{0, 0, 0}}, {}},
        {"G80 ends the cycle",
         at0 + "G81 X10 Y0 Z-5 R2\nG80 X20",
         {g81[0], g81[1], g81[2], g81[3], g81[4], {{10, 0, 0}, {20, 0, 0}, 0}},
         {{0, 0, 0}},
         {}},
        {"G80 and a cycle word in one line take a new initial level",
         at10 + "G81 X10 Y0 Z-5 R2\nG80 G81 X20 Z-5 R2",
         {{{0, 0, 10}, {10, 0, 10}, 0},
          {{10, 0, 10}, {10, 0, 2}, 0},
          {{10, 0, 2}, {10, 0, -5}, 1},
          {{10, 0, -5}, {10, 0, 2}, 0},
          {{10, 0, 2}, {10, 0, 10}, 0},
          {{10, 0, 10}, {20, 0, 10}, 0},
          {{20, 0, 10}, {20, 0, 2}, 0},
          {{20, 0, 2}, {20, 0, -5}, 1},
          {{20, 0, -5}, {20, 0, 2}, 0},
          {{20, 0, 2}, {20, 0, 10}, 0}},
         {{0, 0, 10}},
         {}},
        {"G18 drills along Y",
         at0 + "G18 G81 X5 Z3 Y-4 R1",
         {{{0, 0, 0}, {5, 0, 3}, 0},
          {{5, 0, 3}, {5, 1, 3}, 0},
          {{5, 1, 3}, {5, -4, 3}, 1},
          {{5, -4, 3}, {5, 1, 3}, 0},
          {{5, 1, 3}, {5, 0, 3}, 0}},
         {{0, 0, 0}},
         {}},
        {"G19 drills along X",
         at0 + "G19 G81 Y5 Z3 X-4 R1",
         {{{0, 0, 0}, {0, 5, 3}, 0},
          {{0, 5, 3}, {1, 5, 3}, 0},
          {{1, 5, 3}, {-4, 5, 3}, 1},
          {{-4, 5, 3}, {1, 5, 3}, 0},
          {{1, 5, 3}, {0, 5, 3}, 0}},
         {{0, 0, 0}},
         {}},
        {"first hole only positions", "G81 X10 Y0 Z-5 R2", {g81[1], g81[2], g81[3], g81[4]}, {{10, 0, 0}}, {}},
        // Blocks a cycle cannot drill are skipped and reported; the read goes on.
        {"vanishing peck",
         at10 + "G83 Z-5 R1 Q0.0000000001\nG80\nG1 X1",
         {{{0, 0, 10}, {1, 0, 10}, 1}},
         {{0, 0, 10}},
         {{3, 1083}}},
        {"too many pecks",
         at10 + "G73 Z-5 R1 Q0.0001\nG80\nG1 X1",
         {{{0, 0, 10}, {1, 0, 10}, 1}},
         {{0, 0, 10}},
         {{3, 1073}}},
        {"K above 10000", at0 + "G81 X10 Z-5 R2 K10001", {}, {{0, 0, 0}}, {{3, 1081}}},
        {"K far beyond int", at0 + "G81 X10 Z-5 R2 K100000000000000000000", {}, {{0, 0, 0}}, {{3, 1081}}},
    });
}

TEST(GcodeCycles, DwellAddsToTheBottomMove)
{
    Load l = load(origin + "F600\nG82 X0 Z-10 R0 P500");
    // At 600 per minute the 10 down take 1 s, and P500 adds 0.5 s to that same segment; the rapid
    // back adds 0.06 s. The tool is already over the hole and at R, and steps of zero length make
    // no segment.
    expectPath(*l.view, {{{0, 0, 0}, {0, 0, -10}, 1}, {{0, 0, -10}, {0, 0, 0}, 0}});
    EXPECT_FLOAT_EQ(l.view->path.cumulativeTimes[0], 1.5f);
    EXPECT_FLOAT_EQ(l.view->path.cumulativeTimes[1], 1.56f);
}

TEST(GcodeCycles, ManyPecksStillDrill)
{
    // From R1 to Z-4 is a depth of 5, which makes 5000 pecks of 0.001. That many are still
    // accepted.
    Load l = load("G0 X0 Y0 Z10\nG83 Z-4 R1 Q0.001");
    EXPECT_TRUE(l.view->path.diagnostics.empty());
    // 5000 pecks: a feed per peck and two rapids between pecks, plus approach, retract and return.
    // The first thousand approaches fall on the R level itself and make no segment.
    EXPECT_EQ(l.view->path.sourceIds.size(), 5000u + 4999u + 4000u + 3u);
}

namespace {

Load loadCompensated(const std::string& text, double radius)
{
    Load l;
    l.rc = tp_set_gcode(l.view.get(), text.data(), text.size(), 0, 0, 0, radius, &l.summary);
    return l;
}

std::vector<Seg> quarterCorner(P3 corner, double radius, double fromAngle, double sweep, int n)
{
    std::vector<Seg> segs;
    // The first chord begins on the circle at fromAngle; the sign of sweep sets the direction. All
    // chords are expected as feeds.
    P3 prev{corner.x + radius * std::cos(fromAngle), corner.y + radius * std::sin(fromAngle), corner.z};
    for (int i = 1; i <= n; ++i) {
        const double a = fromAngle + sweep * i / n;
        const P3 q{corner.x + radius * std::cos(a), corner.y + radius * std::sin(a), corner.z};
        segs.push_back({prev, q, 1});
        prev = q;
    }
    return segs;
}

} // namespace

TEST(GcodeCompensation, CornersLeadsAndPlanes)
{
    const double pi = std::numbers::pi;
    // With G42 the tool runs 2 to the right of travel, at Y-2. The left turn at (20, 0) leaves a
    // gap, closed by an arc about that corner from (20, -2) to (22, 0) in 9 steps of 10 degrees.
    std::vector<Seg> outside = {{{0, 0, 0}, {10, -2, 0}, 1}, {{10, -2, 0}, {20, -2, 0}, 1}};
    for (const Seg& s : quarterCorner({20, 0, 0}, 2, -pi / 2, pi / 2, 9))
        outside.push_back(s);
    outside.push_back({{22, 0, 0}, {22, 10, 0}, 1});

    struct Case {
        const char* name;
        std::string text;
        double radius;
        std::vector<Seg> segs;
    };
    // An inside corner shortens both offset lines to their crossing: Y2 and X18 meet at (18, 2).
    // The leads run between a programmed point and an offset one, so G40 ends exactly at X-5.
    // After a reversal, a side change, a refused cycle or a tool change, the next move starts on
    // its own offset without a joining segment, and the path jumps, as from (10, 2) to (10, -2).
    const Case cases[] = {
        {"G41 lead-in, parallel join, inside corner",
         origin + "F600\nG41 G1 X10\nG1 X20\nG1 Y10",
         2,
         {{{0, 0, 0}, {10, 2, 0}, 1}, {{10, 2, 0}, {18, 2, 0}, 1}, {{18, 2, 0}, {18, 10, 0}, 1}}},
        {"G42 outside corner rounded about the programmed corner", origin + "F600\nG42 G1 X10\nG1 X20\nG1 Y10", 2,
         outside},
        {"G40 leads out to the programmed point",
         origin + "G41 G1 X10\nG40 G1 X-5",
         2,
         {{{0, 0, 0}, {10, 2, 0}, 1}, {{10, 2, 0}, {-5, 0, 0}, 1}}},
        {"radius 0: no offset and no lead",
         origin + "G41 G1 X10\nG1 X20",
         0,
         {{{0, 0, 0}, {10, 0, 0}, 1}, {{10, 0, 0}, {20, 0, 0}, 1}}},
        {"reversal jumps to the new offset start",
         origin + "G41 G1 X10\nG1 X5",
         2,
         {{{0, 0, 0}, {10, 2, 0}, 1}, {{10, -2, 0}, {5, -2, 0}, 1}}},
        {"side change without G40 starts on its own offset",
         origin + "G41 G1 X10\nG42 G1 X20",
         2,
         {{{0, 0, 0}, {10, 2, 0}, 1}, {{10, -2, 0}, {20, -2, 0}, 1}}},
        // The refused cycle block still ends the chain: the next move starts on its own offset, no corner.
        {"refused cycle block breaks the chain",
         origin + "G41 G1 X10\nG1 X20\nG81 Z-5 R1 K20000\nG1 Y10",
         2,
         {{{0, 0, 0}, {10, 2, 0}, 1}, {{10, 2, 0}, {20, 2, 0}, 1}, {{18, 0, 0}, {18, 10, 0}, 1}}},
        {"positioning breaks the chain",
         origin + "G41 G1 X10\nM6\nG0 X0 Y5 Z0\nG1 X10",
         2,
         {{{0, 0, 0}, {10, 2, 0}, 1}, {{0, 7, 0}, {10, 7, 0}, 1}}},
        // Offsets follow n = (-dg, df) in the plane's (first, second) axes: G18 is (X, Z), G19 is (Y, Z).
        {"G18 offsets toward +Z for travel along +X", origin + "G18 G41 G1 X10", 2, {{{0, 0, 0}, {10, 0, 2}, 1}}},
        {"G19 offsets toward +Z for travel along +Y", origin + "G19 G41 G1 Y10", 2, {{{0, 0, 0}, {0, 10, 2}, 1}}},
        {"G17 G42 offsets toward -Y", origin + "G42 G1 X10", 2, {{{0, 0, 0}, {10, -2, 0}, 1}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Load l = loadCompensated(c.text, c.radius);
        expectPath(*l.view, c.segs);
    }
}

TEST(GcodeCompensation, InsideCornerTrimsTimeAndToolTotals)
{
    // The trimmed segment loses 2 of its 10 at feed 600: 0.2 s less; its tool loses 2 of cut length.
    Load l = loadCompensated("T1 M6\n" + origin + "F600\nG41 G1 X10\nG1 X20\nG1 Y10", 2);
    const ToolpathView& v = *l.view;
    ASSERT_EQ(v.path.cumulativeTimes.size(), 3u);
    // The lead-in runs slanted from (0, 0) to (10, 2), so it is longer than the programmed 10. The
    // two moves after it are each 8 long, 0.8 s at 10 per second.
    const double lead = std::hypot(10.0, 2.0) / 10.0;
    EXPECT_NEAR(v.path.cumulativeTimes[0], lead, 1e-5);
    EXPECT_NEAR(v.path.cumulativeTimes[1], lead + 0.8, 1e-5);
    EXPECT_NEAR(v.path.cumulativeTimes[2], lead + 1.6, 1e-5);
    ASSERT_EQ(v.path.tools.size(), 1u);
    EXPECT_NEAR(v.path.tools[0].seconds, lead + 1.6, 1e-6);
    EXPECT_NEAR(v.path.tools[0].cutLength, std::hypot(10.0, 2.0) + 16, 1e-5);
    EXPECT_EQ(v.path.pathSegments[1].compensation, 41);
}

TEST(GcodeCompensation, TrimUsesTheFeedTheTimeWasComputedWith)
{
    // A feed of 0.5 per minute is stored truncated to 0; the trim still uses 0.5: 2 less takes 240 s less.
    Load l = loadCompensated(origin + "F0.5\nG41 G1 X10\nG1 X20\nG1 Y10", 2);
    const ToolpathView& v = *l.view;
    ASSERT_EQ(v.path.cumulativeTimes.size(), 3u);
    // The stored feed cannot serve for the trim, since it would divide by 0. Cutting 10 down to 8
    // at 0.5 per minute leaves 960 s of 1200 s.
    EXPECT_EQ(v.path.pathSegments[1].feed, 0);
    const double lead = std::hypot(10.0, 2.0) / 0.5 * 60;
    EXPECT_NEAR(v.path.cumulativeTimes[1], lead + 8 / 0.5 * 60, 1e-2);
}

TEST(GcodeCompensation, ArcMarks)
{
    struct Case {
        const char* name;
        std::string text;
        size_t marks;
        double lastRadius;
    };
    // Compensation by 2 turns the programmed radius 10 into 12 on the outside of the arc and 8 on
    // the inside. In both inside cases the straight move meets the arc at an outside corner, whose
    // rounding adds a mark of its own. The spiral ends 11 from the centre after starting at 10, so
    // no single circle fits it.
    const Case cases[] = {
        {"uncompensated arc", origin + "G2 X20 I10", 1, 10},
        {"G41 clockwise arc runs outside", origin + "G41 G1 X10\nG2 X30 I10", 1, 12},
        {"G42 clockwise arc runs inside, after a rounded corner", origin + "G42 G1 X10\nG2 X30 I10", 2, 8},
        {"G41 counter-clockwise arc runs inside", origin + "G41 G1 X10\nG3 X30 I10", 2, 8},
        {"spiral gets none", origin + "G2 X21 I10", 0, 0},
        {"G18 arcs get none", origin + "G18 G2 X20 I10", 0, 0},
        {"G42 corner only", origin + "F600\nG42 G1 X10\nG1 X20\nG1 Y10", 1, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Load l = loadCompensated(c.text, 2);
        const ToolpathView& v = *l.view;
        ASSERT_EQ(v.path.arcMarks.size(), c.marks);
        if (c.marks == 0)
            continue;
        const ArcMark& m = v.path.arcMarks.back();
        EXPECT_NEAR(m.radius, c.lastRadius, 1e-9);
        EXPECT_LT(m.firstSegment, m.endSegment);
        EXPECT_LE(m.endSegment, v.path.sourceIds.size());
        // The marked segments lie on the circle (chord ends exactly, trimmed joins within the chord tolerance).
        for (uint64_t i = m.firstSegment; i < m.endSegment; ++i) {
            const P3 p = machine(v.path.pathVertices[2 * i + 1]);
            EXPECT_NEAR(std::hypot(p.x - m.centreX, p.y - m.centreY), m.radius, 0.03) << i;
        }
    }
    Load l = loadCompensated(origin + "F600\nG42 G1 X10\nG1 X20\nG1 Y10", 2);
    // A null output with capacity 0 asks only for the number of marks. The mark's range excludes
    // its end: segments 0 and 1 are straight, 2 to 10 are the nine corner steps, and 11 is the
    // move up to Y10.
    EXPECT_EQ(tp_arc_marks(l.view.get(), nullptr, nullptr, 0), 1u);
    const ArcMark& m = l.view->path.arcMarks[0];
    EXPECT_EQ(m.firstSegment, 2u);
    EXPECT_EQ(m.endSegment, 11u);
    EXPECT_DOUBLE_EQ(m.centreX, 20);
    EXPECT_DOUBLE_EQ(m.centreY, 0);
}

TEST(GcodeCompensation, RadiusChangesByLine)
{
    ViewPtr view = newView();
    const uint32_t lines[] = {3, 4};
    const double radii[] = {5, -1};
    tp_set_gcode_radii(view.get(), lines, radii, 2);
    const std::string text = origin + "G1 X5\nG41 G1 X10\nG40 G1 X20\nG41 G1 X30";
    ASSERT_EQ(tp_set_gcode(view.get(), text.data(), text.size(), 0, 0, 0, 2.0, nullptr), 1);
    // Line 3 compensates by 5; from line 4 on the default radius 2 is back.
    expectPath(*view, {{{0, 0, 0}, {5, 0, 0}, 1},
                       {{5, 0, 0}, {10, 5, 0}, 1},
                       {{10, 5, 0}, {20, 0, 0}, 1},
                       {{20, 0, 0}, {30, 2, 0}, 1}});
    EXPECT_TRUE(view->reader.radiusChanges.empty());
}

TEST(GcodeCompensation, ArcChordsJoinAtCorners)
{
    for (int side : {41, 42}) {
        SCOPED_TRACE(side);
        const std::string text = origin + "G" + std::to_string(side) + " G1 X10 Y0\nG2 X30 I10";
        Load l = loadCompensated(text, 2);
        const ToolpathView& v = *l.view;
        const double r = side == 41 ? 12 : 8;
        // G42 turns left from the lead-in with the tool on the right: an outside corner of 9 segments first.
        const size_t corner = side == 41 ? 0 : 9;
        size_t arcSegments = 0;
        for (size_t i = 0; i < v.path.sourceIds.size(); ++i) {
            if (v.path.sourceIds[i] != 3u)
                continue;
            if (arcSegments++ < corner)
                continue;
            const P3 e = machine(v.path.pathVertices[2 * i + 1]);
            EXPECT_NEAR(std::hypot(e.x - 20, e.y), r, 0.03) << i;
        }
        // 25 chords of the programmed half circle: outside joins add segments, inside joins trim.
        if (side == 41) {
            EXPECT_GT(arcSegments, 2 * 25u);
        } else {
            EXPECT_EQ(arcSegments, 25u + corner);
        }
    }
}

TEST(GcodeCompensation, SegmentBoundUndoesTheTrim)
{
    ViewPtr view = newView();
    const std::string text = origin + "F600\nG41 G1 X10\nG1 X20\nG1 Y10";
    // The third move would trim the second to X18 before the bound of 2 refuses it. The expected
    // path has X20 again, with the full 1 s for that move.
    gcodeInterpret(view->path, view->reader, text.data(), text.size(), 0, false, 2.0, 2);
    expectPath(*view, {{{0, 0, 0}, {10, 2, 0}, 1}, {{10, 2, 0}, {20, 2, 0}, 1}});
    EXPECT_NEAR(view->path.cumulativeTimes[1], std::hypot(10.0, 2.0) / 10 + 1, 1e-5);
    EXPECT_EQ(view->path.diagnostics.back().code, TP_DIAG_SEGMENT_LIMIT);
}

TEST(GcodeCompensation, OffsetsThatWouldNotBeFiniteSkipTheirBlock)
{
    // A compensation radius near the double limit puts the offset path out of number range: those blocks
    // are skipped, the uncompensated ones around them stay.
    const std::string text = origin + "F600\nG1 X5\nG41 G1 X10\nG40 G1 X20";
    Load l = loadCompensated(text, 1e300);
    ASSERT_EQ(l.rc, 1);
    // The skipped G41 block leaves the position at X5 and no offset point behind, so the G40 move
    // starts from (5, 0) like a plain feed.
    expectPath(*l.view, {{{0, 0, 0}, {5, 0, 0}, 1}, {{5, 0, 0}, {20, 0, 0}, 1}});
    expectDiagnostics(*l.view, {{4, TP_DIAG_NOT_FINITE}});
    EXPECT_EQ(velmo::test::pathFault(l.view->path), "");
}

TEST(GcodeReader, RandomTextsReadCleanly)
{
    // Word soup in the reader's alphabet, with compensation on: every read answers 1 and stays consistent.
    const char alphabet[] = "GGGXYZIJKRFQPKMTDN0123456789012345678901234567890..--+  ()\n\n\n;\r";
    std::mt19937 rng(2024);
    ViewPtr view = newView();
    for (int t = 0; t < 3000; ++t) {
        std::string text;
        const int length = 20 + static_cast<int>(rng() % 200);
        for (int i = 0; i < length; ++i)
            text.push_back(alphabet[rng() % (sizeof(alphabet) - 1)]);
        // The endings alternate so that each text, whatever its random part did, is followed by
        // either compensated arcs or peck cycles.
        text += t % 2 ? "\nG41 G1 X1 Y2\nG2 X3 I1\nG42 G3 Y1 R2\nG40 X0" : "\nG83 Z-1 R1 Q0.3 K2\nG73 Z-2 Q0.7";
        LoadSummary s{};
        // One view serves all reads without appending, so anything left over from an earlier text
        // would show up in the size checks.
        ASSERT_EQ(tp_set_gcode(view.get(), text.data(), text.size(), t % 256, t % 3 == 0, 0, 3.0, &s), 1) << text;
        const ToolpathView& v = *view;
        ASSERT_EQ(v.path.pathVertices.size(), 2 * v.path.sourceIds.size());
        ASSERT_EQ(v.path.pathSegments.size(), v.path.sourceIds.size());
        ASSERT_EQ(v.path.cumulativeTimes.size(), v.path.sourceIds.size());
        ASSERT_EQ(s.segmentsAdded, v.path.sourceIds.size());
        ASSERT_EQ(v.path.diagnostics.size(), s.diagnosticsAdded);
        for (const ArcMark& m : v.path.arcMarks)
            ASSERT_LE(m.endSegment, v.path.sourceIds.size());
        tp_unreadable_gcode_lines(text.data(), text.size(), nullptr, 0);
    }
}

TEST(GcodeReader, TextWithoutTerminatorIsReadToItsLengthOnly)
{
    // Exact-size heap buffers: any read past the end is caught by the address sanitizer build.
    for (const char* program : {"G0 X0 Y0 Z0\nG1 X12.5", "G0 X0 Y0 Z0\nT7 (D3", "G0 X0 Y0 Z0\nG2 X4 I2 ;", "M6"}) {
        SCOPED_TRACE(program);
        const std::vector<char> text(program, program + std::strlen(program));
        // make_unique allocates exactly the text's length and no terminator is added, so code that
        // relied on a closing zero would run off the buffer.
        const auto buffer = std::make_unique<char[]>(text.size());
        std::memcpy(buffer.get(), text.data(), text.size());
        ViewPtr view = newView();
        LoadSummary s{};
        ASSERT_EQ(tp_set_gcode(view.get(), buffer.get(), text.size(), 0, 0, 0, 1.0, &s), 1);
        EXPECT_EQ(s.linesRead, std::count(text.begin(), text.end(), '\n') + 1u);
        EXPECT_EQ(programHasM6(buffer.get(), text.size()), std::string(program) == "M6");
        tp_unreadable_gcode_line(buffer.get(), text.size());
    }
    ViewPtr view = newView();
    const auto one = std::make_unique<char[]>(1);
    one[0] = '5';
    // A digit without a letter does not make the read fail; the line is only named by the separate
    // check, which answers with its number, 1.
    EXPECT_EQ(tp_set_gcode(view.get(), one.get(), 1, 0, 0, 0, 0.0, nullptr), 1);
    EXPECT_EQ(tp_unreadable_gcode_line(one.get(), 1), 1);
}
