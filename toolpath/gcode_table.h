// The G codes the system knows, with their modal groups: the one list the G-code reader and the
// unreadable-line scanners both take their codes from. The scanners are stricter than the reader
// about what they call readable, and the two columns say where each stands.
#pragma once

#include <array>
#include <cstdint>

namespace velmo {

enum class GGroup : std::uint8_t {
    Motion,       // 0 to 3: motion mode; also ends a canned cycle
    Plane,        // 17, 18, 19
    Units,        // 20 inch, 21 millimetre
    Compensation, // 40 off, 41 left, 42 right
    Cycle,        // canned drilling cycles
    CycleOff,     // 80
    Distance,     // 90 absolute, 91 incremental
    ReturnLevel,  // 98 initial level, 99 R level
    NoEffect,     // accepted without changing the modal state
};

struct GCodeInfo {
    std::int16_t code;
    GGroup group;
    bool read;    // the reader acts on it (or passes it over); otherwise it skips the block
    bool scanned; // the scanners call it readable (cycles in G-code mode only)
};

inline constexpr GCodeInfo kGCodes[] = {
    {0, GGroup::Motion, true, true},        {1, GGroup::Motion, true, true},
    {2, GGroup::Motion, true, true},        {3, GGroup::Motion, true, true},
    {17, GGroup::Plane, true, true},        {18, GGroup::Plane, true, true},
    {19, GGroup::Plane, true, true},        {20, GGroup::Units, true, true},
    {21, GGroup::Units, true, true},        {40, GGroup::Compensation, true, true},
    {41, GGroup::Compensation, true, true}, {42, GGroup::Compensation, true, true},
    {43, GGroup::NoEffect, true, true},     {44, GGroup::NoEffect, true, true},
    {49, GGroup::NoEffect, true, true},     {54, GGroup::NoEffect, true, true},
    {55, GGroup::NoEffect, true, true},     {56, GGroup::NoEffect, true, true},
    {57, GGroup::NoEffect, true, true},     {58, GGroup::NoEffect, true, true},
    {59, GGroup::NoEffect, true, true},     {60, GGroup::NoEffect, true, false},
    {61, GGroup::NoEffect, true, true},     {62, GGroup::NoEffect, true, false},
    {63, GGroup::NoEffect, true, false},    {64, GGroup::NoEffect, true, true},
    {73, GGroup::Cycle, true, true},        {74, GGroup::Cycle, true, true},
    {80, GGroup::CycleOff, true, true},     {81, GGroup::Cycle, true, true},
    {82, GGroup::Cycle, true, true},        {83, GGroup::Cycle, true, true},
    {84, GGroup::Cycle, true, true},        {85, GGroup::Cycle, true, true},
    {86, GGroup::Cycle, true, true},        {87, GGroup::Cycle, true, true},
    {88, GGroup::Cycle, true, true},        {89, GGroup::Cycle, true, true},
    {90, GGroup::Distance, true, true},     {91, GGroup::Distance, true, true},
    {93, GGroup::NoEffect, true, false},    {94, GGroup::NoEffect, true, true},
    {95, GGroup::NoEffect, true, true},     {96, GGroup::NoEffect, true, true},
    {97, GGroup::NoEffect, true, true},     {98, GGroup::ReturnLevel, true, true},
    {99, GGroup::ReturnLevel, true, true},  {645, GGroup::NoEffect, false, true},
    {971, GGroup::NoEffect, false, true},   {972, GGroup::NoEffect, false, true},
};

// Codes 0 to kGCodeLimit - 1 are looked up directly.
inline constexpr int kGCodeLimit = 1000;

namespace detail {
constexpr std::array<std::int8_t, kGCodeLimit> makeGCodeIndex()
{
    std::array<std::int8_t, kGCodeLimit> index{};
    index.fill(-1);
    for (std::size_t i = 0; i < std::size(kGCodes); ++i)
        index[static_cast<std::size_t>(kGCodes[i].code)] = static_cast<std::int8_t>(i);
    return index;
}
inline constexpr std::array<std::int8_t, kGCodeLimit> kGCodeIndex = makeGCodeIndex();
} // namespace detail

// The entry of a whole G number, null for a code the table does not hold.
constexpr const GCodeInfo* findGCode(long long code)
{
    if (code < 0 || code >= kGCodeLimit)
        return nullptr;
    const std::int8_t i = detail::kGCodeIndex[static_cast<std::size_t>(code)];
    return i < 0 ? nullptr : &kGCodes[i];
}

} // namespace velmo
