// Tarn's Unicode text code next to ICU in the same run, on a 4 KB corpus of Latin, Hebrew,
// Arabic, CJK, emoji and digits. ICU 72 carries Unicode 15.0, so the corpus avoids what changed
// since (Indic conjuncts, hyphens, quotation marks beside CJK); the program checks that both give
// the same grapheme and line boundaries and the same bidi levels before it times anything.
//
//   build/out/unicode_bench    # goals: graphemes >= 3x ICU, line breaks >= 1.5x,
//                              # bidi >= 1x on the corpus and >= 10x on Latin-only text

#include <benchmark/benchmark.h>
#include <unicode/ubidi.h>
#include <unicode/ubrk.h>
#include <unicode/ustring.h>
#include <unicode/utext.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "bench/support/kept_runs.h"
#include "tarn/ui/unicode.h"

namespace {

using namespace tarn::ui;

// Adds whole rounds of the sentences until there are at least 4096 bytes, so the text never ends
// inside a UTF-8 sequence. The two Latin sentences make 139 bytes a round: 29 rounds give 4031, so
// a 30th brings the text to 4170. The list needs some text in it, or the loop would not end.
std::string makeCorpus(std::initializer_list<const char*> sentences) {
  std::string text;
  while (text.size() < 4096) {
    for (const char* s : sentences) text += s;
  }
  return text;
}

const std::string& mixedCorpus() {
  // Built on first use and kept until the program ends, so the ICU objects can point into it.
  static const std::string text = makeCorpus({
      "The quick brown fox jumps over the lazy dog, 42 times in 2024. ",
      "\xD7\xA9\xD7\x9C\xD7\x95\xD7\x9D \xD7\xA2\xD7\x95\xD7\x9C\xD7\x9D, \xD7\x96\xD7\x94 "
      "\xD7\x98\xD7\xA7\xD7\xA1\xD7\x98 123. ",  // Hebrew
      "\xD9\x85\xD8\xB1\xD8\xAD\xD8\xA8\xD8\xA7 \xD8\xA8\xD8\xA7\xD9\x84\xD8\xB9\xD8\xA7\xD9\x84"
      "\xD9\x85 \xD9\xA4\xD9\xA5\xD9\xA6 ",  // Arabic, Arabic-Indic digits
      "\xE8\xBF\x99\xE6\x98\xAF\xE4\xB8\x80\xE4\xB8\xAA\xE6\xB5\x8B\xE8\xAF\x95\xE3\x80\x82"
      "\xE6\x97\xA5\xE6\x9C\xAC\xE8\xAA\x9E\xE3\x81\xAE\xE3\x83\x86\xE3\x82\xAD\xE3\x82\xB9"
      "\xE3\x83\x88\xE3\x81\xA7\xE3\x81\x99\xE3\x80\x82 ",  // Chinese, Japanese
      "Emoji \xF0\x9F\x98\x80\xF0\x9F\x91\x8D\xF0\x9F\x8F\xBD "
      "\xF0\x9F\x91\xA8\xE2\x80\x8D\xF0\x9F\x91\xA9\xE2\x80\x8D\xF0\x9F\x91\xA7 "
      "\xF0\x9F\x87\xA9\xF0\x9F\x87\xAA\xF0\x9F\x87\xAB\xF0\x9F\x87\xB7 done. ",
      "Call 5551234 or (800) 5550199 now: 3.14, 1,000 items, 25% off, $19.99 each. ",
  });
  return text;
}

// Has no right-to-left characters, so it measures what bidi costs on text that does not need it.
const std::string& latinCorpus() {
  static const std::string text = makeCorpus({
      "The quick brown fox jumps over the lazy dog, 42 times in 2024. ",
      "Call 5551234 or (800) 5550199 now: 3.14, 1,000 items, 25% off, $19.99 each. ",
  });
  return text;
}

std::vector<char32_t> decode(const std::string& text) {
  std::vector<char32_t> out;
  // readCodePoint moves pos forward, which is the loop's only step.
  for (size_t pos = 0; pos < text.size();) out.push_back(readCodePoint(text, pos));
  return out;
}

std::u16string utf16(const std::string& text) {
  // A code point never takes more UTF-16 units than UTF-8 bytes (ASCII 1 for 1, Hebrew 1 for 2, an
  // emoji 2 for 4), so this is room enough. Pure ASCII fills it exactly, leaving no space for a
  // terminator; ICU reports that as a warning, which U_FAILURE lets through.
  std::u16string out(text.size(), u'\0');
  int32_t length = 0;
  UErrorCode status = U_ZERO_ERROR;
  u_strFromUTF8(reinterpret_cast<UChar*>(out.data()), static_cast<int32_t>(out.size()), &length,
                text.data(), static_cast<int32_t>(text.size()), &status);
  if (U_FAILURE(status)) std::abort();
  out.resize(static_cast<size_t>(length));
  return out;
}

// Ends the program with status 1 in every build type, unlike assert.
void require(bool condition, const char* what) {
  if (!condition) {
    std::fprintf(stderr, "unicode bench: %s\n", what);
    std::exit(1);
  }
}

// An ICU break iterator over a UTF-8 UText of `text`, kept for the whole run.
struct IcuBreaks {
  UText* utext = nullptr;
  UBreakIterator* iterator = nullptr;

  IcuBreaks(UBreakIteratorType type, const std::string& text) {
    UErrorCode status = U_ZERO_ERROR;
    // The UText refers to the string without copying it, so the text must outlive this object. Its
    // native indices are byte offsets, which lets boundaries() be compared directly with Tarn's
    // results.
    utext = utext_openUTF8(nullptr, text.data(), static_cast<int64_t>(text.size()), &status);
    iterator = ubrk_open(type, "en", nullptr, 0, &status);
    ubrk_setUText(iterator, utext, &status);
    // One check covers the three calls above, since an ICU function does nothing when its status
    // already holds a failure.
    require(U_SUCCESS(status), "ICU break iterator");
  }
  ~IcuBreaks() {
    ubrk_close(iterator);
    utext_close(utext);
  }
  std::vector<size_t> boundaries() {
    std::vector<size_t> out;
    // Rewinds the iterator, so the list can be taken again. The start, 0, is not recorded, but the
    // end of the text is, as in tarnGraphemes.
    ubrk_first(iterator);
    for (int32_t b = ubrk_next(iterator); b != UBRK_DONE; b = ubrk_next(iterator)) {
      out.push_back(static_cast<size_t>(b));
    }
    return out;
  }
};

std::vector<size_t> tarnGraphemes(const std::string& text) {
  std::vector<size_t> out;
  // Each boundary is both recorded and used as the next starting point, so the last entry is the
  // text's size.
  for (size_t pos = 0; pos < text.size();) out.push_back(pos = nextGrapheme(text, pos));
  return out;
}

// Byte offsets of the line-break opportunities after the start.
std::vector<size_t> tarnLineBreaks(const std::string& text) {
  std::vector<char32_t> codePoints;
  std::vector<size_t> offsets;  // of each code point, then the end
  for (size_t pos = 0; pos < text.size();) {
    offsets.push_back(pos);
    codePoints.push_back(readCodePoint(text, pos));
  }
  // Lets an index just past the last code point map to a byte offset too. For "a", a space and a
  // two-byte Hebrew letter the offsets are 0, 1, 2 and 4.
  offsets.push_back(text.size());
  std::vector<LineBreak> breaks;
  lineBreaks(codePoints, breaks);
  std::vector<size_t> out;
  // Starts at 1 because ICU's list leaves out the start of the text.
  for (size_t i = 1; i < breaks.size(); ++i) {
    // Allowed and forced breaks both count, as ICU's line iterator stops at both.
    if (breaks[i] != LineBreak::Prohibited) out.push_back(offsets[i]);
  }
  return out;
}

// Per code point: ICU's levels (per UTF-16 unit, read at each code point's first unit).
std::vector<uint8_t> icuLevels(const std::u16string& text) {
  UErrorCode status = U_ZERO_ERROR;
  UBiDi* bidi = ubidi_open();
  // The paragraph level comes from the first strong character, or is left-to-right if there is
  // none; this is the counterpart of Direction::Auto in tarnLevels.
  ubidi_setPara(bidi, reinterpret_cast<const UChar*>(text.data()),
                static_cast<int32_t>(text.size()), UBIDI_DEFAULT_LTR, nullptr, &status);
  const UBiDiLevel* levels = ubidi_getLevels(bidi, &status);
  require(U_SUCCESS(status), "ICU bidi");
  std::vector<uint8_t> out;
  for (size_t i = 0; i < text.size(); ++i) {
    // Skips low surrogates, so a pair gives one level: for U+1F600 the unit D83D is kept and DE00
    // is passed over.
    if ((text[i] & 0xFC00) != 0xDC00) out.push_back(levels[i]);
  }
  // The levels array belongs to the UBiDi object, so it is closed only after they have been
  // copied.
  ubidi_close(bidi);
  return out;
}

std::vector<uint8_t> tarnLevels(const std::vector<char32_t>& text) {
  BidiParagraph para = resolveBidi(text, Direction::Auto);
  std::vector<uint8_t> out;
  // Takes the whole text as one line, as ICU's levels do.
  lineLevels(text, para, 0, text.size(), out);
  return out;
}

// Speeds are only comparable if both sides give the same results, so the first difference on
// either corpus ends the program before any timing.
void checkAgreement() {
  for (const std::string* text : {&mixedCorpus(), &latinCorpus()}) {
    IcuBreaks characters(UBRK_CHARACTER, *text), lines(UBRK_LINE, *text);
    require(characters.boundaries() == tarnGraphemes(*text), "grapheme boundaries differ");
    require(lines.boundaries() == tarnLineBreaks(*text), "line boundaries differ");
    require(icuLevels(utf16(*text)) == tarnLevels(decode(*text)), "bidi levels differ");
  }
}

// Counts UTF-8 bytes even where ICU works on UTF-16, so both sides share one measure. This is what
// yields the bytes_per_second counter that main reads.
void setBytes(benchmark::State& state, const std::string& text) {
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(text.size()));
}

void GraphemesTarn(benchmark::State& state) {
  const std::string& text = mixedCorpus();
  for (auto _ : state) {
    size_t count = 0;
    for (size_t pos = 0; pos < text.size(); pos = nextGrapheme(text, pos)) ++count;
    benchmark::DoNotOptimize(count);
  }
  setBytes(state, text);
}

void GraphemesIcu(benchmark::State& state) {
  const std::string& text = mixedCorpus();
  IcuBreaks icu(UBRK_CHARACTER, text);
  for (auto _ : state) {
    size_t count = 0;
    // The previous iteration left the iterator at the end, so each one has to rewind first.
    ubrk_first(icu.iterator);
    while (ubrk_next(icu.iterator) != UBRK_DONE) ++count;
    benchmark::DoNotOptimize(count);
  }
  setBytes(state, text);
}

void LinesTarn(benchmark::State& state) {
  const std::string& text = mixedCorpus();
  std::vector<char32_t> codePoints;
  std::vector<LineBreak> breaks;
  for (auto _ : state) {
    codePoints.clear();
    // Decoding is timed here because ICU's iterator also reads the UTF-8 text itself.
    for (size_t pos = 0; pos < text.size();) codePoints.push_back(readCodePoint(text, pos));
    lineBreaks(codePoints, breaks);
    benchmark::DoNotOptimize(breaks.data());
  }
  setBytes(state, text);
}

void LinesIcu(benchmark::State& state) {
  const std::string& text = mixedCorpus();
  IcuBreaks icu(UBRK_LINE, text);
  for (auto _ : state) {
    size_t count = 0;
    ubrk_first(icu.iterator);
    while (ubrk_next(icu.iterator) != UBRK_DONE) ++count;
    benchmark::DoNotOptimize(count);
  }
  setBytes(state, text);
}

void bidiTarn(benchmark::State& state, const std::string& text) {
  // Decoded outside the timing, just as bidiIcu converts to UTF-16 beforehand.
  const std::vector<char32_t> codePoints = decode(text);
  std::vector<uint8_t> levels;
  std::vector<BidiRun> runs;
  for (auto _ : state) {
    // The test is part of the measured time. When it finds nothing to reorder, the result is a
    // single run at level 0 over the whole text, and the three steps below are skipped.
    if (!needsBidi(codePoints)) {
      runs.assign(1, BidiRun{0, codePoints.size(), 0});
    } else {
      BidiParagraph para = resolveBidi(codePoints, Direction::Auto);
      lineLevels(codePoints, para, 0, codePoints.size(), levels);
      visualRuns(levels, 0, runs);
    }
    benchmark::DoNotOptimize(runs.data());
  }
  setBytes(state, text);
}

void bidiIcu(benchmark::State& state, const std::string& text) {
  const std::u16string units = utf16(text);
  // One object serves all iterations; each ubidi_setPara replaces the paragraph before it.
  UBiDi* bidi = ubidi_open();
  for (auto _ : state) {
    UErrorCode status = U_ZERO_ERROR;
    ubidi_setPara(bidi, reinterpret_cast<const UChar*>(units.data()),
                  static_cast<int32_t>(units.size()), UBIDI_DEFAULT_LTR, nullptr, &status);
    int32_t count = ubidi_countRuns(bidi, &status);
    int32_t total = 0;
    // Fetches every visual run, to match the run list that bidiTarn fills; the summed lengths give
    // the optimiser a result it must keep.
    for (int32_t r = 0; r < count; ++r) {
      int32_t start = 0, length = 0;
      ubidi_getVisualRun(bidi, r, &start, &length);
      total += length;
    }
    benchmark::DoNotOptimize(total);
  }
  ubidi_close(bidi);
  setBytes(state, text);
}

void BidiTarn(benchmark::State& state) { bidiTarn(state, mixedCorpus()); }
void BidiIcu(benchmark::State& state) { bidiIcu(state, mixedCorpus()); }
void BidiLatinTarn(benchmark::State& state) { bidiTarn(state, latinCorpus()); }
void BidiLatinIcu(benchmark::State& state) { bidiIcu(state, latinCorpus()); }

// The function names matter: main joins "Graphemes", "Lines", "Bidi" and "BidiLatin" with "Tarn"
// or "Icu" to find the figures.
BENCHMARK(GraphemesTarn);
BENCHMARK(GraphemesIcu);
BENCHMARK(LinesTarn);
BENCHMARK(LinesIcu);
BENCHMARK(BidiTarn);
BENCHMARK(BidiIcu);
BENCHMARK(BidiLatinTarn);
BENCHMARK(BidiLatinIcu);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  checkAgreement();
  std::printf("corpus: %zu bytes mixed, %zu bytes Latin; boundaries and levels agree with ICU\n",
              mixedCorpus().size(), latinCorpus().size());
  bench::KeptRuns reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();

  std::printf("\n%-12s %10s %10s %8s %6s\n", "", "tarn ns/B", "ICU ns/B", "speed-up", "goal");
  const std::pair<const char*, double> goals[] = {
      {"Graphemes", 3.0}, {"Lines", 1.5}, {"Bidi", 1.0}, {"BidiLatin", 10.0}};
  for (const auto& [name, goal] : goals) {
    double tarn = reporter.counter(std::string(name) + "Tarn", "bytes_per_second");
    double icu = reporter.counter(std::string(name) + "Icu", "bytes_per_second");
    // A pair with a missing figure gets no row.
    if (tarn <= 0 || icu <= 0) continue;
    // Converts bytes per second to nanoseconds per byte: 1.5e9 against 5e8 prints 0.67 and 2.00, a
    // speed-up of 3.0x, which just meets the grapheme goal. A missed goal is only printed; the
    // exit status stays 0.
    std::printf("%-12s %10.2f %10.2f %7.1fx %5.1fx %s\n", name, 1e9 / tarn, 1e9 / icu, tarn / icu,
                goal, tarn / icu >= goal ? "met" : "NOT MET");
  }
  return 0;
}
