/*
 * Turns Siemens program text into plain G-code, line by line. siemensTranslate splits the text and
 * passes each line to siemensTranslateLine, which strips the comment and block number, drops some
 * known statements, stores R assignments and writes out the address words. Values after "=" go
 * through a recursive-descent evaluator: expression calls term, term calls factor, and factor
 * calls expression again for parentheses. They share one SiemensTranslator: rParameters carries
 * values on to later lines, while cursor and end point into a buffer local to siemensTranslateLine
 * and must be set before the evaluator is called.
 */
#include "toolpath/siemens_translator.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <string_view>

namespace velmo {
namespace {

// Factors nest through signs and parentheses; a hostile line of thousands of "(" or "-" must be an
// unreadable line, not a stack overflow.
constexpr int maxExpressionDepth = 256;

// Compared with the whole remaining line, so "SOFT" is dropped, but "SOFT G1" goes on to the word
// loop, which rejects the four-letter name.
constexpr std::array<std::string_view, 9> droppedLines = {"DYNNORM", "SOFT", "BRISK", "FFWON", "FFWOF",
                                                          "CFTCP",   "CFIN", "CFC",   "STOPRE"};
// Matched as a prefix; the line must also end in ")".
constexpr std::array<std::string_view, 6> droppedCalls = {"MSG(",         "SETMS(",     "WAITM(",
                                                          "GROUP_BEGIN(", "GROUP_END(", "FIFOCTRL("};
// The blank belongs to the match: each translated word ends in one, so "M30 " does not match M300.
constexpr std::array<std::string_view, 3> programEnds = {"M2 ", "M02 ", "M30 "};

bool isDigit(char c)
{
    return c >= '0' && c <= '9';
}
bool isUpper(char c)
{
    return c >= 'A' && c <= 'Z';
}

void skipSpaces(SiemensTranslator& t)
{
    while (t.cursor < t.end && *t.cursor == ' ')
        ++t.cursor;
}

// A decimal int32 with an optional "-" sign; overflow fails.
bool readInt32(const char*& p, const char* end, int32_t& value)
{
    const char* digits = (p < end && *p == '-') ? p + 1 : p;
    if (digits >= end || !isDigit(*digits))
        return false;
    auto [next, ec] = std::from_chars(p, end, value);
    if (ec != std::errc())
        return false;
    // p moves only on success, so after a failure the caller still stands at the start of the
    // number.
    p = next;
    return true;
}

// Digits with at most one ".", at least one digit, no exponent; converted to the nearest double.
bool readNumber(SiemensTranslator& t, double& value)
{
    const char* p = t.cursor;
    bool dot = false;
    bool digit = false;
    // A second "." ends the scan: "1.2.3" reads 1.2 and leaves ".3", which the callers then reject
    // as leftover text.
    while (p < t.end && (isDigit(*p) || (*p == '.' && !dot))) {
        dot |= *p == '.';
        digit |= isDigit(*p);
        ++p;
    }
    if (!digit)
        return false;
    auto [next, ec] = std::from_chars(t.cursor, p, value, std::chars_format::fixed);
    if (ec != std::errc() || next != p)
        return false;
    t.cursor = p;
    return true;
}

void appendFixed(std::string& out, double value)
{
    // "%f" with a point whatever the host's locale.
    char buffer[400];
    // Six decimals, so 2.5 becomes "2.500000". The largest double has 309 digits before the point,
    // so the buffer holds any finite value.
    auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed, 6);
    if (ec == std::errc())
        out.append(buffer, end);
}

bool startsWith(std::string_view s, std::string_view prefix)
{
    return s.substr(0, prefix.size()) == prefix;
}

} // namespace

// Reads a signed factor, a parenthesised expression, an R parameter or a number. A sign may follow
// an operator, so "2*-3" gives -6.
bool siemensFactor(SiemensTranslator& t, double& value)
{
    skipSpaces(t);
    if (t.cursor >= t.end || t.depth >= maxExpressionDepth)
        return false;
    const char c = *t.cursor;
    if (c == '+' || c == '-' || c == '(') {
        ++t.cursor;
        ++t.depth;
        bool ok;
        if (c == '(') {
            ok = siemensExpression(t, value);
            skipSpaces(t);
            ok = ok && t.cursor < t.end && *t.cursor == ')';
            if (ok)
                ++t.cursor;
        } else {
            ok = siemensFactor(t, value);
            if (ok && c == '-')
                value = -value;
        }
        // Lowered on failure as well as success, so the count is back at its old value when the
        // next expression starts.
        --t.depth;
        return ok;
    }
    if (c == 'R') {
        const char* p = t.cursor + 1;
        int32_t number = 0;
        if (!readInt32(p, t.end, number))
            return false;
        t.cursor = p;
        auto it = t.rParameters.find(number);
        // A parameter that was not assigned yet reads as 0 and is not added to the map.
        value = it == t.rParameters.end() ? 0.0 : it->second;
        return true;
    }
    return readNumber(t, value);
}

// Works from left to right: "12/4*3" is 3*3 = 9.
bool siemensTerm(SiemensTranslator& t, double& value)
{
    if (!siemensFactor(t, value))
        return false;
    for (;;) {
        skipSpaces(t);
        if (t.cursor >= t.end || (*t.cursor != '*' && *t.cursor != '/'))
            return true;
        const char op = *t.cursor++;
        double rhs = 0.0;
        if (!siemensFactor(t, rhs))
            return false;
        if (op == '*') {
            value *= rhs;
        } else {
            // Division by zero rejects the line instead of passing on an infinity or NaN.
            if (rhs == 0.0)
                return false;
            value /= rhs;
        }
    }
}

// Terms are complete before they are added, so "2+3*4" is 14, and "10-4-3" runs left to right to
// 3.
bool siemensExpression(SiemensTranslator& t, double& value)
{
    if (!siemensTerm(t, value))
        return false;
    for (;;) {
        skipSpaces(t);
        if (t.cursor >= t.end || (*t.cursor != '+' && *t.cursor != '-'))
            return true;
        const char op = *t.cursor++;
        double rhs = 0.0;
        if (!siemensTerm(t, rhs))
            return false;
        value = op == '+' ? value + rhs : value - rhs;
    }
}

// Returning true with an empty out means that the line was understood but yields no G-code. On
// false, out may already hold the words before the bad one.
bool siemensTranslateLine(SiemensTranslator& t, const char* first, const char* end, std::string& out)
{
    out.clear();
    std::string_view raw(first, static_cast<size_t>(end - first));
    raw = raw.substr(0, raw.find(';'));
    std::string code(raw);
    for (char& c : code)
        if (c >= 'a' && c <= 'z')
            c = static_cast<char>(c - 'a' + 'A');

    std::string_view line(code);
    const auto blank = [](char c) { return c == ' ' || c == '\t'; };
    while (!line.empty() && blank(line.front()))
        line.remove_prefix(1);
    while (!line.empty() && blank(line.back()))
        line.remove_suffix(1);
    if (line.empty() || line.front() == '%')
        return true;

    // Strips the block number: "N10 G1 X5" goes on as "G1 X5".
    if (line.size() > 1 && line[0] == 'N' && isDigit(line[1])) {
        size_t i = 1;
        while (i < line.size() && isDigit(line[i]))
            ++i;
        while (i < line.size() && line[i] == ' ')
            ++i;
        line.remove_prefix(i);
        if (line.empty())
            return true;
    }

    if (std::find(droppedLines.begin(), droppedLines.end(), line) != droppedLines.end())
        return true;
    for (std::string_view call : droppedCalls)
        if (startsWith(line, call) && line.back() == ')')
            return true;

    // From here on the evaluator stops at the trimmed line's end; both branches below rely on it.
    t.end = line.data() + line.size();
    if (line.front() == 'R' && line.find('=') != std::string_view::npos) {
        const char* p = line.data() + 1;
        int32_t number = 0;
        if (!readInt32(p, t.end, number))
            return false;
        t.cursor = p;
        skipSpaces(t);
        if (t.cursor >= t.end || *t.cursor != '=')
            return false;
        ++t.cursor;
        double value = 0.0;
        if (!siemensExpression(t, value))
            return false;
        skipSpaces(t);
        if (t.cursor != t.end)
            return false;
        // Stored only after the whole right side was read, so "R1=R1+1" uses the old value and a
        // rejected line changes nothing.
        t.rParameters[number] = value;
        return true;
    }

    t.cursor = line.data();
    for (;;) {
        skipSpaces(t);
        if (t.cursor >= t.end)
            return true;
        const char* address = t.cursor;
        while (t.cursor < t.end && isUpper(*t.cursor))
            ++t.cursor;
        const std::string_view name(address, static_cast<size_t>(t.cursor - address));
        if (name.empty())
            return false;

        if (t.cursor < t.end && *t.cursor == '=') {
            const char* region = ++t.cursor;
            const char* regionEnd = region;
            int depth = 0;
            // The value ends at the first blank outside parentheses: in "X=(1 + 2) Y3" it is "(1 +
            // 2)".
            while (regionEnd < t.end && !(*regionEnd == ' ' && depth <= 0)) {
                depth += *regionEnd == '(' ? 1 : *regionEnd == ')' ? -1 : 0;
                ++regionEnd;
            }
            const char* lineEnd = t.end;
            // Narrowed so that the evaluator's blank skipping cannot run into the next word; put
            // back before any return.
            t.end = regionEnd;
            double value = 0.0;
            const bool ok = siemensExpression(t, value) && t.cursor == regionEnd;
            t.end = lineEnd;
            // A value that does not fit a finite number cannot be written as G-code.
            if (!ok || !std::isfinite(value))
                return false;
            // "CR=10" becomes "R10.000000"; a bare R address is refused below, since R names a
            // parameter here.
            if (name == "CR")
                out += 'R';
            else if (name.size() == 1 && std::string_view("XYZFIJK").find(name[0]) != std::string_view::npos)
                out += name[0];
            else
                return false;
            appendFixed(out, value);
            out += ' ';
            continue;
        }

        if (name.size() != 1 || name[0] == 'R' || t.cursor >= t.end)
            return false;
        const char* value = t.cursor;
        while (t.cursor < t.end && (isDigit(*t.cursor) || *t.cursor == '+' || *t.cursor == '-' || *t.cursor == '.'))
            ++t.cursor;
        // A word must end at a blank or the line's end, so "G1 X5" passes and "G1X5" is rejected.
        // The digits are copied unchanged, without a check of their form.
        if (t.cursor == value || (t.cursor < t.end && *t.cursor != ' '))
            return false;
        out += name[0];
        out.append(value, t.cursor);
        out += ' ';
    }
}

// One translator serves the whole text, which is how an R value set on one line reaches the later
// ones.
uint32_t siemensTranslate(const char* text, uint64_t length, std::string& out)
{
    out.clear();
    if (text == nullptr || length == 0)
        return 0;
    out.reserve(length);
    SiemensTranslator translator;
    std::string line;
    const char* p = text;
    const char* const end = text + length;
    uint32_t number = 0;
    while (p < end) {
        const char* lineEnd = p;
        while (lineEnd < end && *lineEnd != '\n' && *lineEnd != '\r')
            ++lineEnd;
        // Stops at the maximum instead of wrapping to 0, which would report success.
        if (number < UINT32_MAX)
            ++number;
        if (!siemensTranslateLine(translator, p, lineEnd, line)) {
            out.clear();
            return number;
        }
        out += line;
        out += '\n';
        // The line with the program end is kept in out; text after it is not read, so it cannot
        // cause a rejection.
        for (std::string_view stop : programEnds) {
            const size_t at = line.find(stop);
            if (at != std::string::npos && (at == 0 || line[at - 1] == ' '))
                return 0;
        }
        if (lineEnd == end)
            break;
        // CR LF counts as one line break, a lone CR or LF as one each, which keeps the line
        // numbers right.
        p = lineEnd + ((*lineEnd == '\r' && lineEnd + 1 < end && lineEnd[1] == '\n') ? 2 : 1);
    }
    return 0;
}

} // namespace velmo
