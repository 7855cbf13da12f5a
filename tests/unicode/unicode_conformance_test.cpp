// Every line of the Unicode conformance files through the grapheme, line-break and bidi code.
//
// GraphemeBreakTest.txt and LineBreakTest.txt are Unicode 17.0's (QUENZ_UNICODE_TEST_DIR, beside
// the checkout); BidiTest.txt and BidiCharacterTest.txt are Unicode 15.0's from Debian
// (QUENZ_BIDI_TEST_DIR): the bidi rules did not change since, and neither did the classes of the
// code points they use.

#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "tarn/ui/unicode.h"
#include "tests/unicode/utf8.h"

namespace tarn::ui {
namespace {

// Lines of the files that this code answers differently on purpose, with the reason. None.
struct Deviation {
  std::string_view file;
  int line;
  std::string_view why;
};
// std::array with size 0 accepts no initialisers, so the first entry added here needs the size
// raised with it.
constexpr std::array<Deviation, 0> kDeviations = {};

// The file is compared as the bare name held in Failures::file, not as a path, and the line counts
// from 1.
bool deviates(std::string_view file, int line) {
  for (const Deviation& d : kDeviations) {
    if (d.file == file && d.line == line) return true;
  }
  return false;
}

// The lines of a test file; fails the test when it is missing or of another Unicode version.
std::vector<std::string> readTestFile(const std::string& path, std::string_view version) {
  std::ifstream in(path);
  std::vector<std::string> lines;
  if (!in) {
    // ADD_FAILURE records the failure without leaving the function, so the caller goes on with an
    // empty list and runs no cases.
    ADD_FAILURE() << "cannot read " << path;
    return lines;
  }
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  // Only the first line is searched. The two bidi tests pass the file's title here instead of a
  // version number, so for them this tells one file from another but not one Unicode version from
  // another.
  if (lines.empty() || lines[0].find(version) == std::string::npos) {
    ADD_FAILURE() << path << " is not of Unicode " << version;
    lines.clear();
  }
  return lines;
}

// Failures of one file: counted, and the first few described.
struct Failures {
  std::string_view file;
  int count = 0;
  std::string text;

  void add(int line, const std::string& what) {
    // A listed deviation returns before the count, so it neither fails the test nor uses up one of
    // the described slots.
    if (deviates(file, line)) return;
    // The count goes on past 12 while the text stops growing, so a broken rule that hits thousands
    // of lines still gives a readable message and a true total.
    if (++count <= 12) text += std::string(file) + ":" + std::to_string(line) + ": " + what + "\n";
  }
};

std::string join(const std::vector<size_t>& values) {
  std::string out;
  for (size_t v : values) out += (out.empty() ? "" : " ") + std::to_string(v);
  return out;
}

// A line of GraphemeBreakTest.txt or LineBreakTest.txt: code points between break marks.
struct BreakCase {
  std::vector<char32_t> codePoints;
  std::vector<bool> breakBefore;  // one per code point, then the end
};

bool parseBreakCase(const std::string& line, BreakCase& out) {
  // Without a '#', find gives npos and substr keeps the whole line.
  std::string data = line.substr(0, line.find('#'));
  out = {};
  std::istringstream tokens(data);
  for (std::string token; tokens >> token;) {
    // The file is read as bytes, so the marks are compared with their two-byte UTF-8 forms.
    if (token == "\xC3\xB7") {  // ÷
      out.breakBefore.push_back(true);
    } else if (token == "\xC3\x97") {  // ×
      out.breakBefore.push_back(false);
    } else {
      out.codePoints.push_back(static_cast<char32_t>(std::stoul(token, nullptr, 16)));
    }
  }
  // Marks and code points alternate, starting and ending with a mark: "÷ 0020 × 0308 ÷" gives two
  // code points and the marks {true, false, true}. The callers index breakBefore up to and
  // including the end, which this size check makes valid.
  return !out.codePoints.empty() && out.breakBefore.size() == out.codePoints.size() + 1;
}

TEST(UnicodeConformance, GraphemeBreakTest) {
  auto lines = readTestFile(QUENZ_UNICODE_TEST_DIR "/GraphemeBreakTest.txt", "17.0.0");
  Failures failures{"GraphemeBreakTest.txt", 0, {}};
  int cases = 0;
  for (size_t n = 0; n < lines.size(); ++n) {
    // Skipped lines still advance n, so n + 1 is the line number in the file.
    if (lines[n].empty() || lines[n][0] == '#') continue;
    BreakCase c;
    ASSERT_TRUE(parseBreakCase(lines[n], c)) << lines[n];
    ++cases;
    std::string text;
    std::vector<size_t> expected;  // byte offsets of the boundaries after the start
    for (size_t i = 0; i < c.codePoints.size(); ++i) {
      // Taken before code point i is appended, so the size is the byte offset where it starts. The
      // mark at i = 0 is left out because the walks below never report offset 0. For "÷ 0020 ÷
      // 0020 ÷" the result is {1, 2}.
      if (i > 0 && c.breakBefore[i]) expected.push_back(text.size());
      text += test::utf8(c.codePoints[i]);
    }
    expected.push_back(text.size());

    std::vector<size_t> forward;
    // The assignment both records the boundary and advances the walk; the loop ends only because
    // nextGrapheme moves forward on each call.
    for (size_t pos = 0; pos < text.size();) forward.push_back(pos = nextGrapheme(text, pos));
    if (forward != expected) {
      failures.add(static_cast<int>(n + 1),
                   "forward " + join(forward) + ", expected " + join(expected));
    }
    std::vector<size_t> backward;
    // Records each position before stepping back and stops at 0, so it holds the end but not the
    // start, like expected. Inserting at the front keeps the offsets ascending for the comparison.
    for (size_t pos = text.size(); pos > 0; pos = previousGrapheme(text, pos)) {
      backward.insert(backward.begin(), pos);
    }
    if (backward != expected) {
      failures.add(static_cast<int>(n + 1),
                   "backward " + join(backward) + ", expected " + join(expected));
    }
  }
  // Without this, a file holding nothing but comments would pass with zero failures.
  EXPECT_GT(cases, 0);
  EXPECT_EQ(failures.count, 0) << failures.text;
}

TEST(UnicodeConformance, LineBreakTest) {
  auto lines = readTestFile(QUENZ_UNICODE_TEST_DIR "/LineBreakTest.txt", "17.0.0");
  Failures failures{"LineBreakTest.txt", 0, {}};
  std::vector<LineBreak> breaks;
  int cases = 0;
  for (size_t n = 0; n < lines.size(); ++n) {
    if (lines[n].empty() || lines[n][0] == '#') continue;
    BreakCase c;
    ASSERT_TRUE(parseBreakCase(lines[n], c)) << lines[n];
    ++cases;
    lineBreaks(c.codePoints, breaks);
    // The loop below indexes both vectors by the same i, so a wrong size has to stop the test
    // here.
    ASSERT_EQ(breaks.size(), c.codePoints.size() + 1);
    for (size_t i = 0; i < breaks.size(); ++i) {
      // The file has one mark for a break, so Allowed and Mandatory both count as ÷.
      if ((breaks[i] != LineBreak::Prohibited) != c.breakBefore[i]) {
        failures.add(static_cast<int>(n + 1), "before code point " + std::to_string(i) + ": " +
                                                  lines[n].substr(0, lines[n].find('#')));
        // One mismatch per line is enough; more would only use up the described slots.
        break;
      }
    }
  }
  EXPECT_GT(cases, 0);
  EXPECT_EQ(failures.count, 0) << failures.text;
}

// The code points of a line in visual order, from its runs; removed characters left out.
std::vector<size_t> visualOrder(std::span<const char32_t> text, std::span<const uint8_t> levels) {
  std::vector<BidiRun> runs;
  // With offset 0 the run bounds are indices into text itself.
  visualRuns(levels, 0, runs);
  std::vector<size_t> order;
  // These characters still have levels and lie inside runs, but the files leave them out of their
  // expected order.
  auto removed = [&](size_t i) {
    auto c = static_cast<BidiClass>(bidiClass(text[i]));
    return c == BidiClass::LRE || c == BidiClass::RLE || c == BidiClass::LRO ||
           c == BidiClass::RLO || c == BidiClass::PDF || c == BidiClass::BN;
  };
  for (const BidiRun& run : runs) {
    for (size_t k = 0; k < run.end - run.start; ++k) {
      // An odd level reads right to left: a run from 2 to 5 at level 1 gives 4, 3, 2, and at level
      // 2 it gives 2, 3, 4.
      size_t i = (run.level & 1) ? run.end - 1 - k : run.start + k;
      if (!removed(i)) order.push_back(i);
    }
  }
  return order;
}

// Levels as the files write them: 'x' for a removed character.
std::vector<std::string> splitWords(const std::string& text) {
  std::istringstream in(text);
  std::vector<std::string> words;
  for (std::string w; in >> w;) words.push_back(w);
  return words;
}

// Resolves `text` as one line and compares with the file's levels ('x' skipped) and order.
void checkBidiLine(Failures& failures, int line, std::span<const char32_t> text,
                   Direction direction, const std::vector<std::string>& levels,
                   const std::vector<size_t>& order, int paragraphLevel) {
  BidiParagraph para = resolveBidi(text, direction);
  std::vector<uint8_t> lineLevel;
  // The whole text is one line, so trailing white space and separators are compared after they
  // have gone back to the paragraph level.
  lineLevels(text, para, 0, text.size(), lineLevel);
  std::string where = " (direction " + std::to_string(static_cast<int>(direction)) + ")";
  // A negative paragraphLevel means the file states none, and the check is skipped.
  if (paragraphLevel >= 0 && para.level != paragraphLevel) {
    failures.add(line, "paragraph level " + std::to_string(para.level) + where);
    return;
  }
  if (levels.size() != text.size()) {
    failures.add(line, "malformed levels");
    return;
  }
  for (size_t i = 0; i < text.size(); ++i) {
    // The "x" test must come first, since std::stoi throws on it.
    if (levels[i] != "x" && std::stoi(levels[i]) != lineLevel[i]) {
      failures.add(line, "level of " + std::to_string(i) + " is " + std::to_string(lineLevel[i]) +
                             ", expected " + levels[i] + where);
      return;
    }
  }
  // Reached only when the levels agree, so each call reports at most one failure.
  std::vector<size_t> visual = visualOrder(text, lineLevel);
  if (visual != order) {
    failures.add(line, "order " + join(visual) + ", expected " + join(order) + where);
  }
}

TEST(UnicodeConformance, BidiTest) {
  auto lines = readTestFile(QUENZ_BIDI_TEST_DIR "/BidiTest.txt", "BidiTest");
  Failures failures{"BidiTest.txt", 0, {}};
  // One code point of each class, in the order of BidiClass.
  constexpr std::array<std::pair<std::string_view, char32_t>, 23> kSamples = {{
      {"L", 0x0061},   {"R", 0x05D0},   {"AL", 0x0627},  {"EN", 0x0031},  {"ES", 0x002B},
      {"ET", 0x0024},  {"AN", 0x0660},  {"CS", 0x002C},  {"NSM", 0x0300}, {"BN", 0x00AD},
      {"B", 0x2029},   {"S", 0x0009},   {"WS", 0x0020},  {"ON", 0x0021},  {"LRE", 0x202A},
      {"LRO", 0x202D}, {"RLE", 0x202B}, {"RLO", 0x202E}, {"PDF", 0x202C}, {"LRI", 0x2066},
      {"RLI", 0x2067}, {"FSI", 0x2068}, {"PDI", 0x2069},
  }};
  // The samples must stand at the index of their class's enumerator. If one had another class, the
  // cases below would test the wrong sequence, so this is checked first.
  for (size_t k = 0; k < kSamples.size(); ++k) {
    ASSERT_EQ(bidiClass(kSamples[k].second), static_cast<int>(k)) << kSamples[k].first;
  }

  // Both outlive the loop's iterations: an @Levels or @Reorder line holds for the data lines after
  // it until the next one replaces it.
  std::vector<std::string> levels;
  std::vector<size_t> order;
  int cases = 0;
  for (size_t n = 0; n < lines.size(); ++n) {
    const std::string& line = lines[n];
    if (line.empty() || line[0] == '#') continue;
    if (line.rfind("@Levels:", 0) == 0) {
      levels = splitWords(line.substr(8));
      continue;
    }
    if (line.rfind("@Reorder:", 0) == 0) {
      order.clear();
      // Nothing after the colon leaves the order empty, which is what visualOrder gives when all
      // characters are removed.
      for (const std::string& w : splitWords(line.substr(9))) order.push_back(std::stoul(w));
      continue;
    }
    if (line[0] == '@') continue;
    size_t semicolon = line.find(';');
    ASSERT_NE(semicolon, std::string::npos) << line;
    std::vector<char32_t> text;
    for (const std::string& name : splitWords(line.substr(0, semicolon))) {
      auto it = std::find_if(kSamples.begin(), kSamples.end(),
                             [&](const auto& s) { return s.first == name; });
      ASSERT_NE(it, kSamples.end()) << name;
      text.push_back(it->second);
    }
    // A bit set of paragraph directions, tried one by one below: 7 runs all three, 3 only Auto and
    // LeftToRight.
    int bits = std::stoi(line.substr(semicolon + 1), nullptr, 16);
    for (auto [bit, direction] : {std::pair{1, Direction::Auto},
                                  {2, Direction::LeftToRight},
                                  {4, Direction::RightToLeft}}) {
      if (bits & bit) {
        ++cases;
        // These data lines state no paragraph level, hence -1.
        checkBidiLine(failures, static_cast<int>(n + 1), text, direction, levels, order, -1);
      }
    }
  }
  EXPECT_GT(cases, 0);
  EXPECT_EQ(failures.count, 0) << failures.text;
}

TEST(UnicodeConformance, BidiCharacterTest) {
  auto lines = readTestFile(QUENZ_BIDI_TEST_DIR "/BidiCharacterTest.txt", "BidiCharacterTest");
  Failures failures{"BidiCharacterTest.txt", 0, {}};
  int cases = 0;
  for (size_t n = 0; n < lines.size(); ++n) {
    const std::string& line = lines[n];
    if (line.empty() || line[0] == '#') continue;
    std::vector<std::string> fields;
    std::istringstream in(line);
    // The fields are the code points, the direction, the paragraph level, the levels and the
    // visual order.
    for (std::string f; std::getline(in, f, ';');) fields.push_back(f);
    ASSERT_EQ(fields.size(), 5u) << line;
    std::vector<char32_t> text;
    for (const std::string& w : splitWords(fields[0])) {
      text.push_back(static_cast<char32_t>(std::stoul(w, nullptr, 16)));
    }
    static constexpr Direction kDirections[] = {Direction::LeftToRight, Direction::RightToLeft,
                                                Direction::Auto};
    // The field is an index into kDirections, in the file's own numbering: 0 left to right, 1
    // right to left, 2 automatic. It is not cast to Direction.
    Direction direction = kDirections[std::stoi(fields[1])];
    std::vector<size_t> order;
    for (const std::string& w : splitWords(fields[4])) order.push_back(std::stoul(w));
    ++cases;
    checkBidiLine(failures, static_cast<int>(n + 1), text, direction, splitWords(fields[3]), order,
                  std::stoi(fields[2]));
  }
  EXPECT_GT(cases, 0);
  EXPECT_EQ(failures.count, 0) << failures.text;
}

}  // namespace
}  // namespace tarn::ui
