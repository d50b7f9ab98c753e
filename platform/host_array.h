// Checks of the arrays a host hands to a C entry point with a count.
#pragma once

#include <cstddef>
#include <cstdint>

namespace velmo {

// Whether count elements of elementSize bytes from p can be one array of this process: the byte total
// neither wraps nor passes the largest object size, and the array does not run past the end of the
// address space. A count that fails cannot be real; it is refused before any element is read, and no
// pointer is ever formed from it. A null p is the caller's own check (nothing is read when count is 0).
inline bool hostArrayFits(const void* p, std::uint64_t count, std::size_t elementSize) noexcept
{
    if (count == 0)
        return true;
    if (elementSize == 0)
        return true;
    if (count > static_cast<std::uint64_t>(PTRDIFF_MAX) / elementSize)
        return false;
    const std::uint64_t bytes = count * elementSize;
    const auto begin = static_cast<std::uint64_t>(reinterpret_cast<std::uintptr_t>(p));
    return bytes <= static_cast<std::uint64_t>(UINTPTR_MAX) - begin;
}

template <class T>
bool hostArrayFits(const T* p, std::uint64_t count) noexcept
{
    return hostArrayFits(static_cast<const void*>(p), count, sizeof(T));
}

} // namespace velmo
