/*
 * Checks the text that siemensTranslate writes for Siemens input and the line it returns when it
 * refuses. A return of 0 means the whole text was translated; otherwise it is the line counted
 * from 1, and the output is empty. Each input line up to the program end yields one output line,
 * empty if nothing is left of it, so line numbers stay the same in both texts.
 */
#include "toolpath/siemens_translator.h"

#include <gtest/gtest.h>

#include <string>

using namespace velmo;

namespace {

// out is compared only for accepted lines and leaves off the final newline, which the test adds.
struct LineCase {
    const char* in;
    bool accepted;
    const char* out;
};

std::string translateOne(const std::string& text, uint32_t& failed)
{
    std::string out;
    failed = siemensTranslate(text.data(), text.size(), out);
    return out;
}

class SiemensLine : public testing::TestWithParam<LineCase> {};

TEST_P(SiemensLine, TranslatesOrRejects)
{
    const LineCase& c = GetParam();
    uint32_t failed = 0;
    const std::string out = translateOne(c.in, failed);
    if (c.accepted) {
        EXPECT_EQ(failed, 0u);
        EXPECT_EQ(out, std::string(c.out) + "\n");
    } else {
        EXPECT_EQ(failed, 1u);
        EXPECT_EQ(out, "");
    }
}

// Plain numbers are copied as written, while values after = are computed and written with six
// decimals, so 1/3 becomes 0.333333. An unassigned parameter reads as 0. In an axis word a blank
// ends the value unless it is inside parentheses; in an R assignment blanks are allowed.
INSTANTIATE_TEST_SUITE_P(
    Rules, SiemensLine,
    testing::Values(
        LineCase{"N10 G1 X10 Y-2.5 F200", true, "G1 X10 Y-2.5 F200 "}, LineCase{"g0 x1 ; comment", true, "G0 X1 "},
        LineCase{"\t G1 X1 \t", true, "G1 X1 "}, LineCase{"G1 X=R7", true, "G1 X0.000000 "},
        LineCase{"G2 X10 Y0 CR=5", true, "G2 X10 Y0 R5.000000 "}, LineCase{"G1 X=(1 + 2) * 3", false, ""},
        LineCase{"G1 X=((1 + 2) * 3)", true, "G1 X9.000000 "},
        LineCase{"G1 X=--4 Y=-(2.5)", true, "G1 X4.000000 Y-2.500000 "}, LineCase{"G1 X=1/3", true, "G1 X0.333333 "},
        LineCase{"G1 X=.5 Y=5.", true, "G1 X0.500000 Y5.000000 "}, LineCase{"G1 S=100", false, ""},
        LineCase{"G1 X=5/0", false, ""}, LineCase{"G1 X=5/R9", false, ""}, LineCase{"G1 X=1e3", false, ""},
        LineCase{"G1 X=R1 + 1", false, ""}, LineCase{"G1X10", false, ""}, LineCase{"G1\tX10", false, ""},
        LineCase{"G1 X1,5", false, ""}, LineCase{"RET", false, ""}, LineCase{"CYCLE81(10, 0, 1)", false, ""},
        LineCase{"G1 R5", false, ""}, LineCase{"G", false, ""}, LineCase{"msg(\"hello\")", true, ""},
        LineCase{"MSG(\"hello\"", false, ""}, LineCase{"STOPRE", true, ""}, LineCase{"STOPRE ; wait", true, ""},
        LineCase{"G0 STOPRE", false, ""}, LineCase{"%_N_PART_MPF", true, ""}, LineCase{"N20", true, ""},
        LineCase{"N", false, ""}, LineCase{"N5 R1=2", true, ""}, LineCase{"R1 = 2 + 1", true, ""},
        LineCase{"R1=2 X", false, ""}, LineCase{"R99999999999=1", false, ""}, LineCase{"R=1", false, ""},
        LineCase{"; only a comment", true, ""}));

// R1 is 2, so X is 6 and Z is 3. R-4 is a parameter with a negative number and gets 2 - 5 = -3.
// Assignment lines leave empty lines behind.
TEST(SiemensTranslate, ParametersCarryFromLineToLine)
{
    uint32_t failed = 0;
    EXPECT_EQ(translateOne("R1=2\nG0 X=R1*3 Z=(R1 + 1)\nR-4=R1-5\nG1 Y=R-4", failed),
              "\nG0 X6.000000 Z3.000000 \n\nG1 Y-3.000000 \n");
    EXPECT_EQ(failed, 0u);
}

TEST(SiemensTranslate, ProgramEndStopsTranslation)
{
    uint32_t failed = 0;
    EXPECT_EQ(translateOne("G0 X1\nG1 Y2\nM30\nthis is not readable\n", failed), "G0 X1 \nG1 Y2 \nM30 \n");
    EXPECT_EQ(failed, 0u);
    // The line holding the program end is still written in full. M300 must not be taken for M30,
    // so reading goes on after it.
    EXPECT_EQ(translateOne("G0 M2\nG1 X1", failed), "G0 M2 \n");
    EXPECT_EQ(translateOne("M300\nG1 X1", failed), "M300 \nG1 X1 \n");
    EXPECT_EQ(translateOne("M300\nbad", failed), "");
    EXPECT_EQ(failed, 2u);
}

TEST(SiemensTranslate, RejectedLineCountsBreaksAsTheReaderDoes)
{
    uint32_t failed = 0;
    translateOne("G0 X1\r\n\r\nG1 Y2\rG1X3\n", failed);
    EXPECT_EQ(failed, 4u);
    translateOne("\n\n\nG1 X=", failed);
    EXPECT_EQ(failed, 4u);
}

TEST(SiemensTranslate, LineStructureIsKept)
{
    uint32_t failed = 0;
    EXPECT_EQ(translateOne("", failed), "");
    EXPECT_EQ(translateOne("; a\n; b\n; c", failed), "\n\n\n");
    EXPECT_EQ(translateOne("G0 X1\n", failed), "G0 X1 \n");
    // A final newline closes its line and opens no new one, so two breaks give two lines, not
    // three.
    EXPECT_EQ(translateOne("G0 X1\n\n", failed), "G0 X1 \n\n");
    EXPECT_EQ(failed, 0u);
}

TEST(SiemensTranslate, TextIsReadOnlyWithinItsLength)
{
    const std::string text = "G1 X12345";
    std::string out;
    EXPECT_EQ(siemensTranslate(text.data(), 5, out), 0u);
    EXPECT_EQ(out, "G1 X1 \n");
}

TEST(SiemensTranslate, DeepNestingIsAnUnreadableLineNotACrash)
{
    uint32_t failed = 0;
    // Parentheses and leading minus signs are both limited in depth: 200000 are refused, 100
    // parentheses still work.
    translateOne("G1 X=" + std::string(200000, '(') + "1" + std::string(200000, ')'), failed);
    EXPECT_EQ(failed, 1u);
    translateOne("G1 X=" + std::string(200000, '-') + "1", failed);
    EXPECT_EQ(failed, 1u);
    EXPECT_EQ(translateOne("G1 X=" + std::string(100, '(') + "1" + std::string(100, ')'), failed),
              "G1 X1.000000 \n");
}

TEST(SiemensTranslate, HugeValuesAreRejectedNotWrittenAsText)
{
    uint32_t failed = 0;
    // 400 nines exceed the largest double, about 1.8e308.
    translateOne("G1 X=" + std::string(400, '9'), failed);
    EXPECT_EQ(failed, 1u);
}

} // namespace
