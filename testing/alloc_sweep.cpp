/*
 * Makes one chosen heap allocation fail, so that tests can see how code behaves when memory runs
 * out. The replaced operators new all go through allocate, which asks failThisAllocation whether
 * this is the armed request. That function counts down a shared atomic and sets a second one when
 * it fires. The sweep arms a higher number on each round, runs the attempt, disarms, and stops
 * once an attempt finishes without reaching the armed allocation.
 */
#include "testing/alloc_sweep.h"

#include <atomic>
#include <cstddef>
#include <cstdlib>
#include <new>

#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#define VELMO_SWEEP_OWNS_NEW 0
#endif
#endif
#if !defined(VELMO_SWEEP_OWNS_NEW) && defined(__SANITIZE_ADDRESS__)
#define VELMO_SWEEP_OWNS_NEW 0
#endif
#ifndef VELMO_SWEEP_OWNS_NEW
#define VELMO_SWEEP_OWNS_NEW 1
#endif

namespace {

// Allocations still to pass before the armed one fails; 0 when disarmed.
std::atomic<std::uint64_t> countdown{0};
// Kept apart from the countdown, because a countdown of 0 alone cannot tell fired from disarmed.
std::atomic<bool> fired{false};

} // namespace

#if VELMO_SWEEP_OWNS_NEW

namespace {

// True when this allocation is the armed one.
bool failThisAllocation() noexcept
{
    std::uint64_t left = countdown.load(std::memory_order_relaxed);
    // Each allocation takes exactly one count, even with several threads allocating, and a lost
    // exchange reloads left and tries again. Armed with 3, the countdown goes 3, 2, 1 and the
    // third allocation fails; it then stays at 0 and later ones pass.
    while (left != 0) {
        if (countdown.compare_exchange_weak(left, left - 1, std::memory_order_relaxed)) {
            if (left == 1) {
                fired.store(true, std::memory_order_relaxed);
                return true;
            }
            return false;
        }
    }
    return false;
}

void* allocate(std::size_t size, std::size_t alignment) noexcept
{
    if (failThisAllocation())
        return nullptr;
    // malloc(0) may return null, which would look like a failure, while operator new must give a
    // non-null pointer for size 0.
    if (size == 0)
        size = 1;
    // The unaligned operators pass 0 and so take this branch.
    if (alignment <= alignof(std::max_align_t))
        return std::malloc(size);
    void* p = nullptr;
    return posix_memalign(&p, alignment, size) == 0 ? p : nullptr;
}

void* allocateOrThrow(std::size_t size, std::size_t alignment)
{
    if (void* p = allocate(size, alignment))
        return p;
    // No new-handler is called, so an armed failure reaches the caller at once.
    throw std::bad_alloc();
}

} // namespace

void* operator new(std::size_t size)
{
    return allocateOrThrow(size, 0);
}
void* operator new[](std::size_t size)
{
    return allocateOrThrow(size, 0);
}
void* operator new(std::size_t size, std::align_val_t a)
{
    return allocateOrThrow(size, static_cast<std::size_t>(a));
}
void* operator new[](std::size_t size, std::align_val_t a)
{
    return allocateOrThrow(size, static_cast<std::size_t>(a));
}
void* operator new(std::size_t size, const std::nothrow_t&) noexcept
{
    return allocate(size, 0);
}
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept
{
    return allocate(size, 0);
}
void* operator new(std::size_t size, std::align_val_t a, const std::nothrow_t&) noexcept
{
    return allocate(size, static_cast<std::size_t>(a));
}
void* operator new[](std::size_t size, std::align_val_t a, const std::nothrow_t&) noexcept
{
    return allocate(size, static_cast<std::size_t>(a));
}
// Every form of delete ends in free, which releases memory from both malloc and posix_memalign.
void operator delete(void* p) noexcept
{
    std::free(p);
}
void operator delete[](void* p) noexcept
{
    std::free(p);
}
void operator delete(void* p, std::size_t) noexcept
{
    std::free(p);
}
void operator delete[](void* p, std::size_t) noexcept
{
    std::free(p);
}
void operator delete(void* p, std::align_val_t) noexcept
{
    std::free(p);
}
void operator delete[](void* p, std::align_val_t) noexcept
{
    std::free(p);
}
void operator delete(void* p, std::size_t, std::align_val_t) noexcept
{
    std::free(p);
}
void operator delete[](void* p, std::size_t, std::align_val_t) noexcept
{
    std::free(p);
}
void operator delete(void* p, const std::nothrow_t&) noexcept
{
    std::free(p);
}
void operator delete[](void* p, const std::nothrow_t&) noexcept
{
    std::free(p);
}
void operator delete(void* p, std::align_val_t, const std::nothrow_t&) noexcept
{
    std::free(p);
}
void operator delete[](void* p, std::align_val_t, const std::nothrow_t&) noexcept
{
    std::free(p);
}

#endif

namespace velmo::test {

// When this is false the operators above are not compiled in: arming has no effect and a sweep
// completes on its first attempt.
bool allocationFailuresAvailable()
{
    return VELMO_SWEEP_OWNS_NEW != 0;
}

void failNthAllocation(std::uint64_t n)
{
    fired.store(false, std::memory_order_relaxed);
    countdown.store(n, std::memory_order_relaxed);
}

bool disarmAllocationFailure()
{
    countdown.store(0, std::memory_order_relaxed);
    return fired.exchange(false, std::memory_order_relaxed);
}

AllocationSweep sweepAllocationFailures(const std::function<void()>& prepare, const std::function<bool()>& attempt,
                                        const std::function<void(std::uint64_t, bool)>& afterFailure,
                                        const std::function<void(bool)>& afterSuccess, std::uint64_t maxAttempts)
{
    AllocationSweep sweep;
    for (std::uint64_t n = 1; n <= maxAttempts; ++n) {
        prepare();
        // Armed after prepare, so that the setup's own allocations are neither counted nor failed.
        failNthAllocation(n);
        // The attempt has to turn std::bad_alloc into a return value; an exception would leave the
        // sweep itself.
        const bool succeeded = attempt();
        // Disarming comes before either check runs, so the checks can allocate freely.
        if (!disarmAllocationFailure()) {
            sweep.completed = true;
            afterSuccess(succeeded);
            return sweep;
        }
        ++sweep.failedAttempts;
        afterFailure(n, succeeded);
    }
    // Reached only when maxAttempts ran out, so completed is still false.
    return sweep;
}

} // namespace velmo::test
