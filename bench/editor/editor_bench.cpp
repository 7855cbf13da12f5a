// Editor::follow on an unchanged sound, on the real plug-in, against the bare controller calls it
// makes (the 74 values, the origin, the newer version, the camera, the user preset's name and the
// three undo and save answers) in the same run: what following costs beyond reading.
//
// The worst case for finding the matching factory preset: 34 instances, instance p holding
// factory preset p with one value off, so the sound is no factory preset and each comparison
// runs far into the preset. The reported time is follow's per instance; `ratio` is follow time /
// bare-call time over the whole run (the goal: under 1.5).
#include <benchmark/benchmark.h>

#include <chrono>
#include <memory>
#include <vector>

#include "editor/editor.h"
#include "engine/params.h"
#include "plugin/entry.h"
#include "plugin/plugin.h"
#include "plugin/sound/factory_presets.h"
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
  for (int i = 0; i < int(formant::params::kParamCount); ++i) benchmark::DoNotOptimize(c.paramValue(i));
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

}  // namespace

BENCHMARK_MAIN();
