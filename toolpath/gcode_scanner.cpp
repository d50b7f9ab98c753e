/*
 * Checks program text line by line for whether it is readable, without building a path. Both
 * public functions go through scanLines(), which numbers the lines and passes each verdict to a
 * callback that may end the scan. LineScanner sorts characters by a lookup table and checks G and
 * M numbers. It remembers an active cycle and compensation between lines, so a verdict depends on
 * the lines before it and the text has to be scanned in order from its start.
 */
#include "toolpath/gcode_scanner.h"

#include <array>
#include <climits>
#include <cmath>

#include "toolpath/gcode_table.h"
#include "toolpath/gcode_words.h"
#include "velmo_toolpath.h"

namespace velmo {

namespace {

// kBad is 0 so that the zero-filled table refuses any character makeClasses() does not name.
enum CharClass : std::uint8_t { kBad = 0, kSkip, kLetter, kRun, kComment, kCommentEnd, kSemicolon };

constexpr std::array<std::uint8_t, 256> makeClasses()
{
    std::array<std::uint8_t, 256> t{};
    for (unsigned char c : {' ', '\t', '%'})
        t[c] = kSkip;
    // Both cases of these letters are accepted. Any other letter, such as A or E, makes its line
    // unreadable unless it stands in a comment.
    for (const char* p = "NGXYZIJKRFSTMHDOPQ"; *p; ++p) {
        t[static_cast<unsigned char>(*p)] = kLetter;
        t[static_cast<unsigned char>(*p) | 0x20u] = kLetter;
    }
    for (unsigned char c = '0'; c <= '9'; ++c)
        t[c] = kRun;
    t['+'] = t['-'] = t['.'] = kRun;
    t['('] = kComment;
    t[')'] = kCommentEnd;
    t[';'] = kSemicolon;
    return t;
}
constexpr std::array<std::uint8_t, 256> kClass = makeClasses();

// The value of a word: the longest number at the start of its run (sign, digits, one point), 0 when
// the run starts with none. Only the run's own characters are read.
double runValue(const char* run, std::size_t length)
{
    std::size_t end = 0;
    if (end < length && (run[end] == '+' || run[end] == '-'))
        ++end;
    bool point = false;
    bool digit = false;
    while (end < length) {
        const char c = run[end];
        if (c >= '0' && c <= '9') {
            digit = true;
        } else if (c == '.' && !point) {
            // One point is taken; a second one or a later sign ends the number, so "1.2.3" reads
            // as 1.2.
            point = true;
        } else {
            break;
        }
        ++end;
    }
    double v = 0;
    std::size_t pos = 0;
    // end is passed as the length, which keeps the parser from reading past the part accepted
    // above.
    if (!digit || !gcodeParseNumber(run, end, pos, v))
        return 0;
    return v;
}

class LineScanner {
public:
    explicit LineScanner(bool gcodeMode) : gcodeMode_(gcodeMode) {}

    // Whether one line (without its break) is readable; updates the cycle and compensation state.
    bool readable(const char* line, std::size_t length)
    {
        // An open parenthesis does not carry over to the next line, and neither does the P or Q
        // mark.
        bool comment = false;
        bool pOrQ = false;
        std::size_t i = 0;
        while (i < length) {
            const unsigned char c = static_cast<unsigned char>(line[i]);
            if (comment) {
                comment = c != ')';
                ++i;
                continue;
            }
            switch (kClass[c]) {
            case kSemicolon:
                i = length;
                continue;
            case kComment:
                comment = true;
                ++i;
                continue;
            case kSkip:
                ++i;
                continue;
            case kLetter:
                break;
            // Reached by unlisted characters, by a ")" with no open comment and by digits or signs
            // that follow no letter. G words earlier in the line have already changed the state by
            // then.
            default:
                return false;
            }
            const char letter = static_cast<char>(c & ~0x20u);
            const std::size_t runStart = ++i;
            while (i < length && kClass[static_cast<unsigned char>(line[i])] == kRun)
                ++i;
            // The number must touch its letter: "X 10" is unreadable because the run after X is
            // empty.
            if (i == runStart)
                return false;
            if (letter == 'P' || letter == 'Q') {
                pOrQ = true;
            } else if (letter == 'M') {
                const double m = std::round(runValue(line + runStart, i - runStart));
                // These two codes are refused in G-code mode only; other M numbers pass.
                if (gcodeMode_ && (m == 98 || m == 198))
                    return false;
            } else if (letter == 'G' && !acceptG(runValue(line + runStart, i - runStart))) {
                return false;
            }
        }
        // Judged at the end of the line, so P or Q may stand before the cycle word that allows
        // them. While a cycle and compensation are both active each line fails, even an empty one,
        // until a G word ends one of them.
        return !((pOrQ && !cycle_) || (cycle_ && compensation_));
    }

private:
    bool acceptG(double value)
    {
        const double r = std::round(value);
        // Codes with a fraction are refused here. The range test comes before the cast, so the
        // conversion is defined.
        if (std::fabs(value - r) > 1e-6 || !(std::fabs(r) <= 1000))
            return false;
        const GCodeInfo* g = findGCode(static_cast<long long>(r));
        if (g == nullptr || !g->scanned)
            return false;
        switch (g->group) {
        // A motion word ends the cycle just as a cycle-off word does, matching what the reader
        // does with its own state.
        case GGroup::Motion:
        case GGroup::CycleOff:
            cycle_ = false;
            return true;
        case GGroup::Compensation:
            compensation_ = g->code != 40;
            return true;
        case GGroup::Cycle:
            if (!gcodeMode_)
                return false;
            cycle_ = true;
            return true;
        default:
            return true;
        }
    }

    bool gcodeMode_;
    bool cycle_ = false;
    bool compensation_ = false;
};

// Calls visit(lineNumber, readable) for every line until it answers false.
template <class Visit>
void scanLines(const char* text, std::size_t length, bool gcodeMode, Visit&& visit)
{
    LineScanner scanner(gcodeMode);
    std::size_t pos = 0;
    std::uint64_t k = 0;
    while (pos < length) {
        std::size_t end = pos;
        while (end < length && text[end] != '\n' && text[end] != '\r')
            ++end;
        ++k;
        if (!visit(k, scanner.readable(text + pos, end - pos)))
            return;
        pos = end;
        // The same line break rule as in the reader, with CR LF as one break, so line numbers from
        // both agree.
        if (pos < length)
            pos += (text[pos] == '\r' && pos + 1 < length && text[pos + 1] == '\n') ? 2 : 1;
    }
}

} // namespace

std::uint64_t firstUnreadableLine(const char* text, std::size_t length, bool gcodeMode)
{
    std::uint64_t found = 0;
    if (!text)
        return 0;
    scanLines(text, length, gcodeMode, [&](std::uint64_t line, bool readable) {
        // Lines are numbered from 1, which leaves 0 free to mean that none was found. Returning
        // the verdict ends the scan at the first bad line.
        if (!readable)
            found = line;
        return readable;
    });
    return found;
}

std::uint64_t unreadableLines(const char* text, std::size_t length, bool gcodeMode, std::uint32_t* lines,
                              std::uint64_t capacity)
{
    std::uint64_t count = 0;
    if (!text)
        return 0;
    scanLines(text, length, gcodeMode, [&](std::uint64_t line, bool readable) {
        if (!readable) {
            // The count goes on when the array is full or null: 5 bad lines with room for 2 store
            // two numbers and return 5. A caller can thus ask for the size first. Numbers too
            // large for 32 bits are held at the maximum.
            if (lines && count < capacity)
                lines[count] = line > UINT32_MAX ? UINT32_MAX : static_cast<std::uint32_t>(line);
            ++count;
        }
        return true;
    });
    return count;
}

} // namespace velmo
