// A whole G-code load: room reserved ahead of the read, the read into a path beside the view's, the
// swap.
#include <algorithm>
#include <type_traits>
#include <utility>
#include <vector>

#include "toolpath/gcode_reader.h"
#include "toolpath/path_store.h"

#ifdef __linux__
#include <sys/mman.h>
#endif

namespace velmo {

namespace {

// Path vertices reserved ahead of a read: one per 8 bytes of text, at most this many.
constexpr std::uint64_t kReserveVertexCap = 100000000;

// Large reads touch hundreds of megabytes page by page; asking for huge pages on the reserved room cuts the
// page faults of filling it by a factor of up to 512. Only advice: nothing changes when it is declined.
template <class T>
void adviseHugePages(const std::vector<T>& list)
{
#if defined(__linux__) && defined(MADV_HUGEPAGE)
    constexpr std::uintptr_t huge = std::uintptr_t{1} << 21;
    const auto begin = reinterpret_cast<std::uintptr_t>(list.data());
    const std::uintptr_t end = begin + list.capacity() * sizeof(T);
    const std::uintptr_t first = (begin + huge - 1) & ~(huge - 1);
    const std::uintptr_t last = end & ~(huge - 1);
    if (last > first)
        madvise(reinterpret_cast<void*>(first), last - first, MADV_HUGEPAGE);
#else
    (void)list;
#endif
}

void reserveForText(PathData& path, std::uint64_t length)
{
    const std::uint64_t more = std::min<std::uint64_t>(length / 8, kReserveVertexCap);
    const std::size_t vertices = path.pathVertices.size() + static_cast<std::size_t>(more);
    const std::size_t segments = path.sourceIds.size() + static_cast<std::size_t>(more / 2);
    path.pathVertices.reserve(vertices);
    path.sourceIds.reserve(segments);
    path.pathSegments.reserve(segments);
    path.segmentColors.reserve(segments);
    path.cumulativeTimes.reserve(segments);
    adviseHugePages(path.pathVertices);
    adviseHugePages(path.sourceIds);
    adviseHugePages(path.pathSegments);
    adviseHugePages(path.segmentColors);
    adviseHugePages(path.cumulativeTimes);
}

} // namespace

static_assert(std::is_nothrow_swappable_v<PathData>);

GcodeLoadResult gcodeLoad(const ToolpathParts& parts, const char* text, std::size_t length, std::uint32_t nameSpace,
                          bool inch, bool append, double defaultRadius)
{
    PathData next;
    if (append)
        next = parts.path;
    GcodeLoadResult result;
    const std::uint64_t before = segmentCount(next);
    reserveForText(next, length);
    result.counts = gcodeInterpret(next, parts.reader, text, length, nameSpace, inch, defaultRadius);
    finishPathData(next);
    result.segmentsAdded = segmentCount(next) - before;

    // Nothing below can fail.
    std::swap(parts.path, next);
    markPathReplaced(parts.drawn);
    parts.reader.radiusChanges.clear();
    parts.reader.toolRule.enabled = false;
    return result;
}

} // namespace velmo
