// Heidenhain plain-language programs: line preparation, block dispatch, labels, tool calls and the
// append of one segment. The first block the reader does not accept ends the read.
#include <algorithm>
#include <cmath>
#include <utility>

#include "toolpath/heidenhain_reader.h"
#include "toolpath/path_store.h"

namespace velmo {

namespace {

bool isDigit(char c)
{
    return c >= '0' && c <= '9';
}
bool isUpper(char c)
{
    return c >= 'A' && c <= 'Z';
}

// The line starts with keyword k followed by its end or a space.
bool keyword(std::string_view s, std::string_view k)
{
    return s.size() >= k.size() && s.substr(0, k.size()) == k && (s.size() == k.size() || s[k.size()] == ' ');
}

void skipSpaces(std::string_view s, std::size_t& pos)
{
    while (pos < s.size() && s[pos] == ' ')
        ++pos;
}

bool onlyDigits(std::string_view s)
{
    return std::all_of(s.begin(), s.end(), isDigit);
}

bool containsLblNearStart(std::string_view raw)
{
    // A cheap test on the raw text that spares the label scan from preparing each line. It ignores
    // case and may let through lines such as "CALL LBL 1", which heidenhainScanLabels drops after
    // preparing them.
    const std::size_t n = std::min<std::size_t>(raw.size(), 24);
    for (std::size_t k = 0; k + 3 <= n; ++k) {
        const auto up = [](char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 32) : c; };
        if (up(raw[k]) == 'L' && up(raw[k + 1]) == 'B' && up(raw[k + 2]) == 'L')
            return true;
    }
    return false;
}

// "M" words of a line of their own.
bool mLine(ProgramReader& r, std::size_t index, bool topLevel, bool& ends)
{
    const std::string_view s = r.line;
    std::size_t pos = 0;
    // The stop is only noted here, so the rest of the line is still checked: "M30 X" fails instead
    // of ending the program.
    bool stop = false;
    while (pos < s.size()) {
        if (s[pos] != 'M')
            return r.fail(index);
        ++pos;
        std::int32_t m = 0;
        if (!parseSignedInt32(s, pos, m))
            return r.fail(index);
        if (pos < s.size() && s[pos] != ' ')
            return r.fail(index);
        // On these controls M99 calls the stored cycle, so passing over it would lose a hole.
        if (m == 99)
            return r.fail(index);
        if (m == 2 || m == 30)
            stop = true;
        skipSpaces(s, pos);
    }
    // Inside a label body M2 and M30 have no effect; they end the read only from the top level.
    if (stop && topLevel) {
        r.stop = true;
        ends = true;
    }
    return true;
}

bool labelCall(ProgramReader& r, std::size_t index)
{
    const std::string_view s = r.line;
    if (s.find("REP") != std::string_view::npos)
        return r.fail(index);
    std::size_t pos = 9;
    std::int32_t label = 0;
    if (!parseSignedInt32(s, pos, label))
        return r.fail(index);
    // Labels were collected before the run, so a call may come ahead of its label. Label 0 is
    // never stored, so calling it fails.
    const auto it = r.labels.find(label);
    if (it == r.labels.end())
        return r.fail(index);
    // A label already on the stack would call itself without end. Distinct labels may nest up to
    // 32 deep.
    if (std::find(r.callStack.begin(), r.callStack.end(), label) != r.callStack.end() || r.callStack.size() >= 32)
        return r.fail(index);
    r.callStack.push_back(label);
    // The stored range runs from the line after the label up to its LBL 0, which is excluded.
    // Passing false for topLevel makes END PGM fail inside a body.
    const bool ok = heidenhainRunLines(r, it->second.first, it->second.second, false);
    r.callStack.pop_back();
    return ok;
}

bool lineHandler(ProgramReader& r, std::size_t index, bool topLevel, bool& ends, std::size_t& jump)
{
    const std::string_view s = r.line;
    // Returns false on failure. Setting ends finishes the current run of lines, and jump names the
    // last line already dealt with. Keywords match as whole words, so "L" does not catch "LBL" and
    // "C" does not catch "CC".
    if (keyword(s, "L"))
        return heidenhainLinearMove(r, index);
    if (keyword(s, "C"))
        return heidenhainCircle(r, index, 1, false);
    if (keyword(s, "CC"))
        return heidenhainCircleCentre(r, index);
    if (keyword(s, "CR"))
        return heidenhainCircle(r, index, 2, true);
    if (keyword(s, "CP"))
        return heidenhainPolarCircle(r, index);
    // The first character can be read because heidenhainRunLines skips empty lines.
    if (s[0] == '*') {
        if (!heidenhainIgnoredLineCheck(r))
            return r.fail(index);
        std::size_t pos = 1;
        skipSpaces(s, pos);
        // The latest such comment is handed to findOrAddTool at the next tool call.
        r.lastComment.assign(s.substr(pos));
        return true;
    }
    if (s[0] == 'Q' || (s.size() > 2 && s.substr(0, 2) == "FN"))
        return heidenhainAssign(r, index);
    if (keyword(s, "BEGIN PGM")) {
        // Programs in inches are not read.
        if (s.size() < 3 || s.substr(s.size() - 3) != " MM")
            return r.fail(index);
        return true;
    }
    if (keyword(s, "END PGM")) {
        if (!topLevel)
            return r.fail(index);
        r.stop = true;
        ends = true;
        return true;
    }
    if (keyword(s, "BLK FORM"))
        return true;
    if (keyword(s, "TOOL DEF"))
        return heidenhainIgnoredLineCheck(r) ? true : r.fail(index);
    if (keyword(s, "TOOL CALL"))
        return heidenhainToolCall(r, index);
    if (keyword(s, "CALL PGM"))
        return true;
    if (keyword(s, "CALL LBL"))
        return labelCall(r, index);
    if (keyword(s, "LBL")) {
        std::size_t pos = 4;
        std::int32_t label = 0;
        if (!parseSignedInt32(s, pos, label))
            return r.fail(index);
        if (label == 0) {
            ends = true;
            return true;
        }
        // The normal flow never runs a label body: it goes on after the body's LBL 0.
        const auto it = r.labelSkips.find(index);
        // Only labels seen by the scan have an entry here, keyed by the index of their own line.
        if (it == r.labelSkips.end())
            return r.fail(index);
        jump = it->second;
        return true;
    }
    if (keyword(s, "CYCL DEF"))
        return heidenhainCycleDef(r, index);
    if (keyword(s, "CYCL CALL")) {
        MotionWords w;
        if (!heidenhainParseWords(r, index, 9, w))
            return false;
        // The call drills at the current position, so one with coordinates of its own, or before
        // any cycle has been defined, is refused.
        if (!r.cycleDefined || w.given[0] || w.given[1] || w.given[2] || w.machineMove)
            return r.fail(index);
        return heidenhainCycleCall(r, index);
    }
    if (keyword(s, "PLANE"))
        return heidenhainPlane(r, index);
    if (s[0] == 'M' && s.size() > 1 && isDigit(s[1]))
        return mLine(r, index, topLevel, ends);
    if (s == "~")
        return true;
    return r.fail(index);
}

} // namespace

// Stores each line as a half-open range without its break: "A\r\nB" gives (0, 1) and (3, 4). A
// break at the very end adds no empty line, and a last line without a break is still kept.
void heidenhainSplitLines(ProgramReader& r)
{
    const std::string_view t = r.text;
    std::size_t begin = 0;
    std::size_t k = 0;
    while (k < t.size()) {
        const char c = t[k];
        if (c == '\n' || c == '\r') {
            r.lines.emplace_back(begin, k);
            k += (c == '\r' && k + 1 < t.size() && t[k + 1] == '\n') ? 2 : 1;
            begin = k;
        } else {
            ++k;
        }
    }
    if (begin < t.size())
        r.lines.emplace_back(begin, t.size());
}

// Brings one raw line into the form the handlers expect: "  12 l x+10 ; rough" becomes "L X+10".
// The result goes into r.line, so it replaces the line prepared before.
bool heidenhainPrepareLine(ProgramReader& r, std::size_t index)
{
    std::string_view s = r.text.substr(r.lines[index].first, r.lines[index].second - r.lines[index].first);
    // Charged on each preparation, so a label body called ten times costs ten times its length.
    // The extra 1 makes empty lines count too.
    r.characters += s.size() + 1;
    if (r.characters > r.characterBudget)
        return r.fail(index);
    const std::size_t semicolon = s.find(';');
    if (semicolon != std::string_view::npos)
        s = s.substr(0, semicolon);
    const auto blank = [](char c) { return c == ' ' || c == '\t'; };
    while (!s.empty() && blank(s.front()))
        s.remove_prefix(1);
    while (!s.empty() && blank(s.back()))
        s.remove_suffix(1);
    std::size_t digits = 0;
    while (digits < s.size() && isDigit(s[digits]))
        ++digits;
    // The block number goes only when a blank follows. A line of digits alone stays as it is, and
    // heidenhainRunLines skips it.
    if (digits > 0 && digits < s.size() && blank(s[digits])) {
        s.remove_prefix(digits);
        while (!s.empty() && blank(s.front()))
            s.remove_prefix(1);
    }
    if (s.size() > kHeidenhainLineMax)
        return r.fail(index);
    // Views into r.line go stale here. A handler that runs other lines, as labelCall does, must
    // not use its view afterwards.
    r.line.assign(s);
    for (char& c : r.line)
        if (c >= 'a' && c <= 'z')
            c = static_cast<char>(c - 32);
    return true;
}

// Must finish before the run, which relies on both maps. With LBL 1 at index 4 and LBL 0 at index
// 9, labels[1] is (5, 9) and labelSkips[4] is 9, so a call runs 5 to 8 and the normal flow goes on
// at 10.
bool heidenhainScanLabels(ProgramReader& r)
{
    bool open = false;
    std::int32_t openLabel = 0;
    std::size_t openLine = 0;
    for (std::size_t i = 0; i < r.lines.size(); ++i) {
        const std::string_view raw = r.text.substr(r.lines[i].first, r.lines[i].second - r.lines[i].first);
        if (!containsLblNearStart(raw))
            continue;
        if (!heidenhainPrepareLine(r, i))
            return false;
        if (!keyword(r.line, "LBL"))
            continue;
        std::size_t pos = 4;
        std::int32_t label = 0;
        if (!parseSignedInt32(r.line, pos, label))
            return r.fail(i);
        // LBL 0 closes the open body; without one it is passed over.
        if (label == 0) {
            if (open) {
                r.labels[openLabel].second = i;
                r.labelSkips[openLine] = i;
                open = false;
            }
            continue;
        }
        // Bodies may not nest, and a label number may be defined only once.
        if (open || r.labels.count(label) != 0)
            return r.fail(i);
        // Both ends are provisional. If no LBL 0 follows, the body reaches to the end of the text
        // and the normal flow skips all of it.
        r.labels[label] = {i + 1, r.lines.size()};
        r.labelSkips[i] = r.lines.size();
        open = true;
        openLabel = label;
        openLine = i;
    }
    return true;
}

// Runs the lines from first up to but not including end, both for the whole program and, through
// labelCall, for one body. Reaching an ending block counts as success.
bool heidenhainRunLines(ProgramReader& r, std::size_t first, std::size_t end, bool topLevel)
{
    for (std::size_t i = first; i < end; ++i) {
        if (r.stop)
            return true;
        // The count is shared by nested runs, which bounds programs whose labels call each other
        // and multiply the work.
        if (++r.steps > r.stepBudget)
            return r.fail(i);
        if (!heidenhainPrepareLine(r, i))
            return false;
        if (r.line.empty() || onlyDigits(r.line))
            continue;
        bool ends = false;
        // Starting at i means no jump unless a label line sets one.
        std::size_t jump = i;
        if (!lineHandler(r, i, topLevel, ends, jump))
            return false;
        // Catches values that went out of range in code that could only raise the flag, such as
        // the corner pull-back.
        if (r.notFinite)
            return r.fail(i);
        if (ends)
            return true;
        i = jump; // the loop's increment passes a skipped body's LBL 0 line
    }
    return true;
}

// Says whether a line may be skipped without losing anything the reader tracks: a feed, a radius
// compensation word or a program end. Returning false makes the callers fail the line.
bool heidenhainIgnoredLineCheck(const ProgramReader& r)
{
    const std::string_view s = r.line;
    for (std::size_t k = 0; k < s.size(); ++k) {
        // A letter right after another belongs to a longer word, such as the F in "OFF".
        if (k > 0 && isUpper(s[k - 1]))
            continue;
        const char c = s[k];
        if (c == 'F') {
            std::size_t p = k + 1;
            // Both "F250" and "F Q10" count as a feed, with or without a sign on the number.
            skipSpaces(s, p);
            if (p < s.size() && s[p] == 'Q' && p + 1 < s.size())
                return false;
            if (p < s.size() && (s[p] == '+' || s[p] == '-'))
                ++p;
            if (p < s.size() && (isDigit(s[p]) || s[p] == '.'))
                return false;
        } else if (c == 'R') {
            if (k + 1 < s.size() && (s[k + 1] == '0' || s[k + 1] == 'L' || s[k + 1] == 'R'))
                return false;
        } else if (c == 'M') {
            if (k + 2 < s.size() && s[k + 1] == '3' && s[k + 2] == '0')
                return false;
            // The following character must not be a digit, so M20 to M29 are not taken for M2.
            if (k + 2 < s.size() && s[k + 1] == '2' && !isDigit(s[k + 2]))
                return false;
        }
    }
    return true;
}

double heidenhainRadiusAtLine(const ProgramReader& r, std::size_t index)
{
    const std::uint64_t line = static_cast<std::uint64_t>(index) + 1;
    const auto it = std::upper_bound(r.radiusLines.begin(), r.radiusLines.end(), line,
                                     [](std::uint64_t l, std::uint32_t entry) { return l < entry; });
    if (it == r.radiusLines.begin())
        return r.defaultRadius;
    const double radius = r.radii[static_cast<std::size_t>(it - r.radiusLines.begin()) - 1];
    return radius < 0 ? r.defaultRadius : radius;
}

bool heidenhainToolCall(ProgramReader& r, std::size_t index)
{
    const std::string_view s = r.line;
    std::size_t pos = 9;
    skipSpaces(s, pos);
    std::int32_t number = 0;
    // A call without a number keeps the current tool and leaves the reader unchanged, provided
    // nothing on the line matters.
    if (!parseSignedInt32(s, pos, number)) {
        // Tools called by name are not read.
        if ((pos < s.size() && s[pos] == '"') || !heidenhainIgnoredLineCheck(r))
            return r.fail(index);
        return true;
    }
    while (pos < s.size()) {
        const char c = s[pos];
        if (c == ' ') {
            // Blanks and a lone Z, the tool axis word, are passed over. Other words except F and S
            // fail the line.
            ++pos;
        } else if (c == 'Z' && (pos + 1 == s.size() || s[pos + 1] == ' ')) {
            ++pos;
        } else if (c == 'F' || c == 'S') {
            ++pos;
            double sign = 1.0;
            if (pos < s.size() && (s[pos] == '+' || s[pos] == '-'))
                sign = s[pos++] == '-' ? -1.0 : 1.0;
            double v = 0.0;
            if (!parseUnsignedNumber(s, pos, v))
                return r.fail(index);
            v *= sign;
            if (c == 'F') {
                // A feed of 0 or less is ignored and the previous one stays, whereas the spindle
                // speed is taken without its sign.
                if (v > 0)
                    r.feed = v;
            } else {
                r.spindleSpeed = std::fabs(v);
            }
        } else {
            return r.fail(index);
        }
    }
    r.toolIndex = static_cast<std::int64_t>(findOrAddTool(r.path, number, r.lastComment));
    // The hash comes from the name held in the tool record, not from the latest comment.
    r.toolHash = fnv1a(r.path.tools[static_cast<std::size_t>(r.toolIndex)].name);
    r.path.toolChangeCount += 1;
    // The radius is looked up by program line, not by tool number, so the same tool can have
    // another radius at a later call.
    r.compRadius = heidenhainRadiusAtLine(r, index);
    const auto found = r.approachValues.find(number);
    const double e = found == r.approachValues.end() ? 0.0 : found->second;
    const bool datumZero = r.datum[0] == 0.0 && r.datum[1] == 0.0 && r.datum[2] == 0.0;
    // The approach point is written straight into the local position, which is right only while
    // local and machine coordinates are equal. Otherwise the start phase is entered.
    if (!r.approachEnabled || !r.identityPlane || !datumZero) {
        heidenhainEnterStartPhase(r);
    } else {
        if (r.toolCalled && r.moved) {
            // The tool tip moves by the difference of the two tools' approach values.
            r.position[2] += r.lastApproachValue - e;
        } else {
            r.position = {r.approachRecord.x, r.approachRecord.y, r.approachRecord.z - e};
        }
        r.startPhase = false;
        // The position is now fully known, so no start phase is needed, and rapids count as
        // retracts until the approach ends.
        r.known[0] = r.known[1] = r.known[2] = true;
        r.startMarker = -1;
        r.approachPending = true;
        r.approachGiven[0] = r.approachGiven[1] = r.approachGiven[2] = false;
        r.continuation = true;
        // The break keeps the next move from forming a corner with the path of the previous tool.
        r.brk = true;
    }
    // Updated only now, because the position change above needs the previous tool's value.
    r.lastApproachValue = e;
    r.toolCalled = true;
    r.centreDefined = false;
    return true;
}

// Takes machine coordinates and adds one segment with its time, tool axis and tool totals. The
// per-segment lists must grow together, since moveLastSegmentEnd uses one index for them. The
// caller reports a failure with its own line.
bool heidenhainAppendSegment(ProgramReader& r, const HhPoint& start, const HhPoint& end, int kind,
                             std::uint32_t sourceId)
{
    PathData& v = r.path;
    const bool retract = kind == 0 && r.approachPending;
    std::uint32_t colour = 0x58C780FFu;
    if (kind == 0)
        colour = retract ? 0xF5913EFFu : 0xEF6A67FFu;
    else if (kind >= 2)
        colour = 0x65A1E6FFu;
    double s[3] = {start[0], start[1], start[2]};
    double e[3] = {end[0], end[1], end[2]};
    if (!storablePoint(s) || !storablePoint(e))
        return false;
    const double length = std::hypot(end[0] - start[0], end[1] - start[1], end[2] - start[2]);
    const double speed = kind == 0 ? 10000.0 : std::fmax(r.feed, 1e-9);
    // A length of 50 at feed 600 takes 5 seconds. Rapids are timed at a fixed 10000.
    const double seconds = length / speed * 60.0;
    // Checked before anything is stored, so a refused segment leaves the totals as they were.
    if (!storableSeconds(r.totalTime + seconds))
        return false;
    if (r.recomputeAxis) {
        // The third column of the plane matrix is its normal, the image of (0, 0, 1). Tool angles
        // turn it further. It is computed only after a change and reused for the segments that
        // follow.
        HhPoint axis{r.plane[2], r.plane[5], r.plane[8]};
        if (r.toolAngles[0] != 0.0 || r.toolAngles[1] != 0.0 || r.toolAngles[2] != 0.0) {
            const HhMatrix m = rotationFromAngles(r.toolAngles[0], r.toolAngles[1], r.toolAngles[2]);
            axis = {m[0] * axis[0] + m[1] * axis[1] + m[2] * axis[2],
                    m[3] * axis[0] + m[4] * axis[1] + m[5] * axis[2],
                    m[6] * axis[0] + m[7] * axis[1] + m[8] * axis[2]};
        }
        if (!std::isfinite(axis[0]) || !std::isfinite(axis[1]) || !std::isfinite(axis[2]))
            return false;
        // Same axis order as the stored vertices: an upright axis (0, 0, 1) is stored as (0, 1,
        // 0).
        r.toolAxis = {static_cast<float>(axis[0]), static_cast<float>(axis[2]), static_cast<float>(-axis[1])};
        r.recomputeAxis = false;
    }
    if (++r.pieces > r.pieceBudget || !appendSegment(v, s, e, colour, sourceId))
        return false;

    // This is the segment appendSegment has just added; its remaining fields are filled in here.
    PathSegment& seg = v.pathSegments.back();
    seg.kind = kind;
    seg.toolHash = r.toolIndex >= 0 ? r.toolHash : 0u;
    seg.nameSpace = static_cast<std::int32_t>(sourceId >> 24);
    const double clamped = std::clamp(kind == 0 ? 10000.0 : r.feed, 0.0, 1e9);
    // Clamping comes first so the cast stays in range. NaN passes through the clamp and is stored
    // as 0, and fractions are cut off, 250.7 becoming 250.
    seg.feed = std::isnan(clamped) ? 0 : static_cast<std::int32_t>(clamped);
    seg.compensation = r.compensation;
    seg.plane = 17;
    seg.retract = retract ? 1 : 0;

    r.totalTime += seconds;
    // The running total stays in double and only its copy is narrowed, so rounding does not build
    // up along the path.
    v.cumulativeTimes.push_back(static_cast<float>(r.totalTime));
    if (r.toolIndex >= 0) {
        ToolRecord& tool = v.tools[static_cast<std::size_t>(r.toolIndex)];
        tool.seconds += seconds;
        // Rapids add to the tool's time but not to its cutting length.
        if (kind != 0)
            tool.cutLength += length;
    }
    v.toolAxes.push_back(r.toolAxis);
    return true;
}

// Lets a caller pay for n pieces before producing them, so an oversized move fails before its loop
// starts.
bool heidenhainChargePieces(ProgramReader& r, std::size_t index, std::uint64_t n)
{
    r.pieces += n;
    return r.pieces <= r.pieceBudget ? true : r.fail(index);
}

void heidenhainSetBudgets(ProgramReader& r)
{
    const std::uint64_t lines = r.lines.size();
    const std::uint64_t bytes = r.text.size();
    // The products cannot wrap: a text in memory is far below 2^56 bytes.
    r.stepBudget = std::max<std::uint64_t>(2000000, 2 * lines);
    r.characterBudget = std::max(kHeidenhainMinCharacters, kHeidenhainCharactersPerByte * bytes);
    r.pieceBudget = std::max(kHeidenhainMinPieces, kHeidenhainPiecesPerByte * bytes);
}

bool heidenhainRead(ProgramReader& r)
{
    // The scan comes first because running needs the label maps. It prepares lines through the
    // same function, so its characters count against the same budget.
    if (!heidenhainScanLabels(r))
        return false;
    r.compRadius = heidenhainRadiusAtLine(r, 0);
    return heidenhainRunLines(r, 0, r.lines.size(), true);
}

HeidenhainLoadResult heidenhainLoad(const ToolpathParts& parts, std::string_view text, const HeidenhainLoadInput& in)
{
    // The path is built aside and the reader writes into it by reference, so the current path
    // stays in place until the swap.
    PathData next;
    ProgramReader r(next, text);
    heidenhainSplitLines(r);
    r.sections.assign(in.sections, in.sections + in.sectionCount);
    r.radiusLines.assign(in.radiusLines, in.radiusLines + in.radiusCount);
    r.radii.assign(in.radii, in.radii + in.radiusCount);
    r.defaultRadius = in.defaultRadius;
    heidenhainSetBudgets(r);
    const ReaderSettings& settings = parts.reader;
    r.approachEnabled = settings.heidenhainApproachEnabled;
    if (r.approachEnabled) {
        r.approachRecord = settings.heidenhainApproach;
        const auto& tools = settings.heidenhainApproachTools;
        const auto& values = settings.heidenhainApproachValues;
        // A tool number without a value of its own approaches with 0.
        for (std::size_t k = 0; k < tools.size(); ++k)
            r.approachValues[tools[k]] = k < values.size() ? values[k] : 0.0;
    }
    r.line.reserve(kHeidenhainLineMax + 1);
    // One segment per line is only an estimate; arcs and cycles add more. The cap keeps a very
    // long text from reserving beyond the path limit.
    const std::size_t reserve = std::min<std::size_t>(r.lines.size(), kMaxPathSegments);
    next.pathVertices.reserve(2 * reserve);
    next.sourceIds.reserve(reserve);
    next.pathSegments.reserve(reserve);
    next.segmentColors.reserve(reserve);
    next.cumulativeTimes.reserve(reserve);
    next.toolAxes.reserve(reserve);

    HeidenhainLoadResult result;
    result.lines = r.lines.size();
    result.accepted = heidenhainRead(r);
    result.failingLine = result.accepted ? 0 : r.failingLine;
    if (!result.accepted)
        next = PathData{}; // a refused program leaves an empty path
    // Runs for an empty path as well, so a refused program goes through the same finishing step.
    finishPathData(next);
    // Must be read before the swap, after which next holds the old path.
    result.segments = next.sourceIds.size();

    // Nothing below can fail.
    std::swap(parts.path, next);
    markPathReplaced(parts.drawn);
    return result;
}

} // namespace velmo
