// The canvas drawn on the GPU against Cairo drawing the same thing. The canvas goes into an
// RGBA8Unorm target, which stores the encoded values the shader writes and blends them as they are,
// as Cairo blends its colours; Cairo is given the sRGB-encoded colours. Both pictures are compared
// as premultiplied RGBA:
//   - off the edges (where Cairo's picture is smooth over a pixel's neighbours) within 2/255;
//   - on the edge band within 40/255 (the canvas spreads an edge over one pixel by its distance,
//     Cairo by the area covered);
//   - the sum of alpha over the picture within 0.5 %.
// Each case's canvas, Cairo and difference pictures land side by side in
// build/pictures/canvas/oracle-<case>.png.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <string>

#include "tarn/ui/canvas.h"
#include "tests/canvas/cairo_scene.h"
#include "tests/canvas/editor_scene.h"
#include "tests/canvas_gpu/gpu_canvas.h"

namespace {

using namespace canvas_test;
using tarn::ui::Affine;
using tarn::ui::BoxShadow;
using tarn::ui::Canvas;
using tarn::ui::Color;
using tarn::ui::GradientStop;
using tarn::ui::Insets;
using tarn::ui::Paint;
using tarn::ui::Point;
using tarn::ui::Radii;
using tarn::ui::Rect;

void source(cairo_t* cr, Color c) {
  // The channels are taken as linear and encoded; alpha is a coverage, not light, and passes
  // unchanged. Cairo multiplies the colour by alpha itself.
  cairo_set_source_rgba(cr, encode(c.red), encode(c.green), encode(c.blue), c.alpha);
}

void stop(cairo_pattern_t* pattern, double offset, Color c) {
  // Cairo interpolates the values it is given, so encoded stops make the ramp run in encoded
  // space.
  cairo_pattern_add_color_stop_rgba(pattern, offset, encode(c.red), encode(c.green), encode(c.blue),
                                    c.alpha);
}

// A rounded rectangle with circular corners, radii clockwise from the top left.
void roundedPath(cairo_t* cr, Rect r, Radii radii) {
  // Starts a contour without a current point, so no line joins it to what the path already holds.
  // This lets two calls put an outer and an inner outline into one path.
  cairo_new_sub_path(cr);
  const double x0 = r.x, y0 = r.y, x1 = r.x + r.width, y1 = r.y + r.height;
  // With y pointing down, -π/2 is up and angles grow clockwise. Cairo joins each arc to the end of
  // the one before by a straight line, which forms the sides; a radius of 0 leaves a sharp corner.
  cairo_arc(cr, x1 - radii.topRight, y0 + radii.topRight, radii.topRight, -M_PI / 2, 0);
  cairo_arc(cr, x1 - radii.bottomRight, y1 - radii.bottomRight, radii.bottomRight, 0, M_PI / 2);
  cairo_arc(cr, x0 + radii.bottomLeft, y1 - radii.bottomLeft, radii.bottomLeft, M_PI / 2, M_PI);
  cairo_arc(cr, x0 + radii.topLeft, y0 + radii.topLeft, radii.topLeft, M_PI, 3 * M_PI / 2);
  cairo_close_path(cr);
}

// The canvas's own transform, for Cairo.
void transform(cairo_t* cr, const Affine& t) {
  cairo_matrix_t m;
  // The order is Cairo's xx, yx, xy, yy, x0, y0, so x becomes a * x + c * y + tx. The matrix is
  // multiplied into the current one, and later paths can use the untransformed coordinates.
  cairo_matrix_init(&m, t.a, t.b, t.c, t.d, t.tx, t.ty);
  cairo_transform(cr, &m);
}

// One picture described twice, once for each side. The two functions must draw the same shapes in
// the same order, and the flags choose which limits judge() applies.
struct Case {
  std::string name;
  uint32_t width = 160, height = 120;
  std::function<void(Canvas&)> canvas;  // on a canvas reset to width x height
  std::function<void(cairo_t*)> cairo;
  // Non-uniform scale spreads the canvas's edges by one averaged pixel width: only interiors and
  // the sums are compared.
  bool wideEdges = false;
  bool exact = false;  // hard edges on both sides: every pixel equal
};

// What compare() finds. A position is written when a larger difference turns up, so it means
// nothing while its maximum is 0, and on a tie the first pixel in row order stays.
struct Stats {
  int offEdge = 0;  // largest difference off the edges, 1/255
  int edge = 0;     // on the edge band
  double gpuAlpha = 0, cairoAlpha = 0;
  Point offEdgeAt, edgeAt;  // where the largest differences are
};

// Pixels whose 3 x 3 neighbourhood in `picture` is not smooth (some channel differs from the
// centre's by more than 3), grown by `widen` pixels.
std::vector<uint8_t> edgeBand(const Image& picture, int widen) {
  // Signed sizes, because the neighbour coordinates below can be -1.
  const int w = int(picture.width), h = int(picture.height);
  std::vector<uint8_t> band(size_t(w) * h, 0);
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      const uint8_t* p = picture.at(x, y);
      bool rough = false;
      for (int dy = -1; dy <= 1 && !rough; ++dy) {
        for (int dx = -1; dx <= 1 && !rough; ++dx) {
          const int qx = x + dx, qy = y + dy;
          // Neighbours outside the picture are skipped, so its border does not count as an edge by
          // itself.
          if (qx < 0 || qy < 0 || qx >= w || qy >= h) continue;
          const uint8_t* q = picture.at(qx, qy);
          // A step of 3 still counts as smooth and 4 does not, which keeps slow gradients out of
          // the band. One channel is enough to make a pixel rough.
          for (int c = 0; c < 4; ++c) rough = rough || std::abs(int(p[c]) - int(q[c])) > 3;
        }
      }
      band[size_t(y) * w + x] = rough;
    }
  }
  for (int step = 0; step < widen; ++step) {
    // Growing into a copy limits a pass to one pixel. Marking in place would let a pixel set in
    // this pass spread further in the same pass.
    std::vector<uint8_t> grown = band;
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x)
        if (band[size_t(y) * w + x])
          for (int dy = -1; dy <= 1; ++dy)
            for (int dx = -1; dx <= 1; ++dx)
              if (x + dx >= 0 && y + dy >= 0 && x + dx < w && y + dy < h)
                grown[size_t(y + dy) * w + x + dx] = 1;
    band.swap(grown);
  }
  return band;
}

// Sorts the pixel differences by a band taken from the Cairo picture alone, so a GPU edge where
// Cairo is smooth falls under the strict limit. Both pictures must have the same size; `diff` is
// replaced.
Stats compare(const Image& gpu, const Image& cairo, int widen, Image& diff) {
  Stats stats;
  const std::vector<uint8_t> band = edgeBand(cairo, widen);
  diff = Image(gpu.width, gpu.height);
  for (uint32_t y = 0; y < gpu.height; ++y) {
    for (uint32_t x = 0; x < gpu.width; ++x) {
      int worst = 0;
      for (int c = 0; c < 4; ++c)
        worst = std::max(worst, std::abs(gpu.channel(x, y, c) - cairo.channel(x, y, c)));
      // The reference picks the maximum this pixel belongs to, so the update below serves both.
      int& field = band[size_t(y) * gpu.width + x] ? stats.edge : stats.offEdge;
      if (worst > field) {
        field = worst;
        (band[size_t(y) * gpu.width + x] ? stats.edgeAt : stats.offEdgeAt) = {float(x), float(y)};
      }
      uint8_t* d = diff.at(x, y);
      // A difference of 2 shows as grey 16, and from 32 on it is white.
      d[0] = d[1] = d[2] = uint8_t(std::min(255, worst * 8));
      d[3] = 255;
    }
  }
  stats.gpuAlpha = gpu.alphaSum();
  stats.cairoAlpha = cairo.alphaSum();
  return stats;
}

// The canvas, Cairo's picture and their difference (times 8) side by side.
void writeTriptych(const Image& gpu, const Image& cairo, const Image& diff,
                   const std::string& name) {
  // For a width of 160, Cairo's picture starts at column 160 and the difference at 320.
  Image out(gpu.width * 3, gpu.height);
  for (uint32_t y = 0; y < gpu.height; ++y) {
    for (uint32_t x = 0; x < gpu.width; ++x) {
      std::memcpy(out.at(x, y), gpu.at(x, y), 4);
      std::memcpy(out.at(x + gpu.width, y), cairo.at(x, y), 4);
      std::memcpy(out.at(x + 2 * gpu.width, y), diff.at(x, y), 4);
    }
  }
  writePng(out, "oracle-" + name);
}

// Runs cases through one renderer shared by the tests. check() makes both pictures of a case and
// judge() compares them; a test that makes its pictures in its own way can call judge() directly.
class CanvasOracleTest : public GpuTest {
 protected:
  static tarn::CanvasRenderer& renderer() {
    // makeRenderer calls Gpu::get() while this static is being set up, so the device object is
    // complete first and is destroyed after the renderer.
    static std::unique_ptr<tarn::CanvasRenderer> shared =
        makeRenderer(WGPUTextureFormat_RGBA8Unorm, true);
    return *shared;
  }

  void check(const Case& c) {
    SCOPED_TRACE(c.name);
    Canvas canvas;
    canvas.reset(float(c.width), float(c.height));
    c.canvas(canvas);
    // An assertion returns from check() alone, so the remaining cases of a test still run.
    ASSERT_FALSE(canvas.shapes.empty());
    const Image gpu = draw(renderer(), canvas, c.width, c.height);
    const Image cairo = cairoImage(c.width, c.height, [&](cairo_t* cr) {
      // Without antialiasing Cairo fills whole pixels, which is what makes an exact comparison
      // possible.
      if (c.exact) cairo_set_antialias(cr, CAIRO_ANTIALIAS_NONE);
      c.cairo(cr);
    });
    judge(c, gpu, cairo);
  }

  static void judge(const Case& c, const Image& gpu, const Image& cairo) {
    Image diff;
    // Wide edges reach past the pixels where Cairo's picture changes, so the band grows by two
    // pixels to keep them out of the interior figures.
    const Stats stats = compare(gpu, cairo, c.wideEdges ? 2 : 0, diff);
    // Written before the expectations, so the pictures exist for a failing case too.
    writeTriptych(gpu, cairo, diff, c.name);
    SCOPED_TRACE(testing::Message()
                 << "largest differences at " << stats.offEdgeAt.x << "," << stats.offEdgeAt.y
                 << " off the edges, " << stats.edgeAt.x << "," << stats.edgeAt.y << " on them");
    if (c.exact) {
      EXPECT_EQ(stats.offEdge, 0);
      EXPECT_EQ(stats.edge, 0);
    } else {
      // Interiors keep the strict limit for wide edges as well; just the edge limit is dropped.
      EXPECT_LE(stats.offEdge, 2);
      if (!c.wideEdges) EXPECT_LE(stats.edge, 40);
    }
    // Catches an outline that is slightly too large or small all round while each pixel stays
    // within the edge limit. A box of 120 x 90 covers 10800 pixels, so 0.5 % is 54 pixels, about
    // an eighth of a pixel along its 420-pixel outline.
    EXPECT_NEAR(stats.gpuAlpha / stats.cairoAlpha, 1.0, 0.005);
    EXPECT_GT(stats.cairoAlpha, 0);
  }
};

// At namespace scope, so the lambdas below can use the colours without capturing them.
const Color kTeal = Color::hex(0x2a9d8f), kSand = Color::hex(0xe9c46a), kInk = Color::hex(0x264653);
const Color kRed = Color::hex(0xe63946), kBlue = Color::hex(0x457b9d),
            kCream = Color::hex(0xf1faee);

TEST_F(CanvasOracleTest, RectanglesWithoutAntiAliasingAreExact) {
  check({.name = "rectangle",
         .canvas =
             [](Canvas& c) {
               // The fractional coordinates lie between pixel edges on purpose: the top at 20.7 is
               // below the centre of row 20, so row 21 is the first one filled, and filled
               // completely.
               c.rectangle({10.3f, 20.7f, 90.2f, 50.5f}, kTeal);
               // Overlaps the first rectangle, so the order of painting is compared as well.
               c.rectangle({60.6f, 45.2f, 80.9f, 60.1f}, kSand);
             },
         .cairo =
             [](cairo_t* cr) {
               cairo_rectangle(cr, 10.3, 20.7, 90.2, 50.5);
               source(cr, kTeal);
               cairo_fill(cr);
               cairo_rectangle(cr, 60.6, 45.2, 80.9, 60.1);
               source(cr, kSand);
               cairo_fill(cr);
             },
         .exact = true});
}

TEST_F(CanvasOracleTest, BoxesWithRadiiBordersAndRings) {
  // The offsets make the sides cut through pixels. Horizontally the box runs from 20.5 to 140.5,
  // half covering columns 20 and 140; vertically it covers three quarters of row 15 and one
  // quarter of row 105.
  const Rect r{20.5f, 15.25f, 120, 90};
  check({.name = "box-radii",
         .canvas =
             [&](Canvas& c) {
               // Four different radii, one of them 0, show up any mix-up between corners.
               c.box(r, kTeal, {4, 12, 30, 0});
             },
         .cairo =
             [&](cairo_t* cr) {
               roundedPath(cr, r, {4, 12, 30, 0});
               source(cr, kTeal);
               cairo_fill(cr);
             }});
  // Border widths top, right, bottom, left; the inner corners are the outer radii less the wider of
  // their two borders. The canvas mixes border and paint across the inner edge in linear light,
  // Cairo mixes encoded values: colours near each other keep that apart from the edges' shape.
  const Color border = kInk;
  check({.name = "box-border",
         .canvas =
             [&](Canvas& c) {
               c.box(r, kBlue, {24, 8, 16, 4}, {2, 4, 6, 8}, border);
             },
         .cairo =
             [&](cairo_t* cr) {
               roundedPath(cr, r, {24, 8, 16, 4});
               source(cr, kBlue);
               cairo_fill(cr);
               roundedPath(cr, r, {24, 8, 16, 4});
               // The inner box loses 8 + 4 in width and 2 + 6 in height. Its radii are 24 - 8 =
               // 16, 8 - 4 = 4 and 16 - 6 = 10, and the last, 4 - 8, stops at 0.
               roundedPath(cr, {r.x + 8, r.y + 2, r.width - 12, r.height - 8}, {16, 4, 10, 0});
               // Both outlines run the same way round, so the default winding rule would fill the
               // middle too. Even-odd leaves just the band between them.
               cairo_set_fill_rule(cr, CAIRO_FILL_RULE_EVEN_ODD);
               source(cr, border);
               cairo_fill(cr);
             }});
  check({.name = "ring",
         .canvas =
             [&](Canvas& c) {
               c.ring(r, kRed, {20, 20, 20, 20}, {6, 6, 6, 6});
             },
         .cairo =
             [&](cairo_t* cr) {
               roundedPath(cr, r, {20, 20, 20, 20});
               // The ring lies inside the box: 6 less on each side, and radii of 20 - 6 = 14.
               roundedPath(cr, {r.x + 6, r.y + 6, r.width - 12, r.height - 12}, {14, 14, 14, 14});
               cairo_set_fill_rule(cr, CAIRO_FILL_RULE_EVEN_ODD);
               source(cr, kRed);
               cairo_fill(cr);
             }});
}

TEST_F(CanvasOracleTest, LinesArcsCirclesTrianglesAndBubbles) {
  check({.name = "lines",
         .canvas =
             [](Canvas& c) {
               c.line({15, 100}, {140, 20}, 7, kBlue, false);
               // The translucent line crosses the first one, so blending over drawn pixels is
               // compared too.
               c.line({20, 30}, {120, 95}, 9, Color{kRed.red, kRed.green, kRed.blue, 0.7f}, true);
               // The line spans 59.15 to 61.65, which leaves rows 59 and 61 partly covered and row
               // 60 full.
               c.line({10, 60.4f}, {150, 60.4f}, 2.5f, kInk, false);
               c.line({80, 80}, {80, 80}, 12, kTeal, true);  // a dot
             },
         .cairo =
             [](cairo_t* cr) {
               // Cairo keeps width, cap and source from one stroke to the next, so they are set
               // for each segment.
               auto segment = [&](Point a, Point b, double width, Color colour,
                                  cairo_line_cap_t cap) {
                 cairo_move_to(cr, a.x, a.y);
                 cairo_line_to(cr, b.x, b.y);
                 cairo_set_line_width(cr, width);
                 cairo_set_line_cap(cr, cap);
                 source(cr, colour);
                 cairo_stroke(cr);
               };
               segment({15, 100}, {140, 20}, 7, kBlue, CAIRO_LINE_CAP_BUTT);
               segment({20, 30}, {120, 95}, 9, Color{kRed.red, kRed.green, kRed.blue, 0.7f},
                       CAIRO_LINE_CAP_ROUND);
               segment({10, 60.4f}, {150, 60.4f}, 2.5, kInk, CAIRO_LINE_CAP_BUTT);
               // The canvas's zero-length line with round caps is a disc whose radius is half its
               // width: 12 / 2 = 6.
               cairo_arc(cr, 80, 80, 6, 0, 2 * M_PI);
               source(cr, kTeal);
               cairo_fill(cr);
             }});
  // Angles clockwise from straight up; Cairo's run from the x axis toward y.
  auto cairoArc = [](cairo_t* cr, Point c, double radius, double width, double start, double sweep,
                     cairo_line_cap_t cap, Color colour) {
    cairo_new_sub_path(cr);
    // Turning back by 90 degrees maps straight up onto Cairo's -π/2; a start of -30 becomes -120
    // degrees.
    const double a = (start - 90) * M_PI / 180;
    // A sweep beyond a full turn is cut to 360 degrees, so the stroke does not run over itself.
    cairo_arc(cr, c.x, c.y, radius, a, a + std::min(sweep, 360.0) * M_PI / 180);
    cairo_set_line_width(cr, width);
    cairo_set_line_cap(cr, cap);
    source(cr, colour);
    cairo_stroke(cr);
  };
  check({.name = "arcs",
         .canvas =
             [](Canvas& c) {
               c.arc({50, 55}, 34, 8, -30, 100, kBlue, false);
               c.arc({50, 55}, 22, 6, 200, 250, kRed, true);
               c.arc({118, 60}, 30, 3, 0, 400, kInk, false);  // a whole ring
             },
         .cairo =
             [&](cairo_t* cr) {
               cairoArc(cr, {50, 55}, 34, 8, -30, 100, CAIRO_LINE_CAP_BUTT, kBlue);
               cairoArc(cr, {50, 55}, 22, 6, 200, 250, CAIRO_LINE_CAP_ROUND, kRed);
               // The canvas is given a sweep of 400 here; both sides are expected to show one
               // closed ring.
               cairoArc(cr, {118, 60}, 30, 3, 0, 360, CAIRO_LINE_CAP_BUTT, kInk);
             }});
  // Both windings fill.
  check({.name = "circles-triangles",
         .canvas =
             [](Canvas& c) {
               c.circle({40.5f, 40.25f}, 27.3f, kTeal);
               c.triangle({90, 10}, {150, 40}, {100, 70}, kSand);
               c.triangle({20, 110}, {70, 75}, {140, 112}, kBlue);
             },
         .cairo =
             [](cairo_t* cr) {
               cairo_arc(cr, 40.5, 40.25, 27.3, 0, 2 * M_PI);
               source(cr, kTeal);
               cairo_fill(cr);
               for (auto [a, b, c, colour] :
                    {std::tuple{Point{90, 10}, Point{150, 40}, Point{100, 70}, kSand},
                     std::tuple{Point{20, 110}, Point{70, 75}, Point{140, 112}, kBlue}}) {
                 cairo_move_to(cr, a.x, a.y);
                 cairo_line_to(cr, b.x, b.y);
                 cairo_line_to(cr, c.x, c.y);
                 cairo_close_path(cr);
                 source(cr, colour);
                 cairo_fill(cr);
               }
             }});
  // The body rounded on every corner, the tail below its centre: half width 12, 16 deep.
  check({.name = "bubble",
         .canvas =
             [](Canvas& c) {
               c.speechBubble({30.5f, 20, 100, 60}, 12, 24, 16, 0, kTeal, kTeal);
             },
         .cairo =
             [](cairo_t* cr) {
               roundedPath(cr, {30.5f, 20, 100, 60}, {12, 12, 12, 12});
               // The body's centre is 30.5 + 50 = 80.5 and its bottom 20 + 60 = 80, so the tail
               // runs from 92.5 to 68.5 with its tip at 96. Body and tail are filled as one path,
               // which leaves no seam along their shared edge.
               cairo_move_to(cr, 80.5 + 12, 80);
               cairo_line_to(cr, 80.5, 96);
               cairo_line_to(cr, 80.5 - 12, 80);
               cairo_close_path(cr);
               source(cr, kTeal);
               cairo_fill(cr);
             }});
}

TEST_F(CanvasOracleTest, LinearAndEllipticRadialGradients) {
  const Rect r{12.5f, 10, 135, 100};
  // The CSS gradient line of an angle through the box's centre.
  auto line = [&](float degrees) {
    const double a = degrees * M_PI / 180, s = std::sin(a), c = std::cos(a);
    // Half the length of the gradient line, which is the box's extent along the gradient's
    // direction. At 135 degrees it is (135 + 100) * 0.7071 / 2, about 83.1; at 90 degrees it is
    // 67.5, so the line runs exactly from the left side to the right.
    const double l = (std::fabs(r.width * s) + std::fabs(r.height * c)) / 2;
    const double cx = r.x + r.width / 2, cy = r.y + r.height / 2;
    // The direction is (s, -c), because 0 degrees points up while y grows downward. The first stop
    // lies behind the centre and the last one ahead of it.
    return cairo_pattern_create_linear(cx - l * s, cy + l * c, cx + l * s, cy - l * c);
  };
  check(
      {.name = "linear",
       .canvas =
           [&](Canvas& c) {
             c.box(r, Paint::linear(135, {{kRed, 0}, {kSand, 0.4f}, {kBlue, 1}}), {10, 10, 10, 10});
           },
       .cairo =
           [&](cairo_t* cr) {
             cairo_pattern_t* p = line(135);
             stop(p, 0, kRed);
             stop(p, 0.4, kSand);
             stop(p, 1, kBlue);
             roundedPath(cr, r, {10, 10, 10, 10});
             cairo_set_source(cr, p);
             cairo_fill(cr);
             // The context holds its own reference to the source; this drops the one from creating
             // the pattern.
             cairo_pattern_destroy(p);
           }});
  check({.name = "linear-90",
         .canvas =
             [&](Canvas& c) {
               c.box(r, Paint::linear(90, {{kInk, 0}, {kCream, 1}}));
             },
         .cairo =
             [&](cairo_t* cr) {
               cairo_pattern_t* p = line(90);
               stop(p, 0, kInk);
               stop(p, 1, kCream);
               cairo_rectangle(cr, r.x, r.y, r.width, r.height);
               cairo_set_source(cr, p);
               cairo_fill(cr);
               cairo_pattern_destroy(p);
             }});
  // An ellipse centred at (0.3, 0.5) of the box, its radii √2 times the farther side distances.
  check({.name = "radial",
         .canvas =
             [&](Canvas& c) {
               c.box(r, Paint::radial({{kCream, 0}, {kTeal, 0.6f}, {kInk, 1}}, 0.3f, 0.5f, false));
             },
         .cairo =
             [&](cairo_t* cr) {
               const double cx = r.x + 0.3 * r.width, cy = r.y + 0.5 * r.height;
               // The centre is at x = 53, so the right side is farther, 94.5 away, and rx is about
               // 133.6; ry is 50 * √2, about 70.7. With the √2 the ellipse passes through the two
               // right-hand corners, where the last stop is reached.
               const double rx = (r.x + r.width - cx) * 1.4142135, ry = (r.height / 2) * 1.4142135;
               // A unit circle at the origin. The ellipse comes entirely from the pattern's
               // matrix.
               cairo_pattern_t* p = cairo_pattern_create_radial(0, 0, 0, 0, 0, 1);
               stop(p, 0, kCream);
               stop(p, 0.6, kTeal);
               stop(p, 1, kInk);
               cairo_matrix_t m;
               cairo_matrix_init_scale(&m, 1 / rx, 1 / ry);
               // A pattern matrix maps drawing coordinates to pattern coordinates, so it holds the
               // inverse of the ellipse's placement. The translation takes effect before the
               // scale: the point (cx + rx, cy) first becomes (rx, 0) and then (1, 0), on the last
               // stop.
               cairo_matrix_translate(&m, -cx, -cy);
               cairo_pattern_set_matrix(p, &m);
               cairo_pattern_set_extend(p, CAIRO_EXTEND_PAD);
               cairo_rectangle(cr, r.x, r.y, r.width, r.height);
               cairo_set_source(cr, p);
               cairo_fill(cr);
               cairo_pattern_destroy(p);
             }});
}

TEST_F(CanvasOracleTest, NestedClipsOpacityAndTransforms) {
  // A plain clip inside a rounded one keeps the rounded corners.
  check({.name = "clips",
         .canvas =
             [](Canvas& c) {
               c.pushClip({20, 15, 120, 90}, {18, 18, 18, 18});
               // Wider than the outer clip and reaching below it, so the top edge at 30 comes from
               // this clip while the sides and the lower rounded corners come from the outer one.
               c.pushClip({10.5f, 30, 140, 80});
               // Covers the whole canvas, so its visible outline is made by the clips alone.
               c.box({0, 0, 160, 120}, kBlue);
               c.popClip();
               // Drawn after the inner clip is popped, so it may show again between y = 15 and 30,
               // where the box was cut off.
               c.line({0, 0}, {160, 120}, 10, kSand, false);
               c.popClip();
             },
         .cairo =
             [](cairo_t* cr) {
               cairo_save(cr);
               roundedPath(cr, {20, 15, 120, 90}, {18, 18, 18, 18});
               cairo_clip(cr);
               // Cairo can narrow a clip but not widen it, so the inner one is undone by restoring
               // this saved state.
               cairo_save(cr);
               cairo_rectangle(cr, 10.5, 30, 140, 80);
               cairo_clip(cr);
               source(cr, kBlue);
               cairo_paint(cr);
               cairo_restore(cr);
               cairo_move_to(cr, 0, 0);
               cairo_line_to(cr, 160, 120);
               cairo_set_line_width(cr, 10);
               source(cr, kSand);
               cairo_stroke(cr);
               cairo_restore(cr);
             }});
  check({.name = "opacity",
         .canvas =
             [](Canvas& c) {
               // The opacity applies to each shape by itself and not to the pair as a group: where
               // the boxes overlap, the first shows through the second.
               c.pushOpacity(0.5f);
               c.box({15, 15, 90, 70}, kRed, {12, 12, 12, 12});
               c.box({55, 40, 90, 70}, Color{kBlue.red, kBlue.green, kBlue.blue, 0.8f},
                     {12, 12, 12, 12});
               c.popOpacity();
             },
         .cairo =
             [](cairo_t* cr) {
               roundedPath(cr, {15, 15, 90, 70}, {12, 12, 12, 12});
               // source() would use the colour's own alpha, so the halved one is written out here.
               cairo_set_source_rgba(cr, encode(kRed.red), encode(kRed.green), encode(kRed.blue),
                                     0.5);
               cairo_fill(cr);
               roundedPath(cr, {55, 40, 90, 70}, {12, 12, 12, 12});
               // The box's own alpha times the pushed opacity: 0.8 * 0.5 = 0.4.
               cairo_set_source_rgba(cr, encode(kBlue.red), encode(kBlue.green), encode(kBlue.blue),
                                     0.4);
               cairo_fill(cr);
             }});
  // The scale is uniform and shares its centre with the rotation, so edges stay equally wide in
  // all directions and the ordinary edge limit applies.
  const Affine turn = Affine::rotate(30, {80, 60}) * Affine::scale(1.5f, {80, 60});
  check({.name = "rotation",
         .canvas =
             [&](Canvas& c) {
               c.pushTransform(turn);
               // Lengths scale with the shape: the border of 2 becomes 3 pixels wide, and the line
               // of 4 becomes 6.
               c.box({50, 40, 60, 40}, kBlue, {8, 8, 8, 8}, {2, 2, 2, 2}, kInk);
               c.line({45, 90}, {115, 90}, 4, kRed, true);
               c.popTransform();
             },
         .cairo =
             [&](cairo_t* cr) {
               transform(cr, turn);
               roundedPath(cr, {50, 40, 60, 40}, {8, 8, 8, 8});
               source(cr, kBlue);
               cairo_fill(cr);
               roundedPath(cr, {50, 40, 60, 40}, {8, 8, 8, 8});
               // The box less its border of 2 on each side, with radii of 8 - 2 = 6.
               roundedPath(cr, {52, 42, 56, 36}, {6, 6, 6, 6});
               cairo_set_fill_rule(cr, CAIRO_FILL_RULE_EVEN_ODD);
               source(cr, kInk);
               cairo_fill(cr);
               cairo_move_to(cr, 45, 90);
               cairo_line_to(cr, 115, 90);
               cairo_set_line_width(cr, 4);
               cairo_set_line_cap(cr, CAIRO_LINE_CAP_ROUND);
               source(cr, kRed);
               cairo_stroke(cr);
             }});
  // Twice as wide and 0.8 times as high about (80, 60): the box lands on 20 to 140 by 28 to 92,
  // and its round corners become ellipses of 28 by 11.2.
  const Affine stretch = Affine::scale(2.0f, 0.8f, {80, 60});
  check({.name = "stretch",
         .canvas =
             [&](Canvas& c) {
               c.pushTransform(stretch);
               c.box({50, 20, 60, 80}, kTeal, {14, 14, 14, 14});
               c.popTransform();
             },
         .cairo =
             [&](cairo_t* cr) {
               transform(cr, stretch);
               roundedPath(cr, {50, 20, 60, 80}, {14, 14, 14, 14});
               source(cr, kTeal);
               cairo_fill(cr);
             },
         .wideEdges = true});
}

// A distance-field disc in a paired (distance, coverage) texture at atlas slot 1, drawn by `icon`
// at three sizes and weights: discs of the cell's radius scaled, grown by the weight.
TEST_F(CanvasOracleTest, DistanceFieldIconsAreDiscsOfTheirRadiusPlusWeight) {
  constexpr float kRadius = 24, kRange = 4;  // texels, in a 64-texel cell
  // Two bytes a texel. Just the top left cell is filled, and the icon drawn below is number 0.
  std::vector<uint8_t> texels(size_t(256) * 256 * 2, 0);
  for (int y = 0; y < 64; ++y) {
    for (int x = 0; x < 64; ++x) {
      // Measured from the texel's centre to the middle of the cell at (32, 32).
      const double d = std::hypot(x + 0.5 - 32, y + 0.5 - 32);
      // The field is 0.5 on the rim and changes by 1/8 a texel, reaching 1 at 4 texels inside and
      // 0 at 4 outside. A distance of 22 gives 0.75, stored as 191.
      const double field = std::clamp(0.5 + (kRadius - d) / (2 * kRange), 0.0, 1.0);
      texels[(size_t(y) * 256 + x) * 2] = uint8_t(std::lround(field * 255));
      // The second channel is a hard mask of the same disc.
      texels[(size_t(y) * 256 + x) * 2 + 1] = d < kRadius ? 255 : 0;
    }
  }
  WGPUTextureDescriptor desc = WGPU_TEXTURE_DESCRIPTOR_INIT;
  desc.size = {256, 256, 1};
  desc.format = WGPUTextureFormat_RG8Unorm;
  desc.usage = WGPUTextureUsage_TextureBinding | WGPUTextureUsage_CopyDst;
  WGPUTexture texture = wgpuDeviceCreateTexture(Gpu::get().device(), &desc);
  WGPUTexelCopyTextureInfo destination = WGPU_TEXEL_COPY_TEXTURE_INFO_INIT;
  destination.texture = texture;
  WGPUTexelCopyBufferLayout layout = WGPU_TEXEL_COPY_BUFFER_LAYOUT_INIT;
  // 256 texels of 2 bytes each.
  layout.bytesPerRow = 512;
  layout.rowsPerImage = 256;
  WGPUExtent3D extent = {256, 256, 1};
  wgpuQueueWriteTexture(Gpu::get().queue(), &destination, texels.data(), texels.size(), &layout,
                        &extent);
  WGPUTextureViewDescriptor viewDesc = WGPU_TEXTURE_VIEW_DESCRIPTOR_INIT;
  // Stated outright because the default view of a texture with one layer is plain 2D, not an
  // array.
  viewDesc.dimension = WGPUTextureViewDimension_2DArray;
  WGPUTextureView view = wgpuTextureCreateView(texture, &viewDesc);
  renderer().bindAtlas(view, 1, true);
  tarn::release(view);
  tarn::release(texture);  // the renderer's view keeps it

  // The cell size and range must match the field built above, since distances are turned back into
  // lengths with them.
  const tarn::ui::IconAtlas icons{0, 1, 64, kRange};
  struct Icon {
    Rect rect;
    float weight;
  };
  // Half, whole and double the cell size. The radii are 24 * 0.5 = 12, 24 + 2 = 26 and 24 * 2 - 3
  // = 45. In texels the weights are 0, 2 and -1.5, within the field's range of 4, past which
  // distances are cut off.
  const Icon drawn[] = {{{8, 54, 32, 32}, 0}, {{52, 38, 64, 64}, 2}, {{124, 6, 128, 128}, -3}};
  check({.name = "icons",
         .width = 260,
         .height = 140,
         .canvas =
             [&](Canvas& c) {
               for (const Icon& icon : drawn) c.icon(icon.rect, icons, 0, kTeal, icon.weight);
             },
         .cairo =
             [&](cairo_t* cr) {
               for (const Icon& icon : drawn) {
                 const double scale = icon.rect.width / 64;
                 // The weight is added after scaling, so it counts in canvas units and not in
                 // texels.
                 cairo_arc(cr, icon.rect.x + icon.rect.width / 2,
                           icon.rect.y + icon.rect.height / 2, kRadius * scale + icon.weight, 0,
                           2 * M_PI);
                 source(cr, kTeal);
                 cairo_fill(cr);
               }
             }});
}

// The editor-like frame of the benchmarks, 706 x 830 logical units into 847 x 996 pixels: one
// layer of its twenty cards (larger scenes pile further layers of cards on the same places, which
// only multiplies each edge pixel's small difference). Cairo draws it like the canvas: the cards
// clip their own backgrounds, whose edges lie on the clip's, so Cairo masks each shape with the
// clip's coverage; rectangles have hard edges.
TEST_F(CanvasOracleTest, EditorFrameAtTheEditorsDefaultScale) {
  const canvas_bench::Scene scene = canvas_bench::makeEditorScene(250);
  // Confirms that the scene is the single layer of cards the limits are meant for, before anything
  // is drawn.
  ASSERT_EQ(std::count_if(scene.ops.begin(), scene.ops.end(),
                          [](const canvas_bench::SceneOp& op) {
                            return op.kind == canvas_bench::SceneOp::Kind::PushClip;
                          }),
            20);
  // Carries just the name, size and default flags. The scene is played by other functions, so
  // check() cannot run it and judge() is called directly.
  Case frame{.name = "editor-frame", .width = 847, .height = 996};
  Canvas canvas;
  // The canvas is laid out in logical units while the target is given in pixels, so the renderer
  // has to bridge the factor of about 1.2.
  canvas.reset(scene.width, scene.height);
  canvas_bench::playScene(canvas, scene);
  ASSERT_EQ(canvas.shapes.size(), 250u);
  const Image gpu = draw(renderer(), canvas, frame.width, frame.height);
  const Image cairo = cairoImage(frame.width, frame.height, [&](cairo_t* cr) {
    // Two factors, because 996 / 830 is exactly 1.2 but 847 / 706 is slightly less.
    cairo_scale(cr, frame.width / double(scene.width), frame.height / double(scene.height));
    canvas_bench::playCairo(cr, scene, canvas_bench::encodedColour,
                            canvas_bench::CairoMode::LikeCanvas);
  });
  judge(frame, gpu, cairo);
}

// Shadows against a Gaussian blur (σ = blur / 2) of Cairo's mask of the shadow box, along the
// straight edges at least 3σ from the rounded corners, where the canvas's erf is exact.
class CanvasShadowTest : public CanvasOracleTest {
 protected:
  // Blurs the mask's alpha with a Gaussian in two passes, along rows and then along columns. A
  // two-dimensional Gaussian is the product of two such passes, and this costs 2k + 1 samples a
  // pixel in each rather than their square.
  static std::vector<double> blurred(const Image& mask, double sigma) {
    // The kernel is cut at 4σ, where its weight is negligible: a σ of 8 gives k = 32 and 65
    // entries.
    const int w = int(mask.width), h = int(mask.height), k = int(std::ceil(4 * sigma));
    std::vector<double> kernel(size_t(2 * k + 1));
    double total = 0;
    for (int i = -k; i <= k; ++i)
      total += kernel[size_t(i + k)] = std::exp(-i * i / (2 * sigma * sigma));
    // Scaling the entries to a sum of 1 keeps the inside of a large shape at full strength.
    for (double& v : kernel) v /= total;
    std::vector<double> a(size_t(w) * h), b(size_t(w) * h, 0);
    for (size_t i = 0; i < a.size(); ++i) a[i] = mask.rgba[i * 4 + 3] / 255.0;
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x)
        for (int i = -k; i <= k; ++i)
          if (x + i >= 0 && x + i < w)
            b[size_t(y) * w + x] += kernel[size_t(i + k)] * a[size_t(y) * w + x + i];
    // The row pass is complete in `b`, so `a` is cleared and reused as the result of the column
    // pass.
    std::fill(a.begin(), a.end(), 0);
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x)
        for (int i = -k; i <= k; ++i)
          if (y + i >= 0 && y + i < h)
            a[size_t(y) * w + x] += kernel[size_t(i + k)] * b[size_t(y + i) * w + x];
    return a;
  }
  // An opaque fill on an empty picture, so the alpha channel is the shape's coverage.
  static Image mask(uint32_t w, uint32_t h, Rect r, float radius) {
    return cairoImage(w, h, [&](cairo_t* cr) {
      roundedPath(cr, r, {radius, radius, radius, radius});
      cairo_set_source_rgba(cr, 1, 1, 1, 1);
      cairo_fill(cr);
    });
  }
};

TEST_F(CanvasShadowTest, ShadowsFollowAGaussianBlurAlongTheirEdges) {
  constexpr uint32_t kW = 240, kH = 180;
  const Color shade = Color::hex(0x203040, 0.8f);
  // Pairs a canvas call with the figures its expected picture is computed from. Both must describe
  // the same shadow, since nothing derives one from the other.
  struct Shadow {
    const char* name;
    std::function<void(Canvas&)> draw;
    Rect shadowBox;  // what is blurred
    float radius;    // its corner radius
    Rect element;    // the box the shadow belongs to (cut out or kept)
    int cut;         // 0 plain, 1 outer (cut under the element), 2 inset (inside it)
    float blur;
  };
  const Rect box{50, 40, 140, 100};
  const std::vector<Shadow> shadows = {
      {"shadow", [&](Canvas& c) { c.shadow(box, 10, 16, shade); }, box, 10, box, 0, 16},
      {"box-shadow-outer",
       [&](Canvas& c) {
         // Offset (6, 4), blur 12 and spread 3: the box below moves by the offset and grows 3 on
         // each side, to 146 x 106 at (53, 41), and its radius becomes 10 + 3 = 13.
         c.boxShadow(box, {10, 10, 10, 10}, BoxShadow{6, 4, 12, 3, shade, false});
       },
       {box.x + 6 - 3, box.y + 4 - 3, box.width + 6, box.height + 6},
       13,
       box,
       1,
       12},
      {"box-shadow-inset",
       [&](Canvas& c) {
         // For an inset shadow the spread shrinks the opening: offset (5, 5) and spread 2 give 136
         // x 96 at (57, 47), with a radius of 10 - 2 = 8.
         c.boxShadow(box, {10, 10, 10, 10}, BoxShadow{5, 5, 16, 2, shade, true});
       },
       {box.x + 5 + 2, box.y + 5 + 2, box.width - 4, box.height - 4},
       8,
       box,
       2,
       16},
  };
  for (const Shadow& s : shadows) {
    SCOPED_TRACE(s.name);
    Canvas canvas;
    canvas.reset(kW, kH);
    s.draw(canvas);
    const Image gpu = draw(renderer(), canvas, kW, kH);
    const double sigma = s.blur / 2;
    const std::vector<double> blur = blurred(mask(kW, kH, s.shadowBox, s.radius), sigma);
    // The element keeps its own radius of 10, whatever the spread does to the shadow's.
    const Image element = mask(kW, kH, s.element, 10);
    Image expected(kW, kH);
    int worst = 0, compared = 0;
    // Beyond the corner's curve plus 3σ the blur depends on the distance to one pair of sides
    // alone. The plain shadow has 10 + 3 * 8 = 34.
    const double reach = s.radius + 3 * sigma;
    for (uint32_t y = 0; y < kH; ++y) {
      for (uint32_t x = 0; x < kW; ++x) {
        const double e = element.channel(x, y, 3) / 255.0, g = blur[size_t(y) * kW + x];
        // The plain shadow is the blur itself. The outer one keeps what lies outside the element,
        // and the inset one is the blur's complement, kept inside the element.
        const double alpha = s.cut == 0 ? g : s.cut == 1 ? g * (1 - e) : (1 - g) * e;
        const double a = alpha * shade.alpha;
        uint8_t* p = expected.at(x, y);
        // Premultiplied like the GPU's picture: the encoded colour times the final alpha.
        p[0] = uint8_t(std::lround(encode(shade.red) * a * 255));
        p[1] = uint8_t(std::lround(encode(shade.green) * a * 255));
        p[2] = uint8_t(std::lround(encode(shade.blue) * a * 255));
        p[3] = uint8_t(std::lround(a * 255));
        // Straight edges: beside the box's sides, away from its corners (and for the cut shadows
        // away from the element's corners too).
        const Rect b = s.shadowBox;
        // For the plain shadow these are the columns between 84 and 156, over the full height; the
        // rows below are chosen in the same way. Together they form a cross that leaves out the
        // corners.
        const bool besideX = x > b.x + reach && x < b.x + b.width - reach;
        const bool besideY = y > b.y + reach && y < b.y + b.height - reach;
        // Comes after the pixel is stored, so the expected picture is complete even where nothing
        // is measured.
        if (!(besideX || besideY)) continue;
        ++compared;
        for (int c = 0; c < 4; ++c) worst = std::max(worst, std::abs(gpu.channel(x, y, c) - p[c]));
      }
    }
    Image diff;
    // Called for the difference picture; its figures are dropped because they include the corners.
    compare(gpu, expected, 0, diff);
    writeTriptych(gpu, expected, diff, s.name);
    // Makes sure the cross is not empty, as `worst` would then stay 0 and pass. The plain shadow's
    // columns alone hold 71 * 180 = 12780 pixels.
    EXPECT_GT(compared, 1000);
    EXPECT_LE(worst, 6);
  }
}

}  // namespace
