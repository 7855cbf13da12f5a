// The menu painters on a canvas, their cost by the size of what they show. Goals, each pair taken
// from the same run:
//   PresetMenu/10000          <= 1.1 x PresetMenu/16     (only the shown rows cost)
//   PresetMenuLongNames       <= 1.5 x PresetMenu/16     (16 rows of 255-byte names)
//   Shortened                 <= 1.5 x MeasureWhole      (a new 64 KiB label each time)
//   DialMenu/500              <= 1.2 x DialMenu/20       (rows outside the box are skipped)
//
//   build/out/menus_bench --benchmark_min_time=0.5
#include <benchmark/benchmark.h>

#include <memory>
#include <string>
#include <vector>

#include "editor/editor.h"
#include "editor/paint/paint.h"
#include "editor/theme/layout.h"
#include "tarn/ui/canvas.h"
#include "tarn/ui/text.h"
#include "tests/editor/fake_controller.h"

namespace {

using editor::Editor;

struct Setup {
  editor_test::FakeController controller;
  std::unique_ptr<Editor> editor;
  tarn::ui::Canvas canvas;
  Setup() {
    Editor::useTheme(Editor::themeNamed("Nebula"));
    editor = std::make_unique<Editor>(controller);
  }
};

void presetMenu(benchmark::State& state, int n, size_t nameLength) {
  Setup s;
  for (int i = 0; i < n; ++i) {
    std::string name = "Preset " + std::to_string(i);
    if (nameLength > name.size()) {
      while (name.size() < nameLength) name += " wah";
      name.resize(nameLength);
    }
    s.controller.userPresets.push_back(name);
  }
  s.editor->readUserPresets();
  s.editor->firstPresetRow = n / 2;
  s.editor->presetMenuOpen = true;
  s.editor->layout();
  for (auto _ : state) {
    s.canvas.reset(706, 830);
    s.editor->drawPresetMenu(s.canvas);
    benchmark::DoNotOptimize(s.canvas.shapes.data());
  }
}

void BM_PresetMenu(benchmark::State& state) { presetMenu(state, int(state.range(0)), 0); }
BENCHMARK(BM_PresetMenu)->Arg(16)->Arg(10000);

void BM_PresetMenuLongNames(benchmark::State& state) { presetMenu(state, 16, 255); }
BENCHMARK(BM_PresetMenuLongNames);

// 64 KiB labels, each different from the last so that nothing measured before helps.
std::vector<std::string> labels() {
  std::vector<std::string> out;
  for (int k = 0; k < 64; ++k) {
    std::string text;
    while (text.size() < 64 * 1024) text += "Host label " + std::to_string(k) + " for Cutoff, ";
    text.resize(64 * 1024);
    out.push_back(std::move(text));
  }
  return out;
}

void BM_MeasureWhole(benchmark::State& state) {
  Setup s;
  const std::vector<std::string> texts = labels();
  size_t i = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(tarn::ui::measureText(texts[i++ % texts.size()], *s.editor->uiFont,
                                                   editor::headerTextSize));
  }
}
BENCHMARK(BM_MeasureWhole);

void BM_Shortened(benchmark::State& state) {
  Setup s;
  const std::vector<std::string> texts = labels();
  size_t i = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(editor::shortened(texts[i++ % texts.size()], *s.editor->uiFont,
                                               editor::headerTextSize, 180));
  }
}
BENCHMARK(BM_Shortened);

// One preset row's name: 255 bytes cut to the row, and a short one that fits.
void BM_ShortenedRow(benchmark::State& state) {
  Setup s;
  std::string name = "Preset 1";
  if (state.range(0) > 0) {
    while (name.size() < 255) name += " wah";
    name.resize(255);
  }
  for (auto _ : state)
    benchmark::DoNotOptimize(
        editor::shortened(name, *s.editor->uiFont, editor::headerTextSize, 152));
}
BENCHMARK(BM_ShortenedRow)->Arg(0)->Arg(1);

void BM_DialMenu(benchmark::State& state) {
  Setup s;
  Editor::DialMenu& menu = s.editor->dialMenu;
  menu.dial = 3;
  const int n = int(state.range(0));
  menu.rows.resize(size_t(n));
  for (int i = 0; i < n; ++i) {
    Editor::DialMenuRow& row = menu.rows[size_t(i)];
    row.item.kind = i % 7 == 6 ? 2 : i % 3 == 0 ? 1 : 0;
    row.item.label = "Host entry number " + std::to_string(i);
    row.item.checked = i % 5 == 0;
    row.rect = {104, 104 + 22 * float(i), 192, 22};
  }
  menu.checkColumn = true;
  menu.contentHeight = 22 * float(n);
  menu.box = {100, 100, 200, std::min(22 * 20 + 8.0f, menu.contentHeight + 8)};
  s.editor->layout();
  for (auto _ : state) {
    s.canvas.reset(706, 830);
    s.editor->drawDialMenu(s.canvas);
    benchmark::DoNotOptimize(s.canvas.shapes.data());
  }
}
BENCHMARK(BM_DialMenu)->Arg(20)->Arg(500);

}  // namespace

BENCHMARK_MAIN();
