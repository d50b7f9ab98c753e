/*
 * Turns the decimal text at a cursor into a double. One scan finds how far the number reaches and
 * checks its shape; short runs are then converted by integer arithmetic and the others by
 * std::from_chars. The cursor and the value change only on success, so a caller can try another
 * reading at the same place.
 */
#include "toolpath/gcode_words.h"

#include <charconv>
#include <cstdint>
#include <system_error>

namespace velmo {

bool gcodeParseNumber(const char* text, size_t length, size_t& pos, double& value)
{
    size_t i = pos;
    bool negative = false;
    if (i < length && (text[i] == '+' || text[i] == '-')) {
        negative = text[i] == '-';
        ++i;
    }
    const size_t runStart = i;
    int digits = 0;
    int points = 0;
    while (i < length) {
        const char c = text[i];
        if (c >= '0' && c <= '9')
            ++digits;
        else if (c == '.')
            ++points;
        else
            break;
        ++i;
    }
    if (digits == 0 || points > 1)
        return false;
    // Short numbers: an integer mantissa below 2^53 divided by an exact power of ten up to 1e22 is one
    // correctly rounded operation, the same value the general conversion gives.
    if (i - runStart <= 16) {
        static constexpr double kPow10[] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,  1e8,  1e9,  1e10, 1e11,
                                            1e12, 1e13, 1e14, 1e15, 1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};
        std::uint64_t mantissa = 0;
        int fraction = 0;
        bool afterPoint = false;
        for (size_t j = runStart; j < i; ++j) {
            if (text[j] == '.') {
                afterPoint = true;
                continue;
            }
            mantissa = mantissa * 10 + static_cast<std::uint64_t>(text[j] - '0');
            fraction += afterPoint ? 1 : 0;
        }
        // Sixteen digits cannot overflow the mantissa but can pass 2^53: 9999999999999999 falls
        // through to the general conversion. "-12.50" gives mantissa 1250 and fraction 2, so 12.5,
        // then the sign.
        if (mantissa <= (std::uint64_t{1} << 53)) {
            const double v = static_cast<double>(mantissa) / kPow10[fraction];
            value = negative ? -v : v;
            pos = i;
            return true;
        }
    }
    double v = 0;
    // The run starts after the sign because from_chars accepts no plus sign.
    const auto [end, ec] = std::from_chars(text + runStart, text + i, v, std::chars_format::fixed);
    if (ec != std::errc() || end != text + i)
        return false;
    value = negative ? -v : v;
    pos = i;
    return true;
}

} // namespace velmo
