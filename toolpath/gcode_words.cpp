#include "toolpath/gcode_words.h"

#include <charconv>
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
    double v = 0;
    const auto [end, ec] = std::from_chars(text + runStart, text + i, v, std::chars_format::fixed);
    if (ec != std::errc() || end != text + i)
        return false;
    value = negative ? -v : v;
    pos = i;
    return true;
}

} // namespace velmo
