// Feeds triangle meshes to the triangle-solid engine's stock import: closed solids (boxes, tetrahedra,
// octahedra, several at once, touching or overlapping) at any scale and offset, bent by a few edits
// (moved, merged or nudged vertices, flipped, dropped or repeated triangles, indices out of range), with
// any face ids and facet tolerance. A refused mesh leaves the engine as it was; an accepted one has a
// finite volume, a snapshot that loads back with the same volume, and surface chunks of finite floats.
#include <fuzzer/FuzzedDataProvider.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <vector>

#include "velmo_mesh_engine.h"

namespace {

struct Soup {
    std::vector<double> positions;
    std::vector<uint64_t> triangles;
};

void addShape(Soup& s, int kind, double scale, const double offset[3])
{
    static const double boxPoints[] = {0, 0, 0, 1, 0, 0, 1, 1, 0, 0, 1, 0, 0, 0, 1, 1, 0, 1, 1, 1, 1, 0, 1, 1};
    static const uint64_t boxTriangles[] = {0, 2, 1, 0, 3, 2, 4, 5, 6, 4, 6, 7, 0, 1, 5, 0, 5, 4,
                                            1, 2, 6, 1, 6, 5, 2, 3, 7, 2, 7, 6, 3, 0, 4, 3, 4, 7};
    static const double tetraPoints[] = {0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0, 1};
    static const uint64_t tetraTriangles[] = {0, 2, 1, 0, 1, 3, 1, 2, 3, 0, 3, 2};
    static const double octaPoints[] = {1, 0, 0, -1, 0, 0, 0, 1, 0, 0, -1, 0, 0, 0, 1, 0, 0, -1};
    static const uint64_t octaTriangles[] = {0, 2, 4, 2, 1, 4, 1, 3, 4, 3, 0, 4, 2, 0, 5, 1, 2, 5, 3, 1, 5, 0, 3, 5};
    const double* points = boxPoints;
    const uint64_t* triangles = boxTriangles;
    std::size_t pointCount = 8, triangleCount = 12;
    if (kind == 1) {
        points = tetraPoints;
        triangles = tetraTriangles;
        pointCount = 4;
        triangleCount = 4;
    } else if (kind == 2) {
        points = octaPoints;
        triangles = octaTriangles;
        pointCount = 6;
        triangleCount = 8;
    }
    const uint64_t first = s.positions.size() / 3;
    for (std::size_t i = 0; i < 3 * pointCount; ++i)
        s.positions.push_back(points[i] * scale + offset[i % 3]);
    for (std::size_t i = 0; i < 3 * triangleCount; ++i)
        s.triangles.push_back(first + triangles[i]);
}

// The largest magnitude of a coordinate the import takes: the surface leaves the engine as floats, so
// corners beyond the float range are refused.
constexpr double kMaxCoordinate = std::numeric_limits<float>::max();

// A length: mostly a modest value, sometimes a power of ten from 1e-300 to 1e38, any finite double held
// within kMaxCoordinate, any finite double at all (beyond it the import refuses), or rarely no number at
// all (which the import refuses too).
double length(FuzzedDataProvider& in)
{
    switch (in.ConsumeIntegralInRange<int>(0, 15)) {
    case 15: {
        const double notFinite[] = {HUGE_VAL, -HUGE_VAL, std::nan("")};
        return notFinite[in.ConsumeIntegralInRange<int>(0, 2)];
    }
    case 14:
        return in.ConsumeFloatingPoint<double>();
    case 0: {
        const double raw = in.ConsumeFloatingPoint<double>();
        return std::isfinite(raw) ? std::clamp(raw, -kMaxCoordinate, kMaxCoordinate) : raw;
    }
    case 1:
    case 2:
        return in.ConsumeFloatingPointInRange<double>(-1.0, 1.0) *
               std::pow(10.0, in.ConsumeIntegralInRange<int>(-300, 38));
    default:
        return in.ConsumeFloatingPointInRange<double>(-50.0, 50.0);
    }
}

void edit(FuzzedDataProvider& in, Soup& s)
{
    const std::size_t points = s.positions.size() / 3;
    const std::size_t triangles = s.triangles.size() / 3;
    if (points == 0 || triangles == 0)
        return;
    const std::size_t p = in.ConsumeIntegralInRange<std::size_t>(0, points - 1);
    const std::size_t q = in.ConsumeIntegralInRange<std::size_t>(0, points - 1);
    const std::size_t t = in.ConsumeIntegralInRange<std::size_t>(0, triangles - 1);
    const int axis = in.ConsumeIntegralInRange<int>(0, 2);
    switch (in.ConsumeIntegralInRange<int>(0, 6)) {
    case 0: // a vertex moved anywhere on one axis
        s.positions[3 * p + axis] = length(in);
        break;
    case 1: // one vertex merged onto another
        std::copy_n(&s.positions[3 * q], 3, &s.positions[3 * p]);
        break;
    case 2: // a vertex nudged by a rounding step or so
        s.positions[3 * p + axis] = std::nextafter(s.positions[3 * p + axis],
                                                   in.ConsumeBool() ? HUGE_VAL : -HUGE_VAL);
        break;
    case 3: // a triangle flipped
        std::swap(s.triangles[3 * t + 1], s.triangles[3 * t + 2]);
        break;
    case 4: // a triangle dropped
        s.triangles.erase(s.triangles.begin() + static_cast<std::ptrdiff_t>(3 * t),
                          s.triangles.begin() + static_cast<std::ptrdiff_t>(3 * t + 3));
        break;
    case 5: // a triangle repeated
        for (int k = 0; k < 3; ++k)
            s.triangles.push_back(s.triangles[3 * t + static_cast<std::size_t>(k)]);
        break;
    default: // an index pointed elsewhere, perhaps past the vertices
        s.triangles[3 * t + static_cast<std::size_t>(axis)] = in.ConsumeIntegralInRange<uint64_t>(0, points + 2);
        break;
    }
}

bool finiteFloats(const std::vector<float>& v)
{
    return std::all_of(v.begin(), v.end(), [](float x) { return std::isfinite(x); });
}

bool sameVolume(double a, double b)
{
    return std::fabs(a - b) <= 1e-6 * std::max({std::fabs(a), std::fabs(b), 1.0});
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // One engine for the whole run: a refused stock must leave the one before in place.
    static MeshEngine* engine = mesh_create();
    FuzzedDataProvider in(data, size);
    Soup soup;
    const int shapes = in.ConsumeIntegralInRange<int>(1, 3);
    for (int i = 0; i < shapes; ++i) {
        const int kind = in.ConsumeIntegralInRange<int>(0, 2);
        const double scale = length(in);
        const double offset[3] = {length(in), length(in), length(in)};
        addShape(soup, kind, scale, offset);
    }
    const int edits = in.ConsumeIntegralInRange<int>(0, 6);
    for (int i = 0; i < edits; ++i)
        edit(in, soup);
    std::vector<uint64_t> faceIds;
    if (in.ConsumeBool())
        for (std::size_t i = 0; i < soup.triangles.size() / 3; ++i)
            faceIds.push_back(in.ConsumeIntegral<uint64_t>());
    const double tolerances[] = {0.1, 1e-3, 1e-6, 10.0, 1e300};
    const double tolerance = tolerances[in.ConsumeIntegralInRange<int>(0, 4)];

    const double before = mesh_volume(engine);
    const int accepted = mesh_set_stock(engine, soup.positions.data(), soup.positions.size() / 3,
                                        soup.triangles.data(), soup.triangles.size() / 3,
                                        faceIds.empty() ? nullptr : faceIds.data(), tolerance);
    const double volume = mesh_volume(engine);
    if (accepted != 1) {
        if (accepted != 0 || !(volume == before || (std::isnan(volume) && std::isnan(before))))
            __builtin_trap();
        return 0;
    }
    if (!std::isfinite(volume))
        __builtin_trap();

    // The snapshot is a valid solid in doubles: it loads back, with the same volume.
    std::size_t vertices = 0, triangles = 0;
    if (mesh_snapshot_size(engine, &vertices, &triangles) == 1) {
        std::vector<double> positions(3 * vertices);
        std::vector<uint64_t> indices(3 * triangles), ids(triangles);
        if (mesh_snapshot_copy(engine, positions.data(), vertices, indices.data(), triangles, ids.data()) != 1)
            __builtin_trap();
        MeshEngine* other = mesh_create();
        if (mesh_set_stock(other, positions.data(), vertices, indices.data(), triangles, ids.data(), tolerance) !=
                1 ||
            !sameVolume(mesh_volume(other), volume))
            __builtin_trap();
        mesh_destroy(other);
    }

    // Every surface chunk holds whole triangles of finite floats.
    std::size_t dirty = 0;
    if (mesh_chunk_count(engine, 1, &dirty) == 1) {
        for (std::size_t i = 0; i < dirty; ++i) {
            uint64_t id = 0;
            std::size_t count = 0;
            if (mesh_chunk_info(engine, i, &id, &count) != 1 || count % 3 != 0)
                __builtin_trap();
            std::vector<float> floats(6 * count);
            if (count > 0 && (mesh_chunk_copy(engine, id, floats.data(), count) != 1 || !finiteFloats(floats)))
                __builtin_trap();
        }
        mesh_chunks_ack(engine);
    }
    return 0;
}
