// Chunked surface extraction: the stock's triangles binned into 8 x 8 x 8 chunks by centroid,
// with only changed chunks (and neighbours whose smooth normals may change) rebuilt.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <set>
#include <unordered_map>
#include <unordered_set>

#include "mesh_engine/mesh_engine.h"
#include "mesh_engine/vec3.h"

namespace velmo::mesh {

// Sorts the stock mesh's triangles into chunks, compares each chunk with its stored list and
// rebuilds vertices where triangles or shared corners changed. Corners are matched by exact
// coordinates, through this hash and a fixed corner and triangle order, so the same surface
// compares equal however it was extracted. Rebuilt vertices are six floats, position then normal,
// and ids whose floats changed collect in the engine's dirty list. The render functions flatten
// the chunks into one buffer, which the size call fills and the copy call reads, so size must come
// first.
uint64_t positionHash(const Vec3& p)
{
    uint64_t h = 0;
    for (double c : p) {
        if (c == 0)
            c = 0.0; // -0 hashes as +0, as they compare equal
        uint64_t bits;
        std::memcpy(&bits, &c, sizeof bits);
        h ^= bits;
        h *= 0x9e3779b97f4a7c15ull;
        // Multiplication carries bits only upward, and round doubles have zero low bits; folding
        // the high half down lets the low bits of the hash vary too.
        h ^= h >> 32;
    }
    return h;
}

namespace {

struct PositionHasher {
    size_t operator()(const Vec3& p) const { return static_cast<size_t>(positionHash(p)); }
};

// What one triangle adds to a corner's smooth normal: its unit normal, weighted by its angle at
// that corner in radians.
struct NormalContribution {
    Vec3 normal;
    double angle;
};

using TriangleList = std::vector<ChunkTriangle>;
using PositionSet = std::unordered_set<Vec3, PositionHasher>;

bool cornerLess(const Vec3& a, const Vec3& b)
{
    if (a[0] != b[0])
        return a[0] < b[0];
    if (a[1] != b[1])
        return a[1] < b[1];
    return a[2] < b[2];
}

// Lexicographic over the three corners. Sorting and both set differences must use this same order.
bool chunkTriangleLess(const ChunkTriangle& a, const ChunkTriangle& b)
{
    for (int i = 0; i < 3; ++i) {
        if (cornerLess(a.corners[i], b.corners[i]))
            return true;
        if (cornerLess(b.corners[i], a.corners[i]))
            return false;
    }
    return false;
}

// Compares position by position, so both lists must already be sorted. Coordinates are compared
// with ==, so -0 equals +0, as in the hash.
bool chunkTrianglesDiffer(const TriangleList& a, const TriangleList& b)
{
    if (a.size() != b.size())
        return true;
    for (size_t i = 0; i < a.size(); ++i)
        for (int c = 0; c < 3; ++c)
            for (int k = 0; k < 3; ++k)
                if (!(a[i].corners[c][k] == b[i].corners[c][k]))
                    return true;
    return false;
}

// Returns 1 to 512, with x varying fastest: cells (2, 0, 7) give 1 + 2 + 0 + 448 = 451.
uint64_t chunkIdOf(const ChunkTriangle& t, const ChunkGrid& grid)
{
    uint64_t index[3];
    for (int a = 0; a < 3; ++a) {
        const double c = (t.corners[0][a] + t.corners[1][a] + t.corners[2][a]) / 3.0;
        const double v = (c - grid.min[a]) / grid.size[a] * 8.0;
        // The negated test also sends NaN to cell 0, as when a grid of zero size gives 0 / 0.
        // Values from 7 up, including a centroid on the grid's maximum (v = 8), stay in the last
        // cell.
        index[a] = !(v >= 0) ? 0 : v >= 7 ? 7 : static_cast<uint64_t>(v);
    }
    return 1 + index[0] + 8 * index[1] + 64 * index[2];
}

void addCorners(const ChunkTriangle& t, PositionSet& set)
{
    for (const Vec3& c : t.corners)
        set.insert(c);
}

} // namespace

void engineRebuildChunks(MeshEngine& e, bool force)
{
    if (e.surfaceChanged) {
        const SolidMesh mesh = e.stock.toMesh();
        const size_t triangleCount = mesh.triangles.size() / 3;
        e.extractedTriangles += triangleCount;

        std::map<uint64_t, TriangleList> fresh;
        for (size_t t = 0; t < triangleCount; ++t) {
            ChunkTriangle tri;
            for (int c = 0; c < 3; ++c) {
                const double* p = &mesh.positions[3 * mesh.triangles[3 * t + c]];
                tri.corners[c] = {p[0], p[1], p[2]};
            }
            // Start each triangle at its smallest corner: (B, C, A) becomes (A, B, C). Rotating
            // rather than sorting the corners keeps the winding, and with it the direction of the
            // normal.
            int first = 0;
            for (int c = 1; c < 3; ++c)
                if (cornerLess(tri.corners[c], tri.corners[first]))
                    first = c;
            std::rotate(tri.corners.begin(), tri.corners.begin() + first, tri.corners.end());
            fresh[chunkIdOf(tri, e.chunkGrid)].push_back(tri);
        }
        for (auto& [id, list] : fresh)
            std::sort(list.begin(), list.end(), chunkTriangleLess);

        std::set<uint64_t> changed;
        // Corners of triangles that were removed or added; only there can a smooth normal change.
        PositionSet touched;
        for (const auto& [id, stored] : e.chunks) {
            auto it = fresh.find(id);
            if (it == fresh.end()) {
                // A chunk that lost all its triangles keeps an empty entry, so without this test
                // it would count as changed on every later extraction.
                if (!stored.triangles.empty()) {
                    changed.insert(id);
                    for (const ChunkTriangle& t : stored.triangles)
                        addCorners(t, touched);
                }
            } else if (chunkTrianglesDiffer(stored.triangles, it->second)) {
                changed.insert(id);
                TriangleList removed;
                std::set_difference(stored.triangles.begin(), stored.triangles.end(), it->second.begin(),
                                    it->second.end(), std::back_inserter(removed), chunkTriangleLess);
                for (const ChunkTriangle& t : removed)
                    addCorners(t, touched);
            }
        }
        // The first pass collected what disappeared; this one collects what is new, including
        // chunks with no stored entry yet.
        for (const auto& [id, list] : fresh) {
            auto it = e.chunks.find(id);
            if (it == e.chunks.end()) {
                changed.insert(id);
                for (const ChunkTriangle& t : list)
                    addCorners(t, touched);
            } else if (chunkTrianglesDiffer(it->second.triangles, list)) {
                changed.insert(id);
                TriangleList added;
                std::set_difference(list.begin(), list.end(), it->second.triangles.begin(),
                                    it->second.triangles.end(), std::back_inserter(added), chunkTriangleLess);
                for (const ChunkTriangle& t : added)
                    addCorners(t, touched);
            }
        }
        // An unchanged chunk that shares a corner with a removed or added triangle needs new
        // normals. Its own corners are not added to the touched set, so the rebuild spreads no
        // further.
        for (const auto& [id, list] : fresh) {
            if (changed.count(id))
                continue;
            const bool near = std::any_of(list.begin(), list.end(), [&](const ChunkTriangle& t) {
                return touched.count(t.corners[0]) || touched.count(t.corners[1]) || touched.count(t.corners[2]);
            });
            if (near)
                changed.insert(id);
        }

        // Normal contributions only for the positions of chunks being rebuilt.
        std::unordered_map<Vec3, std::vector<NormalContribution>, PositionHasher> normals;
        for (uint64_t id : changed) {
            auto it = fresh.find(id);
            if (it == fresh.end())
                continue;
            for (const ChunkTriangle& t : it->second)
                for (const Vec3& c : t.corners)
                    normals.try_emplace(c);
        }
        // Goes over all chunks, not just the changed ones: a corner on a chunk border also takes
        // normals from triangles across it.
        for (const auto& [id, list] : fresh)
            for (const ChunkTriangle& t : list) {
                std::vector<NormalContribution>* slots[3];
                bool any = false;
                for (int c = 0; c < 3; ++c) {
                    auto it = normals.find(t.corners[c]);
                    slots[c] = it == normals.end() ? nullptr : &it->second;
                    any = any || slots[c];
                }
                if (!any)
                    continue;
                Vec3 n = cross(sub(t.corners[1], t.corners[0]), sub(t.corners[2], t.corners[0]));
                const double len = norm(n);
                // Triangles without area have no direction and would divide by zero.
                if (!(len > 0))
                    continue;
                n = {n[0] / len, n[1] / len, n[2] / len};
                for (int c = 0; c < 3; ++c) {
                    if (!slots[c])
                        continue;
                    const Vec3 e1 = sub(t.corners[(c + 1) % 3], t.corners[c]);
                    const Vec3 e2 = sub(t.corners[(c + 2) % 3], t.corners[c]);
                    const double lengths = norm(e1) * norm(e2);
                    // Weighting by angle makes the normal independent of how a flat face is split:
                    // two triangles meeting a corner at 45 degrees each weigh as much as one at
                    // 90. The clamp keeps rounding from pushing the cosine outside the domain of
                    // acos.
                    const double angle = lengths == 0 ? 0.0
                                                      : std::acos(std::clamp(dot(e1, e2) / lengths, -1.0, 1.0));
                    slots[c]->push_back({n, angle});
                }
            }

        // Must follow the normals pass, since it moves the triangle lists out of the fresh map.
        for (uint64_t id : changed) {
            SurfaceChunk& chunk = e.chunks[id];
            const std::vector<float> old = std::move(chunk.vertices);
            auto it = fresh.find(id);
            chunk.triangles = it == fresh.end() ? TriangleList{} : std::move(it->second);
            std::vector<float> buffer;
            buffer.reserve(chunk.triangles.size() * 18);
            for (const ChunkTriangle& t : chunk.triangles) {
                Vec3 nf = cross(sub(t.corners[1], t.corners[0]), sub(t.corners[2], t.corners[0]));
                const double len = norm(nf);
                // A triangle without area still emits three vertices, with an arbitrary upward
                // normal.
                nf = len > 0 ? Vec3{nf[0] / len, nf[1] / len, nf[2] / len} : Vec3{0, 0, 1};
                for (const Vec3& c : t.corners) {
                    Vec3 sum{0, 0, 0};
                    auto nit = normals.find(c);
                    // Only normals within 45 degrees of this face (cosine 0.7071) are blended:
                    // faces meeting at 30 degrees shade smoothly, while a 90 degree edge stays
                    // sharp.
                    if (nit != normals.end())
                        for (const NormalContribution& k : nit->second)
                            if (dot(k.normal, nf) >= 0.7071067811865476)
                                for (int a = 0; a < 3; ++a)
                                    sum[a] += k.angle * k.normal[a];
                    const double s = norm(sum);
                    const Vec3 vn = s > 0 ? Vec3{sum[0] / s, sum[1] / s, sum[2] / s} : nf;
                    for (double v : {c[0], c[1], c[2], vn[0], vn[1], vn[2]})
                        buffer.push_back(static_cast<float>(v));
                }
            }
            e.rebuiltVertices += buffer.size() / 6;
            // A chunk rebuilt only for its normals may come out identical, and is then not
            // reported.
            bool differs = buffer.size() != old.size();
            for (size_t i = 0; !differs && i < buffer.size(); ++i)
                differs = !(buffer[i] == old[i]);
            chunk.vertices = std::move(buffer);
            if (differs)
                e.dirtyChunks.push_back(id);
        }
        // Cleared last, so an extraction that throws is due again on the next call.
        e.surfaceChanged = 0;
    }
    if (e.fullRefresh || force) {
        // Reports every id, even those without an entry. Id 0 is included although chunkIdOf never
        // returns it.
        for (uint64_t id = 0; id <= 512; ++id)
            e.dirtyChunks.push_back(id);
        e.fullRefresh = 0;
    }
    // Ids pile up over calls, and a full refresh repeats those already listed.
    std::sort(e.dirtyChunks.begin(), e.dirtyChunks.end());
    e.dirtyChunks.erase(std::unique(e.dirtyChunks.begin(), e.dirtyChunks.end()), e.dirtyChunks.end());
}

size_t chunkVertexCount(const MeshEngine& e, uint64_t id)
{
    auto it = e.chunks.find(id);
    return it == e.chunks.end() ? 0 : it->second.vertices.size() / 6;
}

namespace {

// Capacity counts vertices, not floats. An empty source accepts a null destination.
void copyVertices(const std::vector<float>& source, float* destination, size_t capacity, const char* message)
{
    const size_t count = source.size() / 6;
    if (count == 0)
        return;
    if (!destination || capacity < count)
        fail(message);
    std::copy(source.begin(), source.end(), destination);
}

} // namespace

// Copies the state of the last rebuild without starting one; an unknown id leaves the destination
// untouched.
void engineChunkCopy(MeshEngine& e, uint64_t id, float* destination, size_t capacity)
{
    auto it = e.chunks.find(id);
    if (it != e.chunks.end())
        copyVertices(it->second.vertices, destination, capacity, kMsgChunkBufferSmall);
}

void engineRenderSize(MeshEngine& e, size_t* vertexCount)
{
    engineRebuildChunks(e, false);
    size_t total = 0;
    for (const auto& [id, chunk] : e.chunks)
        total += chunk.vertices.size();
    std::vector<float> buffer;
    buffer.reserve(total);
    for (const auto& [id, chunk] : e.chunks)
        buffer.insert(buffer.end(), chunk.vertices.begin(), chunk.vertices.end());
    e.renderBuffer = std::move(buffer);
    if (vertexCount)
        *vertexCount = e.renderBuffer.size() / 6;
}

// Copies the snapshot taken by the last engineRenderSize, so the count it returned still fits even
// if the stock was cut since.
void engineRenderCopy(MeshEngine& e, float* destination, size_t capacity)
{
    copyVertices(e.renderBuffer, destination, capacity, kMsgRenderBufferSmall);
}

} // namespace velmo::mesh
