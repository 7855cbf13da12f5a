// The editor's input on the real plug-in, linked into the test host and processing: what the host
// hears of a drag, a wheel burst, the reset gesture and a depth click (gesture begin, values, one
// end per parameter), and the one undo step each leaves.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "editor/editor.h"
#include "editor/editor_internal.h"
#include "engine/params.h"
#include "plugin/entry.h"
#include "plugin/plugin.h"
#include "tools/clap-host/host.h"

namespace interaction_test {
namespace {

using ::testing::ElementsAre;
using editor::Editor;
namespace params = formant::params;
// Tick times are counted in nanoseconds, so this factor turns a test's milliseconds into them.
constexpr long long kMs = 1'000'000;

// Builds an Editor directly on the hosted plug-in, with no window. Tests call its input methods
// themselves and pass in the clock, so gaps between inputs are exact and nothing sleeps.
class OnThePlugin : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string error;
    auto linked = testhost::Module::linked(&plugin::entry::kEntry, "linked", error);
    ASSERT_TRUE(linked) << error;
    module.emplace(std::move(*linked));
    ASSERT_TRUE(host.create(*module, "com.reravezadav.quenz"));
    ASSERT_TRUE(host.activate(48000));
    ASSERT_TRUE(host.startProcessing());
    // The theme is shared by all editors, so the one found here is kept and put back in TearDown.
    theme = Editor::currentTheme();
    Editor::useTheme(0);
    editor = std::make_unique<Editor>(sound());
    base = editor::steadyNow();
    editor->tickAt(base);
  }
  void TearDown() override {
    // The editor refers to the plug-in the host owns, so it goes first.
    editor.reset();
    Editor::useTheme(theme);
    EXPECT_THAT(host.violations(), ::testing::IsEmpty());
  }
  plugin::Plugin& sound() { return plugin::Plugin::from(host.plugin()); }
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
  // Prepares a start value through the editor and throws its events away, so the next heard()
  // holds only the input under test.
  void set(params::ParamId id, double v) {
    e().set(params::kParamIndices[id], v);
    heard();
  }
  // Counts from base, not from the previous tick: 200 after 110 moves the clock on by 90 ms.
  void tickAfter(double ms) { e().tickAt(base + (long long)(ms * kMs)); }

  // Members are destroyed in reverse order, so the module outlives the host and the host outlives
  // the editor.
  std::optional<testhost::Module> module;
  testhost::Host host;
  std::unique_ptr<Editor> editor;
  long long base = 0;
  int theme = 0;
};

TEST_F(OnThePlugin, ADragIsOneGestureAndOneUndoStep) {
  set(params::Cutoff, 0.3);
  const tarn::ui::Point knob = Editor::knobCenter(0);
  e().pointer(0, knob.x, knob.y, 0);
  // Ten moves of 6 points upwards make 60 points, which raise the value by 0.3, or 0.005 a point.
  // The first argument is 0 for press, 1 for move and 2 for release.
  for (int i = 1; i <= 10; ++i) e().pointer(1, knob.x, knob.y - 6.0f * float(i), 0);
  e().pointer(2, knob.x, knob.y - 60, 0);
  EXPECT_THAT(heard(), ElementsAre("b1", "v1", "e1"));
  EXPECT_NEAR(value(params::Cutoff), 0.6, 1e-6);
  e().undoStep(false);
  EXPECT_EQ(value(params::Cutoff), 0.3);
  EXPECT_EQ(e().values[size_t(params::kParamIndices[params::Cutoff])], 0.3) << "followed";
}

TEST_F(OnThePlugin, AWheelBurstIsOneGestureAPauseMakesTwo) {
  const tarn::ui::Point knob = Editor::knobCenter(1);
  for (double t : {10.0, 60.0, 110.0}) {
    tickAfter(t);
    e().wheel(knob.x, knob.y, 10, 0);
  }
  // The last turn came at 110 ms. The gesture is still open at 200 and has ended by 400, so the
  // pause that closes it lies between 90 and 290 ms.
  tickAfter(200);
  EXPECT_THAT(heard(), ElementsAre("b2", "v2")) << "still open 90 ms after";
  tickAfter(400);
  EXPECT_THAT(heard(), ElementsAre("e2"));
  e().wheel(knob.x, knob.y, 10, 0);
  tickAfter(700);
  e().wheel(knob.x, knob.y, 10, 0);
  tickAfter(1000);
  EXPECT_THAT(heard(), ElementsAre("b2", "v2", "e2", "b2", "v2", "e2"));
  // Five turns of 10 add 0.05 each to the starting 0.15.
  EXPECT_NEAR(value(params::Resonance), 0.15 + 0.25, 1e-6);
}

TEST_F(OnThePlugin, TheResetGestureAndADepthClickAreOneStepEach) {
  set(params::Cutoff, 0.3);
  const tarn::ui::Point knob = Editor::knobCenter(0);
  // The last argument, 2, makes this press a reset, which takes Cutoff to 1 without any move.
  e().pointer(0, knob.x, knob.y, 2);
  e().pointer(2, knob.x, knob.y, 2);
  EXPECT_THAT(heard(), ElementsAre("b1", "v1", "e1"));
  EXPECT_EQ(value(params::Cutoff), 1);
  e().undoStep(false);
  EXPECT_EQ(value(params::Cutoff), 0.3);

  set(params::ResonanceLfo, 0.5);
  e().layout();
  const tarn::ui::Point handle = Editor::handleCenter(1, 0);
  e().pointer(0, handle.x, handle.y, 0);
  // A move of about two points still counts as a click, so the depth drops to 0 instead of being
  // dragged.
  e().pointer(1, handle.x + 1, handle.y - 2, 0);
  e().pointer(2, handle.x + 1, handle.y - 2, 0);
  // The plug-in holds the new value before the next block carries it to the host.
  EXPECT_EQ(value(params::ResonanceLfo), 0);
  const std::string id = std::to_string(params::ResonanceLfo);
  EXPECT_THAT(heard(), ElementsAre("b" + id, "v" + id, "e" + id));
  e().undoStep(false);
  EXPECT_EQ(value(params::ResonanceLfo), 0.5);
  if (e().relayout) e().layout();
  EXPECT_NE(e().controls.item(&e().lfoHandles[1]), nullptr) << "the handle is back";
}

TEST_F(OnThePlugin, AValueTypedForCutoffReachesTheHostInHertzAsOneStep) {
  set(params::Cutoff, 0.3);
  const int cutoff = params::kParamIndices[params::Cutoff];
  e().startValueField({&e().knobs[0], Editor::kKnobParam[0]}, {100, 100});
  ASSERT_EQ(Editor::kKnobParam[0], cutoff);
  e().key(tarn::ui::Key::A, true, 2);  // Command-A: the shown value is replaced
  EXPECT_TRUE(e().text("440"));
  EXPECT_TRUE(e().key(tarn::ui::Key::Enter, true, 0));
  EXPECT_EQ(e().typing, Editor::Typing::None);

  // heard() drops the numbers, and the sent value is needed here, so the events are read directly.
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
  // This local shares its name with the namespace alias, yet params::Cutoff below still compiles,
  // because a name before :: is looked up only among namespaces and types.
  const auto* params =
      static_cast<const clap_plugin_params*>(host.plugin()->get_extension(host.plugin(), CLAP_EXT_PARAMS));
  ASSERT_NE(params, nullptr);
  char text[64] = {};
  ASSERT_TRUE(params->value_to_text(host.plugin(), clap_id(params::Cutoff), sent, text, sizeof text));
  // rfind from position 0 tests for a prefix, so a text such as "1440 Hz" would fail.
  EXPECT_EQ(std::string(text).rfind("440", 0), 0u) << text;
  EXPECT_NE(std::string(text).find("Hz"), std::string::npos) << text;
  EXPECT_EQ(value(params::Cutoff), sent);

  e().undoStep(false);
  EXPECT_EQ(value(params::Cutoff), 0.3) << "one undo step";
}

}  // namespace
}  // namespace interaction_test
