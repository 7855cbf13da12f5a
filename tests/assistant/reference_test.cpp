// The controls reference, read back by a small parser of its own and checked against the
// parameter table: every settable control once, in its section's order, with a range and a
// default that read back through the value readers.
#include <gtest/gtest.h>

#include <algorithm>
#include <clocale>
#include <cstring>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "assistant/control_names.h"
#include "assistant/controls_reference.h"
#include "assistant/server.h"
#include "engine/params.h"
#include "engine/value_text.h"
#include "tests/assistant/locales.h"

namespace fp = formant::params;
namespace mcp = formant::mcp;

namespace {

// The test compares this with the reference's whole first line, so it has to stay one line: the
// pieces join with no line break between them. Any rewording of that line has to be made here too.
constexpr char kHeader[] =
    "Write values as quenz shows them (\"800 Hz\", \"1.2 kHz\", \"35%\", \"-3 dB\", \"+5 st\", "
    "\"150 ms\", \"1/8\", \"On\"), or as a bare number in the control's unit (Hz, %, dB, st, ms, "
    "beats). Percentages are percent: 35 or \"35%\", never 0.35. Names, as Filter Mode's, Repeat "
    "Rate's and Vowel's, are written as listed, never as a number.";

// Each section's name and its controls, in the order the reference lists them.
const std::vector<std::pair<std::string, std::vector<std::string>>> kOrder{
    {"Filter", {"Filter Bypass", "Filter Mode", "Cutoff", "Resonance", "Drive", "Filter Bite"}},
    {"Formant",
     {"Formant Bypass", "Formant Mix", "Vowel", "Formant Shift", "Formant Q", "Formant Gain",
      "Formant 1", "Formant 2", "Formant 3"}},
    {"Repeat",
     {"Repeat", "Repeat Rate", "Repeat Triplet", "Repeat Size", "Repeat Pitch", "Repeat Pitch Mode",
      "Repeat Count", "Repeat Decay", "Repeat Chance", "Repeat Reverse", "Repeat Mix"}},
    {"LFO", {"LFO Rate"}},
    {"Envelope", {"Env Release"}},
    {"Output", {"Mix", "Sub", "Limiter", "Limiter Ceiling", "Output Level"}},
};

// Lines quoted word for word.
const char* const kQuotedLines[] = {
    "Filter: A filter with drive.",
    "- Filter Bypass: Off, On; default Off. On switches the Filter section off.",
    "- Cutoff: 20 Hz to 20.00 kHz; default 20.00 kHz. The filter's corner. Down for darker and "
    "muffled, up for brighter; at 20 kHz a lowpass is wide open.",
    "- Depths, 0% to 100%, default 0%: Cutoff LFO, Resonance LFO, Drive LFO, Formant Mix LFO, "
    "Formant Q LFO, Formant Gain LFO, Vowel LFO, Formant Shift LFO, Repeat Pitch LFO, Repeat Size "
    "LFO, Repeat Count LFO, Repeat Decay LFO, Repeat Chance LFO, Repeat Mix LFO.",
    "- Depths, -100% to 100%, default 0%: Cutoff Env, Resonance Env, Drive Env, Formant Mix Env, "
    "Formant Q Env, Formant Gain Env, Vowel Env, Formant Shift Env, Repeat Pitch Env, Repeat Size "
    "Env, Repeat Count Env, Repeat Decay Env, Repeat Chance Env, Repeat Mix Env.",
};

// Cuts the text at each separator and keeps empty parts, so two line breaks in a row give an empty
// line. Text without the separator comes back whole as the only part, and empty text as one empty
// part, so the result is never empty. The separator must not be empty: it would be found at 0
// forever and the loop would not end.
std::vector<std::string> split(std::string_view text, std::string_view separator) {
  std::vector<std::string> parts;
  for (;;) {
    const std::size_t at = text.find(separator);
    parts.emplace_back(text.substr(0, at));
    if (at == std::string_view::npos) return parts;
    text.remove_prefix(at + separator.size());
  }
}

// Matches the table's name exactly, case and spaces included, so a misspelt name in the reference
// fails even where a lenient reader would accept it. The pointer goes into the table itself, which
// is why the loop takes each entry by reference; null means no such name.
const fp::ParamDef* named(const std::string& name) {
  for (const auto& def : fp::kParams) {
    if (name == def.name) return &def;
  }
  return nullptr;
}

std::string shown(fp::ParamId id, double value) {
  char buffer[64];
  fp::formatParam(id, value, buffer, sizeof buffer, false);
  return buffer;
}

// Repeat Rate has a reader of its own that also reports a triplet. A triplet counts as unreadable
// here, since the rate alone would lose it and Repeat Triplet is listed as a separate control.
std::optional<double> readBack(fp::ParamId id, const std::string& text) {
  if (id != fp::RepeatRate) return mcp::parseControlValue(id, text);
  const auto choice = mcp::parseRepeatRate(text);
  if (!choice || choice->triplet) return std::nullopt;
  return choice->rate;
}

// What one line of a control says: "- Name: range; default text. What it does."
struct ControlLine {
  std::string name, range, defaultText, description;
};
// For "- Filter Bypass: Off, On; default Off. On switches the Filter section off." the colon is at
// 15 and "; default " at 24, so the name is the 13 characters from 2, the range the 7 from 17 and
// the default the 3 from 34.
std::optional<ControlLine> controlLine(const std::string& line) {
  if (!line.starts_with("- ")) return std::nullopt;
  const std::size_t colon = line.find(": ");
  const std::size_t defaultAt = line.find("; default ");
  // A default found before the colon is refused too: the range's length, defaultAt - colon - 2, is
  // unsigned and would wrap round to a huge number.
  if (colon == std::string::npos || defaultAt == std::string::npos || defaultAt < colon) {
    return std::nullopt;
  }
  // The search is for a full stop and a space, so the point in "20.00 kHz" does not end the
  // default early.
  const std::size_t end = line.find(". ", defaultAt);
  if (end == std::string::npos) return std::nullopt;
  return ControlLine{line.substr(2, colon - 2), line.substr(colon + 2, defaultAt - colon - 2),
                     line.substr(defaultAt + 10, end - defaultAt - 10), line.substr(end + 2)};
}

using ControlsReference = quenz_test::EveryLocale;

// Walks the lines keeping two counters: section is the number of headings passed, so the current
// one is kOrder[section - 1], and inSection is the index of the control expected next.
TEST_P(ControlsReference, ListsEverySettableControlOnceWithRangesThatReadBack) {
  const std::string reference = mcp::Server({}).controls();
  ASSERT_TRUE(reference.ends_with("\n"));
  // The final line break is dropped first; otherwise split would add an empty last line, which the
  // loop would take for the start of another section.
  const std::vector<std::string> lines = split(reference.substr(0, reference.size() - 1), "\n");
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines[0], kHeader);

  for (const char* quoted : kQuotedLines) {
    EXPECT_EQ(std::count(lines.begin(), lines.end(), quoted), 1) << quoted;
  }

  std::map<unsigned, int> listed;  // id -> lines naming it
  std::size_t section = 0;
  std::size_t inSection = 0;
  for (std::size_t i = 1; i < lines.size(); ++i) {
    const std::string& line = lines[i];
    SCOPED_TRACE(line);
    if (line.empty()) {
      // A section heading follows every empty line.
      ASSERT_LT(i + 1, lines.size());
      ASSERT_LT(section, kOrder.size());
      // Steps over the heading as well, so the loop goes on with the line after it.
      const std::string heading = lines[++i];
      EXPECT_TRUE(heading.starts_with(kOrder[section].first + ": ")) << heading;
      EXPECT_GT(heading.size(), kOrder[section].first.size() + 3);
      // A section's controls can only be counted as complete once the next heading comes; the last
      // section is checked after the loop.
      if (section > 0) {
        EXPECT_EQ(inSection, kOrder[section - 1].second.size());
      }
      ++section;
      inSection = 0;
      continue;
    }
    ASSERT_GT(section, 0u) << "a line before the first section";
    if (line.starts_with("- Depths, ")) {
      const std::size_t colon = line.find(": ");
      // The range starts after the 10 characters of "- Depths, " and runs to the next comma:
      // "-100% to 100%", split into its two ends.
      const std::vector<std::string> range =
          split(line.substr(10, line.find(',', 10) - 10), " to ");
      ASSERT_EQ(range.size(), 2u);
      ASSERT_TRUE(line.ends_with("."));
      // Leaves out the colon and space before the names and the full stop after the last one,
      // which would otherwise stick to its name.
      const std::string names = line.substr(colon + 2, line.size() - colon - 3);
      for (const std::string& name : split(names, ", ")) {
        const fp::ParamDef* def = named(name);
        ASSERT_NE(def, nullptr) << name;
        // Depths count towards the once-only check but not towards inSection, as kOrder does not
        // hold them.
        ++listed[def->id];
        EXPECT_EQ(readBack(def->id, range[0]), def->min) << name;
        EXPECT_EQ(readBack(def->id, range[1]), def->max) << name;
        EXPECT_EQ(def->defaultValue, 0) << name;
      }
      continue;
    }
    const auto control = controlLine(line);
    ASSERT_TRUE(control);
    const fp::ParamDef* def = named(control->name);
    ASSERT_NE(def, nullptr);
    ++listed[def->id];
    // An extra control stops the test here, before the next line would index past the section's
    // end.
    ASSERT_LT(inSection, kOrder[section - 1].second.size());
    EXPECT_EQ(control->name, kOrder[section - 1].second[inSection++]);
    EXPECT_TRUE(control->description.size() > 1 && control->description.ends_with("."));

    if (def->choices) {
      const std::vector<std::string> names = split(control->range, ", ");
      ASSERT_EQ(names.size(), static_cast<std::size_t>(def->max - def->min + 1));
      // Choices must stand in value order without gaps: the first reads back as the minimum, and
      // each later one as 1 more.
      for (std::size_t k = 0; k < names.size(); ++k) {
        EXPECT_EQ(readBack(def->id, names[k]), def->min + static_cast<double>(k)) << names[k];
      }
    } else {
      const std::vector<std::string> ends = split(control->range, " to ");
      ASSERT_EQ(ends.size(), 2u);
      EXPECT_DOUBLE_EQ(*readBack(def->id, ends[0]), def->min);
      EXPECT_DOUBLE_EQ(*readBack(def->id, ends[1]), def->max);
    }
    const auto defaultValue = readBack(def->id, control->defaultText);
    ASSERT_TRUE(defaultValue);
    // Texts are compared, not values: a shown default may be rounded, so the value read from it
    // need not equal the table's exactly.
    EXPECT_EQ(shown(def->id, *defaultValue), control->defaultText);
    EXPECT_EQ(shown(def->id, def->defaultValue), control->defaultText);
  }
  EXPECT_EQ(section, kOrder.size());
  EXPECT_EQ(inSection, kOrder.back().second.size());

  for (const auto& def : fp::kParams) {
    // An id no line named reads as 0 from the map, so a missing control fails as surely as one
    // listed twice.
    EXPECT_EQ(listed[def.id], mcp::isSettable(def.id) ? 1 : 0) << def.name;
  }
  // Searches the whole text, because the count above sees only names that head a line or stand in
  // a depths list.
  for (const char* leftOut : {"Formant 1 LFO", "Formant 2 Env", "Oversampling", "Vowel Glide",
                              "Vowel Steps", "Vowel Step Octaves", "Repeat Pattern"}) {
    EXPECT_EQ(reference.find(leftOut), std::string::npos) << leftOut;
  }
}

TEST_P(ControlsReference, IsTheSameOnEveryCallAndInEveryLocale) {
  const std::string reference = mcp::Server({}).controls();
  EXPECT_EQ(mcp::Server({}).controls(), reference);
  // The first text was made under the test's locale, so this compares it with one made under "C".
  std::setlocale(LC_ALL, "C");
  EXPECT_EQ(mcp::Server({}).controls(), reference);
}

// Needs a suite name of its own, as GoogleTest does not let TEST and TEST_P share one.
TEST(ControlsReferenceRanges, NameEveryChoiceOrBothEnds) {
  const struct {
    fp::ParamId id;
    const char* range;
  } cases[] = {
      {fp::Repeat, "Off, On"},
      {fp::FilterMode, "LP, HP, BP"},
      {fp::RepeatRate, "1/16, 1/8, 1/4, 1/2, 1/1"},
      {fp::LfoRate, "1/2T, 1/2, 1/4T, 1/4, 1/8T, 1/8"},
      {fp::RepeatPitchMode, "Tape, Stretch"},
      {fp::Cutoff, "20 Hz to 20.00 kHz"},
      {fp::EnvRelease, "10 ms to 1.00 s"},
      {fp::RepeatCount, "2x to 32x"},
      {fp::CutoffEnv, "-100% to 100%"},
  };
  for (const auto& c : cases) EXPECT_EQ(mcp::rangeOf(*fp::findParam(c.id)), c.range);
}

// Runs each TEST_P above once per locale, with the name endings C, de, ps and tr.
QUENZ_EVERY_LOCALE(ControlsReference);

}  // namespace
