// The view's compare-mesh pass on the software rasteriser: a still frame that composites the kept
// image against the same frame without compare meshes, and a frame that renders the image again.
#include <benchmark/benchmark.h>

#include <GL/gl.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "testing/gl_fixture.h"
#include "velmo_toolpath.h"

namespace {

constexpr int kSize = 512;
constexpr float kIdentity[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};

struct Scene {
    velmo::test::HeadlessGl gl{kSize, kSize};
    ToolpathView* view = tp_create();
    DexelStock* stock = nullptr;

    Scene()
    {
        stock = tp_dexel_create();
        const float min[3] = {-50, -50, -20};
        const float max[3] = {50, 50, 0};
        tp_dexel_initialize(stock, min, max, 0.5f);
        tp_attach_dexel(view, stock);
        // A wavy sheet of 20000 triangles just below the stock top, seen from above at an angle.
        std::vector<MeshInputVertex> v;
        const int n = 100;
        auto at = [](int i, int j) {
            const float x = -50.0f + static_cast<float>(i);
            const float y = -50.0f + static_cast<float>(j);
            return MeshInputVertex{x, y, -1.0f + 0.5f * std::sin(0.2f * x) * std::cos(0.2f * y), 0, 0, 1};
        };
        for (int j = 0; j < n; ++j) {
            for (int i = 0; i < n; ++i)
                v.insert(v.end(),
                         {at(i, j), at(i + 1, j), at(i + 1, j + 1), at(i, j), at(i + 1, j + 1), at(i, j + 1)});
        }
        tp_add_machine_mesh(view, v.data(), v.size(), 0x808080ffu);
        tp_set_machine_compare(view, 0, kIdentity);
        tp_set_compare_style(view, 0.05f, 0.5f, nullptr, 31, 1.0f);
    }
    void render()
    {
        tp_render(view, kSize, kSize, 30.0f, 40.0f, 0.0f, 160.0f, 0.0f, 0.0f, 0.0f);
        glFinish();
    }
};

Scene& scene()
{
    static Scene s;
    return s;
}

void BM_CompareStillFrame(benchmark::State& state)
{
    Scene& s = scene();
    tp_set_machine_compare(s.view, 0, state.range(0) ? kIdentity : nullptr);
    s.render();
    for (auto _ : state)
        s.render();
    state.SetLabel(state.range(0) ? "compare mesh composited" : "mesh drawn plainly");
    tp_set_machine_compare(s.view, 0, kIdentity);
}
BENCHMARK(BM_CompareStillFrame)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_CompareRenderAgain(benchmark::State& state)
{
    Scene& s = scene();
    float moved[16];
    std::copy(kIdentity, kIdentity + 16, moved);
    tp_set_interactive_camera(s.view, static_cast<int>(state.range(0)));
    for (auto _ : state) {
        moved[3] = moved[3] == 0.0f ? 0.001f : 0.0f; // a moved transform renders the image again
        tp_set_machine_compare(s.view, 0, moved);
        s.render();
    }
    state.SetLabel(state.range(0) ? "interactive: 0.35 size, one strip" : "full size, eight strips");
    tp_set_interactive_camera(s.view, 0);
    tp_set_machine_compare(s.view, 0, kIdentity);
}
BENCHMARK(BM_CompareRenderAgain)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace
