// Strict one-pass scanner from plain absolute metric G-code to motion records.
#pragma once

#include <cstddef>

namespace velmo {

// Doubles per record: line, kind, X, Y, Z, F, I, J, K, R.
inline constexpr std::size_t kNcFastRecordSize = 10;

// Record kinds besides the motion codes 0..3.
inline constexpr double kNcFastFeedOnly = -1.0;
inline constexpr double kNcFastToolChange = -2.0;

// Scans text[0, length) into records (capacity records of kNcFastRecordSize doubles). Answers true
// with count set when every line is understood and fits; false (count untouched) when the text
// needs the full reader. Reads no byte outside the given range.
bool ncFastScan(const char* text, std::size_t length, double* records, std::size_t capacity, std::size_t& count);

} // namespace velmo
