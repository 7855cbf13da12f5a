// The six built-in theme texts, read by an independent YAML reader (libyaml) as well as by the
// engine, and checked against each other and against what the themes promise.
#include <yaml.h>

#include <algorithm>
#include <map>
#include <optional>
#include <set>

#include "support.h"

namespace {

using editor::Editor;

// The text as libyaml reads it when it is one flat mapping of plain keys to scalars: key -> value.
// Nothing when it is anything else, or has a key twice.
std::optional<std::map<std::string, std::string>> flatMapping(std::string_view text) {
  // The parser keeps a pointer to the text and does not copy it, so the view must stay valid until
  // the parser is deleted. The length is passed, so no terminating zero is needed.
  yaml_parser_t parser;
  yaml_parser_initialize(&parser);
  yaml_parser_set_input_string(&parser, reinterpret_cast<const unsigned char*>(text.data()),
                               text.size());
  std::map<std::string, std::string> pairs;
  // Scalars arrive one by one, a key and then its value. This holds the key while its value is
  // awaited; empty means that the next scalar is a key.
  std::optional<std::string> key;
  int depth = 0;
  bool ok = true, done = false;
  while (ok && !done) {
    yaml_event_t event;
    // A failed parse yields no event to delete, so leaving the loop before yaml_event_delete is
    // right; the parser is still deleted below. libyaml counts lines from 0, hence the + 1.
    if (!yaml_parser_parse(&parser, &event)) {
      ADD_FAILURE() << "libyaml: " << (parser.problem ? parser.problem : "?") << " at line "
                    << parser.problem_mark.line + 1;
      ok = false;
      break;
    }
    switch (event.type) {
      case YAML_MAPPING_START_EVENT:
        // The outer mapping brings the depth to 1; one nested inside it makes 2 and ends the loop.
        ok = ++depth == 1;
        break;
      case YAML_SEQUENCE_START_EVENT:
      case YAML_ALIAS_EVENT:
        ok = false;
        break;
      case YAML_MAPPING_END_EVENT:
        --depth;
        break;
      case YAML_SCALAR_EVENT: {
        const std::string value(reinterpret_cast<const char*>(event.data.scalar.value),
                                event.data.scalar.length);
        // A scalar at depth 0 is a document that is just one value, not a mapping.
        if (depth != 1) {
          ok = false;
        } else if (!key) {
          key = value;
          // A quoted key is refused here, even though YAML allows it.
          ok = event.data.scalar.style == YAML_PLAIN_SCALAR_STYLE;
        } else {
          // libyaml's events don't flag a repeated key; emplace does, by inserting nothing and
          // returning false. A key with nothing after its colon still gets an empty scalar as its
          // value, so keys and values never get out of step.
          ok = pairs.emplace(*key, value).second;
          key.reset();
        }
        break;
      }
      case YAML_STREAM_END_EVENT:
        done = true;
        break;
      default:
        break;
    }
    // The breaks above leave only the switch, so each parsed event is freed here. Its scalar was
    // copied into a string before that.
    yaml_event_delete(&event);
  }
  yaml_parser_delete(&parser);
  // An empty text has no mapping at all but is no error either: it gives an empty map, not
  // nullopt.
  if (!ok) return std::nullopt;
  return pairs;
}

std::set<std::string> keysOf(const std::map<std::string, std::string>& pairs) {
  std::set<std::string> keys;
  for (const auto& [key, value] : pairs) keys.insert(key);
  return keys;
}

// Returned as a set because std::set_difference below needs sorted input.
std::set<std::string> colourKeys() {
  std::set<std::string> keys;
  for (const auto& key : editor::kThemeColors) keys.emplace(key.key);
  return keys;
}

TEST(BuiltInTexts, AreFlatMappingsSettingWhatEachThemeSets) {
  const auto base = flatMapping(editor::baseThemeText());
  ASSERT_TRUE(base);
  std::set<std::string> all;
  for (int order = 0; order < editor::kThemeKeyCount; ++order)
    all.emplace(editor::themeKeyName(order));
  // A name used for two keys would make the set smaller than 160.
  EXPECT_EQ(all.size(), 160u);
  // Equal sets, so the base neither misses a key nor has one the engine does not know.
  EXPECT_EQ(keysOf(*base), all);

  // The 23 colours that only the base text sets. A theme's own text must leave them out, so a
  // colour key added to the engine belongs either here or in every theme's own text, and the 64
  // below changes with the latter.
  const std::set<std::string> sectionColours = {
      "kRepeatGlow", "kLfoGlow",     "kEnvGlow",    "kOutputGlow", "kTeal",          "kTealLight",
      "kOrange",     "kOrangeLight", "kGreen",      "kGreenLight", "kGold",          "kGoldLight",
      "kPink",       "kPinkLight",   "kPeak1Color", "kPeak1Light", "kPeak2Color",    "kPeak2Light",
      "kPeak3Color", "kPeak3Light",  "kWaveRepeat", "kWaveClip",   "kRepeatPlayhead"};
  const std::set<std::string> colours = colourKeys();
  std::set<std::string> ownColours;
  std::set_difference(colours.begin(), colours.end(), sectionColours.begin(), sectionColours.end(),
                      std::inserter(ownColours, ownColours.end()));
  ASSERT_EQ(ownColours.size(), 64u);

  for (int theme = 1; theme < Editor::kThemeCount; ++theme) {
    SCOPED_TRACE(Editor::themeName(theme));
    const std::string_view text = editor::kBuiltInThemes[size_t(theme)].ownText();
    const auto own = flatMapping(text);
    ASSERT_TRUE(own);
    std::set<std::string> expected = ownColours;
    expected.insert({"kSpectrumInput", "kSpectrumOutput"});
    // Theme 5 has one line more than the others, which is why it gets one message fewer below.
    if (theme == 5) expected.insert("kSlotDarken");
    EXPECT_EQ(keysOf(*own), expected);

    // Over the base every key it leaves out is reported as such, and nothing else.
    Editor::applyTheme(editor::baseThemeText());
    const std::vector<std::string> messages = Editor::applyTheme(text);
    // 160 keys less the 64 colours and 2 ramps leave 94 without a line; with kSlotDarken as well,
    // 93.
    EXPECT_EQ(messages.size(), theme == 5 ? 93u : 94u);
    EXPECT_EQ(theme_test::lineMessages(messages), std::vector<std::string>{});
  }
}

// libyaml reads each spelling as the value of a one-line mapping, while the engine gets the
// spelling alone; both must end with the same string. The pairs with and without a space before #
// matter most: "a#b" is kept whole, but "a #b" is just "a".
TEST(BuiltInTexts, ScalarsReadAsLibyamlReadsThem) {
  const char* spellings[] = {
      "plain",
      "hsla(282, 65.5, 10.4)",
      "'single'",
      "\"double\"",
      "'a # not a comment'",
      "\"#1a2b3c\"",
      "'#1a2b3c'  # a comment after it",
      "\"it's\"\t# after a tab",
      "'say \"hi\"'",
      "a#b",
      "a #b",
      "a\t# b",
      "spaced   words  # comment",
      "''",
      "\"\"",
      "",
      "# only a comment",
      "12.5",
  };
  for (const char* spelling : spellings) {
    SCOPED_TRACE(spelling);
    const auto pairs = flatMapping(std::string("k: ") + spelling);
    ASSERT_TRUE(pairs);
    // Starts as a value no spelling gives, so that for the empty ones readScalar must really write
    // an empty string.
    std::string mine = "unset";
    ASSERT_TRUE(editor::themetext::readScalar(spelling, mine));
    EXPECT_EQ(mine, pairs->at("k"));
  }
  // What YAML would reject, the engine refuses as well.
  std::string out;
  // A quote that is never closed, then text after a closed one.
  EXPECT_FALSE(editor::themetext::readScalar("'open", out));
  EXPECT_FALSE(editor::themetext::readScalar("\"closed\" and more", out));
}

// Values the tables repeat under different keys, in every theme: a slip in copying one shows here.
TEST(BuiltInTexts, RepeatedValuesAgreeInEveryTheme) {
  using namespace editor;
  Editor::useTheme(0);
  // Copies, because each useTheme in the loop overwrites the globals.
  const ColourRamp baseInput = kSpectrumInput, baseOutput = kSpectrumOutput;
  for (int theme = 0; theme < Editor::kThemeCount; ++theme) {
    SCOPED_TRACE(Editor::themeName(theme));
    Editor::useTheme(theme);
    EXPECT_EQ(kTrack, kEnvTrack);
    EXPECT_EQ(kText, kMeterLine);
    EXPECT_EQ(kHintText, kDimText);
    EXPECT_EQ(kHintFaintText, kFaintText);
    EXPECT_EQ(kPillEdgeHot, kBypassOffHot);
    EXPECT_EQ(kVowelBarNear, kScreenGlow);
    EXPECT_EQ(kViolet, kVowelBarLit);
    EXPECT_EQ(kViolet, kOversamplingOn);
    EXPECT_EQ(kVioletLight, kOversamplingLight);
    // The curve's fill must be the theme's violet with nothing but the alpha changed.
    tarn::ui::Color fill = kViolet;
    fill.alpha = 0.1f;
    EXPECT_EQ(kCurveFill, fill);
    // Theme 5 is exempt from the swatch rule. Its own text does have lines for both ramps, as the
    // first test requires, but they must repeat the base's values.
    if (theme != 5) {
      EXPECT_EQ(kSwatchFrom, kNameViolet);
      EXPECT_EQ(kSwatchTo, kNamePink);
    } else {
      EXPECT_EQ(kSpectrumInput, baseInput);
      EXPECT_EQ(kSpectrumOutput, baseOutput);
    }
  }
  Editor::useTheme(0);
}

}  // namespace
