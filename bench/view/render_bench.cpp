// tp_render against path size on the software rasteriser, with the vertices each frame uploads:
// an unchanged frame uploads nothing, a playback step only the partly played segments.
#include <benchmark/benchmark.h>

#include <GL/gl.h>

#include <cmath>
#include <memory>
#include <vector>

#include "testing/gl_fixture.h"
#include "view/toolpath_view.h"
#include "view/frame_render.h"

namespace {

constexpr int kSize = 256;

// A zigzag raster of n segments filling a 100 x 100 square, feed and rapid moves alternating by row.
ToolpathView* makeView(std::int64_t n)
{
    std::vector<SegmentCoords> segments(static_cast<std::size_t>(n));
    std::vector<std::uint32_t> colors(segments.size());
    std::vector<std::uint32_t> ids(segments.size());
    const std::int64_t perRow = 1000;
    const double step = 100.0 / perRow;
    const double rows = static_cast<double>((n + perRow - 1) / perRow);
    for (std::int64_t i = 0; i < n; ++i) {
        const std::int64_t row = i / perRow;
        const std::int64_t col = i % perRow;
        const double y = -50.0 + 100.0 * row / rows;
        const double x0 = -50.0 + (row % 2 == 0 ? col : perRow - col) * step;
        const double x1 = x0 + (row % 2 == 0 ? step : -step);
        const float z = static_cast<float>(std::sin(0.01 * static_cast<double>(i)));
        segments[i] = {{static_cast<float>(x0), static_cast<float>(y), z},
                       {static_cast<float>(x1), static_cast<float>(y), z}};
        colors[i] = row % 7 == 0 ? 0xEF6A67FFu : 0x58C780FFu;
        ids[i] = static_cast<std::uint32_t>(row + 1);
    }
    ToolpathView* view = tp_create();
    tp_set_segments(view, segments.data(), colors.data(), ids.data(), segments.size());
    return view;
}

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
    tp_render(view, kSize, kSize, 20.0f, 50.0f, 0.0f, 120.0f, 0.0f, 0.0f, 0.0f);
    glFinish();
}

void reportUploads(benchmark::State& state, const velmo::ViewUploadCounters& before)
{
    const auto& now = velmo::viewUploadCounters;
    const double frames = static_cast<double>(state.iterations());
    state.counters["path_vertices_per_frame"] = static_cast<double>(now.pathVertices - before.pathVertices) / frames;
    state.counters["partial_vertices_per_frame"] =
        static_cast<double>(now.partialVertices - before.partialVertices) / frames;
}

// Nothing changed since the last frame: the path buffer is drawn as it is.
void BM_RenderUnchanged(benchmark::State& state)
{
    if (!context().gl.valid()) {
        state.SkipWithError("no GL context");
        return;
    }
    ToolpathView* view = makeView(state.range(0));
    render(view); // first frame uploads
    const velmo::ViewUploadCounters before = velmo::viewUploadCounters;
    for (auto _ : state)
        render(view);
    reportUploads(state, before);
    tp_destroy(view);
}
BENCHMARK(BM_RenderUnchanged)->Arg(100000)->Arg(1000000)->Unit(benchmark::kMillisecond);

// Every frame after a recolour: the whole drawn list goes up again.
void BM_RenderAfterRecolour(benchmark::State& state)
{
    if (!context().gl.valid()) {
        state.SkipWithError("no GL context");
        return;
    }
    ToolpathView* view = makeView(state.range(0));
    render(view);
    const velmo::ViewUploadCounters before = velmo::viewUploadCounters;
    for (auto _ : state) {
        view->drawn.pathVerticesDirty = true;
        render(view);
    }
    reportUploads(state, before);
    tp_destroy(view);
}
BENCHMARK(BM_RenderAfterRecolour)->Arg(100000)->Arg(1000000)->Unit(benchmark::kMillisecond);

// Playback: each step moves the played range by one segment and replaces its partial piece, as the
// playback rebuild leaves them.
void BM_RenderPlaybackStep(benchmark::State& state)
{
    if (!context().gl.valid()) {
        state.SkipWithError("no GL context");
        return;
    }
    ToolpathView* view = makeView(state.range(0));
    view->styles.playbackOn = true;
    view->styles.playbackMode = 1;
    view->drawn.ghostFirst = 0;
    view->drawn.ghostEnd = static_cast<std::uint64_t>(state.range(0));
    render(view);
    const velmo::ViewUploadCounters before = velmo::viewUploadCounters;
    std::uint64_t played = static_cast<std::uint64_t>(state.range(0)) / 2;
    for (auto _ : state) {
        ++played;
        view->drawn.playedFirst = 0;
        view->drawn.playedEnd = played;
        PathVertex a = view->path.pathVertices[2 * played];
        PathVertex b = view->path.pathVertices[2 * played + 1];
        b.x = 0.5f * (a.x + b.x);
        view->drawn.playbackPartials = {a, b};
        view->drawn.playbackPartialsDirty = true;
        render(view);
    }
    reportUploads(state, before);
    tp_destroy(view);
}
BENCHMARK(BM_RenderPlaybackStep)->Arg(100000)->Arg(1000000)->Unit(benchmark::kMillisecond);

} // namespace
