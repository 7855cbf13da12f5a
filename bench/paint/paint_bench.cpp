// The knob and slider painters in a busy state, against the bare recording they cannot avoid, timed
// in the same run; `ratio` is the painters' time over the bare time (goal: at most 2).
//
// knobsAndSliders: the four knobs, the Mix knob, Formant's four arcs and Repeat's six sliders with
// their labels, every depth set, the envelope's wire dragged, a slider edited (its value shown)
// and a handle hovered (its depth shown), flat faces; against recording as many plain arcs,
// circles and boxes as the painters recorded shapes (a third of each), into the same canvas.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstddef>

#include "editor/editor.h"
#include "editor/theme/layout.h"
#include "tarn/ui/canvas.h"
#include "tests/support/busy_knobs.h"

namespace {

using Clock = std::chrono::steady_clock;
using editor::Editor;

using quenz::test::paintKnobs;

void paintPlain(tarn::ui::Canvas& canvas, size_t shapes) {
  canvas.reset(706, 830);
  for (size_t i = 0; i < shapes; ++i) {
    const float x = 40 + float(i % 30) * 20, y = 200 + float(i / 30) * 20;
    switch (i % 3) {
      case 0:
        canvas.arc({x, y}, 16.5f, 2, -135, 200, editor::kTeal, true);
        break;
      case 1:
        canvas.circle({x, y}, 6.5f, editor::kDisc);
        break;
      default:
        canvas.box({x, y, 14, 4}, editor::kOrange, {1.5f, 1.5f, 1.5f, 1.5f});
        break;
    }
  }
}

void knobsAndSliders(benchmark::State& state) {
  Editor::useTheme(0);
  quenz::test::BusyKnobs busy;
  auto& editor = busy.editor;
  tarn::ui::Canvas canvas;
  for (int i = 0; i < 3; ++i) paintKnobs(*editor, canvas);
  const size_t shapes = canvas.shapes.size();
  paintPlain(canvas, shapes);

  Clock::duration painters{}, plain{};
  for (auto _ : state) {
    const auto t0 = Clock::now();
    paintKnobs(*editor, canvas);
    const auto t1 = Clock::now();
    paintPlain(canvas, shapes);
    const auto t2 = Clock::now();
    painters += t1 - t0;
    plain += t2 - t1;
    benchmark::DoNotOptimize(canvas.shapes.data());
  }
  const double n = double(state.iterations());
  state.counters["shapes"] = double(shapes);
  state.counters["painters_us"] = std::chrono::duration<double, std::micro>(painters).count() / n;
  state.counters["plain_us"] = std::chrono::duration<double, std::micro>(plain).count() / n;
  state.counters["ratio"] = double(painters.count()) / double(plain.count());
}
BENCHMARK(knobsAndSliders)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
