// The theme engine: the text format and its messages, what gets written, the built-in themes, the
// switches and the settings menu's helpers.
#include <cmath>
#include <cstdio>
#include <functional>

#include "support.h"

namespace {

using editor::Editor;
using tarn::ui::Color;
using theme_test::capture;
using theme_test::lineMessages;

// One row of the table below: a theme text, the messages it must give and a check on the globals
// it may have written.
struct FormatCase {
  const char* what;
  std::string text;                   // applied over the base theme
  std::vector<std::string> messages;  // without the "has no line" ones
  // Runs after the text has been applied, so anything it compares with must be held by value in
  // the closure.
  std::function<void()> check;        // the globals afterwards
};

// Each row is applied to a freshly selected theme 0, so rows don't depend on each other's order.
// The messages must match exactly, including their order and their line numbers, which count from
// 1.
TEST(ThemeText, EachSpellingGivesItsMessagesAndWritesOnlyWhatItReads) {
  Editor::useTheme(0);
  // Kept for the last line of the test, which shows that selecting theme 0 again undoes whatever
  // the rows wrote.
  const theme_test::Snapshot base = capture();
  const Color card = editor::kCard;
  const editor::ColourRamp input = editor::kSpectrumInput;
  // `card` is copied into the closure here, while editor::kCard is a global and is read when the
  // check runs. The comparison is therefore between the old colour and the current one.
  auto cardKept = [=] { EXPECT_EQ(editor::kCard, card); };
  // The inner closure copies `c`, because the parameter is gone by the time the check is called.
  auto cardIs = [](Color c) { return [c] { EXPECT_EQ(editor::kCard, c); }; };
  // Nine readable stops in deliberately uneven spelling: no comma after the second, a blank before
  // a comma, blanks left out, hsla with three numbers, and a comma after the last.
  const std::string nine =
      "hsl(1, 2, 3), hsl(4,5,6) hsla(7 , 8, 9),hsl(10, 11, 12), hsl(13, 14, 15), hsl(16, 17, 18), "
      "hsl(19, 20, 21), hsl(22, 23, 24), hsl(25, 26, 27),";
  // One stop short of the nine a ramp needs. The expected message repeats the whole value, so the
  // string is used both as input and in the message.
  const std::string eight =
      "hsl(1, 2, 3), hsl(4,5,6), hsl(7, 8, 9), hsl(10, 11, 12), hsl(13, 14, 15), hsl(16, 17, 18), "
      "hsl(19, 20, 21), hsl(22, 23, 24)";
  // The right number of stops, but the last has an alpha. One such stop makes the whole ramp
  // unreadable, and none of the other eight may be written.
  const std::string alpha =
      "hsl(1, 2, 3), hsl(4,5,6), hsl(7, 8, 9), hsl(10, 11, 12), hsl(13, 14, 15), hsl(16, 17, 18), "
      "hsl(19, 20, 21), hsl(22, 23, 24), hsla(25, 26, 27, 0.5)";

  // Where a number is refused, the check expects theme 0's own value, such as 16 for kMargin or
  // 0.85 for kTextScale. Changing those values in the base theme means changing them here too.
  const std::vector<FormatCase> cases = {
      {"unquoted hex is a comment",
       "kCard: #1a2b3c",
       {"line 1: kCard: a hex colour needs quotes, \"#1a2b3c\", or YAML reads a comment"},
       cardKept},
      {"three unquoted digits",
       "kCard: #abc",
       {"line 1: kCard: a hex colour needs quotes, \"#abc\", or YAML reads a comment"},
       cardKept},
      {"single-quoted hex", "kCard: '#1a2b3c'", {}, cardIs(Color::hex(0x1a2b3c, 1))},
      {"double-quoted hex and a comment",
       "kCard: \"#1A2B3C\"  # the cards",
       {},
       cardIs(Color::hex(0x1a2b3c, 1))},
      {"eight digits carry the alpha",
       "kCard: '#1a2b3c80'",
       {},
       cardIs(Color::hex(0x1a2b3c, 128.0f / 255))},
      {"three quoted digits", "kCard: '#abc'", {"line 1: kCard isn't a colour: #abc"}, cardKept},
      {"blanks only between hsla numbers",
       "kCard: hsla(10 20 30)",
       {},
       cardIs(Color::hsla(10, 20, 30, 1))},
      {"hsl with an alpha",
       "kCard: hsl(10, 20, 30, 0.5)",
       {},
       cardIs(Color::hsla(10, 20, 30, 0.5f))},
      {"percent signs",
       "kCard: hsla(10%, 20%, 30%)",
       {"line 1: kCard isn't a colour: hsla(10%, 20%, 30%)"},
       cardKept},
      {"two numbers", "kCard: hsla(1, 2)", {"line 1: kCard isn't a colour: hsla(1, 2)"}, cardKept},
      {"five numbers",
       "kCard: hsla(1, 2, 3, 1, 1)",
       {"line 1: kCard isn't a colour: hsla(1, 2, 3, 1, 1)"},
       cardKept},
      {"not a number C would read",
       "kCard: hsl(nan, 2, 3)\nkCard: hsl(inf, 2, 3)\nkCard: hsl(0x1p4, 2, 3)",
       {"line 1: kCard isn't a colour: hsl(nan, 2, 3)",
        "line 2: kCard isn't a colour: hsl(inf, 2, 3)",
        "line 3: kCard isn't a colour: hsl(0x1p4, 2, 3)"},
       cardKept},
      {"upper-case function",
       "kCard: HSL(1, 2, 3)",
       {"line 1: kCard isn't a colour: HSL(1, 2, 3)"},
       cardKept},
      {"indented",
       "  kCard: hsl(1, 2, 3)",
       {"line 1: indented, but nothing nests: kCard: hsl(1, 2, 3)"},
       cardKept},
      {"no colon",
       "kCard hsl(1, 2, 3)",
       {"line 1: not \"name: value\": kCard hsl(1, 2, 3)"},
       cardKept},
      {"key in another case",
       "kcard: hsl(1, 2, 3)",
       {"line 1: nothing in the theme is called kcard"},
       cardKept},
      {"no value", "kCard:", {"line 1: no value I can read for kCard"}, cardKept},
      {"no closing quote", "kCard: '#1a2b3c", {"line 1: no value I can read for kCard"}, cardKept},
      {"text after the closing quote",
       "kCard: '#1a2b3c' x",
       {"line 1: no value I can read for kCard"},
       cardKept},
      {"a ramp of nine, commas optional, one after the last",
       "kSpectrumInput: " + nine,
       {},
       [] {
         // The two ends are enough to show a slip: if the missing comma merged or dropped a stop,
         // the last place would not hold 25, 26, 27.
         EXPECT_EQ(editor::kSpectrumInput[0], (editor::HslStop{1, 2, 3}));
         EXPECT_EQ(editor::kSpectrumInput[8], (editor::HslStop{25, 26, 27}));
       }},
      {"a ramp of eight",
       "kSpectrumInput: " + eight,
       {"line 1: kSpectrumInput isn't 9 colours, hsla(h, s, l), between commas: " + eight},
       [=] { EXPECT_EQ(editor::kSpectrumInput, input); }},
      {"a ramp with an alpha",
       "kSpectrumInput: " + alpha,
       {"line 1: kSpectrumInput isn't 9 colours, hsla(h, s, l), between commas: " + alpha},
       [=] { EXPECT_EQ(editor::kSpectrumInput, input); }},
      {"title spacing at both ends",
       "kTitleSpacing: -0.2\nkTitleSpacing: 1\nkTitleSpacing: -0.3",
       {"line 3: kTitleSpacing isn't a share of the size, -0.2 to 1: -0.3"},
       [] { EXPECT_EQ(editor::kTitleSpacing, 1.0f); }},
      {"title spacing of exactly -0.2",
       "kTitleSpacing: -0.2",
       {},
       [] { EXPECT_EQ(Editor::titleSpacing(), -0.2f); }},
      {"a text scale of 0",
       "kTextScale: 0",
       {"line 1: kTextScale isn't a size: 0"},
       [] { EXPECT_EQ(editor::kTextScale, 0.85f); }},
      {"a text size of 0",
       "kHeaderText: 0",
       {"line 1: kHeaderText isn't a size: 0"},
       [] { EXPECT_EQ(editor::kHeaderText, 12.0f); }},
      {"star opacity above 1",
       "kStarOpacity: 1.5",
       {"line 1: kStarOpacity isn't an opacity, 0 to 1: 1.5"},
       [] { EXPECT_EQ(editor::kStarOpacity, 0.15f); }},
      {"negative pixels",
       "kMargin: -1",
       {"line 1: kMargin isn't a number of pixels: -1"},
       [] { EXPECT_EQ(editor::kMargin, 16.0f); }},
      {"numbers C would read",
       "kMargin: inf\nkMargin: 0x10\nkMargin: 1e40\nkMargin: 12px\nkMargin: 1,5",
       {"line 1: kMargin isn't a number of pixels: inf",
        "line 2: kMargin isn't a number of pixels: 0x10",
        "line 3: kMargin isn't a number of pixels: 1e40",
        "line 4: kMargin isn't a number of pixels: 12px",
        "line 5: kMargin isn't a number of pixels: 1,5"},
       [] { EXPECT_EQ(editor::kMargin, 16.0f); }},
      {"a share beyond its range",
       "kTilePillFill: 2",
       {},
       [] { EXPECT_EQ(editor::kTilePillFill, 2.0f); }},
      {"the last readable line wins",
       "kMargin: 5\nkMargin: 7\nkMargin: -1",
       {"line 3: kMargin isn't a number of pixels: -1"},
       [] { EXPECT_EQ(editor::kMargin, 7.0f); }},
      {"CR LF lines",
       "kMargin: 20\r\nkCard: '#102030'\r\n",
       {},
       [] {
         // No message and an exact 20 mean that the carriage return counts as part of the line end
         // and not of the value.
         EXPECT_EQ(editor::kMargin, 20.0f);
         EXPECT_EQ(editor::kCard, Color::hex(0x102030, 1));
       }},
      {"every line counts",
       "# a comment\n\n---\n   \n   # indented comment\nkMargin 3",
       {"line 6: not \"name: value\": kMargin 3"},
       [] {}},
      {"'#' inside a plain value",
       "kCard: hsl(1,2,3)#x",
       {"line 1: kCard isn't a colour: hsl(1,2,3)#x"},
       cardKept},
      {"a trailing comment after a plain value",
       "kMargin: 12 # wide\tkMargin",
       {},
       [] { EXPECT_EQ(editor::kMargin, 12.0f); }},
  };
  for (const FormatCase& c : cases) {
    SCOPED_TRACE(c.what);
    Editor::useTheme(0);
    // These texts have lines for one or two keys at most, so applyTheme also names all the others
    // as having no line. lineMessages leaves those out before the comparison.
    EXPECT_EQ(lineMessages(Editor::applyTheme(c.text)), c.messages);
    c.check();
  }
  Editor::useTheme(0);
  EXPECT_EQ(capture(), base);
}

TEST(ThemeText, EveryKeyWithoutALineIsNamedInTableOrderAndTheLayoutIsStillDerived) {
  Editor::useTheme(0);
  // Both are cleared first, so the values expected further down can only come from the applyTheme
  // call, even though its text is empty.
  editor::displayScreen = {};
  editor::titleTextSize = 0;
  const std::vector<std::string> messages = Editor::applyTheme("");
  // One message for each key, at indexes 0 to 159. A key added to the table or taken out changes
  // this count and shifts the index of those after it.
  ASSERT_EQ(messages.size(), 160u);
  const std::pair<size_t, const char*> expected[] = {
      {0, "kBackground"},      {86, "kGroundLight"},     {87, "kTitleText"},
      {93, "kScaleText"},      {94, "kMargin"},          {154, "kSlotDarken"},
      {155, "kSpectrumInput"}, {156, "kSpectrumOutput"}, {157, "kTextScale"},
      {158, "kTitleSpacing"},  {159, "kStarOpacity"}};
  for (const auto& [index, key] : expected)
    EXPECT_EQ(messages[index], std::string(key) + " has no line, so stays as it was");
  EXPECT_EQ(editor::displayScreen, (tarn::ui::Rect{30, 66, 646, 100}));
  EXPECT_EQ(editor::titleTextSize, 21.25f);

  // A key with an unreadable value had its line.
  const std::vector<std::string> bad = Editor::applyTheme("kCard: nonsense");
  // Still 160: kCard no longer counts as having no line, which leaves 159 such messages, and its
  // unreadable value adds one. That one comes first, ahead of the messages about keys without a
  // line.
  EXPECT_EQ(bad.size(), 160u);
  EXPECT_EQ(bad[0], "line 1: kCard isn't a colour: nonsense");
}

TEST(ThemeText, TheBaseTextAloneSetsEveryKeyWithoutAMessage) {
  // applyTheme reports keys without a line as well as values it can't read, so an empty list means
  // that the base text covers the whole table and that every line in it is readable.
  EXPECT_EQ(Editor::applyTheme(editor::baseThemeText()), std::vector<std::string>{});
}

// Every global written back as a text reads back exactly, over another theme.
TEST(ThemeText, AllGlobalsWrittenAsATextReadBackExactly) {
  // Values no built-in theme has: odd floats, and colours that hex notation gives exactly.
  std::string source;
  // Holds one key's line or one ramp stop at a time; snprintf would cut a longer one short.
  char line[160];
  // Runs on through the colours, sizes and numbers, so that neighbouring keys get different values
  // and a mix-up between two keys shows.
  int k = 0;
  for (const auto& key : editor::kThemeColors) {
    // The masks keep six digits of colour and two of alpha: k = 0 gives #0000000b and k = 1 gives
    // #2f1b3730, as 37 + 11 is 0x30. The product fits an int up to k = 695. The key is printed by
    // its length, so it needs no terminating zero.
    std::snprintf(line, sizeof line, "%.*s: '#%06x%02x'\n", int(key.key.size()), key.key.data(),
                  (k * 0x2f1b37) & 0xFFFFFF, (k * 37 + 11) & 0xFF);
    source += line;
    ++k;
  }
  for (const auto& key : editor::kThemeTextSizes) {
    // Nine significant digits are enough for any float to read back as the same float; the exact
    // comparison at the end rests on this.
    std::snprintf(line, sizeof line, "%.*s: %.9g\n", int(key.key.size()), key.key.data(),
                  double(1.0f / 3 + float(++k)));
    source += line;
  }
  // Numbers a little off the base's, so that the layout checks still pass.
  Editor::useTheme(0);
  for (const auto& key : editor::kThemeNumbers) {
    // Scaling would leave a zero at zero, so it gets a value of its own. The others shrink by 0 to
    // 12 parts in 100,000: a 16 with remainder 12 becomes 15.99808. `k` only advances for the
    // values that aren't zero.
    const float value = *key.value == 0 ? 0.1234567f : *key.value * (1 - 1e-5f * float(++k % 13));
    std::snprintf(line, sizeof line, "%.*s: %.9g\n", int(key.key.size()), key.key.data(),
                  double(value));
    source += line;
  }
  // These three keys are in none of the tables walked here, so they are written by name, with
  // values inside the ranges their readers accept.
  source += "kTextScale: 0.93\nkTitleSpacing: -0.17\nkStarOpacity: 0.61\n";
  for (const auto& key : editor::kThemeStops) {
    source.append(key.key).append(":");
    for (int i = 0; i < editor::kRampStops; ++i) {
      // Stop 0 is 179.85, 0.3, 0 and stop 8 is about 35.97, 2.7, 114.29, so a lightness over 100
      // must be read without a message as well. Each stop ends in a comma, the last one too.
      std::snprintf(line, sizeof line, " hsl(%.9g, %.9g, %.9g),", double(359.7f / float(i + 2)),
                    double(0.3f * float(i + 1)), double(100.0f / 7 * float(i)));
      source += line;
    }
    source += "\n";
  }
  // No messages means that each key had a readable line, so the snapshot taken next holds nothing
  // left over from theme 0.
  EXPECT_EQ(Editor::applyTheme(source), std::vector<std::string>{});
  const theme_test::Snapshot wanted = capture();

  // Write the globals as a text.
  std::string text;
  // The components are stored linear, so they go back through the sRGB curve to a byte. Rounding
  // matters: a component a hair under a whole byte would come out one too low if it were cut off.
  auto srgb = [](float c) { return unsigned(std::lround(tarn::ui::linearToSrgb(c) * 255)); };
  for (const auto& key : editor::kThemeColors) {
    const Color c = *key.colour;
    // Alpha is only scaled to a byte, without the sRGB curve.
    std::snprintf(line, sizeof line, "%.*s: \"#%02x%02x%02x%02x\"\n", int(key.key.size()),
                  key.key.data(), srgb(c.red), srgb(c.green), srgb(c.blue),
                  unsigned(std::lround(c.alpha * 255)));
    text += line;
  }
  auto number = [&](std::string_view key, float value) {
    std::snprintf(line, sizeof line, "%.*s: %.9g\n", int(key.size()), key.data(), double(value));
    text += line;
  };
  for (const auto& key : editor::kThemeTextSizes) number(key.key, *key.base);
  for (const auto& key : editor::kThemeNumbers) number(key.key, *key.value);
  number("kTextScale", editor::kTextScale);
  number("kTitleSpacing", editor::kTitleSpacing);
  number("kStarOpacity", editor::kStarOpacity);
  for (const auto& key : editor::kThemeStops) {
    text.append(key.key).append(": ");
    for (const editor::HslStop& stop : *key.stops) {
      // The first text spelled its stops hsl and this one uses hsla with three numbers; both must
      // give the same stops.
      std::snprintf(line, sizeof line, "hsla(%.9g, %.9g, %.9g), ", double(stop.hue),
                    double(stop.saturation), double(stop.lightness));
      text += line;
    }
    text += "\n";
  }

  // Another theme lies underneath on purpose. A key that the text failed to set would keep theme
  // 4's value and show up in the comparison.
  Editor::useTheme(4);
  EXPECT_EQ(Editor::applyTheme(text), std::vector<std::string>{});
  const theme_test::Snapshot got = capture();
  EXPECT_EQ(got, wanted) << theme_test::differences(got, wanted);
}

TEST(ThemeText, ReadersWorkOnTheirPieceOfTheText) {
  using editor::themetext::readNumber;
  float f = -1;
  const std::string_view digits = "12345";
  EXPECT_TRUE(readNumber(digits.substr(0, 2), f));  // not 12345: the rest is not its text
  EXPECT_EQ(f, 12.0f);
  // A hundred zeros before 7.5 are legal digits, so the length alone must not make the number
  // unreadable.
  EXPECT_TRUE(readNumber(std::string(100, '0') + "7.5", f));  // longer than any buffer
  EXPECT_EQ(f, 7.5f);
  // The length of 3 is given because the text contains a zero byte, which would otherwise end it
  // after the 1. The literal is split because "\02" would be a single octal escape.
  EXPECT_FALSE(readNumber(std::string_view("1\0"
                                           "2",
                                           3),
                          f));
  EXPECT_FALSE(readNumber("", f));
  // Neither failed read has touched the output, which still holds the last number read.
  EXPECT_EQ(f, 7.5f);

  Color c{0, 0, 0, 0};
  // The first line's key merely begins with kCard and the second line is a comment, so the third
  // line is the one to find. The later kCard line is ignored, unlike in applyTheme, where the last
  // readable line wins.
  const std::string_view text =
      "kCardX: '#ffffff'\n # kCard: '#ffffff'\nkCard: '#102030' # one\nkCard: '#405060'";
  editor::themetext::colourIn(text, "kCard", c);
  EXPECT_EQ(c, Color::hex(0x102030, 1));
  // An unreadable first line ends the search. The colour stays as it was, and the readable second
  // line is not tried.
  editor::themetext::colourIn("kCard: hsl(1, 2)\nkCard: '#405060'", "kCard", c);  // first line only
  EXPECT_EQ(c, Color::hex(0x102030, 1));
  editor::themetext::colourIn("kCard:'#405060'", "kCard", c);
  EXPECT_EQ(c, Color::hex(0x405060, 1));
}

TEST(Themes, UseThemeAppliesBaseThenOwnTextAndCountsTheRevision) {
  Editor::useTheme(0);
  const theme_test::Snapshot nebula = capture();
  // Read after the first useTheme, so that only the calls in the loop are counted.
  const int revision = Editor::themeRevision();
  for (int theme = 0; theme < Editor::kThemeCount; ++theme) {
    SCOPED_TRACE(Editor::themeName(theme));
    Editor::useTheme(theme);
    EXPECT_EQ(Editor::currentTheme(), theme);
    // One comparison for both directions: theme 0 must equal the snapshot, and every other theme
    // must differ from it somewhere.
    EXPECT_EQ(theme == 0, capture() == nebula);
    Editor::useTheme(0);
    EXPECT_EQ(capture(), nebula) << theme_test::differences(capture(), nebula);
  }
  // Two calls a round, and each counts even when it selects the theme already in use, as both do
  // in the first round.
  EXPECT_EQ(Editor::themeRevision(), revision + 2 * Editor::kThemeCount);

  // Umbra's slot darkening does not survive into another theme.
  Editor::useTheme(5);
  EXPECT_EQ(editor::kSlotDarken, 0.25f);
  Editor::useTheme(1);
  EXPECT_EQ(editor::kSlotDarken, 0.0f);

  // An index outside the table is Nebula, and is stored as Nebula.
  for (int index : {6, -1, 1000}) {
    // Moves away from theme 0 first; otherwise a call that ignored the bad index would pass as
    // well.
    Editor::useTheme(3);
    Editor::useTheme(index);
    EXPECT_EQ(Editor::currentTheme(), 0);
    EXPECT_EQ(capture(), nebula);
  }
}

TEST(Themes, NamesRowsAndMenuBoxes) {
  EXPECT_EQ(Editor::themeNamed("umbra"), 5);
  EXPECT_EQ(Editor::themeNamed("NEBULA"), 0);
  EXPECT_EQ(Editor::themeNamed("Eclipse"), 4);
  // One letter short and, below, one too many: a name has to match in full, though its case
  // doesn't matter.
  EXPECT_EQ(Editor::themeNamed("Umbr"), -1);
  EXPECT_EQ(Editor::themeNamed("Umbras"), -1);
  EXPECT_EQ(Editor::themeNamed(""), -1);
  // 0xd5 is the code of 'U' with the top bit set, so a comparison that lost that bit would take
  // this for Umbra.
  EXPECT_EQ(Editor::themeNamed("\xd5mbra"), -1);  // bytes above 127 are no letters of ours
  EXPECT_STREQ(Editor::themeName(2), "Comet");
  EXPECT_STREQ(Editor::themeName(6), "");
  EXPECT_STREQ(Editor::themeName(-1), "");
  EXPECT_EQ(Editor::defaultTheme(), 5);

  // The menu's order is not the table's: Umbra, theme 5 and the default, stands ahead of Nebula,
  // theme 0. Rows and theme indexes must therefore be converted with themeAtRow and themeRow,
  // which undo each other.
  const char* rows[] = {"Umbra", "Nebula", "Aurora", "Comet", "Nova", "Eclipse"};
  for (int row = 0; row < 6; ++row) {
    EXPECT_STREQ(Editor::themeName(Editor::themeAtRow(row)), rows[row]);
    EXPECT_EQ(Editor::themeRow(Editor::themeAtRow(row)), row);
    // Rows are 22 high and follow without gaps from 84, so row 5 starts at 194 and ends at 216.
    EXPECT_EQ(Editor::themeOptionBounds(Editor::themeAtRow(row)),
              (tarn::ui::Rect{24, 84 + 22.0f * float(row), 142, 22}));
  }
  // A row above the menu gives the first row's theme.
  EXPECT_EQ(Editor::themeAtRow(-3), 5);
}

TEST(Themes, SwatchesComeFromTheBuiltInTextsAndLeaveTheGlobals) {
  for (int theme = 0; theme < Editor::kThemeCount; ++theme) {
    SCOPED_TRACE(Editor::themeName(theme));
    Editor::useTheme(theme);
    // Taken while the theme itself is in force, before the next line overwrites two of the three
    // colours.
    const editor::ThemeSwatch expected{editor::kCard, editor::kSwatchFrom, editor::kSwatchTo};
    Editor::applyTheme("kCard: '#123456'\nkSwatchFrom: '#654321'");  // as a preview would
    // Taken after the overwriting, so the last check shows that themeSwatch leaves previewed
    // colours in place and doesn't put the theme's own back.
    const theme_test::Snapshot before = capture();
    const editor::ThemeSwatch swatch = Editor::themeSwatch(theme);
    EXPECT_EQ(swatch.card, expected.card);
    EXPECT_EQ(swatch.from, expected.from);
    EXPECT_EQ(swatch.to, expected.to);
    EXPECT_EQ(capture(), before);
  }
  // Outside the table: the base text's chip.
  Editor::useTheme(0);
  // Theme 0 has just been selected, which drops the last round's overwritten colours, so the
  // globals can serve as the expected values.
  EXPECT_EQ(Editor::themeSwatch(9).card, editor::kCard);
  EXPECT_EQ(Editor::themeSwatch(-1).to, editor::kSwatchTo);
}

// The counts hold only if hints, robot and LED mouth are all on at the start: with hints off, the
// first call would change nothing and the total would be one short. Each switch is on again at the
// end.
TEST(Switches, ChangesCountTheirRevisionOnce) {
  const int hints = Editor::hintsRevision();
  Editor::showHints(false);
  Editor::showHints(false);
  EXPECT_FALSE(Editor::hintsShown());
  Editor::showHints(true);
  EXPECT_TRUE(Editor::hintsShown());
  EXPECT_EQ(Editor::hintsRevision(), hints + 2);

  const int display = Editor::displayRevision();
  Editor::showRobot(false);
  Editor::showRobot(false);
  Editor::showLedMouth(false);
  Editor::showLedMouth(true);
  Editor::showRobot(true);
  EXPECT_TRUE(Editor::robotShown());
  EXPECT_TRUE(Editor::ledMouthShown());
  // Five calls but four changes, as the second showRobot(false) does nothing. Robot and LED mouth
  // share this one counter.
  EXPECT_EQ(Editor::displayRevision(), display + 4);
  // Unchanged since the hints were switched, so the display switches leave the hints' counter
  // alone.
  EXPECT_EQ(Editor::hintsRevision(), hints + 2);
}

}  // namespace
