// Argument checks shared by the C entry points of the library.
#pragma once

#include <cmath>
#include <cstddef>

namespace velmo {

inline bool finite3(const double* v)
{
    return std::isfinite(v[0]) && std::isfinite(v[1]) && std::isfinite(v[2]);
}

} // namespace velmo
