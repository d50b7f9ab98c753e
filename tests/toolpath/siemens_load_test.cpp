/*
 * Feeds Siemens programs through the C interface into a view and reads back segments, source line
 * numbers, load counts and diagnostics. Tests put text in with loadSiemens and fetch the stored
 * geometry with segments, whose coordinates are in the stored frame, not the machine's. Several
 * also ask tp_unreadable_siemens_line about the same text: it gives 0 for a program that can be
 * read, otherwise the line, counted from 1, where reading stops. The corpus tests take their
 * programs from the siemens folder under VELMO_CORPUS_DIR and skip when it is absent.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "testing/finite_path.h"
#include "view/toolpath_view.h"
#include "velmo_toolpath.h"

namespace {

// Owns one view for the length of a test, so the handle is destroyed even when an ASSERT leaves
// the test early. Hand on the handle, not the View: a copied View would destroy the same handle
// twice.
struct View {
    ToolpathView* handle = tp_create();
    ~View() { tp_destroy(handle); }
};

// Passes the length explicitly and returns the loader's result: 1 for a loaded program, 0 for a
// refused one.
int loadSiemens(ToolpathView* view, const std::string& text, LoadSummary* summary = nullptr, int append = 0)
{
    return tp_set_siemens(view, text.data(), text.size(), 0, 0, append, 0.0, summary);
}

std::vector<SegmentCoords> segments(ToolpathView* view, std::vector<uint32_t>* ids = nullptr)
{
    // The statistics only size the buffers. The copy then returns how many segments it wrote, and
    // coords is cut to that. If the statistics fail, the result is empty and ids keeps what the
    // caller had in it.
    PathStatistics stats{};
    if (!tp_statistics(view, 0, &stats))
        return {};
    std::vector<SegmentCoords> coords(static_cast<size_t>(stats.values[1]));
    std::vector<uint32_t> sourceIds(coords.size());
    coords.resize(tp_copy_segments(view, coords.data(), sourceIds.data(), coords.size()));
    if (ids)
        *ids = sourceIds;
    return coords;
}

// The Siemens examples as one program: block numbers, R parameters, expressions, CR, comments,
// dropped words and calls, and a program end after which nothing is read.
const char* const examples = "%_N_EXAMPLE_MPF\r\n"               // 1
                             "; a comment line\r\n"              // 2
                             "N10 G0 X0 Y0 Z5\r\n"               // 3: start point (first move)
                             "R1=2\r\n"                          // 4
                             "N20 G1 X=R1*3 Z=(R1 + 1) F200\r\n" // 5: (6, 0, 3)
                             "msg(\"roughing\")\r\n"             // 6
                             "STOPRE ; wait\r\n"                 // 7
                             "G1 X10 Y-2.5\r\n"                  // 8: (10, -2.5, 3)
                             "G2 X10 Y7.5 CR=5\r\n"              // 9: half circle
                             "M30\r\n"                           // 10
                             "this line is never read\r\n";

TEST(SiemensLoad, ExamplesLoadWithSiemensLineNumbers)
{
    View view;
    LoadSummary summary{};
    ASSERT_EQ(loadSiemens(view.handle, examples, &summary), 1);
    EXPECT_EQ(tp_unreadable_siemens_line(examples, std::strlen(examples)), 0);

    std::vector<uint32_t> ids;
    const std::vector<SegmentCoords> coords = segments(view.handle, &ids);
    // Two straight moves and at least two arc chords. This has to stop the test, since the checks
    // below index into the vector.
    ASSERT_GE(coords.size(), 4u);
    // Stored frame: machine (x, y, z) is (x, z, -y).
    EXPECT_FLOAT_EQ(coords[0].end[0], 6.0f);
    EXPECT_FLOAT_EQ(coords[0].end[1], 3.0f);
    EXPECT_FLOAT_EQ(coords[0].end[2], 0.0f);
    EXPECT_EQ(ids[0], 5u);
    EXPECT_FLOAT_EQ(coords[1].end[0], 10.0f);
    EXPECT_FLOAT_EQ(coords[1].end[2], 2.5f);
    EXPECT_EQ(ids[1], 8u);
    // The arc's chords all come from line 9 and end at (10, 7.5) on a circle of radius 5 about (10, 2.5).
    for (size_t i = 2; i < coords.size(); ++i) {
        EXPECT_EQ(ids[i], 9u);
        // Undoes the stored frame: machine y is the negated third coordinate. The arc runs from
        // (10, -2.5) to (10, 7.5), a chord of 10, twice the radius, so its centre is the midpoint
        // (10, 2.5). At the end point dx is 0 and dy is 7.5 - 2.5 = 5.
        const double dx = coords[i].end[0] - 10.0, dy = -coords[i].end[2] - 2.5;
        EXPECT_NEAR(std::hypot(dx, dy), 5.0, 1e-4);
    }
    EXPECT_NEAR(coords.back().end[0], 10.0f, 1e-4);
    EXPECT_NEAR(coords.back().end[2], -7.5f, 1e-4);
    EXPECT_EQ(summary.segmentsAdded, coords.size());
}

TEST(SiemensLoad, RefusedProgramLeavesViewAndSummaryAsTheyWere)
{
    View view;
    // Gives the view two segments that each refused load below must leave alone.
    ASSERT_EQ(loadSiemens(view.handle, "G0 X0 Y0 Z0\nG1 X5 F100\nG1 X10\n"), 1);
    const std::vector<SegmentCoords> before = segments(view.handle);

    struct Case {
        const char* text;
        int32_t line;
    };
    // In the last case R9 was never assigned and reads as 0, so the division is refused. The G81
    // case gets through the translator and is refused by the step after it, yet the reported line
    // is still the one in the Siemens text.
    const Case cases[] = {
        {"G0 X0 Y0 Z0\nG1X5\n", 2},              // the translator refuses
        {"G0 X0 Y0 Z0\nG1 X1\nG81 Z-5 R1\n", 3}, // translated, but a cycle is not read in Siemens mode
        {"G0 X0\nG4 P500\n", 2},                 // G4 and P outside a cycle
        {"G1 X=5/R9\n", 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        // Sevens instead of zeros, so that a refused load that merely cleared the summary would be
        // noticed too.
        LoadSummary summary{7, 7, 7, 7};
        EXPECT_EQ(loadSiemens(view.handle, c.text, &summary), 0);
        EXPECT_EQ(summary.linesRead, 7u);
        EXPECT_EQ(summary.diagnosticsAdded, 7u);
        EXPECT_EQ(tp_unreadable_siemens_line(c.text, std::strlen(c.text)), c.line);
        const std::vector<SegmentCoords> after = segments(view.handle);
        // Must hold before the memcmp, which reads after.size() segments from both vectors.
        ASSERT_EQ(after.size(), before.size());
        EXPECT_EQ(std::memcmp(after.data(), before.data(), after.size() * sizeof(SegmentCoords)), 0);
    }
}

// The same text is judged differently by the two checks: M98 passes the Siemens one and is
// reported by the G-code one.
TEST(SiemensLoad, SubprogramCallsPassTheSiemensCheck)
{
    EXPECT_EQ(tp_unreadable_siemens_line("M98\n", 4), 0);
    EXPECT_NE(tp_unreadable_gcode_line("M98\n", 4), 0);
}

TEST(SiemensLoad, NullArguments)
{
    View view;
    EXPECT_EQ(tp_set_siemens(view.handle, nullptr, 10, 0, 0, 0, 0.0, nullptr), 0);
    // For null text the check reports no unreadable line although the load above refuses it, so a
    // 0 here does not by itself promise a load.
    EXPECT_EQ(tp_unreadable_siemens_line(nullptr, 10), 0);
    EXPECT_EQ(loadSiemens(nullptr, "G0 X1\n"), 0);
    // A program without any motion is a successful load that leaves no segments, which is
    // different from a refusal.
    EXPECT_EQ(loadSiemens(view.handle, "; comments only\n; nothing else\n"), 1);
    EXPECT_TRUE(segments(view.handle).empty());
}

TEST(SiemensLoad, CorpusProgramsLoadOrAreRefusedAtALine)
{
    const std::filesystem::path dir = std::filesystem::path(VELMO_CORPUS_DIR) / "siemens";
    if (!std::filesystem::exists(dir))
        GTEST_SKIP() << "no corpus at " << dir;
    int files = 0;
    for (const auto& entry : std::filesystem::directory_iterator(dir)) {
        if (entry.path().extension() != ".mpf")
            continue;
        ++files;
        // Binary mode keeps carriage returns and byte counts as they are in the file on every
        // platform.
        std::ifstream in(entry.path(), std::ios::binary);
        std::stringstream buffer;
        buffer << in.rdbuf();
        const std::string text = buffer.str();
        SCOPED_TRACE(entry.path().filename().string());
        View view;
        const int32_t line = tp_unreadable_siemens_line(text.data(), text.size());
        const int loaded = loadSiemens(view.handle, text);
        EXPECT_EQ(loaded, line == 0 ? 1 : 0);
        if (line > 0) {
            // The last line may lack a newline, so a text with three newlines can have a fourth
            // line.
            EXPECT_LE(line, std::count(text.begin(), text.end(), '\n') + 1);
        }
    }
    // Fails when the folder exists but holds no .mpf file, where the loop would otherwise have
    // checked nothing.
    EXPECT_GT(files, 0);
}

TEST(SiemensLoad, CorpusRefusalsNameTheFirstConstructOutsideTheDialect)
{
    struct Case {
        const char* file;
        int32_t line; // what stands there
    };
    // The numbers are tied to the corpus files: adding or removing a line above the construct
    // changes what is expected here.
    const Case cases[] = {
        {"cead_actual_position.mpf", 4}, // DEF REAL ...
        {"cead_edge_cases.mpf", 18},     // A=0.0: A is not assignable
        {"cead_flatten_demo.mpf", 10},   // BSPLINE
        {"cead_goto.mpf", 2},            // R1=30 R2=10: one assignment per line
        {"cead_loop.mpf", 1},            // DEF REAL ...
        {"cead_trans_ic.mpf", 8},        // DEF REAL OFFSET
        {"cead_trans_reset.mpf", 6},     // TRANS X100 Y20
    };
    for (const Case& c : cases) {
        const std::filesystem::path file = std::filesystem::path(VELMO_CORPUS_DIR) / "siemens" / c.file;
        // The first file that is missing ends the whole test as skipped, so the entries after it
        // are not looked at.
        if (!std::filesystem::exists(file))
            GTEST_SKIP() << "no corpus";
        std::ifstream in(file, std::ios::binary);
        std::stringstream buffer;
        buffer << in.rdbuf();
        const std::string text = buffer.str();
        EXPECT_EQ(tp_unreadable_siemens_line(text.data(), text.size()), c.line) << c.file;
    }
}

TEST(SiemensLoad, ArcProgramFromTheCorpusReachesItsEndPoints)
{
    const std::filesystem::path file = std::filesystem::path(VELMO_CORPUS_DIR) / "siemens" / "cead_arc.mpf";
    if (!std::filesystem::exists(file))
        GTEST_SKIP() << "no corpus";
    std::ifstream in(file, std::ios::binary);
    std::stringstream buffer;
    buffer << in.rdbuf();
    View view;
    ASSERT_EQ(loadSiemens(view.handle, buffer.str()), 1);
    const std::vector<SegmentCoords> coords = segments(view.handle);
    ASSERT_FALSE(coords.empty());
    // The last block, G2 X100 Y60 CR=20 from (60, 60), ends at machine (100, 60, 10).
    EXPECT_NEAR(coords.back().end[0], 100.0f, 1e-3);
    // Machine z 10 is stored second and machine y 60 third with its sign turned. From X60 to X100
    // is 40, twice CR, so this block is a half circle too.
    EXPECT_NEAR(coords.back().end[1], 10.0f, 1e-3);
    EXPECT_NEAR(coords.back().end[2], -60.0f, 1e-3);
}

TEST(SiemensLoad, ArcsWithTinyOrHugeRadiiStoreOnlyFiniteValues)
{
    // CR is written as R with six decimals: a tiny radius becomes R0, a huge one a 301-digit R. Neither
    // arc can be built; each is drawn as its straight chord, and nothing the load stores is infinite or NaN.
    const std::string huge = "1" + std::string(300, '0');
    const std::string text = "G0 X0 Y0 Z0\n" // 1
                             "G1 X10 F100\n" // 2
                             "G2 X20 Y0 CR=" +
                             huge + "\n" +                             // 3
                             "G2 X30 Y0 CR=0.0000000000001\n"          // 4
                             "G3 X30 Y0.0000001 CR=-0.0000000000001\n" // 5
                             "R1=" +
                             huge + "\nG2 X40 Y0 CR=R1*10000\n" + // 6, 7
                             "G1 Y5\n"                            // 8
                             "M30\n";
    View view;
    LoadSummary summary{};
    ASSERT_EQ(loadSiemens(view.handle, text, &summary), 1);
    EXPECT_EQ(velmo::test::pathFault(view.handle->path), "");
    std::vector<uint32_t> ids;
    const std::vector<SegmentCoords> coords = segments(view.handle, &ids);
    ASSERT_EQ(coords.size(), 6u);
    // Stored frame again: the final Y5 appears as -5 in the third place.
    const float ends[6][3] = {{10, 0, 0}, {20, 0, 0}, {30, 0, 0}, {30, 0, -0.0000001f}, {40, 0, 0}, {40, 0, -5}};
    for (size_t i = 0; i < coords.size(); ++i)
        for (int k = 0; k < 3; ++k) {
            EXPECT_TRUE(std::isfinite(coords[i].start[k]));
            EXPECT_NEAR(coords[i].end[k], ends[i][k], 1e-5) << i;
        }
    ASSERT_EQ(tp_diagnostic_count(view.handle), 4u);
    // Only the four arcs leave a diagnostic, in program order, each with its own source line as
    // the id.
    const uint32_t lines[] = {3, 4, 5, 7};
    for (uint64_t i = 0; i < 4; ++i) {
        uint32_t id = 0;
        int32_t code = 0;
        ASSERT_EQ(tp_diagnostic(view.handle, i, &id, &code), 1);
        EXPECT_EQ(id, lines[i]);
        EXPECT_EQ(code, TP_DIAG_ARC_NOT_BUILT);
    }
    float bounds[6];
    tp_bounds(view.handle, bounds);
    for (const float b : bounds)
        EXPECT_TRUE(std::isfinite(b));
}

} // namespace
