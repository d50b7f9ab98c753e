// The fail-the-Nth-allocation sweep. Linking this library replaces the global operator new of the
// test program (not under AddressSanitizer, whose runtime owns it): while armed, the Nth allocation
// from then on throws std::bad_alloc (nothrow forms answer null) and every other one succeeds.
#pragma once

#include <cstdint>
#include <functional>

namespace velmo::test {

// Whether this program can fail allocations on purpose.
bool allocationFailuresAvailable();

// Fails the nth allocation from now (n >= 1).
void failNthAllocation(std::uint64_t n);
// Disarms; answers whether the armed allocation was reached and failed.
bool disarmAllocationFailure();

struct AllocationSweep {
    std::uint64_t failedAttempts = 0; // attempts in which the armed allocation failed
    bool completed = false;           // an attempt ran without reaching the armed allocation
};

// For n = 1, 2, ...: runs prepare, arms the nth allocation and runs attempt. After each attempt that
// reached the armed allocation, afterFailure(n, succeeded) checks the object; succeeded means the
// attempt absorbed the failure (a non-binding request such as shrink_to_fit may) and still answered
// success. Stops at the first attempt that never reaches the armed allocation, which afterSuccess
// checks, or after maxAttempts.
AllocationSweep sweepAllocationFailures(const std::function<void()>& prepare, const std::function<bool()>& attempt,
                                        const std::function<void(std::uint64_t, bool)>& afterFailure,
                                        const std::function<void(bool)>& afterSuccess,
                                        std::uint64_t maxAttempts = 1000000);

} // namespace velmo::test
