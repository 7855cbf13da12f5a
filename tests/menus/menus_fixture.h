#pragma once
// What the menu painters' tests share: an editor on the fake controller with the base theme, a
// painter called alone on a fresh canvas, and the recorded shapes read back as what they draw.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "editor/editor.h"
#include "editor/paint.h"
#include "editor/theme_layout.h"
#include "tarn/ui/canvas.h"
#include "tests/editor/fake_controller.h"

namespace menus_test {

using editor::Editor;
using tarn::ui::Canvas;
using tarn::ui::Color;
using tarn::ui::Point;
using tarn::ui::Rect;
using tarn::ui::ShapeKind;

// One recorded shape as the tests read it.
struct Drawn {
  ShapeKind kind = ShapeKind::Box;
  Rect rect;          // Box, Shadow: the box (a shadow's cast box); Texture: the glyph's quad
  Point a, b;         // Line: its ends; Arc: a is the centre, b.x the radius
  float width = 0;    // Line, Arc: the stroke's width; Box: the left border's width (0 none)
  float radius = 0;   // Box, Shadow: the top-left corner's radius
  Color fill;         // a solid paint's colour, or a gradient's first stop
  Color stroke;       // Box: the border's colour
  bool solid = true;  // the paint is a single colour
};

inline std::vector<Drawn> drawn(const Canvas& canvas) {
  std::vector<Drawn> out;
  for (const tarn::ui::Shape& s : canvas.shapes) {
    Drawn d;
    d.kind = ShapeKind(uint8_t(s.placement.z));
    const auto centred = [](const tarn::ui::Float4& f) {
      return Rect{f.x - f.z, f.y - f.w, 2 * f.z, 2 * f.w};
    };
    if (d.kind == ShapeKind::Line) {
      d.a = {s.box.x, s.box.y};
      d.b = {s.box.z, s.box.w};
      d.width = 2 * s.params.x;
    } else if (d.kind == ShapeKind::Arc) {
      d.a = {s.box.x, s.box.y};
      d.b = {s.box.z, 0};
      d.width = 2 * s.box.w;
    } else if (d.kind == ShapeKind::Texture) {
      d.rect = {s.quad.x, s.quad.y, s.quad.z, s.quad.w};
    } else {
      d.rect = centred(s.box);
      d.radius = s.radii.x;
      if (d.kind == ShapeKind::Box && s.box2.z >= 0) d.width = centred(s.box2).x - d.rect.x;
    }
    d.fill = {s.fill.x, s.fill.y, s.fill.z, s.fill.w};
    d.stroke = {s.stroke.x, s.stroke.y, s.stroke.z, s.stroke.w};
    d.solid = s.paint.x == 0;
    out.push_back(d);
  }
  return out;
}

inline bool near(float a, float b, float tolerance = 1e-3f) { return std::abs(a - b) <= tolerance; }
inline bool same(const Rect& a, const Rect& b, float tolerance = 1e-3f) {
  return near(a.x, b.x, tolerance) && near(a.y, b.y, tolerance) &&
         near(a.width, b.width, tolerance) && near(a.height, b.height, tolerance);
}
inline bool sameColour(const Color& a, const Color& b, float tolerance = 1e-4f) {
  return near(a.red, b.red, tolerance) && near(a.green, b.green, tolerance) &&
         near(a.blue, b.blue, tolerance) && near(a.alpha, b.alpha, tolerance);
}
inline bool samePoint(Point a, Point b) { return near(a.x, b.x) && near(a.y, b.y); }
inline std::string show(const Rect& r) {
  char text[96];
  std::snprintf(text, sizeof text, "(%g, %g, %g, %g)", r.x, r.y, r.width, r.height);
  return text;
}

using Match = std::function<bool(const Drawn&)>;

inline int find(const std::vector<Drawn>& shapes, const Match& match, size_t from = 0) {
  for (size_t i = from; i < shapes.size(); ++i)
    if (match(shapes[i])) return int(i);
  return -1;
}
inline int count(const std::vector<Drawn>& shapes, const Match& match) {
  int n = 0;
  for (const Drawn& d : shapes) n += match(d) ? 1 : 0;
  return n;
}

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
class MenusTest : public ::testing::Test {
 protected:
  void SetUp() override {
    theme = Editor::currentTheme();
    hints = Editor::hintsShown();
    Editor::useTheme(Editor::themeNamed("Nebula"));
    editor = std::make_unique<Editor>(controller);
  }
  void TearDown() override {
    editor.reset();
    Editor::useTheme(theme);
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

  int theme = 0;
  bool hints = true;
  editor_test::FakeController controller;
  std::unique_ptr<Editor> editor;
  Canvas canvas;
};

}  // namespace menus_test
