// Recording one editor-like frame (tests/canvas/editor_scene.h) into a tarn::ui::Canvas, against
// Cairo recording the same calls into a recording surface, at 1,000, 3,000 and 10,000 shapes.
// After the usual table the program prints, per size, both times, their ratio, shapes per second
// and the canvas's heap allocations per frame (operator new calls, counted in this program).
//
//   build/out/canvas_bench     # goals: canvas at most 0.15 of Cairo's time at 3,000 shapes, and
//                              # no allocation per frame once a canvas has seen a frame that size

#include <benchmark/benchmark.h>
#include <cairo.h>

#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <new>
#include <string>
#include <vector>

#include "tests/canvas/cairo_scene.h"
#include "tests/canvas/editor_scene.h"

// GCC takes the replaced operators below for the library's own and warns that free() meets new.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

namespace {

std::atomic<uint64_t> allocations{0};

}  // namespace

// Every heap allocation of the program passes here (the array, nothrow and sized forms of the
// standard library call these), so a frame's allocations are a difference of two counts.
void* operator new(std::size_t size) {
  allocations.fetch_add(1, std::memory_order_relaxed);
  if (void* p = std::malloc(size ? size : 1)) return p;
  throw std::bad_alloc();
}
void* operator new(std::size_t size, std::align_val_t align) {
  allocations.fetch_add(1, std::memory_order_relaxed);
  const std::size_t a = std::size_t(align);
  if (void* p = std::aligned_alloc(a, (size + a - 1) / a * a)) return p;
  throw std::bad_alloc();
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete(void* p, std::align_val_t) noexcept { std::free(p); }
void operator delete(void* p, std::size_t, std::align_val_t) noexcept { std::free(p); }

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
  const uint64_t before = allocations.load();
  for (auto _ : state) {
    canvas.reset(frame.width, frame.height);
    canvas_bench::playScene(canvas, frame);
    benchmark::DoNotOptimize(canvas.shapes.data());
  }
  state.counters["allocs/frame"] =
      double(allocations.load() - before) / double(std::max<int64_t>(state.iterations(), 1));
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

// Prints the usual table and keeps each run's time per frame and counters for the summary.
class SummaryReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    // With repetitions the median stands for the benchmark.
    for (const Run& run : runs) {
      const bool median = run.run_type == Run::RT_Aggregate && run.aggregate_name == "median";
      if (run.run_type != Run::RT_Iteration && !median) continue;
      Result& result = results[run.run_name.str()];
      result.seconds = run.GetAdjustedRealTime() / 1e6;  // the table's unit is microseconds
      auto allocs = run.counters.find("allocs/frame");
      if (allocs != run.counters.end()) result.allocations = allocs->second.value;
    }
  }
  struct Result {
    double seconds = 0;  // per frame
    double allocations = 0;
  };
  std::map<std::string, Result> results;
};

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  SummaryReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();

  std::printf("\n%8s %12s %12s %10s %16s %14s\n", "shapes", "canvas us", "cairo us", "ratio",
              "canvas shapes/s", "allocs/frame");
  for (int shapes : {1000, 3000, 10000}) {
    const auto canvas = reporter.results.find("CanvasFrame/" + std::to_string(shapes));
    const auto cairo = reporter.results.find("CairoFrame/" + std::to_string(shapes));
    if (canvas == reporter.results.end() || cairo == reporter.results.end()) continue;
    const double c = canvas->second.seconds, k = cairo->second.seconds;
    std::printf("%8d %12.1f %12.1f %10.3f %16.3g %14.2f\n", shapes, c * 1e6, k * 1e6, c / k,
                shapes / c, canvas->second.allocations);
  }
  return 0;
}
