// The reader and the unreadable-line scanners take their G codes from one table: every code from 0
// to 999, written as a whole number or as a decimal within the tolerance both accept, is read, skipped
// or refused as the table says.
#include <gtest/gtest.h>

#include <cstdio>
#include <set>
#include <string>

#include "toolpath/gcode_scanner.h"
#include "toolpath/gcode_table.h"
#include "velmo_toolpath.h"

namespace {

// Whether the reader skipped the block for this code (diagnostic 1000 + code).
bool readerSkips(ToolpathView* view, const std::string& text, int code)
{
    EXPECT_EQ(tp_set_gcode(view, text.data(), text.size(), 0, 0, 0, 0.0, nullptr), 1);
    const std::uint64_t count = tp_diagnostic_count(view);
    for (std::uint64_t i = 0; i < count; ++i) {
        std::uint32_t id = 0;
        std::int32_t diagnostic = 0;
        tp_diagnostic(view, i, &id, &diagnostic);
        if (diagnostic == 1000 + code)
            return true;
    }
    return false;
}

TEST(GCodeTable, ReaderAndScannersFollowTheTableForEveryCode)
{
    ToolpathView* view = tp_create();
    std::set<int> scannerOnly;
    for (int code = 0; code < 1000; ++code) {
        const velmo::GCodeInfo* g = velmo::findGCode(code);
        const bool read = g != nullptr && g->read;
        const bool scanned = g != nullptr && g->scanned;
        const bool cycle = g != nullptr && g->group == velmo::GGroup::Cycle;
        if (g != nullptr) {
            EXPECT_EQ(g->code, code);
        }
        if (scanned && !read)
            scannerOnly.insert(code);

        char forms[4][32];
        std::snprintf(forms[0], sizeof forms[0], "G%d", code);
        std::snprintf(forms[1], sizeof forms[1], "G0%d.0", code);
        std::snprintf(forms[2], sizeof forms[2], "G%d.0000001", code);
        std::snprintf(forms[3], sizeof forms[3], "G%.7f", code - 1e-7);
        for (const char* form : forms) {
            SCOPED_TRACE(form);
            const std::string line = std::string(form) + " X1 Y1\n";
            EXPECT_EQ(readerSkips(view, "G0 X0 Y0 Z0\n" + line, code), !read);
            EXPECT_EQ(velmo::firstUnreadableLine(line.data(), line.size(), true) == 0, scanned);
            EXPECT_EQ(velmo::firstUnreadableLine(line.data(), line.size(), false) == 0, scanned && !cycle);
        }
    }
    tp_destroy(view);
    // The scanners are stricter than the reader, with these three codes as the only exception: they
    // pass the scanners, and the reader skips their blocks.
    EXPECT_EQ(scannerOnly, (std::set<int>{645, 971, 972}));
}

TEST(GCodeTable, OneEntryPerCodeInAscendingOrder)
{
    for (std::size_t i = 1; i < std::size(velmo::kGCodes); ++i)
        EXPECT_LT(velmo::kGCodes[i - 1].code, velmo::kGCodes[i].code);
    EXPECT_EQ(velmo::findGCode(-1), nullptr);
    EXPECT_EQ(velmo::findGCode(1000), nullptr);
}

} // namespace
