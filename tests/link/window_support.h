#pragma once
// Plug-in instances for the window side of the link: linked into the test through the test host,
// each with a window of the test's own that names a settings and a presets folder.

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "editor/window.h"
#include "engine/params.h"
#include "plugin/entry.h"
#include "plugin/plugin.h"
#include "sound/state_format.h"
#include "tests/link/folder_window.h"
#include "tests/link/support.h"
#include "tools/clap-host/host.h"

namespace link_test {

// One instance in a host of its own, created on the calling thread.
struct Instance {
  Instance() {
    std::string error;
    auto linked = testhost::Module::linked(&plugin::entry::kEntry, "linked", error);
    EXPECT_TRUE(linked) << error;
    module.emplace(std::move(*linked));
    EXPECT_TRUE(host.create(*module, "com.reravezadav.quenz"));
  }
  plugin::Plugin& plugin() { return plugin::Plugin::from(host.plugin()); }
  void window(const fs::path& settings, const fs::path& presets) {
    plugin().standInWindow(std::make_unique<FolderWindow>(settings, presets));
  }
  // A user edit of one value: a gesture, as the editor makes it.
  void edit(int index, double value) {
    plugin().beginEdit(index);
    plugin().edit(index, value);
    plugin().endEdit(index);
  }
  // How many undo steps lead back, undoing them all.
  int undoAll() {
    int steps = 0;
    while (plugin().undo()) ++steps;
    return steps;
  }
  formant::state::Values values() { return plugin().presetValuesToSave(); }

  std::optional<testhost::Module> module;
  testhost::Host host;
};

inline formant::state::Values initValues() {
  formant::state::Values values{};
  for (size_t i = 0; i < values.size(); ++i) values[i] = formant::params::kParams[i].defaultValue;
  return values;
}

inline std::string bytesOf(const std::vector<uint8_t>& bytes) { return {bytes.begin(), bytes.end()}; }

// A user preset file holding `values`.
inline void writePreset(const fs::path& presets, const std::string& name,
                        const formant::state::Values& values) {
  fs::create_directories(presets);
  quenz::test::putBytes(presets / (name + ".ffpreset"),
                        bytesOf(formant::state::saveState(values, nullptr)));
}

}  // namespace link_test
