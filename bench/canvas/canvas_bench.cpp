// Recording one editor-like frame (tests/canvas/editor_scene.h) into a tarn::ui::Canvas, against
// Cairo recording the same calls into a recording surface, at 1,000, 3,000 and 10,000 shapes.
// After the usual table the program prints, per size, both times, their ratio, shapes per second
// and the canvas's heap allocations per frame (operator new calls, counted in this program).
//
//   build/out/canvas_bench     # goals: canvas at most 0.15 of Cairo's time at 3,000 shapes, and
//                              # no allocation per frame once a canvas has seen a frame that size

#include <benchmark/benchmark.h>
#include <cairo.h>

#include <cmath>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "bench/support/kept_runs.h"
#include "tests/canvas/cairo_scene.h"
#include "tests/canvas/editor_scene.h"
#include "tests/engine/count_allocations.h"

namespace {

using canvas_bench::Scene;
using canvas_bench::SceneOp;

const Scene& scene(int shapes) {
  static std::map<int, Scene> scenes;
  auto found = scenes.find(shapes);
  if (found == scenes.end())
    found = scenes.emplace(shapes, canvas_bench::makeEditorScene(shapes)).first;
  return found->second;
}

void CanvasFrame(benchmark::State& state) {
  const Scene& frame = scene(int(state.range(0)));
  tarn::ui::Canvas canvas;
  canvas.reset(frame.width, frame.height);  // a first frame of this size: capacities grow here
  canvas_bench::playScene(canvas, frame);
  if (canvas.shapes.size() != size_t(frame.shapes)) state.SkipWithError("shapes were culled");
  long made = 0;
  {
    AllocationCount counted;
    for (auto _ : state) {
      canvas.reset(frame.width, frame.height);
      canvas_bench::playScene(canvas, frame);
      benchmark::DoNotOptimize(canvas.shapes.data());
    }
    made = counted.made();
  }
  state.counters["allocs/frame"] = double(made) / double(std::max<int64_t>(state.iterations(), 1));
  state.SetItemsProcessed(int64_t(state.iterations()) * frame.shapes);
}

void CairoFrame(benchmark::State& state) {
  const Scene& frame = scene(int(state.range(0)));
  const cairo_rectangle_t extents{0, 0, frame.width, frame.height};
  for (auto _ : state) {
    // A recording surface cannot be emptied: each frame records into a new one.
    cairo_surface_t* surface = cairo_recording_surface_create(CAIRO_CONTENT_COLOR_ALPHA, &extents);
    cairo_t* cr = cairo_create(surface);
    canvas_bench::playCairo(cr, frame);
    if (cairo_status(cr) != CAIRO_STATUS_SUCCESS) state.SkipWithError("cairo failed");
    cairo_destroy(cr);
    cairo_surface_destroy(surface);
  }
  state.SetItemsProcessed(int64_t(state.iterations()) * frame.shapes);
}

BENCHMARK(CanvasFrame)->Arg(1000)->Arg(3000)->Arg(10000)->Unit(benchmark::kMicrosecond);
BENCHMARK(CairoFrame)->Arg(1000)->Arg(3000)->Arg(10000)->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  // With repetitions the median stands for the benchmark.
  bench::KeptRuns reporter("median");
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();

  std::printf("\n%8s %12s %12s %10s %16s %14s\n", "shapes", "canvas us", "cairo us", "ratio",
              "canvas shapes/s", "allocs/frame");
  for (int shapes : {1000, 3000, 10000}) {
    const std::string canvas = "CanvasFrame/" + std::to_string(shapes);
    const std::string cairo = "CairoFrame/" + std::to_string(shapes);
    if (!reporter.find(canvas) || !reporter.find(cairo)) continue;
    // The table's unit is microseconds.
    const double c = reporter.realTime(canvas) / 1e6, k = reporter.realTime(cairo) / 1e6;
    std::printf("%8d %12.1f %12.1f %10.3f %16.3g %14.2f\n", shapes, c * 1e6, k * 1e6, c / k,
                shapes / c, reporter.counter(canvas, "allocs/frame"));
  }
  return 0;
}
