#include "view/compare_target.h"

#include <cstring>
#include <vector>

#include "gpu/dexel/dexel_stock.h"
#include "gpu/gl/gl_limits.h"

namespace velmo {

void refreshStockCompareTarget(ToolpathView& view)
{
    ViewCompare& compare = view.compare;
    DexelStock* stock = compare.dexel;
    if (stock == nullptr)
        return;
    stock->compareActive = 0;
    if (compare.mode != 1 || !stockCompareSupported())
        return;

    // Serials, not addresses: a mesh cleared and added again, or a stock destroyed and created
    // again, may stand at the old address and must still upload.
    std::vector<std::uint64_t> key{stock->serial};
    std::vector<const MachineMesh*> meshes;
    for (const MachineMesh& mesh : view.machines.machineMeshes) {
        if (!mesh.compare || mesh.vertices.size() <= 2)
            continue;
        meshes.push_back(&mesh);
        key.push_back(mesh.serial);
        key.push_back(mesh.vertices.size());
        for (float v : mesh.compareTransform) {
            std::uint32_t bits = 0;
            std::memcpy(&bits, &v, sizeof bits);
            key.push_back(bits);
        }
    }
    if (meshes.empty()) {
        compare.compareTargetKey.clear();
        compare.targetUploaded = false;
        return;
    }
    if (key != compare.compareTargetKey) {
        std::size_t triangles = 0;
        for (const MachineMesh* mesh : meshes)
            triangles += mesh->vertices.size() / 3;
        std::vector<float> list;
        list.reserve(triangles * 9);
        for (const MachineMesh* mesh : meshes) {
            const float* t = mesh->compareTransform;
            const std::size_t complete = mesh->vertices.size() / 3 * 3;
            for (std::size_t i = 0; i < complete; ++i) {
                const float* s = mesh->vertices[i].position;
                // Stored (x, y, z) is the machine point (x, -z, y); the row-major transform places it.
                const float p[3] = {s[0], -s[2], s[1]};
                for (int row = 0; row < 3; ++row)
                    list.push_back(t[4 * row] * p[0] + t[4 * row + 1] * p[1] + t[4 * row + 2] * p[2] +
                                   t[4 * row + 3]);
            }
        }
        // A failed upload is not tried again until the key changes.
        compare.targetUploaded = dexelUploadTarget(*stock, list.data(), list.size() / 9);
        compare.compareTargetKey = std::move(key);
    }
    const CompareStyle& style = compare.style;
    if (!compare.targetUploaded || !compareStyleUsable(style.tolerance, style.coarse))
        return;
    stock->compareActive = 1;
    stock->stockTolerance = style.tolerance;
    stock->stockCoarse = style.coarse;
    stock->stockShown = style.shownBands;
    std::memcpy(stock->stockBands, style.bandColors, sizeof stock->stockBands);
}

} // namespace velmo
