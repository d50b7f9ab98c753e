// Feeds arbitrary bytes to the G-code reader with cutter compensation, radius changes, cycles and a tool
// rule, and to the unreadable-line scanner. The last byte picks the compensation radius, the tool rule,
// the inch flag and whether a second read appends, so that whole NC programs serve as seeds. The read runs
// under a lowered segment bound, so that a program that would reach the store's bound shows its cost (time
// and memory) at a size a fuzzer holds.
#include <cstddef>
#include <cstdint>

#include "testing/finite_path.h"
#include "toolpath/gcode_reader.h"
#include "toolpath/gcode_scanner.h"
#include "toolpath/path_store.h"
#include "velmo_toolpath.h"

namespace {

constexpr std::uint64_t kFuzzSegmentLimit = std::uint64_t{1} << 14;

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size == 0)
        return 0;
    const std::uint8_t options = data[size - 1];
    const char* text = reinterpret_cast<const char*>(data);
    const std::size_t length = size - 1;
    const double radii[] = {0.0, 0.5, 3.0, 1e300};
    const double radius = radii[options & 3u];

    PathData path;
    ReaderSettings reader;
    reader.radiusChanges = {{3, 2.0}, {6, -1.0}, {9, 1e12}};
    if (options & 4u) {
        reader.toolRule.enabled = true;
        reader.toolRule.tWord = (options & 8u) != 0;
        reader.toolRule.mCodes = {6.0, 106.0};
    }
    const bool inch = (options & 16u) != 0;
    velmo::gcodeInterpret(path, reader, text, length, 1, inch, radius, kFuzzSegmentLimit);
    if (options & 32u) // a second read appends to the first
        velmo::gcodeInterpret(path, reader, text, length, 2, inch, radius, kFuzzSegmentLimit);
    if (path.sourceIds.size() > kFuzzSegmentLimit)
        __builtin_trap();
    // A block refused at the bound is counted before it is made: the lists never grew far beyond what
    // the read kept (growth doubles; one compensated arc may be taken back whole).
    if (path.sourceIds.capacity() > 2 * path.sourceIds.size() + (std::size_t{1} << 18))
        __builtin_trap();
    velmo::finishPathData(path);
    if (!velmo::test::pathFault(path).empty())
        __builtin_trap();

    std::uint32_t lines[8];
    const std::uint64_t unreadable = velmo::unreadableLines(text, length, true, lines, 8);
    const std::uint64_t first = velmo::firstUnreadableLine(text, length, true);
    if ((unreadable == 0) != (first == 0) || (unreadable > 0 && lines[0] != first))
        __builtin_trap();
    return 0;
}
