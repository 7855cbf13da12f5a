// The product's name as extruded letters: the text shaped by HarfBuzz with the flat title's
// letter spacing, each glyph's outline read through HarfBuzz's draw callbacks with its curves
// flattened at a fixed tolerance, the contours merged by the non-zero rule (Clipper's union,
// which leaves the counters of q and e as holes), the letters' faces triangulated by GLU's
// tessellator, and the whole extruded:
//   letters  front z = 0 ("Name Letters"), sides down to z = -0.16 and back ("Name Edge")
//   rim      the letters grown by `rim` with round corners, from z = -0.05 to -0.13 ("Name
//            Edge"): a dark outline round the letters, set back behind their faces
// Coordinates are whole 1/64 font units while the polygons are merged, grown and triangulated,
// so every wall shares its corners exactly with the faces it closes.
#include <GL/glu.h>
#include <hb.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <polyclipping/clipper.hpp>

#include "tools/modelgen/colours.h"
#include "tools/modelgen/modelgen.h"
#include "tools/modelgen/surface.h"

namespace modelgen {

namespace {

using ClipperLib::cInt;
using ClipperLib::IntPoint;
using ClipperLib::Path;
using ClipperLib::Paths;

constexpr double kSubunits = 64.0;  // integer steps per font unit
constexpr double kLettersBack = -0.16, kRimFront = -0.05, kRimBack = -0.13;
constexpr double kSmoothDegrees = 35.0;  // walls are smooth across corners turning less

// Outlines of the glyphs placed so far, flattened, in font units.
struct Outlines {
  double tolerance = 1.0;   // font units
  double x = 0.0, y = 0.0;  // where the glyph being drawn is placed
  Paths paths;

  void point(double px, double py) {
    paths.back().push_back({static_cast<cInt>(std::lround((x + px) * kSubunits)),
                            static_cast<cInt>(std::lround((y + py) * kSubunits))});
  }
};

void moveTo(hb_draw_funcs_t*, void* data, hb_draw_state_t*, float x, float y, void*) {
  Outlines& o = *static_cast<Outlines*>(data);
  o.paths.emplace_back();
  o.point(x, y);
}

void lineTo(hb_draw_funcs_t*, void* data, hb_draw_state_t*, float x, float y, void*) {
  static_cast<Outlines*>(data)->point(x, y);
}

// A quadratic from p0 over p1 to p2 in n straight steps strays at most |p0 - 2 p1 + p2| / (8 n^2).
void quadraticTo(hb_draw_funcs_t*, void* data, hb_draw_state_t* state, float cx, float cy, float x,
                 float y, void*) {
  Outlines& o = *static_cast<Outlines*>(data);
  const double x0 = state->current_x, y0 = state->current_y;
  const double d = std::hypot(x0 - 2.0 * cx + x, y0 - 2.0 * cy + y);
  const int n = std::max(1, static_cast<int>(std::ceil(std::sqrt(d / (8.0 * o.tolerance)))));
  for (int i = 1; i <= n; ++i) {
    const double t = double(i) / n, s = 1.0 - t;
    o.point(s * s * x0 + 2.0 * s * t * cx + t * t * x, s * s * y0 + 2.0 * s * t * cy + t * t * y);
  }
}

// A cubic in n steps strays at most 3/4 of its larger second difference over n^2.
void cubicTo(hb_draw_funcs_t*, void* data, hb_draw_state_t* state, float c1x, float c1y, float c2x,
             float c2y, float x, float y, void*) {
  Outlines& o = *static_cast<Outlines*>(data);
  const double x0 = state->current_x, y0 = state->current_y;
  const double d = std::max(std::hypot(x0 - 2.0 * c1x + c2x, y0 - 2.0 * c1y + c2y),
                            std::hypot(c1x - 2.0 * c2x + x, c1y - 2.0 * c2y + y));
  const int n = std::max(1, static_cast<int>(std::ceil(std::sqrt(0.75 * d / o.tolerance))));
  for (int i = 1; i <= n; ++i) {
    const double t = double(i) / n, s = 1.0 - t;
    const double a = s * s * s, b = 3.0 * s * s * t, c = 3.0 * s * t * t, e = t * t * t;
    o.point(a * x0 + b * c1x + c * c2x + e * x, a * y0 + b * c1y + c * c2y + e * y);
  }
}

void closePath(hb_draw_funcs_t*, void*, hb_draw_state_t*, void*) {}

struct HbDeleter {
  void operator()(hb_blob_t* p) const { hb_blob_destroy(p); }
  void operator()(hb_face_t* p) const { hb_face_destroy(p); }
  void operator()(hb_font_t* p) const { hb_font_destroy(p); }
  void operator()(hb_buffer_t* p) const { hb_buffer_destroy(p); }
  void operator()(hb_draw_funcs_t* p) const { hb_draw_funcs_destroy(p); }
};
template <typename T>
using HbPtr = std::unique_ptr<T, HbDeleter>;

// The glyph outlines of `text` laid out on the baseline from x = 0, in 1/64 font units.
std::optional<Paths> shapeText(std::span<const uint8_t> font, const NameOptions& options,
                               std::string* error) {
  HbPtr<hb_blob_t> blob(hb_blob_create(reinterpret_cast<const char*>(font.data()),
                                       static_cast<unsigned>(font.size()), HB_MEMORY_MODE_READONLY,
                                       nullptr, nullptr));
  HbPtr<hb_face_t> face(hb_face_create(blob.get(), 0));
  const unsigned upem = hb_face_get_upem(face.get());
  if (hb_face_get_glyph_count(face.get()) == 0 || upem == 0) {
    if (error) *error = "The title font has no glyphs";
    return std::nullopt;
  }
  HbPtr<hb_font_t> hbFont(hb_font_create(face.get()));
  HbPtr<hb_buffer_t> buffer(hb_buffer_create());
  hb_buffer_add_utf8(buffer.get(), options.text.data(), static_cast<int>(options.text.size()), 0,
                     -1);
  hb_buffer_guess_segment_properties(buffer.get());
  hb_shape(hbFont.get(), buffer.get(), nullptr, 0);
  unsigned count = 0;
  const hb_glyph_info_t* infos = hb_buffer_get_glyph_infos(buffer.get(), &count);
  const hb_glyph_position_t* positions = hb_buffer_get_glyph_positions(buffer.get(), &count);

  HbPtr<hb_draw_funcs_t> funcs(hb_draw_funcs_create());
  hb_draw_funcs_set_move_to_func(funcs.get(), moveTo, nullptr, nullptr);
  hb_draw_funcs_set_line_to_func(funcs.get(), lineTo, nullptr, nullptr);
  hb_draw_funcs_set_quadratic_to_func(funcs.get(), quadraticTo, nullptr, nullptr);
  hb_draw_funcs_set_cubic_to_func(funcs.get(), cubicTo, nullptr, nullptr);
  hb_draw_funcs_set_close_path_func(funcs.get(), closePath, nullptr, nullptr);

  Outlines outlines;
  outlines.tolerance = options.tolerance * upem;
  double pen = 0.0;
  for (unsigned i = 0; i < count; ++i) {
    if (infos[i].codepoint == 0) {
      if (error) *error = "The title font lacks a letter of the name";
      return std::nullopt;
    }
    outlines.x = pen + positions[i].x_offset;
    outlines.y = positions[i].y_offset;
    hb_font_get_glyph_shape(hbFont.get(), infos[i].codepoint, funcs.get(), &outlines);
    pen += positions[i].x_advance;
    // The spacing follows every character cluster, as the flat title's does.
    if (i + 1 == count || infos[i + 1].cluster != infos[i].cluster) pen += options.spacing * upem;
  }
  std::erase_if(outlines.paths, [](const Path& p) { return p.size() < 3; });
  if (outlines.paths.empty()) {
    if (error) *error = "The name has no outlines in the title font";
    return std::nullopt;
  }
  return outlines.paths;
}

// The area the paths cover by the non-zero rule, as simple contours: outer ones counter-clockwise,
// holes clockwise (y up).
Paths merged(const Paths& paths) {
  ClipperLib::Clipper clipper;
  clipper.StrictlySimple(true);
  clipper.AddPaths(paths, ClipperLib::ptSubject, true);
  Paths out;
  clipper.Execute(ClipperLib::ctUnion, out, ClipperLib::pftNonZero, ClipperLib::pftNonZero);
  // Points on a straight run between their neighbours (a flattened curve ending in a stem) would
  // leave the tessellator triangles without area; drop those within 1.5/64 of a font unit of it.
  ClipperLib::CleanPolygons(out, 1.5);
  std::erase_if(out, [](const Path& p) { return p.size() < 3; });
  return out;
}

// Triangles over the contours' area as triples of (contour, point) positions in `points`.
struct Tessellation {
  std::vector<IntPoint> points;     // every contour's points, contour after contour
  std::vector<uint32_t> triangles;  // into `points`
  std::vector<uint32_t> pending;    // the triangle being received
  bool failed = false;
};

void onVertex(void* vertex, void* data) {
  Tessellation& t = *static_cast<Tessellation*>(data);
  t.pending.push_back(static_cast<uint32_t>(reinterpret_cast<uintptr_t>(vertex)));
  if (t.pending.size() == 3) {
    t.triangles.insert(t.triangles.end(), t.pending.begin(), t.pending.end());
    t.pending.clear();
  }
}
void onEdgeFlag(GLboolean, void*) {}  // its presence makes GLU give separate triangles only
void onCombine(GLdouble[3], void* [4], GLfloat[4], void** out, void* data) {
  static_cast<Tessellation*>(data)->failed = true;  // the contours never cross: no new points
  *out = nullptr;
}
void onError(GLenum, void* data) { static_cast<Tessellation*>(data)->failed = true; }

// Twice the signed area of triangle i / 3 (exact: the coordinates are below 2^26).
double twiceArea(const Tessellation& t, size_t i) {
  const IntPoint a = t.points[t.triangles[i]], b = t.points[t.triangles[i + 1]],
                 c = t.points[t.triangles[i + 2]];
  return double(b.X - a.X) * double(c.Y - a.Y) - double(b.Y - a.Y) * double(c.X - a.X);
}

// The tessellator joins points that lie on one line (stems of different letters, or two sides of
// one, share an x) into triangles without area. Each such triangle (a, b, c) with b between a
// and c is removed with its neighbour (a, c, d) across the long side, which becomes (a, b, d) and
// (b, c, d): the same area, every edge still met once each way.
bool splitFlatTriangles(Tessellation& t) {
  for (int round = 0; round < 64; ++round) {
    bool changed = false;
    for (size_t i = 0; i < t.triangles.size(); i += 3) {
      if (twiceArea(t, i) != 0.0) continue;
      // Turn the triple so that its middle point lies between the other two.
      uint32_t v[3] = {t.triangles[i], t.triangles[i + 1], t.triangles[i + 2]};
      auto between = [&](uint32_t a, uint32_t b, uint32_t c) {
        const IntPoint p = t.points[a], q = t.points[b], r = t.points[c];
        return (q.X - p.X) * (r.X - q.X) >= 0 && (q.Y - p.Y) * (r.Y - q.Y) >= 0;
      };
      int turn = 0;
      while (turn < 3 && !between(v[turn], v[(turn + 1) % 3], v[(turn + 2) % 3])) ++turn;
      if (turn == 3) return false;
      const uint32_t a = v[turn], b = v[(turn + 1) % 3], c = v[(turn + 2) % 3];
      size_t other = t.triangles.size();
      int at = 0;  // where the neighbour holds a, followed by c
      for (size_t j = 0; j < t.triangles.size() && other == t.triangles.size(); j += 3)
        for (int k = 0; k < 3; ++k)
          if (j != i && t.triangles[j + k] == a && t.triangles[j + (k + 1) % 3] == c) {
            other = j;
            at = k;
          }
      if (other == t.triangles.size()) return false;
      const uint32_t d = t.triangles[other + (at + 2) % 3];
      const uint32_t first[3] = {a, b, d}, second[3] = {b, c, d};
      std::copy(first, first + 3, t.triangles.begin() + i);
      std::copy(second, second + 3, t.triangles.begin() + other);
      changed = true;
    }
    if (!changed) return true;
  }
  return false;
}

std::optional<Tessellation> tessellate(const Paths& contours) {
  Tessellation t;
  for (const Path& p : contours) t.points.insert(t.points.end(), p.begin(), p.end());
  std::vector<std::array<GLdouble, 3>> coords(t.points.size());
  for (size_t i = 0; i < t.points.size(); ++i)
    coords[i] = {double(t.points[i].X), double(t.points[i].Y), 0.0};
  GLUtesselator* tess = gluNewTess();
  gluTessProperty(tess, GLU_TESS_WINDING_RULE, GLU_TESS_WINDING_NONZERO);
  gluTessNormal(tess, 0.0, 0.0, 1.0);
  using Callback = void (*)();
  gluTessCallback(tess, GLU_TESS_VERTEX_DATA, reinterpret_cast<Callback>(onVertex));
  gluTessCallback(tess, GLU_TESS_EDGE_FLAG_DATA, reinterpret_cast<Callback>(onEdgeFlag));
  gluTessCallback(tess, GLU_TESS_COMBINE_DATA, reinterpret_cast<Callback>(onCombine));
  gluTessCallback(tess, GLU_TESS_ERROR_DATA, reinterpret_cast<Callback>(onError));
  gluTessBeginPolygon(tess, &t);
  size_t at = 0;
  for (const Path& p : contours) {
    gluTessBeginContour(tess);
    for (size_t i = 0; i < p.size(); ++i, ++at)
      gluTessVertex(tess, coords[at].data(), reinterpret_cast<void*>(static_cast<uintptr_t>(at)));
    gluTessEndContour(tess);
  }
  gluTessEndPolygon(tess);
  gluDeleteTess(tess);
  if (t.failed || !t.pending.empty() || t.triangles.empty()) return std::nullopt;
  // Counter-clockwise seen from +z, whichever way the tessellator turned them.
  for (size_t i = 0; i < t.triangles.size(); i += 3)
    if (twiceArea(t, i) < 0.0) std::swap(t.triangles[i + 1], t.triangles[i + 2]);
  if (!splitFlatTriangles(t)) return std::nullopt;
  return t;
}

// Integer contour points to model units.
struct Placement {
  double scale = 1.0;  // model units per 1/64 font unit
  double cx = 0.0, cy = 0.0;
  V3 at(IntPoint p, double z) const { return {(p.X - cx) * scale, (p.Y - cy) * scale, z}; }
};

// A flat face over the tessellation at height z, facing +z (`up`) or -z.
void face(Surface& surface, const Tessellation& t, const Placement& place, double z, bool up) {
  const uint32_t first = surface.vertexCount();
  for (const IntPoint& p : t.points) surface.add(place.at(p, z), {0.0, 0.0, up ? 1.0 : -1.0});
  for (size_t i = 0; i < t.triangles.size(); i += 3) {
    const uint32_t a = first + t.triangles[i], b = first + t.triangles[i + 1],
                   c = first + t.triangles[i + 2];
    if (up)
      surface.triangle(a, b, c);
    else
      surface.triangle(a, c, b);
  }
}

// The walls along every contour from z1 (front) back to z0, facing out of the filled area (to
// the right of a contour's direction), smooth across gentle corners.
void walls(Surface& surface, const Paths& contours, const Placement& place, double z0, double z1) {
  const double smooth = std::cos(kSmoothDegrees * kPi / 180.0);
  for (const Path& contour : contours) {
    const size_t n = contour.size();
    std::vector<V3> sides(n);  // outward normal of the edge from point i to point i + 1
    for (size_t i = 0; i < n; ++i) {
      const V3 d = place.at(contour[(i + 1) % n], 0.0) - place.at(contour[i], 0.0);
      sides[i] = normalise({d.y, -d.x, 0.0});
    }
    auto cornerNormal = [&](size_t i, size_t edge) {
      const V3 before = sides[(i + n - 1) % n], after = sides[i];
      return dot(before, after) >= smooth ? normalise(before + after) : sides[edge];
    };
    for (size_t i = 0; i < n; ++i) {
      const size_t j = (i + 1) % n;
      const V3 np = cornerNormal(i, i), nq = cornerNormal(j, i);
      const uint32_t pFront = surface.add(place.at(contour[i], z1), np);
      const uint32_t pBack = surface.add(place.at(contour[i], z0), np);
      const uint32_t qFront = surface.add(place.at(contour[j], z1), nq);
      const uint32_t qBack = surface.add(place.at(contour[j], z0), nq);
      surface.triangle(pFront, pBack, qBack);
      surface.triangle(pFront, qBack, qFront);
    }
  }
}

}  // namespace

std::optional<tarn::Model> makeName(std::span<const uint8_t> font, const NameOptions& options,
                                    std::string* error) {
  std::optional<Paths> glyphs = shapeText(font, options, error);
  if (!glyphs) return std::nullopt;
  const Paths letters = merged(*glyphs);
  if (letters.empty()) {
    if (error) *error = "The name's outlines cover nothing";
    return std::nullopt;
  }

  cInt minX = letters[0][0].X, maxX = minX, minY = letters[0][0].Y, maxY = minY;
  for (const Path& p : letters)
    for (const IntPoint& q : p) {
      minX = std::min(minX, q.X), maxX = std::max(maxX, q.X);
      minY = std::min(minY, q.Y), maxY = std::max(maxY, q.Y);
    }
  Placement place;
  place.scale = options.width / double(maxX - minX);
  place.cx = 0.5 * double(minX + maxX);
  place.cy = 0.5 * double(minY + maxY);

  // The rim: the letters grown with round corners (arcs within a thousandth of the width).
  ClipperLib::ClipperOffset grow(2.0, 0.001 * options.width / place.scale);
  grow.AddPaths(letters, ClipperLib::jtRound, ClipperLib::etClosedPolygon);
  Paths grown;
  grow.Execute(grown, options.rim / place.scale);
  const Paths rim = merged(grown);

  std::optional<Tessellation> letterFaces = tessellate(letters);
  std::optional<Tessellation> rimFaces = tessellate(rim);
  if (!letterFaces || !rimFaces) {
    if (error) *error = "The name's outlines did not tessellate";
    return std::nullopt;
  }

  tarn::Model model;
  model.materials = {material("Name Letters", {1.0f, 1.0f, 1.0f}, 0.38f, 0.0f),
                     material("Name Edge", linear(kTrack), 0.5f, 0.0f)};
  Surface front;
  face(front, *letterFaces, place, 0.0, true);
  addPrimitive(model, front, 0);
  Surface edge;
  walls(edge, letters, place, kLettersBack, 0.0);
  face(edge, *letterFaces, place, kLettersBack, false);
  walls(edge, rim, place, kRimBack, kRimFront);
  face(edge, *rimFaces, place, kRimFront, true);
  face(edge, *rimFaces, place, kRimBack, false);
  addPrimitive(model, edge, 1);
  finishModel(model, "Name", "", {}, "Name", "");
  return model;
}

}  // namespace modelgen
