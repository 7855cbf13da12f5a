#pragma once
// What the paint pass tests share: an editor on the fake controller with the base theme (Nebula),
// a canvas, and the recorded shapes read back as what they draw: their kind, their rect in the
// units they were recorded in, their colour, their transform and their opacity.

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "editor/editor.h"
#include "editor/paint.h"
#include "editor/theme_layout.h"
#include "tarn/ui/canvas.h"
#include "tests/editor/fake_controller.h"

namespace paint_test {

using editor::Editor;
using tarn::ui::Canvas;
using tarn::ui::Color;
using tarn::ui::Point;
using tarn::ui::Rect;
using tarn::ui::ShapeKind;

// One recorded shape as the tests read it.
struct Drawn {
  size_t index = 0;
  ShapeKind kind = ShapeKind::Box;
  Rect rect;   // Box and Shadow: the box (a shadow's cast box); Line: from (x, y) to (w, h)
  Color fill;  // the solid colour, or a gradient's first stop
  tarn::ui::Affine transform;
  float opacity = 1;
  float sigma = 0;  // Shadow: the blur's sigma
  bool inset = false;
  bool ring = false;  // a Box that paints only its border band
  bool hard = false;  // a Box with hard edges: `rectangle`
};

inline std::vector<Drawn> drawn(const Canvas& canvas) {
  std::vector<Drawn> out;
  for (size_t i = 0; i < canvas.shapes.size(); ++i) {
    const tarn::ui::Shape& s = canvas.shapes[i];
    Drawn d;
    d.index = i;
    d.kind = ShapeKind(uint8_t(s.placement.z));
    if (d.kind == ShapeKind::Line) {
      d.rect = {s.box.x, s.box.y, s.box.z, s.box.w};
    } else if (d.kind == ShapeKind::Preview || d.kind == ShapeKind::Texture) {
      d.rect = {s.quad.x, s.quad.y, s.quad.z, s.quad.w};
    } else {
      d.rect = {s.box.x - s.box.z, s.box.y - s.box.w, 2 * s.box.z, 2 * s.box.w};
    }
    d.fill = {s.fill.x, s.fill.y, s.fill.z, s.fill.w};
    d.transform = {s.transform.x, s.transform.y, s.transform.z,
                   s.transform.w, s.placement.x, s.placement.y};
    const size_t record = size_t(s.placement.w) + 4;
    d.opacity = record < canvas.data.size() ? canvas.data[record].x : 1;
    d.sigma = d.kind == ShapeKind::Shadow ? s.params.x : 0;
    d.inset = d.kind == ShapeKind::Shadow && s.params.y == 2;
    d.ring = d.kind == ShapeKind::Box && s.params.x == 1;
    d.hard = d.kind == ShapeKind::Box && s.params.y == 1;
    out.push_back(d);
  }
  return out;
}

inline bool near(float a, float b, float tolerance = 1e-4f) { return std::abs(a - b) <= tolerance; }
inline bool same(const Rect& a, const Rect& b, float tolerance = 1e-3f) {
  return near(a.x, b.x, tolerance) && near(a.y, b.y, tolerance) &&
         near(a.width, b.width, tolerance) && near(a.height, b.height, tolerance);
}
inline bool sameColour(const Color& a, const Color& b, float tolerance = 1e-4f) {
  return near(a.red, b.red, tolerance) && near(a.green, b.green, tolerance) &&
         near(a.blue, b.blue, tolerance) && near(a.alpha, b.alpha, tolerance);
}
inline std::string show(const Rect& r) {
  char text[96];
  std::snprintf(text, sizeof text, "(%g, %g, %g, %g)", r.x, r.y, r.width, r.height);
  return text;
}

// The first shape from `from` on that `match` accepts; its index, or -1.
inline int find(const std::vector<Drawn>& shapes, const std::function<bool(const Drawn&)>& match,
                size_t from = 0) {
  for (size_t i = from; i < shapes.size(); ++i)
    if (match(shapes[i])) return int(i);
  return -1;
}
inline int count(const std::vector<Drawn>& shapes, const std::function<bool(const Drawn&)>& match) {
  int n = 0;
  for (const Drawn& d : shapes) n += match(d) ? 1 : 0;
  return n;
}

// A solid box over exactly `rect` in `colour`.
inline std::function<bool(const Drawn&)> boxOf(Rect rect, Color colour) {
  return [=](const Drawn& d) {
    return d.kind == ShapeKind::Box && !d.ring && !d.hard && same(d.rect, rect) &&
           sameColour(d.fill, colour);
  };
}
// A disc of radius r at c in `colour` (any colour when its alpha is negative).
inline std::function<bool(const Drawn&)> discOf(Point c, float r, Color colour,
                                                float tolerance = 1e-3f) {
  return [=](const Drawn& d) {
    return d.kind == ShapeKind::Box && same(d.rect, {c.x - r, c.y - r, 2 * r, 2 * r}, tolerance) &&
           (colour.alpha < 0 || sameColour(d.fill, colour));
  };
}

// The base theme, the robot display, and an editor on the fake controller, painted at the
// design's size into `canvas` by `paint()`.
class PaintTest : public ::testing::Test {
 protected:
  void SetUp() override {
    theme = Editor::currentTheme();
    robot = Editor::robotShown();
    Editor::useTheme(Editor::themeNamed("Nebula"));
    Editor::showRobot(true);
    editor = std::make_unique<Editor>(controller);
  }
  void TearDown() override {
    editor.reset();
    Editor::setViewMargin(0, 0);
    Editor::useTheme(theme);
    Editor::showRobot(robot);
  }
  std::vector<Drawn> paint(float width = 706, float height = 830) {
    editor->paint(canvas, width, height);
    return drawn(canvas);
  }

  int theme = 0;
  bool robot = true;
  editor_test::FakeController controller;
  std::unique_ptr<Editor> editor;
  Canvas canvas;
};

}  // namespace paint_test
