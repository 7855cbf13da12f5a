// The editor's input on the real plug-in, linked into the test host and processing: what the host
// hears of a drag, a wheel burst, the reset gesture and a depth click (gesture begin, values, one
// end per parameter), and the one undo step each leaves; a right-click by what the host's context
// menu offers and the steps menu's reset; a rename from the preset menu in a temporary presets
// folder, and the ask bar's key on an in-memory keyring.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <array>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "editor/editor.h"
#include "editor/editor_internal.h"
#include "editor/theme/layout.h"
#include "engine/params.h"
#include "plugin/entry.h"
#include "plugin/plugin.h"
#include "tests/sound/files/temp_folder.h"
#include "tests/link/folder_window.h"
#include "tests/support/linked_plugin.h"
#include "tools/clap-host/host.h"

namespace interaction_test {
namespace {

using ::testing::ElementsAre;
using editor::Editor;
using namespace editor::knob_rows;
using Typing = Editor::Typing;
using Asked = editor::EditorController::Asked;
namespace params = formant::params;
using quenz::test::kMs;

class OnThePlugin : public quenz::test::LinkedPluginTest {
 protected:
  void SetUp() override {
    LinkedPluginTest::SetUp();
    if (HasFatalFailure()) return;
    ASSERT_TRUE(host.activate(48000));
    ASSERT_TRUE(host.startProcessing());
    theme = Editor::currentTheme();
    Editor::useTheme(0);
    editor = std::make_unique<Editor>(sound());
    base = editor::steadyNow();
    editor->tickAt(base);
  }
  void TearDown() override {
    editor.reset();
    Editor::useTheme(theme);
    LinkedPluginTest::TearDown();
  }
  plugin::Plugin& sound() { return plugin(); }
  Editor& e() { return *editor; }

  // What the host heard since the last block, as gesture and value events: "b1", "v1", "e1"
  // (values without their numbers).
  std::vector<std::string> heard() {
    testhost::Block block(64);
    host.process(block);
    std::vector<std::string> out;
    for (const testhost::AnyEvent& ev : block.output.events()) {
      switch (ev.header.type) {
        case CLAP_EVENT_PARAM_GESTURE_BEGIN:
          out.push_back("b" + std::to_string(ev.gesture.param_id));
          break;
        case CLAP_EVENT_PARAM_GESTURE_END:
          out.push_back("e" + std::to_string(ev.gesture.param_id));
          break;
        case CLAP_EVENT_PARAM_VALUE:
          // Runs of values are one "v".
          if (out.empty() || out.back() != "v" + std::to_string(ev.paramValue.param_id))
            out.push_back("v" + std::to_string(ev.paramValue.param_id));
          break;
        default:
          break;
      }
    }
    return out;
  }
  double value(params::ParamId id) { return sound().paramValue(params::kParamIndices[id]); }
  void set(params::ParamId id, double v) {
    e().set(params::kParamIndices[id], v);
    heard();
  }
  void tickAfter(double ms) { e().tickAt(base + (long long)(ms * kMs)); }
  void click(tarn::ui::Point at) {
    e().pointer(0, at.x, at.y, 0);
    e().pointer(2, at.x, at.y, 0);
    if (e().relayout) e().layout();
  }
  // The centre of a control where the layout put it.
  tarn::ui::Point centreOf(const Editor::Control& control) {
    if (e().relayout) e().layout();
    const auto* item = e().controls.item(&control);
    EXPECT_NE(item, nullptr) << control.label;
    if (item == nullptr) return {-1, -1};
    return {item->rect.x + item->rect.width / 2, item->rect.y + item->rect.height / 2};
  }
  // Replaces the open field's text as the user would: Command-A, the text, Return.
  void enter(const std::string& text) {
    e().key(tarn::ui::Key::A, true, 2);
    e().text(text);
    e().key(tarn::ui::Key::Enter, true, 0);
    if (e().relayout) e().layout();
  }

  std::unique_ptr<Editor> editor;
  long long base = 0;
  int theme = 0;
};

TEST_F(OnThePlugin, ADragIsOneGestureAndOneUndoStep) {
  set(params::Cutoff, 0.3);
  const tarn::ui::Point knob = Editor::knobCenter(kCutoffRow);
  e().pointer(0, knob.x, knob.y, 0);
  for (int i = 1; i <= 10; ++i) e().pointer(1, knob.x, knob.y - 6.0f * float(i), 0);
  e().pointer(2, knob.x, knob.y - 60, 0);
  EXPECT_THAT(heard(), ElementsAre("b1", "v1", "e1"));
  EXPECT_NEAR(value(params::Cutoff), 0.6, 1e-6);
  e().undoStep(false);
  EXPECT_EQ(value(params::Cutoff), 0.3);
  EXPECT_EQ(e().values[size_t(params::kParamIndices[params::Cutoff])], 0.3) << "followed";
}

TEST_F(OnThePlugin, AWheelBurstIsOneGestureAPauseMakesTwo) {
  const tarn::ui::Point knob = Editor::knobCenter(kResonanceRow);
  for (double t : {10.0, 60.0, 110.0}) {
    tickAfter(t);
    e().wheel(knob.x, knob.y, 10, 0);
  }
  tickAfter(200);
  EXPECT_THAT(heard(), ElementsAre("b2", "v2")) << "still open 90 ms after";
  tickAfter(400);
  EXPECT_THAT(heard(), ElementsAre("e2"));
  e().wheel(knob.x, knob.y, 10, 0);
  tickAfter(700);
  e().wheel(knob.x, knob.y, 10, 0);
  tickAfter(1000);
  EXPECT_THAT(heard(), ElementsAre("b2", "v2", "e2", "b2", "v2", "e2"));
  EXPECT_NEAR(value(params::Resonance), 0.15 + 0.25, 1e-6);
}

TEST_F(OnThePlugin, TheResetGestureAndADepthClickAreOneStepEach) {
  set(params::Cutoff, 0.3);
  const tarn::ui::Point knob = Editor::knobCenter(kCutoffRow);
  e().pointer(0, knob.x, knob.y, 2);
  e().pointer(2, knob.x, knob.y, 2);
  EXPECT_THAT(heard(), ElementsAre("b1", "v1", "e1"));
  EXPECT_EQ(value(params::Cutoff), 1);
  e().undoStep(false);
  EXPECT_EQ(value(params::Cutoff), 0.3);

  set(params::ResonanceLfo, 0.5);
  e().layout();
  const tarn::ui::Point handle = Editor::handleCenter(kResonanceRow, 0);
  e().pointer(0, handle.x, handle.y, 0);
  e().pointer(1, handle.x + 1, handle.y - 2, 0);
  e().pointer(2, handle.x + 1, handle.y - 2, 0);
  EXPECT_EQ(value(params::ResonanceLfo), 0);
  const std::string id = std::to_string(params::ResonanceLfo);
  EXPECT_THAT(heard(), ElementsAre("b" + id, "v" + id, "e" + id));
  e().undoStep(false);
  EXPECT_EQ(value(params::ResonanceLfo), 0.5);
  if (e().relayout) e().layout();
  EXPECT_NE(e().controls.item(&e().lfoHandles[kResonanceRow]), nullptr) << "the handle is back";
}

TEST_F(OnThePlugin, AValueTypedForCutoffReachesTheHostInHertzAsOneStep) {
  set(params::Cutoff, 0.3);
  const int cutoff = params::kParamIndices[params::Cutoff];
  e().startValueField({&e().knobs[kCutoffRow], Editor::kKnobParam[kCutoffRow]}, {100, 100});
  ASSERT_EQ(Editor::kKnobParam[kCutoffRow], cutoff);
  e().key(tarn::ui::Key::A, true, 2);  // Command-A: the shown value is replaced
  EXPECT_TRUE(e().text("440"));
  EXPECT_TRUE(e().key(tarn::ui::Key::Enter, true, 0));
  EXPECT_EQ(e().typing, Editor::Typing::None);

  testhost::Block block(64);
  host.process(block);
  std::vector<std::string> events;
  double sent = -1;
  for (const testhost::AnyEvent& ev : block.output.events()) {
    if (ev.header.type == CLAP_EVENT_PARAM_GESTURE_BEGIN) events.push_back("b");
    if (ev.header.type == CLAP_EVENT_PARAM_GESTURE_END) events.push_back("e");
    if (ev.header.type == CLAP_EVENT_PARAM_VALUE && ev.paramValue.param_id == clap_id(params::Cutoff)) {
      events.push_back("v");
      sent = ev.paramValue.value;
    }
  }
  EXPECT_THAT(events, ElementsAre("b", "v", "e"));
  const auto* params =
      static_cast<const clap_plugin_params*>(host.plugin()->get_extension(host.plugin(), CLAP_EXT_PARAMS));
  ASSERT_NE(params, nullptr);
  char text[64] = {};
  ASSERT_TRUE(params->value_to_text(host.plugin(), clap_id(params::Cutoff), sent, text, sizeof text));
  EXPECT_EQ(std::string(text).rfind("440", 0), 0u) << text;
  EXPECT_NE(std::string(text).find("Hz"), std::string::npos) << text;
  EXPECT_EQ(value(params::Cutoff), sent);

  e().undoStep(false);
  EXPECT_EQ(value(params::Cutoff), 0.3) << "one undo step";
}

TEST_F(OnThePlugin, ARightClickOnCutoffByWhatTheHostsMenuOffers) {
  const auto entry = [](const char* label, clap_id action) {
    testhost::MenuEntry item;
    item.label = label;
    item.action = action;
    return item;
  };
  struct Case {
    const char* what;
    std::vector<testhost::MenuEntry> items;
    bool canPopup;
    const char* opens;  // "menu", "popup" or "field"
  };
  const std::vector<Case> cases{
      {"three items", {entry("MIDI Learn", 3), entry("Show Automation", 4), entry("Clear", 5)}, true,
       "menu"},
      {"pop-up only", {}, true, "popup"},
      {"neither", {}, false, "field"},
  };
  const tarn::ui::Point knob = Editor::knobCenter(kCutoffRow);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    host.contextMenu.items = c.items;
    host.contextMenu.canPopup = c.canPopup;
    host.menuPopups.clear();
    host.menuPerformed.clear();
    EXPECT_TRUE(e().contextClick(knob.x, knob.y, 120, 45));
    const std::string opens = e().dialMenu.dial >= 0            ? "menu"
                              : e().typing == Typing::Value     ? "field"
                              : !host.menuPopups.empty()        ? "popup"
                                                                : "nothing";
    EXPECT_EQ(opens, c.opens);
    if (opens == "menu") {
      // The host's entries follow the editor's own; choosing one has the host run it for Cutoff.
      std::vector<std::string> labels;
      for (const auto& row : e().dialMenu.rows) labels.push_back(row.item.label);
      ASSERT_GE(labels.size(), 3u);
      EXPECT_EQ(std::vector<std::string>(labels.end() - 3, labels.end()),
                (std::vector<std::string>{"MIDI Learn", "Show Automation", "Clear"}));
      EXPECT_EQ(labels[0], "Type Value\xE2\x80\xA6");
      e().chooseDialMenuRow(int(labels.size()) - 2);
      EXPECT_EQ(host.menuPerformed,
                (std::vector<std::pair<clap_id, clap_id>>{{clap_id(params::Cutoff), 4}}));
      EXPECT_EQ(e().dialMenu.dial, -1);
    }
    if (opens == "popup") {
      EXPECT_EQ(host.menuPopups, (std::vector<std::array<int32_t, 3>>{{0, 120, 45}}));
    }
    e().finishTyping(false);
    e().closeDialMenu();
  }
  EXPECT_THAT(heard(), ::testing::IsEmpty()) << "no value changed";
}

TEST_F(OnThePlugin, TheStepsMenusResetIsOneUndoStepTheHostHearsNothingOfIt) {
  set(params::VowelSteps, 0x111);
  set(params::VowelStepOctaves, 0x5);
  const tarn::ui::Rect card = editor::stepsCard;
  ASSERT_TRUE(e().contextClick(card.x + 3, card.y + 3, -1, -1));
  ASSERT_EQ(e().dialMenu.rows.size(), 1u);
  EXPECT_EQ(e().dialMenu.rows[0].item.label, "Reset to Default");
  e().chooseDialMenuRow(0);
  // Neither is one of the host's parameters: it hears no value and no gesture left open.
  ASSERT_FALSE(plugin::kIsHostParam[size_t(params::kParamIndices[params::VowelSteps])]);
  ASSERT_FALSE(plugin::kIsHostParam[size_t(params::kParamIndices[params::VowelStepOctaves])]);
  EXPECT_THAT(heard(), ::testing::IsEmpty());
  EXPECT_EQ(value(params::VowelSteps), 0);
  EXPECT_EQ(value(params::VowelStepOctaves), 0);
  e().undoStep(false);
  EXPECT_EQ(value(params::VowelSteps), 0x111);
  EXPECT_EQ(value(params::VowelStepOctaves), 0x5) << "one undo restores both";
}

TEST_F(OnThePlugin, ARenameFromThePresetMenuRenamesTheFileABadNameKeepsIt) {
  quenz::test::TempFolder folder;
  const std::filesystem::path presets = folder.path / "presets";
  sound().standInWindow(std::make_unique<link_test::FolderWindow>(folder.path / "settings", presets));
  set(params::Cutoff, 0.2);
  ASSERT_EQ(sound().saveNewUserPreset("Pad"), "Pad");
  set(params::Cutoff, 0.7);
  ASSERT_EQ(sound().saveNewUserPreset("Lead"), "Lead");  // the loaded one
  const std::string leadBytes = quenz::test::readBytes(presets / "Lead.ffpreset");
  ASSERT_FALSE(leadBytes.empty());
  e().follow();

  // "Choose preset" opens the menu; the rename icon of Lead's row opens the field over it.
  click(centreOf(e().presetBox));
  ASSERT_TRUE(e().presetMenuOpen);
  ASSERT_EQ(e().presetNames, (std::vector<std::string>{"Lead", "Pad"}));
  click(centreOf(e().renameButtons[0]));
  ASSERT_EQ(e().typing, Typing::Rename);
  EXPECT_EQ(e().field.text, "Lead");

  // Names the folder cannot take are refused: the field stays open in the error colour and no
  // file moves.
  for (const std::string bad : {"Pad", "bad:name", "   ", ".hidden", "a/b"}) {
    enter(bad);
    EXPECT_EQ(e().typing, Typing::Rename) << bad;
    EXPECT_TRUE(e().fieldError) << bad;
    EXPECT_EQ(quenz::test::namesIn(presets), "Lead.ffpreset Pad.ffpreset") << bad;
  }

  enter(" Solo Lead ");
  EXPECT_EQ(e().typing, Typing::None);
  EXPECT_EQ(quenz::test::namesIn(presets), "Pad.ffpreset Solo Lead.ffpreset");
  EXPECT_EQ(quenz::test::readBytes(presets / "Solo Lead.ffpreset"), leadBytes) << "moved whole";
  EXPECT_EQ(e().presetNames, (std::vector<std::string>{"Pad", "Solo Lead"}));
  EXPECT_EQ(sound().currentUserPresetName(), "Solo Lead");
  EXPECT_EQ(e().currentUserPreset, "Solo Lead") << "the header names the moved file";

  // A cancelled rename leaves the file alone.
  click(centreOf(e().renameButtons[0]));
  ASSERT_EQ(e().field.text, "Pad");
  e().text("Drums");
  e().key(tarn::ui::Key::Escape, true, 0);
  EXPECT_EQ(e().typing, Typing::None);
  EXPECT_EQ(quenz::test::namesIn(presets), "Pad.ffpreset Solo Lead.ffpreset");
  sound().standInWindow(nullptr);
}

// The keyring in memory, reached from any thread as the Secret Service is.
struct Keyring {
  std::mutex mutex;
  std::map<std::string, std::string> items;

  plugin::AskState::Platform platform() {
    plugin::AskState::Platform p;
    p.enabled = true;
    p.hasSecret = [this](const char* name) {
      std::lock_guard lock(mutex);
      return items.count(name) > 0;
    };
    p.readSecret = [this](const char* name) -> std::optional<std::string> {
      std::lock_guard lock(mutex);
      const auto at = items.find(name);
      return at == items.end() ? std::nullopt : std::optional(at->second);
    };
    p.writeSecret = [this](const char* name, const std::string& value) {
      std::lock_guard lock(mutex);
      items[name] = value;
      return true;
    };
    p.removeSecret = [this](const char* name) {
      std::lock_guard lock(mutex);
      items.erase(name);
      return true;
    };
    return p;  // no post: nothing is ever sent
  }
  std::optional<std::string> key() {
    std::lock_guard lock(mutex);
    const auto at = items.find(plugin::kAskKeyName);
    return at == items.end() ? std::nullopt : std::optional(at->second);
  }
};

TEST_F(OnThePlugin, AKeptKeyTakesTheAskBarFromNoKeyToReadyAndForgetKeyBack) {
  Keyring keyring;
  sound().assistantState().configure(keyring.platform());
  e().followAsked(true);
  if (e().relayout) e().layout();

  // State 1: the panel opens on the key field with "Get a key" beside "Generate".
  click(centreOf(e().askButton));
  ASSERT_TRUE(e().askPanelShown);
  EXPECT_EQ(e().asked.state, Asked::kNoKey);
  EXPECT_EQ(e().typing, Typing::AskKey);
  EXPECT_NE(e().controls.item(&e().keyButton), nullptr);
  EXPECT_EQ(e().keyButton.label, "Get a key");

  // What is not a key is refused and nothing is kept; blanks alone leave the field as it is.
  for (const std::string bad : {"sk-ant-short", "not-a-key-though-long-enough-for-one"}) {
    enter(bad);
    EXPECT_EQ(e().typing, Typing::AskKey) << bad;
    EXPECT_TRUE(e().fieldError) << bad;
  }
  enter("   ");
  EXPECT_EQ(e().typing, Typing::AskKey);
  EXPECT_FALSE(e().fieldError);
  EXPECT_EQ(keyring.key(), std::nullopt);

  // A key is kept in the keyring: state 2, the question field.
  const std::string key = "sk-ant-api03-" + std::string(40, 'k');
  e().key(tarn::ui::Key::A, true, 2);
  e().text(key);
  e().key(tarn::ui::Key::Enter, true, 0);
  if (e().relayout) e().layout();
  EXPECT_EQ(keyring.key(), key);
  EXPECT_EQ(e().asked.state, Asked::kReady);
  EXPECT_EQ(sound().asked(true).state, Asked::kReady);
  EXPECT_EQ(e().typing, Typing::AskQuestion);
  EXPECT_EQ(e().controls.item(&e().keyButton), nullptr) << "no key button on the question page";

  // The key icon opens the key page; "Forget key" removes the key: back to state 1.
  e().text("a darker wobble");
  click(centreOf(e().keyIcon));
  EXPECT_EQ(e().typing, Typing::AskKey);
  EXPECT_EQ(e().keyButton.label, "Forget key");
  click(centreOf(e().keyButton));
  EXPECT_EQ(keyring.key(), std::nullopt);
  EXPECT_EQ(e().asked.state, Asked::kNoKey);
  EXPECT_EQ(sound().asked(true).state, Asked::kNoKey);
  EXPECT_EQ(e().typing, Typing::AskKey);
  EXPECT_EQ(e().savedQuestion, "a darker wobble") << "the question waits for the next key";
  EXPECT_EQ(e().keyButton.label, "Get a key");
  sound().assistantState().configure({});
}

}  // namespace
}  // namespace interaction_test
