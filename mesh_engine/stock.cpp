// Stock load, snapshots and volume.
#include <algorithm>
#include <cmath>
#include <utility>

#include "mesh_engine/mesh_engine.h"

namespace velmo::mesh {

// Replaces the stock and resets what belonged to the old one. A failure before the height grid is
// built leaves the engine as it was. On success the program is dropped too, so engineAdvance
// changes nothing until engineSetProgram is called again.
void engineSetStock(MeshEngine& e, const double* positions, size_t vertexCount, const uint64_t* triangles,
                    size_t triangleCount, const uint64_t* faceIds, double facetTolerance)
{
    // The first test is written as a negation so that NaN is refused too.
    if (!(facetTolerance > 0) || !std::isfinite(facetTolerance) || (vertexCount != 0 && !positions) ||
        (triangleCount != 0 && !triangles) || !hostArrayFits(vertexCount, 3 * sizeof(double)) ||
        !hostArrayFits(triangleCount, 3 * sizeof(uint64_t)))
        fail(kMsgInvalidStock);
    SolidMesh mesh;
    if (vertexCount)
        mesh.positions.assign(positions, positions + 3 * vertexCount);
    if (triangleCount)
        mesh.triangles.assign(triangles, triangles + 3 * triangleCount);
    if (faceIds && triangleCount)
        mesh.faceIds.assign(faceIds, faceIds + triangleCount);

    Solid solid = Solid::fromMesh(mesh);
    if (solid.status() != 0)
        fail(kMsgSolidFailed);

    // The height grid of the new stock is the last thing that can fail; the old stock and grid stay
    // aside until it is built.
    HeightGrid oldGrid;
    // heightGridBuild is given only the engine, so the new stock has to be in place first. After
    // the swaps, solid and oldGrid hold the old pair, ready to be swapped back.
    std::swap(oldGrid, e.heightGrid);
    std::swap(e.stock, solid);
    try {
        heightGridBuild(e);
    } catch (...) {
        std::swap(e.stock, solid);
        std::swap(oldGrid, e.heightGrid);
        throw;
    }

    e.facetTolerance = facetTolerance;
    e.surfaceChanged = 1;
    e.chunks.clear();
    e.dirtyChunks.clear();
    e.fullRefresh = 1;
    e.extractedTriangles = 0;
    e.rebuiltVertices = 0;
    if (!e.stock.isEmpty()) {
        const SolidBox box = e.stock.boundingBox();
        e.chunkGrid.min = box.min;
        for (int a = 0; a < 3; ++a) {
            const double extent = box.max[a] - box.min[a];
            // Keeps the size above zero on an axis where the stock is flat; a box from -10 to 30
            // gives 40.
            e.chunkGrid.size[a] = extent < 1e-9 ? 1e-9 : extent;
        }
    }
    e.cancelRequested.exchange(0);
    e.skippedSweeps = 0;
    e.booleanCount = 0;
    e.sweepCount = 0;
    e.chainOpen = 0;
    e.program.clear();
    e.recordIndex = 0;
    e.cursor = 0;
    e.advanced = 0;
    e.slicePending = 0;
    e.cutters.clear();
}

// Must come before engineSnapshotCopy: the mesh built here is kept in the engine, so the copy
// matches these counts even if the stock is cut in between.
void engineSnapshotSize(MeshEngine& e, size_t* vertexCount, size_t* triangleCount)
{
    if (!vertexCount || !triangleCount)
        fail(kMsgCheckpointMismatch);
    // The copy a host gets must load back anywhere, so it is a valid solid in doubles, not merely
    // the exact stock rounded.
    StockSnapshot snap;
    if (!e.stock.toValidMesh(snap.mesh))
        fail(kMsgSolidFailed);
    // Reached only on success; a failed call keeps the earlier snapshot.
    e.snapshot = std::move(snap);
    *vertexCount = e.snapshot.mesh.positions.size() / 3;
    *triangleCount = e.snapshot.mesh.triangles.size() / 3;
}

void engineSnapshotCopy(MeshEngine& e, double* positions, size_t vertexCount, uint64_t* triangles,
                        size_t triangleCount, uint64_t* faceIds)
{
    const SolidMesh& m = e.snapshot.mesh;
    // The counts must equal the snapshot's exactly, because the copies below write all of it.
    if (vertexCount != m.positions.size() / 3 || triangleCount != m.triangles.size() / 3 ||
        (vertexCount != 0 && !positions) || (triangleCount != 0 && (!triangles || !faceIds)))
        fail(kMsgCheckpointMismatch);
    std::copy(m.positions.begin(), m.positions.end(), positions);
    std::copy(m.triangles.begin(), m.triangles.end(), triangles);
    // Without face ids each triangle's own index serves: triangle 5 gets 5.
    for (size_t i = 0; i < triangleCount; ++i)
        faceIds[i] = m.faceIds.empty() ? i : m.faceIds[i];
}

double engineVolume(MeshEngine& e)
{
    // Solid::volume answers 0 for a failed solid, so the failure has to be raised here.
    if (e.stock.status() != 0)
        fail(kMsgSolidFailed);
    return e.stock.volume();
}

} // namespace velmo::mesh
