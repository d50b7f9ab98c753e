#include <gtest/gtest.h>

#include <cstring>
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
        {"1e3", 0, true, 1, 1},        // no exponent: the number ends before e
        {"0x10", 0, true, 0, 1},       // no hexadecimal
        {"1.2.3", 0, false, 0, 0},     // two points
        {".", 0, false, 0, 0},         // no digit
        {"-", 0, false, 0, 0},
        {" 5", 0, false, 0, 0},        // no blank before the number
        {"- 5", 0, false, 0, 0},
        {"inf", 0, false, 0, 0},
        {"nan", 0, false, 0, 0},
        {"123456", 3, true, 123, 3},   // never past the given length
        {"-5", 1, false, 0, 0},
        {"0.1", 0, true, 0.1, 3},      // correctly rounded
        {"9007199254740993", 0, true, 9007199254740992.0, 16},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        const size_t len = c.length ? c.length : std::strlen(c.text);
        size_t pos = 0;
        double v = -99;
        ASSERT_EQ(gcodeParseNumber(c.text, len, pos, v), c.ok);
        if (c.ok) {
            EXPECT_EQ(v, c.value);
            EXPECT_EQ(pos, c.end);
        } else {
            EXPECT_EQ(pos, 0u);
        }
    }
}

TEST(GcodeParseNumber, OutOfRangeRunIsRefused)
{
    const std::string huge(400, '9');
    size_t pos = 0;
    double v = 0;
    EXPECT_FALSE(gcodeParseNumber(huge.data(), huge.size(), pos, v));
}
