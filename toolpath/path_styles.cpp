/*
 * Recolours the stored vertices by the chosen mode and derives what is drawn from the host's
 * settings. pathApplyStyles writes the colours in place, then rebuilds distances, visible segments
 * and playback ranges in that order, because each later step reads what the earlier ones leave.
 * The visible list holds filtered, slice-clipped copies, and drawnPrefix translates segment
 * numbers into positions in it. Playback consists of ranges in the drawn list plus separately cut
 * pieces for partly played segments. The functions take a const model, yet write to its path
 * colours and draw lists.
 */
#include "toolpath/path_styles.h"

#include <algorithm>
#include <cmath>
#include <numbers>

#include "toolpath/path_store.h"

namespace velmo {

namespace {

constexpr std::uint32_t kNeutral = 0x9AA0A6FFu;
constexpr std::uint32_t kRapidGrey = 0x6E7378FFu;
constexpr std::uint32_t kCompLeft = 0x3FA7FFFFu;
constexpr std::uint32_t kCompRight = 0xFF8A3DFFu;
constexpr std::uint32_t kPlaneXY = 0x58C780FFu;
constexpr std::uint32_t kPlaneZX = 0x65A1E6FFu;
constexpr std::uint32_t kPlaneOther = 0xD47BE8FFu;

// Replaces only the colour channels; the vertex keeps its alpha.
void writeRgb(PathVertex& v, std::uint32_t color)
{
    v.r = static_cast<std::uint8_t>(color >> 24);
    v.g = static_cast<std::uint8_t>((color >> 16) & 255u);
    v.b = static_cast<std::uint8_t>((color >> 8) & 255u);
}

// Each argument must be below 256, since a larger one would spill into the neighbouring channel.
std::uint32_t rgbBytes(unsigned r, unsigned g, unsigned b)
{
    return (r << 24) | (g << 16) | (b << 8) | 0xFFu;
}

// Derives a repeatable colour from the number alone, with each channel between 70 and 239. For 1
// the channels are 137, 167 and 201.
std::uint32_t generatedColor(std::uint32_t h)
{
    return rgbBytes((h * 67u) % 170u + 70u, (h * 97u) % 170u + 70u, (h * 131u) % 170u + 70u);
}

std::uint32_t feedColor(std::int32_t feed)
{
    // The feed is read as unsigned, so a negative value becomes huge and lands at the red end.
    const double f = static_cast<double>(static_cast<std::uint32_t>(feed));
    // The scale is logarithmic and runs from blue at 1 or less to red at 100000 and above. A feed
    // of 1000 gives t = 0.6, hence red near 153 and blue near 102. The maximum with 1 keeps zero
    // out of the logarithm.
    const double t = std::min(std::log10(std::max(f, 1.0)) / 5.0, 1.0);
    return rgbBytes(static_cast<unsigned>(255.0 * t), 0x70u, static_cast<unsigned>(255.0 * (1.0 - t)));
}

std::uint32_t darken(std::uint32_t color)
{
    // Scales each channel to 55 percent, so 200 becomes 110; packRgb sets the alpha to 255.
    const auto channel = [&](int shift) { return ((color >> shift) & 255u) / 255.0 * 0.55; };
    return packRgb(channel(24), channel(16), channel(8));
}

bool oddBand(float height, float spacing)
{
    // floor makes the bands alternate evenly across zero: with a spacing of 5, height 7 lies in
    // band 1 and height -1 in band -1, both odd. The minimum spacing avoids a division by zero.
    const double k = std::floor(static_cast<double>(height) / std::max(spacing, 1e-4f));
    // Rejects NaN and quotients too large for the integer cast below, whose result would be
    // undefined.
    if (!(std::fabs(k) < 9.0e18))
        return false;
    return (static_cast<std::int64_t>(k) & 1) != 0;
}

std::uint32_t toolAxisColor(const PathModel& view, std::size_t i, std::size_t n)
{
    // Without one axis per segment, the default is the stored-frame vertical, which has no tilt
    // and therefore comes out grey.
    float a0 = 0.0f, a1 = 1.0f, a2 = 0.0f;
    if (view.path.toolAxes.size() == n) {
        a0 = view.path.toolAxes[i].x;
        a1 = view.path.toolAxes[i].y;
        a2 = view.path.toolAxes[i].z;
    }
    // Undoes the stored frame's (x, z, -y) order, so that tilt is measured from the machine's z
    // axis.
    const double x = a0, y = -static_cast<double>(a2), z = a1;
    const double len = std::sqrt(x * x + y * y + z * z);
    const double tilt = len > 1e-12 ? std::acos(std::clamp(z / len, -1.0, 1.0)) : 0.0;
    // Saturation is full from a tilt of 45 degrees on; half of that gives s = 0.5 and a brightness
    // of 0.76. The hue shows the direction of the tilt around z.
    const double s = std::min(tilt / (std::numbers::pi / 4.0), 1.0);
    const double hue = (std::atan2(y, x) + std::numbers::pi) / (2.0 * std::numbers::pi);
    return hsvColor(hue, s, 0.6 + 0.32 * s);
}

// Returns the angle in radians between the previous segment's direction and this one's: 0 straight
// on, pi for a reversal. It is also 0 where no corner can be measured: at the first segment, after
// a rapid, across a gap, or beside a segment of almost no length.
double turnAngle(const PathModel& view, std::size_t i)
{
    if (i == 0)
        return 0.0;
    const PathVertex& ps = view.path.pathVertices[2 * i - 2];
    const PathVertex& pe = view.path.pathVertices[2 * i - 1];
    const PathVertex& cs = view.path.pathVertices[2 * i];
    const PathVertex& ce = view.path.pathVertices[2 * i + 1];
    if (view.path.pathSegments[i - 1].kind == 0)
        return 0.0;
    const double gap = std::fabs(static_cast<double>(pe.x) - cs.x) + std::fabs(static_cast<double>(pe.y) - cs.y) +
                       std::fabs(static_cast<double>(pe.z) - cs.z);
    // The gap is the sum of the three axis differences. The negated test also turns a NaN gap into
    // no corner.
    if (!(gap < 1e-4))
        return 0.0;
    const double px = static_cast<double>(pe.x) - ps.x, py = static_cast<double>(pe.y) - ps.y,
                 pz = static_cast<double>(pe.z) - ps.z;
    const double cx = static_cast<double>(ce.x) - cs.x, cy = static_cast<double>(ce.y) - cs.y,
                 cz = static_cast<double>(ce.z) - cs.z;
    const double lp = std::sqrt(px * px + py * py + pz * pz);
    const double lc = std::sqrt(cx * cx + cy * cy + cz * cz);
    if (!(lp > 1e-9) || !(lc > 1e-9))
        return 0.0;
    // Rounding can push the quotient slightly past 1, where acos would return NaN; the clamp
    // prevents that.
    return std::acos(std::clamp((px * cx + py * cy + pz * cz) / (lp * lc), -1.0, 1.0));
}

bool passesKindTest(const PathModel& view, const PathSegment& s)
{
    // The retract flag takes precedence over the kind, so a rapid marked as retract follows
    // showRetract and ignores showRapid.
    if (s.retract != 0)
        return view.styles.showRetract;
    if (s.kind == 0)
        return view.styles.showRapid;
    if (s.kind == 1)
        return view.styles.showFeed;
    return s.kind >= 2 ? view.styles.showArc : false;
}

} // namespace

std::uint32_t packRgb(double red, double green, double blue)
{
    const auto byte = [](double c) {
        // The negated comparison sends NaN to 0 along with zero and negative values, so the cast
        // below gets a number in range.
        if (!(c > 0.0))
            return 0u;
        // Rounds half away from zero, as std::round does, without a library call per channel.
        const double x = std::min(c, 1.0) * 255.0;
        auto r = static_cast<unsigned>(x);
        if (x - r >= 0.5)
            ++r;
        return r;
    };
    return (byte(red) << 24) | (byte(green) << 16) | (byte(blue) << 8) | 0xFFu;
}

// Finds the last range that starts at or before the id, then checks its end. With ranges 10 to 19
// and 30 to 39, id 35 gives 1 and id 25 gives -1. The search needs the list sorted by first, and
// it tests only that one candidate.
std::int64_t jobRangeOf(const PathModel& view, std::uint32_t sourceId)
{
    const auto& ranges = view.styles.jobColorRanges;
    const auto it = std::upper_bound(ranges.begin(), ranges.end(), sourceId,
                                     [](std::uint32_t id, const JobColorRange& r) { return id < r.first; });
    if (it == ranges.begin())
        return -1;
    const auto index = (it - ranges.begin()) - 1;
    return ranges[static_cast<std::size_t>(index)].last >= sourceId ? index : -1;
}

// Both ends of a range are inclusive, and an empty list matches no id.
bool inVisibleSourceRanges(const PathModel& view, std::uint32_t sourceId)
{
    for (const SourceRange& r : view.styles.visibleSourceRanges)
        if (r.first <= sourceId && sourceId <= r.last)
            return true;
    return false;
}

void pathApplyStyles(const PathModel& view)
{
    // The shortest list sets the limit, because the loop indexes all four with the same number.
    const std::size_t n = std::min({view.path.pathVertices.size() / 2, view.path.pathSegments.size(),
                                    view.path.segmentColors.size(), view.path.sourceIds.size()});
    const int mode = view.styles.pathColorMode;
    PathVertex* v = view.path.pathVertices.data();

    float low = 0.0f, high = 1.0f;
    if (mode == 8 || mode == 9) {
        if (!pathValueRange(view, true, true, low, high)) {
            low = 0.0f;
            high = 1.0f;
        }
        // A flat path would make the height scale divide by zero. Widening a single height of 5 to
        // 4.5 to 5.5 puts it in the middle of the scale.
        if (high - low < 1e-6f) {
            low -= 0.5f;
            high += 0.5f;
        }
    }
    // Order within job: the first and last segment index of every job (group 0: outside all jobs).
    std::vector<std::uint32_t> groupOf;
    std::vector<std::pair<std::size_t, std::size_t>> groupSpan;
    if (mode == 7) {
        groupOf.resize(n);
        // The added 1 turns jobRangeOf's -1 into group 0. Each span starts inverted, so the first
        // segment found sets both ends.
        groupSpan.assign(view.styles.jobColorRanges.size() + 1, {SIZE_MAX, 0});
        for (std::size_t i = 0; i < n; ++i) {
            const auto g = static_cast<std::uint32_t>(jobRangeOf(view, view.path.sourceIds[i]) + 1);
            groupOf[i] = g;
            auto& span = groupSpan[static_cast<std::size_t>(g)];
            span.first = std::min(span.first, i);
            span.second = std::max(span.second, i);
        }
    }

    for (std::size_t i = 0; i < n; ++i) {
        const PathSegment& seg = view.path.pathSegments[i];
        std::uint32_t start = 0;
        std::uint32_t end = 0;
        bool twoEnds = false;
        switch (mode) {
        case 1: {
            const std::int64_t r = jobRangeOf(view, view.path.sourceIds[i]);
            start = r >= 0 ? view.styles.jobColorRanges[static_cast<std::size_t>(r)].color : kNeutral;
            break;
        }
        case 2:
            if (seg.toolHash == 0) {
                start = kNeutral;
            } else {
                // A colour the host has set for the hash takes precedence over the generated one.
                const auto it = view.styles.toolColors.find(seg.toolHash);
                start = it != view.styles.toolColors.end() ? it->second : generatedColor(seg.toolHash);
            }
            break;
        case 3:
            start = generatedColor(static_cast<std::uint32_t>(seg.nameSpace));
            break;
        case 4:
            start = feedColor(seg.feed);
            break;
        case 5:
            start = seg.compensation == 41 ? kCompLeft : (seg.compensation == 42 ? kCompRight : kNeutral);
            break;
        case 6:
            start = seg.plane == 17 ? kPlaneXY : (seg.plane == 18 ? kPlaneZX : kPlaneOther);
            break;
        case 7: {
            const auto& span = groupSpan[static_cast<std::size_t>(groupOf[i])];
            // The position is taken between the job's first and last index: in a job spanning 100
            // to 104, segment 101 gets 0.25. A job of a single segment gets 0 instead of 0 divided
            // by 0.
            const double t = span.second > span.first ? static_cast<double>(i - span.first) /
                                                            static_cast<double>(span.second - span.first)
                                                      : 0.0;
            start = turboColor(t);
            break;
        }
        case 8:
        case 9: {
            const float h0 = v[2 * i].y;
            const float h1 = v[2 * i + 1].y;
            // Each end gets the colour of its own height. Heights outside the range, possible
            // because the range may be trimmed or come from the slice, take the end colours
            // through turboColor's clamp.
            start = turboColor((static_cast<double>(h0) - low) / (static_cast<double>(high) - low));
            end = turboColor((static_cast<double>(h1) - low) / (static_cast<double>(high) - low));
            if (mode == 9) {
                if (oddBand(h0, view.styles.heightBandSpacing))
                    start = darken(start);
                if (oddBand(h1, view.styles.heightBandSpacing))
                    end = darken(end);
            }
            twoEnds = true;
            break;
        }
        case 10:
            start = toolAxisColor(view, i, n);
            break;
        case 11: {
            const double a = turnAngle(view, i);
            // Angles of 60 degrees and more share the top colour. The square root spreads out
            // small angles: 15 degrees gives 0.12 + 0.88 * 0.5 = 0.56.
            start = turboColor(0.12 + 0.88 * std::sqrt(std::min(a / (std::numbers::pi / 3.0), 1.0)));
            break;
        }
        default:
            // segmentColors still holds the colours from loading, so this mode can restore them
            // after another mode has overwritten the vertices.
            start = view.path.segmentColors[i];
            if (seg.retract != 0 && start == kRapidColor)
                start = kRetractRapidColor;
            break;
        }
        // In these modes rapids lose the colour just computed. Clearing twoEnds matters for modes
        // 8 and 9, where the second vertex would otherwise keep its height colour.
        if (mode >= 7 && mode <= 11 && seg.kind == 0) {
            start = kRapidGrey;
            twoEnds = false;
        }
        writeRgb(v[2 * i], start);
        writeRgb(v[2 * i + 1], twoEnds ? end : start);
    }

    view.drawn.pickGridDirty = true;
    // Block ends and arrows carry copies of the vertex colours and need the new ones.
    rebuildDistances(view.path);
    // Job starts are found by comparing job colours, which may have changed, so they go stale
    // before pathRebuildVisibility can use them.
    view.drawn.jobStartsStale = true;
    pathRebuildVisibleSegments(view);
    pathRebuildVisibility(view);
}

// Finds the lowest and highest stored y of the qualifying segments, or returns the slice limits as
// they are set. With robust, the outermost half percent at each end is left out. Answers false,
// leaving low and high alone, when no segment qualifies.
bool pathValueRange(const PathModel& view, bool useSlice, bool robust, float& low, float& high)
{
    if (useSlice && view.styles.sliceOn) {
        low = view.styles.sliceLow;
        high = view.styles.sliceHigh;
        return true;
    }
    const std::size_t n = std::min(view.path.pathVertices.size() / 2, view.path.pathSegments.size());
    const auto qualifies = [&](std::size_t i, bool anyKind) {
        if (!anyKind && view.path.pathSegments[i].kind == 0)
            return false;
        if (view.styles.sourceRangesOn)
            return i < view.path.sourceIds.size() && inVisibleSourceRanges(view, view.path.sourceIds[i]);
        return true;
    };
    // Rapids are left out first; only if nothing else qualifies does a second count admit them, so
    // a path of rapids alone still has a range.
    bool anyKind = false;
    std::size_t count = 0;
    for (std::size_t i = 0; i < n; ++i)
        count += qualifies(i, false) ? 1 : 0;
    if (count == 0) {
        anyKind = true;
        for (std::size_t i = 0; i < n; ++i)
            count += qualifies(i, true) ? 1 : 0;
    }
    if (count == 0)
        return false;

    // Thins long paths to limit memory and time: 2,500,000 qualifying segments give a stride of 2
    // and 1,250,000 sampled segments.
    const std::size_t stride = std::max<std::size_t>(count / 1000000, 1);
    std::vector<float> samples;
    samples.reserve(std::min<std::size_t>(count, 1000000) * 2 + 2);
    std::size_t counter = 0;
    for (std::size_t i = 0; i < n; ++i) {
        if (!qualifies(i, anyKind))
            continue;
        if (counter % stride == 0) {
            samples.push_back(view.path.pathVertices[2 * i].y);
            samples.push_back(view.path.pathVertices[2 * i + 1].y);
        }
        ++counter;
    }
    const std::size_t m = samples.size();
    // With 2002 samples k is 10, so the ten lowest and ten highest are passed over. Up to 200
    // samples k is 0 and the true extremes are used. At least one segment was sampled, so m - 1
    // cannot wrap.
    const std::size_t k = robust ? static_cast<std::size_t>(static_cast<double>(m - 1) * 0.005) : 0;
    std::nth_element(samples.begin(), samples.begin() + static_cast<std::ptrdiff_t>(k), samples.end());
    // The value is copied before the second nth_element, which may reorder the samples again.
    low = samples[k];
    std::nth_element(samples.begin(), samples.begin() + static_cast<std::ptrdiff_t>(m - 1 - k), samples.end());
    high = samples[m - 1 - k];
    return true;
}

// Cuts the segment in place to the part whose stored y lies in the slice. On false the caller must
// drop it; the vertices are then unchanged.
bool pathClipToBand(const PathModel& view, PathVertex& start, PathVertex& end)
{
    if (!view.styles.sliceOn)
        return true;
    // Ordering the limits here lets the host set them either way round.
    const float lo = std::min(view.styles.sliceLow, view.styles.sliceHigh);
    const float hi = std::max(view.styles.sliceLow, view.styles.sliceHigh);
    const float a = start.y;
    const float b = end.y;
    if ((a < lo && b < lo) || (a > hi && b > hi))
        return false;
    // A level segment that reaches this point lies in the band and is kept whole, since the
    // divisions below need a height difference.
    if (std::fabs(b - a) < 1e-12f)
        return true;
    const float tLo = (lo - a) / (b - a);
    const float tHi = (hi - a) / (b - a);
    // For heights 0 to 10 and a band of 2 to 5, the kept part runs from 0.2 to 0.5. A falling
    // segment reverses tLo and tHi, hence the minimum and maximum.
    const float t0 = std::max(std::min(tLo, tHi), 0.0f);
    const float t1 = std::min(std::max(tLo, tHi), 1.0f);
    if (t0 > t1)
        return false;
    // Both cuts are computed from the original ends, so these are copied before start is
    // overwritten.
    const PathVertex s = start;
    const PathVertex e = end;
    const auto at = [&](float t, PathVertex& out) {
        out.x = s.x + t * (e.x - s.x);
        out.y = s.y + t * (e.y - s.y);
        out.z = s.z + t * (e.z - s.z);
    };
    at(t0, start);
    at(t1, end);
    end.r = start.r;
    end.g = start.g;
    end.b = start.b;
    end.a = start.a;
    return true;
}

void pathRebuildVisibleSegments(const PathModel& view)
{
    view.drawn.visibleBlockEnds.clear();
    if (view.styles.showRapid && view.styles.showFeed && view.styles.showArc && view.styles.showRetract &&
        !view.styles.sliceOn && !view.styles.fractionOn && !view.styles.sourceRangesOn) {
        // Without a filter the stored vertices are the drawn list. The empty pair list and the
        // lowered pathFiltered say so and spare a copy of the path.
        view.drawn.visiblePairs.clear();
        view.drawn.segmentVisible.clear();
        view.drawn.pathVerticesDirty = true;
        view.drawn.pathFiltered = false;
        return;
    }
    const std::size_t n = std::min(
        {view.path.pathVertices.size() / 2, view.path.pathSegments.size(), view.path.sourceIds.size()});
    view.drawn.visiblePairs.clear();
    view.drawn.visiblePairs.reserve(view.path.pathVertices.size());
    view.drawn.segmentVisible.assign(n, 0);
    // Entry j counts the pairs drawn before segment j, and entry n counts them all. With the
    // middle one of three segments hidden, the table reads 0, 1, 1, 2.
    view.drawn.drawnPrefix.assign(n + 1, 0);

    const auto passes = [&](std::size_t i) {
        if (!passesKindTest(view, view.path.pathSegments[i]))
            return false;
        // While source ranges are on, a segment with id 0 is hidden whatever the ranges contain.
        return !view.styles.sourceRangesOn ||
               (view.path.sourceIds[i] != 0 && inVisibleSourceRanges(view, view.path.sourceIds[i]));
    };
    std::size_t eligible = 0;
    double lo = 0.0, hi = 1.0;
    // Fractions refer to the segments that pass the kind and source tests, so these must be
    // counted before the main loop can rank them.
    if (view.styles.fractionOn) {
        for (std::size_t i = 0; i < n; ++i)
            eligible += passes(i) ? 1 : 0;
        lo = std::clamp(std::min(view.styles.fractionLow, view.styles.fractionHigh), 0.0, 1.0);
        hi = std::clamp(std::max(view.styles.fractionLow, view.styles.fractionHigh), 0.0, 1.0);
    }
    std::size_t rank = 0;
    for (std::size_t j = 0; j < n; ++j) {
        view.drawn.drawnPrefix[j] = static_cast<std::uint32_t>(view.drawn.visiblePairs.size() / 2);
        if (!passes(j))
            continue;
        if (view.styles.fractionOn) {
            // With five eligible segments the ranks map to 0, 0.25, 0.5, 0.75 and 1, so a range of
            // 0 to 0.5 keeps the first three. The rank advances before the slice is tested, so the
            // slice does not shift the fractions.
            const double f = eligible >= 2 ? static_cast<double>(rank) / static_cast<double>(eligible - 1) : 0.0;
            ++rank;
            if (f < lo - 1e-12 || f > hi + 1e-12)
                continue;
        }
        // The clipping works on copies; the stored path stays whole.
        PathVertex a = view.path.pathVertices[2 * j];
        PathVertex b = view.path.pathVertices[2 * j + 1];
        if (!pathClipToBand(view, a, b))
            continue;
        view.drawn.segmentVisible[j] = 1;
        view.drawn.visiblePairs.push_back(a);
        view.drawn.visiblePairs.push_back(b);
        // A block end appears only if the block's last segment is drawn, and it sits at the
        // clipped end of that segment.
        if (j + 1 == n || view.path.sourceIds[j + 1] != view.path.sourceIds[j])
            view.drawn.visibleBlockEnds.push_back(b);
    }
    view.drawn.drawnPrefix[n] = static_cast<std::uint32_t>(view.drawn.visiblePairs.size() / 2);
    view.drawn.pathVerticesDirty = true;
    view.drawn.pathFiltered = true;
}

std::uint64_t pathDrawnIndex(const PathModel& view, std::uint64_t segment)
{
    if (!view.drawn.pathFiltered)
        return segment;
    if (view.drawn.drawnPrefix.empty())
        return 0;
    // A hidden segment maps to the position of the next drawn one, so range ends stay correct. A
    // number past the table is clamped to its last entry, the drawn total.
    return view.drawn.drawnPrefix[std::min<std::uint64_t>(segment, view.drawn.drawnPrefix.size() - 1)];
}

// Adds the part of one segment between two path distances to playbackPartials, cut to the slice as
// well. Hidden segments and empty parts add nothing.
void pathClipPlaybackEnd(const PathModel& view, std::uint64_t segment, double from, double to)
{
    const std::size_t n = std::min(view.path.pathVertices.size() / 2, view.path.sourceIds.size());
    if (segment >= n || segment + 1 >= view.path.pathDistances.size())
        return;
    if (view.drawn.pathFiltered &&
        (segment >= view.drawn.segmentVisible.size() || view.drawn.segmentVisible[segment] == 0))
        return;
    PathVertex s = view.path.pathVertices[2 * segment];
    PathVertex e = view.path.pathVertices[2 * segment + 1];
    const double a = view.path.pathDistances[segment];
    const double b = view.path.pathDistances[segment + 1];
    if (b - a > 1e-12) {
        // For a segment spanning 100 to 120 and distances 105 to 110, c is 0.25 and f is 0.5. The
        // clamp allows from and to to lie beyond the segment. A segment without length skips this
        // and is passed on whole.
        const float c = static_cast<float>(std::clamp((from - a) / (b - a), 0.0, 1.0));
        const float f = static_cast<float>(std::clamp((to - a) / (b - a), 0.0, 1.0));
        if (c >= f)
            return;
        const PathVertex s0 = s;
        const PathVertex e0 = e;
        s.x = s0.x + c * (e0.x - s0.x);
        s.y = s0.y + c * (e0.y - s0.y);
        s.z = s0.z + c * (e0.z - s0.z);
        e.x = s0.x + f * (e0.x - s0.x);
        e.y = s0.y + f * (e0.y - s0.y);
        e.z = s0.z + f * (e0.z - s0.z);
        e.r = s.r;
        e.g = s.g;
        e.b = s.b;
        e.a = s.a;
    }
    if (!pathClipToBand(view, s, e))
        return;
    view.drawn.playbackPartials.push_back(s);
    view.drawn.playbackPartials.push_back(e);
}

namespace {

// Lists the segments at which the job colour changes. Neighbouring jobs of one colour count as
// one, and segments outside every job are skipped without ending a run.
void rebuildJobStarts(const PathModel& view, std::size_t n)
{
    view.drawn.jobStarts.clear();
    bool found = false;
    std::uint32_t previous = 0;
    for (std::size_t i = 0; i < n; ++i) {
        const std::int64_t r = jobRangeOf(view, view.path.sourceIds[i]);
        if (r < 0)
            continue;
        const std::uint32_t color = view.styles.jobColorRanges[static_cast<std::size_t>(r)].color;
        if (!found || color != previous)
            view.drawn.jobStarts.push_back(i);
        found = true;
        previous = color;
    }
    view.drawn.jobStartsStale = false;
}

} // namespace

void pathRebuildVisibility(const PathModel& view)
{
    // Everything is reset before the early returns, so switching playback off leaves empty ranges
    // and no pieces.
    view.drawn.playbackPartials.clear();
    view.drawn.playbackPartialsDirty = true;
    view.drawn.playedFirst = 0;
    view.drawn.playedEnd = 0;
    view.drawn.ghostFirst = 0;
    view.drawn.ghostEnd = 0;
    const std::size_t n = std::min(view.path.pathVertices.size() / 2, view.path.sourceIds.size());
    if (!view.styles.playbackOn || n == 0 || view.path.pathDistances.size() != n + 1)
        return;
    const double total = view.path.pathDistances.back();
    const double p = std::clamp(view.styles.playbackPosition, 0.0, total);

    std::uint64_t g0 = 0;
    std::uint64_t g1 = n;
    double d = 0.0;
    switch (view.styles.playbackMode) {
    case 2:
        g1 = 0;
        break;
    case 3: {
        if (view.drawn.jobStartsStale)
            rebuildJobStarts(view, n);
        // At the very end segmentAtDistance answers n, so the result is limited to the last
        // segment.
        const std::uint64_t k = std::min<std::uint64_t>(n - 1, segmentAtDistance(view.path, p));
        const auto& js = view.drawn.jobStarts;
        // With starts at 0, 40 and 90 and the position in segment 50, the range is 40 to 90.
        // Before the first start it begins at 0, and after the last it runs to n.
        const auto above = std::upper_bound(js.begin(), js.end(), k);
        g0 = above == js.begin() ? 0 : *(above - 1);
        g1 = above == js.end() ? n : *above;
        d = view.path.pathDistances[g0];
        break;
    }
    case 4:
        // At position 800 with a trail of 500, the played part begins at 300; near the start of
        // the path it begins at 0.
        d = std::max(p - std::max(view.styles.trailLength, 0.0), 0.0);
        break;
    default:
        break;
    }
    view.drawn.ghostFirst = pathDrawnIndex(view, g0);
    view.drawn.ghostEnd = pathDrawnIndex(view, g1);
    // The ghost range is already set, so it stands even when nothing has been played.
    if (d >= p)
        return;

    const std::uint64_t s = std::min<std::uint64_t>(n - 1, segmentAtDistance(view.path, d));
    const std::uint64_t e = segmentAtDistance(view.path, p);
    // With distances 0, 10, 20 and 30, d = 5 and p = 25, segment 0 is cut at its start, segment 1
    // is played whole and segment 2 is cut at its end.
    const bool inside = d > view.path.pathDistances[s];
    const std::uint64_t t = s + (inside ? 1 : 0);
    view.drawn.playedFirst = pathDrawnIndex(view, t);
    // When both cuts fall in one segment, t is one past e; the maximum then makes the range empty
    // instead of reversed.
    view.drawn.playedEnd = pathDrawnIndex(view, std::max(t, std::min<std::uint64_t>(n, e)));
    if (inside)
        pathClipPlaybackEnd(view, s, d, p);
    // Adds the last, partly played segment, unless the path is played to its end or the call above
    // has already cut this same segment at both ends.
    if (e < n && (!inside || s != e))
        pathClipPlaybackEnd(view, e, d, p);
}

std::uint32_t hsvColor(double h, double s, double v)
{
    // A hue that is no number has no place on the wheel; take red.
    const double hue = std::isfinite(h) ? h - std::floor(h) : 0.0;
    const double h6 = 6.0 * hue;
    double i = std::floor(h6);
    double f = h6 - i;
    if (!(i < 6.0)) { // hue rounded up to a whole turn
        i = 0.0;
        f = 0.0;
    }
    // p is the lowest channel, q falls and t rises across a sector; the switch assigns them to
    // red, green and blue. A hue of one third thus gives green.
    const double p = (1.0 - s) * v;
    const double q = (1.0 - f * s) * v;
    const double t = (1.0 - (1.0 - f) * s) * v;
    switch (static_cast<int>(i)) {
    case 0:
        return packRgb(v, t, p);
    case 1:
        return packRgb(q, v, p);
    case 2:
        return packRgb(p, v, t);
    case 3:
        return packRgb(p, q, v);
    case 4:
        return packRgb(t, p, v);
    default:
        return packRgb(v, p, q);
    }
}

std::uint32_t turboColor(double t)
{
    // clamp would pass NaN through, so NaN is sent to the low end first.
    const double x = std::isnan(t) ? 0.0 : std::clamp(t, 0.0, 1.0);
    // Uses only the stretch from 0.06 to 0.94 of the polynomial colour scale, leaving out both
    // extremes; packRgb limits any channel that falls outside 0 to 1.
    const double u = 0.06 + 0.88 * x;
    const double u2 = u * u, u3 = u2 * u, u4 = u3 * u, u5 = u4 * u;
    const double r = 0.13572138 + 4.61539260 * u - 42.66032258 * u2 + 132.13108234 * u3 - 152.94239396 * u4 +
                     59.28637943 * u5;
    const double g = 0.09140261 + 2.19418839 * u + 4.84296658 * u2 - 14.18503333 * u3 + 4.27729857 * u4 +
                     2.82956604 * u5;
    const double b = 0.10667330 + 12.64194608 * u - 60.58204836 * u2 + 110.36276771 * u3 - 89.90310912 * u4 +
                     27.34824973 * u5;
    return packRgb(r, g, b);
}

} // namespace velmo
