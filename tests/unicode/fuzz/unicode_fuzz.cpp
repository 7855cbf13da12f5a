// libFuzzer target for the Unicode text code (built by tools/checks/21-unicode-fuzz.sh with
// AddressSanitizer and UndefinedBehaviorSanitizer).
//
// The input is read as UTF-8 text for the decoder and the grapheme walk, and, after its first
// byte, as code points (decoded, three bytes each, or raw 32-bit words) for the bidi and
// line-break code. Besides not crashing or reading past the input: decoding and grapheme walks
// always advance, previous boundaries agree with the forward walk, line breaks give one entry per
// code point plus one, text that needs no bidi resolves to even levels only, and the visual runs
// of a line cover each of its code points once.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string_view>
#include <vector>

#include "tarn/ui/unicode.h"

namespace {

using namespace tarn::ui;

void require(bool condition, const char* what) {
  if (!condition) {
    std::fprintf(stderr, "unicode fuzz: %s\n", what);
    std::abort();
  }
}

void checkText(std::string_view text) {
  for (size_t pos = 0; pos < text.size();) {
    size_t before = pos;
    char32_t c = readCodePoint(text, pos);
    require(pos > before && pos <= text.size() && pos - before <= 4, "readCodePoint step");
    require(c <= 0x10FFFF && !(c >= 0xD800 && c <= 0xDFFF), "readCodePoint value");
    require(c >= 0x20 && !(c >= 0x7F && c <= 0x9F), "readCodePoint gave a control");
  }

  std::vector<size_t> boundaries = {0};
  while (boundaries.back() < text.size()) {
    size_t next = nextGrapheme(text, boundaries.back());
    require(next > boundaries.back() && next <= text.size(), "nextGrapheme step");
    boundaries.push_back(next);
  }
  require(nextGrapheme(text, text.size()) == text.size(), "nextGrapheme at the end");
  // A few positions back: previousGrapheme gives the boundary before them on the forward walk.
  for (size_t pos : {text.size(), text.size() / 2, text.size() / 3 + 1, size_t{1}, size_t{0}}) {
    if (pos > text.size()) continue;
    auto it = std::lower_bound(boundaries.begin(), boundaries.end(), pos);
    size_t expected = pos == 0 ? 0 : *(it - 1);
    require(previousGrapheme(text, pos) == expected, "previousGrapheme off the forward walk");
    if (pos < text.size()) require(nextGrapheme(text, pos) > pos, "nextGrapheme from inside");
  }
}

void checkCodePoints(std::span<const char32_t> text, size_t cut) {
  std::vector<LineBreak> breaks = {LineBreak::Allowed};
  lineBreaks(text, breaks);
  require(breaks.size() == text.size() + 1, "lineBreaks size");
  require(breaks.back() == LineBreak::Mandatory, "lineBreaks end");
  require(text.empty() || breaks[0] == LineBreak::Prohibited, "lineBreaks start");
  for (LineBreak b : breaks) require(static_cast<uint8_t>(b) <= 2, "lineBreaks value");

  for (char32_t c : text) {
    require(bidiClass(c) >= 0 && bidiClass(c) <= static_cast<int>(BidiClass::PDI), "bidiClass");
    require(mirrored(mirrored(c)) == c, "mirrored is not an involution");
  }

  const bool needed = needsBidi(text);
  std::vector<uint8_t> levels;
  std::vector<BidiRun> runs;
  std::vector<int> seen;
  for (Direction direction : {Direction::Auto, Direction::LeftToRight, Direction::RightToLeft}) {
    BidiParagraph para = resolveBidi(text, direction);
    require(para.levels.size() == text.size(), "resolveBidi size");
    require(para.level <= 1, "paragraph level");
    if (direction != Direction::Auto) {
      require(para.level == (direction == Direction::RightToLeft ? 1 : 0), "forced level");
    }
    for (uint8_t level : para.levels) {
      require(level >= para.level && level <= 126, "level out of range");
      if (!needed && direction != Direction::RightToLeft) {
        require(level % 2 == 0, "odd level in text that needs no bidi");
      }
    }

    size_t first = std::min(cut, text.size());
    for (auto [from, to] : {std::pair{size_t{0}, text.size()}, std::pair{first, text.size()},
                            std::pair{size_t{0}, first}}) {
      lineLevels(text, para, from, to, levels);
      require(levels.size() == to - from, "lineLevels size");
      visualRuns(levels, from, runs);
      seen.assign(levels.size(), 0);
      for (const BidiRun& run : runs) {
        require(run.start >= from && run.start < run.end && run.end <= to, "run bounds");
        for (size_t i = run.start; i < run.end; ++i) {
          require(levels[i - from] == run.level, "run level");
          ++seen[i - from];
        }
      }
      for (int count : seen) require(count == 1, "runs do not cover the line once");
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  checkText(text);
  if (size == 0) return 0;

  // Code points from the rest of the input, into a vector of exactly their number.
  const uint8_t mode = data[0] % 3;
  std::string_view rest = text.substr(1);
  std::vector<char32_t> codePoints;
  if (mode == 0) {
    // Decoded, with controls kept: they matter to bidi and line breaks.
    for (size_t pos = 0; pos < rest.size();) {
      auto byte = static_cast<unsigned char>(rest[pos]);
      char32_t c = readCodePoint(rest, pos);
      codePoints.push_back(c == U'?' && byte < 0x80 ? byte : c);
    }
  } else {
    const size_t width = mode == 1 ? 3 : 4;
    for (size_t i = 0; i + width <= rest.size(); i += width) {
      uint32_t word = 0;
      for (size_t k = 0; k < width; ++k) word = (word << 8) | static_cast<uint8_t>(rest[i + k]);
      codePoints.push_back(mode == 1 ? word % 0x110000 : word);
    }
  }
  codePoints.shrink_to_fit();
  checkCodePoints(codePoints, size > 1 ? data[1] : 0);
  return 0;
}
