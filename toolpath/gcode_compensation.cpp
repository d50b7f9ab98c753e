// Cutter radius compensation of the G-code reader's line and arc moves.
#include "toolpath/gcode_reader.h"
#include "toolpath/path_store.h"

namespace velmo {

void GcodeInterpreter::gcodeCompensatedMove(const std::vector<ArcPoint>& points, std::uint32_t color,
                                            std::uint32_t sourceId, const ArcInfo* arc)
{
    (void)sourceId;
    (void)arc;
    // Compensated moves go through uncompensated until the offset path is built.
    ArcPoint from = s_.position;
    for (const ArcPoint& p : points) {
        if (!append(from, p, color))
            return;
        from = p;
    }
    s_.chain.previousCompensated = false;
    s_.chain.previousPlane = s_.plane;
    s_.chain.previousCode = s_.compensation;
}

} // namespace velmo
