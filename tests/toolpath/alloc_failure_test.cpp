// Allocation failure inside every toolpath load: whichever allocation fails, the load answers 0 and
// the view reads back exactly as before; the sweep ends with the load succeeding.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "testing/alloc_sweep.h"
#include "velmo_toolpath.h"
#include "view/toolpath_view.h"

namespace {

using velmo::test::allocationFailuresAvailable;
using velmo::test::sweepAllocationFailures;

// Everything the host can read back of a view, and the draw lists and flags behind the frame, as bytes.
class ReadBack {
public:
    // Takes the whole snapshot at once into its own bytes, so it stays valid after the view
    // changes or is destroyed.
    explicit ReadBack(ToolpathView* v) { read(v); }
    bool operator==(const ReadBack& other) const { return bytes_ == other.bytes_; }
    std::size_t size() const { return bytes_.size(); }

private:
    // Copies the object representation, so T must be plain data without padding: padding bytes may
    // differ between equal values and would make two equal views compare as different.
    template <class T>
    void put(const T& value)
    {
        const auto* p = reinterpret_cast<const unsigned char*>(&value);
        bytes_.insert(bytes_.end(), p, p + sizeof(T));
    }
    template <class T>
    void putList(const std::vector<T>& list)
    {
        // The length goes first so that elements cannot shift between neighbouring lists
        // unnoticed: {1}, {2, 3} and {1, 2}, {3} hold the same elements but give different bytes.
        put(list.size());
        const auto* p = reinterpret_cast<const unsigned char*>(list.data());
        bytes_.insert(bytes_.end(), p, p + list.size() * sizeof(T));
    }
    // The terminator is stored too, which keeps the texts "ab", "c" apart from "a", "bc".
    void putText(const char* text) { bytes_.insert(bytes_.end(), text, text + std::strlen(text) + 1); }

    void read(ToolpathView* v)
    {
        // Each buffer has one zeroed entry more than the call should fill; distances has n + 2
        // because n segments have n + 1 distances. The whole buffers are compared, so the spare
        // entry has to match as well, and data() is not null even for an empty path.
        const std::uint64_t n = v->path.sourceIds.size();
        std::vector<SegmentCoords> coords(n + 1);
        std::vector<ToolAxisRecord> axes(n + 1);
        std::vector<std::uint32_t> ids(n + 1), hashes(n + 1);
        std::vector<std::int32_t> kinds(n + 1);
        std::vector<float> feeds(n + 1);
        std::vector<double> distances(n + 2);
        put(tp_copy_program(v, coords.data(), axes.data(), ids.data(), kinds.data(), hashes.data(), feeds.data(),
                            distances.data(), n));
        putList(coords);
        putList(axes);
        putList(ids);
        putList(kinds);
        putList(hashes);
        putList(feeds);
        putList(distances);
        put(tp_copy_segments(v, coords.data(), ids.data(), n));
        float bounds[6];
        tp_bounds(v, bounds);
        put(bounds);
        for (int visibleOnly = 0; visibleOnly < 2; ++visibleOnly) {
            // Zeroed so that fields the call leaves alone have the same bytes in both snapshots.
            PathStatistics stats{};
            put(tp_statistics(v, visibleOnly, &stats));
            put(stats);
        }
        put(tp_total_length(v));
        const std::uint64_t tools = tp_tool_count(v);
        put(tools);
        for (std::uint64_t i = 0; i < tools; ++i) {
            // Fresh buffers for each tool: nothing carries over from the one before, and putText
            // finds a terminator even if nothing was written.
            char name[64] = {};
            char description[256] = {};
            double diameter = 0.0;
            put(tp_tool_info(v, i, name, sizeof name, description, sizeof description, &diameter));
            putText(name);
            putText(description);
            put(diameter);
            double metrics[2] = {};
            put(tp_tool_metrics(v, i, metrics));
            put(metrics);
        }
        const std::uint64_t diagnostics = tp_diagnostic_count(v);
        put(diagnostics);
        for (std::uint64_t i = 0; i < diagnostics; ++i) {
            std::uint32_t id = 0;
            std::int32_t code = 0;
            put(tp_diagnostic(v, i, &id, &code));
            put(id);
            put(code);
        }
        const std::uint64_t ranges = tp_skipped_range_count(v);
        put(ranges);
        for (std::uint64_t i = 0; i < ranges; ++i) {
            std::uint32_t first = 0, last = 0;
            put(tp_skipped_range(v, i, &first, &last));
            put(first);
            put(last);
        }
        // Flat storage for up to 64 marks, two integers and three doubles each; the casts below
        // present it as rows. Unused rows stay zero and are compared along with the rest.
        std::vector<std::uint64_t> arcSegments(2 * 64);
        std::vector<double> arcGeometry(3 * 64);
        put(tp_arc_marks(v, reinterpret_cast<std::uint64_t(*)[2]>(arcSegments.data()),
                         reinterpret_cast<double(*)[3]>(arcGeometry.data()), 64));
        putList(arcSegments);
        putList(arcGeometry);
        float range[3] = {};
        put(tp_cutting_z_range(v, range));
        put(tp_path_color_scale(v, range));
        put(range);
        std::uint64_t playback[5] = {};
        put(tp_playback_view_ranges(v, playback));
        put(playback);
        put(tp_visible_segments(v));
        put(tp_highlight_segments(v));
        put(tp_direction_arrow_count(v));

        // What the frame draws and the flags that tell it to upload again.
        const PathData& p = v->path;
        putList(p.pathVertices);
        putList(p.segmentColors);
        putList(p.cumulativeTimes);
        putList(p.startPoints);
        putList(p.blockEnds);
        putList(p.skippedIds);
        put(p.toolChangeCount);
        const PathDrawLists& d = v->drawn;
        putList(d.visiblePairs);
        putList(d.highlightVertices);
        putList(d.segmentVisible);
        putList(d.drawnPrefix);
        putList(d.playbackPartials);
        putList(d.visibleBlockEnds);
        putList(d.jobStarts);
        // The flags count as state too: a failed load that restored the lists but left a flag
        // flipped would change what the next frame does.
        put(d.pathFiltered);
        put(d.jobStartsStale);
        put(d.pathVerticesDirty);
        put(d.highlightDirty);
        put(d.playbackPartialsDirty);
        put(d.pickGridDirty);
        for (const RadiusChange& change : v->reader.radiusChanges) { // field by field: the record has padding
            put(change.line);
            put(change.radius);
        }
        put(v->reader.toolRule.enabled);
    }

    std::vector<unsigned char> bytes_;
};

// Two tools, several feeds and an arc, so the old view has something to lose in its tool list,
// colours and segments.
const std::string kOldProgram = "(T1 D6 FLAT)\nT1 M6\nG0 X0 Y0 Z5\nG1 Z-1 F300\nG1 X10\nG2 X20 Y0 I5 J0\n"
                                "G51 X3\nG0 Z5\nT2 M6\nG1 X30 Y4 Z-2 F500\n";

// A view holding an older program, filtered, highlighted and played back part of the way.
ToolpathView* viewWithOldProgram()
{
    // The caller owns the view and must destroy it. The load comes first, as the settings after it
    // act on its segments. It is checked with EXPECT because ASSERT cannot be used in a function
    // that returns a value.
    ToolpathView* v = tp_create();
    EXPECT_EQ(tp_set_gcode(v, kOldProgram.data(), kOldProgram.size(), 1, 0, 0, 0.0, nullptr), 1);
    // Each id holds 1 above the low 24 bits and 5 or 6 within them, the same packing as in the
    // segment test further down.
    const std::uint32_t highlight[2] = {(1u << 24) | 5u, (1u << 24) | 6u};
    tp_set_highlight_sources(v, highlight, 2);
    tp_set_motion_visibility(v, 0, 1, 1);
    tp_set_playback_view(v, 1, 12.5, 0.0);
    const std::uint32_t lines[1] = {2};
    const double radii[1] = {1.5};
    tp_set_gcode_radii(v, lines, radii, 1);
    tp_set_view_options(v, 1, 1, 1);
    return v;
}

// Sweeps every allocation of one load on a view with the older program. After each failed attempt
// the view reads back exactly as before; an attempt that absorbed the failure left the view exactly
// as a load without any failure does.
template <class Load>
void sweepLoad(Load&& load, std::uint64_t expectedSegments)
{
    // One load without any failure yields both snapshots that each attempt is later compared with.
    ToolpathView* reference = viewWithOldProgram();
    const ReadBack before(reference);
    ASSERT_EQ(load(reference), 1);
    const ReadBack after(reference);
    tp_destroy(reference);
    // If the load changed nothing, a kept view and a loaded one would look alike and the sweep
    // would prove nothing.
    ASSERT_FALSE(after == before);

    ToolpathView* v = nullptr;
    const auto sweep = sweepAllocationFailures(
        [&] {
            // Every attempt starts from a new view, so damage from one cannot hide or cause a
            // mismatch in the next. On the first round v is still null.
            tp_destroy(v);
            v = viewWithOldProgram();
        },
        [&] { return load(v) != 0; },
        [&](std::uint64_t n, bool succeeded) {
            // The load's own answer picks the snapshot: success must show the complete new state,
            // failure the complete old one, and a mixture matches neither.
            EXPECT_TRUE(ReadBack(v) == (succeeded ? after : before)) << "allocation " << n;
        },
        [&](bool succeeded) {
            EXPECT_TRUE(succeeded);
            EXPECT_TRUE(ReadBack(v) == after);
        });
    EXPECT_TRUE(sweep.completed);
    // Guards against a sweep that ended almost at once because hardly any allocation was made to
    // fail.
    EXPECT_GT(sweep.failedAttempts, 5u);
    // v still holds the view of the last, successful attempt. A path of 40 segments must have 80
    // vertex entries, two per segment, and 41 distances, as both ends count.
    EXPECT_EQ(v->path.sourceIds.size(), expectedSegments);
    EXPECT_EQ(v->path.pathVertices.size(), 2 * expectedSegments);
    EXPECT_EQ(v->path.pathDistances.size(), expectedSegments + 1);
    tp_destroy(v);
}

class AllocationFailure : public ::testing::Test {
protected:
    // Skipping in SetUp keeps the test body from running, so the tests below need no check of
    // their own.
    void SetUp() override
    {
        if (!allocationFailuresAvailable())
            GTEST_SKIP() << "the sanitizer runtime owns operator new";
    }
};

// Differs from the old program in its tool and adds radius compensation, an arc given by its
// radius and a drilling cycle used at two positions, which takes the load through more of the
// reader.
const std::string kNewProgram = "(T3 R2 BALL)\nT3 M6\nG0 X0 Y0 Z5\nG1 Z-1 F200\nG41 D3 G1 X10 Y0\nG1 X10 Y10\n"
                                "G3 X0 Y10 R5\nG40 G1 X0 Y0\nG81 X5 Y5 Z-3 R1\nX6\nG80\nG52 X1\nG0 Z10\n";

TEST_F(AllocationFailure, GcodeLoadKeepsTheOldViewWhateverAllocationFails)
{
    // Counted with a plain load into an empty view instead of being written down, so the number
    // follows the reader when arcs or cycles are split differently.
    const std::uint64_t expected = [] {
        ToolpathView* v = tp_create();
        tp_set_gcode(v, kNewProgram.data(), kNewProgram.size(), 2, 0, 0, 2.0, nullptr);
        const std::uint64_t n = v->path.sourceIds.size();
        tp_destroy(v);
        return n;
    }();
    // Makes sure the program was really read; a nearly empty path would make the sweep pointless.
    ASSERT_GT(expected, 10u);
    sweepLoad(
        [](ToolpathView* v) {
            return tp_set_gcode(v, kNewProgram.data(), kNewProgram.size(), 2, 0, 0, 2.0, nullptr);
        },
        expected);
}

TEST_F(AllocationFailure, GcodeAppendKeepsTheOldViewWhateverAllocationFails)
{
    // The probe starts from the old program, because an append keeps those segments and the
    // expected count has to include them.
    ToolpathView* probe = viewWithOldProgram();
    const std::uint64_t old = probe->path.sourceIds.size();
    ASSERT_EQ(tp_set_gcode(probe, kNewProgram.data(), kNewProgram.size(), 2, 0, 1, 2.0, nullptr), 1);
    const std::uint64_t expected = probe->path.sourceIds.size();
    tp_destroy(probe);
    ASSERT_GT(expected, old);
    sweepLoad(
        [](ToolpathView* v) {
            // The 1 before the last number asks for an append; the test above passes 0 there and
            // replaces the path.
            return tp_set_gcode(v, kNewProgram.data(), kNewProgram.size(), 2, 0, 1, 2.0, nullptr);
        },
        expected);
}

TEST_F(AllocationFailure, SiemensLoadKeepsTheOldViewWhateverAllocationFails)
{
    // Covers an arc given by CR= and a parameter: with R1 = 4, block N60 moves to X4 Y8.
    const std::string text = "N10 G90 G0 X0 Y0 Z5\nN20 G1 Z-1 F300\nN30 G1 X10 Y5\nN40 G2 X20 Y5 CR=5\n"
                             "N50 R1=4\nN60 G1 X=R1 Y=R1*2\nN70 M30\n";
    ToolpathView* probe = tp_create();
    ASSERT_EQ(tp_set_siemens(probe, text.data(), text.size(), 3, 0, 0, 0.0, nullptr), 1);
    const std::uint64_t expected = probe->path.sourceIds.size();
    tp_destroy(probe);
    // Five blocks move the tool, N10 to N40 and N60, so fewer than five segments means that some
    // were dropped.
    ASSERT_GT(expected, 4u);
    sweepLoad([&](ToolpathView* v) { return tp_set_siemens(v, text.data(), text.size(), 3, 0, 0, 0.0, nullptr); },
              expected);
}

// A slot outline: two straight sides joined by two half circles of radius 5, one given by its
// centre and one by its radius.
const std::string kHeidenhainPocket = "BEGIN PGM POCKET MM\nBLK FORM 0.1 Z X+0 Y+0 Z-20\nTOOL CALL 1 Z S3000 F500\n"
                                      "L X+0 Y+0 Z+10 R0 FMAX\nL Z-2 F100\nL X+10 F200\nCC X+10 Y+5\n"
                                      "C X+10 Y+10 DR+\nL X+0\nCR X+0 Y+0 R+5 DR+\nEND PGM POCKET MM\n";

TEST_F(AllocationFailure, HeidenhainLoadKeepsTheOldViewWhateverAllocationFails)
{
    const NamespaceSection section{1, 11, 2};
    // The expected 39 counts segments, not lines. Only six lines move the tool, and the arcs are
    // stored as straight pieces, so a change in how finely arcs are split changes this number.
    sweepLoad(
        [&](ToolpathView* v) {
            return tp_set_heidenhain(v, kHeidenhainPocket.data(), kHeidenhainPocket.size(), &section, 1, nullptr,
                                     nullptr, 0, 0.0, nullptr, nullptr);
        },
        39);
}

TEST_F(AllocationFailure, RefusedHeidenhainProgramEmptiesThePathOnlyOnceItFitsInMemory)
{
    const std::string refused = "BEGIN PGM X MM\nL X+10 FMAX\nWHAT IS THIS\n";
    ToolpathView* reference = viewWithOldProgram();
    const ReadBack before(reference);
    tp_destroy(reference);
    ToolpathView* v = nullptr;
    // A refusal and a lack of memory both answer 0. Only this value tells them apart: -1 means the
    // load never got as far as reporting a line.
    std::int32_t failingLine = -1;
    const auto sweep = sweepAllocationFailures(
        [&] {
            tp_destroy(v);
            v = viewWithOldProgram();
            // Without the reset, a line number from an earlier attempt would make an out-of-memory
            // failure look like a refusal.
            failingLine = -1;
        },
        [&] {
            return tp_set_heidenhain(v, refused.data(), refused.size(), nullptr, 0, nullptr, nullptr, 0, 0.0,
                                     nullptr, &failingLine) != 0;
        },
        [&](std::uint64_t n, bool succeeded) {
            EXPECT_FALSE(succeeded);
            // Memory ran out before the verdict, so the old program must still be there in full.
            if (failingLine == -1) {
                EXPECT_TRUE(ReadBack(v) == before) << "allocation " << n;
            } else { // the failure was absorbed: the refused program left an empty path
                EXPECT_EQ(failingLine, 3);
                EXPECT_EQ(v->path.sourceIds.size(), 0u);
            }
        },
        [&](bool succeeded) { EXPECT_FALSE(succeeded); });
    EXPECT_TRUE(sweep.completed);
    // Both checks look at the last attempt, where no allocation failed: the program is refused and
    // the old path is gone.
    EXPECT_EQ(failingLine, 3);
    EXPECT_EQ(v->path.sourceIds.size(), 0u);
    tp_destroy(v);
}

TEST_F(AllocationFailure, SetSegmentsKeepsTheOldViewWhateverAllocationFails)
{
    std::vector<SegmentCoords> next;
    std::vector<std::uint32_t> ids;
    std::vector<std::uint32_t> colors;
    // Two neighbouring segments share a source id, with i = 0 and 1 giving 100 and i = 38 and 39
    // giving 119, and every fourth segment has the other colour, so ids and colours do not simply
    // follow the index.
    for (int i = 0; i < 40; ++i) {
        next.push_back(SegmentCoords{{-float(i), 0, 0}, {-float(i) - 1, float(i % 3), 0}});
        ids.push_back((1u << 24) | static_cast<std::uint32_t>(100 + i / 2));
        colors.push_back(i % 4 == 0 ? 0xEF6A67FFu : 0x58C780FFu);
    }
    sweepLoad(
        [&](ToolpathView* v) { return tp_set_segments(v, next.data(), colors.data(), ids.data(), next.size()); },
        40);
}

// Stands outside the fixture and so repeats the skip. There is no older view to preserve here,
// only the answer of the create call.
TEST(AllocationFailureOnCreate, CreateAnswersNullWhenOutOfMemory)
{
    if (!allocationFailuresAvailable())
        GTEST_SKIP() << "the sanitizer runtime owns operator new";
    // Armed directly before the call so that the first allocation inside tp_create is the one that
    // fails; disarming right after it keeps the failure away from later code.
    velmo::test::failNthAllocation(1);
    ToolpathView* v = tp_create();
    EXPECT_TRUE(velmo::test::disarmAllocationFailure());
    EXPECT_EQ(v, nullptr);
}

} // namespace
