// Word table and number reading shared by the G-code reader and the arc helpers.
#pragma once

#include <cstddef>
#include <cstdint>

namespace velmo {

// One value and one present flag per letter A..Z of a block; a later word of a letter overwrites it.
struct GcodeWordTable {
    double value[26] = {};
    uint32_t present = 0;

    static constexpr int index(char letter) { return letter - 'A'; }
    bool has(char letter) const { return (present >> index(letter)) & 1u; }
    double get(char letter) const { return value[index(letter)]; }
    double getOr(char letter, double fallback) const { return has(letter) ? get(letter) : fallback; }
    void set(char letter, double v)
    {
        value[index(letter)] = v;
        present |= 1u << index(letter);
    }
    void clear() { present = 0; }
};

// Reads an optional sign and a run of digits and decimal points starting at text[pos], never past
// text[length - 1]. The run needs at least one digit and at most one point and is converted with a
// locale-free, correctly rounded decimal conversion; no exponent and no blanks. On success stores the
// value, advances pos past the number and answers true; otherwise leaves pos alone.
bool gcodeParseNumber(const char* text, size_t length, size_t& pos, double& value);

} // namespace velmo
