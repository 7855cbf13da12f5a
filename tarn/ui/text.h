#pragma once
// Text shaping, measuring and layout for the UI toolkit: one line of UTF-8 text, a font and a
// style become a TextLine, glyphs in visual order with pen positions at the style's size; a
// paragraph becomes a TextLayout of lines that fit a width. The canvas draws both
// (Canvas::text, Canvas::textBlock in tarn/ui/canvas.h).
//
//   float w = tarn::ui::measureText("Cutoff", font, 13);
//   tarn::ui::TextLine line;
//   tarn::ui::shapeLine(field, font, {.size = 13}, line);
//   size_t caret = line.hit(mouseX - left, field.size());
//   auto layout = tarn::ui::layoutText(help, font, {.width = 300, .size = 12});
//
// One line's pipeline: strict UTF-8 decoding (malformed bytes and control characters show as
// '?'), optional uppercasing, bidirectional runs, shaping each run with the font's glyph source
// (or the prebuilt font's tables), then tabular digits, kerning (prebuilt fonts) and letter
// spacing. Positions are byte offsets into the text; lengths are logical canvas units.
//
// No allocation in steady use: working storage is a per-thread scratch that keeps its capacity,
// and shaped runs come from the glyph source's cache. Lines handed back through the scratch
// (measureText's) live until the next text call on the same thread.
//
// [any thread] each thread has its own scratch; a font with a glyph source is still used by one
// thread at a time.

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "tarn/ui/font.h"
#include "tarn/ui/types.h"
#include "tarn/ui/unicode.h"

namespace tarn::ui {

struct TextStyle {
  float size = 0;             // pixels; 0 or less: no text
  Color color{1, 1, 1, 1};    // fill
  Align align = Align::Left;  // within the drawing rect
  uint8_t middle = 0;         // 1: centred vertically in the drawing rect, 0: top at its top
  float weight = 0;           // 100..1000 asked for; 0: the font's own (moves the SDF edge)
  float spacing = 0;          // letter spacing, pixels, after every character cluster
  uint8_t caps = 0;           // 1: uppercase before shaping
  bool tabular = false;       // digits take the widest digit's advance
  bool fit = false;           // scaled to exactly the rect's width, never shortened
  float outline = 0;          // pixels
  Color outlineColor{0, 0, 0, 1};
  float shadowX = 0;  // shadow offset, pixels
  float shadowY = 0;
  float shadowBlur = 0;                   // pixels
  Color shadowColor{0, 0, 0, 0};          // drawn only when its alpha is above 0
  Direction direction = Direction::Auto;  // paragraph direction
};

struct LineGlyph {
  uint32_t glyph = 0;  // glyph key (loaded fonts) or code point (prebuilt; 0 for invisible ones)
  uint32_t byte = 0;   // byte offset of its character or cluster in the shaped text
  float x = 0;         // pen position from the line's left end
  float advance = 0;   // after tabular digits, kerning and spacing
  float dx = 0;        // offset from the pen, y down
  float dy = 0;
  bool rtl = false;  // belongs to a right-to-left run
};

struct TextLine {
  std::vector<LineGlyph> glyphs;  // visual order, left to right
  float width = 0;                // sum of the advances

  // x of the caret before the character at `byte`.
  float caret(size_t byte) const;
  // The caret position (byte offset) nearest to x; `end` is the text's length.
  size_t hit(float x, size_t end) const;
};

// Shapes one line into `line` (uppercased first when style.caps is 1).
void shapeLine(std::string_view text, const BitmapFont& font, const TextStyle& style,
               TextLine& line);

// The width of a line in a default style of `size`, or in `style`.
float measureText(std::string_view text, const BitmapFont& font, float size);
float measureText(std::string_view text, const BitmapFont& font, const TextStyle& style);

// Line top to the middle of the ink at `size`: the font's 'H' when it has ink, else the text's
// own ink; -1 when neither tells.
float textInkCenter(std::string_view text, const BitmapFont& font, float size);

struct TextOptions {
  float width = 0;        // lines must fit it; finite and above 0
  float size = 0;         // text size, pixels; finite and above 0
  float lineHeight = 0;   // between line tops; 0 or less: 1.2 x size
  uint32_t maxLines = 0;  // 0: no limit
  float spacing = 0;      // letter spacing
  uint8_t caps = 0;       // 1: uppercase first
  bool tabular = false;
};

struct TextLayout {
  std::vector<std::string> lines;   // uppercased when asked, no break, no trailing spaces
  std::vector<uint8_t> directions;  // per line: 1 left to right, 2 right to left
  // Per line, the bidi level of each code point; empty without bidi and for shortened lines.
  std::vector<std::vector<uint8_t>> levels;
  float width = 0;   // widest line
  float height = 0;  // lineHeight x lines
  float size = 0;
  float lineHeight = 0;
  float spacing = 0;
  bool truncated = false;  // a line was shortened with "..." or lines were dropped
  bool tabular = false;
};

// Breaks a paragraph text into lines that fit options.width: line feeds, CR LF, lone CRs, VT, FF
// and NEL end paragraphs; lines break where UAX #14 allows, inside a word between graphemes when
// a word is wider than the width. An empty layout for unusable options.
TextLayout layoutText(std::string_view text, const BitmapFont& font, TextOptions options);

namespace detail {
// Shapes without uppercasing; `levels`, when it holds one level per code point, gives the bidi
// levels of a laid-out line.
void shapeText(std::string_view text, const BitmapFont& font, const TextStyle& style,
               TextLine& line, std::span<const uint8_t> levels);
// a-z, U+00E0..U+00FE but U+00F7, and U+0153 to upper case; everything else copied byte for byte.
void uppercase(std::string_view text, std::string& out);
// The shortened form of `line` (`text` shaped in `style`, wider than maxWidth): the longest
// grapheme prefix not ending in a space followed by "..." that fits, else ".", ".." or "..." or
// nothing.
void ellipsize(std::string_view text, const BitmapFont& font, const TextStyle& style,
               const TextLine& line, float maxWidth, std::string& outText, TextLine& outLine);
// ellipsize into this thread's scratch: `line` becomes the shortened line, and the shortened text
// is returned (valid until the next text call on this thread).
std::string_view shorten(std::string_view text, const BitmapFont& font, const TextStyle& style,
                         TextLine& line, float maxWidth);
}  // namespace detail

}  // namespace tarn::ui
