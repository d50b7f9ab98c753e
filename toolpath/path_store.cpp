/*
 * Fills the stored path and derives from it what lookups and drawing need. Segment i owns vertices
 * 2i and 2i+1 and entry i of the parallel lists, so appendSegment grows those lists together.
 * After the last append, finishLoad trims them, rebuilds bounds, distances, arrows and skipped
 * ranges, and then resets the draw lists. segmentAtDistance searches the tables that
 * rebuildDistances leaves, so it answers for the path as it was at that rebuild.
 */
#include "toolpath/path_store.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <string>

namespace velmo {

namespace {

// The smaller of the two counts keeps every index in the distance loops inside both lists; an odd
// last vertex is ignored.
std::size_t pairCount(const PathData& path)
{
    return std::min(path.sourceIds.size(), path.pathVertices.size() / 2);
}

// Matches the whole colour value, alpha included. Any colour other than the rapid and arc ones,
// kRetractRapidColor among them, yields 1.
std::uint32_t kindOfColor(std::uint32_t color)
{
    if (color == kRapidColor)
        return 0;
    if (color == kArcColor)
        return 2;
    return 1;
}

// Length in single precision, as the arrows measure it.
float floatLength(const PathVertex& a, const PathVertex& b)
{
    // The single-precision squares can overflow to infinity even for finite vertices, so the
    // caller tests the result before dividing by it.
    const float dx = b.x - a.x;
    const float dy = b.y - a.y;
    const float dz = b.z - a.z;
    return std::sqrt(dx * dx + dy * dy + dz * dz);
}

// strtod's number syntax (leading blanks, sign, exponent) without its locale.
bool readNumber(std::string_view text, double& value)
{
    std::size_t i = 0;
    while (i < text.size() && (text[i] == ' ' || (text[i] >= '\t' && text[i] <= '\r')))
        ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
        negative = text[i] == '-';
        ++i;
    }
    // The sign is consumed above because from_chars takes no plus. Without this test "+-5" would
    // reach from_chars as "-5" and be accepted.
    if (i < text.size() && (text[i] == '+' || text[i] == '-'))
        return false;
    double parsed = 0.0;
    // Parsing stops at the first character that cannot continue the number, so "10 FLAT" yields
    // 10. Text such as "inf" also parses, which is why findOrAddTool tests for a finite value.
    const auto [end, ec] = std::from_chars(text.data() + i, text.data() + text.size(), parsed);
    if (ec != std::errc())
        return false;
    (void)end;
    value = negative ? -parsed : parsed;
    return true;
}

} // namespace

PathVertex makePathVertex(float x, float y, float z, std::uint32_t color)
{
    PathVertex v;
    v.x = x;
    v.y = y;
    v.z = z;
    // The top byte is red: 0xEF6A67FF gives r 239, g 106, b 103 and a 255.
    v.r = static_cast<std::uint8_t>(color >> 24);
    v.g = static_cast<std::uint8_t>((color >> 16) & 255u);
    v.b = static_cast<std::uint8_t>((color >> 8) & 255u);
    v.a = static_cast<std::uint8_t>(color & 255u);
    return v;
}

// The bound is tested before anything changes, and the push_backs come after every reservation, so
// a refused or failed append leaves the lists aligned.
bool appendSegment(PathData& path, const double start[3], const double end[3], std::uint32_t color,
                   std::uint32_t sourceId)
{
    if (!segmentRoomFor(path, 1))
        return false;
    // Machine (x, y, z) is stored as (x, z, -y), so (1, 2, 3) becomes (1, 3, -2). The stored y is
    // therefore the machine height, which the slice and height colours read.
    const PathVertex a = makePathVertex(static_cast<float>(start[0]), static_cast<float>(start[2]),
                                        static_cast<float>(-start[1]), color);
    const PathVertex b = makePathVertex(static_cast<float>(end[0]), static_cast<float>(end[2]),
                                        static_cast<float>(-end[1]), color);
    PathSegment segment;
    segment.kind = static_cast<std::int32_t>(kindOfColor(color));

    // Reserve all lists first so that an allocation failure leaves them of equal length; growth
    // never reserves beyond what the bound allows.
    const auto grow = [](auto& list, std::size_t extra, std::size_t limit) {
        // Doubling keeps repeated appends cheap. With size and capacity 4 and two extra entries,
        // the list reserves 8; close to the limit it reserves only up to the limit.
        if (list.size() + extra > list.capacity())
            list.reserve(std::max(list.size() + extra, std::min(list.capacity() * 2, limit)));
    };
    const auto limit = static_cast<std::size_t>(kMaxPathSegments);
    grow(path.pathVertices, 2, 2 * limit);
    grow(path.sourceIds, 1, limit);
    grow(path.pathSegments, 1, limit);
    grow(path.segmentColors, 1, limit);

    // The bounds grow with each vertex, so they are usable during a read, before rebuildPathBounds
    // recomputes them.
    path.pathVertices.push_back(a);
    growPathBounds(path, a);
    path.pathVertices.push_back(b);
    growPathBounds(path, b);
    path.sourceIds.push_back(sourceId);
    path.pathSegments.push_back(segment);
    path.segmentColors.push_back(color);
    return true;
}

void growPathBounds(PathData& path, const float point[3])
{
    for (int axis = 0; axis < 3; ++axis) {
        const float c = point[axis];
        // A NaN coordinate leaves its own axis unchanged while the other axes still grow.
        if (std::isnan(c))
            continue;
        if (path.pathBounds.min[axis] > c)
            path.pathBounds.min[axis] = c;
        // This is a separate test and not an else branch: from the inverted starting box, the
        // first point must set both the minimum and the maximum.
        if (c > path.pathBounds.max[axis])
            path.pathBounds.max[axis] = c;
    }
}

void growPathBounds(PathData& path, const PathVertex& vertex)
{
    const float point[3] = {vertex.x, vertex.y, vertex.z};
    growPathBounds(path, point);
}

// Starts from an inverted box, minimum above maximum, so that the first point replaces both. Start
// points count only when there are no vertices; with neither, the box falls back to a default
// PathBounds instead of staying inverted.
void rebuildPathBounds(PathData& path)
{
    for (int axis = 0; axis < 3; ++axis) {
        path.pathBounds.min[axis] = kFloatMax;
        path.pathBounds.max[axis] = -kFloatMax;
    }
    if (!path.pathVertices.empty()) {
        for (const PathVertex& v : path.pathVertices)
            growPathBounds(path, v);
    } else if (!path.startPoints.empty()) {
        for (const PathVertex& v : path.startPoints)
            growPathBounds(path, v);
    } else {
        path.pathBounds = PathBounds{};
    }
}

// Leaves the bounds inverted so that the next appendSegment can grow them. The derived lists, such
// as pathDistances and skippedRanges, are not touched here; finishPathData replaces them.
void clearToolpath(PathData& path)
{
    path.pathVertices.clear();
    path.sourceIds.clear();
    path.cumulativeTimes.clear();
    path.skippedIds.clear();
    path.pathSegments.clear();
    path.segmentColors.clear();
    path.toolAxes.clear();
    path.arcMarks.clear();
    path.startPoints.clear();
    path.tools.clear();
    path.diagnostics.clear();
    path.toolChangeCount = 0;
    for (int axis = 0; axis < 3; ++axis) {
        path.pathBounds.min[axis] = kFloatMax;
        path.pathBounds.max[axis] = -kFloatMax;
    }
}

void finishLoad(const PathModel& model)
{
    // The step that can throw runs first, so a failed allocation leaves the draw lists and their
    // flags as they were.
    finishPathData(model.path);
    markPathReplaced(model.drawn);
}

void markPathReplaced(PathDrawLists& drawn) noexcept
{
    drawn.pathVerticesDirty = true;
    drawn.visiblePairs.clear();
    // With this flag down, pathDrawnIndex returns segment numbers unchanged and drawnPrefix is not
    // consulted, so the old table cannot be applied to the new path.
    drawn.pathFiltered = false;
    drawn.highlightVertices.clear();
    drawn.highlightDirty = true;
    drawn.pickGridDirty = true;
    drawn.jobStartsStale = true;
}

void finishPathData(PathData& path)
{
    // A long read leaves up to half of each list's capacity unused; give it back so that a
    // loaded program holds only what it needs.
    const auto trim = [](auto& list) {
        // Shrinking copies the list, so it happens only when the spare room exceeds an eighth of
        // the size: 800 entries in a capacity of 1000 are trimmed, in a capacity of 900 they are
        // not.
        if (list.capacity() - list.size() > list.size() / 8)
            list.shrink_to_fit();
    };
    trim(path.pathVertices);
    trim(path.sourceIds);
    trim(path.pathSegments);
    trim(path.segmentColors);
    trim(path.cumulativeTimes);
    trim(path.toolAxes);

    rebuildPathBounds(path);
    rebuildDistances(path);
    rebuildSkippedRanges(path);
}

double segmentLength(const PathVertex& a, const PathVertex& b)
{
    const float dx = b.x - a.x;
    const float dy = b.y - a.y;
    const float dz = b.z - a.z;
    // Far-apart vertices near the float range overflow a float difference; the double one is exact.
    if (!std::isfinite(dx) || !std::isfinite(dy) || !std::isfinite(dz))
        return std::hypot(static_cast<double>(b.x) - a.x, static_cast<double>(b.y) - a.y,
                          static_cast<double>(b.z) - a.z);
    // Squaring in double cannot overflow for finite float differences, so the limit that affects
    // floatLength does not apply here.
    return std::sqrt(static_cast<double>(dx) * dx + static_cast<double>(dy) * dy + static_cast<double>(dz) * dz);
}

// Block ends and arrows copy vertex colours as well as positions, so this must run again after a
// recolouring, as pathApplyStyles does.
void rebuildDistances(PathData& path)
{
    const std::size_t n = pairCount(path);
    const PathVertex* v = path.pathVertices.data();
    const std::uint32_t* ids = path.sourceIds.data();

    // Entry i is the distance at the start of segment i and entry n is the total length, hence one
    // entry more than there are segments.
    path.pathDistances.resize(n + 1);
    double* distances = path.pathDistances.data();
    distances[0] = 0.0;
    std::size_t blocks = 0;
    for (std::size_t i = 0; i < n; ++i) {
        distances[i + 1] = distances[i] + segmentLength(v[2 * i], v[2 * i + 1]);
        // A block is a run of neighbouring segments with the same source id. An id that returns
        // later in the path starts another block.
        if (i + 1 == n || ids[i] != ids[i + 1])
            ++blocks;
    }

    // A coarse copy of every 64th distance keeps the lookups of a long path within a few cache lines.
    path.distanceIndex.clear();
    // The division rounds up: 200 segments have 201 distances and 4 index entries, for distances
    // 0, 64, 128 and 192. segmentAtDistance checks the same formula before it uses the index.
    path.distanceIndex.reserve((n + 1 + kDistanceIndexStride - 1) / kDistanceIndexStride);
    for (std::size_t i = 0; i <= n; i += kDistanceIndexStride)
        path.distanceIndex.push_back(distances[i]);
    // The top table repeats the step on the index, so each of its entries stands for 4096
    // distances.
    path.distanceTop.clear();
    path.distanceTop.reserve((path.distanceIndex.size() + kDistanceIndexStride - 1) / kDistanceIndexStride);
    for (std::size_t i = 0; i < path.distanceIndex.size(); i += kDistanceIndexStride)
        path.distanceTop.push_back(path.distanceIndex[i]);

    path.blockEnds.clear();
    path.blockEnds.reserve(blocks);
    for (std::size_t i = 0; i < n; ++i) {
        if (i + 1 == n || ids[i] != ids[i + 1])
            path.blockEnds.push_back(v[2 * i + 1]);
    }

    path.directionArrows.clear();
    path.directionArrows.reserve(std::min<std::size_t>(3 * blocks, 100000));
    // Limits the blocks that carry arrows to 33000, hence 99000 arrows at three each, within the
    // reservation above. 33000 blocks give a stride of 1, and 33001 give 2, so that every second
    // block gets arrows.
    const std::size_t stride = std::max<std::size_t>(1, (blocks + 32999) / 33000);
    const std::size_t segmentAttrs = path.pathSegments.size();
    std::size_t blockNumber = 0;
    for (std::size_t first = 0; first < n; ++blockNumber) {
        std::size_t last = first;
        while (last + 1 < n && ids[last + 1] == ids[first])
            ++last;
        if (blockNumber % stride == 0) {
            double total = 0.0;
            for (std::size_t i = first; i <= last; ++i)
                total += segmentLength(v[2 * i], v[2 * i + 1]);
            // Where the attribute list is shorter than the path, the block counts as kind 1
            // without retract.
            const std::int32_t kind = first < segmentAttrs ? path.pathSegments[first].kind : 1;
            const std::int32_t retract = first < segmentAttrs ? path.pathSegments[first].retract : 0;
            const int arrows = (kind == 0 || kind == 1) ? 3 : 2;
            const PathVertex& head = v[2 * first];
            int j = 1;
            double t = 0.0;
            for (std::size_t i = first; i <= last && j <= arrows; ++i) {
                const PathVertex& a = v[2 * i];
                const PathVertex& b = v[2 * i + 1];
                const float w = floatLength(a, b);
                // Skips segments too short to give a direction, and NaN lengths, before anything
                // is divided by w.
                if (!(w > 1e-12f))
                    continue;
                // Past about 1e19 the single-precision squares overflow: such a segment is measured and
                // placed in double, so that its arrows stay finite.
                const bool wide = !std::isfinite(w);
                const double wd = wide ? segmentLength(a, b) : w;
                while (j <= arrows) {
                    // Arrows divide the block evenly: three on a length of 100 sit at 25, 50 and
                    // 75. Both j and t carry over from segment to segment, t being the length
                    // already passed.
                    const double d = j * total / (arrows + 1);
                    // The small tolerance lets a segment take an arrow that falls on its very end
                    // despite rounding. The negated form also leaves the loop when a value is NaN.
                    if (!(d <= t + wd + 1e-9))
                        break;
                    DirectionArrow arrow;
                    if (wide) {
                        const double f = (d - t) / wd;
                        const double delta[3] = {static_cast<double>(b.x) - a.x, static_cast<double>(b.y) - a.y,
                                                 static_cast<double>(b.z) - a.z};
                        const float from[3] = {a.x, a.y, a.z};
                        for (int k = 0; k < 3; ++k) {
                            arrow.position[k] = static_cast<float>(from[k] + f * delta[k]);
                            arrow.direction[k] = static_cast<float>(delta[k] / wd);
                        }
                    } else {
                        const float f = static_cast<float>((d - t) / w);
                        arrow.position[0] = a.x + f * (b.x - a.x);
                        arrow.position[1] = a.y + f * (b.y - a.y);
                        arrow.position[2] = a.z + f * (b.z - a.z);
                        arrow.direction[0] = (b.x - a.x) / w;
                        arrow.direction[1] = (b.y - a.y) / w;
                        arrow.direction[2] = (b.z - a.z) / w;
                    }
                    arrow.r = head.r;
                    arrow.g = head.g;
                    arrow.b = head.b;
                    arrow.a = 255;
                    arrow.kind = kind;
                    arrow.retract = retract;
                    path.directionArrows.push_back(arrow);
                    ++j;
                }
                t += wd;
            }
        }
        first = last + 1;
    }
}

void rebuildSkippedRanges(PathData& path)
{
    // Sorting and removing duplicates first lets one pass build the ranges, since a mergeable id
    // can then only follow the last range.
    std::sort(path.skippedIds.begin(), path.skippedIds.end());
    path.skippedIds.erase(std::unique(path.skippedIds.begin(), path.skippedIds.end()), path.skippedIds.end());
    path.skippedRanges.clear();
    for (const std::uint32_t id : path.skippedIds) {
        if (!path.skippedRanges.empty()) {
            SourceRange& last = path.skippedRanges.back();
            // Ids merge only when consecutive and equal in their top eight bits: 5, 6, 7, 9 become
            // 5 to 7 and 9 to 9, while 0x00FFFFFF and 0x01000000 stay apart. The first test keeps
            // last + 1 from wrapping to zero.
            if (last.last != 0xFFFFFFFFu && id == last.last + 1 && (id >> 24) == (last.last >> 24)) {
                last.last = id;
                continue;
            }
        }
        path.skippedRanges.push_back(SourceRange{id, id});
    }
}

// Counts the distances not above the given one and subtracts one. With distances 0, 10 and 25, a
// distance of 10 gives segment 1, and 25 gives 2, the segment count. Among equal distances, left
// by zero-length segments, the last one wins. A negative distance or an empty table gives 0.
std::uint64_t segmentAtDistance(const PathData& path, double distance)
{
    const auto& d = path.pathDistances;
    const auto& index = path.distanceIndex;
    const auto& top = path.distanceTop;
    constexpr std::size_t stride = kDistanceIndexStride;
    std::size_t count = 0;
    // If the index sizes do not match the distances, the lookup falls back to a plain binary
    // search of the whole list.
    if (!index.empty() && index.size() == (d.size() + stride - 1) / stride &&
        top.size() == (index.size() + stride - 1) / stride) {
        // Three levels of sorted entries: a small top table, then a block of at most 64 index entries
        // (counted whole: no chain of dependent loads), then a block of at most 64 distances. A lookup
        // in a path of millions of segments thus costs a few cache misses instead of two dozen.
        const auto countIn = [distance](const double* p, std::size_t length) {
            std::size_t c = 0;
            for (std::size_t i = 0; i < length; ++i)
                c += p[i] <= distance ? 1 : 0;
            return c;
        };
        const auto t = static_cast<std::size_t>(std::upper_bound(top.begin(), top.end(), distance) - top.begin());
        if (t == 0)
            return 0;
        const std::size_t indexFirst = (t - 1) * stride;
        const std::size_t k = indexFirst +
                              countIn(index.data() + indexFirst, std::min(stride, index.size() - indexFirst));
        // The top entry found is a copy of the first index entry in this block, so k exceeds
        // indexFirst and k - 1 is valid. For a position inside segment 5000, t is 2, k is 79 and
        // first is 4992; nine distances there qualify, so count is 5001.
        const std::size_t first = (k - 1) * stride;
        const double* block = d.data() + first;
        count = first + static_cast<std::size_t>(
                            std::upper_bound(block, block + std::min(stride, d.size() - first), distance) - block);
    } else {
        count = static_cast<std::size_t>(std::upper_bound(d.begin(), d.end(), distance) - d.begin());
    }
    return count == 0 ? 0 : count - 1;
}

std::uint64_t findOrAddTool(PathData& path, int number, std::string_view comment)
{
    // Appended rather than concatenated: g++ 12 at -O3 sees a false overlap in "T" + to_string.
    std::string name(1, 'T');
    name += std::to_string(std::max(number, 0));

    // Takes the first D or R that is followed by a positive number, doubling an R value: "R5"
    // gives 10, and "DRILL D6.5" gives 6.5 because the letters of DRILL lead to no number.
    double diameter = 0.0;
    for (std::size_t i = 0; i < comment.size(); ++i) {
        const char c = comment[i];
        if (c != 'D' && c != 'd' && c != 'R' && c != 'r')
            continue;
        double value = 0.0;
        // An infinite size is no diameter.
        if (!readNumber(comment.substr(i + 1), value) || !(value > 0.0) || !std::isfinite(value))
            continue;
        diameter = (c == 'R' || c == 'r') ? value * 2.0 : value;
        break;
    }

    // Tools are matched by name, so negative numbers share T0. A known tool gains only what it
    // lacks: an earlier description or positive diameter is kept.
    for (std::size_t i = 0; i < path.tools.size(); ++i) {
        ToolRecord& tool = path.tools[i];
        if (tool.name != name)
            continue;
        if (tool.description.empty() && !comment.empty())
            tool.description.assign(comment);
        if (tool.diameter <= 0.0 && diameter > 0.0)
            tool.diameter = diameter;
        return i;
    }
    ToolRecord tool;
    tool.name = name;
    tool.description.assign(comment);
    tool.diameter = diameter;
    path.tools.push_back(std::move(tool));
    return path.tools.size() - 1;
}

std::uint32_t fnv1a(std::string_view text)
{
    std::uint32_t hash = 0x811C9DC5u;
    for (const char c : text) {
        // The cast keeps bytes above 127 from being sign-extended into the upper bits where char
        // is signed; the multiplication wraps modulo 2^32.
        hash ^= static_cast<unsigned char>(c);
        hash *= 16777619u;
    }
    return hash;
}

} // namespace velmo
