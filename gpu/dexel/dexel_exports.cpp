// The C entry points of the dexel family: one guard, the argument checks, then the stock.
#include <algorithm>
#include <cmath>
#include <cstdint>

#include "gpu/dexel/dexel_error.h"
#include "gpu/dexel/dexel_stock.h"
#include "gpu/dexel/draw/draw_choice.h"
#include "gpu/dexel/draw/draw_view.h"
#include "gpu/dexel/mesh/surface_mesh.h"
#include "gpu/gl/gl_entries.h"
#include "gpu/gl/gl_limits.h"
#include "gpu/programs/shader_manager.h"
#include "platform/c_guard.h"
#include "velmo_toolpath.h"

using namespace velmo;

namespace {

constexpr double largestValue = 1e15;

// Refuses NaN, infinities and magnitudes above the limit in any of the n values.
bool sane(const float* v, int n)
{
    for (int i = 0; i < n; ++i)
        if (!std::isfinite(v[i]) || std::fabs(v[i]) > largestValue)
            return false;
    return true;
}

// Also covers a null stock, so callers need no separate null check before using the grid.
bool hasGrid(const DexelStock* s)
{
    return s && s->grid.nx > 0 && s->grid.ny > 0;
}

// Widened before the multiplication so the product cannot overflow an int. The read functions
// compare it with the caller's cell count before they write to the caller's arrays.
std::size_t cellCount(const DexelStock& s)
{
    return static_cast<std::size_t>(s.grid.nx) * static_cast<std::size_t>(s.grid.ny);
}

// Every value finite and every direction of a usable length.
bool raysValid(const float* rays, std::uint64_t count)
{
    for (std::uint64_t i = 0; i < count; ++i) {
        const float* ray = rays + i * 6;
        for (int k = 0; k < 6; ++k)
            if (!std::isfinite(ray[k]))
                return false;
        // Floats 3 to 5 are the direction. The limit applies to the squared length, so the
        // shortest accepted direction is about 1e-10 long. The sum is formed in double because
        // squares that small can vanish in float.
        const double length2 = static_cast<double>(ray[3]) * ray[3] + static_cast<double>(ray[4]) * ray[4] +
                               static_cast<double>(ray[5]) * ray[5];
        if (!(length2 >= 1e-20))
            return false;
    }
    return true;
}

// The order matters: pointers and the ray count are checked before raysValid walks the array.
// traceValid is cleared by an immediate cut, so a probe is refused until it is set again.
bool surfaceProbeArguments(const DexelStock* s, const float* rays, std::uint64_t count, const float* out)
{
    return hasGrid(s) && s->traceValid && rays && out && count >= 1 && count <= maxProbeRays && glContextCurrent() &&
           raysValid(rays, count);
}

} // namespace

extern "C" {

VELMO_API int tp_dexel_set_surface_mesh(DexelStock* stock, int mode)
{
    return cGuard(0, [&] { return stock && dexelSetSurfaceMesh(*stock, mode); });
}

// The level is the power of two in the divisor: 1, 2, 4 and 8 give 0, 1, 2 and 3. Another divisor
// is refused and the old level stays.
VELMO_API int tp_dexel_set_surface_mesh_level(DexelStock* stock, int divisor)
{
    return cGuard(0, [&] {
        if (!stock || (divisor != 1 && divisor != 2 && divisor != 4 && divisor != 8))
            return false;
        stock->hostMeshLevel = divisor == 1 ? 0 : divisor == 2 ? 1 : divisor == 4 ? 2 : 3;
        return true;
    });
}

// The comparisons are negated so that a NaN, which fails every comparison, is refused along with
// negative values. Zero is accepted for both.
VELMO_API int tp_dexel_set_surface_mesh_lod(DexelStock* stock, float still, float moving)
{
    return cGuard(0, [&] {
        if (!stock || !(still >= 0.0f) || !(moving >= 0.0f))
            return false;
        stock->lodStillPixels = still;
        stock->lodMovingPixels = moving;
        return true;
    });
}

// A budget of zero is allowed, but the count has to lie from 2 to 256. Both are checked before
// either field changes.
VELMO_API int tp_dexel_set_surface_mesh_patches(DexelStock* stock, float milliseconds, int count)
{
    return cGuard(0, [&] {
        if (!stock || !(milliseconds >= 0.0f) || count < 2 || count > 256)
            return false;
        stock->patchBudgetMs = milliseconds;
        stock->patchLimit = count;
        return true;
    });
}

VELMO_API int tp_dexel_surface_mesh(DexelStock* stock, int type, double* values, int count)
{
    return cGuard(0, [&] {
        if (!hasGrid(stock) || type < 0 || type > 3 || !glContextCurrent())
            return false;
        return dexelSurfaceMesh(*stock, type, values, count);
    });
}

// The pointers go on as they are, null or not, unlike in the deviation read below, which insists
// on its output array.
VELMO_API int tp_dexel_read_surface_mesh(DexelStock* stock, float* positions, uint32_t* normals, uint64_t vertices,
                                         int32_t* indices, uint64_t quads)
{
    return cGuard(0, [&] {
        if (!hasGrid(stock) || !glContextCurrent())
            return false;
        return dexelReadSurfaceMesh(*stock, positions, normals, vertices, indices, quads);
    });
}

VELMO_API int tp_dexel_read_surface_mesh_deviations(DexelStock* stock, float* out, uint64_t vertices)
{
    return cGuard(0, [&] {
        if (!hasGrid(stock) || !out || !glContextCurrent())
            return false;
        return dexelReadSurfaceMeshDeviations(*stock, out, vertices);
    });
}

// There is no stock here to rely on, so the call loads the GL entries itself. The error text is
// cleared first, so what tp_dexel_error shows afterwards is not left over from an earlier call.
VELMO_API int tp_dexel_warm_shaders(int mask)
{
    return cGuard(0, [&] {
        dexelLastError().clear();
        if (!glContextCurrent() || !loadGlBufferEntries() || !loadGlShaderEntries())
            return 0;
        return warmShaderPrograms(mask);
    });
}

// A constant, so it can be asked for without a GL context.
VELMO_API int tp_dexel_warm_shader_count(void)
{
    return warmShaderProgramCount;
}

// The pointer leads into the calling thread's own string. It must not be freed, and it holds only
// until that text next changes, so a caller who wants to keep the message copies it.
VELMO_API const char* tp_dexel_error(void)
{
    return cGuard<const char*>("", [] { return dexelLastError().c_str(); });
}

VELMO_API DexelStock* tp_dexel_create(void)
{
    return cGuard<DexelStock*>(nullptr, [] { return dexelCreate(); });
}

VELMO_API void tp_dexel_destroy(DexelStock* stock)
{
    cGuardVoid([&] { dexelDestroy(stock); });
}

// Asks for a stock but not for a grid, since this is the call that sets one up. The box and pitch
// values go on to dexelInitialize as given.
VELMO_API int tp_dexel_initialize(DexelStock* stock, const float min[3], const float max[3], float pitch)
{
    return cGuard(0, [&] {
        if (!stock || !min || !max || !glContextCurrent())
            return false;
        return dexelInitialize(*stock, min, max, pitch);
    });
}

// Needs an initialized grid to carve into. count is in triangles of nine floats each, and the
// limit of 2000000 repeats maxCarveTriangles in dexel_carve.cpp: change both together.
VELMO_API int tp_dexel_initialize_mesh(DexelStock* stock, const float* triangles, size_t count)
{
    return cGuard(0, [&] {
        if (!hasGrid(stock) || !triangles || count < 1 || count > 2000000 || !glContextCurrent())
            return false;
        return dexelInitializeMesh(*stock, triangles, count);
    });
}

VELMO_API int tp_dexel_profiles(DexelStock* stock, const float* records, uint64_t count)
{
    return cGuard(0, [&] {
        if (!stock || !glContextCurrent())
            return false;
        return dexelReplaceProfiles(*stock, records, count);
    });
}

// A program can be set only at distance zero, before any advance. Null records are accepted for a
// count of zero. The error text is cleared first, so even a refusal here leaves no older message
// behind.
VELMO_API int tp_dexel_program(DexelStock* stock, const float* records, size_t count)
{
    return cGuard(0, [&] {
        dexelLastError().clear();
        if (!hasGrid(stock) || (!records && count > 0) || count > maxProgramMotions ||
            stock->currentDistance != 0.0 || !glContextCurrent())
            return false;
        return dexelSetProgram(*stock, records, count);
    });
}

// Takes exactly one arc record per end distance, so the program has to be set before its arcs, and
// both before the first advance.
VELMO_API int tp_dexel_program_arcs(DexelStock* stock, const float* arcs, size_t count)
{
    return cGuard(0, [&] {
        if (!stock || count != stock->endDistances.size() || (!arcs && count > 0) || stock->currentDistance != 0.0 ||
            !glContextCurrent())
            return false;
        return dexelSetProgramArcs(*stock, arcs, count);
    });
}

// The expected count is the number of motions, found by dividing the flat record array by
// motionFloats. No GL context is asked for, unlike when setting the program or its arcs.
VELMO_API int tp_dexel_program_ends(DexelStock* stock, const double* ends, size_t count)
{
    return cGuard(0, [&] {
        if (!stock || !ends || count != stock->motionRecords.size() / motionFloats ||
            !(stock->currentDistance == 0.0))
            return false;
        return dexelSetProgramEnds(*stock, ends, count);
    });
}

// The end distances run along the whole program, so the last one is its length. A missing stock or
// an empty program gives 0.
VELMO_API double tp_dexel_length(DexelStock* stock)
{
    return cGuard(0.0, [&] {
        if (!stock || stock->endDistances.empty())
            return 0.0;
        return stock->endDistances.back();
    });
}

VELMO_API void tp_dexel_limit(DexelStock* stock, uint64_t limit)
{
    cGuardVoid([&] {
        if (stock)
            stock->motionLimit = limit;
    });
}

// Playback only moves forward here: a distance below the current one is refused, an equal one is
// accepted. isfinite has to stand beside the comparison because a NaN would pass distance <
// currentDistance unnoticed.
VELMO_API int tp_dexel_advance(DexelStock* stock, double distance, float out[4])
{
    return cGuard(0, [&] {
        if (!hasGrid(stock) || !out || !std::isfinite(distance) || distance < stock->currentDistance ||
            !glContextCurrent() || stock->endDistances.empty())
            return false;
        return dexelAdvance(*stock, distance, out);
    });
}

VELMO_API int tp_dexel_set_cut_skip(DexelStock* stock, int on)
{
    return cGuard(0, [&] {
        if (!stock)
            return false;
        stock->cutSkip = on != 0 ? 1 : 0;
        return true;
    });
}

// A budget of zero only asks how much is queued. With any other budget the queue is worked on
// first, and pending then tells what remains, even if the catch-up failed.
VELMO_API int tp_dexel_catch_up(DexelStock* stock, uint64_t budget, uint64_t* pending)
{
    return cGuard(0, [&] {
        if (!stock || !glContextCurrent())
            return false;
        bool ok = true;
        if (budget != 0) {
            drainGlErrors();
            ok = dexelCatchUp(*stock, budget);
        }
        if (pending)
            *pending = dexelPending(*stock);
        return ok;
    });
}

// Returns the int of dexelCatchUpAsync unchanged instead of a plain yes or no, and hands all three
// output pointers on without a null check.
VELMO_API int tp_dexel_catch_up_async(DexelStock* stock, uint64_t budget, uint64_t* pending, double* lastGpuMs,
                                      uint64_t* completed)
{
    return cGuard(0, [&] {
        if (!stock || !glContextCurrent())
            return 0;
        return dexelCatchUpAsync(*stock, budget, pending, lastGpuMs, completed);
    });
}

// A result of 1 means that the call was made; dexelMeasure itself reports nothing back here.
VELMO_API int tp_dexel_measure(DexelStock* stock, int mode, uint64_t* out, int count)
{
    return cGuard(0, [&] {
        if (!stock || !glContextCurrent())
            return false;
        dexelMeasure(*stock, mode, out, count);
        return true;
    });
}

VELMO_API int tp_dexel_timings(DexelStock* stock, double out[9])
{
    return cGuard(0, [&] {
        if (!stock || !out || !glContextCurrent())
            return false;
        dexelTimings(*stock, out);
        return true;
    });
}

// Pointers are checked before sane reads through them. Kind 1 must be at least as long as it is
// wide: diameter 10 with length 8 is refused for kind 1 but accepted for kind 0.
VELMO_API int tp_dexel_cut(DexelStock* stock, const float start[3], const float end[3], int kind, float diameter,
                           float length)
{
    return cGuard(0, [&] {
        if (!hasGrid(stock) || !start || !end || !glContextCurrent())
            return false;
        if ((kind != 0 && kind != 1) || !sane(&diameter, 1) || !sane(&length, 1) || !(diameter > 0.0f) ||
            !(length > 0.0f) || (kind == 1 && diameter > length) || !sane(start, 3) || !sane(end, 3))
            return false;
        return dexelCut(*stock, start, end, kind, diameter, length);
    });
}

VELMO_API int tp_dexel_cut_profile(DexelStock* stock, const float start[3], const float end[3], int profile,
                                   const float axis[3])
{
    return cGuard(0, [&] {
        if (!hasGrid(stock) || !start || !end || !axis || !glContextCurrent())
            return false;
        // The index is checked against the table as currently set, so the profiles must be in
        // place before the cut.
        const int profiles = static_cast<int>(stock->profileRecords.size() / profileFloats);
        if (profile < 0 || profile >= profiles || !sane(start, 3) || !sane(end, 3) || !sane(axis, 3))
            return false;
        // The profile is swept along the axis as given: only a unit axis sweeps the profile's shape.
        const double length2 = static_cast<double>(axis[0]) * axis[0] + static_cast<double>(axis[1]) * axis[1] +
                               static_cast<double>(axis[2]) * axis[2];
        // The tolerance is on the squared length: (0, 0, 1.0004) gives about 1.0008 and passes,
        // (0, 0, 1.001) gives about 1.002 and fails.
        if (!(std::fabs(length2 - 1.0) <= 0.001))
            return false;
        return dexelCutProfile(*stock, start, end, profile, axis);
    });
}

VELMO_API DexelCheckpoint* tp_dexel_checkpoint(DexelStock* stock)
{
    // The return type is spelled out because the lambda returns both nullptr and a pointer, from
    // which no single type could be deduced.
    return cGuard<DexelCheckpoint*>(nullptr, [&]() -> DexelCheckpoint* {
        if (!hasGrid(stock) || !glContextCurrent())
            return nullptr;
        return dexelCheckpoint(*stock);
    });
}

VELMO_API void tp_dexel_checkpoint_destroy(DexelCheckpoint* checkpoint)
{
    cGuardVoid([&] { dexelDestroyCheckpoint(checkpoint); });
}

VELMO_API int tp_dexel_restore(DexelStock* stock, const DexelCheckpoint* checkpoint)
{
    return cGuard(0, [&] {
        if (!stock || !checkpoint || !glContextCurrent())
            return false;
        return dexelRestore(*stock, *checkpoint);
    });
}

// Works in two ways. With spans and counts both null it delivers only the status word; with both
// given it also copies the columns. One without the other is refused, as is a cell count that
// differs from the grid's.
VELMO_API int tp_dexel_read(DexelStock* stock, float* spans, uint32_t* counts, size_t cells, int32_t* status)
{
    return cGuard(0, [&] {
        if (!hasGrid(stock) || !status || !glContextCurrent())
            return false;
        const bool both = spans && counts;
        if (!both && (spans || counts))
            return false;
        if (both && cells != cellCount(*stock))
            return false;
        drainGlErrors();
        // Queued cuts are applied before anything is read, so the status and the columns describe
        // the same stock.
        if (!dexelCatchUp(*stock, ~std::uint64_t{0}))
            return false;
        std::int32_t word = 0;
        if (!dexelReadStatus(*stock, word))
            return false;
        *status = word;
        if (!both)
            return true;
        // Each cell has 64 bytes of spans, room for 16 floats, and one 32-bit count. A grid of 200
        // by 100 needs 1,280,000 bytes for spans and 80,000 for counts.
        return readGlBuffer(stock->spanBuffer.get(), 0, static_cast<GLsizeiptr>(cells * 64), spans) &&
               readGlBuffer(stock->countBuffer.get(), 0, static_cast<GLsizeiptr>(cells * 4), counts);
    });
}

VELMO_API int tp_dexel_read_column_tops(DexelStock* stock, float* tops, size_t cells)
{
    return cGuard(0, [&] {
        if (!hasGrid(stock) || !tops || cells != cellCount(*stock) || !glContextCurrent())
            return false;
        drainGlErrors();
        // The tops are refreshed after the catch-up, not before it, or they would miss the queued
        // cuts. Each column delivers 16 bytes, so the array needs four floats per cell.
        if (!dexelCatchUp(*stock, ~std::uint64_t{0}) || !dexelUpdateColumnTops(*stock))
            return false;
        return readGlBuffer(stock->columnTopsBuffer.get(), 0, static_cast<GLsizeiptr>(cells * 16), tops);
    });
}

VELMO_API int tp_dexel_read_side(DexelStock* stock, int index, float* spans, uint32_t* counts, size_t cells)
{
    return cGuard(0, [&] {
        if (!stock || !stock->sideGridsReady || (index != 0 && index != 1) || !spans || !counts ||
            !glContextCurrent())
            return false;
        // A reference, not a copy, so the buffers read after the catch-up are those the stock
        // holds at that point.
        const SideGrid& side = stock->sideGrids[index];
        if (cells != static_cast<std::size_t>(side.width) * static_cast<std::size_t>(side.height))
            return false;
        drainGlErrors();
        // Applying the queue can turn the side grids off (their cut programs did not build).
        if (!dexelCatchUp(*stock, ~std::uint64_t{0}) || !stock->sideGridsReady)
            return false;
        return readGlBuffer(side.spans.get(), 0, static_cast<GLsizeiptr>(cells * 64), spans) &&
               readGlBuffer(side.counts.get(), 0, static_cast<GLsizeiptr>(cells * 4), counts);
    });
}

// Stores the wish only; side grids are neither built nor freed by this call.
VELMO_API int tp_dexel_set_tri_dexel(DexelStock* stock, int on)
{
    return cGuard(0, [&] {
        if (!stock)
            return false;
        stock->triDexel = on != 0 ? 1 : 0;
        return true;
    });
}

// out takes the width and height, which is the cell count that tp_dexel_read_side expects when
// multiplied. box is optional and takes the minimum corner, then the maximum corner.
VELMO_API int tp_dexel_side_grid(DexelStock* stock, int index, int out[2], float box[6])
{
    return cGuard(0, [&] {
        if (!stock || !stock->sideGridsReady || (index != 0 && index != 1) || !out)
            return false;
        const SideGrid& side = stock->sideGrids[index];
        out[0] = side.width;
        out[1] = side.height;
        if (box)
            for (int k = 0; k < 3; ++k) {
                box[k] = side.min[k];
                box[3 + k] = side.max[k];
            }
        return true;
    });
}

// Delivers one 32-bit integer per column, after the queued cuts have been applied.
VELMO_API int tp_dexel_read_top_records(DexelStock* stock, int32_t* records, size_t cells)
{
    return cGuard(0, [&] {
        if (!hasGrid(stock) || !records || cells != cellCount(*stock) || !glContextCurrent())
            return false;
        drainGlErrors();
        if (!dexelCatchUp(*stock, ~std::uint64_t{0}))
            return false;
        return readGlBuffer(stock->topRecordBuffer.get(), 0, static_cast<GLsizeiptr>(cells * 4), records);
    });
}

VELMO_API int tp_dexel_set_baked(DexelStock* stock, int on)
{
    return cGuard(0, [&] {
        if (!hasGrid(stock))
            return false;
        // Choosing by hand ends the automatic choice, whichever way the switch goes.
        stock->autoChoice = 0;
        // Baked drawing needs the top records. Without them the flag stays 0 and a request to
        // switch it on returns false; switching it off succeeds on any stock with a grid.
        stock->bakedDraw = on != 0 && stock->topRecordBuffer ? 1 : 0;
        return on == 0 || stock->bakedDraw != 0;
    });
}

VELMO_API int tp_dexel_set_draw_pending(DexelStock* stock, uint64_t count)
{
    return cGuard(0, [&] {
        if (!stock)
            return false;
        stock->drawPending = count;
        return true;
    });
}

// Works only while baked drawing is on. The ray count is bounded before the rays are walked, and
// the limit has to be finite and above zero.
VELMO_API int tp_dexel_column_probe(DexelStock* stock, const float* rays, uint64_t count, float limit, float* out)
{
    return cGuard(0, [&] {
        if (!hasGrid(stock) || !stock->bakedDraw || !rays || !out || count < 1 || count > maxProbeRays ||
            !std::isfinite(limit) || !(limit > 0.0f) || !glContextCurrent() || !raysValid(rays, count))
            return false;
        drainGlErrors();
        return dexelColumnProbe(*stock, rays, count, limit, out);
    });
}

VELMO_API int tp_dexel_volume(DexelStock* stock, double* out)
{
    return cGuard(0, [&] {
        if (!hasGrid(stock) || !out || !glContextCurrent())
            return false;
        return dexelVolume(*stock, *out);
    });
}

VELMO_API void tp_dexel_color(DexelStock* stock, const float rgba[4])
{
    cGuardVoid([&] {
        if (stock && rgba)
            dexelSetColor(*stock, rgba);
    });
}

VELMO_API int tp_dexel_color_runs(DexelStock* stock, const uint32_t* runs, uint64_t count)
{
    return cGuard(0, [&] {
        // A run is two 32-bit words, 8 bytes. The bound keeps the byte size of the list from
        // overflowing size_t.
        if (!stock || (!runs && count > 0) || count > SIZE_MAX / 8 || !glContextCurrent())
            return false;
        // The first word of each run must not decrease, though equal neighbours pass. Starts of 0,
        // 5, 5 are accepted; 0, 5, 3 fails at i = 2. An empty list or a single run has nothing to
        // compare.
        for (std::uint64_t i = 1; i < count; ++i)
            if (runs[i * 2] < runs[i * 2 - 2])
                return false;
        return dexelSetColorRuns(*stock, runs, count);
    });
}

VELMO_API void tp_dexel_certificates_enabled(DexelStock* stock, int on)
{
    cGuardVoid([&] {
        if (stock)
            dexelSetCertificatesEnabled(*stock, on != 0);
    });
}

VELMO_API int tp_dexel_surface_probe(DexelStock* stock, const float* rays, uint64_t count, float* out)
{
    return cGuard(0, [&] {
        if (!surfaceProbeArguments(stock, rays, count, out))
            return false;
        return dexelSurfaceProbe(*stock, rays, count, out);
    });
}

// As the probe above, but for a given number of motions, which may be anything from zero up to the
// whole program.
VELMO_API int tp_dexel_surface_probe_at(DexelStock* stock, const float* rays, uint64_t count, float* out,
                                        uint64_t motions)
{
    return cGuard(0, [&] {
        if (!surfaceProbeArguments(stock, rays, count, out) || motions > stock->motionRecords.size() / motionFloats)
            return false;
        return dexelSurfaceProbeAt(*stock, rays, count, out, motions);
    });
}

// Unlike tp_dexel_read, this call does not apply the queued cuts before it reads the status.
VELMO_API int tp_dexel_status(DexelStock* stock, int32_t* status)
{
    return cGuard(0, [&] {
        if (!hasGrid(stock) || !status || !glContextCurrent())
            return false;
        drainGlErrors();
        std::int32_t word = 0;
        if (!dexelReadStatus(*stock, word))
            return false;
        *status = word;
        return true;
    });
}

VELMO_API int tp_dexel_soft_faults(DexelStock* stock, uint32_t* count)
{
    return cGuard(0, [&] {
        if (!stock || !count || !glContextCurrent())
            return false;
        drainGlErrors();
        // The count is the second 32-bit word of the status buffer, at byte 4.
        return readGlBuffer(stock->statusBuffer.get(), 4, 4, count);
    });
}

VELMO_API int tp_dexel_surface_fault(DexelStock* stock, float* record)
{
    return cGuard(0, [&] {
        if (!stock || !record || !glContextCurrent())
            return false;
        drainGlErrors();
        // Copies 32 bytes from byte 16 of the status buffer, so record needs room for eight
        // floats.
        return readGlBuffer(stock->statusBuffer.get(), 16, 32, record);
    });
}

VELMO_API int tp_dexel_stock_compare_available(DexelStock* stock)
{
    return cGuard(0, [&] { return stock && glContextCurrent() && stockCompareSupported(); });
}

VELMO_API int tp_dexel_draw(DexelStock* stock)
{
    return cGuard(0, [&] {
        if (!hasGrid(stock) || !glContextCurrent())
            return false;
        // An error the host left pending is not this draw's: it would turn a good draw into a fault.
        drainGlErrors();
        return dexelDraw(*stock);
    });
}

// Sets all drawing choices at once. Every check comes before the first assignment, so a refused
// call changes nothing. The negated comparisons also refuse a NaN in any of the three limits.
VELMO_API int tp_dexel_set_surface_choice(DexelStock* stock, unsigned mode, float low, float high, float pixels)
{
    return cGuard(0, [&] {
        if (!hasGrid(stock) || mode > 7 || !(low >= 0.0f) || !(high >= low) || !(pixels > 0.0f))
            return false;
        if ((mode & 1) && !stock->topRecordBuffer)
            return false;
        // The mode is a set of bits: 1 for baked drawing with automatic choice, 2 for
        // traceWhenUnknown, 4 for allowRaster. Mode 5 therefore sets the first and the last and
        // clears traceWhenUnknown.
        stock->bakedDraw = stock->autoChoice = (mode & 1) ? 1 : 0;
        stock->traceWhenUnknown = (mode & 2) ? 1 : 0;
        stock->allowRaster = (mode & 4) ? 1 : 0;
        stock->traceCostLow = low;
        stock->traceCostHigh = high;
        stock->columnPixelLimit = pixels;
        return true;
    });
}

VELMO_API void tp_dexel_set_interactive(DexelStock* stock, int on)
{
    cGuardVoid([&] {
        if (stock)
            stock->interactiveCamera = on != 0 ? 1 : 0;
    });
}

VELMO_API void tp_dexel_force_lod(DexelStock* stock, float scale)
{
    cGuardVoid([&] {
        if (stock)
            stock->fixedRenderScale = scale;
    });
}

VELMO_API void tp_dexel_force_mesh(DexelStock* stock, int mode)
{
    cGuardVoid([&] {
        if (stock)
            stock->meshMode = mode;
    });
}

VELMO_API int tp_dexel_surface_choice(DexelStock* stock, double* out, int count)
{
    return cGuard(0, [&] {
        if (!hasGrid(stock) || !glContextCurrent())
            return false;
        // Finished timings are collected even when the caller passes no array, so calling with a
        // null out is a way to do just that.
        dexelHarvestTimings(*stock);
        if (!out || count <= 0)
            return true;
        const CapturedView view = captureView();
        const double values[6] = {static_cast<double>(stock->lastDrawPath),
                                  dexelDrawCost(*stock),
                                  stock->gpuMsPerMillion,
                                  static_cast<double>(stock->gpuCostTag),
                                  columnPixelSize(*stock, view),
                                  dexelScreenExtent(*stock, view.modelView, view.projection, view.viewport)};
        // Writes at most six values. A shorter array gets the first ones, and anything beyond the
        // sixth place in a longer one is left as it was.
        for (int i = 0; i < std::min(count, 6); ++i)
            out[i] = values[i];
        return true;
    });
}

VELMO_API void tp_dexel_surface_cache_invalidate(DexelStock* stock)
{
    cGuardVoid([&] {
        // Zero marks the pixel cache as stale, the same reset that switching the certificates
        // uses.
        if (stock)
            stock->cacheFrame = 0;
    });
}

} // extern "C"
