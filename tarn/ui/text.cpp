// Text shaping, measuring, shortening with "..." and paragraph layout.
//
// [SECTION] index
// - TextScratch: the per-thread working storage.
// - shapeText: decoding, bidi runs, shaping per run, tabular digits, kerning and spacing.
// - TextLine::caret, TextLine::hit, measureText, textInkCenter.
// - uppercase, ellipsize.
// - layoutText: paragraphs, estimated widths from one shaping, break choice, the final lines.
#include "tarn/ui/text.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace tarn::ui {

namespace {

// Per-thread working storage; every vector keeps its capacity, so steady use allocates nothing.
struct TextScratch {
  std::vector<char32_t> codePoints;  // the line being shaped
  std::vector<uint32_t> offsets;     // byte offset of each code point, then the text length
  std::vector<uint8_t> levels;       // bidi levels
  std::vector<uint8_t> starts;       // 1 at the bytes that start a code point
  std::vector<BidiRun> runs;         // visual runs
  std::vector<ShapedGlyph> shaped;   // one run's glyphs
  std::vector<float> widths;         // prefix widths
  std::vector<size_t> graphemeEnds;
  std::string upper;      // uppercase copy
  std::string shortened;  // text of a shortened line
  TextLine measuring;
  TextLine dots;       // "..." shaped
  TextLine shortLine;  // a shortened line

  // layoutText's own, apart from what shaping a candidate line overwrites.
  std::string normalised;
  std::vector<char32_t> paragraphCodePoints;
  std::vector<uint32_t> paragraphOffsets;
  std::vector<LineBreak> breaks;
  std::vector<float> estimate;      // prefix widths of the paragraph's code points
  std::vector<uint8_t> lineLevels;  // a candidate line's levels
  std::vector<float> knownWidths;   // per line, its width when breaking shaped it; else NaN
  TextLine layoutLine;
};

TextScratch& scratch() {
  thread_local TextScratch s;
  return s;
}

constexpr std::string_view kDots = "...";

void decode(std::string_view text, std::vector<char32_t>& codePoints,
            std::vector<uint32_t>& offsets) {
  // At most one code point per byte: size for that, fill, then cut to what was read.
  codePoints.resize(text.size());
  offsets.resize(text.size() + 1);
  size_t n = 0;
  for (size_t pos = 0; pos < text.size(); ++n) {
    offsets[n] = uint32_t(pos);
    codePoints[n] = readCodePoint(text, pos);
  }
  offsets[n] = uint32_t(text.size());
  codePoints.resize(n);
  offsets.resize(n + 1);
}

// A prebuilt font's entry for a code point; null when the map has none.
const Glyph* tableGlyph(const BitmapFont& font, uint32_t c) {
  if (c < 256) return &font.glyphs[c];
  auto it = font.more.find(c);
  return it == font.more.end() ? nullptr : &it->second;
}

// Advance in font pixels; a code point above 255 missing from the map takes '?'.
float tableAdvance(const BitmapFont& font, uint32_t c) {
  const Glyph* g = tableGlyph(font, c);
  return g ? g->advance : font.glyphs['?'].advance;
}

float kerning(const BitmapFont& font, uint32_t left, uint32_t right) {
  if (!font.kerning) return 0;
  auto it = font.kerning->find(uint64_t(left) << 32 | right);
  return it == font.kerning->end() ? 0 : it->second;
}

// The widest digit's advance at `scale`, at least 0.
float tabularAdvance(const BitmapFont& font, float scale) {
  float widest = 0;
  for (char c = '0'; c <= '9'; ++c) widest = std::max(widest, font.glyphs[size_t(c)].advance);
  return scale * widest;
}

bool digitAt(std::string_view text, size_t byte) {
  return byte < text.size() && text[byte] >= '0' && text[byte] <= '9';
}

}  // namespace

// [SECTION] Shaping.

void detail::shapeText(std::string_view text, const BitmapFont& font, const TextStyle& style,
                       TextLine& line, std::span<const uint8_t> levels) {
  line.glyphs.clear();
  line.width = 0;
  if (!(font.size > 0) || !(style.size > 0)) return;
  TextScratch& s = scratch();
  decode(text, s.codePoints, s.offsets);
  const size_t n = s.codePoints.size();

  s.runs.clear();
  if (n > 0 && levels.size() == n) {
    visualRuns(levels, 0, s.runs);
  } else if (n > 0 && (style.direction == Direction::RightToLeft || needsBidi(s.codePoints))) {
    const BidiParagraph paragraph = resolveBidi(s.codePoints, style.direction);
    lineLevels(s.codePoints, paragraph, 0, n, s.levels);
    visualRuns(s.levels, 0, s.runs);
  } else if (n > 0) {
    s.runs.push_back({0, n, 0});
  }

  const float scale = style.size / font.size;
  for (const BidiRun& run : s.runs) {
    const bool rtl = (run.level & 1) != 0;
    if (font.source) {
      s.shaped.clear();
      font.source->shape(text, s.offsets[run.start], s.offsets[run.end], rtl, s.shaped);
      const size_t base = line.glyphs.size();
      line.glyphs.resize(base + s.shaped.size());
      LineGlyph* out = line.glyphs.data() + base;
      for (const ShapedGlyph& g : s.shaped)
        *out++ = {g.glyph, g.cluster, 0, g.advance * scale, g.dx * scale, g.dy * scale, rtl};
      continue;
    }
    for (size_t k = run.start; k < run.end; ++k) {
      const size_t i = rtl ? run.end - 1 - (k - run.start) : k;
      const char32_t c = s.codePoints[i];
      if (invisible(c)) {
        line.glyphs.push_back({0, s.offsets[i], 0, 0, 0, 0, rtl});
        continue;
      }
      const uint32_t glyph = rtl ? uint32_t(mirrored(c)) : uint32_t(c);
      line.glyphs.push_back({glyph, s.offsets[i], 0, scale * tableAdvance(font, glyph), 0, 0, rtl});
    }
  }

  // Tabular digits, kerning, spacing, pen positions.
  const float tabular = style.tabular ? tabularAdvance(font, scale) : 0;
  std::vector<LineGlyph>& glyphs = line.glyphs;
  float x = 0;
  for (size_t i = 0; i < glyphs.size(); ++i) {
    LineGlyph& g = glyphs[i];
    const bool last = i + 1 == glyphs.size();
    const bool endsCluster = last || glyphs[i + 1].byte != g.byte;
    if (tabular != 0 && digitAt(text, g.byte) && endsCluster &&
        (i == 0 || glyphs[i - 1].byte != g.byte)) {
      g.dx += (tabular - g.advance) / 2;
      g.advance = tabular;
    }
    if (!font.source && !last &&
        (tabular == 0 || (!digitAt(text, g.byte) && !digitAt(text, glyphs[i + 1].byte))))
      g.advance += scale * kerning(font, g.glyph, glyphs[i + 1].glyph);
    if (endsCluster) g.advance += style.spacing;
    g.x = x;
    x += g.advance;
  }
  line.width = x;
}

void shapeLine(std::string_view text, const BitmapFont& font, const TextStyle& style,
               TextLine& line) {
  if (style.caps == 1) {
    std::string& upper = scratch().upper;
    detail::uppercase(text, upper);
    text = upper;
  }
  detail::shapeText(text, font, style, line, {});
}

// [SECTION] Carets and measuring.

float TextLine::caret(size_t byte) const {
  if (glyphs.empty()) return 0;
  const LineGlyph* at = nullptr;
  for (const LineGlyph& g : glyphs) {
    if (g.byte != byte) continue;
    if (!at || (g.rtl && g.x + g.advance > at->x + at->advance) || (!g.rtl && g.x < at->x)) at = &g;
  }
  if (at) return at->rtl ? at->x + at->advance : at->x;
  const LineGlyph* before = nullptr;
  for (const LineGlyph& g : glyphs) {
    if (g.byte >= byte) continue;
    if (!before || g.byte > before->byte ||
        (g.byte == before->byte && ((g.rtl && g.x < before->x) || (!g.rtl && g.x > before->x))))
      before = &g;
  }
  if (before) return before->rtl ? before->x : before->x + before->advance;
  return glyphs.front().rtl ? width : 0;
}

size_t TextLine::hit(float x, size_t end) const {
  if (glyphs.empty()) return 0;
  const LineGlyph* g = &glyphs.back();
  for (const LineGlyph& candidate : glyphs)
    if (candidate.x + candidate.advance > x) {
      g = &candidate;
      break;
    }
  size_t next = end;
  for (const LineGlyph& other : glyphs)
    if (other.byte > g->byte && other.byte < next) next = other.byte;
  const bool leftHalf = x < g->x + g->advance / 2;
  if (leftHalf) return g->rtl ? next : g->byte;
  return g->rtl ? g->byte : next;
}

float measureText(std::string_view text, const BitmapFont& font, float size) {
  TextStyle style;
  style.size = size;
  TextLine& line = scratch().measuring;
  detail::shapeText(text, font, style, line, {});
  return line.width;
}

float measureText(std::string_view text, const BitmapFont& font, const TextStyle& style) {
  TextScratch& s = scratch();
  if (style.caps == 1) {
    detail::uppercase(text, s.upper);
    text = s.upper;
  }
  detail::shapeText(text, font, style, s.measuring, {});
  return s.measuring.width;
}

float textInkCenter(std::string_view text, const BitmapFont& font, float size) {
  if (!(font.size > 0)) return -1;
  const Glyph& h = font.glyphs['H'];
  if (h.inkBottom > h.inkTop) return size * ((h.inkTop + h.inkBottom) / 2) / font.size;
  if (text.empty()) return -1;
  float top = 1e9f, bottom = 0;
  for (size_t pos = 0; pos < text.size();) {
    const char32_t c = readCodePoint(text, pos);
    const Glyph* g = tableGlyph(font, c);
    if (!g) g = &font.glyphs['?'];
    if (g->inkBottom > g->inkTop) {
      top = std::min(top, g->inkTop);
      bottom = std::max(bottom, g->inkBottom);
    }
  }
  return bottom > top ? size * ((top + bottom) / 2) / font.size : -1;
}

// [SECTION] Uppercase and "...".

void detail::uppercase(std::string_view text, std::string& out) {
  out.clear();
  for (size_t pos = 0; pos < text.size();) {
    const size_t from = pos;
    const char32_t c = readCodePoint(text, pos);
    if (c >= 'a' && c <= 'z') {
      out.push_back(char(c - 0x20));
    } else if (c >= 0xE0 && c <= 0xFE && c != 0xF7) {  // two bytes C3 A0..BE to C3 80..9E
      out.push_back(char(0xC3));
      out.push_back(char(0x80 | ((c - 0x20) & 0x3F)));
    } else if (c == 0x153) {  // œ to Œ
      out.push_back(char(0xC5));
      out.push_back(char(0x92));
    } else {
      out.append(text.substr(from, pos - from));  // unmapped, malformed and control bytes as-is
    }
  }
}

void detail::ellipsize(std::string_view text, const BitmapFont& font, const TextStyle& style,
                       const TextLine& line, float maxWidth, std::string& outText,
                       TextLine& outLine) {
  TextScratch& s = scratch();
  shapeText(kDots, font, style, s.dots, {});
  const float dotsWidth = s.dots.width;

  // Wp[i]: the width of the glyphs of the first i bytes.
  const size_t length = text.size();
  std::vector<float>& wp = s.widths;
  wp.assign(length + 1, 0);
  for (const LineGlyph& g : line.glyphs)
    wp[std::min<size_t>(length, size_t(g.byte) + 1)] += g.advance;
  for (size_t i = 1; i <= length; ++i) wp[i] += wp[i - 1];

  std::vector<size_t>& ends = s.graphemeEnds;
  ends.clear();
  for (size_t pos = 0; pos < length;) {
    pos = nextGrapheme(text, pos);
    ends.push_back(pos);
  }

  decode(text, s.codePoints, s.offsets);
  const size_t codePointCount = s.codePoints.size();
  s.starts.assign(length + 1, 0);
  for (size_t i = 0; i < codePointCount; ++i) s.starts[s.offsets[i]] = 1;

  // Simple text (a prebuilt font, one glyph per code point, no bidi) is checked with the font's
  // tables before anything is shaped.
  const bool simple = !font.source && font.size > 0 && style.size > 0 &&
                      style.direction != Direction::RightToLeft &&
                      line.glyphs.size() == codePointCount && !needsBidi(s.codePoints);
  const float t = simple ? style.size / font.size : 0;
  const float tabular = simple && style.tabular ? tabularAdvance(font, t) : 0;
  const float dot = t * font.glyphs['.'].advance;
  const float kdd = simple ? kerning(font, '.', '.') : 0;
  const float spacing = style.spacing;

  for (size_t k = ends.size(); k-- > 0;) {
    const size_t e = ends[k];
    if (e > 0 && text[e - 1] == ' ') continue;  // never "word ..."
    if (dotsWidth + wp[e] > maxWidth + 0.5f) continue;
    if (simple && e < length && s.starts[e]) {
      const LineGlyph* g = nullptr;
      for (const LineGlyph& candidate : line.glyphs)
        if (candidate.byte < e) g = &candidate;
      if (g) {
        float h;
        if (tabular != 0 && digitAt(text, g->byte)) {
          h = tabular;
        } else {
          const Glyph* entry = tableGlyph(font, g->glyph);
          h = t * (entry ? entry->advance : font.glyphs['?'].advance) +
              t * kerning(font, g->glyph, '.');
        }
        if (g->x + h + spacing + 2 * (t * kdd + dot + spacing) + dot + spacing >
            maxWidth + (maxWidth + 1) * 0.0001f)
          continue;
      }
    }
    outText.assign(text.substr(0, e));
    outText.append(kDots);
    shapeText(outText, font, style, outLine, {});
    if (outLine.width <= maxWidth) return;
  }

  outText.clear();
  outLine.glyphs.clear();
  outLine.width = 0;
  for (size_t count = 1; count <= kDots.size(); ++count) {
    shapeText(kDots.substr(0, count), font, style, s.measuring, {});
    if (!(s.measuring.width <= maxWidth)) break;
    outLine = s.measuring;
    outText.assign(kDots.substr(0, count));
  }
}

std::string_view detail::shorten(std::string_view text, const BitmapFont& font,
                                 const TextStyle& style, TextLine& line, float maxWidth) {
  TextScratch& s = scratch();
  ellipsize(text, font, style, line, maxWidth, s.shortened, s.shortLine);
  line = s.shortLine;
  return s.shortened;
}

// [SECTION] Layout.

TextLayout layoutText(std::string_view text, const BitmapFont& font, TextOptions options) {
  TextLayout layout;
  if (text.empty() || !(font.size > 0) || !(options.size > 0) || !std::isfinite(options.size) ||
      !(options.width > 0) || !std::isfinite(options.width) || !std::isfinite(options.lineHeight) ||
      !std::isfinite(options.spacing))
    return layout;
  layout.size = options.size;
  layout.lineHeight = options.lineHeight > 0 ? options.lineHeight : 1.2f * options.size;
  layout.spacing = options.spacing;
  layout.tabular = options.tabular;
  TextStyle style;
  style.size = options.size;
  style.spacing = options.spacing;
  style.tabular = options.tabular;

  // One kind of line end: tabs become spaces; VT, FF, a lone CR and NEL become LF.
  TextScratch& s = scratch();
  std::string& normal = s.normalised;
  if (options.caps == 1) {
    detail::uppercase(text, s.upper);
    text = s.upper;
  }
  normal.resize(text.size());
  char* out = normal.data();
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '\t') {
      *out++ = ' ';
    } else if (c == '\v' || c == '\f' ||
               (c == '\r' && (i + 1 == text.size() || text[i + 1] != '\n'))) {
      *out++ = '\n';
    } else if (c == char(0xC2) && i + 1 < text.size() && text[i + 1] == char(0x85)) {
      *out++ = '\n';
      ++i;
    } else {
      *out++ = c;
    }
  }
  normal.resize(size_t(out - normal.data()));

  s.knownWidths.clear();
  std::vector<char32_t>& cps = s.paragraphCodePoints;
  std::vector<uint32_t>& offsets = s.paragraphOffsets;
  std::vector<float>& w = s.estimate;
  const float width = options.width;
  const float tolerance = 0.25f * options.size;

  for (size_t from = 0;;) {
    const size_t lf = normal.find('\n', from);
    std::string_view paragraph = std::string_view(normal).substr(
        from, (lf == std::string::npos ? normal.size() : lf) - from);
    if (lf != std::string::npos && !paragraph.empty() && paragraph.back() == '\r')
      paragraph.remove_suffix(1);

    decode(paragraph, cps, offsets);
    const size_t n = cps.size();
    const bool bidi = needsBidi(cps);
    BidiParagraph levels;
    if (bidi) levels = resolveBidi(cps, Direction::Auto);
    const uint8_t direction = bidi && (levels.level & 1) ? 2 : 1;
    lineBreaks(cps, s.breaks);

    // Estimated widths: one shaping of the whole paragraph, each glyph's advance on the code
    // point its cluster starts in.
    style.direction = Direction::Auto;
    detail::shapeText(paragraph, font, style, s.layoutLine, {});
    w.assign(n + 1, 0);
    size_t at = 0;  // the code point of the glyph before; runs walk either way from it
    for (const LineGlyph& g : s.layoutLine.glyphs) {
      while (at + 1 < n && offsets[at + 1] <= g.byte) ++at;
      while (at > 0 && offsets[at] > g.byte) --at;
      if (n > 0) w[at + 1] += g.advance;
    }
    for (size_t i = 1; i <= n; ++i) w[i] += w[i - 1];

    // The end of a line drops spaces, paragraph separators and line separators.
    auto dropEnd = [&](size_t first, size_t end) {
      while (end > first && (cps[end - 1] == ' ' || cps[end - 1] == 0x2028 ||
                             bidiClass(cps[end - 1]) == int(BidiClass::B)))
        --end;
      return end;
    };
    style.direction = Direction(direction);
    // The last line fits shaped, which the final pass need not shape again.
    size_t fittedFirst = 0, fittedEnd = 0;
    float fittedWidth = 0;
    auto fits = [&](size_t first, size_t end) {
      end = dropEnd(first, end);
      const std::string_view bytes =
          paragraph.substr(offsets[first], offsets[end] - offsets[first]);
      if (bidi) lineLevels(cps, levels, first, end, s.lineLevels);
      detail::shapeText(bytes, font, style, s.layoutLine,
                        bidi ? std::span<const uint8_t>(s.lineLevels) : std::span<const uint8_t>());
      fittedFirst = first;
      fittedEnd = end;
      fittedWidth = s.layoutLine.width;
      return s.layoutLine.width <= width;
    };

    size_t start = 0;
    while (start < n && cps[start] == ' ') ++start;
    if (start == n) {
      s.knownWidths.push_back(0);
      layout.lines.emplace_back();
      layout.directions.push_back(direction);
      layout.levels.emplace_back();
    }
    while (start < n) {
      auto trim = [&](size_t j) {
        while (j > start && cps[j - 1] == ' ') --j;
        return j;
      };
      // The furthest break whose estimate fits, then the first from there back that really fits.
      size_t best = 0;
      for (size_t j = start + 1; j <= n; ++j) {
        if (s.breaks[j] == LineBreak::Prohibited) continue;
        if (w[trim(j)] - w[start] > width + tolerance) break;
        best = j;
        if (s.breaks[j] == LineBreak::Mandatory) break;
      }
      size_t end = 0;
      for (size_t j = best; j > start; --j)
        if (s.breaks[j] != LineBreak::Prohibited && fits(start, j)) {
          end = j;
          break;
        }
      // No break fits: split the word between graphemes, at least one to a line.
      if (end == 0) {
        for (size_t pos = offsets[start]; pos < paragraph.size();) {
          pos = nextGrapheme(paragraph, pos);
          const size_t k =
              size_t(std::lower_bound(offsets.begin(), offsets.begin() + n, uint32_t(pos)) -
                     offsets.begin());
          if (end != 0) {
            const float estimate = w[trim(k)] - w[start];
            if (estimate > width + tolerance || (estimate > width - tolerance && !fits(start, k)))
              break;
          }
          end = k;
        }
      }
      const size_t last = dropEnd(start, end);
      s.knownWidths.push_back(fittedFirst == start && fittedEnd == last && last > start
                                  ? fittedWidth
                                  : std::numeric_limits<float>::quiet_NaN());
      layout.lines.emplace_back(paragraph.substr(offsets[start], offsets[last] - offsets[start]));
      layout.directions.push_back(direction);
      layout.levels.emplace_back();
      if (bidi) lineLevels(cps, levels, start, last, layout.levels.back());
      start = end;
      while (start < n && cps[start] == ' ') ++start;
    }

    if (lf == std::string::npos) break;
    from = lf + 1;
  }

  if (options.maxLines != 0 && layout.lines.size() > options.maxLines) {
    layout.lines.resize(options.maxLines);
    layout.directions.resize(options.maxLines);
    layout.levels.resize(options.maxLines);
    layout.truncated = true;
  }
  const bool dropped = layout.truncated;
  layout.height = layout.lineHeight * float(layout.lines.size());

  for (size_t i = 0; i < layout.lines.size(); ++i) {
    const bool last = dropped && i + 1 == layout.lines.size();
    float lineWidth = s.knownWidths[i];
    if (!(lineWidth <= width) || last) {  // unknown, too wide, or to be shortened
      style.direction = Direction(layout.directions[i]);
      detail::shapeText(layout.lines[i], font, style, s.layoutLine, layout.levels[i]);
      lineWidth = s.layoutLine.width;
    }
    if (lineWidth > width || last) {
      detail::ellipsize(layout.lines[i], font, style, s.layoutLine, width, s.shortened,
                        s.shortLine);
      layout.lines[i] = s.shortened;
      layout.levels[i].clear();
      layout.truncated = true;
      lineWidth = s.shortLine.width;
    }
    layout.width = std::max(layout.width, lineWidth);
  }
  return layout;
}

}  // namespace tarn::ui
