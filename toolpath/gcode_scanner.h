// Strict line scanners: which lines of an NC text fall outside the G-code subset that the readers read.
#pragma once

#include <cstddef>
#include <cstdint>

namespace velmo {

// G-code mode accepts canned cycles and refuses the subprogram calls M98 and M198; Siemens mode
// (gcodeMode false, for translated Siemens programs) refuses cycles and accepts those calls.

// Number (from 1) of the first unreadable line, 0 when every line is readable.
std::uint64_t firstUnreadableLine(const char* text, std::size_t length, bool gcodeMode);

// Counts every unreadable line and writes the first min(count, capacity) line numbers, ascending, into
// lines (nothing when lines is null). Line numbers beyond the u32 range are written as 0xFFFFFFFF.
std::uint64_t unreadableLines(const char* text, std::size_t length, bool gcodeMode, std::uint32_t* lines,
                              std::uint64_t capacity);

} // namespace velmo
