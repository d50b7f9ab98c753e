/*
 * Turns program text into path segments, with colours, attributes, times and tool totals, and
 * notes blocks it has to skip. run() cuts the text into lines; readLine() collects the words of
 * one, applies its G words to the modal state s_ as they come, settles feed and tool, then hands
 * over to cycleBlock() or moveBlock(). A move is marked first, then stored, then given its
 * attributes. Trouble on the way only sets storeFull_ or blockNotFinite_; the end of the block
 * reads those flags, takes the block back through the mark, and either stops the read or goes on
 * with the next line.
 */
#include "toolpath/gcode_reader.h"

#include <algorithm>
#include <array>
#include <climits>
#include <cmath>

#include "toolpath/gcode_table.h"
#include "toolpath/path_store.h"

namespace velmo {

namespace {

// Setting bit 0x20 folds upper case onto lower, and the unsigned subtraction wraps for characters
// below 'a', so one comparison tests both ends of the alphabet. index is written even when the
// answer is false.
bool isLetter(char c, unsigned& index)
{
    index = (static_cast<unsigned char>(c) | 0x20u) - static_cast<unsigned>('a');
    return index < 26;
}

// Nearest integer of a finite value, held to the int range so that no conversion is undefined.
int roundToInt(double value)
{
    const double r = std::round(value);
    // Both range tests are negated so that a NaN, which fails any comparison, takes the first
    // return and never reaches the cast.
    if (!(r >= static_cast<double>(INT_MIN)))
        return INT_MIN;
    if (!(r <= static_cast<double>(INT_MAX)))
        return INT_MAX;
    return static_cast<int>(r);
}

// Adds the G number to the diagnostic base, so a refused code 5 is recorded as 1005. The sum is
// made in double and held to the 32-bit range, because the number comes straight from the program
// and may be huge or negative.
std::int32_t unsupportedCode(double g)
{
    const double code = static_cast<double>(kDiagUnsupportedG) + g;
    if (!(code >= static_cast<double>(INT32_MIN)))
        return INT32_MIN;
    if (!(code <= static_cast<double>(INT32_MAX)))
        return INT32_MAX;
    return static_cast<std::int32_t>(code);
}

} // namespace

// run() asks this once, before the first line, when no tool rule is enabled: the answer decides
// whether a T word changes the tool by itself or waits for M6.
bool programHasM6(const char* text, std::size_t length)
{
    // Only these characters matter to the scan; the rest is stepped over quickly.
    static constexpr auto kMatters = [] {
        std::array<bool, 256> t{};
        for (unsigned char c : {';', '(', ')', 'M', 'm'})
            t[c] = true;
        return t;
    }();
    bool comment = false;
    std::size_t i = 0;
    while (i < length) {
        if (!kMatters[static_cast<unsigned char>(text[i])]) {
            ++i;
            continue;
        }
        const char c = text[i];
        if (c == ';') {
            while (i < length && text[i] != '\n' && text[i] != '\r')
                ++i;
            continue;
        }
        if (c == '(') {
            comment = true;
        } else if (c == ')') {
            comment = false;
        } else if (!comment && (c == 'M' || c == 'm')) {
            // The number is parsed with a copy of the position, so the scan goes on one character
            // after the letter whether or not a number follows. The value is compared, not the
            // spelling: M06 matches and M60 does not.
            std::size_t p = i + 1;
            double v = 0;
            if (gcodeParseNumber(text, length, p, v) && std::fabs(v - 6.0) <= 1e-6)
                return true;
        }
        ++i;
    }
    return false;
}

// Text outside the groups is dropped: "T1 (drill) ; spare" gives "(drill); spare". A ";" ends the
// scan even inside an open group, and a group that is not closed runs to the end of the line.
std::string blockCommentText(const char* line, std::size_t length)
{
    std::string out;
    bool group = false;
    for (std::size_t i = 0; i < length; ++i) {
        const char c = line[i];
        if (c == ';') {
            out.append(line + i, length - i);
            break;
        }
        if (group) {
            out.push_back(c);
            if (c == ')')
                group = false;
        } else if (c == '(') {
            group = true;
            out.push_back(c);
        }
    }
    return out;
}

// Both path and reader are kept as references and must outlive the interpreter. inch sets just the
// starting scale; a units word in the program replaces it.
GcodeInterpreter::GcodeInterpreter(PathData& path, const ReaderSettings& reader, std::uint32_t nameSpace, bool inch,
                                   double defaultRadius, std::uint64_t segmentLimit)
    : path_(path), reader_(reader), nameSpace_(nameSpace), defaultRadius_(defaultRadius), segmentLimit_(segmentLimit)
{
    s_.scale = inch ? 25.4 : 1.0;
    s_.compensationRadius = defaultRadius;
}

GcodeReadCounts GcodeInterpreter::run(const char* text, std::size_t length)
{
    const ToolChangeRule& rule = reader_.toolRule;
    // An enabled rule decides alone whether T changes the tool. Without one, T does so just in
    // programs that have no M6, otherwise "T2 M6" would be two changes.
    s_.tWordChangesTool = rule.enabled ? rule.tWord : !programHasM6(text, length);
    // When the path already holds segments, time runs on from the last stored one, so cumulative
    // times keep rising across reads.
    elapsed_ = path_.cumulativeTimes.empty() ? 0.0 : static_cast<double>(path_.cumulativeTimes.back());

    const std::vector<RadiusChange>& radii = reader_.radiusChanges;
    std::size_t pos = 0;
    std::uint64_t k = 0;
    while (pos < length && !stop_) {
        std::size_t end = pos;
        while (end < length && text[end] != '\n' && text[end] != '\r')
            ++end;
        ++k;
        s_.lines = k;
        // The cursor moves forward only, so the list must be sorted by line. A change takes effect
        // before its own line is read, and where several are due the last one wins. A negative
        // radius brings back the default.
        while (radiusCursor_ < radii.size() && radii[radiusCursor_].line <= k) {
            const double r = radii[radiusCursor_].radius;
            s_.compensationRadius = r < 0 ? defaultRadius_ : r;
            ++radiusCursor_;
        }
        sourceId_ = (nameSpace_ << 24) | static_cast<std::uint32_t>(std::min<std::uint64_t>(k, 0xFFFFFFu));
        readLine(text + pos, end - pos);

        pos = end;
        // A CR LF pair counts as one break. Taking it as two would add an empty line and shift the
        // line numbers that source ids and radius changes rely on.
        if (pos < length)
            pos += (text[pos] == '\r' && pos + 1 < length && text[pos + 1] == '\n') ? 2 : 1;
    }
    return {s_.lines, s_.arcs, s_.diagnostics};
}

// A cycle code of 0 means that no cycle is active, which is what readLine() tests. The return
// level choice is left alone and carries over to the next cycle.
void GcodeInterpreter::cancelCycle()
{
    s_.cycle = 0;
    s_.cycleR = 0;
    s_.cycleBottom = 0;
    s_.cyclePeck = 0;
    s_.cycleDwell = 0;
    s_.cycleInitial = 0;
}

void GcodeInterpreter::applyGWord(double value)
{
    const double r = std::round(value);
    // A code with a fraction, such as G54.1, leaves the state as it is and records no diagnostic.
    // The negated test also turns away values that are not finite.
    if (!(std::fabs(value - r) < 1e-6))
        return;
    // The bound has to come before the cast to int below, which is undefined for values out of
    // range.
    if (!(std::fabs(r) <= 1e9)) {
        skipBlock_ = true;
        skipCode_ = unsupportedCode(r);
        return;
    }
    const int n = static_cast<int>(r);
    const GCodeInfo* g = findGCode(n);
    if (g == nullptr || !g->read) {
        // This only marks the block. The remaining words of the line are still read and their
        // modal effects stay; moveBlock() records the skip later. With several refused codes in
        // one line the last is reported.
        skipBlock_ = true;
        skipCode_ = unsupportedCode(r);
        return;
    }
    switch (g->group) {
    case GGroup::Motion:
        s_.motion = n;
        cancelCycle();
        lineHadMotionWord_ = true;
        break;
    case GGroup::Plane:
        s_.plane = n;
        break;
    case GGroup::Units:
        // Coordinates and feed are scaled after the whole line is read, so "X1 G20" and "G20 X1"
        // both mean 25.4. A feed stored earlier was scaled then and does not change.
        s_.scale = n == 20 ? 25.4 : 1.0;
        break;
    case GGroup::Compensation:
        if (n == 40) {
            s_.compensation = 0;
            s_.compensationStart = false;
        } else {
            // Only leaving the uncompensated state counts as a start; going directly from one
            // compensation code to another does not.
            s_.compensationStart = s_.compensation == 0;
            s_.compensation = n;
        }
        break;
    case GGroup::Cycle:
        // A cycle word after G80 in the same line starts a new cycle, which takes its own initial level.
        if (s_.cycle == 0)
            cycleActivated_ = true;
        s_.cycle = n;
        lineHadCycleWord_ = true;
        break;
    case GGroup::CycleOff:
        cancelCycle();
        break;
    case GGroup::Distance:
        s_.absolute = n == 90;
        break;
    case GGroup::ReturnLevel:
        s_.returnToInitial = n == 98;
        break;
    case GGroup::NoEffect:
        break;
    }
}

void GcodeInterpreter::readLine(const char* line, std::size_t length)
{
    // Everything that belongs to one line is reset here, while s_ carries on. A flag left over
    // from the line before would skip or move the wrong block.
    words_.clear();
    skipBlock_ = false;
    skipCode_ = 0;
    toolChangeBlock_ = false;
    lineHadMotionWord_ = false;
    lineHadCycleWord_ = false;
    cycleActivated_ = false;
    lineText_ = line;
    lineLength_ = length;
    const ToolChangeRule& rule = reader_.toolRule;

    bool comment = false;
    std::size_t i = 0;
    while (i < length) {
        const char c = line[i];
        if (c == ';')
            break;
        if (comment) {
            if (c == ')')
                comment = false;
            ++i;
            continue;
        }
        if (c == '(') {
            comment = true;
            ++i;
            continue;
        }
        unsigned letter = 0;
        if (isLetter(c, letter)) {
            std::size_t p = i + 1;
            double v = 0;
            if (gcodeParseNumber(line, length, p, v)) {
                const char upper = static_cast<char>('A' + letter);
                words_.set(upper, v);
                if (upper == 'G') {
                    applyGWord(v);
                } else if (upper == 'M') {
                    if (rule.enabled) {
                        // With a rule enabled its own codes replace M6, which then counts only if
                        // it is listed.
                        for (double code : rule.mCodes)
                            if (std::fabs(v - code) <= 1e-6)
                                toolChangeBlock_ = true;
                    } else if (std::fabs(v - 6.0) <= 1e-6) {
                        toolChangeBlock_ = true;
                    }
                }
                // Resume behind the number. A letter without a number falls through and is passed
                // over as a single character.
                i = p;
                continue;
            }
        }
        ++i;
    }

    // A motion word beats a cycle word in the same line in either order. applyGWord() alone covers
    // just "G81 G1"; with "G1 G81" the cycle would otherwise stay active.
    if (lineHadMotionWord_ && lineHadCycleWord_)
        cancelCycle();

    // A zero or negative F keeps the previous feed.
    if (words_.has('F') && words_.get('F') > 0)
        s_.feed = words_.get('F') * s_.scale;
    const bool hasT = words_.has('T');
    if (hasT) {
        const std::string comment = blockCommentText(line, length);
        s_.lastTTool = static_cast<std::int64_t>(findOrAddTool(path_, roundToInt(words_.get('T')), comment));
        if (s_.tWordChangesTool)
            s_.currentTool = s_.lastTTool;
    }
    // The T word has been handled by now, so "T2 M6" changes to tool 2 in either word order. A
    // change with no T seen so far keeps the current tool but is still counted.
    if (toolChangeBlock_) {
        if (s_.lastTTool >= 0 && static_cast<std::size_t>(s_.lastTTool) < path_.tools.size())
            s_.currentTool = s_.lastTTool;
        ++path_.toolChangeCount;
    }
    if ((hasT && s_.tWordChangesTool) || toolChangeBlock_) {
        // After a tool change the position counts as unknown, so the next moves set a new start
        // point instead of drawing a line from the old place. Slot -1 makes that point a new entry
        // rather than overwriting the previous tool's.
        s_.positioningPending = true;
        s_.startPointRecorded = false;
        s_.axisKnown[0] = s_.axisKnown[1] = s_.axisKnown[2] = false;
        s_.startPointSlot = -1;
    }

    if (s_.cycle != 0) {
        // The initial level is the drilling-axis position before this block moves anything, so it
        // has to be taken ahead of cycleBlock().
        if (cycleActivated_)
            s_.cycleInitial = s_.position[drillAxis()];
        cycleBlock();
    } else {
        moveBlock();
    }
}

// The drilling axis is the normal of the active plane: Z for G17, Y for G18, X for G19, as an
// index into position.
int GcodeInterpreter::drillAxis() const
{
    return s_.plane == 18 ? 1 : s_.plane == 19 ? 0 : 2;
}

void GcodeInterpreter::recordSkip(std::int32_t code)
{
    path_.skippedIds.push_back(sourceId_);
    path_.diagnostics.push_back(PathDiagnostic{sourceId_, code});
    ++s_.diagnostics;
}

// The store swaps axes: program point (1, 2, 3) is kept as (1, 3, -2). While the slot is valid the
// same entry is rewritten, so a start reached one axis at a time leaves one point, not three.
void GcodeInterpreter::recordStartPoint(const ArcPoint& point)
{
    const PathVertex v = makePathVertex(static_cast<float>(point[0]), static_cast<float>(point[2]),
                                        static_cast<float>(-point[1]), kStartPointColor);
    if (s_.startPointSlot >= 0 && static_cast<std::size_t>(s_.startPointSlot) < path_.startPoints.size()) {
        path_.startPoints[static_cast<std::size_t>(s_.startPointSlot)] = v;
    } else {
        s_.startPointSlot = static_cast<std::int64_t>(path_.startPoints.size());
        path_.startPoints.push_back(v);
    }
    growPathBounds(path_, v);
}

// Must be called before the block stores anything. Sizes are enough to cut off new entries, but
// the last vertex, last time and tool totals can be altered in place and are saved by value.
GcodeInterpreter::BlockMark GcodeInterpreter::markBlock() const
{
    BlockMark m;
    m.segments = segmentCount(path_);
    m.times = path_.cumulativeTimes.size();
    m.arcMarks = path_.arcMarks.size();
    m.elapsed = elapsed_;
    m.tool = s_.currentTool;
    if (m.segments > 0)
        m.lastEnd = path_.pathVertices[static_cast<std::size_t>(2 * m.segments - 1)];
    if (m.times > 0)
        m.lastTime = path_.cumulativeTimes[m.times - 1];
    if (m.tool >= 0 && static_cast<std::size_t>(m.tool) < path_.tools.size()) {
        m.toolSeconds = path_.tools[static_cast<std::size_t>(m.tool)].seconds;
        m.toolLength = path_.tools[static_cast<std::size_t>(m.tool)].cutLength;
    }
    m.state = s_;
    m.startPoints = path_.startPoints.size();
    if (s_.startPointSlot >= 0 && static_cast<std::size_t>(s_.startPointSlot) < m.startPoints)
        m.slotPoint = path_.startPoints[static_cast<std::size_t>(s_.startPointSlot)];
    m.lastTimeDivisor = lastTimeDivisor_;
    return m;
}

void GcodeInterpreter::undoBlock(const BlockMark& m)
{
    const std::size_t n = static_cast<std::size_t>(m.segments);
    // Vertices come in pairs, two for each segment. Taking the smaller size keeps resize() from
    // ever growing an array with made-up entries.
    path_.pathVertices.resize(std::min(path_.pathVertices.size(), 2 * n));
    path_.sourceIds.resize(std::min(path_.sourceIds.size(), n));
    path_.pathSegments.resize(std::min(path_.pathSegments.size(), n));
    path_.segmentColors.resize(std::min(path_.segmentColors.size(), n));
    path_.cumulativeTimes.resize(std::min(path_.cumulativeTimes.size(), m.times));
    if (n > 0 && path_.pathVertices.size() == 2 * n)
        path_.pathVertices.back() = m.lastEnd;
    if (m.times > 0 && path_.cumulativeTimes.size() == m.times)
        path_.cumulativeTimes.back() = m.lastTime;
    // This array may be shorter than the segment list, so it is cut only when it is longer.
    if (path_.toolAxes.size() > n)
        path_.toolAxes.resize(n);
    path_.arcMarks.resize(std::min(path_.arcMarks.size(), m.arcMarks));
    elapsed_ = m.elapsed;
    if (m.tool >= 0 && static_cast<std::size_t>(m.tool) < path_.tools.size()) {
        path_.tools[static_cast<std::size_t>(m.tool)].seconds = m.toolSeconds;
        path_.tools[static_cast<std::size_t>(m.tool)].cutLength = m.toolLength;
    }
    // The diagnostics stay recorded (an arc drawn straight before its block was refused), and so does their count.
    const std::uint64_t diagnostics = s_.diagnostics;
    // The state comes back before the start points are repaired, because the slot to repair is the
    // one from the restored state.
    s_ = m.state;
    s_.diagnostics = diagnostics;
    if (path_.startPoints.size() > m.startPoints)
        path_.startPoints.resize(m.startPoints);
    if (s_.startPointSlot >= 0 && static_cast<std::size_t>(s_.startPointSlot) < path_.startPoints.size())
        path_.startPoints[static_cast<std::size_t>(s_.startPointSlot)] = m.slotPoint;
    lastTimeDivisor_ = m.lastTimeDivisor;
}

void GcodeInterpreter::stopAtBound(const BlockMark& m)
{
    // Nothing of the block that would pass the store's bound stays: the path ends with the block before.
    undoBlock(m);
    recordSkip(kDiagSegmentLimit);
    stop_ = true;
}

void GcodeInterpreter::skipNotFinite(const BlockMark& m)
{
    undoBlock(m);
    // append() refuses everything while either flag is set, so both must be cleared or the
    // following blocks would store nothing.
    blockNotFinite_ = false;
    storeFull_ = false;
    recordSkip(kDiagNotFinite);
}

// Gives 0 at or above the bound, so the unsigned subtraction cannot wrap: with a limit of 10, 7
// segments leave 3 and 12 leave 0.
std::uint64_t GcodeInterpreter::segmentRoom() const
{
    const std::uint64_t limit = std::min(segmentLimit_, kMaxPathSegments);
    const std::uint64_t n = segmentCount(path_);
    return n < limit ? limit - n : 0;
}

void GcodeInterpreter::refuseAtBound()
{
    recordSkip(kDiagSegmentLimit);
    stop_ = true;
}

bool GcodeInterpreter::append(const ArcPoint& start, const ArcPoint& end, std::uint32_t color,
                              std::uint32_t sourceId)
{
    // Both flags stick until the block ends, so a caller may keep appending after a refusal
    // without checking each result. Points are tested before the bound, so an unusable point skips
    // one block rather than ending the read.
    if (storeFull_ || blockNotFinite_)
        return false;
    if (!storablePoint(start.data()) || !storablePoint(end.data())) {
        blockNotFinite_ = true;
        return false;
    }
    if (segmentCount(path_) >= segmentLimit_ || !appendSegment(path_, start.data(), end.data(), color, sourceId)) {
        storeFull_ = true;
        return false;
    }
    return true;
}

void GcodeInterpreter::moveBlock()
{
    // An arc may give its centre words alone, as a full circle ends where it starts; for a
    // straight move they do not count as motion.
    const bool arcMotion = s_.motion == 2 || s_.motion == 3;
    const bool moves = words_.has('X') || words_.has('Y') || words_.has('Z') ||
                       (arcMotion && (words_.has('I') || words_.has('J') || words_.has('K')));
    // Tested ahead of the axis words, so a refused code is reported even on a line that moves
    // nothing.
    if (skipBlock_) {
        recordSkip(skipCode_);
        return;
    }
    if (!moves)
        return;

    // Axes not named keep their value. From X10, a word X5 leads to 5 in absolute mode and to 15
    // in incremental mode.
    ArcPoint target = s_.position;
    for (int a = 0; a < 3; ++a) {
        const char letter = static_cast<char>('X' + a);
        if (words_.has(letter)) {
            const double v = words_.get(letter) * s_.scale;
            target[static_cast<std::size_t>(a)] = s_.absolute ? v : s_.position[static_cast<std::size_t>(a)] + v;
        }
    }
    if (!storablePoint(target.data())) {
        recordSkip(kDiagNotFinite);
        return;
    }
    // The start mark is used up by the first move after the compensation word and kept for this
    // block alone in moveCompensationStart_.
    moveCompensationStart_ = s_.compensationStart && s_.compensation != 0;
    s_.compensationStart = false;

    if (s_.positioningPending) {
        s_.chain.previousCompensated = false;
        // While positioning, moves set the start point and draw nothing. "G0 X1 Y2" then "G0 Z3"
        // updates one point, and the third known axis ends the phase. If "G1 Z3" comes second
        // instead, it ends the phase here and is drawn from the recorded point. A feed as the very
        // first move just sets the point.
        if (s_.startPointRecorded && s_.motion != 0) {
            s_.positioningPending = false;
        } else {
            s_.position = target;
            recordStartPoint(target);
            for (int a = 0; a < 3; ++a)
                if (words_.has(static_cast<char>('X' + a)))
                    s_.axisKnown[a] = true;
            s_.startPointRecorded = true;
            const bool allKnown = s_.axisKnown[0] && s_.axisKnown[1] && s_.axisKnown[2];
            if (s_.motion != 0 || allKnown) {
                s_.positioningPending = false;
                s_.startPointSlot = -1;
            }
            return;
        }
    }

    const BlockMark mark = markBlock();
    const std::uint64_t first = mark.segments;
    if (!arcMotion) {
        points_.assign(1, target);
        gcodeCompensatedMove(points_, s_.motion == 0 ? kRapidColor : kFeedColor, sourceId_, nullptr);
    } else {
        const ArcPlaneAxes ax = arcPlaneAxes(s_.plane);
        const bool cw = arcClockwise(s_.motion, s_.plane);
        const auto centre = gcodeArcCentre(s_.position, target, s_.plane, cw, words_, s_.scale);
        // An arc about a centre out of number range (a radius near the double limit) has chords that are no
        // numbers: it cannot be built, like an arc without a centre.
        const auto storable = [](const ArcPoint& p) { return storablePoint(p.data()); };
        if (centre && std::isfinite((*centre)[0]) && std::isfinite((*centre)[1]) &&
            gcodeArcPoints(s_.position, target, ax.first, ax.second, ax.normal, *centre, cw, points_) &&
            std::all_of(points_.begin(), points_.end(), storable)) {
            // Chords that cannot all fit refuse the block before any is made.
            if (points_.size() > segmentRoom()) {
                refuseAtBound();
                return;
            }
            ++s_.arcs;
            const ArcInfo info{(*centre)[0], (*centre)[1], cw};
            gcodeCompensatedMove(points_, kArcColor, sourceId_, &info);
        } else {
            // The arc is drawn as a straight line to its end in the arc colour, so the path stays
            // connected and the next move starts from the right place.
            recordSkip(kDiagArcNotBuilt);
            points_.assign(1, target);
            gcodeCompensatedMove(points_, kArcColor, sourceId_, nullptr);
        }
    }
    // Position and attributes follow only when the segments were all accepted.
    // gcodeApplyAttributes() can itself set blockNotFinite_, which is why the flag is looked at
    // again below.
    if (!storeFull_ && !blockNotFinite_) {
        s_.position = target;
        gcodeApplyAttributes(first, s_.motion, s_.compensation, 0.0);
    }
    if (blockNotFinite_)
        skipNotFinite(mark);
    else if (storeFull_)
        stopAtBound(mark);
}

std::uint32_t GcodeInterpreter::toolHash()
{
    // The hash is worked out again only when the tool index changes. hashTool_ starts at -2, which
    // differs from the -1 of "no tool", so the first call always fills the cache; without a valid
    // tool the hash is 0.
    if (s_.currentTool != hashTool_) {
        hashTool_ = s_.currentTool;
        hashValue_ = 0;
        if (s_.currentTool >= 0 && static_cast<std::size_t>(s_.currentTool) < path_.tools.size()) {
            const std::string& name = path_.tools[static_cast<std::size_t>(s_.currentTool)].name;
            hashValue_ = fnv1a(name);
        }
    }
    return hashValue_;
}

void GcodeInterpreter::gcodeApplyAttributes(std::uint64_t first, int kind, int compensation, double extraSeconds)
{
    const std::size_t n = static_cast<std::size_t>(segmentCount(path_));
    const std::size_t begin = static_cast<std::size_t>(first);
    // With no new segment nothing is written, and extraSeconds is not added either.
    if (begin >= n)
        return;
    const double f = kind != 0 ? s_.feed : 10000.0;
    const PathSegment attributes{kind,
                                 toolHash(),
                                 static_cast<std::int32_t>(nameSpace_),
                                 static_cast<std::int32_t>(std::trunc(std::clamp(f, 0.0, 1000000000.0))),
                                 compensation,
                                 s_.plane,
                                 0};
    lengths_.clear();
    double total = 0;
    for (std::size_t i = begin; i < n; ++i) {
        path_.pathSegments[i] = attributes;
        const double w = segmentLength(path_.pathVertices[2 * i], path_.pathVertices[2 * i + 1]);
        lengths_.push_back(w);
        total += w;
    }
    // Rates are per minute: a length of 100 at feed 1000 takes 6 seconds. Motion 0 uses the fixed
    // rate 10000, and the tiny lower limit keeps a zero feed from dividing by zero.
    const double d = kind != 0 ? std::max(s_.feed, 1e-9) : 10000.0;
    const double duration = total / d * 60.0 + extraSeconds;
    // Checked before the tool totals, times and elapsed_ change. The attributes already written
    // belong to segments that the caller then removes.
    if (!storableSeconds(elapsed_ + duration)) {
        blockNotFinite_ = true;
        return;
    }
    lastTimeDivisor_ = d;
    if (s_.currentTool >= 0 && static_cast<std::size_t>(s_.currentTool) < path_.tools.size()) {
        ToolRecord& tool = path_.tools[static_cast<std::size_t>(s_.currentTool)];
        tool.seconds += duration;
        if (kind != 0)
            tool.cutLength += total;
    }
    const double base = elapsed_;
    // Each new segment needs one time entry. Without length there is nothing to share the duration
    // by, so all get the end time. Otherwise it is split by length: from 10 s, lengths 1 and 3
    // over 8 s end at 12 and 18.
    if (total <= 1e-12) {
        path_.cumulativeTimes.insert(path_.cumulativeTimes.end(), n - begin, static_cast<float>(base + duration));
    } else {
        double t = 0;
        for (double w : lengths_) {
            t += w;
            path_.cumulativeTimes.push_back(static_cast<float>(base + t * duration / total));
        }
    }
    elapsed_ = base + duration;
}

GcodeReadCounts gcodeInterpret(PathData& path, const ReaderSettings& reader, const char* text, std::size_t length,
                               std::uint32_t nameSpace, bool inch, double defaultRadius, std::uint64_t segmentLimit)
{
    // A new interpreter for each call means that modal state does not pass from one read to the
    // next; only what is stored in the path does.
    GcodeInterpreter interpreter(path, reader, nameSpace, inch, defaultRadius, segmentLimit);
    return interpreter.run(text, length);
}

} // namespace velmo
