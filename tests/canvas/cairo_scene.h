#pragma once
// The editor-like frame of tests/canvas/editor_scene.h as Cairo draws it: the same calls, as a
// Cairo program would make them. A clip is a save and a clip path, an opacity multiplies the
// colours' alpha (as the canvas's does), a box's border lies inside its edge. Used as the oracle of
// the canvas's GPU pictures and as the reference of the canvas benchmarks.
//
//   canvas_bench::playCairo(cr, scene, canvas_bench::encodedColour);   // as an 8-bit sRGB picture
//
// CairoMode::LikeCanvas follows the canvas where a Cairo program would differ: Cairo intersects a
// fill with a clip path exactly, while the canvas multiplies each shape's coverage by the clip's
// (a mask), so where a shape's edge lies on its clip's edge its edge pixel gets the product of the
// two coverages; and the canvas's `rectangle` has hard edges. In that mode each shape is drawn in a
// group masked with the clip's own anti-aliased coverage, and rectangles without anti-aliasing.

#include <cairo.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "tests/canvas/editor_scene.h"

namespace canvas_bench {

// Colour channels as given: enough for timing.
inline double plainColour(float channel) { return channel; }

// Linear channels sRGB-encoded, as the canvas writes them into an 8-bit target without sRGB
// conversion; Cairo then blends the encoded values, as that target does.
inline double encodedColour(float channel) {
  const double c = std::max(double(channel), 0.0);
  return c <= 0.0031308 ? 12.92 * c : 1.055 * std::pow(c, 1 / 2.4) - 0.055;
}

// Cairo's path for a rounded rectangle, corners clockwise from the top left.
inline void roundedPath(cairo_t* cr, tarn::ui::Rect r, float radius) {
  const double k = std::min<double>(radius, std::min(r.width, r.height) / 2);
  cairo_new_sub_path(cr);
  cairo_arc(cr, r.x + r.width - k, r.y + k, k, -M_PI / 2, 0);
  cairo_arc(cr, r.x + r.width - k, r.y + r.height - k, k, 0, M_PI / 2);
  cairo_arc(cr, r.x + k, r.y + r.height - k, k, M_PI / 2, M_PI);
  cairo_arc(cr, r.x + k, r.y + k, k, M_PI, 3 * M_PI / 2);
  cairo_close_path(cr);
}

enum class CairoMode { Program, LikeCanvas };

// The same calls as playScene; `colour` maps each colour channel to what Cairo is given.
inline void playCairo(cairo_t* cr, const Scene& frame, double (*colour)(float) = plainColour,
                      CairoMode mode = CairoMode::Program) {
  using Kind = SceneOp::Kind;
  std::vector<double> opacity = {1};
  opacity.reserve(8);
  auto source = [&](tarn::ui::Color c) {
    cairo_set_source_rgba(cr, colour(c.red), colour(c.green), colour(c.blue),
                          c.alpha * opacity.back());
  };
  // Masks of the clip stack (LikeCanvas), in device pixels; each the product of its parents.
  std::vector<cairo_surface_t*> masks;
  cairo_surface_t* target = cairo_get_target(cr);
  auto beginShape = [&] {
    if (!masks.empty()) cairo_push_group(cr);
  };
  auto endShape = [&] {
    if (masks.empty()) return;
    cairo_pop_group_to_source(cr);
    cairo_save(cr);
    cairo_identity_matrix(cr);
    cairo_mask_surface(cr, masks.back(), 0, 0);
    cairo_restore(cr);
  };
  for (const SceneOp& op : frame.ops) {
    switch (op.kind) {
      case Kind::PushClip:
        cairo_save(cr);
        if (mode == CairoMode::LikeCanvas) {
          cairo_surface_t* mask =
              cairo_image_surface_create(CAIRO_FORMAT_A8, cairo_image_surface_get_width(target),
                                         cairo_image_surface_get_height(target));
          cairo_t* m = cairo_create(mask);
          cairo_matrix_t matrix;
          cairo_get_matrix(cr, &matrix);
          cairo_set_matrix(m, &matrix);
          roundedPath(m, op.rect, op.radius);
          if (masks.empty()) {
            cairo_set_source_rgba(m, 0, 0, 0, 1);
          } else {
            cairo_save(m);
            cairo_identity_matrix(m);
            cairo_set_source_surface(m, masks.back(), 0, 0);
            cairo_restore(m);
          }
          cairo_fill(m);
          cairo_destroy(m);
          masks.push_back(mask);
          // A clip to the whole pixels around the path keeps each shape's group small.
          double x0, y0, x1, y1;
          roundedPath(cr, op.rect, op.radius);
          cairo_path_extents(cr, &x0, &y0, &x1, &y1);
          cairo_new_path(cr);
          cairo_user_to_device(cr, &x0, &y0);
          cairo_user_to_device(cr, &x1, &y1);
          cairo_save(cr);
          cairo_identity_matrix(cr);
          cairo_rectangle(cr, std::floor(std::min(x0, x1)) - 1, std::floor(std::min(y0, y1)) - 1,
                          std::ceil(std::fabs(x1 - x0)) + 3, std::ceil(std::fabs(y1 - y0)) + 3);
          cairo_restore(cr);
        } else {
          roundedPath(cr, op.rect, op.radius);
        }
        cairo_clip(cr);
        continue;
      case Kind::PopClip:
        cairo_restore(cr);
        if (!masks.empty()) {
          cairo_surface_destroy(masks.back());
          masks.pop_back();
        }
        continue;
      case Kind::PushOpacity:
        opacity.push_back(opacity.back() * op.width);
        continue;
      case Kind::PopOpacity:
        opacity.pop_back();
        continue;
      default:
        break;
    }
    beginShape();
    switch (op.kind) {
      case Kind::PushClip:
      case Kind::PopClip:
      case Kind::PushOpacity:
      case Kind::PopOpacity:
        break;
      case Kind::BorderedBox: {
        roundedPath(cr, op.rect, op.radius);
        source(op.color);
        cairo_fill(cr);
        // The border lies inside the edge: stroke a path inset by half its width.
        const float h = op.width / 2;
        roundedPath(
            cr, {op.rect.x + h, op.rect.y + h, op.rect.width - op.width, op.rect.height - op.width},
            op.radius - h);
        cairo_set_line_width(cr, op.width);
        source(op.color2);
        cairo_stroke(cr);
        break;
      }
      case Kind::GradientBox: {
        cairo_pattern_t* gradient = cairo_pattern_create_linear(op.rect.x, op.rect.y, op.rect.x,
                                                                op.rect.y + op.rect.height);
        const double o = opacity.back();
        cairo_pattern_add_color_stop_rgba(gradient, 0, colour(op.color.red), colour(op.color.green),
                                          colour(op.color.blue), op.color.alpha * o);
        cairo_pattern_add_color_stop_rgba(gradient, 1, colour(op.color2.red),
                                          colour(op.color2.green), colour(op.color2.blue),
                                          op.color2.alpha * o);
        roundedPath(cr, op.rect, op.radius);
        cairo_set_source(cr, gradient);
        cairo_fill(cr);
        cairo_pattern_destroy(gradient);
        break;
      }
      case Kind::Line:
        cairo_move_to(cr, op.a.x, op.a.y);
        cairo_line_to(cr, op.b.x, op.b.y);
        cairo_set_line_width(cr, op.width);
        cairo_set_line_cap(cr, CAIRO_LINE_CAP_ROUND);
        source(op.color);
        cairo_stroke(cr);
        break;
      case Kind::Arc: {
        // Our angles run clockwise from straight up; Cairo's from the x axis toward y.
        const double start = (op.start - 90) * M_PI / 180;
        cairo_new_sub_path(cr);
        cairo_arc(cr, op.a.x, op.a.y, op.radius, start, start + op.sweep * M_PI / 180);
        cairo_set_line_width(cr, op.width);
        cairo_set_line_cap(cr, CAIRO_LINE_CAP_ROUND);
        source(op.color);
        cairo_stroke(cr);
        break;
      }
      case Kind::Circle:
        cairo_new_sub_path(cr);
        cairo_arc(cr, op.a.x, op.a.y, op.radius, 0, 2 * M_PI);
        source(op.color);
        cairo_fill(cr);
        break;
      case Kind::Rectangle:
        cairo_rectangle(cr, op.rect.x, op.rect.y, op.rect.width, op.rect.height);
        source(op.color);
        if (mode == CairoMode::LikeCanvas) cairo_set_antialias(cr, CAIRO_ANTIALIAS_NONE);
        cairo_fill(cr);
        cairo_set_antialias(cr, CAIRO_ANTIALIAS_DEFAULT);
        break;
    }
    endShape();
  }
  for (cairo_surface_t* mask : masks) cairo_surface_destroy(mask);
}

}  // namespace canvas_bench
