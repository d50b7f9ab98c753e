// Motion program, stepping by path parameter, and direct batch removal.
#include <algorithm>
#include <cmath>

#include "mesh_engine/mesh_engine.h"

namespace velmo::mesh {

namespace {

bool finite3(const double* v)
{
    return std::isfinite(v[0]) && std::isfinite(v[1]) && std::isfinite(v[2]);
}

// t is the fraction of the way from start to end: from x = 10 to x = 30, t = 0.25 gives 15.
Vec3 pointAt(const MeshMotionRecord& r, double t)
{
    return {r.start[0] + (r.end[0] - r.start[0]) * t, r.start[1] + (r.end[1] - r.start[1]) * t,
            r.start[2] + (r.end[2] - r.start[2]) * t};
}

// Rounding can make the later volume come out slightly larger; that counts as nothing removed.
double removedBetween(double before, double after)
{
    const double d = before - after;
    return d > 0 ? d : 0.0; // a NaN difference gives 0
}

} // namespace

// Checks every record before changing the engine, so a refused program leaves the previous one in
// place.
void engineSetProgram(MeshEngine& e, const MeshMotionRecord* records, size_t count, double cursor)
{
    if ((count != 0 && !records) || !hostArrayFits(count, sizeof(MeshMotionRecord)) || !std::isfinite(cursor) ||
        cursor < 0)
        fail(kMsgInvalidProgram);
    // Records must come in order, with 1e-9 of slack: after an end at 2.0 a start at 1.9 is
    // refused, while 3.0 is a permitted gap. Beginning from 0 also refuses a first record that
    // starts below it.
    double previousEnd = 0;
    for (size_t i = 0; i < count; ++i) {
        const MeshMotionRecord& r = records[i];
        const double axisLength = std::sqrt(r.axis[0] * r.axis[0] + r.axis[1] * r.axis[1] + r.axis[2] * r.axis[2]);
        if (!std::isfinite(r.startParam) || !std::isfinite(r.endParam) || r.startParam < previousEnd - 1e-9 ||
            r.startParam > r.endParam || !finite3(r.start) || !finite3(r.end) || !finite3(r.axis) ||
            !(axisLength >= 1e-12))
            fail(kMsgUnorderedProgram);
        previousEnd = r.endParam;
    }
    if (count > 0 && cursor > records[count - 1].endParam + 1e-9)
        fail(kMsgCursorOutside);
    e.program.assign(records, records + count);
    e.cursor = cursor;
    e.recordIndex = 0;
    // Makes the next engineAdvance walk even if its target equals the cursor, so a zero-span
    // record there can still be cut.
    e.advanced = 0;
    e.slicePending = 0;
    e.cancelRequested.exchange(0);
    // Stops at the first record that does not end before the cursor: with ends 3, 5 and 8 and
    // cursor 5, that is index 1.
    while (e.recordIndex < e.program.size() && e.program[e.recordIndex].endParam < cursor - 1e-9)
        ++e.recordIndex;
}

// Cuts the program between the cursor and target, visiting at most budget records. Sweeps gather
// in batch and are subtracted either during sweepRecord or after the walk. If the budget runs out
// first, done is 0 and slicePending is set, and another call with the same target goes on from
// there. The three output pointers may be null.
void engineAdvance(MeshEngine& e, double target, uint32_t budget, double* removed, double* reached, int32_t* done)
{
    if (!std::isfinite(target) || target < e.cursor - 1e-9)
        fail(kMsgRewind);
    auto answerUnchanged = [&] {
        if (removed)
            *removed = 0;
        if (reached)
            *reached = e.cursor;
        if (done)
            *done = 1;
    };
    if (e.program.empty()) {
        answerUnchanged();
        return;
    }
    // A target past the program counts as its end, so done can be reached: with the end at 10, a
    // target of 50 becomes 10.
    target = std::min(target, e.program.back().endParam);
    // A target already reached needs no walk, unless the last call ran out of budget with records
    // still due.
    if (e.advanced && !e.slicePending && target <= e.cursor + 1e-12) {
        answerUnchanged();
        return;
    }
    const double volumeBefore = e.stock.volume();
    SweepBatch batch;
    batch.solids.reserve(32);
    const double cursor = e.cursor;
    double reachedParam = cursor;
    bool stoppedInside = false;
    uint64_t visited = 0;
    // What the stock really holds: the walk's position after the last batch that was subtracted.
    // A failure rewinds the stepping state to it, so the next call neither skips records whose
    // solids were dropped nor repeats records already cut.
    uint64_t committedIndex = e.recordIndex;
    double committedCursor = cursor;
    bool committed = false;
    try {
        while (e.recordIndex < e.program.size()) {
            if (visited >= budget)
                break;
            const MeshMotionRecord& r = e.program[e.recordIndex];
            // target lies in the gap before this record, so the cursor moves there without
            // cutting.
            if (r.startParam > target + 1e-12) {
                reachedParam = target;
                break;
            }
            if (cancelSeen(e))
                fail(kMsgCancelled);
            // Only the stretch this call covers is cut: for a record from 10 to 20, cursor 12 and
            // target 15 give t0 = 0.2 and t1 = 0.5.
            const double lo = std::max(r.startParam, cursor);
            const double hi = std::min(r.endParam, target);
            const double span = r.endParam - r.startParam;
            // If the count changes during sweepRecord, the stock was cut there and then, and the
            // position after this record becomes the one to fall back to.
            const uint64_t batchesBefore = e.booleanCount;
            if (hi >= lo - 1e-12) {
                double t0 = 0, t1 = 0;
                // Without a span there is nothing to divide by; both ends stay at the record's
                // start point.
                if (span > 1e-12) {
                    t0 = std::clamp((lo - r.startParam) / span, 0.0, 1.0);
                    t1 = std::clamp((hi - r.startParam) / span, 0.0, 1.0);
                }
                if (!(span <= 1e-12 && (r.flags & MESH_MOTION_SKIP_ZERO_SPAN)))
                    sweepRecord(e, r, pointAt(r, t0), pointAt(r, t1), batch);
            }
            ++visited;
            const bool flushed = e.booleanCount != batchesBefore;
            // The record runs on past target. recordIndex stays on it, so the next call cuts the
            // rest.
            if (r.endParam > target + 1e-12 && span > 1e-12) {
                stoppedInside = true;
                reachedParam = target;
                if (flushed) {
                    committed = true;
                    committedIndex = e.recordIndex;
                    committedCursor = target;
                }
                break;
            }
            reachedParam = std::max(reachedParam, r.endParam);
            ++e.recordIndex;
            if (flushed) {
                committed = true;
                committedIndex = e.recordIndex;
                committedCursor = reachedParam;
            }
        }
        if (e.recordIndex >= e.program.size())
            reachedParam = target;
        if (!batch.solids.empty()) {
            if (cancelSeen(e))
                fail(kMsgCancelled);
            flushSweeps(e, batch);
        }
    } catch (...) {
        // The index goes back in any case; the cursor moves only if some batch was subtracted
        // during this call.
        e.recordIndex = committedIndex;
        if (committed) {
            e.cursor = std::max(e.cursor, committedCursor);
            e.advanced = 1;
        }
        throw;
    }
    e.cursor = reachedParam;
    e.advanced = 1;
    if (removed)
        *removed = removedBetween(volumeBefore, e.stock.volume());
    e.slicePending = !stoppedInside && visited >= budget && e.recordIndex < e.program.size() &&
                     e.program[e.recordIndex].startParam <= target + 1e-12;
    if (reached)
        *reached = e.cursor;
    if (done)
        *done = e.cursor >= target - 1e-12 && !e.slicePending ? 1 : 0;
}

// Cuts the given records over their whole length; the program and its cursor play no part.
void engineRemoveBatch(MeshEngine& e, const MeshMotionRecord* records, size_t count, double* removed)
{
    if ((count != 0 && !records) || !hostArrayFits(count, sizeof(MeshMotionRecord)))
        fail(kMsgInvalidMotionBuffer);
    const double volumeBefore = e.stock.volume();
    SweepBatch batch;
    batch.solids.reserve(32);
    for (size_t i = 0; i < count; ++i) {
        const MeshMotionRecord& r = records[i];
        if (!finite3(r.start) || !finite3(r.end) || !finite3(r.axis))
            fail(kMsgNonfiniteMotion);
        sweepRecord(e, r, {r.start[0], r.start[1], r.start[2]}, {r.end[0], r.end[1], r.end[2]}, batch);
    }
    if (!batch.solids.empty()) {
        if (cancelSeen(e))
            fail(kMsgCancelled);
        flushSweeps(e, batch);
    }
    if (removed)
        *removed = removedBetween(volumeBefore, e.stock.volume());
}

} // namespace velmo::mesh
