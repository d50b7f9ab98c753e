// Argument checks shared by the C entry points of the library.
#pragma once

#include <cmath>
#include <cstddef>
#include <cstdint>

namespace velmo {

inline bool finite3(const double* v)
{
    return std::isfinite(v[0]) && std::isfinite(v[1]) && std::isfinite(v[2]);
}

// Whether count entries of entryBytes each can be one array of the host's: no object is larger
// than PTRDIFF_MAX bytes, so a count whose element or byte total passes it cannot be real and is
// refused before the array is read or written.
constexpr bool countFits(size_t count, size_t entryBytes)
{
    return count <= size_t(PTRDIFF_MAX) / entryBytes;
}

// As countFits, for an optional output array: a null buffer holds nothing.
constexpr bool outputFits(const void* buffer, size_t capacity, size_t entryBytes)
{
    return !buffer || countFits(capacity, entryBytes);
}

} // namespace velmo
