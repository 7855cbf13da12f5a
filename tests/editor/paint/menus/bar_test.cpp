// The preset bar and the header's buttons: the name it shows and how a long one gives way,
// `shortened` against the plain character-by-character loop, where the ask, Undo and Redo buttons
// stand, a disabled Undo, and Bypass lit by hover only.
#include <cmath>
#include <string>
#include <string_view>

#include "editor/editor_fonts.h"
#include "engine/params.h"
#include "sound/factory_presets.h"
#include "tarn/ui/text.h"
#include "tests/editor/paint/menus/menus_fixture.h"

namespace menus_test {
namespace {

using Asked = editor::EditorController::Asked;
// Position of Bypass in the editor's `values`, looked up from the parameter's id so that the test
// doesn't depend on the order of the parameters.
constexpr int kBypass = formant::params::kParamIndices[formant::params::Bypass];
// Three bytes in UTF-8 but one character on screen, so the sizes compared below are byte counts.
constexpr std::string_view kEllipsis = "\xE2\x80\xA6";

using Bar = MenusTest;

// A name wins over a factory match, and a match wins over "Custom". The star needs both a name and
// the edited flag: with an empty name the flag changes nothing.
TEST_F(Bar, PresetLabelNamesThePresetTheFactoryMatchOrCustom) {
  struct Case {
    const char* name;
    bool edited;
    int factory;
    std::string want;
  };
  // Kept in a local string because a case below holds its `c_str()`, which must stay valid through
  // the loop. The index 2 has to agree with the `factory` value of the first two cases.
  const std::string second = formant::presets::kPresets[2].name;
  const Case cases[] = {
      {"", false, 2, second},  // a sound that is factory preset 2, from nowhere
      {"", true, 2, second},   // the flag belongs to a named preset
      {"", false, -1, "Custom"},
      {second.c_str(), true, -1, second + " *"},  // an edited factory preset
      {"Mine", false, 5, "Mine"},
      {"Mine", true, -1, "Mine *"},
  };
  for (const Case& c : cases) {
    editor->presetName = c.name;
    editor->presetEdited = c.edited;
    editor->matchingFactoryPreset = c.factory;
    EXPECT_EQ(editor->presetLabel(), c.want) << c.name << c.edited << c.factory;
  }
}

TEST_F(Bar, ALongNameGivesWayBeforeTheStar) {
  ASSERT_TRUE(editor->uiFont);
  // Eighty of a wide letter can't fit the 120 wide label, so both passes have to cut the name.
  editor->presetName = std::string(80, 'W');
  for (const bool edited : {false, true}) {
    editor->presetEdited = edited;
    draw(&Editor::drawPresets);
    ASSERT_EQ(editor->labelRecords.size(), 1u);
    const std::string shown = texts()[0];
    const std::string tail = std::string(kEllipsis) + (edited ? " *" : "");
    // Guards the subtraction below: the sizes are unsigned, and a shorter text would wrap round to
    // a huge start index.
    ASSERT_GE(shown.size(), tail.size());
    EXPECT_EQ(shown.substr(shown.size() - tail.size()), tail) << shown;
    // The extra 0.01 leaves room for float rounding in the summed glyph widths.
    EXPECT_LE(tarn::ui::measureText(shown, *editor->uiFont, editor::headerTextSize), 120.01f);
    EXPECT_TRUE(same(editor->labelRecords[0].first, {293, 18, 120, 24}));
  }
  // Without the font the label is the whole name.
  editor->uiFont.reset();
  // `presetEdited` is still true from the loop's last pass, hence the star in the expected text.
  draw(&Editor::drawPresets);
  EXPECT_EQ(texts()[0], editor->presetName + " *");
}

// The plain loop: drop the last character (its continuation bytes and its lead byte; continuation
// bytes with no lead before them go together) until the rest with "…" fits.
std::string plainShortened(std::string text, const tarn::ui::BitmapFont& font, float size,
                           float width) {
  // A text that fits whole comes back untouched, even where adding the ellipsis would make it too
  // wide.
  if (tarn::ui::measureText(text, font, size) <= width) return text;
  // If nothing fits, the loop runs until the text is empty and the ellipsis alone is returned,
  // even when it is wider than `width`.
  while (!text.empty()) {
    if (tarn::ui::measureText(text + std::string(kEllipsis), font, size) <= width) break;
    size_t end = text.size();
    while (end > 0 && (static_cast<unsigned char>(text[end - 1]) & 0xC0) == 0x80) --end;
    // `end - 1` drops the byte before the continuation bytes, whatever it is. For "abc\x80\x80",
    // `end` goes from 5 to 3 and the resize to 2 leaves "ab"; for six continuation bytes alone,
    // `end` reaches 0 and all of them go.
    text.resize(end > 0 ? end - 1 : 0);
  }
  return text + std::string(kEllipsis);
}

bool wholeCharacters(std::string_view text) {
  for (size_t i = 0; i < text.size();) {
    const auto c = static_cast<unsigned char>(text[i]);
    // A continuation byte (0x80 to 0xBF) where a character should start gives 0, which the next
    // line rejects. That also keeps `i += n` from standing still.
    const size_t n = c < 0x80 ? 1 : c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : c >= 0xC0 ? 2 : 0;
    // The length check comes first so that the loop below can't read past the end of a character
    // cut short.
    if (n == 0 || i + n > text.size()) return false;
    for (size_t k = 1; k < n; ++k)
      if ((static_cast<unsigned char>(text[i + k]) & 0xC0) != 0x80) return false;
    i += n;
  }
  return true;
}

TEST_F(Bar, ShortenedAgreesWithThePlainLoopAndNeverCutsACharacter) {
  ASSERT_TRUE(editor->uiFont);
  const tarn::ui::BitmapFont& font = *editor->uiFont;
  const float size = editor::headerTextSize;
  struct Case {
    const char* what;
    std::string text;
    // Whether the text is well-formed UTF-8. Only then can the result be asked to hold whole
    // characters; the other texts are just compared with the plain loop.
    bool valid;
  };
  const Case cases[] = {
      {"Latin", "Vowel sweep through the formants", true},
      {"Hebrew", "\xD7\xA9\xD7\x9C\xD7\x95\xD7\x9D \xD7\xA2\xD7\x95\xD7\x9C\xD7\x9D", true},
      {"CJK", "\xE6\x9C\xA8\xE9\x9F\xB3\xE3\x81\xAE\xE5\xA3\xB0\xE9\x9F\xBF\xE3\x81\x8D", true},
      {"combining marks", "e\xCC\x81te\xCC\x81 cafe\xCC\x81 na\xCC\x88ive", true},
      {"emoji", "robot \xF0\x9F\xA4\x96 voice \xF0\x9F\x8E\xA4 wah", true},
      {"stray continuation bytes",
       "\x80\x81\xBF"
       "abc\x80\x80 de\xA9"
       "f",
       false},
      {"only continuation bytes", "\x80\x80\x80\x80\x80\x80", false},
  };
  const float ellipsis = tarn::ui::measureText(kEllipsis, font, size);
  for (const Case& c : cases) {
    const float full = tarn::ui::measureText(c.text, font, size);
    // Running 4 past the full width with steps of 1.5 gives at least two widths at which the whole
    // text fits.
    for (float width = 0; width <= full + 4; width += 1.5f) {
      const std::string got = editor::shortened(c.text, font, size, width);
      EXPECT_EQ(got, plainShortened(c.text, font, size, width)) << c.what << " at " << width;
      if (width >= full) {
        EXPECT_EQ(got, c.text) << c.what;
      }
      if (width < ellipsis) {
        EXPECT_EQ(got, kEllipsis) << c.what;
      }
      if (c.valid) {
        EXPECT_TRUE(wholeCharacters(got)) << c.what << " at " << width;
      }
    }
  }
  // A text far longer than it can show: the same answer, in few measurements.
  const std::string huge(64 * 1024, 'x');
  // The plain loop measures the remaining text again for each character dropped, so it gets only
  // the first 64. The answers agree as long as 64 letters are already wider than 60, because what
  // follows them can't then change the cut.
  EXPECT_EQ(editor::shortened(huge, font, size, 60),
            plainShortened(huge.substr(0, 64), font, size, 60));
}

class Header : public MenusTest {
 protected:
  float bypassWidth() const {
    return tarn::ui::measureText("Bypass", *editor->uiFont, editor::headerTextSize);
  }
  // The left edges of the header buttons drawn: boxes 26 x 26 at y 17.
  static std::vector<float> buttons(const std::vector<Drawn>& shapes) {
    // Filled in drawing order, so the expected lists put Undo before Redo.
    std::vector<float> xs;
    for (const Drawn& d : shapes)
      if (d.kind == ShapeKind::Box && d.rect.y == 17 && d.rect.width == 26 && d.rect.height == 26)
        xs.push_back(d.rect.x);
    return xs;
  }
};

TEST_F(Header, AskUndoAndRedoCentreBetweenSaveAndBypass) {
  ASSERT_TRUE(editor->uiFont);
  // The sum of the two edges the buttons centre between: a group w wide starts at (sum - w) / 2.
  // Undo and Redo take 26 + 4 + 26 = 56, and the ask button with its gap adds 34, making 90.
  // Without the font the sum is 1077, as if the text were 56 wide: (1077 - 90) / 2 = 493.5 rounds
  // to 494 for ask, then 528 and 558.
  const float f = 1133 - bypassWidth();
  struct Case {
    bool font;
    int32_t ask;
    std::vector<float> undo;  // Undo, Redo
    float askX;               // -1: none drawn
  };
  const Case cases[] = {
      {false, Asked::kReady, {528, 558}, 494},
      {false,
       Asked::kUnavailable,
       {std::round((1077 - 56) / 2.0f), std::round((1077 - 56) / 2.0f) + 30},
       -1},
      {true,
       Asked::kReady,
       {34 + std::round((f - 90) / 2), 34 + std::round((f - 90) / 2) + 30},
       std::round((f - 90) / 2)},
      {true, Asked::kUnavailable, {std::round((f - 56) / 2), std::round((f - 56) / 2) + 30}, -1},
  };
  for (const Case& c : cases) {
    if (!c.font) editor->uiFont.reset();
    editor->asked.state = c.ask;
    // Must follow the change of state, since the control checked below takes its place from this
    // layout.
    editor->layout();
    EXPECT_EQ(buttons(draw(&Editor::drawUndo)), c.undo) << c.font << c.ask;
    const std::vector<float> ask = buttons(draw(&Editor::drawAskHeader));
    EXPECT_EQ(ask, c.askX < 0 ? std::vector<float>{} : std::vector<float>{c.askX});
    if (c.askX >= 0) {
      // The layout put the ask button's control where it is drawn.
      const auto* item = editor->controls.item(&editor->askButton);
      ASSERT_NE(item, nullptr);
      EXPECT_EQ(item->rect.x, c.askX);
    }
    // A new editor has its font again, which the later cases need after the first two dropped it.
    editor = std::make_unique<Editor>(controller);
  }
}

TEST_F(Header, ADisabledUndoIsNeverHot) {
  editor->asked.state = Asked::kUnavailable;
  editor->layout();
  for (const bool possible : {false, true}) {
    editor->canUndo = possible;
    // Sets the hovered control directly, without hit testing, so the painter itself has to ignore
    // the hover while `canUndo` is false.
    hover(editor->undoButtons[0]);
    const std::vector<Drawn> shapes = draw(&Editor::drawUndo);
    // Matched without x, which depends on how wide the Bypass text is.
    const int button = find(shapes, [](const Drawn& d) {
      return d.kind == ShapeKind::Box && d.rect.width == 26 && d.rect.y == 17;
    });
    ASSERT_GE(button, 0);
    EXPECT_TRUE(sameColour(shapes[size_t(button)].stroke,
                           possible ? editor::kPillEdgeHot : editor::kPillEdge));
    const Rect r = shapes[size_t(button)].rect;
    EXPECT_EQ(find(shapes, boxAt(r.inset(2), editor::withAlpha(editor::kButtonHot, 0.6f))) >= 0,
              possible);
    const int arc = find(shapes, [](const Drawn& d) { return d.kind == ShapeKind::Arc; });
    ASSERT_GE(arc, 0);
    EXPECT_TRUE(
        sameColour(shapes[size_t(arc)].fill, possible ? editor::kText : editor::kFaintText));
  }
}

TEST_F(Header, BypassLightsByHoverOnly) {
  // Gives the Bypass control its place, so that the press below lands on it.
  editor->layout();
  const Rect bypass = Editor::bypassBounds();
  const auto lamp = [](const std::vector<Drawn>& shapes) {
    // The dome: the disc of radius 6 at (672, 30), its first stop the lamp's colour.
    const int i = find(shapes, [](const Drawn& d) {
      return d.kind == ShapeKind::Box && same(d.rect, {666, 24, 12, 12}) && !d.solid;
    });
    return i;
  };
  struct Case {
    bool on, hovered, pressed;
    Color label;
  };
  for (const Case c :
       {Case{false, false, false, editor::kDimText}, Case{false, true, false, editor::kText},
        Case{false, false, true, editor::kDimText}, Case{true, false, false, editor::kOrangeLight},
        Case{true, true, false, editor::kOrangeLight}}) {
    editor->values[size_t(kBypass)] = c.on ? 1 : 0;
    // The cases share one editor, so the press made in the third must not carry over into the
    // fourth.
    editor->controls.cancel();
    if (c.pressed) {
      const float x = bypass.x + bypass.width / 2, y = bypass.y + bypass.height / 2;
      editor->controls.pointer(tarn::ui::PointerPhase::Press, 0, x, y, false);
      ASSERT_TRUE(editor->controls.state(editor->bypassButton) & tarn::ui::Controls::kPressed);
      // Leaves the press as the only difference from the first case: the label has to stay dim
      // when the button is held but not hovered.
      editor->controls.hovered = nullptr;
    }
    if (c.hovered) hover(editor->bypassButton);
    const std::vector<Drawn> shapes = draw(&Editor::drawBypass);
    EXPECT_TRUE(sameColour(inkIn(shapes, {602, 18, 56, 24}), c.label))
        << c.on << c.hovered << c.pressed;
    EXPECT_GE(lamp(shapes), 0);
    const bool glow =
        find(shapes, [](const Drawn& d) {
          return d.kind == ShapeKind::Shadow && near(d.rect.x + d.rect.width / 2, 672);
        }) >= 0;
    EXPECT_TRUE(glow) << "the dome's own shadow, and the glow while on";
    // The label's box stays the same in each state; only its colour changes.
    EXPECT_TRUE(same(recordOf("Bypass"), {602, 18, 56, 24}));
  }
}

}  // namespace
}  // namespace menus_test
