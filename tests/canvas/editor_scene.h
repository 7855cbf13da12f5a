#pragma once
// A deterministic editor-like frame for canvas benchmarks and the GPU tests' Cairo oracle: cards
// under rounded clips (every third also under an opacity), holding bordered and gradient rounded
// boxes, knobs (disc, track arc, value arc, pointer line), sliders (rectangle track, gradient
// thumb), buttons and separators.
//
//   const canvas_bench::Scene scene = canvas_bench::makeEditorScene(3000);  // 3,000 shapes
//   canvas.reset(scene.width, scene.height);
//   canvas_bench::playScene(canvas, scene);
//
// The calls are made once into a list, so a benchmark times only their recording, and another
// recorder (Cairo, tests/canvas/cairo_scene.h) can replay exactly the same calls. Every call draws
// a visible shape on the 706 x 830 design canvas, so a scene of n shapes records n shapes.

#include <cmath>
#include <cstdint>
#include <vector>

#include "tarn/ui/canvas.h"

namespace canvas_bench {

struct SceneOp {
  enum class Kind : uint8_t {
    PushClip,  // rect, radius
    PopClip,
    PushOpacity,  // value
    PopOpacity,
    BorderedBox,  // rect, radius, width (border), color (fill), color2 (border)
    GradientBox,  // rect, radius, color (top), color2 (bottom)
    Line,         // a, b, width, color; round caps
    Arc,          // a (centre), radius, width, start, sweep (degrees), color; round caps
    Circle,       // a (centre), radius, color
    Rectangle,    // rect, color
  };
  Kind kind = Kind::Rectangle;
  tarn::ui::Rect rect{};
  tarn::ui::Point a{};
  tarn::ui::Point b{};
  float radius = 0;
  float width = 0;  // also the opacity of PushOpacity
  float start = 0;
  float sweep = 0;
  tarn::ui::Color color{};
  tarn::ui::Color color2{};
};

struct Scene {
  float width = 706;  // logical units
  float height = 830;
  int shapes = 0;  // shapes the ops draw
  std::vector<SceneOp> ops;
};

inline Scene makeEditorScene(int shapes) {
  using tarn::ui::Color;
  using tarn::ui::Point;
  using tarn::ui::Rect;
  using Kind = SceneOp::Kind;
  Scene scene;
  uint32_t seed = 12345;
  auto next = [&] {  // a small LCG in 0..1
    seed = seed * 1664525u + 1013904223u;
    return float(seed >> 8) / float(1u << 24);
  };
  auto shape = [&](SceneOp op) {  // the last control may stop part-way at the count
    if (scene.shapes == shapes) return;
    scene.ops.push_back(op);
    ++scene.shapes;
  };
  auto state = [&](SceneOp op) { scene.ops.push_back(op); };

  const Color panel{0.05f, 0.06f, 0.08f, 1}, edge{0.2f, 0.22f, 0.3f, 1};
  const Color accent{0.9f, 0.35f, 0.1f, 1}, track{0.15f, 0.16f, 0.2f, 1};
  constexpr int kColumns = 4, kRows = 5;
  const float cardWidth = 706.0f / kColumns, cardHeight = 830.0f / kRows;
  for (int card = 0; scene.shapes < shapes; ++card) {
    const float x = float(card % kColumns) * cardWidth + 6;
    const float y = float((card / kColumns) % kRows) * cardHeight + 6;
    const Rect body{x, y, cardWidth - 12, cardHeight - 12};
    const bool faded = card % 3 == 1;
    state({.kind = Kind::PushClip, .rect = body, .radius = 12});
    if (faded) state({.kind = Kind::PushOpacity, .width = 0.85f});
    shape({.kind = Kind::BorderedBox,
           .rect = body,
           .radius = 12,
           .width = 1,
           .color = panel,
           .color2 = edge});
    shape({.kind = Kind::GradientBox,
           .rect = {x, y, body.width, 24},
           .radius = 12,
           .color = Color{0.3f, 0.32f, 0.4f, 1},
           .color2 = panel});
    for (int control = 0; control < 4 && scene.shapes < shapes; ++control) {
      const float cx = x + 24 + float(control % 2) * (body.width / 2);
      const float cy = y + 52 + float(control / 2) * 58;
      const float value = 0.05f + 0.95f * next();  // never an empty value arc
      switch ((card + control) % 3) {
        case 0: {  // knob
          const float angle = 225 + 270 * value;
          shape({.kind = Kind::Circle, .a = {cx + 14, cy + 6}, .radius = 14, .color = track});
          shape({.kind = Kind::Arc,
                 .a = {cx + 14, cy + 6},
                 .radius = 18,
                 .width = 3,
                 .start = 225,
                 .sweep = 270,
                 .color = track});
          shape({.kind = Kind::Arc,
                 .a = {cx + 14, cy + 6},
                 .radius = 18,
                 .width = 3,
                 .start = 225,
                 .sweep = 270 * value,
                 .color = accent});
          const float r = angle * 0.017453292f;
          shape({.kind = Kind::Line,
                 .a = {cx + 14, cy + 6},
                 .b = Point{cx + 14 + 10 * std::sin(r), cy + 6 - 10 * std::cos(r)},
                 .width = 2,
                 .color = Color{1, 1, 1, 0.9f}});
          break;
        }
        case 1: {  // slider
          shape({.kind = Kind::Rectangle, .rect = {cx, cy + 4, 56, 4}, .color = track});
          shape({.kind = Kind::GradientBox,
                 .rect = {cx + 48 * value, cy, 8, 12},
                 .radius = 3,
                 .color = Color{0.95f, 0.95f, 1, 1},
                 .color2 = Color{0.6f, 0.62f, 0.7f, 1}});
          break;
        }
        default: {  // button with a separator
          shape({.kind = Kind::BorderedBox,
                 .rect = {cx, cy, 56, 20},
                 .radius = 6,
                 .width = 1,
                 .color = Color{0.12f, 0.13f, 0.17f, value},
                 .color2 = edge});
          shape({.kind = Kind::Line,
                 .a = {cx, cy + 28},
                 .b = {cx + 56, cy + 28},
                 .width = 1,
                 .color = edge});
          break;
        }
      }
    }
    if (faded) state({.kind = Kind::PopOpacity});
    state({.kind = Kind::PopClip});
  }
  return scene;
}

// Records the scene's calls into `canvas` (which the caller has reset).
inline void playScene(tarn::ui::Canvas& canvas, const Scene& scene) {
  using tarn::ui::Insets;
  using tarn::ui::Paint;
  using tarn::ui::Radii;
  using Kind = SceneOp::Kind;
  for (const SceneOp& op : scene.ops) {
    const Radii radii{op.radius, op.radius, op.radius, op.radius};
    switch (op.kind) {
      case Kind::PushClip:
        canvas.pushClip(op.rect, radii);
        break;
      case Kind::PopClip:
        canvas.popClip();
        break;
      case Kind::PushOpacity:
        canvas.pushOpacity(op.width);
        break;
      case Kind::PopOpacity:
        canvas.popOpacity();
        break;
      case Kind::BorderedBox:
        canvas.box(op.rect, op.color, radii, Insets{op.width, op.width, op.width, op.width},
                   op.color2);
        break;
      case Kind::GradientBox:
        canvas.box(op.rect, Paint::vertical(op.color, op.color2), radii);
        break;
      case Kind::Line:
        canvas.line(op.a, op.b, op.width, op.color, true);
        break;
      case Kind::Arc:
        canvas.arc(op.a, op.radius, op.width, op.start, op.sweep, op.color, true);
        break;
      case Kind::Circle:
        canvas.circle(op.a, op.radius, op.color);
        break;
      case Kind::Rectangle:
        canvas.rectangle(op.rect, op.color);
        break;
    }
  }
}

}  // namespace canvas_bench
