// The editor's per-tick work on the real plug-in, each against the bare work it cannot avoid, timed
// in the same run; `ratio` is the editor's time over the bare time.
//
// followUnchanged: Editor::follow on an unchanged sound against the bare controller calls it
// makes (the 74 values, the origin, the newer version, the camera, the user preset's name and the
// three undo and save answers): what following costs beyond reading (goal: under 1.5).
//
// The worst case for finding the matching factory preset: 34 instances, instance p holding
// factory preset p with one value off, so the sound is no factory preset and each comparison
// runs far into the preset. The reported time is follow's per instance; `ratio` is follow time /
// bare-call time over the whole run.
//
// tickAtRest: Editor::tick() when the tick step is not due (the 15 ms timer's usual call at rest)
// against one bare steady_clock::now() (goal: under 2).
//
// layoutMainPanel: Editor::layout() of the main panel (depth handles on some rows) against
// Controls::begin, the same adds at the rects it listed and Controls::end (goal: under 2).
//
// tickAtWhilePlaying: Editor::tickAt while the plug-in plays (a 10 ms block between steps, not
// timed) against the bare controller calls the step makes: follow's, the assistant's state, the
// meter, the LFO and envelope, the scope, the heard column and the heard timing (goal: under 1.5).
#include <benchmark/benchmark.h>

#include <array>
#include <atomic>
#include <chrono>
#include <memory>
#include <vector>

#include "editor/editor.h"
#include "editor/theme/layout.h"
#include "engine/params.h"
#include "plugin/entry.h"
#include "plugin/plugin.h"
#include "sound/factory_presets.h"
#include "tools/clap-host/host.h"

namespace {

using Clock = std::chrono::steady_clock;
using formant::presets::kPresets;

struct Instance {
  testhost::Host host;
  std::unique_ptr<editor::Editor> editor;
  plugin::Plugin& sound() { return plugin::Plugin::from(host.plugin()); }
};

// Every read that follow makes of the controller, and nothing else.
void bareCalls(editor::EditorController& c) {
  for (int i = 0; i < int(formant::params::kParamCount); ++i)
    benchmark::DoNotOptimize(c.paramValue(i));
  benchmark::DoNotOptimize(c.presetFile());
  benchmark::DoNotOptimize(c.factoryPreset());
  std::string version = c.updateVersion();
  benchmark::DoNotOptimize(version);
  benchmark::DoNotOptimize(c.camera());
  std::string user = c.currentUserPresetName();
  benchmark::DoNotOptimize(user);
  benchmark::DoNotOptimize(c.canSaveInPlace());
  benchmark::DoNotOptimize(c.canUndo());
  benchmark::DoNotOptimize(c.canRedo());
}

void followUnchanged(benchmark::State& state) {
  std::string error;
  auto module = testhost::Module::linked(&plugin::entry::kEntry, "bench", error);
  if (!module) {
    state.SkipWithError(error.c_str());
    return;
  }
  std::vector<std::unique_ptr<Instance>> instances;
  // The last index (Vowel Step Octaves) is the one off: the furthest a comparison can go.
  const int off = int(formant::params::kParamCount) - 1;
  for (size_t p = 0; p < kPresets.size(); ++p) {
    auto instance = std::make_unique<Instance>();
    if (!instance->host.create(*module, "com.reravezadav.quenz")) {
      state.SkipWithError("cannot make the plug-in");
      return;
    }
    plugin::Plugin& sound = instance->sound();
    sound.loadPreset(int(p));
    sound.beginEdit(off);
    sound.edit(off, kPresets[p].values[size_t(off)] + 1);
    sound.endEdit(off);
    instance->editor = std::make_unique<editor::Editor>(sound);
    if (instance->editor->matchingFactoryPreset != -1 || !instance->editor->presetEdited) {
      state.SkipWithError("the sound is a factory preset");
      return;
    }
    instances.push_back(std::move(instance));
  }

  double followSeconds = 0, bareSeconds = 0;
  for (auto _ : state) {
    for (auto& instance : instances) {
      const auto t0 = Clock::now();
      instance->editor->follow();
      const auto t1 = Clock::now();
      bareCalls(instance->sound());
      const auto t2 = Clock::now();
      followSeconds += std::chrono::duration<double>(t1 - t0).count();
      bareSeconds += std::chrono::duration<double>(t2 - t1).count();
    }
    benchmark::ClobberMemory();
  }
  for (auto& instance : instances) {
    if (instance->editor->repaint && instance->editor->relayout) state.SkipWithError("flags set");
  }
  const double follows = double(state.iterations()) * double(instances.size());
  state.counters["follow_ns"] = followSeconds / follows * 1e9;
  state.counters["bare_ns"] = bareSeconds / follows * 1e9;
  state.counters["ratio"] = bareSeconds > 0 ? followSeconds / bareSeconds : 0;
}

BENCHMARK(followUnchanged)->Unit(benchmark::kMicrosecond);

std::unique_ptr<testhost::Module> linkedModule(benchmark::State& state) {
  std::string error;
  auto module = testhost::Module::linked(&plugin::entry::kEntry, "bench", error);
  if (!module) {
    state.SkipWithError(error.c_str());
    return nullptr;
  }
  return std::make_unique<testhost::Module>(std::move(*module));
}

long long steadyNs() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now().time_since_epoch())
      .count();
}

void tickAtRest(benchmark::State& state) {
  auto module = linkedModule(state);
  if (!module) return;
  Instance instance;
  if (!instance.host.create(*module, "com.reravezadav.quenz"))
    return state.SkipWithError("no plug-in");
  instance.editor = std::make_unique<editor::Editor>(instance.sound());
  editor::Editor& editor = *instance.editor;
  if (editor.moving()) return state.SkipWithError("Init moves");
  constexpr int kBatch = 256;
  double tickSeconds = 0, bareSeconds = 0;
  long calls = 0;
  for (auto _ : state) {
    // A tick step just ran: the calls below find it not due (the batch takes far less than 25 ms).
    state.PauseTiming();
    editor.tickAt(steadyNs());
    state.ResumeTiming();
    const auto t0 = Clock::now();
    for (int i = 0; i < kBatch; ++i) benchmark::DoNotOptimize(editor.tick());
    const auto t1 = Clock::now();
    for (int i = 0; i < kBatch; ++i) benchmark::DoNotOptimize(Clock::now());
    const auto t2 = Clock::now();
    tickSeconds += std::chrono::duration<double>(t1 - t0).count();
    bareSeconds += std::chrono::duration<double>(t2 - t1).count();
    calls += kBatch;
  }
  state.counters["tick_ns"] = tickSeconds / double(calls) * 1e9;
  state.counters["now_ns"] = bareSeconds / double(calls) * 1e9;
  state.counters["ratio"] = bareSeconds > 0 ? tickSeconds / bareSeconds : 0;
}

BENCHMARK(tickAtRest);

void layoutMainPanel(benchmark::State& state) {
  auto module = linkedModule(state);
  if (!module) return;
  Instance instance;
  if (!instance.host.create(*module, "com.reravezadav.quenz"))
    return state.SkipWithError("no plug-in");
  plugin::Plugin& sound = instance.sound();
  for (const auto id : {formant::params::CutoffLfo, formant::params::VowelEnv,
                        formant::params::RepeatSizeLfo, formant::params::FormantShiftEnv}) {
    const int index = formant::params::kParamIndices[id];
    sound.beginEdit(index);
    sound.edit(index, 0.5);
    sound.endEdit(index);
  }
  instance.editor = std::make_unique<editor::Editor>(sound);
  editor::Editor& editor = *instance.editor;
  editor.layout();
  // What it listed, to add again bare.
  std::vector<std::pair<tarn::ui::Control*, tarn::ui::Rect>> listed;
  for (const auto& item : editor.controls.items) listed.emplace_back(item.control, item.rect);
  const tarn::ui::BitmapFont& font = editor.uiFont ? *editor.uiFont : editor.fallbackFont;
  double layoutSeconds = 0, bareSeconds = 0;
  long runs = 0;
  for (auto _ : state) {
    const auto t0 = Clock::now();
    editor.layout();
    const auto t1 = Clock::now();
    editor.controls.begin(editor::kDesignWidth, editor::kDesignHeight, font);
    for (const auto& [control, rect] : listed) editor.controls.add(*control, rect);
    editor.controls.end();
    const auto t2 = Clock::now();
    layoutSeconds += std::chrono::duration<double>(t1 - t0).count();
    bareSeconds += std::chrono::duration<double>(t2 - t1).count();
    ++runs;
  }
  state.counters["items"] = double(listed.size());
  state.counters["layout_ns"] = layoutSeconds / double(runs) * 1e9;
  state.counters["bare_ns"] = bareSeconds / double(runs) * 1e9;
  state.counters["ratio"] = bareSeconds > 0 ? layoutSeconds / bareSeconds : 0;
}

BENCHMARK(layoutMainPanel);

std::atomic<int64_t> arrivals{0};
int64_t arrivalClock() { return arrivals.load(); }

void tickAtWhilePlaying(benchmark::State& state) {
  auto module = linkedModule(state);
  if (!module) return;
  Instance instance;
  if (!instance.host.create(*module, "com.reravezadav.quenz") ||
      !instance.host.activate(48000, 1, 4096))
    return state.SkipWithError("no plug-in");
  plugin::Plugin& sound = instance.sound();
  const int repeat = formant::params::kParamIndices[formant::params::Repeat];
  sound.beginEdit(repeat);
  sound.edit(repeat, 1);
  sound.endEdit(repeat);
  long long now = steadyNs() + 1'000'000'000;
  arrivals = now;
  sound.setArrivalClock(arrivalClock);
  instance.editor = std::make_unique<editor::Editor>(sound);
  editor::Editor& editor = *instance.editor;
  testhost::Block block(480);
  uint64_t frames = 0;
  std::array<float, 64> meter;
  std::array<formant::ScopeColumn, 133> scope;
  double tickSeconds = 0, bareSeconds = 0;
  long steps = 0;
  for (auto _ : state) {
    state.PauseTiming();
    now += 10'000'000;
    arrivals = now;
    block.transport = testhost::transportEvent(120, double(frames) / 48000 * 2);
    for (uint32_t j = 0; j < 480; ++j)
      block.in[0][j] = block.in[1][j] = (frames + j) / 50 % 2 ? 0.5f : -0.5f;
    instance.host.process(block);
    frames += 480;
    state.ResumeTiming();
    // The audio thread has just written the feeds: whichever reads them first meets them cold, so
    // the two take turns.
    const auto bare = [&] {
      bareCalls(sound);
      benchmark::DoNotOptimize(sound.asked(false));
      benchmark::DoNotOptimize(sound.readMeter(meter.data(), meter.size()));
      benchmark::DoNotOptimize(sound.lfoValue(now));
      benchmark::DoNotOptimize(sound.envValue(now));
      benchmark::DoNotOptimize(sound.readScope(scope.data(), scope.size()));
      benchmark::DoNotOptimize(sound.scopeHeard(now - 25'000'000));
      editor::HeardTiming timing;
      benchmark::DoNotOptimize(sound.timingHeard(now - 25'000'000, timing));
    };
    const auto t0 = Clock::now();
    if (steps % 2)
      bare();
    else
      benchmark::DoNotOptimize(editor.tickAt(now));
    const auto t1 = Clock::now();
    if (steps % 2)
      benchmark::DoNotOptimize(editor.tickAt(now));
    else
      bare();
    const auto t2 = Clock::now();
    const double first = std::chrono::duration<double>(t1 - t0).count();
    const double second = std::chrono::duration<double>(t2 - t1).count();
    tickSeconds += steps % 2 ? second : first;
    bareSeconds += steps % 2 ? first : second;
    ++steps;
    editor.repaint = false;
  }
  state.counters["tickAt_ns"] = tickSeconds / double(steps) * 1e9;
  state.counters["bare_ns"] = bareSeconds / double(steps) * 1e9;
  state.counters["ratio"] = bareSeconds > 0 ? tickSeconds / bareSeconds : 0;
}

BENCHMARK(tickAtWhilePlaying);

}  // namespace

BENCHMARK_MAIN();
