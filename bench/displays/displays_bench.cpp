// The displays' painters against the least work they could do, in the same run:
// - CurveMoving: drawCurve while the sound changes every frame, against CurveLoop, the bare loop
//   (coefficientsFor, then response and log10 at 480 frequencies). Goal: at most 1.15x.
// - CurveSteady: drawCurve with the sound, screen and rate unchanged (the points kept), against
//   the same loop. Goal: at most 0.1x.
// - LedMouth: drawLedMouth for a vowel against LedCircles, recording the same circles from levels
//   worked out beforehand. Goal: at most 2x.
// Run with --benchmark_repetitions=5 or more on a shared machine; the summary takes the fastest.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <complex>
#include <cstdio>
#include <string>
#include <vector>

#include "bench/support/kept_runs.h"
#include "editor/editor.h"
#include "editor/theme/layout.h"
#include "engine/filter.h"
#include "engine/params.h"
#include "engine/response.h"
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

constexpr size_t kCutoff = formant::params::kParamIndices[formant::params::Cutoff];

void CurveLoop(benchmark::State& state) {
  Editor& e = shared();
  const Editor::Curve base = e.curve();
  formant::engine::TargetPositions positions{};
  const auto applied = e.appliedPositions();
  std::copy(applied.begin(), applied.end(), positions.begin());
  std::array<double, 480> frequencies{};
  for (size_t i = 0; i < frequencies.size(); ++i)
    frequencies[i] = 20 * std::pow(1000.0, double(i) / 479);
  std::array<float, 8> coefficients{};
  int flip = 0;
  for (auto _ : state) {
    positions[0] = (flip ^= 1) ? 0.4f : 0.6f;
    formant::engine::coefficientsFor(positions, base.sampleRate, coefficients, true, true, true,
                                     positions[4], 1, 0, 0);
    double sum = 0;
    for (const double f : frequencies) {
      const double magnitude = std::abs(
          formant::engine::response(coefficients, base.formantMix, base.mix, f, base.sampleRate,
                                    base.mode, base.filterBypass, base.sub));
      sum += 20 * std::log10(std::max(magnitude, 1e-6));
    }
    benchmark::DoNotOptimize(sum);
  }
}

void Curve(benchmark::State& state, bool moving) {
  Editor& e = shared();
  Editor::showRobot(false);
  tarn::ui::Canvas canvas;
  int flip = 0;
  for (auto _ : state) {
    if (moving) e.values[kCutoff] = (flip ^= 1) ? 0.4 : 0.6;
    canvas.reset(706, 830);
    e.drawCurve(canvas);
    benchmark::DoNotOptimize(canvas.shapes.data());
  }
  e.values[kCutoff] = 1;
}
void CurveMoving(benchmark::State& state) { Curve(state, true); }
void CurveSteady(benchmark::State& state) { Curve(state, false); }

BENCHMARK(CurveLoop)->Unit(benchmark::kMicrosecond);
BENCHMARK(CurveMoving)->Unit(benchmark::kMicrosecond);
BENCHMARK(CurveSteady)->Unit(benchmark::kMicrosecond);
BENCHMARK(LedMouth)->Arg(0)->Arg(2)->Arg(4);
BENCHMARK(LedCircles)->Arg(0)->Arg(2)->Arg(4);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  bench::KeptRuns reporter("min");
  benchmark::RunSpecifiedBenchmarks(&reporter);
  std::printf("\n");
  const double loop = reporter.realTime("CurveLoop");
  if (loop > 0) {
    std::printf("drawCurve, moving sound: %.2fx the bare loop (goal <= 1.15x)\n",
                reporter.realTime("CurveMoving") / loop);
    std::printf("drawCurve, unchanged: %.3fx the bare loop (goal <= 0.1x)\n",
                reporter.realTime("CurveSteady") / loop);
  }
  for (const char* arg : {"0", "2", "4"}) {
    const double mouth = reporter.realTime(std::string("LedMouth/") + arg);
    const double circles = reporter.realTime(std::string("LedCircles/") + arg);
    if (circles > 0)
      std::printf("LED mouth at vowel %s/4: %.2fx its circles (goal <= 2x)\n", arg,
                  mouth / circles);
  }
  benchmark::Shutdown();
  return 0;
}
