#pragma once
// What the paint pass tests share: the editor on the fake controller with the base theme of
// tests/support/editor_canvas.h, the robot display, and the whole pass painted into a canvas with
// the recorded shapes read back as what they draw.

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <vector>

#include "editor/editor.h"
#include "editor/paint/paint.h"
#include "editor/theme/layout.h"
#include "tests/support/editor_canvas.h"

namespace paint_test {

using namespace quenz::test;

inline bool near(float a, float b, float tolerance = 1e-4f) { return std::abs(a - b) <= tolerance; }

// A solid box over exactly `rect` in `colour`.
inline Match boxOf(Rect rect, Color colour) {
  return [=](const Drawn& d) {
    return d.kind == ShapeKind::Box && !d.ring && !d.hard && same(d.rect, rect) &&
           sameColour(d.fill, colour);
  };
}
// A disc of radius r at c in `colour` (any colour when its alpha is negative).
inline Match discOf(Point c, float r, Color colour, float tolerance = 1e-3f) {
  return [=](const Drawn& d) {
    return d.kind == ShapeKind::Box && same(d.rect, {c.x - r, c.y - r, 2 * r, 2 * r}, tolerance) &&
           (colour.alpha < 0 || sameColour(d.fill, colour));
  };
}

// The base theme, the robot display, and an editor on the fake controller, painted at the
// design's size into `canvas` by `paint()`.
class PaintTest : public EditorCanvasTest {
 protected:
  void SetUp() override {
    robot = Editor::robotShown();
    Editor::showRobot(true);
    EditorCanvasTest::SetUp();
  }
  void TearDown() override {
    EditorCanvasTest::TearDown();
    Editor::setViewMargin(0, 0);
    Editor::showRobot(robot);
  }
  std::vector<Drawn> paint(float width = 706, float height = 830) {
    editor->paint(canvas, width, height);
    return drawn(canvas);
  }

  bool robot = true;
};

}  // namespace paint_test
