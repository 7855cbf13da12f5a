// The displays' painters against the least work they could do, in the same run:
// - LedMouth: drawLedMouth for a vowel against LedCircles, recording the same circles from levels
//   worked out beforehand. Goal: at most 2x.
// Run with --benchmark_repetitions=5 or more on a shared machine; the summary takes the fastest.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <vector>

#include "bench/support/kept_runs.h"
#include "editor/editor.h"
#include "editor/theme_layout.h"
#include "tarn/ui/canvas.h"
#include "tests/editor/fake_controller.h"

namespace {

using editor::Editor;

// One editor for the whole run, on the fake controller, base theme.
Editor& shared() {
  static editor_test::FakeController controller;
  static Editor* instance = [] {
    Editor::useTheme(0);
    return new Editor(controller);
  }();
  return *instance;
}

void LedMouth(benchmark::State& state) {
  Editor& e = shared();
  const float vowel = float(state.range(0)) / 4;
  tarn::ui::Canvas canvas;
  for (auto _ : state) {
    canvas.reset(706, 830);
    e.drawLedMouth(canvas, vowel);
    benchmark::DoNotOptimize(canvas.shapes.data());
  }
  state.counters["shapes"] = double(canvas.shapes.size());
}

void LedCircles(benchmark::State& state) {
  Editor& e = shared();
  const float vowel = float(state.range(0)) / 4;
  // The circles the mouth records, as centre, radius and colour: replayed.
  tarn::ui::Canvas recorded;
  recorded.reset(706, 830);
  e.drawLedMouth(recorded, vowel);
  struct Circle {
    tarn::ui::Point centre;
    float radius;
    tarn::ui::Color colour;
  };
  std::vector<Circle> circles;
  for (const tarn::ui::Shape& s : recorded.shapes)
    circles.push_back({{s.box.x, s.box.y}, s.box.z, {s.fill.x, s.fill.y, s.fill.z, s.fill.w}});
  tarn::ui::Canvas canvas;
  for (auto _ : state) {
    canvas.reset(706, 830);
    for (const Circle& c : circles) canvas.circle(c.centre, c.radius, c.colour);
    benchmark::DoNotOptimize(canvas.shapes.data());
  }
  state.counters["shapes"] = double(canvas.shapes.size());
}

BENCHMARK(LedMouth)->Arg(0)->Arg(2)->Arg(4);
BENCHMARK(LedCircles)->Arg(0)->Arg(2)->Arg(4);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  bench::KeptRuns reporter("min");
  benchmark::RunSpecifiedBenchmarks(&reporter);
  std::printf("\n");
  for (const char* arg : {"0", "2", "4"}) {
    const double mouth = reporter.realTime(std::string("LedMouth/") + arg);
    const double circles = reporter.realTime(std::string("LedCircles/") + arg);
    if (circles > 0)
      std::printf("LED mouth at vowel %s/4: %.2fx its circles (goal <= 2x)\n", arg, mouth / circles);
  }
  benchmark::Shutdown();
  return 0;
}
