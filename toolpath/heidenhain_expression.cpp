// Q parameters and the arithmetic of Heidenhain assignment lines.
#include <charconv>
#include <cstring>

#include "toolpath/heidenhain_reader.h"

namespace velmo {

namespace {

// Deeper nesting than a prepared line can hold is refused, so the recursion stays small.
constexpr int kMaxDepth = 600;

bool isDigit(char c)
{
    return c >= '0' && c <= '9';
}

void skipSpaces(std::string_view s, std::size_t& pos)
{
    while (pos < s.size() && s[pos] == ' ')
        ++pos;
}

// Declared ahead because the grammar is recursive: term calls factor, and factor returns to
// heidenhainExpression for a parenthesis.
bool factor(const ProgramReader& r, std::string_view s, std::size_t& pos, double& value, int depth);

// "*" and "/" bind tighter than "+" and "-"; a division by zero refuses the whole expression.
bool term(const ProgramReader& r, std::string_view s, std::size_t& pos, double& value, int depth)
{
    if (!factor(r, s, pos, value, depth))
        return false;
    for (;;) {
        // The look-ahead uses a copy, so blanks that no operator follows are left for the caller.
        // Operators of equal rank apply from left to right: 8/2*4 is 16.
        std::size_t p = pos;
        skipSpaces(s, p);
        if (p >= s.size() || (s[p] != '*' && s[p] != '/'))
            return true;
        const char op = s[p++];
        double rhs = 0.0;
        if (!factor(r, s, p, rhs, depth))
            return false;
        if (op == '*') {
            value *= rhs;
        } else {
            if (rhs == 0.0)
                return false;
            value /= rhs;
        }
        pos = p;
    }
}

// Reads a signed factor, a parenthesis, a Q parameter or a plain number. On failure pos may
// already have moved, so callers must give up on the expression and not retry from it.
bool factor(const ProgramReader& r, std::string_view s, std::size_t& pos, double& value, int depth)
{
    if (depth > kMaxDepth)
        return false;
    skipSpaces(s, pos);
    if (pos >= s.size())
        return false;
    const char c = s[pos];
    if (c == '+' || c == '-') {
        ++pos;
        // A sign binds to the factor alone and may be repeated, as in 5 - -3. Each sign costs one
        // level of depth, so a long chain of signs is bounded just like nested parentheses.
        if (!factor(r, s, pos, value, depth + 1))
            return false;
        if (c == '-')
            value = -value;
        return true;
    }
    if (c == '(') {
        ++pos;
        if (!heidenhainExpression(r, s, pos, value, depth + 1))
            return false;
        skipSpaces(s, pos);
        if (pos >= s.size() || s[pos] != ')')
            return false;
        ++pos;
        return true;
    }
    if (c == 'Q') {
        QKey key = 0;
        if (!parseQReference(s, pos, key))
            return false;
        value = qParameterValue(r, key);
        return true;
    }
    return parseUnsignedNumber(s, pos, value);
}

} // namespace

// Reads the value of an axis word: one optional sign, then a number or a Q parameter, with no
// blanks between. With Q5 = 3, "-Q5" gives -3.
bool parseSignedValue(const ProgramReader& r, std::string_view s, std::size_t& pos, double& value)
{
    double sign = 1.0;
    if (pos < s.size() && (s[pos] == '+' || s[pos] == '-'))
        sign = s[pos++] == '-' ? -1.0 : 1.0;
    double v = 0.0;
    if (pos < s.size() && s[pos] == 'Q') {
        QKey key = 0;
        if (!parseQReference(s, pos, key))
            return false;
        v = qParameterValue(r, key);
    } else if (!parseUnsignedNumber(s, pos, v)) {
        return false;
    }
    value = sign * v;
    return true;
}

// Reads a whole number with an optional sign; pos and value stay unchanged on failure.
bool parseSignedInt32(std::string_view s, std::size_t& pos, std::int32_t& value)
{
    std::size_t p = pos;
    bool negative = false;
    if (p < s.size() && (s[p] == '+' || s[p] == '-')) {
        negative = s[p] == '-';
        ++p;
    }
    const std::size_t digits = p;
    std::int64_t v = 0;
    while (p < s.size() && isDigit(s[p])) {
        v = v * 10 + (s[p] - '0');
        // Stopping here keeps the 64-bit sum from overflowing. The limit is one above the largest
        // positive value so that -2147483648 can be read; the same digits without a minus are
        // refused after the sign is applied.
        if (v > std::int64_t{0x80000000})
            return false;
        ++p;
    }
    if (p == digits)
        return false;
    if (negative)
        v = -v;
    if (v > 0x7FFFFFFF)
        return false;
    value = static_cast<std::int32_t>(v);
    pos = p;
    return true;
}

// Accepts "5", "5." and ".5", refuses a lone point, and moves pos only on success.
bool parseUnsignedNumber(std::string_view s, std::size_t& pos, double& value)
{
    std::size_t p = pos;
    if (p >= s.size() || !(isDigit(s[p]) || s[p] == '.'))
        return false;
    int points = 0;
    int digits = 0;
    // The whole run is taken before the points are counted, so "1.2.3" is refused instead of being
    // read as 1.2 with a rest.
    while (p < s.size() && (isDigit(s[p]) || s[p] == '.')) {
        if (s[p] == '.')
            ++points;
        else
            ++digits;
        ++p;
    }
    if (digits == 0 || points > 1)
        return false;
    double v = 0.0;
    const char* first = s.data() + pos;
    const char* last = s.data() + p;
    const auto res = std::from_chars(first, last, v, std::chars_format::fixed);
    if (res.ec != std::errc() || res.ptr != last)
        return false;
    value = v;
    pos = p;
    return true;
}

// Reads Q or QR and a whole number. The two kinds get their keys from different functions, and pos
// moves only when the reference is complete.
bool parseQReference(std::string_view s, std::size_t& pos, QKey& key)
{
    std::size_t p = pos;
    if (p >= s.size() || s[p] != 'Q')
        return false;
    ++p;
    bool qr = false;
    if (p < s.size() && s[p] == 'R') {
        qr = true;
        ++p;
    }
    if (p < s.size() && s[p] == '+')
        return false; // only a minus sign may stand before the number
    std::int32_t n = 0;
    if (!parseSignedInt32(s, p, n))
        return false;
    key = qr ? qrKey(n) : qKey(n);
    pos = p;
    return true;
}

// A parameter that was never assigned reads as 0, so dividing by one refuses the expression.
double qParameterValue(const ProgramReader& r, QKey key)
{
    const auto it = r.qParameters.find(key);
    return it == r.qParameters.end() ? 0.0 : it->second;
}

// Adds and subtracts whole terms from left to right: 10-4-3 is 3, and 2+3*4 is 14 because term
// takes the product first.
bool heidenhainExpression(const ProgramReader& r, std::string_view s, std::size_t& pos, double& value, int depth)
{
    if (!term(r, s, pos, value, depth))
        return false;
    for (;;) {
        std::size_t p = pos;
        skipSpaces(s, p);
        if (p >= s.size() || (s[p] != '+' && s[p] != '-'))
            return true;
        const char op = s[p++];
        double rhs = 0.0;
        if (!term(r, s, p, rhs, depth))
            return false;
        value = op == '+' ? value + rhs : value - rhs;
        pos = p;
    }
}

// Handles "Q1 = ..." with or without an "FN n:" prefix. For FN 0 to 4 the number is only checked;
// the operators in the text decide the arithmetic.
bool heidenhainAssign(ProgramReader& r, std::size_t index)
{
    std::string_view s = r.line;
    std::size_t pos = 0;
    if (s.substr(0, 2) == "FN") {
        pos = 2;
        skipSpaces(s, pos);
        std::int32_t fn = 0;
        if (!parseSignedInt32(s, pos, fn))
            return r.fail(index);
        skipSpaces(s, pos);
        if (pos >= s.size() || s[pos] != ':')
            return r.fail(index);
        ++pos;
        skipSpaces(s, pos);
        if (fn == 18) {
            // The system datum is not known here; the line is read and ignored.
            if (s.substr(pos, 7) != "SYSREAD" || !heidenhainIgnoredLineCheck(r))
                return r.fail(index);
            return true;
        }
        if (fn < 0 || fn > 4)
            return r.fail(index);
    }
    QKey key = 0;
    if (!parseQReference(s, pos, key))
        return r.fail(index);
    skipSpaces(s, pos);
    if (pos >= s.size() || s[pos] != '=')
        return r.fail(index);
    ++pos;
    // Cycle parameter lines end in a continuation mark.
    std::size_t end = s.size();
    // "Q200=+2 ~" is cut to "Q200=+2". Without this the mark would count as leftover text below
    // and refuse the line.
    while (end > pos && (s[end - 1] == ' ' || s[end - 1] == '~'))
        --end;
    s = s.substr(0, end);
    double value = 0.0;
    if (!heidenhainExpression(r, s, pos, value))
        return r.fail(index);
    skipSpaces(s, pos);
    // Text after a complete expression refuses the line before anything is stored, so "Q1 = 2 3"
    // leaves Q1 as it was.
    if (pos != s.size())
        return r.fail(index);
    r.qParameters[key] = value;
    // While a cycle is defined, the value is kept a second time among the cycle's own parameters.
    if (r.cycleDefined)
        r.cycleParameters[key] = value;
    return true;
}

} // namespace velmo
