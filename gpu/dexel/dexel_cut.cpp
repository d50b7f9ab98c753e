/*
 * Applies straight cutter sweeps to the stock at once, either for a plain cutter or for a chain of
 * linked profiles. Each sweep is clipped to the neighbourhood of the grid, turned into a rectangle
 * of columns, noted as changed, applied to the side grids if they are ready, and then dispatched
 * to a compute kernel over that rectangle. Queued cuts are caught up first, so an immediate cut
 * lands on top of them. A sweep that misses the grid is a success that cuts nothing. The profile
 * table is validated when it is set, and the chain walks rely on that.
 */
#include <algorithm>
#include <cmath>
#include <cstring>

#include "gpu/dexel/dexel_stock.h"
#include "gpu/gl/gl_entries.h"
#include "gpu/programs/shader_manager.h"
#include "gpu/programs/shader_texts.h"

namespace velmo {
namespace {

// Squares of values up to this limit reach 1e30, which a float can still hold.
constexpr double largestValue = 1e15;

bool sane(float v)
{
    return std::isfinite(v) && std::fabs(v) <= largestValue;
}

// A straight tool-tip path clipped, in x and y, to the tip positions from which the cutter can
// reach a column centre: a placement outside that box touches no column, so the cut is unchanged,
// and the kernels never see a sweep whose length swamps the float arithmetic.
struct Sweep {
    // Travel order is kept: a is where the clipped path begins and b where it ends.
    float a[3];
    float b[3];
};

// Narrows the path parameter t from [0, 1] against the x and y limits in turn. low and high are
// the cutter's reach relative to its tip. With a grid from 0 to 100, pitch 1 and reach -5 to 5,
// the tip may lie from -6 to 106; a path from x = -206 to 194 then keeps t from 0.5 to 0.78. On a
// miss, out is not written.
bool clipSweep(const DexelGrid& g, const float start[3], const float end[3], const double low[2],
               const double high[2], Sweep& out)
{
    double t0 = 0.0;
    double t1 = 1.0;
    for (int k = 0; k < 2; ++k) {
        const double margin = g.pitch;
        const double lo = g.origin[k] - high[k] - margin;
        const double hi = g.maximum[k] - low[k] + margin;
        const double p = start[k];
        const double d = static_cast<double>(end[k]) - p;
        // Without movement on this axis there is nothing to divide by: the path is either outside
        // for its whole length or not limited here. A pure plunge takes this branch twice and
        // keeps its full length.
        if (d == 0.0) {
            if (p < lo || p > hi)
                return false;
            continue;
        }
        double ta = (lo - p) / d;
        double tb = (hi - p) / d;
        // Travel towards lower coordinates meets the high limit first.
        if (ta > tb)
            std::swap(ta, tb);
        t0 = std::max(t0, ta);
        t1 = std::min(t1, tb);
    }
    // Equal values are kept: the path then touches the box in a single point.
    if (!(t0 <= t1))
        return false;
    // Z follows the same t, so a ramp keeps its slope. An end that was not clipped is copied as
    // given, which avoids a rounding error from p + d * t.
    for (int k = 0; k < 3; ++k) {
        const double p = start[k];
        const double d = static_cast<double>(end[k]) - p;
        out.a[k] = t0 == 0.0 ? start[k] : static_cast<float>(p + d * t0);
        out.b[k] = t1 == 1.0 ? end[k] : static_cast<float>(p + d * t1);
    }
    return true;
}

// Inclusive column range of a box along one axis; false when the box lies beside the grid.
bool cellRange(double lo, double hi, double origin, double maximum, double pitch, int n, int& first, int& last)
{
    // A box that just touches the edge of the grid still counts as on it.
    if (origin > hi || lo > maximum)
        return false;
    // Clamped while still a double, because converting an out-of-range value to int is undefined.
    // With origin 0, pitch 0.5 and n = 10, the value 2.2 gives cell 4, -3 gives 0 and 5 gives 9.
    auto cell = [&](double v) {
        double c = std::floor((v - origin) / pitch);
        c = std::min(c, static_cast<double>(n - 1));
        c = std::max(c, 0.0);
        return static_cast<int>(c);
    };
    first = cell(lo);
    last = cell(hi);
    return true;
}

// Both ends are inclusive, so a side has x1 - x0 + 1 columns and a single column has x0 == x1.
struct Region {
    int x0, y0, x1, y1;
};

// The rectangle around the whole sweep; for a diagonal path it also holds columns the cutter does
// not reach. After a false result r may be partly filled and must not be used.
bool sweepRegion(const DexelGrid& g, const Sweep& s, const double low[2], const double high[2], Region& r)
{
    const double lox = std::min(s.a[0], s.b[0]) + low[0];
    const double hix = std::max(s.a[0], s.b[0]) + high[0];
    const double loy = std::min(s.a[1], s.b[1]) + low[1];
    const double hiy = std::max(s.a[1], s.b[1]) + high[1];
    return cellRange(lox, hix, g.origin[0], g.maximum[0], g.pitch, g.nx, r.x0, r.x1) &&
           cellRange(loy, hiy, g.origin[1], g.maximum[1], g.pitch, g.ny, r.y0, r.y1);
}

// Runs before the region is known, so even a sweep that misses the grid invalidates the last
// trace. Surface probes are refused while traceValid is 0.
void markImmediateCut(DexelStock& s)
{
    dexelMarkGridChanged(s);
    // Nothing yet: the cut notes its region once it knows it.
    dexelNoteChangedColumns(s, 0, 0, -1, -1);
    s.traceValid = 0;
    ++s.surfaceGeneration;
}

// The uniform calls write to the program in use, so both callers run this after dexelBindGrid.
void setRegion(GLuint program, const Region& r, const Sweep& sweep)
{
    glApi.uniform3i(glApi.getUniformLocation(program, "regionMin"), r.x0, r.y0, 0);
    glApi.uniform3i(glApi.getUniformLocation(program, "regionSize"), r.x1 - r.x0 + 1, r.y1 - r.y0 + 1, 1);
    glApi.uniform3f(glApi.getUniformLocation(program, "startPoint"), sweep.a[0], sweep.a[1], sweep.a[2]);
    glApi.uniform3f(glApi.getUniformLocation(program, "endPoint"), sweep.b[0], sweep.b[1], sweep.b[2]);
}

// Multiplied in 64 bits: 70,000 by 70,000 columns would not fit in 32. The result also reports
// errors raised by the uniform and binding calls before it, since the error state is read only
// here.
bool dispatchRegion(const Region& r)
{
    const std::uint64_t cells = static_cast<std::uint64_t>(r.x1 - r.x0 + 1) *
                                static_cast<std::uint64_t>(r.y1 - r.y0 + 1);
    glApi.dispatchCompute(static_cast<GLuint>((cells + 255) / 256), 1, 1);
    glApi.memoryBarrier(GL_SHADER_STORAGE_BARRIER_BIT);
    glApi.useProgram(0);
    return !glErrorPending();
}

// The profiles of the chain that starts at p, p first; a validated table has no cycle.
int profileChain(const DexelStock& s, int p, int chain[profileChainLimit])
{
    const int count = static_cast<int>(s.profileRecords.size() / profileFloats);
    int n = 0;
    while (p >= 0 && p < count && n < profileChainLimit) {
        chain[n++] = p;
        // The word holds the link plus one above its low four bits. The word 37 is 2 * 16 + 5, so
        // it links to profile 1; a word below 16 gives -1 and ends the chain.
        p = (static_cast<int>(s.profileRecords[static_cast<std::size_t>(p) * profileFloats + 3]) >> 4) - 1;
    }
    return n;
}

// Cuts with profile p alone. The column region, however, comes from profileReach, which covers the
// whole chain from p, so it can be wider than this profile needs.
bool cutOneProfile(DexelStock& s, const float start[3], const float end[3], int p, const float axis[3])
{
    markImmediateCut(s);
    double low[3];
    double high[3];
    double horizontal = 0.0;
    profileReach(s, p, axis, low, high, horizontal);
    Sweep sweep;
    Region region;
    if (!clipSweep(s.grid, start, end, low, high, sweep) || !sweepRegion(s.grid, sweep, low, high, region))
        return true;
    dexelNoteChangedColumns(s, region.x0, region.y0, region.x1, region.y1);

    // Here the height range is taken from this profile only, not from the chain. An upright axis
    // (az = 1) gives exactly head[0] to head[1]; a level one (az = 0) gives head[2] to either side
    // of the tip.
    const float* head = &s.profileRecords[static_cast<std::size_t>(p) * profileFloats];
    const double az = axis[2];
    const double across = std::sqrt(std::max(0.0, 1.0 - az * az)) * head[2];
    const double zLow = std::min(az * head[1], az * head[0]) - across;
    const double zHigh = std::max(az * head[1], az * head[0]) + across;
    const double zMin = std::min(sweep.a[2], sweep.b[2]) + zLow;
    const double zMax = std::max(sweep.a[2], sweep.b[2]) + zHigh;

    if (s.sideGridsReady) {
        CutRecord record;
        // Same layout as the record in dexelCut: the two path ends, then the kind, which is 2 for
        // a profile where a plain cutter has 0 or 1. The profile index follows at entry 9 and the
        // axis at entries 10 to 12.
        const float entries[16] = {sweep.a[0], sweep.a[1], sweep.a[2], sweep.b[0], sweep.b[1],
                                   sweep.b[2], 2.0f,       0.0f,       0.0f,       static_cast<float>(p),
                                   axis[0],    axis[1],    axis[2],    0.0f,       0.0f,
                                   0.0f};
        std::memcpy(record.entries, entries, sizeof entries);
        for (int k = 0; k < 2; ++k) {
            record.boxMin[k] = static_cast<float>(std::min(sweep.a[k], sweep.b[k]) + low[k]);
            record.boxMax[k] = static_cast<float>(std::max(sweep.a[k], sweep.b[k]) + high[k]);
        }
        record.boxMin[2] = static_cast<float>(zMin);
        record.boxMax[2] = static_cast<float>(zMax);
        if (!dexelCutSideGrids(s, &record, 1))
            return false;
    }

    if (!s.profileCutProgram)
        s.profileCutProgram = GlProgram(compileShaderProgram(profileCutSource, GL_COMPUTE_SHADER, nullptr));
    if (!s.profileCutProgram)
        return false;
    auto uniform2f = gl::lookup<PFNGLUNIFORM2FPROC>("glUniform2f");
    if (!uniform2f)
        return false;
    const GLuint program = s.profileCutProgram.get();
    dexelBindGrid(s, program);
    glApi.bindBufferBase(GL_UNIFORM_BUFFER, 0, s.profileBuffer.get());
    setRegion(program, region, sweep);
    glApi.uniform3f(glApi.getUniformLocation(program, "toolAxis"), axis[0], axis[1], axis[2]);
    uniform2f(glApi.getUniformLocation(program, "zRange"), static_cast<float>(zMin), static_cast<float>(zMax));
    glApi.uniform1i(glApi.getUniformLocation(program, "profile"), p);
    // Grown a little so that the float distance in the kernel never drops a column the search
    // would reach.
    glApi.uniform1f(glApi.getUniformLocation(program, "horizontalReach"),
                    static_cast<float>(horizontal * (1.0 + 1e-5) + 1e-4 * s.grid.pitch));
    return dispatchRegion(region);
}

} // namespace

// Gives callers the clipped ends without the file's own Sweep type. The outputs are written only
// when the path survives.
bool dexelClipSweep(const DexelGrid& g, const float start[3], const float end[3], const double low[2],
                    const double high[2], float clippedStart[3], float clippedEnd[3])
{
    Sweep sweep;
    if (!clipSweep(g, start, end, low, high, sweep))
        return false;
    for (int k = 0; k < 3; ++k) {
        clippedStart[k] = sweep.a[k];
        clippedEnd[k] = sweep.b[k];
    }
    return true;
}

// Merges the height ranges and radii of the chain into one cylinder about the axis and boxes it
// along x, y and z. For the upright axis, heights 0 to 30 and radius 5, the box is (-5, -5, 0) to
// (5, 5, 30) and horizontal is 5. An empty chain gives zeros.
void profileReach(const DexelStock& s, int p, const float axis[3], double low[3], double high[3], double& horizontal)
{
    int chain[profileChainLimit];
    const int n = profileChain(s, p, chain);
    double z0 = 0.0;
    double z1 = 0.0;
    double rho = 0.0;
    for (int i = 0; i < n; ++i) {
        const float* head = &s.profileRecords[static_cast<std::size_t>(chain[i]) * profileFloats];
        z0 = i == 0 ? head[0] : std::min<double>(z0, head[0]);
        z1 = i == 0 ? head[1] : std::max<double>(z1, head[1]);
        rho = i == 0 ? head[2] : std::max<double>(rho, head[2]);
    }
    for (int k = 0; k < 3; ++k) {
        const double u = axis[k];
        // The axis is only nearly of unit length, so 1 - u * u can fall just below zero; the max
        // keeps the root defined.
        const double across = std::sqrt(std::max(0.0, 1.0 - u * u)) * rho;
        low[k] = std::min(u * z1, u * z0) - across;
        high[k] = std::max(u * z1, u * z0) + across;
    }
    // The farthest sideways distance from the tip: the longer end of the tilted axis seen from
    // above, plus the radius.
    horizontal = std::sqrt(static_cast<double>(axis[0]) * axis[0] + static_cast<double>(axis[1]) * axis[1]) *
                     std::max(std::fabs(z1), std::fabs(z0)) +
                 rho;
}

// Replaces the table only after every record, every link and the upload have passed, so a refusal
// leaves profileRecords and profileGeneration as they were. A count of zero empties the table
// without an upload.
bool dexelSetProfiles(DexelStock& s, const float* records, std::uint64_t count)
{
    if ((!records && count > 0) || count > maxCutterProfiles)
        return false;
    const int n = static_cast<int>(count);
    for (int p = 0; p < n; ++p) {
        const float* r = records + static_cast<std::size_t>(p) * profileFloats;
        for (int k = 0; k < profileFloats; ++k)
            if (!sane(r[k]))
                return false;
        // The control word is compared as a float before it becomes an integer, so a huge word
        // cannot wrap into a valid-looking link.
        const float word = r[3];
        if (!(r[1] > r[0]) || !(r[2] > 0.0f) || !(word >= 0.0f) || !(word < 16.0f * static_cast<float>(n + 1)))
            return false;
        // The low four bits must be 1 to 5 and the link must point into the table. With n = 3, the
        // word 50 is 3 * 16 + 2 and links to profile 2, while 48 fails because its low bits are 0.
        const int w = static_cast<int>(word);
        if ((w & 15) < 1 || (w & 15) > 5 || (w >> 4) - 1 >= n)
            return false;
    }
    // A link chain that comes back to a profile would cut the same sweeps over and over.
    for (int p = 0; p < n; ++p) {
        // Cleared for each starting profile: two chains may share a tail, and only a walk that
        // meets its own path again is refused.
        bool seen[maxCutterProfiles] = {};
        for (int q = p; q >= 0;
             q = (static_cast<int>(records[static_cast<std::size_t>(q) * profileFloats + 3]) >> 4) - 1) {
            if (seen[q])
                return false;
            seen[q] = true;
        }
    }
    std::vector<float> copy(records, records + static_cast<std::size_t>(n) * profileFloats);
    if (n > 0) {
        drainGlErrors();
        glApi.bindBuffer(GL_UNIFORM_BUFFER, s.profileBuffer.get());
        glApi.bufferSubData(GL_UNIFORM_BUFFER, 0, static_cast<GLsizeiptr>(copy.size() * sizeof(float)), copy.data());
        glApi.bindBuffer(GL_UNIFORM_BUFFER, 0);
        if (glErrorPending())
            return false;
    }
    s.profileRecords = std::move(copy);
    // Certificates carry this generation as a stamp and are rebuilt once it differs.
    ++s.profileGeneration;
    return true;
}

bool dexelCut(DexelStock& s, const float start[3], const float end[3], int kind, float diameter, float length)
{
    drainGlErrors();
    // The largest budget applies the whole queue, so this cut comes after every queued one.
    if (!dexelCatchUp(s, ~std::uint64_t{0}))
        return false;
    markImmediateCut(s);
    const float r = diameter / 2.0f;
    const double low[2] = {-static_cast<double>(r), -static_cast<double>(r)};
    const double high[2] = {r, r};
    Sweep sweep;
    Region region;
    if (!clipSweep(s.grid, start, end, low, high, sweep) || !sweepRegion(s.grid, sweep, low, high, region))
        return true;
    dexelNoteChangedColumns(s, region.x0, region.y0, region.x1, region.y1);

    if (s.sideGridsReady) {
        CutRecord record;
        const float entries[16] = {
            sweep.a[0], sweep.a[1], sweep.a[2], sweep.b[0], sweep.b[1], sweep.b[2], static_cast<float>(kind),
            r,          length,     0.0f,       0.0f,       0.0f,       1.0f,       0.0f,
            0.0f,       0.0f};
        std::memcpy(record.entries, entries, sizeof entries);
        // The tip is the lowest point of the cutter: the box grows by the radius in x and y, but
        // in z only upwards, by the length.
        for (int k = 0; k < 3; ++k) {
            record.boxMin[k] = std::min(sweep.a[k], sweep.b[k]) - (k < 2 ? r : 0.0f);
            record.boxMax[k] = std::max(sweep.a[k], sweep.b[k]) + (k < 2 ? r : length);
        }
        if (!dexelCutSideGrids(s, &record, 1))
            return false;
    }

    const GLuint program = s.cutProgram.get();
    dexelBindGrid(s, program);
    setRegion(program, region, sweep);
    glApi.uniform1i(glApi.getUniformLocation(program, "cutterKind"), kind);
    glApi.uniform1f(glApi.getUniformLocation(program, "radius"), r);
    glApi.uniform1f(glApi.getUniformLocation(program, "cutterLength"), length);
    return dispatchRegion(region);
}

// Each profile of the chain gets its own dispatch over the same path, and the first failure stops
// the rest.
bool dexelCutProfile(DexelStock& s, const float start[3], const float end[3], int profile, const float axis[3])
{
    drainGlErrors();
    if (!dexelCatchUp(s, ~std::uint64_t{0}))
        return false;
    // The deepest linked profile first, the named one last.
    int chain[profileChainLimit];
    const int n = profileChain(s, profile, chain);
    for (int i = n - 1; i >= 0; --i)
        if (!cutOneProfile(s, start, end, chain[i], axis))
            return false;
    return true;
}

} // namespace velmo
