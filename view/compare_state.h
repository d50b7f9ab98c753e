// The attached GPU stock and the compare settings of a toolpath view.
#pragma once

#include <cstdint>
#include <vector>

#include "gpu/dexel/compare/compare_style.h"

struct DexelStock;

// The offscreen image of the compare meshes and the key of the frame it shows.
struct CompareMeshTarget {
    std::uint32_t framebuffer = 0; // GL names, 0 until first use
    std::uint32_t colorTexture = 0;
    std::uint32_t depthTexture = 0;
    std::uint32_t program = 0; // upsampling program
    int width = 0;
    int height = 0;
    std::vector<float> key; // empty: no image
};

struct ViewCompare {
    DexelStock* dexel = nullptr; // the host's stock; the view never frees it
    std::int32_t mode = 0;       // 0: compare meshes coloured by the view; 1: the stock coloured
    velmo::CompareStyle style;
    bool interactiveCamera = false;
    bool targetUploaded = false;
    std::vector<std::uint64_t> compareTargetKey; // what the last target upload was made from
    CompareMeshTarget meshTarget;
};
