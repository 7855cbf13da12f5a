// The hint line: what each place under the pointer shows, by state, and a press keeping its hint.
#include <string>
#include <vector>

#include "editor/theme/layout.h"
#include "tests/editor/interaction/support.h"

namespace interaction_test {
namespace {

using Hint = Editor::Hint;

class Hints : public Interaction {
 protected:
  void SetUp() override {
    shown = Editor::hintsShown();
    Editor::showHints(true);
    Interaction::SetUp();
  }
  void TearDown() override {
    Interaction::TearDown();
    Editor::showHints(shown);
  }
  Hint at(Point p) {
    e().pointer(1, p.x, p.y, 0);
    return e().currentHint();
  }
  static Point centre(const tarn::ui::Rect& r) { return {r.x + r.width / 2, r.y + r.height / 2}; }
  bool shown = true;
};

const char* const kDial = "Shift: fine \xC2\xB7 Double-click: reset \xC2\xB7 Right-click: type";

TEST_F(Hints, WhatThePointerIsOver) {
  struct Case {
    const char* what;
    Point point;
    Hint hint;
  };
  const std::vector<Case> cases{
      {"Cutoff", Editor::knobCenter(kCutoffRow), {"Cutoff: filter frequency", kDial}},
      {"the vowel ring", Editor::vowelTrackPoint(0.5f),
       {"Vowel: A, E, I, O, U",
        "Press a letter \xC2\xB7 Double-click: reset \xC2\xB7 Right-click: type"}},
      {"the Bypass button", centre(Editor::bypassBounds()), {"Bypass", ""}},
      {"the limiter switch", centre(Editor::limiterBounds()), {"Limiter on/off", ""}},
      {"the settings button", centre(Editor::themeButtonBounds()), {"Settings", "Oversampling Off"}},
      {"nothing", {2, 2}, {}},
  };
  for (const Case& c : cases) {
    const Hint h = at(c.point);
    EXPECT_EQ(h.title, c.hint.title) << c.what;
    EXPECT_EQ(h.keys, c.hint.keys) << c.what;
  }
  // The settings button reads the oversampling; redo reads the history.
  sound(params::Oversampling, 2);
  EXPECT_EQ(at(centre(Editor::themeButtonBounds())).keys, "Oversampling 4x");
  // Off, or under an open layer: nothing.
  Editor::showHints(false);
  EXPECT_EQ(at(Editor::knobCenter(kCutoffRow)), Hint{});
  Editor::showHints(true);
  e().cardBack = true;
  EXPECT_EQ(at(Editor::knobCenter(kCutoffRow)), Hint{});
}

TEST_F(Hints, APressKeepsItsHintAndTheTickShowsIt) {
  const Point knob = Editor::knobCenter(kCutoffRow);
  e().pointer(1, knob.x, knob.y, 0);
  e().pointer(0, knob.x, knob.y, 0);
  e().pointer(1, 2, 2, 0);  // dragged far off the knob
  EXPECT_EQ(e().currentHint().title, "Cutoff: filter frequency");
  tickAfter(100);
  EXPECT_EQ(e().hint.title, "Cutoff: filter frequency");
  e().pointer(2, 2, 2, 0);
  tickAfter(200);
  EXPECT_EQ(e().hint, Hint{});
}

// A note from the platform (no file dialog, say) shows on the hint line for 4 s of tick time from
// the tick that first sees it, over what the pointer is on and with hints switched off, but not
// over an open layer.
TEST_F(Hints, APlatformNoteShowsForFourSecondsHintsOnOrOff) {
  const Hint note{"No file dialog found", "Install zenity or kdialog"};
  const Point knob = Editor::knobCenter(0);
  for (bool hints : {true, false}) {
    SCOPED_TRACE(hints ? "hints on" : "hints off");
    Editor::showHints(hints);
    e().pointer(1, knob.x, knob.y, 0);
    tickAfter(0);
    e().showNote(note);
    tickAfter(1000);
    EXPECT_EQ(e().hint, note);
    e().cardBack = true;  // a layer over the display hides it; its time runs on
    EXPECT_EQ(e().currentHint(), Hint{});
    e().cardBack = false;
    tickAfter(4999);
    EXPECT_EQ(e().hint, note);
    tickAfter(5000);
    const Hint under = hints ? Hint{"Cutoff: filter frequency", kDial} : Hint{};
    EXPECT_EQ(e().hint, under);
    base += 10'000 * kMs;
  }
}

}  // namespace
}  // namespace interaction_test
