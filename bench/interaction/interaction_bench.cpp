// Editor::pointer per event on the real plug-in, with every one of the 34 modulation depths set
// (all handles laid out), against tarn::ui::Controls::pointer alone on the same laid-out list and
// the same points, timed in the same run; `ratio` is the editor's time over the controls' time.
// The controls run the same handlers (a knob's value, the strip's painting): the difference is
// what the dispatch adds, the hover state, the fine-drag point and the queries it keeps.
//
// hoverPanel: moves over the whole canvas without a button, a point every 7 units.
// hoverNodes: the same over the display's peak-node area, where the hovered node is looked for.
// knobDrag: moves of a press on Cutoff, up and down, each one changing the value.
// stripPaint: moves of a press on the Repeat strip, across and back, painting its slots.
//
// Goal: under 15 us an event (0.1 % of a 15 ms tick), within 2x the controls' time and no heap
// allocation in the editor's moves (`allocs`, counted over them alone).
//
// The keyboard, on an editor over the fake controller:
// findKey: one type-to-find key in the open preset menu over the 34 factory and 1,000 user
//   presets, a letter no name begins with (every row is looked at), against a bare prefix scan
//   over the same names lower-cased beforehand. Goal: within 2x.
// valueChar: one character typed into the value field (Editor::text) against
//   tarn::ui::Controls::insert alone on the same field. Goal: within 1.3x.
#include <benchmark/benchmark.h>

#include <chrono>
#include <memory>
#include <vector>

#include "editor/editor.h"
#include "editor/editor_internal.h"
#include "editor/theme/layout.h"
#include "engine/params.h"
#include "plugin/entry.h"
#include "plugin/plugin.h"
#include "sound/factory_presets.h"
#include "tests/editor/fake_controller.h"
#include "tests/engine/count_allocations.h"
#include "tools/clap-host/host.h"

namespace {

using Clock = std::chrono::steady_clock;
using tarn::ui::Point;
using tarn::ui::PointerPhase;

struct Setup {
  std::unique_ptr<testhost::Module> module;
  testhost::Host host;
  std::unique_ptr<editor::Editor> editor;
  bool robot = true;

  bool make(benchmark::State& state) {
    std::string error;
    auto linked = testhost::Module::linked(&plugin::entry::kEntry, "bench", error);
    if (!linked) {
      state.SkipWithError(error.c_str());
      return false;
    }
    module = std::make_unique<testhost::Module>(std::move(*linked));
    if (!host.create(*module, "com.reravezadav.quenz")) {
      state.SkipWithError("no plug-in");
      return false;
    }
    plugin::Plugin& sound = plugin::Plugin::from(host.plugin());
    for (int row = 0; row < editor::Editor::kTargetRows; ++row) {
      for (const int index : {editor::Editor::lfoIndex(row), editor::Editor::envIndex(row)}) {
        sound.beginEdit(index);
        sound.edit(index, index == editor::Editor::lfoIndex(row) ? 0.3 : -0.3);
        sound.endEdit(index);
      }
    }
    robot = editor::Editor::robotShown();
    editor::Editor::showRobot(false);  // the display shows the curve and its nodes
    editor = std::make_unique<editor::Editor>(sound);
    editor->layout();
    return true;
  }
  ~Setup() {
    editor.reset();
    editor::Editor::showRobot(robot);
  }
};

// Runs `points` as moves (after a press at `press` when given) through the editor and then
// through the controls alone, and reports both per event.
void compare(benchmark::State& state, Setup& s, const std::vector<Point>& points,
             const Point* press) {
  editor::Editor& e = *s.editor;
  double editorSeconds = 0, bareSeconds = 0;
  long events = 0;
  const long allocationsBefore = gAllocations.load();
  for (auto _ : state) {
    if (press) e.pointer(0, press->x, press->y, 0);
    const auto t0 = Clock::now();
    gCounting = true;
    for (const Point& p : points) e.pointer(1, p.x, p.y, 0);
    gCounting = false;
    const auto t1 = Clock::now();
    if (press) {
      e.pointer(2, points.back().x, points.back().y, 0);
      e.controls.pointer(PointerPhase::Press, 0, press->x, press->y, false);
    }
    const auto t2 = Clock::now();
    for (const Point& p : points) e.controls.pointer(PointerPhase::Move, 0, p.x, p.y, false);
    const auto t3 = Clock::now();
    if (press) {
      e.controls.pointer(PointerPhase::Release, 0, points.back().x, points.back().y, false);
      e.end();
    }
    editorSeconds += std::chrono::duration<double>(t1 - t0).count();
    bareSeconds += std::chrono::duration<double>(t3 - t2).count();
    events += long(points.size());
  }
  state.counters["editor_ns"] = editorSeconds / double(events) * 1e9;
  state.counters["controls_ns"] = bareSeconds / double(events) * 1e9;
  state.counters["ratio"] = bareSeconds > 0 ? editorSeconds / bareSeconds : 0;
  state.counters["allocs"] = double(gAllocations.load() - allocationsBefore);
}

void hoverPanel(benchmark::State& state) {
  Setup s;
  if (!s.make(state)) return;
  std::vector<Point> points;
  for (float y = 1; y < editor::kDesignHeight; y += 7)
    for (float x = 1; x < editor::kDesignWidth; x += 7) points.push_back({x, y});
  compare(state, s, points, nullptr);
}
BENCHMARK(hoverPanel)->Unit(benchmark::kMillisecond);

void hoverNodes(benchmark::State& state) {
  Setup s;
  if (!s.make(state)) return;
  const tarn::ui::Rect d = editor::displayScreen;
  std::vector<Point> points;
  for (float y = d.y + 1; y < d.y + d.height; y += 3)
    for (float x = d.x + 1; x < d.x + d.width; x += 3) points.push_back({x, y});
  compare(state, s, points, nullptr);
}
BENCHMARK(hoverNodes)->Unit(benchmark::kMillisecond);

void knobDrag(benchmark::State& state) {
  Setup s;
  if (!s.make(state)) return;
  const Point knob = editor::Editor::knobCenter(editor::kCutoffRow);
  std::vector<Point> points;
  for (int i = 0; i < 400; ++i) points.push_back({knob.x, knob.y - float(i % 100) - 1});
  compare(state, s, points, &knob);
}
BENCHMARK(knobDrag)->Unit(benchmark::kMicrosecond);

void stripPaint(benchmark::State& state) {
  Setup s;
  if (!s.make(state)) return;
  const tarn::ui::Rect strip = editor::Editor::repeatStripBounds();
  const Point press{strip.x + 2, strip.y + strip.height / 2};
  std::vector<Point> points;
  for (int i = 0; i < 400; ++i) {
    const float t = float(i % 200) / 199;
    points.push_back({strip.x + 2 + (strip.width - 4) * (i < 200 ? t : 1 - t), press.y});
  }
  compare(state, s, points, &press);
}
BENCHMARK(stripPaint)->Unit(benchmark::kMicrosecond);

void findKey(benchmark::State& state) {
  editor_test::FakeController controller;
  const char* words[] = {"Bass", "dark pad", "Lead", "Vocal", "wobble", "Drum", "Keys", "Pluck"};
  for (int i = 0; i < 1000; ++i)
    controller.userPresets.push_back(std::string(words[i % 8]) + " " + std::to_string(1000 + i));
  std::sort(controller.userPresets.begin(), controller.userPresets.end());
  editor::Editor e(controller);
  e.readUserPresets();
  e.presetMenuOpen = true;
  e.layout();
  e.tickAt(editor::steadyNow());

  std::vector<std::string> lowered;
  for (const auto& p : formant::presets::kPresets) lowered.emplace_back(p.name);
  for (const std::string& name : controller.userPresets) lowered.push_back(name);
  for (std::string& name : lowered)
    for (char& c : name) c = c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c;

  constexpr int kKeys = 64;
  std::string typed = "x";  // what the scan looks for is known only when it runs, as a key's is
  benchmark::DoNotOptimize(typed.data());
  double editorSeconds = 0, bareSeconds = 0;
  long keys = 0;
  int found = 0;
  for (auto _ : state) {
    const auto t0 = Clock::now();
    for (int k = 0; k < kKeys; ++k) {
      e.presetFindText.clear();
      e.presetMenuText("x");
    }
    const auto t1 = Clock::now();
    for (int k = 0; k < kKeys; ++k) {
      const std::string_view wanted = typed;
      int at = -1;
      for (size_t row = 0; row < lowered.size(); ++row)
        if (lowered[row].compare(0, wanted.size(), wanted) == 0) {
          at = int(row);
          break;
        }
      benchmark::DoNotOptimize(at);
      found += at;
    }
    const auto t2 = Clock::now();
    editorSeconds += std::chrono::duration<double>(t1 - t0).count();
    bareSeconds += std::chrono::duration<double>(t2 - t1).count();
    keys += kKeys;
  }
  benchmark::DoNotOptimize(found);
  state.counters["editor_us"] = editorSeconds / double(keys) * 1e6;
  state.counters["bare_us"] = bareSeconds / double(keys) * 1e6;
  state.counters["ratio"] = bareSeconds > 0 ? editorSeconds / bareSeconds : 0;
}
BENCHMARK(findKey)->Unit(benchmark::kMillisecond);

void valueChar(benchmark::State& state) {
  editor_test::FakeController controller;
  editor::Editor e(controller);
  e.layout();
  const int cutoff = editor::Editor::kKnobParam[editor::kCutoffRow];
  e.startValueField({&e.knobs[editor::kCutoffRow], cutoff},
                    editor::Editor::knobCenter(editor::kCutoffRow));
  constexpr int kChars = 8;  // a value's length; the field then starts again from empty
  const auto empty = [&] {
    e.field.text.clear();
    e.field.caret = e.field.anchor = 0;
    e.field.textScroll = 0;
  };
  double editorSeconds = 0, bareSeconds = 0;
  long chars = 0;
  for (auto _ : state) {
    empty();
    const auto t0 = Clock::now();
    for (int k = 0; k < kChars; ++k) e.text("4");
    const auto t1 = Clock::now();
    empty();
    const auto t2 = Clock::now();
    for (int k = 0; k < kChars; ++k) e.controls.insert("4");
    const auto t3 = Clock::now();
    editorSeconds += std::chrono::duration<double>(t1 - t0).count();
    bareSeconds += std::chrono::duration<double>(t3 - t2).count();
    chars += kChars;
  }
  state.counters["editor_ns"] = editorSeconds / double(chars) * 1e9;
  state.counters["insert_ns"] = bareSeconds / double(chars) * 1e9;
  state.counters["ratio"] = bareSeconds > 0 ? editorSeconds / bareSeconds : 0;
}
BENCHMARK(valueChar)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
