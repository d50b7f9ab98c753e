// The fast path for large plain programs: either every line is understood, or the host's full
// reader takes over. Nothing here allocates, and no byte outside the given text is read: the
// text is not NUL-terminated.
#include "stock_engine/nc_fast_parse.h"

#include <charconv>
#include <cstdint>
#include <cstring>
#include <limits>
#include <system_error>

namespace velmo {
namespace {

// Walks the text once, line by line, and turns moves, lone feed words and tool changes into
// fixed-size rows of doubles. The words of a line are first gathered into a row of slots and a few
// flags, and the line is judged only when all of them are read, so the order of words rarely
// matters. The current motion code, the program-end flag and the line number carry over from line
// to line; the rest starts afresh. A refusal returns at once and may leave rows already written in
// the buffer.
constexpr double kAbsent = std::numeric_limits<double>::quiet_NaN();
// Shares its value with the feed-only kind, but is tested for before a motion code is emitted, so
// it never reaches a record as a motion.
constexpr int kNoMotion = -1;

// Slots of the per-line values, in record order after line and kind.
enum Slot { SlotX, SlotY, SlotZ, SlotF, SlotI, SlotJ, SlotK, SlotR, SlotCount };

bool isDigit(char c)
{
    return c >= '0' && c <= '9';
}

// One word's number right after its letter: optional sign, digits with at most one '.'.
struct Number {
    double value = 0.0;
    // Kept beside the value because -0 compares equal to 0: without it G-0 would pass for G0.
    bool negative = false;
    bool hasDot = false;
};

// Reads the number starting at p (which may be lineEnd) and moves p past it. False when the
// number form is not one of the accepted ones or does not convert in range.
bool readNumber(const char*& p, const char* lineEnd, Number& out)
{
    // Works on a copy, so p moves only on success; out may be partly filled on failure.
    const char* q = p;
    if (q == lineEnd)
        return false;
    const char* from = q;
    if (*q == '+' || *q == '-') {
        out.negative = *q == '-';
        ++q;
        if (*(q - 1) == '+')
            from = q; // from_chars takes no leading '+'
        if (q == lineEnd)
            return false;
    }
    // After the sign only a digit or a dot may follow, so "+-5" and spelled-out forms such as
    // "inf" never reach the conversion.
    if (!isDigit(*q) && *q != '.')
        return false;
    bool anyDigit = false;
    for (; q != lineEnd; ++q) {
        const char c = *q;
        if (isDigit(c)) {
            anyDigit = true;
        } else if (c == '.') {
            if (out.hasDot)
                return false;
            out.hasDot = true;
        } else {
            break;
        }
    }
    // Refuses a lone "." or "-.", while "5." and ".5" pass.
    if (!anyDigit)
        return false;
    // The span was delimited above, so the conversion must consume all of it; a value out of
    // double range is refused too.
    const auto result = std::from_chars(from, q, out.value, std::chars_format::fixed);
    if (result.ec != std::errc() || result.ptr != q)
        return false;
    p = q;
    return true;
}

// Small non-negative whole code of a G or M word, or -1 when it cannot be one of the listed codes.
int wholeCode(const Number& n)
{
    // The bound comes before the cast, so the conversion to int cannot overflow. G01 gives 1,
    // while G1.0 and G54.1 give -1 because of the dot.
    if (n.hasDot || n.negative || !(n.value < 1000.0))
        return -1;
    return static_cast<int>(n.value);
}

} // namespace

bool ncFastScan(const char* text, std::size_t length, double* records, std::size_t capacity, std::size_t& count)
{
    const char* p = text;
    const char* const end = text + length;
    int modalMotion = kNoMotion;
    bool programEnd = false;
    double lineNumber = 0.0;
    std::size_t written = 0;

    // Appends one row, or answers false when the buffer is full, which refuses the whole text.
    auto emit = [&](double kind, const double* values) {
        if (written >= capacity)
            return false;
        double* r = records + written * kNcFastRecordSize;
        r[0] = lineNumber;
        r[1] = kind;
        for (int s = 0; s < SlotCount; ++s)
            r[2 + s] = values[s];
        ++written;
        return true;
    };

    while (p != end) {
        // A last line without a newline runs to the end of the text.
        const auto* newline = static_cast<const char*>(std::memchr(p, '\n', static_cast<std::size_t>(end - p)));
        const char* const lineEnd = newline ? newline : end;

        double values[SlotCount];
        for (double& v : values)
            v = kAbsent;
        bool hasPosition = false;
        bool hasArcWord = false;
        bool hasFeed = false;
        bool toolChange = false;
        bool toolLength = false;
        int lineMotion = kNoMotion;
        bool wordSeen = false;

        // A line that starts with % may hold only %, blanks and carriage returns. It skips the
        // word loop but still counts as a line.
        if (p != lineEnd && *p == '%') {
            for (const char* q = p; q != lineEnd; ++q) {
                if (*q != '%' && *q != ' ' && *q != '\r')
                    return false;
            }
            p = lineEnd;
        }

        while (p != lineEnd) {
            const char c = *p;
            if (c == ' ' || c == '\t' || c == '\r') {
                ++p;
                continue;
            }
            // Comments do not nest: the first ')' closes, and it must stand on the same line.
            if (c == '(') {
                const auto* close = static_cast<const char*>(
                    std::memchr(p + 1, ')', static_cast<std::size_t>(lineEnd - (p + 1))));
                if (!close)
                    return false;
                p = close + 1;
                continue;
            }
            if (c < 'A' || c > 'Z')
                return false;
            ++p;
            // O is accepted only as the first word. Its digits are skipped without conversion, so
            // their number does not matter.
            if (c == 'O') {
                if (wordSeen || p == lineEnd || !isDigit(*p))
                    return false;
                while (p != lineEnd && isDigit(*p))
                    ++p;
                wordSeen = true;
                continue;
            }
            Number n;
            if (!readNumber(p, lineEnd, n))
                return false;
            wordSeen = true;
            switch (c) {
            case 'X':
                values[SlotX] = n.value;
                hasPosition = true;
                break;
            case 'Y':
                values[SlotY] = n.value;
                hasPosition = true;
                break;
            case 'Z':
                values[SlotZ] = n.value;
                hasPosition = true;
                break;
            case 'F':
                values[SlotF] = n.value;
                hasFeed = true;
                break;
            case 'I':
                values[SlotI] = n.value;
                hasArcWord = true;
                break;
            case 'J':
                values[SlotJ] = n.value;
                hasArcWord = true;
                break;
            case 'K':
                values[SlotK] = n.value;
                hasArcWord = true;
                break;
            case 'R':
                values[SlotR] = n.value;
                hasArcWord = true;
                break;
            case 'G': {
                const int code = wholeCode(n);
                switch (code) {
                // A second motion code on a line refuses the text, even when it repeats the first.
                case 0:
                case 1:
                case 2:
                case 3:
                    if (lineMotion != kNoMotion)
                        return false;
                    lineMotion = code;
                    break;
                // These select the state the scanner already assumes, such as millimetres (G21)
                // and absolute positions (G90), so nothing is stored. Their counterparts G20 and
                // G91 reach the default and refuse.
                case 17:
                case 21:
                case 40:
                case 49:
                case 54:
                case 80:
                case 90:
                case 94:
                    break;
                case 43:
                    toolLength = true;
                    break;
                default:
                    return false;
                }
                break;
            }
            case 'M': {
                const int code = wholeCode(n);
                switch (code) {
                case 0:
                case 1:
                case 3:
                case 4:
                case 5:
                case 7:
                case 8:
                case 9:
                    break;
                case 6:
                    toolChange = true;
                    break;
                // Never cleared again, so a position on this line or any later one refuses the
                // text.
                case 30:
                    programEnd = true;
                    break;
                default:
                    return false;
                }
                break;
            }
            // Sets the same flag as M6: "T1 M6" on one line gives one record, on two lines two.
            case 'T':
                toolChange = true;
                break;
            case 'N':
                if (n.hasDot)
                    return false;
                break;
            case 'H':
            case 'S':
                break;
            default: // A to E, L, P, Q, U, V, W: addresses the fast path does not model
                return false;
            }
        }

        // Tested after all words are read, since the flag may follow the position, as in "G0 Z5
        // M30".
        if (hasPosition && (programEnd || toolChange || toolLength))
            return false;
        // Counts blank and comment lines too, and runs before any emit, so the first line is 1.
        lineNumber += 1.0;

        if (toolChange) {
            if (!emit(kNcFastToolChange, values))
                return false;
        } else {
            // The line's own code wins, otherwise the last one holds: after "G1 X5", the line "Y3"
            // gives kind 1 with Y 3 and X absent (NaN).
            const int motion = lineMotion != kNoMotion ? lineMotion : modalMotion;
            modalMotion = motion;
            if (hasPosition) {
                if (motion == kNoMotion)
                    return false;
                // Codes 2 and 3 need at least one of I, J, K, R, and codes 0 and 1 must have none.
                const bool arc = motion >= 2;
                if (arc != hasArcWord)
                    return false;
                if (!emit(static_cast<double>(motion), values))
                    return false;
            } else {
                // Without a position, a bare G0 or G1 just sets the mode, but G2, G3 or an arc
                // word refuses.
                if (lineMotion >= 2 || hasArcWord)
                    return false;
                // Only F can be set here: no position and no arc words.
                if (hasFeed && !emit(kNcFastFeedOnly, values))
                    return false;
            }
        }
        p = newline ? newline + 1 : end;
    }
    // Set only here, so a refused text leaves the caller's count as it was.
    count = written;
    return true;
}

} // namespace velmo
