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

struct GcodeInterpreter::CyclePlan {
    int drill = 2;
    int code = 81;
    double rLevel = 0;
    double bottom = 0;
    double direction = 1;
    bool peckCycle = false;
    double dwell = 0; // seconds at the bottom
    bool feedOut = false;
    double returnLevel = 0;
};

template <class Move>
void GcodeInterpreter::cycleRepeat(const CyclePlan& c, const ArcPoint& position, Move&& move)
{
    // position is the mover's own: each move changes it.
    auto atLevel = [&](double level) {
        ArcPoint p = position;
        p[static_cast<std::size_t>(c.drill)] = level;
        return p;
    };
    ArcPoint hole = position;
    for (int a = 0; a < 3; ++a) {
        const char letter = static_cast<char>('X' + a);
        if (a == c.drill || !words_.has(letter))
            continue;
        const double v = words_.get(letter) * s_.scale;
        hole[static_cast<std::size_t>(a)] = s_.absolute ? v : hole[static_cast<std::size_t>(a)] + v;
    }
    if (!move(hole, false, 0.0) || !move(atLevel(c.rLevel), false, 0.0))
        return;
    if (c.peckCycle) {
        double z = c.rLevel;
        while ((c.bottom - z) * c.direction > 1e-9) {
            z += std::min(std::fabs(c.bottom - z), s_.cyclePeck) * c.direction;
            if (!move(atLevel(z), true, 0.0))
                return;
            if ((c.bottom - z) * c.direction > 1e-9) {
                if (c.code == 83) {
                    if (!move(atLevel(c.rLevel), false, 0.0) ||
                        !move(atLevel(z - std::min(std::fabs(z - c.rLevel), 1.0) * c.direction), false, 0.0))
                        return;
                } else if (!move(atLevel(z - std::min(s_.cyclePeck, 1.0) * c.direction), false, 0.0)) {
                    return;
                }
            }
        }
    } else if (!move(atLevel(c.bottom), true, c.dwell)) {
        return;
    }
    if (!move(atLevel(c.rLevel), c.feedOut, 0.0))
        return;
    if (position[static_cast<std::size_t>(c.drill)] != c.returnLevel)
        move(atLevel(c.returnLevel), false, 0.0);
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

    CyclePlan plan;
    plan.drill = drill;
    plan.code = code;
    plan.rLevel = rLevel;
    plan.bottom = bottom;
    plan.direction = direction;
    plan.peckCycle = peckCycle;
    plan.dwell = (code == 74 || code == 82 || code == 84 || code == 87 || code == 88 || code == 89) ? dwell : 0.0;
    plan.feedOut = code == 74 || code == 84 || code == 85 || code == 89;
    plan.returnLevel = (code == 87 || s_.returnToInitial) ? s_.cycleInitial : rLevel;

    // Count the block's segments before making any: a block that would pass the bound is refused at once,
    // so that neither its time nor its memory grows with the pecks and repetitions it asks for. Every
    // repetition after the first starts from the same level and makes the same moves (a hole step that
    // rounds away only makes fewer), so two counted repetitions tell the whole block's count.
    struct Counter {
        ArcPoint position;
        bool pending;
        std::uint64_t segments = 0;
        bool operator()(const ArcPoint& point, bool, double)
        {
            if (pending)
                pending = false;
            else if (point != position)
                ++segments;
            position = point;
            return true;
        }
    };
    Counter counter{s_.position, s_.positioningPending};
    cycleRepeat(plan, counter.position, counter);
    std::uint64_t total = counter.segments;
    if (repeats > 1) {
        counter.segments = 0;
        cycleRepeat(plan, counter.position, counter);
        total += counter.segments * static_cast<std::uint64_t>(repeats - 1);
    }
    if (total > segmentRoom()) {
        refuseAtBound();
        return;
    }

    const BlockMark mark = markBlock();
    auto emit = [this](const ArcPoint& point, bool feed, double extraSeconds) {
        gcodeMoveTo(point, feed, extraSeconds);
        return !storeFull_ && !blockNotFinite_;
    };
    for (int rep = 0; rep < repeats && !storeFull_ && !blockNotFinite_; ++rep)
        cycleRepeat(plan, s_.position, emit);
    if (blockNotFinite_)
        skipNotFinite(mark);
    else if (storeFull_)
        stopAtBound(mark);
}

void GcodeInterpreter::gcodeMoveTo(const ArcPoint& point, bool feed, double extraSeconds)
{
    if (storeFull_ || blockNotFinite_)
        return;
    if (!storablePoint(point.data())) {
        blockNotFinite_ = true;
        return;
    }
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
