// The plug-in as the assistant's owner: the window's sound and preset loads reached from the ask
// thread through the tasks that the editor's tick runs.
#include <chrono>
#include <future>
#include <memory>
#include <string>

#include "sound/factory_presets.h"
#include "tests/sound/files/temp_folder.h"
#include "tests/link/folder_window.h"
#include "tests/plugin/fixture.h"

namespace quenz_test {
namespace {

using namespace formant::params;
using namespace std::chrono_literals;
using Asked = editor::EditorController::Asked;

class PluginAssistant : public PluginTest {
 protected:
  void SetUp() override {
    PluginTest::SetUp();
    plugin().standInWindow(
        std::make_unique<link_test::FolderWindow>(folder.path / "settings", folder.path / "presets"));
    // In memory: a key, and a service that answers at once.
    plugin::AskState::Platform platform;
    platform.enabled = true;
    platform.readSecret = [](const char*) { return std::string("sk-ant-api03-in-memory-key"); };
    platform.post = [](const formant::ask::Request&, const std::atomic<bool>&) {
      return formant::ask::Response{
          200, R"({"content":[{"type":"text","text":"Hi."}],"stop_reason":"end_turn"})"};
    };
    assistant().configure(platform);
    plugin().ask("hello");
    while (plugin().asked(false).state == Asked::kAsking) tick();
    ASSERT_EQ(plugin().asked(false), (Asked{Asked::kAnswer, "Hi."}));
    ASSERT_NE(assistant().toolServer(), nullptr);
  }

  plugin::AskState& assistant() { return plugin().assistantState(); }
  // What the editor's tick does for the assistant.
  void tick() {
    assistant().runTasks();
    std::this_thread::sleep_for(1ms);
  }
  // A window hook called from another thread, as the ask thread calls it, while this one ticks.
  template <class F>
  auto fromAskThread(F hook) {
    auto result = std::async(std::launch::async, hook);
    while (result.wait_for(0ms) != std::future_status::ready) tick();
    return result.get();
  }
  formant::state::Values sound() {
    formant::state::Values values{};
    for (size_t i = 0; i < values.size(); ++i) values[i] = plugin().paramValue(int(i));
    return values;
  }

  quenz::test::TempFolder folder;
};

TEST_F(PluginAssistant, ReadsTheWindowsSoundWithWhereItCameFrom) {
  auto& window = assistant().toolServer()->window;
  plugin().loadPreset(1);
  plugin().edit(index(Cutoff), 0.25);
  auto read = fromAskThread([&] { return window.read(); });
  ASSERT_TRUE(read);
  EXPECT_EQ(read->first, sound());
  ASSERT_TRUE(read->second);
  EXPECT_EQ(read->second->name, formant::presets::kPresets[1].name);
  EXPECT_EQ(read->second->values, formant::presets::kPresets[1].values);

  ASSERT_EQ(plugin().saveNewUserPreset("Mine"), "Mine");
  read = fromAskThread([&] { return window.read(); });
  ASSERT_TRUE(read && read->second);
  EXPECT_EQ(read->second->name, "Mine");
  EXPECT_EQ(read->second->values, sound());
}

TEST_F(PluginAssistant, LoadsAUserPresetAsOneUndoStep) {
  auto& window = assistant().toolServer()->window;
  plugin().edit(index(Cutoff), 0.25);
  plugin().edit(index(Vowel), 0.5);
  ASSERT_EQ(plugin().saveNewUserPreset("Mine"), "Mine");
  plugin().loadPreset(2);
  const formant::state::Values before = sound();

  const formant::link::Answer loaded = fromAskThread([&] { return window.load("Mine"); });
  EXPECT_TRUE(loaded.done);
  EXPECT_EQ(loaded.message, "");
  EXPECT_EQ(plugin().paramValue(index(Cutoff)), 0.25);
  EXPECT_EQ(plugin().currentUserPresetName(), "Mine");
  ASSERT_TRUE(plugin().undo());
  EXPECT_EQ(sound(), before);

  const formant::link::Answer missing = fromAskThread([&] { return window.load("Nope"); });
  EXPECT_FALSE(missing.done);
  EXPECT_EQ(missing.message, "no preset named \"Nope\" in " + (folder.path / "presets").string());
  EXPECT_EQ(sound(), before);
  // Another folder than the window's is refused.
  const formant::link::Answer elsewhere = plugin().loadAsked("Mine", "/elsewhere");
  EXPECT_FALSE(elsewhere.done);
  EXPECT_EQ(elsewhere.message, "this window keeps its presets in " +
                                   (folder.path / "presets").string() + ", not /elsewhere");
}

}  // namespace
}  // namespace quenz_test
