// Control names as a model writes them: letters and digits matched without case, extra names,
// the thirteen parameters that are no controls here, and hostile texts.
#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "assistant/control_names.h"
#include "engine/params.h"
#include "tests/assistant/locales.h"

namespace fp = formant::params;
namespace mcp = formant::mcp;

namespace {

// The parameters the assistant neither names nor sets.
const std::set<unsigned> kLeftOut{23, 24, 25, 36, 37, 38, 43, 49, 69, 72, 73, 74, 75};

struct Alias {
  const char* name;
  fp::ParamId id;
};
const Alias kAliases[] = {{"repeats", fp::RepeatCount},   {"peak1", fp::Formant1},
                          {"peak2", fp::Formant2},        {"peak3", fp::Formant3},
                          {"shift", fp::FormantShift},    {"release", fp::EnvRelease},
                          {"ceiling", fp::LimiterCeiling}};

std::string replaced(std::string text, char from, const char* to) {
  std::string out;
  for (const char c : text) c == from ? out += to : out += c;
  return out;
}

std::string asciiCase(std::string text, bool upper) {
  for (char& c : text) {
    if (upper && c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    if (!upper && c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return text;
}

// The ways a model spells a name: as the table has it, in other cases, run together, with
// hyphens or underscores, padded.
std::vector<std::string> spellings(const std::string& name) {
  return {name,
          asciiCase(name, true),
          asciiCase(name, false),
          replaced(name, ' ', ""),
          replaced(asciiCase(name, false), ' ', "-"),
          replaced(asciiCase(name, true), ' ', "_"),
          "  " + replaced(name, ' ', " - ") + "\t"};
}

std::string key(const std::string& name) {
  std::string out;
  for (const char c : asciiCase(name, false)) {
    if ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) out += c;
  }
  return out;
}

using ControlNames = quenz_test::EveryLocale;

TEST_P(ControlNames, EverySettableNameInEverySpellingNamesItsControl) {
  int settable = 0;
  for (const auto& def : fp::kParams) {
    const bool expected = !kLeftOut.contains(def.id);
    settable += expected;
    EXPECT_EQ(mcp::isSettable(def.id), expected) << def.name;
    for (const std::string& spelt : spellings(def.name)) {
      const auto id = mcp::controlNamed(spelt);
      if (expected) {
        EXPECT_EQ(id, std::optional(def.id)) << '"' << spelt << '"';
      } else {
        EXPECT_EQ(id, std::nullopt) << '"' << spelt << "\" is no control here";
      }
    }
  }
  EXPECT_EQ(settable, 61);
  for (const Alias& alias : kAliases) {
    for (const std::string& spelt : spellings(alias.name)) {
      EXPECT_EQ(mcp::controlNamed(spelt), std::optional(alias.id)) << spelt;
    }
  }
}

TEST_P(ControlNames, ReadsOrRefusesTheseTexts) {
  using namespace std::string_literals;
  const std::string mib(1 << 20, 'a');
  const struct {
    std::string name;
    std::optional<fp::ParamId> id;
  } cases[] = {
      {"Mix", fp::Mix},
      {"repeat mix", fp::RepeatMix},
      {"Formant-Mix", fp::FormantMix},
      {"Peak 2", fp::Formant2},
      {"Cut-Off", fp::Cutoff},
      {"FORMANT 1", fp::Formant1},
      {"formant_1", fp::Formant1},
      {"LIMITER", fp::Limiter},  // 'I' has no ASCII lower case in the C library's Turkish
      {"limiter ceiling", fp::LimiterCeiling},
      {"vowel", fp::Vowel},
      {"Vowel LFO", fp::VowelLfo},
      {"Vowel Glide", std::nullopt},
      {"Bypass", std::nullopt},
      {"Oversampling", std::nullopt},
      {"Formant 2 Env", std::nullopt},
      {"", std::nullopt},
      {"---", std::nullopt},
      {" \t ", std::nullopt},
      {"Cut\0off"s, fp::Cutoff},
      {"Cut\xe2\x80\x8boff", fp::Cutoff},  // a zero-width space inside
      {"R\xc3\xa9sonance", std::nullopt},  // "Résonance": é is no ASCII letter
      {"\xef\xbc\xa3\xef\xbd\x95\xef\xbd\x94\xef\xbd\x8f\xef\xbd\x86\xef\xbd\x86",
       std::nullopt},  // full-width "Cutoff"
      {"\xff\xfe"
       "Cut\xc0off\x80",
       fp::Cutoff},  // invalid UTF-8 around and inside
      {"\xff\xfe\xc0", std::nullopt},
      {"Cutoffs", std::nullopt},
      {"Cutof", std::nullopt},
      {"Formant", std::nullopt},
      {"Peak", std::nullopt},
      {"Peak 4", std::nullopt},
      {mib, std::nullopt},
      {std::string(1 << 20, '-') + "cutoff", fp::Cutoff},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(mcp::controlNamed(c.name), c.id) << '"' << c.name.substr(0, 40) << '"';
  }
}

TEST(ControlNamesTable, NoTwoNamesOrExtraNamesShareAKey) {
  std::set<std::string> keys;
  for (const auto& def : fp::kParams) {
    if (!mcp::isSettable(def.id)) continue;
    EXPECT_TRUE(keys.insert(key(def.name)).second) << def.name;
  }
  for (const Alias& alias : kAliases) {
    EXPECT_TRUE(keys.insert(alias.name).second) << alias.name;
  }
}

TEST(ControlNamesTable, SameNameIgnoresOnlyAsciiCase) {
  EXPECT_TRUE(mcp::sameName("Stretch", "sTRETCH"));
  EXPECT_TRUE(mcp::sameName("", ""));
  EXPECT_FALSE(mcp::sameName("Stretch", "Stretc"));
  EXPECT_FALSE(mcp::sameName("\xc3\x89", "\xc3\xa9"));  // É and é
  EXPECT_FALSE(mcp::sameName("a", std::string_view("a\0", 2)));
  EXPECT_FALSE(mcp::sameName("[", "{"));  // 0x5B and 0x7B differ by the case bit only
}

QUENZ_EVERY_LOCALE(ControlNames);

}  // namespace
