/*
 * Checks how gcodeParseNumber reads a decimal number at a position in a text and moves that
 * position behind it. A table fixes the accepted spellings and the end position, a 400-digit run
 * covers overflow, and a seeded loop compares random digit runs with std::from_chars. Position and
 * value are passed by reference, so they are set afresh before each call.
 */
#include <gtest/gtest.h>

#include <charconv>
#include <cstring>
#include <random>
#include <string>

#include "toolpath/gcode_words.h"

using namespace velmo;

TEST(GcodeParseNumber, Table)
{
    struct Case {
        const char* text;
        size_t length; // 0: the whole text
        bool ok;
        double value;
        size_t end;
    };
    const Case cases[] = {
        {"12.5", 0, true, 12.5, 4},
        {"-0.25X", 0, true, -0.25, 5},
        {"+7", 0, true, 7, 2},
        {".5", 0, true, 0.5, 2},
        {"5.", 0, true, 5, 2},
        {"1e3", 0, true, 1, 1},    // no exponent: the number ends before e
        {"0x10", 0, true, 0, 1},   // no hexadecimal
        {"1.2.3", 0, false, 0, 0}, // two points
        {".", 0, false, 0, 0},     // no digit
        {"-", 0, false, 0, 0},
        {" 5", 0, false, 0, 0}, // no blank before the number
        {"- 5", 0, false, 0, 0},
        {"inf", 0, false, 0, 0},
        {"nan", 0, false, 0, 0},
        {"123456", 3, true, 123, 3}, // never past the given length
        {"-5", 1, false, 0, 0},
        {"0.1", 0, true, 0.1, 3}, // correctly rounded
        {"9007199254740993", 0, true, 9007199254740992.0, 16},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        const size_t len = c.length ? c.length : std::strlen(c.text);
        size_t pos = 0;
        // No row expects -99, so a success that forgets to write the value shows up.
        double v = -99;
        ASSERT_EQ(gcodeParseNumber(c.text, len, pos, v), c.ok);
        if (c.ok) {
            EXPECT_EQ(v, c.value);
            EXPECT_EQ(pos, c.end);
        } else {
            // A refusal must leave the position at the start of the rejected text.
            EXPECT_EQ(pos, 0u);
        }
    }
}

TEST(GcodeParseNumber, OutOfRangeRunIsRefused)
{
    // About 1e400, beyond the largest double of about 1.8e308.
    const std::string huge(400, '9');
    size_t pos = 0;
    double v = 0;
    EXPECT_FALSE(gcodeParseNumber(huge.data(), huge.size(), pos, v));
}

TEST(GcodeParseNumber, AgreesWithGeneralConversion)
{
    // Short and long digit runs against the library's correctly rounded conversion.
    std::mt19937_64 rng(12345);
    for (int i = 0; i < 200000; ++i) {
        // Runs of 1 to 22 digits: from 16 digits on they can pass 2^53, where whole numbers no
        // longer all fit a double.
        const int digits = 1 + static_cast<int>(rng() % 22);
        std::string s;
        for (int d = 0; d < digits; ++d)
            s.push_back(static_cast<char>('0' + rng() % 10));
        // size() + 1 places, so the point may also come first or last.
        if (rng() % 4 != 0)
            s.insert(s.begin() + static_cast<std::ptrdiff_t>(rng() % (s.size() + 1)), '.');
        double expected = 0;
        std::from_chars(s.data(), s.data() + s.size(), expected, std::chars_format::fixed);
        size_t pos = 0;
        double v = -1;
        ASSERT_TRUE(gcodeParseNumber(s.data(), s.size(), pos, v)) << s;
        ASSERT_EQ(v, expected) << s;
        ASSERT_EQ(pos, s.size());
    }
}
