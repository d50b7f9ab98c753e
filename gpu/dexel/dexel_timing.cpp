// GPU timers of the stock's stages, the polled catch-up with its two fenced slots, and the
// diagnostic counters of the batched cut.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "gpu/dexel/dexel_stock.h"
#include "gpu/gl/gl_entries.h"

namespace velmo {
namespace {

// Covers only beginning and ending a query; reading results needs the entries that resultEntries
// checks.
bool queryEntries()
{
    loadGlQueryEntries();
    return glApi.genQueries && glApi.beginQuery && glApi.endQuery;
}

bool resultEntries()
{
    return glApi.getQueryObjectuiv && glApi.getQueryObjectui64v;
}

// Asks without waiting. Reading the result of an unfinished query would stall until the GPU got
// there, so callers test this before resultMs.
bool resultAvailable(GLuint query)
{
    GLuint available = 0;
    glApi.getQueryObjectuiv(query, GL_QUERY_RESULT_AVAILABLE, &available);
    return available != 0;
}

double resultMs(GLuint query)
{
    GLuint64 ns = 0;
    glApi.getQueryObjectui64v(query, GL_QUERY_RESULT, &ns);
    return static_cast<double>(ns) * 1e-6;
}

// Begins a time query in query (made on first use); false when none could begin.
bool beginTimeQuery(GlQuery& query)
{
    if (!timeQueryFree())
        return false;
    if (!query)
        query = GlQuery::create();
    if (!query)
        return false;
    glApi.beginQuery(GL_TIME_ELAPSED, query.get());
    return true;
}

} // namespace

bool timeQueryFree()
{
    // Only one time query runs at a time: beginning a second one is an error, and a query that never
    // began answers no result, ever.
    if (!glApi.getQueryiv)
        return false;
    // The start value of -1 makes a call that writes nothing count as "not free".
    GLint current = -1;
    glApi.getQueryiv(GL_TIME_ELAPSED, GL_CURRENT_QUERY, &current);
    return current == 0;
}

// slot_ is set only once a query has really begun, so the destructor ends no query that this scope
// did not start. Stages run from 0 to 2.
GpuTimerScope::GpuTimerScope(DexelStock& stock, int stage) : stock_(stock), stage_(stage)
{
    if (stage < 0 || stage > 2 || !queryEntries())
        return;
    // Finished queries are collected first, so that their slots are free again when the ring slot
    // is tested.
    dexelHarvestTimings(stock);
    // Eight slots per stage, used in turn: a ring count of 10 gives slot 2. If that slot still
    // waits for its result, this run goes untimed instead of stalling.
    const int slot = static_cast<int>(stock.timerRing[stage] % 8);
    if (stock.timerBusy[stage][slot])
        return;
    if (beginTimeQuery(stock.timerQueries[stage][slot]))
        slot_ = slot;
}

GpuTimerScope::~GpuTimerScope()
{
    if (slot_ < 0)
        return;
    // The slot turns busy only after the query has ended, because harvesting asks busy slots for
    // results. The ring advances here too, so a scope that began nothing uses up no slot.
    glApi.endQuery(GL_TIME_ELAPSED);
    stock_.timerBusy[stage_][slot_] = 1;
    ++stock_.timerRing[stage_];
    // Flat arrays of eight per stage: stage 2, slot 3 is entry 19. Both values are read at the end
    // of the scope, so changes made during it count.
    stock_.timerUnits[stage_ * 8 + slot_] = workUnits;
    stock_.timerTag[stage_ * 8 + slot_] = tag;
}

// Takes what is ready and leaves the other slots busy for a later call.
void dexelHarvestTimings(DexelStock& s)
{
    if (!resultEntries())
        return;
    for (int stage = 0; stage < 3; ++stage)
        for (int slot = 0; slot < 8; ++slot) {
            if (!s.timerBusy[stage][slot] || !resultAvailable(s.timerQueries[stage][slot].get()))
                continue;
            const double ms = resultMs(s.timerQueries[stage][slot].get());
            s.timerLastMs[stage] = ms;
            s.timerLargestMs[stage] = std::max(s.timerLargestMs[stage], ms);
            s.timerCount[stage] += 1.0;
            s.timerBusy[stage][slot] = 0;
            const double units = s.timerUnits[stage * 8 + slot];
            // Small runs do not set the cost rate. From 1024 units on it is time per million
            // units: 2 ms for 500000 units gives 4.
            if (units >= 1024.0) {
                s.gpuMsPerMillion = ms / (units * 1e-6);
                s.gpuCostTag = s.timerTag[stage * 8 + slot];
            }
        }
}

// Three values per stage: last, largest, count. Stage 1 starts at out[3].
void dexelTimings(DexelStock& s, double out[9])
{
    dexelHarvestTimings(s);
    for (int stage = 0; stage < 3; ++stage) {
        out[3 * stage] = s.timerLastMs[stage];
        out[3 * stage + 1] = s.timerLargestMs[stage];
        out[3 * stage + 2] = s.timerCount[stage];
    }
}

// Returns 3 when nothing is pending or the budget is 0, 2 when the next slot is still in flight, 1
// when a batch was issued, and 0 when it failed. Missing fence entries also give 0, and then the
// output pointers are left unwritten.
int dexelCatchUpAsync(DexelStock& s, std::uint64_t budget, std::uint64_t* pending, double* lastGpuMs,
                      std::uint64_t* completed)
{
    loadGlFenceEntries();
    if (!glApi.fenceSync || !glApi.clientWaitSync || !glApi.deleteSync)
        return 0;
    const bool timed = queryEntries() && resultEntries();
    drainGlErrors();
    for (int slot = 0; slot < 2; ++slot) {
        if (s.asyncFence[slot]) {
            // A timeout of zero only polls. Every answer but "expired", a failed wait included,
            // retires the fence, so a slot cannot stay blocked by an error.
            if (glApi.clientWaitSync(s.asyncFence[slot].get(), 0, 0) == GL_TIMEOUT_EXPIRED)
                continue;
            s.asyncFence[slot].reset();
            ++s.completedBatches;
        }
        if (!s.asyncQueryPending[slot])
            continue;
        // The batch is done; a query that still has no result will never give one.
        if (timed && resultAvailable(s.asyncQuery[slot].get()))
            s.lastBatchGpuMs = resultMs(s.asyncQuery[slot].get());
        s.asyncQueryPending[slot] = 0;
    }

    int result = 3;
    if (dexelPending(s) > 0 && budget != 0) {
        // Batches alternate between the slots, which keeps at most two in flight.
        const std::uint32_t slot = s.asyncSlot % 2;
        if (s.asyncFence[slot] || s.asyncQueryPending[slot]) {
            result = 2;
        } else {
            const bool began = timed && beginTimeQuery(s.asyncQuery[slot]);
            const bool ok = dexelCatchUp(s, budget);
            // The query is closed and the fence made whether or not the catch-up succeeded; an
            // open query would block every later time query.
            if (began) {
                glApi.endQuery(GL_TIME_ELAPSED);
                s.asyncQueryPending[slot] = 1;
            }
            s.asyncFence[slot] = GlFence::create();
            // The poll above does not flush, so without this the fence could sit unsent and never
            // signal.
            glFlush();
            ++s.asyncSlot;
            result = ok ? 1 : 0;
        }
    }
    if (pending)
        *pending = dexelPending(s);
    if (lastGpuMs)
        *lastGpuMs = s.lastBatchGpuMs;
    if (completed)
        *completed = s.completedBatches;
    return result;
}

// Mode 1 clears the counters and starts counting, 0 stops, and other modes only read. Entries 34
// and 35 are refreshed on every call.
void dexelMeasure(DexelStock& s, int mode, std::uint64_t* out, int count)
{
    if (mode == 1) {
        std::fill(std::begin(s.measureCounters), std::end(s.measureCounters), 0);
        s.measureEnabled = 1;
    } else if (mode == 0) {
        s.measureEnabled = 0;
    }
    s.measureCounters[34] = static_cast<std::uint64_t>(s.grid.nx) * static_cast<std::uint64_t>(s.grid.ny);
    // Clamped while still a double: a pitch of 1e20 must not overflow the conversion.
    const double pitch = std::floor(static_cast<double>(s.grid.pitch) * 1e6 + 0.5);
    // The upper bound is the largest double below 2^64. A pitch of 0.05 is stored as 50000.
    s.measureCounters[35] = static_cast<std::uint64_t>(std::clamp(pitch, 0.0, 18446744073709549568.0));
    // At most 40 counters are copied; further places in out stay as they were.
    if (out && count > 0)
        std::copy(s.measureCounters, s.measureCounters + std::min(count, 40), out);
}

} // namespace velmo
