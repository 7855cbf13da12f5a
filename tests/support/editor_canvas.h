#pragma once
// What the tests of the editor's painters share: an editor on the fake controller with the base
// theme ("Nebula"), a canvas, and the recorded shapes read back as what they draw: their kind,
// their rect in the units they were recorded in, their ends, widths and corner, their colours,
// their transform and their opacity. Header only; a test area's fixture derives from
// EditorCanvasTest and pulls the readers into its namespace:
//
//   namespace menus_test {
//   using namespace quenz::test;
//   class MenusTest : public EditorCanvasTest { ... };
//   }

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "editor/editor.h"
#include "tarn/ui/canvas.h"
#include "tests/editor/fake_controller.h"

namespace quenz::test {

using editor::Editor;
using tarn::ui::Canvas;
using tarn::ui::Color;
using tarn::ui::Point;
using tarn::ui::Rect;
using tarn::ui::ShapeKind;

// One recorded shape as the tests read it.
struct Drawn {
  size_t index = 0;  // its place in the canvas's shapes
  ShapeKind kind = ShapeKind::Box;
  Rect rect;   // Box, Shadow, Arc: the box (a shadow's cast box; an arc's radius across, its width
               // high); Texture, Preview: the quad; Line: from (x, y) to (width, height)
  Point a, b;  // Line: its ends; Arc: a is the centre, b.x the radius
  float width = 0;    // Line, Arc: the stroke's width; Box: the left border's width (0 none)
  float radius = 0;   // Box, Shadow: the top-left corner's radius
  Color fill;         // a solid paint's colour, or a gradient's first stop
  Color stroke;       // Box: the border's colour
  bool solid = true;  // the paint is a single colour
  tarn::ui::Affine transform;
  float opacity = 1;
  float sigma = 0;  // Shadow: the blur's sigma
  bool inset = false;
  bool ring = false;  // a Box that paints only its border band
  bool hard = false;  // a Box with hard edges: `rectangle`
};

inline std::vector<Drawn> drawn(const Canvas& canvas) {
  const auto centred = [](const tarn::ui::Float4& f) {
    return Rect{f.x - f.z, f.y - f.w, 2 * f.z, 2 * f.w};
  };
  std::vector<Drawn> out;
  for (size_t i = 0; i < canvas.shapes.size(); ++i) {
    const tarn::ui::Shape& s = canvas.shapes[i];
    Drawn d;
    d.index = i;
    d.kind = ShapeKind(uint8_t(s.placement.z));
    if (d.kind == ShapeKind::Line) {
      d.rect = {s.box.x, s.box.y, s.box.z, s.box.w};
      d.a = {s.box.x, s.box.y};
      d.b = {s.box.z, s.box.w};
      d.width = 2 * s.params.x;
    } else if (d.kind == ShapeKind::Arc) {
      d.rect = centred(s.box);
      d.a = {s.box.x, s.box.y};
      d.b = {s.box.z, 0};
      d.width = 2 * s.box.w;
    } else if (d.kind == ShapeKind::Preview || d.kind == ShapeKind::Texture) {
      d.rect = {s.quad.x, s.quad.y, s.quad.z, s.quad.w};
    } else {
      d.rect = centred(s.box);
      d.radius = s.radii.x;
      if (d.kind == ShapeKind::Box && s.box2.z >= 0) d.width = centred(s.box2).x - d.rect.x;
    }
    d.fill = {s.fill.x, s.fill.y, s.fill.z, s.fill.w};
    d.stroke = {s.stroke.x, s.stroke.y, s.stroke.z, s.stroke.w};
    d.solid = s.paint.x == 0;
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

inline bool same(const Rect& a, const Rect& b, float tolerance = 1e-3f) {
  return std::abs(a.x - b.x) <= tolerance && std::abs(a.y - b.y) <= tolerance &&
         std::abs(a.width - b.width) <= tolerance && std::abs(a.height - b.height) <= tolerance;
}
inline bool sameColour(const Color& a, const Color& b, float tolerance = 1e-4f) {
  return std::abs(a.red - b.red) <= tolerance && std::abs(a.green - b.green) <= tolerance &&
         std::abs(a.blue - b.blue) <= tolerance && std::abs(a.alpha - b.alpha) <= tolerance;
}
inline std::string show(const Rect& r) {
  char text[96];
  std::snprintf(text, sizeof text, "(%g, %g, %g, %g)", r.x, r.y, r.width, r.height);
  return text;
}

using Match = std::function<bool(const Drawn&)>;

// The first shape from `from` on that `match` accepts; its index, or -1.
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

// The base theme and an editor on the fake controller, made afresh for each test; the theme in
// use before is put back after. A fixture that changes more of the editor's shared settings saves
// them before calling SetUp and restores them after TearDown.
class EditorCanvasTest : public ::testing::Test {
 protected:
  void SetUp() override {
    theme = Editor::currentTheme();
    Editor::useTheme(Editor::themeNamed("Nebula"));
    editor = std::make_unique<Editor>(controller);
  }
  void TearDown() override {
    editor.reset();
    Editor::useTheme(theme);
  }

  int theme = 0;
  editor_test::FakeController controller;
  std::unique_ptr<Editor> editor;
  Canvas canvas;
};

}  // namespace quenz::test
