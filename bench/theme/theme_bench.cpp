// What applying a theme costs, against the bare work of reading its text.
//
// - Apply: `Editor::applyTheme` of the base text (every key read, converted and written, the
//   layout derived and checked) against libyaml parsing the same text into events only (no
//   document, no conversion of any value). Goal: applyTheme at most 0.3 of libyaml's time.
// - Choosing a theme: `Editor::useTheme(5)` (the base text, then Umbra's own text over it).
// - A settings-menu frame: the six `themeSwatch` calls that draw its theme chips.
//
// Compare the rows of one run.
#include <benchmark/benchmark.h>
#include <yaml.h>

#include "editor/editor.h"

namespace {

using editor::Editor;

void BM_LibyamlEvents(benchmark::State& state) {
  const std::string_view text = editor::baseThemeText();
  for (auto _ : state) {
    yaml_parser_t parser;
    yaml_parser_initialize(&parser);
    yaml_parser_set_input_string(&parser, reinterpret_cast<const unsigned char*>(text.data()),
                                 text.size());
    int events = 0;
    for (bool done = false; !done;) {
      yaml_event_t event;
      if (!yaml_parser_parse(&parser, &event)) {
        state.SkipWithError("libyaml failed");
        break;
      }
      done = event.type == YAML_STREAM_END_EVENT;
      ++events;
      yaml_event_delete(&event);
    }
    yaml_parser_delete(&parser);
    benchmark::DoNotOptimize(events);
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(text.size()));
}
BENCHMARK(BM_LibyamlEvents);

void BM_ApplyTheme(benchmark::State& state) {
  const std::string_view text = editor::baseThemeText();
  for (auto _ : state) {
    auto messages = Editor::applyTheme(text);
    benchmark::DoNotOptimize(messages.data());
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(text.size()));
}
BENCHMARK(BM_ApplyTheme);

void BM_UseTheme(benchmark::State& state) {
  for (auto _ : state) Editor::useTheme(5);
  Editor::useTheme(0);
}
BENCHMARK(BM_UseTheme);

void BM_SixSwatches(benchmark::State& state) {
  for (auto _ : state) {
    for (int theme = 0; theme < Editor::kThemeCount; ++theme) {
      const editor::ThemeSwatch swatch = Editor::themeSwatch(theme);
      benchmark::DoNotOptimize(swatch);
    }
  }
}
BENCHMARK(BM_SixSwatches);

}  // namespace

BENCHMARK_MAIN();
