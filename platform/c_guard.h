// The one guard every C entry point goes through: no C++ exception ever crosses the C boundary.
#pragma once

#include <type_traits>
#include <utility>

namespace velmo {

// Runs body and answers its result; any exception (allocation failure included) answers failure.
template <class R, class F>
R cGuard(R failure, F&& body) noexcept
{
    try {
        return static_cast<R>(std::forward<F>(body)());
    } catch (...) {
        return failure;
    }
}

// For the void entry points: an exception ends the call with no effect beyond what had happened.
template <class F>
void cGuardVoid(F&& body) noexcept
{
    try {
        std::forward<F>(body)();
    } catch (...) {
    }
}

} // namespace velmo
