// Tri-dexel side grids: columns along X and along Y over the stock box, filled with the main grid,
// carved with it and cut by every sweep that cuts it, through per-tile lists of the sweeps.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <utility>

#include "gpu/dexel/dexel_stock.h"
#include "gpu/gl/gl_entries.h"
#include "gpu/programs/shader_manager.h"
#include "gpu/programs/shader_texts.h"

namespace velmo {
namespace {

constexpr int tileSize = 16;
constexpr int entryVectors = 6; // four sweep entries, the box minimum and the box maximum
constexpr GLuint groupsPerDimension = 65535;

void upload(GLuint buffer, const void* data, std::size_t bytes, GLenum usage)
{
    glApi.bindBuffer(GL_SHADER_STORAGE_BUFFER, buffer);
    // An empty store is still a store: a zero-sized binding is an error.
    glApi.bufferData(GL_SHADER_STORAGE_BUFFER, static_cast<GLsizeiptr>(std::max<std::size_t>(bytes, 16)), nullptr,
                     usage);
    if (bytes > 0)
        glApi.bufferSubData(GL_SHADER_STORAGE_BUFFER, 0, static_cast<GLsizeiptr>(bytes), data);
    glApi.bindBuffer(GL_SHADER_STORAGE_BUFFER, 0);
}

// groups work groups laid out in rows of at most 65535; the kernels fold the two indices back into
// one and skip what lies past groupCount.
void dispatchFolded(GLuint program, std::uint64_t groups)
{
    glApi.uniform1i(glApi.getUniformLocation(program, "groupCount"), static_cast<GLint>(groups));
    const GLuint x = static_cast<GLuint>(std::min<std::uint64_t>(groups, groupsPerDimension));
    const GLuint y = static_cast<GLuint>((groups + groupsPerDimension - 1) / groupsPerDimension);
    if (groups > 0)
        glApi.dispatchCompute(x, y, 1);
}

// The tile index of a box bound along one side axis: the cell clamped to the grid, as a double
// before it becomes an integer, so that a bound far outside never wraps.
int boundTile(double bound, double low, float pitch, int size)
{
    const double cell = std::clamp(std::floor((bound - low) / pitch), 0.0, static_cast<double>(size - 1));
    return static_cast<int>(cell) / tileSize;
}

bool compileOnce(GlProgram& program, const char* text)
{
    if (!program)
        program = GlProgram(compileShaderProgram(text, GL_COMPUTE_SHADER, nullptr));
    return static_cast<bool>(program);
}

// The side cut for these records: a variant without the profile solver, or without it and the arc
// solver, when no record needs them (they are costly even where unused); the full program when a
// variant cannot be built. Unknown kinds and NaN flags keep the full solvers.
GLuint sideCutFor(DexelStock& s, const CutRecord* records, std::size_t count)
{
    bool profiles = false;
    bool arcs = false;
    for (std::size_t i = 0; i < count; ++i) {
        profiles = profiles || !(records[i].entries[6] < 2.0f);
        arcs = arcs || !(records[i].entries[9] <= 0.5f);
    }
    if (profiles)
        return s.sideCutProgram.get();
    const int lean = arcs ? 0 : 1;
    if (!s.sideCutLean[lean] && !s.sideCutLeanFailed[lean]) {
        std::string text = sideCutText;
        text.insert(text.find('\n') + 1,
                    arcs ? "#define DEXEL_NO_PROFILE\n" : "#define DEXEL_NO_PROFILE\n#define DEXEL_NO_ARC\n");
        s.sideCutLean[lean] = GlProgram(compileShaderProgram(text.c_str(), GL_COMPUTE_SHADER, nullptr));
        s.sideCutLeanFailed[lean] = s.sideCutLean[lean] ? 0 : 1;
    }
    return s.sideCutLean[lean] ? s.sideCutLean[lean].get() : s.sideCutProgram.get();
}

// The cell range of a box bound pair along one main grid axis, widened by two cells beyond the one
// that the tile-top pass reads so that float rounding there cannot reach outside it; the whole axis
// when a bound is not finite.
void boundCells(double lo, double hi, double origin, float pitch, int size, int& first, int& last)
{
    if (!std::isfinite(lo) || !std::isfinite(hi)) {
        first = 0;
        last = size - 1;
        return;
    }
    const double top = static_cast<double>(size - 1);
    first = static_cast<int>(std::clamp(std::floor((std::min(lo, hi) - origin) / pitch) - 2.0, 0.0, top));
    last = static_cast<int>(std::clamp(std::floor((std::max(lo, hi) - origin) / pitch) + 2.0, 0.0, top));
}

} // namespace

void dexelFreeSideGrids(DexelStock& s)
{
    for (SideGrid& side : s.sideGrids)
        side = SideGrid{};
    s.sideGridsReady = 0;
}

void dexelBindSideGrid(const DexelStock& s, const SideGrid& side, GLuint program)
{
    glApi.useProgram(program);
    glApi.bindBufferBase(GL_SHADER_STORAGE_BUFFER, 0, side.spans.get());
    glApi.bindBufferBase(GL_SHADER_STORAGE_BUFFER, 1, side.counts.get());
    glApi.bindBufferBase(GL_SHADER_STORAGE_BUFFER, 2, s.statusBuffer.get());
    glApi.uniform3i(glApi.getUniformLocation(program, "dims"), side.width, side.height, 1);
    glApi.uniform3f(glApi.getUniformLocation(program, "origin"), side.min[0], side.min[1], side.min[2]);
    glApi.uniform3f(glApi.getUniformLocation(program, "maximum"), side.max[0], side.max[1], side.max[2]);
    glApi.uniform1f(glApi.getUniformLocation(program, "pitch"), s.grid.pitch);
}

bool dexelSetUpSideGrids(DexelStock& s)
{
    dexelFreeSideGrids(s);
    if (!s.triDexel)
        return true;
    const DexelGrid& g = s.grid;
    SideGrid made[2];
    for (int a = 0; a < 2; ++a) {
        const int axes[3] = {(a + 1) % 3, (a + 2) % 3, a};
        const double width = std::ceil((static_cast<double>(g.maximum[axes[0]]) - g.origin[axes[0]]) / g.pitch);
        const double height = std::ceil((static_cast<double>(g.maximum[axes[1]]) - g.origin[axes[1]]) / g.pitch);
        if (!(width >= 1.0 && height >= 1.0 && width * height <= static_cast<double>(maxDexelColumns)))
            return false;
        SideGrid& side = made[a];
        side.width = static_cast<std::int32_t>(width);
        side.height = static_cast<std::int32_t>(height);
        for (int k = 0; k < 3; ++k) {
            side.min[k] = g.origin[axes[k]];
            side.max[k] = g.maximum[axes[k]];
        }
    }
    drainGlErrors();
    const GLuint fill = s.fillProgram.get();
    glApi.useProgram(fill);
    for (int a = 0; a < 2; ++a) {
        SideGrid& side = made[a];
        const std::size_t cells = static_cast<std::size_t>(side.width) * static_cast<std::size_t>(side.height);
        side.spans = GlBuffer::create();
        side.counts = GlBuffer::create();
        glApi.bindBuffer(GL_SHADER_STORAGE_BUFFER, side.spans.get());
        glApi.bufferData(GL_SHADER_STORAGE_BUFFER, static_cast<GLsizeiptr>(cells * 64), nullptr, GL_DYNAMIC_COPY);
        glApi.bindBuffer(GL_SHADER_STORAGE_BUFFER, side.counts.get());
        glApi.bufferData(GL_SHADER_STORAGE_BUFFER, static_cast<GLsizeiptr>(cells * 4), nullptr, GL_DYNAMIC_COPY);
        glApi.bindBuffer(GL_SHADER_STORAGE_BUFFER, 0);
        glApi.uniform1i(glApi.getUniformLocation(fill, "cells"), static_cast<GLint>(cells));
        glApi.uniform3f(glApi.getUniformLocation(fill, "height"), side.min[2], side.max[2], 0.0f);
        glApi.bindBufferBase(GL_SHADER_STORAGE_BUFFER, 0, side.spans.get());
        glApi.bindBufferBase(GL_SHADER_STORAGE_BUFFER, 1, side.counts.get());
        glApi.dispatchCompute(static_cast<GLuint>((cells + 255) / 256), 1, 1);
    }
    glApi.memoryBarrier(GL_SHADER_STORAGE_BARRIER_BIT);
    glApi.bindBufferBase(GL_SHADER_STORAGE_BUFFER, 0, 0);
    glApi.bindBufferBase(GL_SHADER_STORAGE_BUFFER, 1, 0);
    glApi.useProgram(0);
    if (glErrorPending())
        return false;
    s.sideGrids[0] = std::move(made[0]);
    s.sideGrids[1] = std::move(made[1]);
    s.sideGridsReady = 1;
    return true;
}

void sideTileLists(const SideGrid& side, int axis, float pitch, const CutRecord* records, std::size_t count,
                   std::vector<std::uint32_t>& tiles, std::vector<std::uint32_t>& list)
{
    tiles.clear();
    list.clear();
    const int tilesU = (side.width + tileSize - 1) / tileSize;
    const int tilesV = (side.height + tileSize - 1) / tileSize;
    const int axes[2] = {(axis + 1) % 3, (axis + 2) % 3};
    const int sizes[2] = {side.width, side.height};
    // Per record its inclusive tile range in u and v, or first > last when it covers none.
    std::vector<int> ranges(count * 4);
    std::vector<std::uint32_t> perTile(static_cast<std::size_t>(tilesU) * static_cast<std::size_t>(tilesV), 0);
    for (std::size_t i = 0; i < count; ++i) {
        const CutRecord& r = records[i];
        int* range = &ranges[i * 4];
        bool covers = true;
        for (int k = 0; k < 2; ++k) {
            const double lo = r.boxMin[axes[k]];
            const double hi = r.boxMax[axes[k]];
            // A NaN bound fails both tests and covers nothing.
            if (!(side.min[k] <= hi && lo <= side.max[k])) {
                covers = false;
                break;
            }
            range[k] = boundTile(lo, side.min[k], pitch, sizes[k]);
            range[2 + k] = boundTile(hi, side.min[k], pitch, sizes[k]);
        }
        if (!covers) {
            range[0] = 1;
            range[2] = 0;
            continue;
        }
        for (int v = range[1]; v <= range[3]; ++v)
            for (int u = range[0]; u <= range[2]; ++u)
                ++perTile[static_cast<std::size_t>(v) * static_cast<std::size_t>(tilesU) +
                          static_cast<std::size_t>(u)];
    }
    std::vector<std::uint32_t> next(perTile.size(), 0);
    std::uint32_t offset = 0;
    for (std::size_t t = 0; t < perTile.size(); ++t) {
        next[t] = offset;
        if (perTile[t] == 0)
            continue;
        const std::uint32_t entry[4] = {static_cast<std::uint32_t>(t % static_cast<std::size_t>(tilesU)),
                                        static_cast<std::uint32_t>(t / static_cast<std::size_t>(tilesU)), offset,
                                        perTile[t]};
        tiles.insert(tiles.end(), entry, entry + 4);
        offset += perTile[t];
    }
    list.resize(offset);
    for (std::size_t i = 0; i < count; ++i) {
        const int* range = &ranges[i * 4];
        for (int v = range[1]; v <= range[3] && range[0] <= range[2]; ++v)
            for (int u = range[0]; u <= range[2]; ++u)
                list[next[static_cast<std::size_t>(v) * static_cast<std::size_t>(tilesU) +
                          static_cast<std::size_t>(u)]++] = static_cast<std::uint32_t>(i);
    }
}

bool dexelCutSideGrids(DexelStock& s, const CutRecord* records, std::size_t count)
{
    if (!s.sideGridsReady || count == 0)
        return true;
    // Without its programs the stock goes on with the main grid alone.
    if (!compileOnce(s.sideCutProgram, sideCutText.c_str()) ||
        !compileOnce(s.tileTopProgram, std::string(glsl::cut::tileTops).c_str())) {
        dexelFreeSideGrids(s);
        return true;
    }

    // Everything the host prepares comes first, so that running out of memory changes nothing.
    std::vector<float> entries(count * entryVectors * 4);
    for (std::size_t i = 0; i < count; ++i) {
        float* e = &entries[i * entryVectors * 4];
        std::memcpy(e, records[i].entries, sizeof records[i].entries);
        for (int k = 0; k < 3; ++k) {
            e[16 + k] = records[i].boxMin[k];
            e[20 + k] = records[i].boxMax[k];
        }
        e[19] = 0.0f;
        e[23] = 0.0f;
    }
    std::vector<std::uint32_t> tiles[2];
    std::vector<std::uint32_t> lists[2];
    for (int a = 0; a < 2; ++a)
        sideTileLists(s.sideGrids[a], a, s.grid.pitch, records, count, tiles[a], lists[a]);

    drainGlErrors();
    for (GlBuffer* buffer : {&s.sideEntryBuffer, &s.sideTileBuffer, &s.sideListBuffer, &s.tileTopBuffer})
        if (!*buffer)
            *buffer = GlBuffer::create();
    upload(s.sideEntryBuffer.get(), entries.data(), entries.size() * sizeof(float), GL_STREAM_DRAW);

    // The highest material of every 16 x 16 tile of the main grid, then per sweep the highest
    // material near its box: side columns above that cannot lose anything to it.
    const DexelGrid& g = s.grid;
    const std::uint64_t mainTiles = static_cast<std::uint64_t>((g.nx + tileSize - 1) / tileSize) *
                                    static_cast<std::uint64_t>((g.ny + tileSize - 1) / tileSize);
    upload(s.tileTopBuffer.get(), nullptr, mainTiles * sizeof(float), GL_DYNAMIC_COPY);
    int region[4] = {g.nx, g.ny, -1, -1}; // first and last cells in x and y
    for (std::size_t i = 0; i < count; ++i) {
        int cells[4];
        boundCells(records[i].boxMin[0], records[i].boxMax[0], g.origin[0], g.pitch, g.nx, cells[0], cells[2]);
        boundCells(records[i].boxMin[1], records[i].boxMax[1], g.origin[1], g.pitch, g.ny, cells[1], cells[3]);
        for (int k = 0; k < 2; ++k) {
            region[k] = std::min(region[k], cells[k]);
            region[2 + k] = std::max(region[2 + k], cells[2 + k]);
        }
    }
    const int tileOrigin[2] = {region[0] / tileSize, region[1] / tileSize};
    const int tileRow = region[2] / tileSize - tileOrigin[0] + 1;
    const std::uint64_t regionTiles = static_cast<std::uint64_t>(tileRow) *
                                      static_cast<std::uint64_t>(region[3] / tileSize - tileOrigin[1] + 1);
    const GLuint tops = s.tileTopProgram.get();
    dexelBindGrid(s, tops);
    glApi.bindBufferBase(GL_SHADER_STORAGE_BUFFER, 4, s.sideEntryBuffer.get());
    glApi.bindBufferBase(GL_SHADER_STORAGE_BUFFER, 5, s.tileTopBuffer.get());
    glApi.uniform1i(glApi.getUniformLocation(tops, "sweeps"), static_cast<GLint>(count));
    glApi.uniform1i(glApi.getUniformLocation(tops, "mode"), 0);
    glApi.uniform1i(glApi.getUniformLocation(tops, "tileX0"), tileOrigin[0]);
    glApi.uniform1i(glApi.getUniformLocation(tops, "tileY0"), tileOrigin[1]);
    glApi.uniform1i(glApi.getUniformLocation(tops, "tileRow"), tileRow);
    dispatchFolded(tops, regionTiles);
    glApi.memoryBarrier(GL_SHADER_STORAGE_BARRIER_BIT);
    glApi.uniform1i(glApi.getUniformLocation(tops, "mode"), 1);
    dispatchFolded(tops, (count + 255) / 256);
    glApi.memoryBarrier(GL_SHADER_STORAGE_BARRIER_BIT);

    const GLuint cut = sideCutFor(s, records, count);
    for (int a = 0; a < 2; ++a) {
        if (tiles[a].empty())
            continue;
        upload(s.sideTileBuffer.get(), tiles[a].data(), tiles[a].size() * sizeof(std::uint32_t), GL_STREAM_DRAW);
        upload(s.sideListBuffer.get(), lists[a].data(), lists[a].size() * sizeof(std::uint32_t), GL_STREAM_DRAW);
        dexelBindSideGrid(s, s.sideGrids[a], cut);
        glApi.uniform1i(glApi.getUniformLocation(cut, "columnAxis"), a);
        glApi.bindBufferBase(GL_SHADER_STORAGE_BUFFER, 4, s.sideEntryBuffer.get());
        glApi.bindBufferBase(GL_SHADER_STORAGE_BUFFER, 5, s.sideTileBuffer.get());
        glApi.bindBufferBase(GL_SHADER_STORAGE_BUFFER, 6, s.sideListBuffer.get());
        glApi.bindBufferBase(GL_UNIFORM_BUFFER, 0, s.profileBuffer.get());
        dispatchFolded(cut, tiles[a].size() / 4);
        glApi.memoryBarrier(GL_SHADER_STORAGE_BARRIER_BIT);
    }
    for (GLuint binding : {4u, 5u, 6u})
        glApi.bindBufferBase(GL_SHADER_STORAGE_BUFFER, binding, 0);
    glApi.useProgram(0);
    return !glErrorPending();
}

} // namespace velmo
