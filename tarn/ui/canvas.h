#pragma once
// tarn::ui::Canvas records 2D drawing as data for the GPU.
//
//   canvas.reset(706, 830);                              // every frame: empty, keep capacity
//   canvas.pushClip(card, {12, 12, 12, 12});
//   canvas.box(card, Paint::vertical(top, bottom), {12, 12, 12, 12}, {1, 1, 1, 1}, edge);
//   canvas.arc(centre, 20, 3, 225, 270, accent, true);
//   canvas.popClip();
//   renderer.render(..., canvas, ...);                   // uploads `shapes` and `data`
//
// [SECTION] index of this header
// - Shape: one 224-byte record per drawn shape, fourteen vectors of four floats, copied straight
//   into a GPU storage buffer (its layout is checked below). What each kind keeps in box, radii,
//   box2, radii2 and params is listed at ShapeKind.
// - Data records: 16 bytes each, shared by all shapes: clip-state records (five per state: bounds,
//   rounded rect, radii, feather, then opacity and filter) and gradient stops (two per stop:
//   premultiplied sRGB-encoded colour, then offset). Shapes hold their indices as floats, exact
//   below 2^24; past that nothing more is recorded.
// - State stacks: clips, transforms, opacities and colour filters; the first entry of each is the
//   whole canvas and is never popped. Shapes under one unchanged state share one clip-state record.
// - Culling: `add` drops a shape whose transformed bounds do not overlap the clip, under opacity 0,
//   or holding a non-finite number; it then hands out a per-thread placeholder that builders write
//   into without effect. Builders never record a non-finite float.
// - Glyphs: text shapes sampling the run-time glyph atlas (slot 2) keep a placement record so that
//   `placeGlyphs` can move them when the atlas was cleared between recording and drawing, and
//   show those a spent RasterBudget put off (tarn/ui/glyph_atlas.h) once a later budget allows.
// - Text: `text` draws one line (shaped by tarn/ui/text.h, shortened with "..." when too wide),
//   `textBlock` a laid-out paragraph; one texture shape per glyph, per pass (shadow, outline).
//
// [main-thread] A canvas belongs to one thread at a time; canvases on different threads are fine.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "tarn/ui/glyph_atlas.h"
#include "tarn/ui/text.h"
#include "tarn/ui/types.h"

namespace tarn::ui {

// Four 32-bit floats: a shape field or one data record.
struct Float4 {
  float x = 0;
  float y = 0;
  float z = 0;
  float w = 0;
  bool operator==(const Float4&) const = default;
};
static_assert(sizeof(Float4) == 16);

// How the shader draws a shape (local units; "centre/half" is centre x, y and half width, height;
// "none" for box2 is 0, 0, -1, -1):
//   Box          box centre/half, radii; box2 inner (border) box or none, radii2 its radii;
//                stroke = border colour; paint. params x: 1 paints only the ring between the two
//                boxes, y: 1 hard edges without rounding.
//   Shadow       box shadow box centre/half, radii; box2/radii2 the shadowed element (box shadows);
//                fill = shadow colour. params x: Gaussian sigma, y: 0 plain, 1 outer, 2 inset.
//   Texture      box = texture-coordinate clamp (left, top, right, bottom); box2/radii2 rounded
//                mask or none; fill = tint; stroke = outline; uv; texture. params x: outline width
//                in texels, y: smallest edge width in texels per pixel, z: distance range.
//   Preview      box2 none; fill = tint; uv in fractions of the preview texture. params x: 1 when
//                its texels are premultiplied.
//   SpeechBubble box body centre/half; radii x corner radius; paint. params x: half tail width,
//                y: tail height, z: outline width (0 filled).
//   Line         box a.x, a.y, b.x, b.y; paint. params x: half width, y: 1 round caps.
//   Arc          box centre x, y, radius, half width; paint. params x: start, y: sweep (radians,
//                at most 2π), z: 1 round caps.
//   Triangle     box first and second corner; box2 x, y third corner; paint.
//   Backdrop     box centre/half, radii. params x: blur, y: saturation, z: brightness.
//   Cursor       box hotspot x, y, scale, outline width; radii = shadow colour; box2 shadow offset
//                x, y, shadow blur, icon; radii2 = bottom colour; fill = top; stroke = outline.
//                params x: lip depth, y: bevel width.
// The shader draws any value it does not know as a backdrop.
enum class ShapeKind : uint8_t {
  Box = 0,
  Shadow = 1,
  Texture = 2,
  Preview = 3,
  SpeechBubble = 4,
  Line = 5,
  Arc = 6,
  Triangle = 7,
  Backdrop = 8,
  Cursor = 9,
};

// One recorded shape: a GPU-buffer format, little-endian, 224 bytes.
struct Shape {
  Float4 quad;                   // x, y, width, height in local units, grown by the edge margin
  Float4 transform{1, 0, 0, 1};  // a, b, c, d of the canvas transform when recorded
  Float4 placement;              // tx, ty, kind, data index of the clip-state record
  Float4 box;                    // per kind (ShapeKind)
  Float4 radii;
  Float4 box2;
  Float4 radii2;
  Float4 fill{1, 1, 1, 1};  // linear, not premultiplied
  Float4 stroke;            // border or outline colour
  Float4 paint;             // paint kind, data index of the first stop, stop count, 0
  Float4 geometry;          // gradient geometry (Canvas::setPaint)
  Float4 uv;                // texture coordinates of the top-left and bottom-right corners
  Float4 texture;           // atlas layer, atlas slot, TextureMode, edge shift
  Float4 params;            // per kind
};
static_assert(sizeof(Shape) == 224 && std::is_standard_layout_v<Shape> &&
              std::is_trivially_copyable_v<Shape>);
static_assert(offsetof(Shape, quad) == 0 && offsetof(Shape, transform) == 16 &&
              offsetof(Shape, placement) == 32 && offsetof(Shape, box) == 48 &&
              offsetof(Shape, radii) == 64 && offsetof(Shape, box2) == 80 &&
              offsetof(Shape, radii2) == 96 && offsetof(Shape, fill) == 112 &&
              offsetof(Shape, stroke) == 128 && offsetof(Shape, paint) == 144 &&
              offsetof(Shape, geometry) == 160 && offsetof(Shape, uv) == 176 &&
              offsetof(Shape, texture) == 192 && offsetof(Shape, params) == 208);

// A colour filter; CSS brightness() and saturate() applied to sRGB-encoded values. (1, 1) is none.
struct Filter {
  float brightness = 1;
  float saturation = 1;
};

class Canvas {
 public:
  // Data records are addressed by floats in the shape record, exact below this count.
  static constexpr size_t kMaxDataRecords = size_t(1) << 24;
  static constexpr size_t kClipRecords = 5;  // records per clip-state record
  // Texture pages per atlas slot an image may reach (the largest texture-array depth devices
  // offer); an image cut into more 256-texel blocks than this draws nothing.
  static constexpr int kMaxImageBlocks = 2048;

  // One clip-stack entry, in canvas units (after the canvas transform).
  struct Clip {
    Rect bounds;     // intersection of everything pushed so far
    Rect round;      // rect whose corners are rounded and edges feathered
    Radii radii;     // corner radii of `round`
    Insets feather;  // fade widths inward from round's top, right, bottom and left edges
  };

  // Where a glyph shape's image came from, so it can be placed again.
  struct PlacedGlyph {
    static constexpr uint8_t kRefused = 1;   // `missing`: the atlas had no room
    static constexpr uint8_t kDeferred = 2;  // `missing`: put off by a spent RasterBudget

    uint32_t shape = 0;       // index in shapes
    uint32_t source = 0;      // index in glyphSources
    uint32_t glyph = 0;       // glyph key given to GlyphSource::place
    uint8_t missing = 0;      // 0 placed; else why the glyph has no place in the atlas (hidden)
    uint64_t generation = 0;  // atlas generation of the placement
    Point origin;             // texel position the shape's coordinates were computed from
    Color fill;               // the shape's colours, to restore a missing glyph
    Color stroke;
  };

  std::vector<Shape> shapes;               // drawing order: later over earlier
  std::shared_ptr<GlyphAtlas> glyphAtlas;  // what the glyph shapes sample; empty until text
  std::vector<Float4> data;                // clip-state records and gradient stops
  uint64_t version = 0;                    // changes with the recording; never goes down
  float width = 1;                         // logical units, at least 1
  float height = 1;
  std::vector<Clip> clips;
  std::vector<Affine> transforms;  // the last is the current transform
  std::vector<float> opacities;    // products, 0..1
  std::vector<Filter> filters;     // products
  int32_t clipState = -1;          // data index of the current state's record; -1 none written
  int32_t backdrops = 0;           // Backdrop shapes since the last reset
  // Text drawing's scratch, not part of the recording.
  TextLine textLine;                      // the line `text` draws
  std::string textUpper;                  // its uppercase copy
  std::span<const uint8_t> textLevels;    // bidi levels of the next line (set by textBlock)
  std::vector<PlacedGlyph> placedGlyphs;  // one per glyph shape, in shape order
  std::vector<std::shared_ptr<const GlyphSource>> glyphSources;  // in first-use order

  // A 1 x 1 canvas with its whole-canvas clip, version 0.
  Canvas();

  // Starts a new recording of width x height (each at least 1); keeps every vector's capacity.
  void reset(float width, float height);
  // Room for a recording of `shapeCount` shapes, `dataCount` data records and `glyphCount` glyphs,
  // written once: a recording up to that size then touches no page for the first time (each such
  // touch is a page fault, which a fresh canvas of thousands of shapes pays hundreds of). Leaves
  // the recording empty; nothing for what already has the room.
  void prepare(size_t shapeCount, size_t dataCount, size_t glyphCount);

  // Appends a shape of `kind` over `quad` (local units) under the current state and returns it,
  // or returns the placeholder when the shape is culled.
  Shape& add(ShapeKind kind, Rect quad);
  // Writes `paint` into the shape just added: its colour, and for a gradient the stops (into data)
  // and the geometry over `box`, the rect gradient fractions refer to. Anything but the last
  // recorded shape only gets the solid colour.
  void setPaint(Shape& shape, const Paint& paint, Rect box);

  // Clips to `rect` (local units) intersected with the current clip. Radii and feather round and
  // fade it; without them the current rounding is kept.
  void pushClip(Rect rect, Radii radii = {}, Insets feather = {});
  void popClip();
  void pushTransform(const Affine& local);  // `local` applies first
  void popTransform();
  void pushOpacity(float opacity);  // multiplies, clamped to 0..1
  void popOpacity();
  void pushFilter(Filter filter);  // multiplies, factors at least 0
  void popFilter();

  // Canvas units per local unit under the current transform.
  float pixelScale() const;

  // Appends another canvas's recording (or a copy of this one's as it was). Glyph shapes of a
  // canvas whose glyph atlas differs from this one's are dropped.
  void append(const Canvas& other);

  // Moves glyph shapes placed in an older atlas generation to where their sources place them now
  // (or hides them while they have no place). Under a RasterBudget it also places the glyphs a
  // spent budget put off, as far as this one allows; without one it leaves them hidden, so a late
  // call outside the budget (a scene's, when it draws) does not do the work the budget saved.
  // True when any shape changed.
  bool placeGlyphs();
  // True while a glyph shape is hidden because a RasterBudget put it off: a later budgeted
  // placeGlyphs or a new recording will show it.
  bool glyphsPending() const;

  // [SECTION] Text (canvas_text.cpp). Loaded fonts' glyphs are recorded with a placement record,
  // and a canvas samples them from one glyph atlas: the first loaded font drawn after a reset
  // fixes it, and a loaded font of another atlas draws nothing.

  // One line in `rect`: shortened with "..." when wider (unless style.fit), aligned by
  // style.align, top at the rect's top or centred (style.middle), with the style's shadow and
  // outline. Nothing for a missing font, sizes or a width not above 0.
  void text(Rect rect, std::string_view text, const BitmapFont& font, const TextStyle& style);
  void text(Rect rect, std::string_view text, const BitmapFont& font, float size, Color color,
            Align align = Align::Left, bool fit = false);
  // The lines of a layout from the rect's top, one lineHeight apart, clipped to the rect; stops
  // at the first line whose top is at or below its bottom.
  void textBlock(Rect rect, const TextLayout& layout, const BitmapFont& font, TextStyle style);
  void textBlock(Rect rect, const TextLayout& layout, const BitmapFont& font, Color color,
                 Align align = Align::Left);
  // Records `textLine` (already shaped from `text`); `shadow` draws the shadow pass.
  void drawGlyphs(Rect rect, std::string_view text, const BitmapFont& font, const TextStyle& style,
                  bool shadow);

  // [SECTION] Shape builders. Rects and points in local units; angles in degrees clockwise from
  // straight up. Each draws nothing when its input is empty, invisible or not finite.

  // A hard-edged rectangle.
  void rectangle(Rect rect, Color color);
  // A rounded box filled with a paint, with an optional border inside its edge.
  void box(Rect rect, const Paint& paint, Radii radii = {}, Insets border = {},
           Color borderColor = {});
  // Only the border band of a rounded box, filled with the paint.
  void ring(Rect rect, const Paint& paint, Radii radii, Insets widths);
  // Top-to-bottom gradient, filled (lineWidth 0) or as an outline of lineWidth.
  void roundedRectangle(Rect rect, float radius, float lineWidth, Color top, Color bottom);
  void smoothRoundedRectangle(Rect rect, float radius, Color color, float lineWidth = 0);
  // A blurred rounded rectangle.
  void shadow(Rect rect, float radius, float blur, Color color);
  // CSS box-shadow of a rounded box; several are drawn so that the first ends on top.
  void boxShadow(Rect rect, Radii radii, const BoxShadow& shadow);
  void boxShadows(Rect rect, Radii radii, std::span<const BoxShadow> shadows);
  // A rounded bubble with a tail hanging below its centre.
  void speechBubble(Rect rect, float radius, float tailWidth, float tailHeight, float outlineWidth,
                    Color top, Color bottom);
  void line(Point a, Point b, float width, const Paint& paint, bool roundCaps = false);
  // Round-capped segments; `closed` joins the last point to the first (more than two points).
  void polyline(std::span<const Point> points, float width, const Paint& paint,
                bool closed = false);
  void arc(Point centre, float radius, float width, float start, float sweep, const Paint& paint,
           bool roundCaps = false);
  void circle(Point centre, float radius, const Paint& paint);
  void triangle(Point a, Point b, Point c, const Paint& paint);
  void cursor(Point hotspot, CursorIcon icon, const CursorStyle& style);
  // Frosted glass: the blurred frame behind a rounded box.
  void backdrop(Rect rect, Radii radii, const Backdrop& backdrop);
  void preview(Rect rect, Color tint, bool premultiplied = false);
  // `source` in fractions 0..1 of the preview texture.
  void previewPart(Rect rect, Rect source, Color tint, bool premultiplied = false);
  // A raw quad of an atlas layer: uv and clamp in page units (1 = 256 texels).
  void textureQuad(Rect rect, Rect uv, int layer, int atlas, TextureMode mode, Color tint,
                   Rect clamp);
  void image(Rect rect, Image image, Color tint, bool alpha = false);
  void image(Rect rect, Image image, const ImageStyle& style);
  // Cell `index` of an icon grid; a positive weight moves a distance-field edge outward by that
  // many logical units.
  void icon(Rect rect, const IconAtlas& atlas, int index, Color tint, float weight = 0);
  // A track with a part filled from the left.
  void progress(Rect rect, float fraction, Color track, Color fill);

 private:
  // One pass of drawGlyphs: every glyph of textLine once, moved by (dx, dy).
  struct GlyphPass {
    float dx = 0, dy = 0;
    Color fill;
    float outline = 0;  // width, canvas units
    Color outlineColor;
    float blur = 0;  // canvas units
  };
  void glyphPass(const GlyphPass& pass, const BitmapFont& font, Point origin, float scale,
                 float squeeze, bool sdf, float edge);

  // Drops the shape just added when a builder left a non-finite float in it, with the clip-state
  // record and stops written for it.
  void keepFinite(Shape& shape);

  // What the last recorded shape found, so that keepFinite can take it back.
  size_t addedData_ = 0;
  int32_t addedClipState_ = -1;
};

}  // namespace tarn::ui
