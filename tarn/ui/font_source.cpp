// Loaded fonts: the HarfBuzz face of a font file, the glyph source that shapes runs (per-grapheme
// face choice, script runs, a two-generation cache of shaped runs) and rasterises glyphs into
// signed-distance atlas texels, and loadFont / addFallback.
//
// [SECTION] index
// - Face: the file's bytes and the HarfBuzz blob, face and font over them, scaled to font units.
// - FontSource::shape: cache lookup, runs, hb_shape per run.
// - FontSource::place: glyph box, the thread's RasterBudget, outline through HarfBuzz's draw
//   callbacks into a 4 x 4 supersampled coverage raster, distance transform, texels.
// - loadFont, addFallback.
#include "tarn/ui/font_source.h"

#include <hb.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <unordered_map>
#include <vector>

#include "tarn/ui/font.h"
#include "tarn/ui/font_raster.h"
#include "tarn/ui/unicode.h"

namespace tarn::ui {

namespace {

constexpr const char* kMalformed = "Malformed font";
constexpr const char* kOutOfBounds = "Font size or distance range out of bounds";
constexpr size_t kMinFontBytes = 12;
constexpr size_t kMaxFontBytes = size_t(1) << 30;
constexpr size_t kMaxFaces = 256;           // the face index is the glyph key's high 8 bits
constexpr size_t kRunsPerGeneration = 256;  // shaped runs in `current` before it becomes `previous`
constexpr size_t kContextBytes = 20;        // text either side of a run that shaping may read
constexpr int kSubsamples = 4;              // per pixel, each way

// One loaded font file. HarfBuzz answers in font units: the font's scale is its units per em.
struct Face {
  Face() = default;
  Face(const Face&) = delete;
  Face& operator=(const Face&) = delete;
  ~Face() {
    hb_font_destroy(font);
    hb_face_destroy(face);
    hb_blob_destroy(blob);
  }

  std::vector<uint8_t> bytes;  // the file when copied; the blob points into it or the caller's
  hb_blob_t* blob = nullptr;
  hb_face_t* face = nullptr;
  hb_font_t* font = nullptr;
  float unitsPerEm = 1000;      // at least 16
  hb_codepoint_t question = 0;  // the '?' glyph, shown for control characters
  float questionAdvance = 0;    // its advance, font units
};

bool hasGlyph(const Face& face, char32_t c) {
  hb_codepoint_t glyph = 0;
  return hb_font_get_nominal_glyph(face.font, c, &glyph) != 0;
}

bool realScript(hb_script_t script) {
  return script != HB_SCRIPT_INHERITED && script != HB_SCRIPT_COMMON &&
         script != HB_SCRIPT_UNKNOWN && script != HB_SCRIPT_INVALID;
}

// A control character (C0, DEL or C1) starts at `pos`.
bool controlAt(std::string_view text, size_t pos) {
  const auto b = static_cast<unsigned char>(text[pos]);
  if (b < 0x20 || b == 0x7F) return true;
  return b == 0xC2 && pos + 1 < text.size() && static_cast<unsigned char>(text[pos + 1]) >= 0x80 &&
         static_cast<unsigned char>(text[pos + 1]) <= 0x9F;
}

// [SECTION] Outline drawing into the raster.

struct OutlineContext {
  detail::Raster* raster = nullptr;
  double scale = 1;  // pixels per font unit
  double left = 0;   // the box's left and top, pixels
  double top = 0;
  float x = 0, y = 0;            // current point, subsamples
  float startX = 0, startY = 0;  // contour start, subsamples

  void map(double fx, double fy, float& sx, float& sy) const {
    sx = float((fx * scale - left) * kSubsamples);
    sy = float((-fy * scale - top) * kSubsamples);
  }
  void lineTo(float sx, float sy) {
    raster->line(x, y, sx, sy);
    x = sx;
    y = sy;
  }
};

// Chords for a curve whose largest second difference is `d` font units: n chords of a quadratic
// stray d / (8 n²) from it, so this keeps the error near a tenth of a subsample (a cubic's control
// polygon differences weigh `factor` times as much).
int segments(double d, double scale, double factor) {
  const double n = std::ceil(std::sqrt(d * scale * kSubsamples * factor * 1.25));
  if (!(n >= 1)) return 1;
  return n > 64 ? 64 : int(n);
}

void moveTo(hb_draw_funcs_t*, void* data, hb_draw_state_t*, float x, float y, void*) {
  auto& c = *static_cast<OutlineContext*>(data);
  c.map(x, y, c.x, c.y);
  c.startX = c.x;
  c.startY = c.y;
}

void lineTo(hb_draw_funcs_t*, void* data, hb_draw_state_t*, float x, float y, void*) {
  auto& c = *static_cast<OutlineContext*>(data);
  float sx, sy;
  c.map(x, y, sx, sy);
  c.lineTo(sx, sy);
}

void quadraticTo(hb_draw_funcs_t*, void* data, hb_draw_state_t* st, float qx, float qy, float px,
                 float py, void*) {
  auto& c = *static_cast<OutlineContext*>(data);
  const double x0 = st->current_x, y0 = st->current_y;
  const int n = segments(std::hypot(x0 - 2.0 * qx + px, y0 - 2.0 * qy + py), c.scale, 1);
  for (int i = 1; i <= n; ++i) {
    const double t = double(i) / n, u = 1 - t;
    float sx, sy;
    c.map(u * u * x0 + 2 * u * t * qx + t * t * px, u * u * y0 + 2 * u * t * qy + t * t * py, sx,
          sy);
    c.lineTo(sx, sy);
  }
}

void cubicTo(hb_draw_funcs_t*, void* data, hb_draw_state_t* st, float q1x, float q1y, float q2x,
             float q2y, float px, float py, void*) {
  auto& c = *static_cast<OutlineContext*>(data);
  const double x0 = st->current_x, y0 = st->current_y;
  const double d = std::max(std::hypot(x0 - 2.0 * q1x + q2x, y0 - 2.0 * q1y + q2y),
                            std::hypot(q1x - 2.0 * q2x + px, q1y - 2.0 * q2y + py));
  const int n = segments(d, c.scale, 6);
  for (int i = 1; i <= n; ++i) {
    const double t = double(i) / n, u = 1 - t;
    const double a = u * u * u, b = 3 * u * u * t, e = 3 * u * t * t, f = t * t * t;
    float sx, sy;
    c.map(a * x0 + b * q1x + e * q2x + f * px, a * y0 + b * q1y + e * q2y + f * py, sx, sy);
    c.lineTo(sx, sy);
  }
}

void closePath(hb_draw_funcs_t*, void* data, hb_draw_state_t*, void*) {
  auto& c = *static_cast<OutlineContext*>(data);
  c.lineTo(c.startX, c.startY);
}

// Made once per process, immutable, never freed.
hb_draw_funcs_t* drawFuncs() {
  static hb_draw_funcs_t* const funcs = [] {
    hb_draw_funcs_t* f = hb_draw_funcs_create();
    hb_draw_funcs_set_move_to_func(f, moveTo, nullptr, nullptr);
    hb_draw_funcs_set_line_to_func(f, lineTo, nullptr, nullptr);
    hb_draw_funcs_set_quadratic_to_func(f, quadraticTo, nullptr, nullptr);
    hb_draw_funcs_set_cubic_to_func(f, cubicTo, nullptr, nullptr);
    hb_draw_funcs_set_close_path_func(f, closePath, nullptr, nullptr);
    hb_draw_funcs_make_immutable(f);
    return f;
  }();
  return funcs;
}

// [SECTION] The glyph source.

class FontSource final : public GlyphSource {
 public:
  FontSource(std::vector<std::shared_ptr<Face>> faces, std::shared_ptr<GlyphAtlas> atlas,
             float size, float range)
      : faces_(std::move(faces)),
        atlas_(std::move(atlas)),
        size_(size),
        range_(range),
        buffer_(hb_buffer_create()) {
    // Room for a whole generation, so filling one never rehashes.
    current_.reserve(kRunsPerGeneration);
    previous_.reserve(kRunsPerGeneration);
  }
  FontSource(const FontSource&) = delete;
  FontSource& operator=(const FontSource&) = delete;
  ~FontSource() override { hb_buffer_destroy(buffer_); }

  void shape(std::string_view text, size_t start, size_t end, bool rtl,
             std::vector<ShapedGlyph>& out) const override;
  Placed place(uint32_t glyph) const override;
  const std::shared_ptr<GlyphAtlas>& atlas() const override { return atlas_; }

  const std::vector<std::shared_ptr<Face>>& faces() const { return faces_; }
  float size() const { return size_; }
  float range() const { return range_; }

 private:
  struct Run {
    size_t start = 0;  // bytes of the text
    size_t end = 0;
    uint32_t face = 0;
    hb_script_t script = HB_SCRIPT_INVALID;  // INVALID: none yet
  };
  using RunCache = std::unordered_map<std::string, std::vector<ShapedGlyph>>;

  void shapeRuns(std::string_view text, size_t start, size_t end, bool rtl,
                 std::vector<ShapedGlyph>& out) const;
  uint32_t faceOf(std::span<const char32_t> codePoints) const;
  bool box(const hb_glyph_extents_t& e, double scale, int pad, int& left, int& top, int& width,
           int& height) const;

  std::vector<std::shared_ptr<Face>> faces_;  // primary first, then fallbacks; at most 256
  std::shared_ptr<GlyphAtlas> atlas_;
  float size_ = 40;                // pixels of shaping results and rasterised glyphs
  float range_ = 6;                // distance range, pixels
  hb_buffer_t* buffer_ = nullptr;  // reused by every shaping call
  mutable std::unordered_map<uint32_t, Placed> placed_;    // by glyph key
  mutable std::unordered_map<uint32_t, Placed> deferred_;  // put off by a spent budget, by key
  mutable uint64_t placedGeneration_ = 0;                  // atlas generation of `placed_`
  mutable RunCache current_;                               // shaped runs, newest generation
  mutable RunCache previous_;                              // the generation before
  mutable std::string key_;                                // scratch cache key
  mutable std::vector<Run> runs_;                          // scratch
  mutable std::vector<char32_t> codePoints_;               // scratch: one grapheme
  mutable detail::Distances distances_;                    // the transform's scratch
};

uint32_t FontSource::faceOf(std::span<const char32_t> codePoints) const {
  if (faces_.size() == 1) return 0;
  bool anyVisible = false;
  for (char32_t c : codePoints) anyVisible |= !invisible(c);
  if (!anyVisible) return 0;
  for (size_t f = 0; f < faces_.size(); ++f) {
    bool all = true;
    for (char32_t c : codePoints)
      if (!invisible(c) && !hasGlyph(*faces_[f], c)) {
        all = false;
        break;
      }
    if (all) return uint32_t(f);
  }
  return 0;
}

void FontSource::shapeRuns(std::string_view text, size_t start, size_t end, bool rtl,
                           std::vector<ShapedGlyph>& out) const {
  static hb_unicode_funcs_t* const unicode = hb_unicode_funcs_get_default();
  // The real script of each ASCII code point, INVALID for Common and the rest.
  static const std::array<hb_script_t, 128> asciiScripts = [] {
    std::array<hb_script_t, 128> scripts{};
    for (char32_t c = 0; c < 128; ++c) {
      const hb_script_t script = hb_unicode_script(unicode, c);
      scripts[c] = realScript(script) ? script : HB_SCRIPT_INVALID;
    }
    return scripts;
  }();

  // Runs of graphemes with one face and one script.
  runs_.clear();
  const bool oneFace = faces_.size() == 1;
  for (size_t pos = start; pos < end;) {
    size_t next;
    uint32_t face = 0;
    hb_script_t script = HB_SCRIPT_INVALID;
    const auto byte = static_cast<unsigned char>(text[pos]);
    if (oneFace && byte < 0x80 && byte != '\r' &&
        (pos + 1 >= end || static_cast<unsigned char>(text[pos + 1]) < 0x80)) {
      // One ASCII byte before another (or the end): a grapheme of its own, in the one face.
      next = pos + 1;
      script = asciiScripts[byte];
    } else {
      next = std::min(nextGrapheme(text, pos), end);
      codePoints_.clear();
      for (size_t p = pos; p < next;) {
        const auto b = static_cast<unsigned char>(text[p]);
        if (b < 0x20) {
          codePoints_.push_back(b);
          ++p;
        } else {
          codePoints_.push_back(readCodePoint(text, p));
        }
      }
      face = faceOf(codePoints_);
      for (char32_t c : codePoints_) {
        script = c < 128 ? asciiScripts[c] : hb_unicode_script(unicode, c);
        if (realScript(script)) break;
        script = HB_SCRIPT_INVALID;
      }
    }
    Run* last = runs_.empty() ? nullptr : &runs_.back();
    if (!last || last->face != face ||
        (script != HB_SCRIPT_INVALID && last->script != HB_SCRIPT_INVALID &&
         script != last->script)) {
      runs_.push_back({pos, next, face, script});
    } else {
      last->end = next;
      if (last->script == HB_SCRIPT_INVALID) last->script = script;
    }
    pos = next;
  }
  if (runs_.empty()) return;

  // Runs without a script of their own take their neighbour's.
  if (runs_[0].script == HB_SCRIPT_INVALID)
    runs_[0].script = runs_.size() > 1 && runs_[1].script != HB_SCRIPT_INVALID ? runs_[1].script
                                                                               : HB_SCRIPT_COMMON;
  for (size_t i = 1; i < runs_.size(); ++i)
    if (runs_[i].script == HB_SCRIPT_INVALID) runs_[i].script = runs_[i - 1].script;
  if (rtl) std::reverse(runs_.begin(), runs_.end());

  // HarfBuzz reads at most five characters of context either side of the item, which always lie
  // within kContextBytes: handing it just that window makes the result a function of the cache
  // key and keeps its int lengths small.
  const size_t a = start > kContextBytes ? start - kContextBytes : 0;
  const size_t b = std::min(end + kContextBytes, text.size());
  if (b - a > size_t(std::numeric_limits<int>::max())) return;
  for (const Run& run : runs_) {
    const Face& face = *faces_[run.face];
    const float scale = size_ / face.unitsPerEm;
    hb_buffer_clear_contents(buffer_);
    hb_buffer_set_replacement_codepoint(buffer_, '?');
    hb_buffer_add_utf8(buffer_, text.data() + a, int(b - a), unsigned(run.start - a),
                       int(run.end - run.start));
    hb_buffer_set_direction(buffer_, rtl ? HB_DIRECTION_RTL : HB_DIRECTION_LTR);
    hb_buffer_set_script(buffer_, run.script);
    hb_buffer_set_language(buffer_, hb_language_get_default());
    hb_shape(face.font, buffer_, nullptr, 0);
    unsigned count = 0;
    const hb_glyph_info_t* info = hb_buffer_get_glyph_infos(buffer_, &count);
    const hb_glyph_position_t* pos = hb_buffer_get_glyph_positions(buffer_, nullptr);
    for (unsigned i = 0; i < count; ++i) {
      const size_t cluster = a + info[i].cluster;
      ShapedGlyph g{glyphKey(run.face, info[i].codepoint), uint32_t(cluster),
                    float(pos[i].x_advance) * scale, float(pos[i].x_offset) * scale,
                    -(float(pos[i].y_offset) * scale)};
      // A control character shows as '?', as wide as the '?' the text code measures.
      if (cluster < text.size() && controlAt(text, cluster)) {
        g.glyph = glyphKey(run.face, face.question);
        g.advance = face.questionAdvance * scale;
        g.dx = g.dy = 0;
      }
      out.push_back(g);
    }
  }
}

void FontSource::shape(std::string_view text, size_t start, size_t end, bool rtl,
                       std::vector<ShapedGlyph>& out) const {
  end = std::min(end, text.size());
  start = std::min(start, end);

  // The key: the run with its context, where the run lies in it, and the direction.
  const size_t a = start > kContextBytes ? start - kContextBytes : 0;
  const size_t b = std::min(end + kContextBytes, text.size());
  const uint64_t before = start - a, after = b - end;
  key_.assign(text.data() + a, b - a);
  key_.append(reinterpret_cast<const char*>(&before), sizeof before);
  key_.append(reinterpret_cast<const char*>(&after), sizeof after);
  key_.push_back(rtl ? 1 : 0);

  const size_t first = out.size();
  auto append = [&](const std::vector<ShapedGlyph>& glyphs) {
    out.insert(out.end(), glyphs.begin(), glyphs.end());
    for (size_t i = first; i < out.size(); ++i) out[i].cluster += uint32_t(start);
  };
  if (auto hit = current_.find(key_); hit != current_.end()) {
    append(hit->second);
    return;
  }
  RunCache::node_type reused;
  if (auto old = previous_.find(key_); old != previous_.end()) {
    reused = previous_.extract(old);
    append(reused.mapped());
  } else {
    shapeRuns(text, start, end, rtl, out);
  }
  if (current_.size() >= kRunsPerGeneration) {
    std::swap(previous_, current_);
    current_.clear();
  }
  if (reused) {
    current_.insert(std::move(reused));
    return;
  }
  std::vector<ShapedGlyph> stored(out.begin() + std::ptrdiff_t(first), out.end());
  for (ShapedGlyph& g : stored) g.cluster -= uint32_t(start);
  current_.emplace(key_, std::move(stored));
}

// The glyph's box in whole pixels at `scale`, grown by `pad`: left and top from the pen and
// baseline (y down), width and height.
bool FontSource::box(const hb_glyph_extents_t& e, double scale, int pad, int& left, int& top,
                     int& width, int& height) const {
  const double x0 = e.x_bearing, x1 = double(e.x_bearing) + e.width;
  const double y0 = e.y_bearing, y1 = double(e.y_bearing) + e.height;
  const double xmin = std::min(x0, x1), xmax = std::max(x0, x1);
  const double ymin = std::min(y0, y1), ymax = std::max(y0, y1);
  const double l = std::floor(scale * xmin) - pad, t = std::floor(-(scale * ymax)) - pad;
  const double w = std::ceil(scale * xmax) + pad - l, h = std::ceil(-(scale * ymin)) + pad - t;
  // Glyph extents are 16-bit font units and the scale at most 10 pixels per unit, but keep the
  // conversions safe whatever a face says.
  constexpr double kLimit = 1 << 24;
  if (!(std::fabs(l) < kLimit && std::fabs(t) < kLimit && w < kLimit && h < kLimit)) return false;
  left = int(l);
  top = int(t);
  width = int(w);
  height = int(h);
  return true;
}

GlyphSource::Placed FontSource::place(uint32_t glyph) const {
  if (placedGeneration_ != atlas_->generation) {
    placed_.clear();
    deferred_.clear();
    placedGeneration_ = atlas_->generation;
  }
  if (auto hit = placed_.find(glyph); hit != placed_.end()) return hit->second;
  // Put off before and the budget still spent: its box is known already.
  if (auto hit = deferred_.find(glyph); hit != deferred_.end()) {
    RasterBudget* budget = RasterBudget::current();
    if (budget && budget->spent()) {
      budget->defer();
      return hit->second;
    }
  }

  auto remember = [&](const Placed& p) {
    if (p.page >= 0 || !atlas_->overflowed) placed_.emplace(glyph, p);
    return p;
  };
  const uint32_t faceIndex = glyph >> kGlyphIndexBits;
  const uint32_t index = glyph & kGlyphIndexMask;
  hb_glyph_extents_t extents{};
  if (faceIndex >= faces_.size() ||
      !hb_font_get_glyph_extents(faces_[faceIndex]->font, index, &extents) || extents.width == 0 ||
      extents.height == 0)
    return remember({});
  const Face& face = *faces_[faceIndex];

  const int pad = int(std::ceil(range_)) + 1;
  const double s = double(size_) / face.unitsPerEm;
  int left = 0, top = 0, w = 0, h = 0;
  if (!box(extents, s, pad, left, top, w, h)) return remember({});
  constexpr int kPage = GlyphAtlas::kPageSize;
  double f = 1, scale = s;
  for (int shrinks = 0; (w > kPage || h > kPage) && shrinks < 7; ++shrinks) {
    f *= std::max(double(std::max(w, h) - 2 * pad) / (kPage - 2 - 2 * pad), 1.05);
    scale = s / f;
    if (!box(extents, scale, pad, left, top, w, h)) return remember({});
  }
  if (w < 1 || w > kPage || h < 1 || h > kPage) return remember({});

  Placed placed;
  placed.left = float(left);
  placed.top = float(top);
  placed.scale = float(f);
  // Put off while this thread's budget is spent: its box is known, its image is not made, and
  // nothing is remembered, so the next call tries again.
  RasterBudget* budget = RasterBudget::current();
  if (budget && budget->spent()) {
    budget->defer();
    placed.uv = {0, 0, float(w), float(h)};
    placed.deferred = true;
    deferred_.emplace(glyph, placed);
    return placed;
  }
  deferred_.erase(glyph);
  const auto started =
      budget ? std::chrono::steady_clock::now() : std::chrono::steady_clock::time_point{};

  // Coverage of the outline, 4 x 4 subsamples per pixel.
  const int sw = w * kSubsamples, sh = h * kSubsamples;
  detail::Raster raster(sw, sh);
  OutlineContext context;
  context.raster = &raster;
  context.scale = scale;
  context.left = left;
  context.top = top;
  hb_font_get_glyph_shape(face.font, index, drawFuncs(), &context);
  std::vector<float> coverage;
  raster.coverage(coverage);
  raster.cells = {};

  // Distance seeds: a subsample of coverage c lies max(0.5 - c, 0) subsamples outside the ink and
  // max(c - 0.5, 0) inside it, as far as its own value tells.
  const size_t n = coverage.size();
  std::vector<double> toInk(n), toBackground(n);
  for (size_t i = 0; i < n; ++i) {
    const double c = coverage[i];
    const double out = std::max(0.5 - c, 0.0), in = std::max(c - 0.5, 0.0);
    toInk[i] = c == 0 ? detail::Distances::kFar : out * out;
    toBackground[i] = c == 1 ? detail::Distances::kFar : in * in;
  }
  distances_.transform(toInk, sw, sh);
  distances_.transform(toBackground, sw, sh);

  // Texels: the mean signed distance of the 16 subsamples (pixels, positive inside) mapped over
  // +-range, and the mean coverage.
  std::vector<uint8_t> texels(size_t(w) * size_t(h) * 2);
  const double spread = 2.0 * range_;
  for (int j = 0; j < h; ++j) {
    for (int i = 0; i < w; ++i) {
      double distance = 0, covered = 0;
      for (int y = 0; y < kSubsamples; ++y) {
        const size_t row = size_t(j * kSubsamples + y) * size_t(sw) + size_t(i * kSubsamples);
        for (int x = 0; x < kSubsamples; ++x) {
          // One of the two is 0 for every subsample but those on an edge.
          const double in = toBackground[row + x], out = toInk[row + x];
          distance += (in > 0 ? std::sqrt(in) : 0) - (out > 0 ? std::sqrt(out) : 0);
          covered += coverage[row + x];
        }
      }
      const double d = distance / (kSubsamples * kSubsamples * kSubsamples);
      uint8_t* texel = texels.data() + (size_t(j) * size_t(w) + size_t(i)) * 2;
      texel[0] = uint8_t(std::lround(255 * std::clamp(0.5 + d / spread, 0.0, 1.0)));
      texel[1] = uint8_t(std::lround(255 * std::clamp(covered / 16, 0.0, 1.0)));
    }
  }

  if (!atlas_->add(w, h, texels, placed.page, placed.uv)) {
    placed.page = -1;
    placed.uv = {0, 0, float(w), float(h)};
  }
  if (budget) budget->charge(std::chrono::steady_clock::now() - started);
  return remember(placed);
}

}  // namespace

// [SECTION] Loading.

std::optional<BitmapFont> loadFont(std::span<const uint8_t> bytes, const FontOptions& options,
                                   std::string* error) {
  auto fail = [&](const char* message) -> std::optional<BitmapFont> {
    if (error) *error = message;
    return std::nullopt;
  };
  if (bytes.size() < kMinFontBytes || bytes.size() > kMaxFontBytes) return fail(kMalformed);
  if (!(options.size >= 8 && options.size <= 160 && options.range >= 1 &&
        options.range <= options.size / 2))
    return fail(kOutOfBounds);

  auto face = std::make_shared<Face>();
  if (!options.bytesOutlive) {
    face->bytes.assign(bytes.begin(), bytes.end());
    bytes = face->bytes;
  }
  face->blob = hb_blob_create(reinterpret_cast<const char*>(bytes.data()), unsigned(bytes.size()),
                              HB_MEMORY_MODE_READONLY, nullptr, nullptr);
  face->face = hb_face_create(face->blob, 0);
  if (hb_face_get_glyph_count(face->face) == 0) return fail(kMalformed);
  // HarfBuzz already answers 1000 for a units-per-em value outside 16..16384.
  const unsigned upem = std::max(hb_face_get_upem(face->face), 16u);
  face->unitsPerEm = float(upem);
  face->font = hb_font_create(face->face);
  hb_font_set_scale(face->font, int(upem), int(upem));
  if (hb_font_get_nominal_glyph(face->font, '?', &face->question))
    face->questionAdvance = float(hb_font_get_glyph_h_advance(face->font, face->question));

  BitmapFont font;
  font.page = 0;
  font.atlas = 2;
  font.size = options.size;
  font.range = options.range;
  font.filtered = true;
  font.distanceField = true;
  font.edge = 0;

  font.weight = 400;
  if (hb_blob_t* os2 = hb_face_reference_table(face->face, HB_TAG('O', 'S', '/', '2'))) {
    unsigned length = 0;
    const char* data = hb_blob_get_data(os2, &length);
    if (data && length >= 6) {
      const unsigned weight = unsigned(uint8_t(data[4])) << 8 | uint8_t(data[5]);
      if (weight >= 1 && weight <= 1000) font.weight = float(weight);
    }
    hb_blob_destroy(os2);
  }

  const float scale = options.size / face->unitsPerEm;
  hb_font_extents_t extents{};
  hb_font_get_h_extents(face->font, &extents);
  font.ascent = float(extents.ascender) * scale;
  font.descent = -(float(extents.descender) * scale);
  if (!(font.ascent > 0)) {
    font.ascent = 0.8f * options.size;
    font.descent = 0.2f * options.size;
  }
  font.baseline = font.ascent;

  for (char32_t c = 32; c < 256; ++c) {
    hb_codepoint_t glyph = 0;
    if (!hb_font_get_nominal_glyph(face->font, c, &glyph)) continue;
    Glyph& g = font.glyphs[c];
    g.advance = float(hb_font_get_glyph_h_advance(face->font, glyph)) * scale;
    g.height = font.ascent + font.descent;
    hb_glyph_extents_t ink{};
    if (hb_font_get_glyph_extents(face->font, glyph, &ink) && ink.height != 0) {
      g.inkTop = font.baseline - float(ink.y_bearing) * scale;
      g.inkBottom = font.baseline - float(ink.y_bearing + ink.height) * scale;
    }
  }

  auto atlas = options.atlas ? options.atlas : GlyphAtlas::shared();
  font.source = std::make_shared<FontSource>(std::vector<std::shared_ptr<Face>>{std::move(face)},
                                             std::move(atlas), options.size, options.range);
  return font;
}

bool addFallback(BitmapFont& font, const BitmapFont& fallback) {
  const auto* first = dynamic_cast<const FontSource*>(font.source.get());
  const auto* second = dynamic_cast<const FontSource*>(fallback.source.get());
  if (!first || !second || first->atlas() != second->atlas() ||
      first->faces().size() + second->faces().size() >= kMaxFaces)
    return false;
  std::vector<std::shared_ptr<Face>> faces = first->faces();
  faces.insert(faces.end(), second->faces().begin(), second->faces().end());
  font.source =
      std::make_shared<FontSource>(std::move(faces), first->atlas(), first->size(), first->range());
  return true;
}

namespace detail {

std::shared_ptr<const GlyphSource> freshSource(const GlyphSource& source) {
  const auto* loaded = dynamic_cast<const FontSource*>(&source);
  if (!loaded) return nullptr;
  return std::make_shared<FontSource>(loaded->faces(), loaded->atlas(), loaded->size(),
                                      loaded->range());
}

size_t faceCount(const GlyphSource& source) {
  const auto* loaded = dynamic_cast<const FontSource*>(&source);
  return loaded ? loaded->faces().size() : 0;
}

}  // namespace detail

}  // namespace tarn::ui
