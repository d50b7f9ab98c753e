// The fast G-code scanner: hand-written programs with their expected records, and the texts it
// must hand to the full reader.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "velmo_stock_engine.h"

namespace {

constexpr double N = std::numeric_limits<double>::quiet_NaN();
using Record = std::array<double, 10>;

// Parses text from an exactly sized heap copy (no terminator, so reading past the end is caught
// by the sanitizers) with room for capacity records.
std::optional<std::vector<Record>> scan(const std::string& text, size_t capacity = 64)
{
    auto copy = std::make_unique<char[]>(text.size() + 1);
    std::memcpy(copy.get(), text.data(), text.size());
    std::vector<double> buffer(capacity * 10 + 1, 12345.0);
    size_t count = 999;
    const int ok = nc_fast_parse(copy.get(), text.size(), capacity ? buffer.data() : nullptr, capacity, &count);
    if (!ok) {
        EXPECT_EQ(count, 999u) << "a refusal leaves the count alone";
        return std::nullopt;
    }
    EXPECT_LE(count, capacity);
    std::vector<Record> out(count);
    for (size_t i = 0; i < count; ++i)
        std::memcpy(out[i].data(), buffer.data() + i * 10, sizeof(Record));
    return out;
}

bool sameValue(double a, double b)
{
    return (std::isnan(a) && std::isnan(b)) || a == b;
}

std::string describe(const std::vector<Record>& records)
{
    std::ostringstream s;
    for (const Record& r : records) {
        s << "{";
        for (double v : r)
            s << v << " ";
        s << "} ";
    }
    return s.str();
}

struct Accepted {
    const char* text;
    std::vector<Record> records;
};

TEST(NcFastParse, AcceptedProgramsGiveTheirRecords)
{
    const Accepted cases[] = {
        {"G1 X10 Y5 F500", {{1, 1, 10, 5, N, 500, N, N, N, N}}},
        {"G0 X0\nX10", {{1, 0, 0, N, N, N, N, N, N, N}, {2, 0, 10, N, N, N, N, N, N, N}}},
        {"G2 X10 Y0 I5 J0", {{1, 2, 10, 0, N, N, 5, 0, N, N}}},
        {"G3 X1 Y1 R2 K0.5", {{1, 3, 1, 1, N, N, N, N, 0.5, 2}}},
        {"F800", {{1, -1, N, N, N, 800, N, N, N, N}}},
        {"G1\nX5", {{2, 1, 5, N, N, N, N, N, N, N}}},
        {"T1 M6", {{1, -2, N, N, N, N, N, N, N, N}}},
        {"T2 M6 F100", {{1, -2, N, N, N, 100, N, N, N, N}}},
        {"G43 H1", {}},
        {"G0 X1\nM30\nF100", {{1, 0, 1, N, N, N, N, N, N, N}, {3, -1, N, N, N, 100, N, N, N, N}}},
        {"%", {}},
        {"% \r", {}},
        {"%%\nG0 Z5\n%", {{2, 0, N, N, 5, N, N, N, N, N}}},
        {"(setup) O100 G0 X0", {{1, 0, 0, N, N, N, N, N, N, N}}},
        {"O1(main)\nN10 G90 G21 G17 G40 G49 G54 G80 G94\nN20 G0 X1 (go) Y2", {{3, 0, 1, 2, N, N, N, N, N, N}}},
        {"G01 X1.", {{1, 1, 1, N, N, N, N, N, N, N}}},
        {"G1 X1 X2", {{1, 1, 2, N, N, N, N, N, N, N}}},
        {"G1 X+5 Y.5 Z-.25 F-3", {{1, 1, 5, 0.5, -0.25, -3, N, N, N, N}}},
        {"G1X1Y2Z3", {{1, 1, 1, 2, 3, N, N, N, N, N}}},
        {"G1 X1\r\n", {{1, 1, 1, N, N, N, N, N, N, N}}},
        {"G1 X1\n", {{1, 1, 1, N, N, N, N, N, N, N}}},
        {"\n\nG1 X1", {{3, 1, 1, N, N, N, N, N, N, N}}},
        {"\tG1 X1 S1000 M3 M8 H2 N5\n\n", {{1, 1, 1, N, N, N, N, N, N, N}}},
        {"G0 X0\nG2 X1 I1\nY2 J1",
         {{1, 0, 0, N, N, N, N, N, N, N}, {2, 2, 1, N, N, N, 1, N, N, N}, {3, 2, N, 2, N, N, N, 1, N, N}}},
        {"T1 G1\nG0 X1", {{1, -2, N, N, N, N, N, N, N, N}, {2, 0, 1, N, N, N, N, N, N, N}}},
        {"", {}},
    };
    for (const Accepted& c : cases) {
        SCOPED_TRACE(c.text);
        const auto records = scan(c.text);
        ASSERT_TRUE(records.has_value());
        ASSERT_EQ(records->size(), c.records.size()) << describe(*records);
        for (size_t i = 0; i < c.records.size(); ++i)
            for (size_t k = 0; k < 10; ++k)
                EXPECT_TRUE(sameValue((*records)[i][k], c.records[i][k]))
                    << "record " << i << " field " << k << ": " << describe(*records);
    }
}

TEST(NcFastParse, TextsForTheFullReaderAreRefused)
{
    const char* cases[] = {
        "X10",            // no motion yet
        "G2 X10 Y0",      // arc without arc words
        "G1 X10 R5",      // arc word on a line move
        "G0 X0\nI5",      // arc word without a position
        "G0 X0\nG2",      // arc code without a position
        "T1 X5",          // tool change with a position
        "M6 G0 X1",       // the same through M6
        "G43 H1 Z50",     // tool length line with a position
        "G0 X0\nM30\nX1", // a position after the program end
        "G0 X0 M30",      // ... on the same line
        " %",             // '%' not first on its line
        "%1",
        "G0 X1 %",
        "N10 O100", // O after a word
        "O",        // O without digits
        "OX",
        "O12.5",
        "G1.0 X1",
        "G91",
        "G20",
        "M2",
        "G81 X1",
        "G-1 X1",
        "M-3",
        "g1 x1",
        "G1 X-",
        "G1 X+Y1",
        "G1 X1.2.3",
        "G1 X.",
        "G1 X-.",
        "G1 X",
        "G1 X 1",
        "G1 X1E3",
        "G1 X1e3",
        "G1 X1; end",
        "/G1 X1",
        "G1 X1 (open comment",
        "G0 G1 X1", // two motion codes on one line
        "G1 X1 A5",
        "G1 X1 B5",
        "G1 X1 C5",
        "D1",
        "E1",
        "L1",
        "P1",
        "Q1",
        "U1",
        "V1",
        "W1",
        "N1.5",
        "G1 X\xC3\xA9",
        "G1 X1 \x01",
        "T1 G1\nX1", // a tool change line leaves the modal motion unset
    };
    for (const char* text : cases) {
        SCOPED_TRACE(text);
        EXPECT_FALSE(scan(text).has_value());
    }
    // A number that does not fit a double.
    EXPECT_FALSE(scan("G1 X" + std::string(400, '9')).has_value());
}

TEST(NcFastParse, CapacityLimitsTheRecords)
{
    EXPECT_FALSE(scan("G0 X1\nX2", 1).has_value());
    const auto two = scan("G0 X1\nX2", 2);
    ASSERT_TRUE(two.has_value());
    EXPECT_EQ(two->size(), 2u);
    const auto none = scan("%\n(only a comment)\n\nG1\n%", 0);
    ASSERT_TRUE(none.has_value());
    EXPECT_TRUE(none->empty());
    EXPECT_FALSE(scan("F100", 0).has_value());
}

TEST(NcFastParse, ReadsOnlyTheGivenLength)
{
    const std::string text = "G1 X12";
    size_t count = 0;
    double record[10] = {};
    ASSERT_EQ(nc_fast_parse(text.data(), 5, record, 1, &count), 1);
    EXPECT_EQ(count, 1u);
    EXPECT_EQ(record[2], 1.0);
}

TEST(NcFastParse, RequiredPointersAreChecked)
{
    double record[10];
    size_t count = 7;
    EXPECT_EQ(nc_fast_parse("G0 X1", 5, record, 1, nullptr), 0);
    EXPECT_EQ(nc_fast_parse(nullptr, 5, record, 1, &count), 0);
    EXPECT_EQ(nc_fast_parse("G0 X1", 5, nullptr, 1, &count), 0);
    EXPECT_EQ(count, 7u);
    EXPECT_EQ(nc_fast_parse(nullptr, 0, nullptr, 0, &count), 1);
    EXPECT_EQ(count, 0u);
}

// Real programs from elsewhere are read or refused, never crash, and give at most one record per line.
TEST(NcFastParse, CorpusProgramsAreReadOrRefused)
{
    const std::filesystem::path root = VELMO_CORPUS_DIR;
    if (!std::filesystem::exists(root))
        GTEST_SKIP() << "no corpus";
    int files = 0;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(root)) {
        if (!entry.is_regular_file())
            continue;
        std::ifstream in(entry.path(), std::ios::binary);
        const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        const size_t lines = static_cast<size_t>(std::count(text.begin(), text.end(), '\n')) + 1;
        const auto records = scan(text, lines);
        if (records) {
            for (const Record& r : *records) {
                EXPECT_GE(r[0], 1.0);
                EXPECT_LE(r[0], static_cast<double>(lines));
                EXPECT_GE(r[1], -2.0);
                EXPECT_LE(r[1], 3.0);
            }
        }
        ++files;
    }
    EXPECT_GT(files, 0);
}

} // namespace
