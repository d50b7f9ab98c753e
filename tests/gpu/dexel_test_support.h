// Helpers shared by the dexel stock tests: a stock in the fixture's context and whole-grid read-back.
#pragma once

#include <vector>

#include "gpu/dexel/dexel_stock.h"
#include "testing/gl_fixture.h"
#include "velmo_toolpath.h"

namespace velmo::test {

struct GridCopy {
    std::vector<float> spans;
    std::vector<std::uint32_t> counts;
    std::int32_t status = -1;
    bool ok = false;
};

inline GridCopy readGrid(DexelStock* stock)
{
    GridCopy g;
    const std::size_t cells = static_cast<std::size_t>(stock->grid.nx) * static_cast<std::size_t>(stock->grid.ny);
    g.spans.assign(cells * 16, 0.0f);
    g.counts.assign(cells, 0);
    g.ok = tp_dexel_read(stock, g.spans.data(), g.counts.data(), cells, &g.status) == 1;
    return g;
}

// Only the spans in use of each column count.
inline bool sameColumns(const GridCopy& a, const std::vector<float>& spans, const std::vector<std::uint32_t>& counts,
                        std::size_t* firstDifference = nullptr)
{
    if (a.counts.size() != counts.size())
        return false;
    for (std::size_t i = 0; i < counts.size(); ++i) {
        bool same = a.counts[i] == counts[i];
        for (std::uint32_t k = 0; same && k < 2 * counts[i]; ++k)
            same = a.spans[i * 16 + k] == spans[i * 16 + k];
        if (!same) {
            if (firstDifference)
                *firstDifference = i;
            return false;
        }
    }
    return true;
}

inline std::uint32_t softFaults(DexelStock* stock)
{
    std::uint32_t n = ~0u;
    tp_dexel_soft_faults(stock, &n);
    return n;
}

class DexelTest : public GlTest {
protected:
    void SetUp() override
    {
        frameWidth = 16;
        frameHeight = 16;
        GlTest::SetUp();
        if (HasFatalFailure())
            return;
        stock = tp_dexel_create();
        ASSERT_NE(stock, nullptr) << tp_dexel_error();
    }
    void TearDown() override
    {
        if (gl)
            gl->makeCurrent();
        tp_dexel_destroy(stock);
        GlTest::TearDown();
    }

    bool initialize(float x0, float y0, float z0, float x1, float y1, float z1, float pitch)
    {
        const float min[3] = {x0, y0, z0};
        const float max[3] = {x1, y1, z1};
        return tp_dexel_initialize(stock, min, max, pitch) == 1;
    }

    DexelStock* stock = nullptr;
};

} // namespace velmo::test
