// The editor's paint pass against the canvas's own cost: a frame of the default editor (the robot
// display, a wide view with margin tiles, the Formant card mid-turn) beside recording the same
// number of plain circles and boxes; the allocations a steady frame makes; and a margin tile at the
// sky fraction's floor (2,750 stars) made through the nearest-star grid against a plain scan.
//
//   build/out/paint_frame_bench --benchmark_counters_tabular=true
#include <benchmark/benchmark.h>

#include "editor/editor.h"
#include "editor/paint/robot_and_stars.h"
#include "tarn/ui/canvas.h"
#include "tests/editor/fake_controller.h"
#include "tests/engine/count_allocations.h"

namespace {

using editor::Editor;

constexpr float kViewWidth = 2000, kViewHeight = 996;  // points: four tiles each side at 1.2

struct Frame {
  Frame() : editor(controller) {
    Editor::useTheme(Editor::themeNamed("Nebula"));
    Editor::showRobot(true);
    editor.view = {kViewWidth, kViewHeight};
    editor.cardTurn = 0.3f;
    editor.twinkleSteps.assign(200, 1);
    const Editor::Fit fit = Editor::fitView(kViewWidth, kViewHeight);
    width = kViewWidth / fit.scale;
    height = kViewHeight / fit.scale;
    for (int i = 0; i < 3; ++i) editor.paint(canvas, width, height);  // tiles made, capacity kept
  }
  editor_test::FakeController controller;
  Editor editor;
  tarn::ui::Canvas canvas;
  float width = 0, height = 0;
};

void BM_Paint(benchmark::State& state) {
  Frame frame;
  long allocations = 0;
  for (auto _ : state) {
    gAllocations = 0;
    gCounting = true;
    frame.editor.paint(frame.canvas, frame.width, frame.height);
    gCounting = false;
    allocations += gAllocations.load();
    benchmark::DoNotOptimize(frame.canvas.shapes.data());
  }
  state.counters["shapes"] = double(frame.canvas.shapes.size());
  state.counters["allocations/frame"] = double(allocations) / double(state.iterations());
}
BENCHMARK(BM_Paint)->Unit(benchmark::kMicrosecond);

// As many shapes as a frame records, half circles and half boxes, on the same canvas size.
void BM_PlainShapes(benchmark::State& state) {
  Frame frame;
  const size_t shapes = frame.canvas.shapes.size();
  tarn::ui::Canvas canvas;
  const tarn::ui::Color colour{0.5f, 0.4f, 0.6f, 0.8f};
  for (auto _ : state) {
    canvas.reset(frame.width, frame.height);
    for (size_t i = 0; i < shapes; ++i) {
      const float x = float(i % 97) * 7, y = float(i / 97 % 113) * 7;
      if (i % 2)
        canvas.circle({x, y}, 1.5f, colour);
      else
        canvas.box({x, y, 5, 4}, colour, {2, 2, 2, 2});
    }
    benchmark::DoNotOptimize(canvas.shapes.data());
  }
  state.counters["shapes"] = double(shapes);
}
BENCHMARK(BM_PlainShapes)->Unit(benchmark::kMicrosecond);

void BM_MarginTileGrid(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(editor::sky::tile(-1, 0, 0).data());
}
BENCHMARK(BM_MarginTileGrid)->Unit(benchmark::kMillisecond);

void BM_MarginTileScan(benchmark::State& state) {
  for (auto _ : state)
    benchmark::DoNotOptimize(editor::sky::tile(-1, 0, 0, editor::sky::Nearest::Scan).data());
}
BENCHMARK(BM_MarginTileScan)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
