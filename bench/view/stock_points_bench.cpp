// Uploads of the stock point cloud: after an update of 1 % of a million points, the frame writes
// only the changed part of the point buffer (target: at most 2 % of it).
#include <benchmark/benchmark.h>

#include <GL/gl.h>

#include <random>
#include <vector>

#include "testing/gl_fixture.h"
#include "view/frame_render.h"
#include "view/toolpath_view.h"

namespace {

constexpr int kSize = 256;

struct Context {
    velmo::test::HeadlessGl gl{kSize, kSize};
};

Context& context()
{
    static Context c;
    return c;
}

void render(ToolpathView* view)
{
    tp_render(view, kSize, kSize, 20.0f, 50.0f, 0.0f, 150.0f, 50.0f, 50.0f, -50.0f);
    glFinish();
}

// Each round: 1 % of the points change, a third moved in place, a third removed, a third new.
// range(0) 0: the changed ids are spread over the whole cloud; 1: they are one run of ids, as
// the surface changes of one cut are.
void BM_StockPointUpdate(benchmark::State& state)
{
    if (!context().gl.valid()) {
        state.SkipWithError("no GL context");
        return;
    }
    const std::uint64_t n = 1000000;
    const bool local = state.range(0) == 1;
    std::vector<std::uint64_t> ids(n);
    std::vector<float> points(3 * n);
    for (std::uint64_t i = 0; i < n; ++i) {
        ids[i] = i;
        points[3 * i] = static_cast<float>(i % 100);
        points[3 * i + 1] = static_cast<float>((i / 100) % 100);
        points[3 * i + 2] = static_cast<float>(i / 10000);
    }
    ToolpathView* view = tp_create();
    tp_set_stock_surface_ids(view, ids.data(), points.data(), n, 1.0f, 0xC0C0C0FF);
    render(view);
    std::mt19937_64 rng(5);
    std::uint64_t nextId = n;
    std::uint64_t uploaded = 0;
    std::uint64_t buffered = 0;
    const std::uint64_t changes = n / 100;
    std::vector<std::uint64_t> bIds(changes);
    std::vector<float> bPts(3 * changes, 1.0f);
    std::vector<std::uint8_t> bFlags(changes);
    // One round of changes; the first grows the buffer once (the capacity rule leaves no room at
    // first), so it runs before the measured rounds.
    const auto change = [&] {
        const StockSurface& s = view->stock.surface;
        const std::uint64_t base = local ? rng() % (s.ids.size() - changes) : 0;
        for (std::uint64_t i = 0; i < changes; ++i) {
            const int kind = static_cast<int>(i % 3);
            if (kind == 2) {
                bIds[i] = nextId++;
                bFlags[i] = 1;
            } else {
                const std::uint64_t k = local ? base + i : rng() % s.ids.size();
                bIds[i] = s.ids[k];
                bFlags[i] = kind == 0 ? 1 : 0;
            }
        }
        tp_update_stock_surface(view, bIds.data(), bPts.data(), bFlags.data(), changes);
    };
    change();
    render(view);
    for (auto _ : state) {
        state.PauseTiming();
        change();
        const std::uint64_t before = velmo::viewUploadCounters.stockPointBytes;
        state.ResumeTiming();
        render(view);
        uploaded += velmo::viewUploadCounters.stockPointBytes - before;
        buffered += view->stock.surface.points.size() * sizeof(PathVertex);
    }
    state.counters["uploaded_fraction"] = static_cast<double>(uploaded) / static_cast<double>(buffered);
    tp_destroy(view);
}
BENCHMARK(BM_StockPointUpdate)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

} // namespace
