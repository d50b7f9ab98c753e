#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "toolpath/gcode_scanner.h"
#include "velmo_toolpath.h"

using namespace velmo;

TEST(UnreadableLine, Table)
{
    struct Case {
        const char* text;
        uint64_t gcode;   // first unreadable line in G-code mode
        uint64_t siemens; // in Siemens mode
    };
    const Case cases[] = {
        {"N10 G01 X1.5 Y-2 F100", 0, 0},
        {"(a comment line)\nG1 X1", 0, 0},
        {"G1 X 10", 1, 1},
        {"G1 X1", 0, 0},
        {"G1 X1\nG1 X", 2, 2},
        {"G81 Z-5 R1", 0, 1},
        {"G4 P500", 1, 1},
        {"G82 Z-5 R1 P500", 0, 1},
        {"G41 X1\nG1 X2\nG81 Z-5 R1\nX3\nG40\nX4", 3, 3},
        {"G41\nG81 Z-5 R1\nX3\nG80\nX4", 2, 2},
        {"M98 P100", 1, 1},
        {"M98", 1, 0},
        {"M198", 1, 0},
        {"M97.6", 1, 0}, // rounds to 98
        {"G1.5", 1, 1},
        {"G17.0000001", 0, 0},
        {"G93", 1, 1},
        {"G60", 1, 1},
        {"G645", 0, 0},
        {"G971 G972", 0, 0},
        {"", 0, 0},
        {"\n\n(only comments)\n; and this\n", 0, 0},
        {"g1 x1 y2", 0, 0},
        {"G0X10", 0, 0}, // read as G0 then X10, never as a hexadecimal G16
        {"G0x10", 0, 0},
        {"G1E5", 1, 1},    // E is no address letter
        {"G1 X1e5", 1, 1}, // nor is an exponent
        {"X=1", 1, 1},
        {"12", 1, 1},
        {"G1 X1 \xC3\xA9", 1, 1},
        {"%\n\tG1 X1 %", 0, 0},
        {"G1 (X=1) X1 ; =?", 0, 0},
        {"G1 (open comment", 0, 0},
        {"G1 X1\r\nG2\r\nG1 X\r\n", 3, 3},
        {"G1\n\rX", 3, 3},
        {"G0.", 0, 0},   // a run without digits has the value 0
        {"G+1-2", 0, 0}, // the value is the number at the run's start
        {"G1 G99999999999", 1, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        const size_t n = std::strlen(c.text);
        EXPECT_EQ(firstUnreadableLine(c.text, n, true), c.gcode);
        EXPECT_EQ(firstUnreadableLine(c.text, n, false), c.siemens);
        EXPECT_EQ(static_cast<uint64_t>(tp_unreadable_gcode_line(c.text, n)), c.gcode);
    }
}

TEST(UnreadableLine, NeverReadsPastTheLength)
{
    // The length ends the text after the letter: the word has no number.
    EXPECT_EQ(tp_unreadable_gcode_line("G1 X10", 4), 1);
    // G0 within the length, the X after it is not part of the text.
    EXPECT_EQ(tp_unreadable_gcode_line("G0X10", 2), 0);
    EXPECT_EQ(tp_unreadable_gcode_line(nullptr, 5), 0);
    EXPECT_EQ(tp_unreadable_gcode_line("G4", 0), 0);
}

TEST(UnreadableLines, CountsAndCapacity)
{
    const std::string text = "G1 X1\nG1 X2\nG5\nX1\n\nG0\nG93\nX2\nG1 X\n";
    uint32_t lines[4] = {0, 0, 0, 0};
    EXPECT_EQ(tp_unreadable_gcode_lines(text.data(), text.size(), lines, 2), 3u);
    EXPECT_EQ(lines[0], 3u);
    EXPECT_EQ(lines[1], 7u);
    EXPECT_EQ(lines[2], 0u);
    EXPECT_EQ(tp_unreadable_gcode_lines(text.data(), text.size(), nullptr, 10), 3u);
    EXPECT_EQ(tp_unreadable_gcode_lines(text.data(), text.size(), lines, 4), 3u);
    EXPECT_EQ(lines[2], 9u);
    EXPECT_EQ(lines[3], 0u);
    EXPECT_EQ(tp_unreadable_gcode_lines(nullptr, 4, lines, 4), 0u);
}

TEST(UnreadableLines, StateStopsAtTheFailingWord)
{
    // G93 makes the line unreadable before G81 is seen, so the next P line has no cycle.
    const std::string text = "G93 G81 Z-1 R1\nX1 P5\n";
    uint32_t lines[2];
    EXPECT_EQ(tp_unreadable_gcode_lines(text.data(), text.size(), lines, 2), 2u);
    EXPECT_EQ(lines[1], 2u);
}
