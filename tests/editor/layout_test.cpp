// The hit regions per layer with the base theme: what each layer lists, in which order and where;
// what a press reaches through the controls' hit-test; the header with and without the UI font
// and the assistant; the preset menu's rows and scrolling; the ask panel by the assistant's state;
// text fields whose layer closed.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <utility>
#include <vector>

#include "editor/theme/layout.h"
#include "engine/params.h"
#include "tarn/ui/text.h"
#include "tests/editor/fake_controller.h"

namespace editor_test {
namespace {

using editor::Editor;
using namespace editor::knob_rows;
using tarn::ui::Control;
using tarn::ui::Rect;
using Asked = editor::EditorController::Asked;
using Listed = std::vector<std::pair<std::string, Rect>>;

// For failure messages only. %g keeps six significant digits, so two rects that differ by less
// print alike although the comparison in at() tells them apart.
std::string show(const Rect& r) {
  char text[96];
  std::snprintf(text, sizeof text, "(%g, %g, %g, %g)", r.x, r.y, r.width, r.height);
  return text;
}

// The frame's list: each control's label and rect, in add order.
Listed listed(const Editor& e) {
  Listed out;
  for (const auto& item : e.controls.items) out.emplace_back(item.control->label, item.rect);
  return out;
}
// Labels need not be unique or filled in: the card back lists "Close" twice.
std::vector<std::string> labels(const Editor& e) {
  std::vector<std::string> out;
  for (const auto& item : e.controls.items) out.push_back(item.control->label);
  return out;
}
bool isListed(const Editor& e, const Control& c) { return e.controls.item(&c) != nullptr; }
Rect rectOf(const Editor& e, const Control& c) {
  const auto* item = e.controls.item(&c);
  // A control that isn't listed gets a rect with negative size, so at() fails with a readable
  // message and doesn't dereference null.
  return item ? item->rect : Rect{-1, -1, -1, -1};
}
::testing::AssertionResult at(const Editor& e, const Control& c, Rect want) {
  const Rect got = rectOf(e, c);
  // Compared exactly, without tolerance, so the wanted numbers must be ones a float reproduces,
  // such as halves, or be written as the same float literal.
  if (got.x == want.x && got.y == want.y && got.width == want.width && got.height == want.height)
    return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure()
         << '"' << c.label << "\" at " << show(got) << ", not " << show(want);
}

class LayoutTest : public ::testing::Test {
 protected:
  // Theme and robot are static and shared by all editors, so they are saved here and put back in
  // TearDown. They are set before the editor is made, and layout() then fills the control list the
  // tests read.
  void SetUp() override {
    theme = Editor::currentTheme();
    robot = Editor::robotShown();
    Editor::useTheme(0);  // the base theme's numbers
    Editor::showRobot(false);
    editor = makeEditor(host);
    editor->layout();
  }
  void TearDown() override {
    // The editor goes before the shared theme changes back, so it never lives under a theme it
    // wasn't laid out for.
    editor.reset();
    Editor::useTheme(theme);
    Editor::showRobot(robot);
  }
  // The assistant in `state`, followed and laid out.
  void assistant(int32_t state) {
    // Three steps that belong together: the fake host reports the state, followAsked() makes the
    // editor take it over, and layout() lists the controls for it. Tests also rely on the layout
    // to apply fields they set just before the call.
    host.assistant.state = state;
    editor->followAsked(false);
    editor->layout();
  }

  int theme = 0;
  bool robot = true;
  // Declared before the editor, which is made on it, so it is destroyed after it.
  FakeController host;
  std::unique_ptr<Editor> editor;
};

TEST_F(LayoutTest, TheMainPanelInOrder) {
  const Editor& e = *editor;
  // The whole list is compared, so a missing, extra or swapped control fails. Order matters beyond
  // neatness: a control added later lies on top of earlier ones where they overlap.
  const std::vector<std::string> order{"Choose preset",
                                       "Previous preset",
                                       "Next preset",
                                       "Load preset",
                                       "Save preset",
                                       "Undo",
                                       "Redo",
                                       "Choose theme",
                                       "1/16",
                                       "1/8",
                                       "1/4",
                                       "1/2",
                                       "1/1",
                                       "LP",
                                       "HP",
                                       "BP",
                                       "Filter Bite",
                                       "Sub",
                                       "Repeat",
                                       "Repeat Triplet",
                                       "Repeat Reverse",
                                       "Tape",
                                       "Stretch",
                                       "Randomize Repeat",
                                       "Repeat sections",
                                       "Vowel steps",
                                       "Vowel step octaves",
                                       "Vowel Glide",
                                       "Vowel Steps Bypass",
                                       "Filter Bypass",
                                       "Formant Bypass",
                                       "Bypass",
                                       "Limiter",
                                       "Gain reduction",
                                       "Output Level",
                                       "Slower LFO",
                                       "Faster LFO",
                                       "LFO Rate",
                                       "Env Release",
                                       "LFO",
                                       "Env",
                                       "Cutoff",
                                       "Resonance",
                                       "Drive",
                                       "Formant Mix",
                                       "Vowel",
                                       "Formant Q",
                                       "Formant Gain",
                                       "Formant Shift",
                                       "Repeat Pitch",
                                       "Repeat Size",
                                       "Repeat Count",
                                       "Repeat Decay",
                                       "Repeat Chance",
                                       "Repeat Mix",
                                       "Limiter Ceiling",
                                       "Mix",
                                       "Formant peaks"};
  EXPECT_EQ(labels(e), order) << "Init has no modulation depths: no handles";

  // Places with the base theme.
  EXPECT_TRUE(at(e, e.bypassButton, {602, 18, 78, 24}));
  EXPECT_TRUE(at(e, e.presetBox, {293, 18, 120, 24}));
  EXPECT_TRUE(at(e, e.knobs[kCutoffRow], {61, 273.5f, 60, 77.5f}))
      << "the large knob, ring and labels";
  EXPECT_TRUE(at(e, e.knobs[kResonanceRow], {44, 374.5f, 42, 61.5f}));
  EXPECT_TRUE(at(e, e.knobs[kCeilingRow], {620, 374.5f, 42, 61.5f}));
  EXPECT_TRUE(at(e, e.mixKnob, {568, 374.5f, 42, 61.5f}));
  // The ring's region is centred at 271.5 + 163 / 2 = 353, the middle of the 706-wide design.
  EXPECT_TRUE(at(e, e.knobs[kVowelRow], {271.5f, 243.5f, 163, 163}));
  // Wanted from the same function the editor offers, so this ties the region to the slider's
  // bounds without fixing their numbers.
  EXPECT_TRUE(at(e, e.knobs[kRepeatSizeRow], Editor::sliderBounds(kRepeatSizeRow)));
  EXPECT_TRUE(at(e, e.lfoRate, {482, 642, 51, 22}));
  EXPECT_TRUE(at(e, e.envRelease, {579, 642, 91, 22}));
  EXPECT_TRUE(at(e, e.lfoWireSource, {537, 518, 20, 20}));
  EXPECT_TRUE(at(e, e.envWireSource, {654, 518, 20, 20}));
  EXPECT_TRUE(at(e, e.reductionMeter, {641.5f, 231, 25, 130}));
  EXPECT_TRUE(at(e, e.outputFader, {598, 241, 30, 104}));
  EXPECT_TRUE(at(e, e.ratePills[0], {28, 594, 49.4f, 18}));
  EXPECT_TRUE(at(e, e.peaksControl, {30, 66, 646, 100}));
  EXPECT_TRUE(at(e, e.settingsButton, Editor::themeButtonBounds()));
}

TEST_F(LayoutTest, DepthHandlesWhereADepthIsSet) {
  Editor& e = *editor;
  // Indices of the depth parameters, not of the knobs they modulate; they address host.sound and
  // the gesture calls alike.
  const int cutoffLfo = Editor::lfoIndex(kCutoffRow), pitchEnv = Editor::envIndex(kRepeatPitchRow);
  host.sound[size_t(cutoffLfo)] = 0.5;
  host.sound[size_t(pitchEnv)] = -0.25;
  e.follow();
  // follow() only asks for a layout, it doesn't do one. A handle appears when its depth leaves 0,
  // so a caller that ignored the flag would keep the old list.
  ASSERT_TRUE(e.relayout) << "a depth left 0";
  e.layout();
  // After the knobs and the peaks, row by row: the LFO's handle, then the envelope's.
  const Listed all = listed(e);
  // Guards the size() - 2 below, which would wrap around on a shorter list.
  ASSERT_GE(all.size(), 2u);
  EXPECT_EQ(all[all.size() - 2].first, "Cutoff LFO");
  EXPECT_EQ(all.back().first, "Repeat Pitch Env");
  // Under a Filter knob the handle reaches down over its labels; on a slider it is 10 x 10.
  EXPECT_TRUE(at(e, e.lfoHandles[kCutoffRow], {79.5f, 324.5f, 10, 12.5f}));
  // The region is 10 wide around the handle's centre, so its left edge is the centre less 5: with
  // the centre at 59.5, checked below, that is 54.5.
  EXPECT_TRUE(at(e, e.envHandles[kRepeatPitchRow],
                 Rect{Editor::envHandleCenter(kRepeatPitchRow).x - 5, 626, 10, 10}));
  EXPECT_FLOAT_EQ(Editor::envHandleCenter(kRepeatPitchRow).x, 28 + 25 - 6.5f + 13);

  // A depth being dragged through 0 stays under the pointer; once let go at 0, it goes.
  e.begin(cutoffLfo);
  // The depth is 0 now but its gesture is still open. If the handle left the list here, the drag
  // would lose the control it holds.
  e.set(cutoffLfo, 0);
  e.layout();
  EXPECT_TRUE(isListed(e, e.lfoHandles[kCutoffRow]));
  e.end();
  EXPECT_TRUE(e.relayout) << "a depth left at 0 asks for a new layout";
  e.layout();
  EXPECT_FALSE(isListed(e, e.lfoHandles[kCutoffRow]));
  EXPECT_TRUE(isListed(e, e.envHandles[kRepeatPitchRow]));
  // Ending a gesture on a parameter that is no depth asks for nothing, also at 0 (Cutoff's id is
  // below the first depth's).
  e.begin(0);
  e.set(0, 0);
  // Cleared by hand, so the check after end() sees only what end() itself asks for.
  e.relayout = false;
  e.end();
  EXPECT_FALSE(e.relayout);
}

TEST_F(LayoutTest, TheHeaderMakesRoomForBypassAndTheAssistant) {
  Editor& e = *editor;
  // The font is dereferenced in the next line, so the test must stop here without one.
  ASSERT_TRUE(e.uiFont);
  // The expected places depend on the measured width of the label, so they are computed from it
  // and hold for whatever width the font gives.
  const float b = tarn::ui::measureText("Bypass", *e.uiFont, editor::headerTextSize);
  // An ask of -1 means the button isn't listed. 56 is the undo pair, a step of 30 plus a width of
  // 26; 34 is the step from ask to undo, as in 494 to 528. With b = 41, undo alone is at (1133 -
  // 41 - 56) / 2 = 518; with the assistant, ask is at (1043 - 41) / 2 = 501 and undo at 34 + 501 =
  // 535.
  const struct {
    bool font, assistant;
    float ask, undo;
  } cases[] = {
      {false, false, -1, 511},
      {false, true, 494, 528},
      {true, false, -1, std::round((1133 - b - 56) / 2)},
      {true, true, std::round((1043 - b) / 2), 34 + std::round((1133 - b - 34 - 56) / 2)},
  };
  // Keeps the font while the first cases take it from the editor, so the later ones can give it
  // back.
  const auto font = e.uiFont;
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.font ? "font" : "no font") + (c.assistant ? ", assistant" : ""));
    if (c.font)
      e.uiFont = font;
    else
      e.uiFont.reset();
    // Lays out as well, which is what makes the font change above take effect. The last case
    // leaves the font and the assistant in place, and the order check after the loop needs both.
    assistant(c.assistant ? Asked::kReady : Asked::kUnavailable);
    EXPECT_EQ(isListed(e, e.askButton), c.assistant);
    if (c.assistant) {
      EXPECT_TRUE(at(e, e.askButton, {c.ask, 17, 26, 26}));
    }
    EXPECT_TRUE(at(e, e.undoButtons[0], {c.undo, 17, 26, 26}));
    EXPECT_TRUE(at(e, e.undoButtons[1], {c.undo + 30, 17, 26, 26}));
  }
  // The ask button sits between Save and Undo; an open preset menu has neither.
  const std::vector<std::string> all = labels(e);
  // Entries 4 to 6. In the main panel's order without an assistant, Save is entry 4 and Undo
  // follows it directly.
  EXPECT_EQ(std::vector<std::string>(all.begin() + 4, all.begin() + 7),
            (std::vector<std::string>{"Save preset", "Prompt to preset", "Undo"}));
  e.presetMenuOpen = true;
  e.layout();
  EXPECT_FALSE(isListed(e, e.askButton));
  EXPECT_FALSE(isListed(e, e.undoButtons[0]));
}

TEST_F(LayoutTest, APressReachesTheTopLayerOnly) {
  Editor& e = *editor;
  const tarn::ui::Point cutoff = Editor::knobCenter(kCutoffRow);
  EXPECT_EQ(e.controls.hitControl(cutoff.x, cutoff.y), &e.knobs[kCutoffRow]);
  // The open settings menu: its backdrop takes a press on a knob, and closes the menu.
  e.settingsMenuOpen = true;
  e.layout();
  // Fatal, because the press below only means something if the backdrop is what it hits.
  ASSERT_EQ(e.controls.hitControl(cutoff.x, cutoff.y), &e.settingsBackdrop);
  // A press and a release at the same point make a click, and the click is what closes the menu.
  e.controls.pointer(tarn::ui::PointerPhase::Press, 0, cutoff.x, cutoff.y, false);
  e.controls.pointer(tarn::ui::PointerPhase::Release, 0, cutoff.x, cutoff.y, false);
  EXPECT_FALSE(e.settingsMenuOpen);
  EXPECT_EQ(host.take(), std::vector<std::string>{}) << "the knob did not move";

  // While the Formant card turns, its ring, arcs, their handles and its switch are out of reach;
  // the Filter and Output knobs are not.
  for (int row = 3; row <= 11; ++row) host.sound[size_t(Editor::lfoIndex(row))] = 0.5;
  // The depths set above must be followed before the layout. Otherwise the handles would be absent
  // for lack of a depth, and the checks below would pass without testing the turn.
  e.follow();
  e.cardTurn = 0.3f;
  e.layout();
  // Row 11 also has a depth but is left out of this loop: it is outside the card and is checked as
  // still listed further down.
  for (int row = 3; row <= 10; ++row) {
    EXPECT_FALSE(isListed(e, e.knobs[size_t(row)])) << row;
    EXPECT_FALSE(isListed(e, e.lfoHandles[size_t(row)])) << row;
  }
  EXPECT_FALSE(isListed(e, e.formantBypass));
  // Null and not some other control: while the card turns, nothing takes its place under the
  // pointer.
  EXPECT_EQ(e.controls.hitControl(editor::ringCenter.x, editor::ringCenter.y), nullptr);
  for (int row : {0, 1, 2, 11, 17}) EXPECT_TRUE(isListed(e, e.knobs[size_t(row)])) << row;
  EXPECT_TRUE(isListed(e, e.lfoHandles[kRepeatPitchRow]));
  e.cardTurn = 0;
  e.layout();
  // With the turn back at 0, the next layout lists the ring again; nothing else has to be
  // restored.
  EXPECT_EQ(e.controls.hitControl(editor::ringCenter.x, editor::ringCenter.y), &e.knobs[kVowelRow]);

  // The robot covers the display: no peaks to drag.
  Editor::showRobot(true);
  // showRobot() changes static state only, so the editor needs a layout to drop the peaks.
  // TearDown puts the robot setting back.
  e.layout();
  EXPECT_FALSE(isListed(e, e.peaksControl));
}

TEST_F(LayoutTest, APressOnAKnobDragsItInFineSteps) {
  Editor& e = *editor;
  const tarn::ui::Point c = Editor::knobCenter(kCutoffRow);
  // Index 0 is Cutoff, the 0 in the calls expected below.
  host.sound[0] = 0.5;
  e.follow();
  e.controls.pointer(tarn::ui::PointerPhase::Press, 0, c.x, c.y, false);
  e.controls.pointer(tarn::ui::PointerPhase::Move, 0, c.x, c.y - 50, false);
  e.controls.pointer(tarn::ui::PointerPhase::Release, 0, c.x, c.y - 50, false);
  e.end();
  // 200 design pixels sweep the whole range.
  EXPECT_EQ(host.take(), (std::vector<std::string>{"beginEdit 0", "edit 0 0.75", "endEdit 0"}));
}

TEST_F(LayoutTest, TheSettingsMenu) {
  Editor& e = *editor;
  e.settingsMenuOpen = true;
  e.layout();
  // The backdrop is first, so it lies under everything else, and the theme button is listed again
  // above it and stays in reach while the menu is open.
  std::vector<std::string> order{"Close theme menu", "Choose theme"};
  // The labels follow the number of themes, but the rects checked below are fixed numbers.
  for (int i = 0; i < Editor::kThemeCount; ++i) order.push_back(Editor::themeName(i));
  for (const char* s : {"Show hints", "Off", "2x", "4x", "About quenz"}) order.push_back(s);
  EXPECT_EQ(labels(e), order);
  EXPECT_TRUE(at(e, e.settingsBackdrop, {0, 0, 706, 830}));
  EXPECT_TRUE(at(e, e.hintsRow, {24, 225, 142, 22}));
  EXPECT_TRUE(at(e, e.oversamplingPills[1], {76, 280, 38, 22}));
  EXPECT_TRUE(at(e, e.aboutRow, {24, 317, 142, 22}));
  EXPECT_TRUE(at(e, e.themeRows[0], Editor::themeOptionBounds(0)));
  // A newer version adds its row; a camera adds its row under it.
  host.version = "9.9";
  host.cameraNow.state = 1;
  e.follow();
  e.layout();
  // The two rows are appended to the same expected list, so this also shows that the rows above
  // them stay as they were.
  order.push_back("Update available");
  order.push_back("Camera");
  EXPECT_EQ(labels(e), order);
  // Directly under About: 317 + 22 = 339. The camera row starts at 370, which leaves a gap of 9
  // below this one.
  EXPECT_TRUE(at(e, e.updateRow, {24, 339, 142, 22}));
  EXPECT_TRUE(at(e, e.cameraRow, {24, 370, 142, 22}));
}

TEST_F(LayoutTest, ADialMenuListsItsChoosableRowsInsideItsBox) {
  Editor& e = *editor;
  // A dial of 0 or more means the menu is open. The rows are filled in by hand here, so the test
  // doesn't depend on what a real dial would offer.
  e.dialMenu.dial = 0;
  e.dialMenu.box = {100, 100, 200, 100};
  // The label goes to the item and to the control, because labels() reads the control's. The rect
  // is the row's full place, before the layout cuts it to the box.
  const auto row = [](int kind, const char* label, bool enabled, float y) {
    Editor::DialMenuRow r;
    r.item.kind = kind;
    r.item.label = label;
    r.item.enabled = enabled;
    r.control.label = label;
    r.rect = {104, y, 192, 22};
    return r;
  };
  // Kinds 0 and 1 can be chosen and are listed when enabled; kinds 3 and 2 are left out even
  // though they are enabled here.
  e.dialMenu.rows.push_back(row(3, "Heading", true, 104));
  e.dialMenu.rows.push_back(row(0, "Entry", true, 124));
  e.dialMenu.rows.push_back(row(2, "", true, 146));
  e.dialMenu.rows.push_back(row(0, "Disabled", false, 155));
  e.dialMenu.rows.push_back(row(1, "Check", true, 177));  // cut at the box's inner bottom, 196
  // Starts at 199, below the inner bottom of 196, so nothing of it is left to list.
  e.dialMenu.rows.push_back(row(0, "Scrolled out", true, 199));
  e.layout();
  EXPECT_EQ(labels(e), (std::vector<std::string>{"Close menu", "Entry", "Check"}));
  // The row would end at 177 + 22 = 199; cut at 196 it keeps 19. Only the listed region shrinks,
  // so a press below the box's inner edge can't choose the row.
  EXPECT_TRUE(at(e, e.dialMenu.rows[4].control, {104, 177, 192, 19}));
}

TEST_F(LayoutTest, ThePresetMenuByTheNumberOfUserPresets) {
  Editor& e = *editor;
  // The menu is centred in 706 and its first column starts 4 inside it: (706 - 360) / 2 + 4 = 177,
  // and (706 - 540) / 2 + 4 = 87. At most 16 user rows show, so the largest first row is n - 16,
  // or 0 for shorter lists: twenty presets scrolled to 9 come back to 4, five scrolled to 12 come
  // back to 0.
  const struct {
    const char* what;
    int n, scroll;
    float left;   // of the first factory column
    int first;    // the first user preset listed
    int shown;    // user rows listed
    float iconX;  // the rename icon's x
  } cases[] = {
      {"none: 360 wide", 0, 0, 177, 0, 0, 0},
      {"five: 540 wide", 5, 0, 87, 0, 5, 576},
      {"exactly 16 need no scroll bar", 16, 0, 87, 0, 16, 576},
      {"twenty: sixteen rows, icons moved for the scroll bar", 20, 0, 87, 0, 16, 568},
      {"twenty scrolled to the end", 20, 4, 87, 4, 16, 568},
      {"scrolled past the end of a list that shrank", 5, 12, 87, 0, 5, 576},
      {"twenty scrolled too far", 20, 9, 87, 4, 16, 568},
      {"all gone while scrolled", 0, 3, 177, 0, 0, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    host.userPresets.clear();
    for (int i = 0; i < c.n; ++i) host.userPresets.push_back("User " + std::to_string(i));
    // Changing the host's list isn't enough; the editor works from the names it reads here.
    e.readUserPresets();
    e.presetMenuOpen = true;
    // Written directly, past any limit that scrolling applies, so that it is the layout which has
    // to bring it into range.
    e.firstPresetRow = c.scroll;
    e.layout();
    EXPECT_EQ(e.firstPresetRow, c.first);
    EXPECT_TRUE(at(e, e.presetMenuBackdrop, {0, 0, 706, 830}));
    EXPECT_TRUE(at(e, e.factoryRows[0], {c.left, 52, 172, 22}));
    // Seventeen factory rows to a column: 0 to 16 in the first, 17 to 33 in the second, 180
    // further right. The last row starts at 52 + 22 * 16 = 404.
    EXPECT_TRUE(at(e, e.factoryRows[16], {c.left, 52 + 22 * 16, 172, 22}));
    EXPECT_TRUE(at(e, e.factoryRows[17], {c.left + 180, 52, 172, 22}));
    EXPECT_TRUE(at(e, e.factoryRows[33], {c.left + 180, 52 + 22 * 16, 172, 22}));
    EXPECT_TRUE(at(e, e.saveAsRow, {c.left, 435, 172, 22}));
    EXPECT_TRUE(at(e, e.importRow, {c.left + 180, 435, 172, 22}));
    EXPECT_FALSE(isListed(e, e.exportRow));
    EXPECT_FALSE(isListed(e, e.undoButtons[0])) << "the main panel is under the menu";
    int rows = 0;
    // Goes over all the presets, not just the visible ones, so a row scrolled out at either end
    // must also be absent.
    for (int i = 0; i < c.n; ++i) {
      const bool shown = isListed(e, e.presetRowButtons[size_t(i)]);
      EXPECT_EQ(shown, i >= c.first && i < c.first + c.shown) << i;
      EXPECT_EQ(isListed(e, e.deleteButtons[size_t(i)]), shown) << i;
      if (!shown) continue;
      // Counts shown rows only, so places don't depend on the scroll: with a first row of 4,
      // preset 4 is at 74 and preset 19 at 74 + 22 * 15 = 404, level with the last factory row.
      const float y = 74 + 22 * float(rows++);
      EXPECT_TRUE(at(e, e.presetRowButtons[size_t(i)], {447, y, 172, 22}));
      EXPECT_TRUE(at(e, e.renameButtons[size_t(i)], {c.iconX, y + 1, 20, 20}));
      EXPECT_TRUE(at(e, e.deleteButtons[size_t(i)], {c.iconX + 22, y + 1, 20, 20}));
    }
    EXPECT_EQ(rows, c.shown);
  }

  // The delete question's answers under the row it asks about, only while that row shows.
  host.userPresets = {"A", "B", "C", "D"};
  e.readUserPresets();
  // Row 2 starts at 74 + 22 * 2 = 118 and ends at 140; the answers follow 2 below it, at 142.
  e.deletingPreset = 2;
  e.layout();
  EXPECT_TRUE(at(e, e.deleteYes, {273, 142, 78, 22}));
  EXPECT_TRUE(at(e, e.deleteNo, {355, 142, 78, 22}));
  // The answers lie over the second factory column, which spans x from 267 to 439, so they must be
  // added after its rows to receive the press.
  EXPECT_EQ(labels(e).back(), "Cancel");
  // Closing the menu forgets the question.
  e.presetMenuOpen = false;
  e.layout();
  // The layout resets it. Left at 2, the question would be back when the menu is next opened,
  // perhaps about another preset.
  EXPECT_EQ(e.deletingPreset, -1);
  EXPECT_FALSE(isListed(e, e.deleteYes));
}

TEST_F(LayoutTest, TheCardBackByTheAssistantsState) {
  Editor& e = *editor;
  e.cardBack = true;
  // About: the backdrop and the close button only.
  e.layout();
  // The first "Close" is the backdrop, the second the button on top of it; the two rects below
  // tell them apart.
  EXPECT_EQ(labels(e), (std::vector<std::string>{"Close", "Close"}));
  EXPECT_TRUE(at(e, e.cardBackdrop, {0, 0, 706, 830}));
  EXPECT_TRUE(at(e, e.cardClose, {496, 196, 26, 26}));

  // Stays set for all the cases, so the first one shows that without an assistant the card falls
  // back to About.
  e.askPanelShown = true;
  // The key page matters only once there is a key: with none, both settings give the same list.
  // Two buttons of 120 with a gap of 12 span 227 to 479, and Generate alone starts at 293; either
  // way the middle is 353, half of 706.
  const struct {
    const char* what;
    int32_t state;
    bool keyPage;
    std::vector<std::string> order;
    float sendX;
    const char* keyLabel;  // null: no key button
  } cases[] = {
      {"no assistant: About", Asked::kUnavailable, false, {"Close", "Close"}, 0, nullptr},
      {"no key",
       Asked::kNoKey,
       false,
       {"Close", "", "Generate", "Get a key", "Close"},
       227,
       "Get a key"},
      {"no key, with the key page left open",
       Asked::kNoKey,
       true,
       {"Close", "", "Generate", "Get a key", "Close"},
       227,
       "Get a key"},
      {"ready", Asked::kReady, false, {"Close", "", "Generate", "API key", "Close"}, 293, nullptr},
      {"ready, key page",
       Asked::kReady,
       true,
       {"Close", "", "Generate", "Forget key", "API key", "Close"},
       227,
       "Forget key"},
      {"asking",
       Asked::kAsking,
       false,
       {"Close", "", "Generate", "API key", "Close"},
       293,
       nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Set before assistant(), whose layout reads it.
    e.askKeyPage = c.keyPage;
    assistant(c.state);
    EXPECT_EQ(labels(e), c.order);
    // About has no panel, no Generate and no key controls, so the checks below don't apply.
    if (c.state == Asked::kUnavailable) continue;
    EXPECT_TRUE(at(e, e.cardPanel, editor::formantCard));
    EXPECT_TRUE(at(e, e.sendButton, {c.sendX, 402, 120, 30}));
    if (c.keyLabel) {
      EXPECT_EQ(e.keyButton.label, c.keyLabel);
      EXPECT_TRUE(at(e, e.keyButton, {359, 402, 120, 30}));
    }
    // Without a key the icon isn't listed, since Get a key is already offered as a button.
    if (c.state != Asked::kNoKey) {
      EXPECT_TRUE(at(e, e.keyIcon, {184, 196, 26, 26}));
    }
  }
  // Below the card back nothing is reached.
  const tarn::ui::Point cutoff = Editor::knobCenter(kCutoffRow);
  // The Cutoff knob is outside the card's panel, so the backdrop takes the press there.
  EXPECT_EQ(e.controls.hitControl(cutoff.x, cutoff.y), &e.cardBackdrop);
}

TEST_F(LayoutTest, TextFieldsOnTopAndClosedWithTheirLayer) {
  Editor& e = *editor;
  // The ask question: the clear button at the field's end, 22 px, and the field stops there.
  e.cardBack = e.askPanelShown = true;
  // The assistant must be ready before the field opens: a layout closes an ask field when the
  // assistant is unavailable, as shown further down.
  assistant(Asked::kReady);
  e.typing = Editor::Typing::AskQuestion;
  e.fieldBox = {200, 298, 306, 28};
  e.field.label = "Field";
  e.layout();
  const Listed all = listed(e);
  ASSERT_GE(all.size(), 2u);
  EXPECT_EQ(all.back().first, "Field") << "on top of everything";
  EXPECT_EQ(all[all.size() - 2].first, "Clear");
  // The box ends at 200 + 306 = 506 and the button at 481 + 22 = 503, 3 inside it. The field keeps
  // 481 - 200 = 281, so a press on the button can't land in the text.
  EXPECT_TRUE(at(e, e.clearButton, {481, 301, 22, 22}));
  EXPECT_TRUE(at(e, e.field, {200, 298, 281, 28}));

  // The card closed: the next layout closes the ask field and its refusal mark.
  e.controls.focus(&e.field);
  // Set by hand, as if an entry had been refused, to show that closing the field clears the mark
  // too.
  e.fieldError = true;
  e.cardBack = false;
  e.layout();
  EXPECT_EQ(e.typing, Editor::Typing::None);
  EXPECT_FALSE(e.fieldError);
  // Focus must go with the field; otherwise keys would still be sent to a control that is no
  // longer listed.
  EXPECT_EQ(e.controls.focused, nullptr);
  EXPECT_FALSE(isListed(e, e.field));

  // The assistant gone while its panel shows: the same.
  e.cardBack = true;
  e.typing = Editor::Typing::AskKey;
  // The card is open and askPanelShown is still set, so the assistant's state alone closes the
  // field.
  assistant(Asked::kUnavailable);
  EXPECT_EQ(e.typing, Editor::Typing::None);

  // A rename field goes with the preset menu; a value field stays over the main panel.
  e.cardBack = false;
  e.typing = Editor::Typing::Rename;
  // Stands for a paste that hasn't arrived. If it outlived the field, its text could end up in
  // whichever field is opened next.
  e.clipboardToken = std::make_shared<int>(1);
  e.layout();
  EXPECT_EQ(e.typing, Editor::Typing::None);
  EXPECT_FALSE(e.clipboardToken) << "a pending paste is dropped";
  e.typing = Editor::Typing::Value;
  e.fieldBox = {50, 300, 80, 22};
  e.layout();
  EXPECT_EQ(e.typing, Editor::Typing::Value);
  // The full box of 80 this time: unlike the ask question, a value field gives up no room to a
  // clear button.
  EXPECT_TRUE(at(e, e.field, {50, 300, 80, 22}));
  EXPECT_EQ(labels(e).back(), "Field");
}

}  // namespace
}  // namespace editor_test
