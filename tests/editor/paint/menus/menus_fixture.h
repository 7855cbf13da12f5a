#pragma once
// What the menu painters' tests share: the editor on the fake controller with the base theme of
// tests/support/editor_canvas.h, a painter called alone on a fresh canvas, and the recorded
// shapes read back as what they draw.

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "editor/editor.h"
#include "editor/paint/paint.h"
#include "editor/theme/layout.h"
#include "tests/support/editor_canvas.h"

namespace menus_test {

using namespace quenz::test;

inline bool near(float a, float b, float tolerance = 1e-3f) { return std::abs(a - b) <= tolerance; }
inline bool samePoint(Point a, Point b) { return near(a.x, b.x) && near(a.y, b.y); }

// A box over exactly `rect` (any fill when `colour`'s alpha is negative).
inline Match boxAt(Rect rect, Color colour = {0, 0, 0, -1}) {
  return [=](const Drawn& d) {
    return d.kind == ShapeKind::Box && same(d.rect, rect) &&
           (colour.alpha < 0 || (d.solid && sameColour(d.fill, colour)));
  };
}
// A line from a to b (either way round), in `colour` unless its alpha is negative.
inline Match lineAt(Point a, Point b, Color colour = {0, 0, 0, -1}) {
  return [=](const Drawn& d) {
    return d.kind == ShapeKind::Line &&
           ((samePoint(d.a, a) && samePoint(d.b, b)) || (samePoint(d.a, b) && samePoint(d.b, a))) &&
           (colour.alpha < 0 || sameColour(d.fill, colour));
  };
}
inline Match anyLine() {
  return [](const Drawn& d) { return d.kind == ShapeKind::Line; };
}

// The colour of the first glyph drawn inside `rect`; alpha -1 when none is.
inline Color inkIn(const std::vector<Drawn>& shapes, Rect rect) {
  for (const Drawn& d : shapes) {
    if (d.kind != ShapeKind::Texture) continue;
    const float cx = d.rect.x + d.rect.width / 2, cy = d.rect.y + d.rect.height / 2;
    if (cx >= rect.x && cx <= rect.x + rect.width && cy >= rect.y && cy <= rect.y + rect.height)
      return d.fill;
  }
  return {0, 0, 0, -1};
}

// The base theme and an editor on the fake controller; `draw` runs one painter alone on a fresh
// 706 x 830 canvas with the overlay's label records on.
class MenusTest : public EditorCanvasTest {
 protected:
  void SetUp() override {
    hints = Editor::hintsShown();
    EditorCanvasTest::SetUp();
  }
  void TearDown() override {
    EditorCanvasTest::TearDown();
    Editor::showHints(hints);
  }
  // Runs `painter` with the records on; the shapes it drew.
  std::vector<Drawn> draw(void (Editor::*painter)(Canvas&)) {
    canvas.reset(706, 830);
    editor->labelRecords.clear();
    editor->overlayOn = true;
    (editor.get()->*painter)(canvas);
    editor->overlayOn = false;
    return drawn(canvas);
  }
  // The texts of the label records, in order, without their quotes.
  std::vector<std::string> texts() const {
    std::vector<std::string> out;
    for (const auto& [rect, text] : editor->labelRecords)
      out.push_back(text.size() >= 2 ? text.substr(1, text.size() - 2) : text);
    return out;
  }
  // The rect of the first label record reading `text`; width -1 when none.
  Rect recordOf(const std::string& text) const {
    for (const auto& [rect, quoted] : editor->labelRecords)
      if (quoted == "\"" + text + "\"") return rect;
    return {0, 0, -1, -1};
  }
  void hover(tarn::ui::Control& c) { editor->controls.hovered = &c; }

  bool hints = true;
};

}  // namespace menus_test
