/*
 * Checks the calls that change a toolpath view's settings by making a view, calling setters
 * through the C interface and reading the view's own fields straight back. Most tests start from
 * the same three-segment path, so the effect on vertex colours, visible segments or highlights can
 * be worked out by hand. Where an equal starting state would hide an effect, the test first writes
 * a marker value or lowers a dirty flag in the view. The last test covers refusal instead: it
 * passes impossible counts to many entry points and compares the view with copies taken before.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>
#include <vector>

#include "toolpath/path_store.h"
#include "toolpath/path_styles.h"
#include "velmo_toolpath.h"
#include "view/toolpath_view.h"

namespace {

// Lets unique_ptr give the handle back through tp_destroy, so the view is released even when a
// failed ASSERT leaves the test early.
struct ViewDeleter {
    void operator()(ToolpathView* v) const { tp_destroy(v); }
};
using ViewPtr = std::unique_ptr<ToolpathView, ViewDeleter>;

// Three feed segments of length 10 along x with ids 0x01000001, 0x01000002, 0x02000001.
ViewPtr threeSegments()
{
    ViewPtr v(tp_create());
    // The third segment also climbs from z 0 to z 5. The slice and height checks depend on that,
    // because the other two stay at height 0.
    const SegmentCoords path[3] = {{{0, 0, 0}, {10, 0, 0}}, {{10, 0, 0}, {20, 0, 0}}, {{20, 0, 0}, {30, 5, 0}}};
    // The first colour is neither the feed nor the rapid colour. Its bytes 0, 100 and 255 give the
    // highlight test channels at both ends and in between.
    const std::uint32_t colors[3] = {0x0064FFFFu, velmo::kFeedColor, velmo::kFeedColor};
    const std::uint32_t ids[3] = {0x01000001u, 0x01000002u, 0x02000001u};
    // EXPECT and not ASSERT, because gtest's ASSERT macros return without a value and so don't
    // compile in a function that returns one.
    EXPECT_EQ(tp_set_segments(v.get(), path, colors, ids, 3), 1);
    return v;
}

std::uint32_t rgbOf(const PathVertex& p)
{
    // Packs red into the highest byte and sets the lowest to 0xFF whatever the vertex holds, so
    // comparisons ignore stored alpha. For example (154, 160, 166) gives 0x9AA0A6FF.
    return (std::uint32_t{p.r} << 24) | (std::uint32_t{p.g} << 16) | (std::uint32_t{p.b} << 8) | 0xFFu;
}

TEST(Settings, FrameSettingsAreClamped)
{
    ViewPtr v(tp_create());
    // Pairs of given and stored width: the range is 1 to 4, and NaN, which no comparison would
    // clamp, becomes 1.
    const std::pair<float, float> widths[] = {{0.5f, 1.0f}, {9.0f, 4.0f}, {2.5f, 2.5f}, {NAN, 1.0f}};
    for (const auto& [given, stored] : widths) {
        tp_set_line_width(v.get(), given);
        EXPECT_EQ(v->display.lineWidth, stored) << given;
    }
    tp_set_background_color(v.get(), -1.0f, 0.5f, 2.0f);
    EXPECT_EQ(v->display.backgroundColor[0], 0.0f);
    EXPECT_EQ(v->display.backgroundColor[1], 0.5f);
    EXPECT_EQ(v->display.backgroundColor[2], 1.0f);
    // The six colour channels come first and the switch last: top is (2, 0.25, -3), stored with
    // its ends clamped to 1 and 0, bottom is 0.5 throughout, and the 7 turns the gradient on.
    tp_set_background_gradient(v.get(), 2, 0.25f, -3, 0.5f, 0.5f, 0.5f, 7);
    EXPECT_TRUE(v->display.gradientOn);
    EXPECT_EQ(v->display.gradientTop[0], 1.0f);
    EXPECT_EQ(v->display.gradientTop[2], 0.0f);
    EXPECT_EQ(v->display.gradientBottom[1], 0.5f);
    // The switches are integers and any nonzero value counts as on, so 5 shows the point marks
    // just as 1 shows the arrows.
    tp_set_view_options(v.get(), 0, 5, 1);
    EXPECT_FALSE(v->tool.shown);
    EXPECT_TRUE(v->display.showPointMarks);
    EXPECT_TRUE(v->display.showDirectionArrows);
    tp_set_line_width(nullptr, 2.0f); // nothing happens
}

TEST(Settings, ProjectionChangeDropsTheLastPickOnlyWhenItChanges)
{
    ViewPtr v(tp_create());
    // A pick and a current pick grid are faked by hand, so that both calls below have something to
    // lose.
    v->pick.lastPick.picked = true;
    v->drawn.pickGridDirty = false;
    // A new view already has projection 0, so this call must leave the pick and the grid alone.
    tp_set_camera_projection(v.get(), 0);
    EXPECT_TRUE(v->pick.lastPick.picked);
    EXPECT_FALSE(v->drawn.pickGridDirty);
    // Any nonzero value means perspective. This is a real change, so the pick is dropped and the
    // grid is marked for rebuilding.
    tp_set_camera_projection(v.get(), 3);
    EXPECT_TRUE(v->display.perspective);
    EXPECT_FALSE(v->pick.lastPick.picked);
    EXPECT_TRUE(v->drawn.pickGridDirty);
}

TEST(Settings, ColourModeIsClampedAndRecolours)
{
    ViewPtr v = threeSegments();
    // Modes are held to 0 through 11. The pair with mode 5 comes last because the colour check
    // after the loop needs that mode to be active.
    const std::pair<int, int> modes[] = {{-3, 0}, {12, 11}, {11, 11}, {5, 5}};
    for (const auto& [given, stored] : modes) {
        tp_set_path_color_mode(v.get(), given);
        EXPECT_EQ(v->styles.pathColorMode, stored);
    }
    EXPECT_EQ(rgbOf(v->path.pathVertices[0]), 0x9AA0A6FFu); // mode 5, compensation 0
}

TEST(Settings, HeightBandSpacingRecoloursOnlyInModeNine)
{
    ViewPtr v = threeSegments();
    // Zero is raised to the smallest spacing, 1e-4, while infinity and NaN fall back to 1. A
    // spacing of zero could not divide heights into bands.
    const std::pair<float, float> cases[] = {{0.0f, 1e-4f},
                                             {std::numeric_limits<float>::infinity(), 1.0f},
                                             {NAN, 1.0f},
                                             {2.5f, 2.5f}};
    for (const auto& [given, stored] : cases) {
        tp_set_height_band_spacing(v.get(), given);
        EXPECT_EQ(v->styles.heightBandSpacing, stored);
    }
    v->path.pathVertices[0].r = 1; // a mark that only a recolour would remove
    tp_set_height_band_spacing(v.get(), 1.0f);
    EXPECT_EQ(v->path.pathVertices[0].r, 1);
    // The mode is written directly because tp_set_path_color_mode recolours by itself and would
    // wipe the mark before the spacing setter is tried. The spacing passed next equals the stored
    // one, so an unchanged value must recolour too.
    v->styles.pathColorMode = 9;
    tp_set_height_band_spacing(v.get(), 1.0f);
    EXPECT_NE(v->path.pathVertices[0].r, 1);
}

TEST(Settings, JobToolAndChannelColours)
{
    ViewPtr v = threeSegments();
    // Given in descending order on purpose, since the setter has to sort them. Both ends are
    // inclusive: the second range covers the single id 0x01000001.
    const JobColorRange jobs[2] = {{0x02000000u, 0x02FFFFFFu, 0x0000FFFFu}, {0x01000001u, 0x01000001u, 0xFF0000FFu}};
    v->drawn.jobStartsStale = false;
    tp_set_path_color_mode(v.get(), 1);
    tp_set_job_colors(v.get(), jobs, 2);
    ASSERT_EQ(v->styles.jobColorRanges.size(), 2u);
    EXPECT_EQ(v->styles.jobColorRanges[0].first, 0x01000001u); // sorted by first
    EXPECT_TRUE(v->drawn.jobStartsStale);
    // Each segment owns two vertices, so indices 0, 2 and 4 are the starts of the three segments.
    // The middle one, id 0x01000002, lies in neither range and gets the neutral grey.
    EXPECT_EQ(rgbOf(v->path.pathVertices[0]), 0xFF0000FFu);
    EXPECT_EQ(rgbOf(v->path.pathVertices[2]), 0x9AA0A6FFu);
    EXPECT_EQ(rgbOf(v->path.pathVertices[4]), 0x0000FFFFu);
    // A null array with a nonzero count is refused as a whole, and the earlier ranges stay.
    tp_set_job_colors(v.get(), nullptr, 1); // rejected
    EXPECT_EQ(v->styles.jobColorRanges.size(), 2u);

    v->path.pathSegments[0].toolHash = 5;
    // Two records for the same tool hash: the later one wins.
    const ToolColorRecord tools[2] = {{5, 0x111111FFu}, {5, 0x222222FFu}};
    tp_set_tool_colors(v.get(), tools, 2); // mode 1: stored, no recolour
    EXPECT_EQ(v->styles.toolColors.at(5), 0x222222FFu);
    EXPECT_EQ(rgbOf(v->path.pathVertices[0]), 0xFF0000FFu);
    // Switching to mode 2 is what brings the colour stored a moment ago onto the vertices.
    tp_set_path_color_mode(v.get(), 2);
    EXPECT_EQ(rgbOf(v->path.pathVertices[0]), 0x222222FFu);

    // The first number is matched with the top byte of the source id, so these records concern
    // only the third segment, 0x02000001. Of the two, the later applies and it ends on 1, not 7.
    const PathChannelRecord channels[2] = {{2, 7}, {2, 1}};
    tp_set_path_channels(v.get(), channels, 2);
    EXPECT_EQ(v->path.pathSegments[0].nameSpace, 1);
    EXPECT_EQ(v->path.pathSegments[2].nameSpace, 1);
    // A marker that differs from the earlier and the coming value, so the 4 below can only come
    // from the new record. Top byte 1 has no record, and the second segment stays on 1.
    v->path.pathSegments[2].nameSpace = 9;
    const PathChannelRecord one[1] = {{2, 4}};
    tp_set_path_channels(v.get(), one, 1);
    EXPECT_EQ(v->path.pathSegments[2].nameSpace, 4);
    EXPECT_EQ(v->path.pathSegments[1].nameSpace, 1);
}

TEST(Settings, PathStylesReplaceAttributesAndClearRetracts)
{
    ViewPtr v = threeSegments();
    v->path.pathSegments[1].retract = 1;
    // The fields asserted below are the first, second, fourth, fifth and sixth: kind, tool hash,
    // feed, compensation and plane. Record i belongs to segment i.
    const PathStyleRecord styles[3] = {{0, 1, 2, 3, 41, 18}, {2, 0, 1, 500, 42, 19}, {3, 9, 9, 9, 0, 17}};
    // The count must equal the number of segments. The first segment keeping kind 1, where its
    // record says 0, shows that nothing was written before the refusal.
    EXPECT_EQ(tp_set_path_styles(v.get(), styles, 2), 0); // one record too few
    EXPECT_EQ(v->path.pathSegments[0].kind, 1);
    EXPECT_EQ(v->path.pathSegments[1].retract, 1);
    EXPECT_EQ(tp_set_path_styles(v.get(), nullptr, 3), 0);
    EXPECT_EQ(tp_set_path_styles(nullptr, styles, 3), 0);
    ASSERT_EQ(tp_set_path_styles(v.get(), styles, 3), 1);
    const PathSegment& s = v->path.pathSegments[1];
    EXPECT_EQ(s.kind, 2);
    EXPECT_EQ(s.feed, 500);
    EXPECT_EQ(s.compensation, 42);
    EXPECT_EQ(s.plane, 19);
    // The records carry no retract flag, so replacing the styles resets the one set by hand above.
    EXPECT_EQ(s.retract, 0);
    EXPECT_EQ(v->path.pathSegments[0].toolHash, 1u);
}

TEST(Settings, VisibilitySettersRebuildTheDrawnList)
{
    ViewPtr v = threeSegments();
    v->drawn.pickGridDirty = false;
    // The middle switch is the one for feed moves. All three segments are feed, so nothing stays
    // visible.
    tp_set_motion_visibility(v.get(), 1, 0, 1);
    EXPECT_TRUE(v->drawn.pickGridDirty);
    EXPECT_TRUE(v->drawn.pathFiltered);
    EXPECT_EQ(tp_visible_segments(v.get()), 0u);
    tp_set_motion_visibility(v.get(), 1, 1, 1);
    EXPECT_FALSE(v->drawn.pathFiltered);
    // No segment here is a retract, so all three remain visible, yet the path counts as filtered
    // as soon as one switch is off.
    tp_set_retract_visibility(v.get(), 0);
    EXPECT_TRUE(v->drawn.pathFiltered);
    EXPECT_EQ(tp_visible_segments(v.get()), 3u);
    // Switched back on so that the source ranges alone decide the counts that follow.
    tp_set_retract_visibility(v.get(), 1);

    const std::uint32_t firsts[1] = {0x01000002u};
    const std::uint32_t lasts[1] = {0x01000001u}; // stored as (smaller, larger)
    tp_set_source_visibility_ranges(v.get(), firsts, lasts, 1, 1);
    ASSERT_EQ(v->styles.visibleSourceRanges.size(), 1u);
    EXPECT_EQ(v->styles.visibleSourceRanges[0].first, 0x01000001u);
    EXPECT_EQ(tp_visible_segments(v.get()), 2u);
    // The null array is refused before the off switch is looked at, so the range filter stays on.
    // The next call has a count of 0, where null is allowed, and does turn it off.
    tp_set_source_visibility_ranges(v.get(), nullptr, lasts, 1, 0); // rejected
    EXPECT_TRUE(v->styles.sourceRangesOn);
    tp_set_source_visibility_ranges(v.get(), nullptr, nullptr, 0, 0);
    EXPECT_FALSE(v->drawn.pathFiltered);
}

TEST(Settings, SlicesStoreTheBandAndFractionWindow)
{
    ViewPtr v = threeSegments();
    // The band limits arrive reversed and are stored in ascending order, 2 to 10. The NaN upper
    // fraction becomes 1, the end of the window.
    tp_set_path_slices(v.get(), 1, 10.0f, 2.0f, 1, 0.25, NAN);
    EXPECT_TRUE(v->styles.sliceOn);
    EXPECT_EQ(v->styles.sliceLow, 2.0f);
    EXPECT_EQ(v->styles.sliceHigh, 10.0f);
    EXPECT_TRUE(v->styles.fractionOn);
    EXPECT_EQ(v->styles.fractionLow, 0.25);
    EXPECT_EQ(v->styles.fractionHigh, 1.0);
    EXPECT_TRUE(v->drawn.pathFiltered);
    EXPECT_EQ(tp_visible_segments(v.get()), 1u); // only the rising segment reaches the band

    // A band with a NaN limit is switched off even though its switch is 1. The fractions are still
    // stored, with minus infinity clamped to 0, although their switch is 0.
    tp_set_path_slices(v.get(), 1, NAN, 3.0f, 0, -INFINITY, 0.5);
    EXPECT_FALSE(v->styles.sliceOn);
    EXPECT_EQ(v->styles.fractionLow, 0.0);
    EXPECT_EQ(v->styles.fractionHigh, 0.5);
    EXPECT_FALSE(v->drawn.pathFiltered);

    // In a height mode the band changes the colour range.
    tp_set_path_color_mode(v.get(), 8);
    // The path only reaches height 5, so an upper scale value of 10 can come from nothing but the
    // band. The first vertex, at height 0, sits at the bottom of the scale.
    tp_set_path_slices(v.get(), 1, 0.0f, 10.0f, 0, 0.0, 1.0);
    float scale[3];
    ASSERT_EQ(tp_path_color_scale(v.get(), scale), 1);
    EXPECT_EQ(scale[1], 0.0f);
    EXPECT_EQ(scale[2], 10.0f);
    EXPECT_EQ(rgbOf(v->path.pathVertices[0]), tp_turbo_color(0.0));
}

TEST(Settings, PlaybackViewAndTrail)
{
    ViewPtr v = threeSegments();
    // Position 15 lies inside the second segment, which runs from 10 to 20 along the path, so only
    // the first counts as played. A negative trail becomes 0.
    tp_set_playback_view(v.get(), 1, 15.0, -5.0);
    EXPECT_TRUE(v->styles.playbackOn);
    EXPECT_EQ(v->styles.trailLength, 0.0);
    EXPECT_EQ(v->drawn.playedEnd, 1u);
    std::uint64_t ranges[5];
    EXPECT_EQ(tp_playback_view_ranges(v.get(), ranges), 1);
    EXPECT_EQ(ranges[4], 1u);

    // An unknown mode turns playback off, a NaN position becomes 0, and an infinite trail returns
    // to 500, the length a new view starts with.
    tp_set_playback_view(v.get(), 7, NAN, INFINITY);
    EXPECT_FALSE(v->styles.playbackOn);
    EXPECT_EQ(v->styles.playbackMode, 0);
    EXPECT_EQ(v->styles.playbackPosition, 0.0);
    EXPECT_EQ(v->styles.trailLength, 500.0);
    EXPECT_EQ(v->drawn.playedEnd, 0u);

    // The trail has no state of its own: switching it on selects playback mode 4, switching it off
    // selects mode 0.
    tp_set_trail(v.get(), 1, 25.0, 10.0);
    EXPECT_EQ(v->styles.playbackMode, 4);
    EXPECT_EQ(v->styles.playbackPosition, 25.0);
    tp_set_trail(v.get(), 0, 25.0, 10.0);
    EXPECT_EQ(v->styles.playbackMode, 0);
}

TEST(Settings, HighlightsBrightenTheChosenSegments)
{
    ViewPtr v = threeSegments();
    // The three arrays are read in parallel. Entry 0 selects namespace 1, number 1, which is
    // source id 0x01000001: one segment and so two vertices.
    const std::int32_t ns[2] = {1, 1};
    const std::uint32_t firsts[2] = {1, 5};
    const std::uint32_t lasts[2] = {1, 3}; // first above last matches nothing
    v->drawn.highlightDirty = false;
    tp_set_highlight_ranges(v.get(), ns, firsts, lasts, 2);
    EXPECT_TRUE(v->drawn.highlightDirty);
    ASSERT_EQ(v->drawn.highlightVertices.size(), 2u);
    // Each channel moves halfway to 255, rounded down: (100 + 255) / 2 = 177.
    EXPECT_EQ(rgbOf(v->drawn.highlightVertices[0]), 0x7FB1FFFFu); // (0, 100, 255) -> (127, 177, 255)
    EXPECT_EQ(tp_highlight_segments(v.get()), 1u);

    // A new selection replaces the old one, whichever of the two setters made it. The ids are
    // given in reverse to show that the output doesn't follow their order.
    const std::uint32_t ids[2] = {0x02000001u, 0x01000002u};
    tp_set_highlight_sources(v.get(), ids, 2);
    EXPECT_EQ(tp_highlight_segments(v.get()), 2u);
    EXPECT_EQ(v->drawn.highlightVertices[0].x, 10.0f); // in segment order
    tp_set_highlight_sources(v.get(), nullptr, 1);     // rejected
    EXPECT_EQ(tp_highlight_segments(v.get()), 2u);
    // With a count of 0 a null array is valid and clears the highlight.
    tp_set_highlight_sources(v.get(), nullptr, 0);
    EXPECT_EQ(tp_highlight_segments(v.get()), 0u);
}

} // namespace

namespace {

// A small real array of bytes, enough for one element of every record type below.
struct HostBytes {
    // Zeroed, and aligned for records that hold doubles or 64-bit ids.
    alignas(16) unsigned char bytes[256] = {};
    // Gives the same bytes out as an array of the wanted record type, so one buffer can stand
    // behind each argument.
    template <class T>
    const T* as() const
    {
        return reinterpret_cast<const T*>(bytes);
    }
};

} // namespace

TEST(Settings, CountsWhoseTotalsOverflowAreRefused)
{
    // Counts that cannot be real: their element or byte totals pass the address space. Every entry point
    // refuses them before it reads the host's array, and nothing changes.
    ViewPtr v = threeSegments();
    // Gives the view times to lose, so the comparison at the end means something. The temporary
    // vector only has to live until this statement ends.
    ASSERT_EQ(tp_set_segment_times(v.get(), std::vector<float>{1, 2, 3}.data(), 3), 1);
    const HostBytes h;
    // Values that wrap to small totals if multiplied carelessly. With 4-byte elements (2^62 + 1) *
    // 4 wraps to 4, with 8-byte ones (2^61 + 1) * 8 wraps to 8, and twice 2^63 wraps to 0. Such a
    // total would look like an array that fits.
    const std::uint64_t counts[] = {std::uint64_t{1} << 63, std::numeric_limits<std::uint64_t>::max(),
                                    (std::uint64_t{1} << 62) + 1, (std::uint64_t{1} << 61) + 1};
    // Copies, not references, because the originals are what the calls below might change.
    const std::vector<PathVertex> vertices = v->path.pathVertices;
    const std::vector<PathSegment> segments = v->path.pathSegments;
    const std::vector<float> times = v->path.cumulativeTimes;
    const std::uint64_t highlighted = tp_highlight_segments(v.get());
    const std::uint64_t visible = tp_visible_segments(v.get());
    for (const std::uint64_t n : counts) {
        SCOPED_TRACE(n);
        ToolpathView* view = v.get();
        tp_set_job_colors(view, h.as<JobColorRange>(), n);
        tp_set_tool_colors(view, h.as<ToolColorRecord>(), n);
        tp_set_path_channels(view, h.as<PathChannelRecord>(), n);
        EXPECT_EQ(tp_set_path_styles(view, h.as<PathStyleRecord>(), n), 0);
        tp_set_source_visibility_ranges(view, h.as<std::uint32_t>(), h.as<std::uint32_t>(), n, 1);
        tp_set_highlight_ranges(view, h.as<std::int32_t>(), h.as<std::uint32_t>(), h.as<std::uint32_t>(), n);
        tp_set_highlight_sources(view, h.as<std::uint32_t>(), n);
        tp_set_gcode_radii(view, h.as<std::uint32_t>(), h.as<double>(), n);
        // The switch is passed as on here and in the approach call, so an accepted call would show
        // in the enabled flags checked at the end.
        tp_set_tool_rule(view, 1, h.as<double>(), n, 1);
        tp_set_heidenhain_approach(view, 1, h.as<ApproachRecord>(), h.as<std::int32_t>(), h.as<double>(), n);
        tp_set_channel_tools(view, h.as<ChannelTool>(), n, 1);
        EXPECT_EQ(tp_set_segments(view, h.as<SegmentCoords>(), h.as<std::uint32_t>(), h.as<std::uint32_t>(), n), 0);
        EXPECT_EQ(tp_set_segment_times(view, h.as<float>(), n), 0);
        EXPECT_EQ(tp_set_start_points(view, h.as<float>(), n), 0);
        // This call returns a mesh index, so its failure value is -1 and not 0.
        EXPECT_EQ(tp_add_machine_mesh(view, h.as<MeshInputVertex>(), n, 0xFFFFFFFFu), -1);
        EXPECT_EQ(tp_set_stock_mesh(view, h.as<MeshInputVertex>(), n, 0xFFFFFFFFu), 0);
        EXPECT_EQ(tp_update_stock_mesh_chunk(view, 1, h.as<MeshInputVertex>(), n, 0xFFFFFFFFu), 0);
        EXPECT_EQ(tp_set_stock_surface(view, h.as<float>(), n, 1.0f, 0xFFFFFFFFu), 0);
        EXPECT_EQ(tp_set_stock_surface_ids(view, h.as<std::uint64_t>(), h.as<float>(), n, 1.0f, 0xFFFFFFFFu), 0);
        EXPECT_EQ(tp_update_stock_surface(view, h.as<std::uint64_t>(), h.as<float>(), h.as<std::uint8_t>(), n), 0);
        const char* text = h.as<char>();
        // Only the first two counts get in here. The other two stay below 2^63.
        if (n >= std::uint64_t{1} << 63) {
            // Byte arrays: only a count past the largest object size is known not to be real.
            EXPECT_EQ(tp_set_segment_retracts(view, h.as<std::uint8_t>(), n), 0);
            EXPECT_EQ(tp_set_gcode(view, text, n, 0, 0, 1, 0.0, nullptr), 0);
            EXPECT_EQ(tp_set_siemens(view, text, n, 0, 0, 1, 0.0, nullptr), 0);
            EXPECT_EQ(tp_unreadable_gcode_line(text, n), 0);
            EXPECT_EQ(tp_unreadable_gcode_lines(text, n, nullptr, 0), 0u);
            EXPECT_EQ(tp_unreadable_siemens_line(text, n), 0);
            EXPECT_EQ(tp_set_heidenhain(view, text, n, nullptr, 0, nullptr, nullptr, 0, 0.0, nullptr, nullptr), 0);
        }
        // The text length is 0 in both calls, so the refusal must come from the section count here
        // and from the count of the paired arrays in the next one.
        EXPECT_EQ(tp_set_heidenhain(view, text, 0, h.as<NamespaceSection>(), n, nullptr, nullptr, 0, 0.0, nullptr,
                                    nullptr),
                  0);
        EXPECT_EQ(tp_set_heidenhain(view, text, 0, nullptr, 0, h.as<std::uint32_t>(), h.as<double>(), n, 0.0,
                                    nullptr, nullptr),
                  0);
    }
    EXPECT_EQ(v->path.pathVertices.size(), vertices.size());
    for (std::size_t i = 0; i < vertices.size(); ++i)
        EXPECT_EQ(rgbOf(v->path.pathVertices[i]), rgbOf(vertices[i])) << i;
    EXPECT_EQ(v->path.cumulativeTimes, times);
    for (std::size_t i = 0; i < segments.size(); ++i)
        EXPECT_EQ(v->path.pathSegments[i].nameSpace, segments[i].nameSpace) << i;
    EXPECT_EQ(tp_highlight_segments(v.get()), highlighted);
    EXPECT_EQ(tp_visible_segments(v.get()), visible);
    // Setters without a return value can only be judged by what they stored, which must still be
    // nothing.
    EXPECT_TRUE(v->styles.jobColorRanges.empty());
    EXPECT_TRUE(v->styles.toolColors.empty());
    EXPECT_TRUE(v->reader.radiusChanges.empty());
    EXPECT_FALSE(v->reader.toolRule.enabled);
    EXPECT_FALSE(v->reader.heidenhainApproachEnabled);
    EXPECT_TRUE(v->tool.channelTools.empty());
    EXPECT_TRUE(v->stock.mesh.vertices.empty());
    EXPECT_TRUE(v->stock.chunks.empty());
    EXPECT_TRUE(v->stock.surface.points.empty());
}
