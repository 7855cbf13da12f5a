#pragma once
// The value types of 2D drawing: points, rectangles, colours, paints with gradients, corner radii,
// edge insets, shadows, affine transforms, text alignment, atlas images and the parameters of the
// cursor and backdrop shapes. Plain copyable structures of 32-bit floats and small integers with a
// handful of pure functions; the canvas (tarn/ui/canvas.h) takes them as arguments.
//
//   Color panel = Color::hex(0x20242c);
//   Color hover = Color::mix(panel, Color::hsla(210, 80, 60), 0.25f);
//   canvas.box(rect, Paint::vertical(panel, hover), {8, 8, 8, 8}, {1, 1, 1, 1},
//   Color::hex(0x404858));
//
// Coordinates are logical canvas units, x to the right and y down. Angles in degrees run clockwise
// on the screen (because y points down). Colours are linear light and not premultiplied; the sRGB
// encoding appears only where stated (hex, hsla, mix, and the canvas's gradient stops).

#include <cstdint>
#include <initializer_list>

namespace tarn::ui {

struct Point {
  float x = 0;
  float y = 0;
  bool operator==(const Point&) const = default;
};

// Empty when width or height is at most 0; builders draw nothing for an empty rect.
struct Rect {
  float x = 0;
  float y = 0;
  float width = 0;
  float height = 0;

  // Shrinks every side by d (a negative d grows it); the size never goes below 0.
  Rect inset(float d) const;
  // The overlap with `other`; zero width or height when they do not overlap.
  Rect intersect(Rect other) const;
  bool operator==(const Rect&) const = default;
};

// sRGB transfer functions for one channel value.
float srgbToLinear(float c);
float linearToSrgb(float c);

// Linear-light channels, not premultiplied; alpha 0 (transparent) to 1 (opaque).
struct Color {
  float red = 0;
  float green = 0;
  float blue = 0;
  float alpha = 0;

  // From a 0xRRGGBB sRGB value; alpha clamped to [0, 1].
  static Color hex(unsigned rgb, float alpha = 1);
  // CSS hsl(): hue in degrees (any value, wrapped), saturation and lightness in percent (clamped).
  static Color hsla(float hue, float saturation, float lightness, float alpha = 1);
  // A fraction t (clamped to [0, 1]) of the way from `from` to `to`, mixed as premultiplied
  // sRGB-encoded values, so a transparent end contributes nothing; (0, 0, 0, 0) when the mixed
  // alpha is at most 0.
  static Color mix(Color from, Color to, float t);
  bool operator==(const Color&) const = default;
};

struct GradientStop {
  Color color{1, 1, 1, 1};
  float offset = -1;  // 0..1 along the gradient; negative places the stop automatically
};

// How an area is filled. A colour converts to a solid paint of it, so builders that take a paint
// also take a colour.
struct Paint {
  enum class Kind : uint8_t { Solid = 0, Linear = 1, Radial = 2, Conic = 3, Checker = 4 };
  static constexpr int kMaxStops = 8;

  Kind kind = Kind::Solid;
  Color color{1, 1, 1, 1};  // the solid colour; for a gradient, its first stop's colour
  float angle = 180;        // degrees: a linear gradient's direction, a conic one's start
  float centerX = 0.5f;     // radial and conic centre, as fractions of the painted box
  float centerY = 0.5f;
  bool circle = false;  // radial: a circle instead of an ellipse
  float cell = 8;       // checkerboard square side, logical units
  GradientStop stops[kMaxStops];
  uint8_t count = 0;  // stops in use

  Paint() = default;
  Paint(Color solid) : color(solid) {}  // NOLINT(google-explicit-constructor): a colour is a paint

  // Gradients keep at most kMaxStops stops; further ones are ignored.
  // 0 degrees runs upward, 90 to the right, 180 downward (as in CSS).
  static Paint linear(float angle, std::initializer_list<GradientStop> stops);
  // Top to bottom; solid when both colours are equal.
  static Paint vertical(Color top, Color bottom);
  static Paint radial(std::initializer_list<GradientStop> stops, float centerX = 0.5f,
                      float centerY = 0.5f, bool circle = false);
  static Paint conic(std::initializer_list<GradientStop> stops, float angle = 0,
                     float centerX = 0.5f, float centerY = 0.5f);
  // Squares of `cell` logical units (at least 0.5) in the colours a and b.
  static Paint checker(Color a, Color b, float cell);

  // Whether painting with it can show anything: some used stop, or the colour of a solid paint (or
  // of a gradient without stops), has alpha above 0.
  bool visible() const;
};

// Corner radii, clockwise from the top left (y down).
struct Radii {
  float topLeft = 0;
  float topRight = 0;
  float bottomRight = 0;
  float bottomLeft = 0;
  bool operator==(const Radii&) const = default;
};

// Edge widths: a box's border, a clip's feather.
struct Insets {
  float top = 0;
  float right = 0;
  float bottom = 0;
  float left = 0;
  bool operator==(const Insets&) const = default;
};

// CSS box-shadow.
struct BoxShadow {
  float x = 0;  // offset, logical units
  float y = 0;
  float blur = 0;
  float spread = 0;
  Color color;
  bool inset = false;
};

// (x, y) maps to (a·x + c·y + tx, b·x + d·y + ty).
struct Affine {
  float a = 1;
  float b = 0;
  float c = 0;
  float d = 1;
  float tx = 0;
  float ty = 0;

  // Applies `other` first, then this.
  Affine operator*(const Affine& other) const;
  Point apply(Point p) const { return {a * p.x + c * p.y + tx, b * p.x + d * p.y + ty}; }

  static Affine translate(float x, float y) { return {1, 0, 0, 1, x, y}; }
  static Affine scale(float s, Point about = {});
  static Affine scale(float sx, float sy, Point about = {});
  // Clockwise on the screen for a positive angle: the x axis turns toward the y axis.
  static Affine rotate(float degrees, Point about = {});
  bool operator==(const Affine&) const = default;
};

// Horizontal placement of a text line: the line moves by 0, half or all of the free width.
enum class Align : int32_t { Left = 0, Center = 1, Right = 2 };

// How a texture shape reads its texels.
enum class TextureMode : uint8_t {
  Filtered = 0,       // filtered sample tinted by the shape's colour, optional rounded mask
  Nearest = 1,        // nearest texel tinted, optional rounded mask
  NearestAlpha = 2,   // nearest texel's alpha only: the shape's colour at that coverage
  ClampedAlpha = 3,   // filtered alpha clamped to the shape's texel cell
  DistanceField = 4,  // signed distance: an edge at a threshold, optional outline
};

// A picture in an atlas of 256 x 256 texel pages. The block at column i and row j of the virtual
// image (pages laid side by side, `columns` to a row) lives on page layer + j·columns + i.
struct Image {
  int32_t layer = 0;  // page of the top-left block
  Rect source;        // texels of the virtual image
  int32_t columns = 1;
  int32_t atlas = 0;  // atlas slot 0, 1 or 2
};

enum class ImageFit : int32_t { Stretch = 0, Contain = 1, Cover = 2 };

struct ImageStyle {
  Color tint{1, 1, 1, 1};
  Radii radii;  // rounded corners of the drawn picture
  ImageFit fit = ImageFit::Stretch;
  TextureMode mode = TextureMode::Filtered;
  bool alpha = false;  // draw coverage only (mode NearestAlpha), whatever `mode` says
};

// A grid of icons: floor(256 / cell) to a row, as many rows to a page, pages from firstPage on.
struct IconAtlas {
  int32_t firstPage = -1;  // -1: no icons
  int32_t atlas = 1;       // atlas slot
  float cell = 64;         // texels
  float range = 0;         // distance range in texels; 0 or less: bitmap icons
};

// Frosted glass behind a rounded box.
struct Backdrop {
  float blur = 0;        // radius, logical units
  float saturation = 1;  // 1 unchanged, 0 grey
  float brightness = 1;  // 1 unchanged
};

enum class CursorIcon : uint8_t {
  Arrow = 0,
  PointingHand = 1,
  OpenHand = 2,
  ClosedHand = 3,
  Crosshair = 4,
  ResizeUpDown = 5,
  TextBeam = 6,
};

// A cursor icon drawn as a sticker. Icon geometry is in icon units around the hotspot.
struct CursorStyle {
  Color top;     // fill at the icon's top
  Color bottom;  // fill at its bottom
  Color outline;
  float outlineWidth = 0;  // icon units
  float lip = 0;           // depth of the hard edge below the icon
  float bevel = 0;         // width of the lit and shaded rim inside the edge
  float scale = 1;         // logical units per icon unit; 0 or less draws nothing
  Point shadowOffset;
  float shadowBlur = 0;
  Color shadow;
};

}  // namespace tarn::ui
