// The sections' painters against the least work they could do, in the same run:
// - Steps: drawVowelSteps + drawStepKnobs at 16 cells against StepCircles, recording the same
//   circles from a list made beforehand. Goal: at most 1.3x.
// - Strip: drawRepeatStrip at 262,140 beats a bar against 4. Goal: at most 1.2x.
// Run with --benchmark_repetitions=5 or more on a shared machine; the summary takes the fastest.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <vector>

#include "bench/support/kept_runs.h"
#include "editor/editor.h"
#include "engine/params.h"
#include "tarn/ui/canvas.h"
#include "tests/editor/fake_controller.h"

namespace {

using editor::Editor;
namespace params = formant::params;

// One editor for the whole run, on the fake controller, base theme, a vowel on every step.
Editor& shared() {
  static editor_test::FakeController controller;
  static Editor* instance = [] {
    Editor::useTheme(0);
    auto* e = new Editor(controller);
    uint64_t steps = 0, octaves = 0;
    for (int s = 0; s < 16; ++s) {
      steps |= uint64_t(1 + s % 5) << (3 * s);
      octaves |= uint64_t(s % 3) << (2 * s);
    }
    e->values[size_t(params::kParamIndices[params::VowelSteps])] = double(steps);
    e->values[size_t(params::kParamIndices[params::VowelStepOctaves])] = double(octaves);
    e->values[size_t(params::kParamIndices[params::Repeat])] = 1;
    e->timingKnown = true;
    e->timing.beat = 2.3;
    e->timing.transportBeat = 0;
    e->lastScopeCount = 1000;
    e->scopePosition = 999;
    for (auto& c : e->scope) c = {0.5f, true};
    return e;
  }();
  return *instance;
}

void Steps(benchmark::State& state) {
  Editor& e = shared();
  e.timing.beatsPerBar = 4;
  tarn::ui::Canvas canvas;
  for (auto _ : state) {
    canvas.reset(706, 830);
    e.drawVowelSteps(canvas);
    e.drawStepKnobs(canvas);
    benchmark::DoNotOptimize(canvas.shapes.data());
  }
  state.counters["shapes"] = double(canvas.shapes.size());
}

void StepCircles(benchmark::State& state) {
  Editor& e = shared();
  e.timing.beatsPerBar = 4;
  tarn::ui::Canvas recorded;
  recorded.reset(706, 830);
  e.drawVowelSteps(recorded);
  e.drawStepKnobs(recorded);
  struct Circle {
    tarn::ui::Point centre;
    float radius;
    tarn::ui::Color colour;
  };
  std::vector<Circle> circles;
  for (const tarn::ui::Shape& s : recorded.shapes)
    if (s.box.z == s.box.w && s.radii.x == s.box.z)
      circles.push_back({{s.box.x, s.box.y}, s.box.z, {s.fill.x, s.fill.y, s.fill.z, s.fill.w}});
  tarn::ui::Canvas canvas;
  for (auto _ : state) {
    canvas.reset(706, 830);
    for (const Circle& c : circles) canvas.circle(c.centre, c.radius, c.colour);
    benchmark::DoNotOptimize(canvas.shapes.data());
  }
  state.counters["circles"] = double(circles.size());
}

void Strip(benchmark::State& state) {
  Editor& e = shared();
  e.timing.beatsPerBar = double(state.range(0));
  tarn::ui::Canvas canvas;
  for (auto _ : state) {
    canvas.reset(706, 830);
    e.drawRepeatStrip(canvas);
    benchmark::DoNotOptimize(canvas.shapes.data());
  }
  state.counters["shapes"] = double(canvas.shapes.size());
}

BENCHMARK(Steps);
BENCHMARK(StepCircles);
BENCHMARK(Strip)->Arg(4)->Arg(262140);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  bench::KeptRuns reporter("min");
  benchmark::RunSpecifiedBenchmarks(&reporter);
  std::printf("\n");
  const double steps = reporter.realTime("Steps"), circles = reporter.realTime("StepCircles");
  if (circles > 0)
    std::printf("vowel cells and step knobs: %.2fx their circles (goal <= 1.3x)\n", steps / circles);
  const double small = reporter.realTime("Strip/4"), huge = reporter.realTime("Strip/262140");
  if (small > 0)
    std::printf("Repeat strip at 262,140 beats a bar: %.2fx its cost at 4 (goal <= 1.2x)\n",
                huge / small);
  benchmark::Shutdown();
  return 0;
}
