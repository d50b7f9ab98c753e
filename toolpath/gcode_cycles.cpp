// Canned drilling cycles of the G-code reader: each hole becomes plain rapid and feed moves.
#include <algorithm>
#include <cmath>

#include "toolpath/gcode_reader.h"
#include "toolpath/path_store.h"

namespace velmo {

bool GcodeInterpreter::cyclePecksFit(double rLevel, double bottom, double direction) const
{
    // The same walk as the drilling loop, without moves: a hole that needs a vanishing peck or more than
    // kMaxCyclePecks pecks is not drilled at all.
    double z = rLevel;
    int count = 0;
    while ((bottom - z) * direction > 1e-9) {
        if (s_.cyclePeck <= 1e-9 || count >= kMaxCyclePecks)
            return false;
        ++count;
        z += std::min(std::fabs(bottom - z), s_.cyclePeck) * direction;
    }
    return true;
}

void GcodeInterpreter::cycleBlock()
{
    const int drill = drillAxis();
    const char drillLetter = static_cast<char>('X' + drill);
    if (words_.has('R'))
        s_.cycleR = words_.get('R') * s_.scale;
    if (words_.has('Q'))
        s_.cyclePeck = std::fabs(words_.get('Q') * s_.scale);
    if (words_.has('P'))
        s_.cycleDwell = words_.get('P');
    if (words_.has(drillLetter))
        s_.cycleBottom = words_.get(drillLetter) * s_.scale;
    if (!words_.has('X') && !words_.has('Y') && !words_.has('Z') && !words_.has('R'))
        return;

    const double rLevel = s_.absolute ? s_.cycleR : s_.cycleInitial + s_.cycleR;
    const double bottom = s_.absolute ? s_.cycleBottom : rLevel + s_.cycleBottom;
    const double direction = bottom >= rLevel ? 1.0 : -1.0;
    const double dwell = std::max(s_.cycleDwell, 0.0) / 1000.0;
    const int code = s_.cycle;
    const bool peckCycle = (code == 73 || code == 83) && s_.cyclePeck > 0;

    // Even a block that drills nothing, or is refused below, ends the compensation chain.
    s_.chain.previousCompensated = false;

    int repeats = 1;
    if (words_.has('K')) {
        const double k = std::trunc(words_.get('K'));
        if (k > kMaxCycleRepeats) {
            recordSkip(kDiagUnsupportedG + code);
            return;
        }
        repeats = k <= 0 ? 0 : static_cast<int>(k);
    }
    if (repeats <= 0)
        return;
    if (peckCycle && !cyclePecksFit(rLevel, bottom, direction)) {
        recordSkip(kDiagUnsupportedG + code);
        return;
    }

    const bool dwellAtBottom = code == 74 || code == 82 || code == 84 || code == 87 || code == 88 || code == 89;
    const bool feedOut = code == 74 || code == 84 || code == 85 || code == 89;
    const double returnLevel = (code == 87 || s_.returnToInitial) ? s_.cycleInitial : rLevel;

    const BlockMark mark = markBlock();
    auto atLevel = [&](double level) {
        ArcPoint p = s_.position;
        p[static_cast<std::size_t>(drill)] = level;
        return p;
    };
    for (int rep = 0; rep < repeats && !storeFull_; ++rep) {
        ArcPoint hole = s_.position;
        for (int a = 0; a < 3; ++a) {
            const char letter = static_cast<char>('X' + a);
            if (a == drill || !words_.has(letter))
                continue;
            const double v = words_.get(letter) * s_.scale;
            hole[static_cast<std::size_t>(a)] = s_.absolute ? v : hole[static_cast<std::size_t>(a)] + v;
        }
        gcodeMoveTo(hole, false, 0.0);
        gcodeMoveTo(atLevel(rLevel), false, 0.0);
        if (peckCycle) {
            double z = rLevel;
            while ((bottom - z) * direction > 1e-9 && !storeFull_) {
                z += std::min(std::fabs(bottom - z), s_.cyclePeck) * direction;
                gcodeMoveTo(atLevel(z), true, 0.0);
                if ((bottom - z) * direction > 1e-9) {
                    if (code == 83) {
                        gcodeMoveTo(atLevel(rLevel), false, 0.0);
                        gcodeMoveTo(atLevel(z - std::min(std::fabs(z - rLevel), 1.0) * direction), false, 0.0);
                    } else {
                        gcodeMoveTo(atLevel(z - std::min(s_.cyclePeck, 1.0) * direction), false, 0.0);
                    }
                }
            }
        } else {
            gcodeMoveTo(atLevel(bottom), true, dwellAtBottom ? dwell : 0.0);
        }
        gcodeMoveTo(atLevel(rLevel), feedOut, 0.0);
        if (s_.position[static_cast<std::size_t>(drill)] != returnLevel)
            gcodeMoveTo(atLevel(returnLevel), false, 0.0);
    }
    if (storeFull_)
        stopAtBound(mark);
}

void GcodeInterpreter::gcodeMoveTo(const ArcPoint& point, bool feed, double extraSeconds)
{
    if (storeFull_)
        return;
    if (s_.positioningPending) {
        s_.position = point;
        recordStartPoint(point);
        s_.axisKnown[0] = s_.axisKnown[1] = s_.axisKnown[2] = true;
        s_.startPointRecorded = true;
        s_.positioningPending = false;
        s_.startPointSlot = -1;
        return;
    }
    if (point == s_.position)
        return;
    const std::uint64_t first = segmentCount(path_);
    if (!append(s_.position, point, feed ? kFeedColor : kRapidColor, sourceId_))
        return;
    gcodeApplyAttributes(first, feed ? 1 : 0, 0, extraSeconds);
    s_.position = point;
}

} // namespace velmo
