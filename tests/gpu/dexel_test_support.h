// Helpers shared by the dexel stock tests: a stock in the fixture's context and whole-grid read-back.
#pragma once

#include <algorithm>
#include <initializer_list>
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

// One straight motion record of a program (14 floats): tip from (x0, y0, z0) to (x1, y1, z1), a
// cutter of the given kind, diameter and length, cutting, tool axis along +Z.
inline std::vector<float> motionRecord(float x0, float y0, float z0, float x1, float y1, float z1, float kind = 0.0f,
                                       float diameter = 2.0f, float length = 10.0f, float cuts = 1.0f)
{
    return {x0, y0, z0, x1, y1, z1, diameter, length, kind, cuts, 0.0f, 0.0f, 1.0f, 0.0f};
}

// Records or profiles one after the other.
inline std::vector<float> joined(std::initializer_list<std::vector<float>> parts)
{
    std::vector<float> whole;
    for (const auto& p : parts)
        whole.insert(whole.end(), p.begin(), p.end());
    return whole;
}

// A flat cutter of radius r as a profile: one straight side piece up to length, linked to profile
// `link` when that is not 0.
inline std::vector<float> cylinderProfile(float r, float length, int link = 0)
{
    std::vector<float> p(24, 0.0f);
    p[1] = length;
    p[2] = r;
    p[3] = static_cast<float>(1 + 16 * link);
    const float side[4] = {length, 0.0f, r, 0.0f};
    std::copy(side, side + 4, p.begin() + 4);
    return p;
}

// A ball of radius r on a shank reaching length above the tip: an arc piece up to the ball's
// centre, then a straight piece of constant radius.
inline std::vector<float> ballProfile(float r, float length, int link = 0)
{
    std::vector<float> p(24, 0.0f);
    p[1] = length;
    p[2] = r;
    p[3] = static_cast<float>(2 + 16 * link);
    const float arc[4] = {r, 0.0f, r, r};
    const float shank[4] = {length, 0.0f, r, 0.0f};
    std::copy(arc, arc + 4, p.begin() + 4);
    std::copy(shank, shank + 4, p.begin() + 8);
    return p;
}

// A stock made in the fixture's GL context after it and destroyed before it, in a frame of the size
// the fixture gives.
class DexelStockTest : public GlTest {
protected:
    DexelStockTest(int width, int height)
    {
        frameWidth = width;
        frameHeight = height;
    }
    void SetUp() override
    {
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

// The stock tests that read the grid back rather than a frame: a 16 x 16 frame is enough.
class DexelTest : public DexelStockTest {
protected:
    DexelTest() : DexelStockTest(16, 16) {}
};

} // namespace velmo::test
