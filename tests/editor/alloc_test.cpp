// What the editor does every 15 ms allocates nothing: the tick at rest, the tick step while the
// feeds stay as they are, and laying out a layer again (every layer, after its first layout); nor
// does the pointer moving over the panel or dragging a knob, a depth, a node, the ring or the strip.
// Counted by the tests' shared allocation counter, on this thread only.
#include <gtest/gtest.h>

#include <string>

#include "editor/editor_internal.h"
#include "engine/params.h"
#include "tests/editor/fake_controller.h"
#include "tests/engine/count_allocations.h"

namespace editor_test {
namespace {

using editor::Editor;
using namespace editor::knob_rows;
constexpr long long kMs = 1'000'000;

// Allocations made by `run`.
template <typename F>
long allocationsOf(F&& run) {
  gAllocations = 0;
  gCounting = true;
  run();
  gCounting = false;
  return gAllocations.load();
}

// A sound with depths, a playing transport and feeds that stay as they are.
void busy(FakeController& host) {
  host.sound[size_t(Editor::lfoIndex(kCutoffRow))] = 0.5;
  host.sound[size_t(Editor::envIndex(kRepeatSizeRow))] = -0.5;
  host.sound[size_t(formant::params::kParamIndices[formant::params::Repeat])] = 1;
  host.columns.assign(133, formant::ScopeColumn{0.3f, true});
  host.scopeCount = 400;
  host.heardColumn = 390.5;
  host.meter.assign(64, 0.7f);
  host.meterCount = 90;
  host.heard = editor::HeardTiming{3, 4, 120, 0, 0};
  host.lfo = 0.25f;
  host.env = 0.5f;
  host.assistant.state = editor::EditorController::Asked::kAsking;
  host.userPreset = "Mine";
}

TEST(EditorAllocations, TheTickAtRest) {
  ASSERT_GT(allocationsOf([] { delete new std::string(64, 'x'); }), 0) << "the counter counts";
  FakeController host;
  auto editor = makeEditor(host);
  editor->tickAt(editor::steadyNow());
  // Whether or not 25 ms pass meanwhile on a busy machine, neither path allocates.
  EXPECT_EQ(allocationsOf([&] {
              for (int i = 0; i < 100; ++i) editor->tick();
            }),
            0);
}

TEST(EditorAllocations, TheTickStepWhileTheFeedsStay) {
  FakeController host;
  busy(host);
  auto editor = makeEditor(host);
  editor->typing = Editor::Typing::Value;  // the caret blinks
  editor->field.text = "0.25";
  const long long base = editor::steadyNow();
  for (int i = 0; i < 3; ++i) editor->tickAt(base + i * 30 * kMs);
  EXPECT_EQ(allocationsOf([&] {
              for (int i = 3; i < 100; ++i) editor->tickAt(base + i * 30 * kMs);
            }),
            0);
  // The same with new heard values each frame (the timing runs, the scope moves on).
  EXPECT_EQ(allocationsOf([&] {
              for (int i = 100; i < 200; ++i) {
                host.heard->beat += 0.05;
                host.heardColumn += 1;
                host.lfo = -host.lfo;
                editor->tickAt(base + i * 30 * kMs);
              }
            }),
            0);
}

TEST(EditorAllocations, LayingALayerOutAgain) {
  FakeController host;
  busy(host);
  host.assistant.state = editor::EditorController::Asked::kReady;
  for (int i = 0; i < 20; ++i) host.userPresets.push_back("User preset " + std::to_string(i));
  auto editor = makeEditor(host);
  editor->followAsked(false);
  const struct {
    const char* what;
    void (*open)(Editor&);
  } layers[] = {
      {"main panel", [](Editor&) {}},
      {"settings menu", [](Editor& e) { e.settingsMenuOpen = true; }},
      {"preset menu",
       [](Editor& e) {
         e.readUserPresets();
         e.presetMenuOpen = true;
         e.deletingPreset = 3;
       }},
      {"ask panel",
       [](Editor& e) {
         e.cardBack = e.askPanelShown = true;
         e.typing = Editor::Typing::AskQuestion;
         e.fieldBox = {200, 298, 306, 28};
       }},
      {"ask panel, key page", [](Editor& e) { e.askKeyPage = true; }},
  };
  for (const auto& layer : layers) {
    SCOPED_TRACE(layer.what);
    layer.open(*editor);
    editor->layout();
    EXPECT_EQ(allocationsOf([&] {
                for (int i = 0; i < 20; ++i) editor->layout();
              }),
              0);
  }
}

// A controller that keeps the values it is sent and writes no log.
class QuietController : public FakeController {
 public:
  void beginEdit(int) override {}
  void edit(int index, double value) override { sound[size_t(index)] = value; }
  void endEdit(int) override {}
};

TEST(EditorAllocations, HoverAndDragMoves) {
  QuietController host;
  busy(host);
  const int theme = Editor::currentTheme();
  const bool robot = Editor::robotShown();
  Editor::useTheme(0);
  Editor::showRobot(false);  // the peak nodes are hovered too
  auto editor = makeEditor(host);
  Editor& e = *editor;
  // A move everywhere once: the hover of every control.
  for (float y = 0; y < 830; y += 7)
    for (float x = 0; x < 706; x += 7) e.pointer(1, x, y, 0);
  EXPECT_EQ(allocationsOf([&] {
              for (float y = 2; y < 830; y += 5)
                for (float x = 2; x < 706; x += 5) e.pointer(1, x, y, 0);
            }),
            0);
  // The moves of a press, after the press (which may allocate: it keeps the hint).
  const tarn::ui::Point node = e.peakNodeCenter(1), ring = Editor::vowelTrackPoint(0.3f);
  const tarn::ui::Rect strip = Editor::repeatStripBounds();
  const struct {
    const char* what;
    tarn::ui::Point from, by;
    unsigned modifiers;
  } drags[] = {
      {"a knob", Editor::knobCenter(kCutoffRow), {3, -1}, 0},
      {"a knob, fine", Editor::knobCenter(kDriveRow), {0, -2}, 1},
      {"a depth", Editor::handleCenter(kCutoffRow, 0), {0, -1}, 0},
      {"a node", node, {1, 0.2f}, 0},
      {"the ring", ring, {0.5f, 1}, 0},
      {"the strip", {strip.x + 3, strip.y + 20}, {1.5f, 0}, 0},
      {"a slider", Editor::sliderPoint(kRepeatSizeRow, 0.1f), {0.5f, -0.2f}, 0},
  };
  for (const auto& d : drags) {
    SCOPED_TRACE(d.what);
    e.pointer(0, d.from.x, d.from.y, d.modifiers);
    e.pointer(1, d.from.x + d.by.x, d.from.y + d.by.y, d.modifiers);
    EXPECT_EQ(allocationsOf([&] {
                for (int i = 2; i < 200; ++i)
                  e.pointer(1, d.from.x + d.by.x * float(i), d.from.y + d.by.y * float(i),
                            d.modifiers);
              }),
              0);
    EXPECT_GE(e.gestureParam, 0) << "the drag edits";
    e.pointer(2, d.from.x, d.from.y, d.modifiers);
  }
  Editor::useTheme(theme);
  Editor::showRobot(robot);
}

}  // namespace
}  // namespace editor_test
