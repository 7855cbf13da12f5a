#pragma once
// What the interaction tests share: an editor on the recording fake controller in the base theme,
// laid out, and pointer scripts (press, moves, release) at design points, with the controller's
// calls they caused.

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "editor/editor_internal.h"
#include "editor/theme/layout.h"
#include "engine/params.h"
#include "tests/editor/fake_controller.h"

namespace interaction_test {

using editor::Editor;
using editor_test::FakeController;
using tarn::ui::Point;
using Calls = std::vector<std::string>;
namespace params = formant::params;

using editor::kCommand;
using editor::kOption;
using editor::kShift;
using namespace editor::knob_rows;
constexpr long long kMs = 1'000'000;

inline int index(params::ParamId id) { return params::kParamIndices[id]; }

// One pointer event.
struct Event {
  int phase;  // 0 press, 1 move, 2 release, 3 cancel
  Point at;
  unsigned modifiers = 0;
};

class Interaction : public ::testing::Test {
 protected:
  void SetUp() override {
    theme = Editor::currentTheme();
    robot = Editor::robotShown();
    Editor::useTheme(0);        // the base theme's numbers
    Editor::showRobot(false);   // the display shows the curve and its peak nodes
    make();
  }
  void TearDown() override {
    Editor::useTheme(theme);
    Editor::showRobot(robot);
  }

  // A new editor on the host's sound as it is now; the log starts empty.
  void make() {
    editor.reset();
    editor = editor_test::makeEditor(host);
    base = editor::steadyNow();
    e().tickAt(base);
    host.take();
  }
  Editor& e() { return *editor; }

  // The host's sound, and the editor following it.
  void sound(params::ParamId id, double v) {
    host.sound[size_t(index(id))] = v;
    e().follow();
    if (e().relayout) e().layout();
    host.take();
  }
  double value(params::ParamId id) const { return host.sound[size_t(index(id))]; }

  void run(const std::vector<Event>& events) {
    for (const Event& ev : events) e().pointer(ev.phase, ev.at.x, ev.at.y, ev.modifiers);
  }
  // A press at `from`, `steps` moves on the straight line to `to` and a release there.
  void drag(Point from, Point to, unsigned modifiers = 0, int steps = 8) {
    e().pointer(0, from.x, from.y, modifiers);
    for (int i = 1; i <= steps; ++i) {
      const float t = float(i) / float(steps);
      e().pointer(1, from.x + (to.x - from.x) * t, from.y + (to.y - from.y) * t, modifiers);
    }
    e().pointer(2, to.x, to.y, modifiers);
  }
  void click(Point at, unsigned modifiers = 0) {
    e().pointer(0, at.x, at.y, modifiers);
    e().pointer(2, at.x, at.y, modifiers);
  }
  // A tick step `ms` after the editor was made.
  void tickAfter(double ms) { e().tickAt(base + (long long)(ms * kMs)); }

  FakeController host;
  std::unique_ptr<Editor> editor;
  long long base = 0;
  int theme = 0;
  bool robot = true;
};

}  // namespace interaction_test
