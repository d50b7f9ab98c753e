// Allocation failure inside the raw-segment exports: each call answers 0 and the old path stays.
#include <gtest/gtest.h>

#include <cstdlib>
#include <new>
#include <vector>

#include "view/toolpath_view.h"
#include "velmo_toolpath.h"

#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#define VELMO_OWN_NEW 0
#endif
#endif
#ifndef VELMO_OWN_NEW
#define VELMO_OWN_NEW 1
#endif

namespace {
// Number of allocations still allowed before operator new fails; negative = no limit.
long allocationsLeft = -1;
} // namespace

#if VELMO_OWN_NEW
void* operator new(std::size_t size)
{
    if (allocationsLeft == 0)
        throw std::bad_alloc();
    if (allocationsLeft > 0)
        --allocationsLeft;
    if (void* p = std::malloc(size == 0 ? 1 : size))
        return p;
    throw std::bad_alloc();
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
#endif

namespace {

SegmentCoords seg(float x0, float x1) { return SegmentCoords{{x0, 0, 0}, {x1, 0, 0}}; }

struct Snapshot {
    std::vector<SegmentCoords> coords;
    std::vector<std::uint32_t> ids;
    std::vector<float> bounds;
    std::size_t distances;
    std::size_t arrows;
};

Snapshot snapshot(ToolpathView* v)
{
    Snapshot s;
    s.coords.resize(64);
    s.ids.resize(64);
    s.coords.resize(tp_copy_segments(v, s.coords.data(), s.ids.data(), 64));
    s.ids.resize(s.coords.size());
    s.bounds.resize(6);
    tp_bounds(v, s.bounds.data());
    s.distances = v->path.pathDistances.size();
    s.arrows = v->path.directionArrows.size();
    return s;
}

bool operator==(const Snapshot& a, const Snapshot& b)
{
    if (a.coords.size() != b.coords.size() || a.ids != b.ids || a.bounds != b.bounds ||
        a.distances != b.distances || a.arrows != b.arrows)
        return false;
    for (std::size_t i = 0; i < a.coords.size(); ++i)
        if (a.coords[i].start[0] != b.coords[i].start[0] || a.coords[i].end[0] != b.coords[i].end[0])
            return false;
    return true;
}

TEST(AllocationFailure, SetSegmentsKeepsTheOldPathWhateverAllocationFails)
{
    if (!VELMO_OWN_NEW)
        GTEST_SKIP() << "the sanitizer runtime owns operator new";
    ToolpathView* v = tp_create();
    ASSERT_NE(v, nullptr);
    const SegmentCoords old[3] = {seg(0, 1), seg(1, 3), seg(3, 6)};
    const std::uint32_t oldIds[3] = {1, 1, 2};
    ASSERT_EQ(tp_set_segments(v, old, nullptr, oldIds, 3), 1);
    const Snapshot before = snapshot(v);

    std::vector<SegmentCoords> next;
    std::vector<std::uint32_t> nextIds;
    for (int i = 0; i < 40; ++i) {
        next.push_back(seg(-float(i), -float(i) - 1));
        nextIds.push_back(100 + i);
    }
    bool succeeded = false;
    for (long budget = 0; budget < 200 && !succeeded; ++budget) {
        allocationsLeft = budget;
        const int result = tp_set_segments(v, next.data(), nullptr, nextIds.data(), next.size());
        allocationsLeft = -1;
        if (result == 1) {
            succeeded = true;
            EXPECT_GT(budget, 3);
        } else {
            ASSERT_TRUE(snapshot(v) == before) << "budget " << budget;
        }
    }
    EXPECT_TRUE(succeeded);
    EXPECT_EQ(snapshot(v).coords.size(), 40u);
    tp_destroy(v);
}

TEST(AllocationFailure, CreateAnswersNullWhenOutOfMemory)
{
    if (!VELMO_OWN_NEW)
        GTEST_SKIP() << "the sanitizer runtime owns operator new";
    allocationsLeft = 0;
    ToolpathView* v = tp_create();
    allocationsLeft = -1;
    EXPECT_EQ(v, nullptr);
}

} // namespace
