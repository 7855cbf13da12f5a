// The editor's controls as the constructor sets them up (kind, label, accessible name, range and
// step, drawn by the editor) and what their handlers ask of the controller, read from the fake's
// call log.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "engine/params.h"
#include "sound/factory_presets.h"
#include "tests/editor/fake_controller.h"

namespace editor_test {
namespace {

using editor::Editor;
using namespace editor::knob_rows;
using formant::params::kParamIndices;
using formant::params::kParams;
using tarn::ui::Control;
using tarn::ui::ControlKind;
using Calls = std::vector<std::string>;
namespace params = formant::params;

// Turns a parameter id into its position in kParams. The fake's call log and its sound array count
// by the same position, so the result serves both as an array index and as the number in an
// expected "edit N" line.
int index(params::ParamId id) { return kParamIndices[id]; }

// Builds one table of expectations, first the controls that exist once, then the arrays of rows,
// pills, dials and depths, and checks the whole table in a single loop at the end. A new control
// is covered as soon as it has a row here.
TEST(EditorControls, KindsLabelsNamesAndRanges) {
  FakeController host;
  auto editor = makeEditor(host);
  Editor& e = *editor;
  constexpr auto kButton = ControlKind::Button, kKnob = ControlKind::Knob;
  struct Row {
    // Used just for the failure trace, together with the label. It need not be unique: all theme
    // rows share one.
    std::string what;
    // Points into the editor made above, which therefore has to outlive the table.
    const Control* c;
    ControlKind kind;
    // The name is compared as it stands, so an empty one here means that the control carries no
    // accessible name besides its label, not that the check is skipped.
    std::string label, name;
    float min = 0, max = 100, step = 1;  // a button keeps the defaults
  };
  std::vector<Row> rows{
      {"bypass", &e.bypassButton, kButton, "Bypass", ""},
      {"settings", &e.settingsButton, kButton, "Choose theme", ""},
      {"settings backdrop", &e.settingsBackdrop, kButton, "Close theme menu", ""},
      {"about", &e.aboutRow, kButton, "About quenz", ""},
      {"ask", &e.askButton, kButton, "Prompt to preset", ""},
      {"send", &e.sendButton, kButton, "Generate", ""},
      {"key icon", &e.keyIcon, kButton, "API key", ""},
      {"clear", &e.clearButton, kButton, "Clear", ""},
      {"key button", &e.keyButton, kButton, "Get a key", ""},
      {"update", &e.updateRow, kButton, "Update available", ""},
      {"dial menu backdrop", &e.dialMenuBackdrop, kButton, "Close menu", ""},
      {"card backdrop", &e.cardBackdrop, kButton, "Close", ""},
      {"card close", &e.cardClose, kButton, "Close", ""},
      {"card panel", &e.cardPanel, kButton, "", ""},
      {"hints", &e.hintsRow, kButton, "Show hints", ""},
      {"camera", &e.cameraRow, kButton, "Camera", ""},
      {"preset box", &e.presetBox, kButton, "Choose preset", ""},
      {"preset backdrop", &e.presetMenuBackdrop, kButton, "Close preset menu", ""},
      {"previous", &e.presetArrows[0], kButton, "Previous preset", ""},
      {"next", &e.presetArrows[1], kButton, "Next preset", ""},
      {"load", &e.loadButton, kButton, "Load preset", ""},
      {"save", &e.saveButton, kButton, "Save preset", ""},
      {"undo", &e.undoButtons[0], kButton, "Undo", ""},
      {"redo", &e.undoButtons[1], kButton, "Redo", ""},
      {"randomize", &e.randomizeButton, kButton, "Randomize", ""},
      {"randomize repeat", &e.randomizeRepeatButton, kButton, "Randomize Repeat", ""},
      {"delete", &e.deleteYes, kButton, "Delete", ""},
      {"cancel", &e.deleteNo, kButton, "Cancel", ""},
      {"save as", &e.saveAsRow, kButton, "Save As", ""},
      {"import", &e.importRow, kButton, "Import", ""},
      {"export", &e.exportRow, kButton, "Export", ""},
      {"slower", &e.lfoRateArrows[0], kButton, "Slower LFO", ""},
      {"faster", &e.lfoRateArrows[1], kButton, "Faster LFO", ""},
      {"repeat", &e.repeatSwitch, kButton, "Repeat", ""},
      {"reverse", &e.repeatReverse, kButton, "Repeat Reverse", ""},
      {"tape", &e.pitchModePills[0], kButton, "Tape", "Repeat Tape"},
      {"stretch", &e.pitchModePills[1], kButton, "Stretch", "Repeat Stretch"},
      {"strip", &e.stripControl, kButton, "Repeat sections", ""},
      {"lane", &e.laneControl, kButton, "Vowel steps", ""},
      {"octaves", &e.octaveKnobs, kButton, "Vowel step octaves", ""},
      {"glide", &e.glideControl, kButton, "Vowel Glide", ""},
      {"triplet", &e.repeatTriplet, kButton, "Repeat Triplet", ""},
      {"filter bypass", &e.filterBypass, kButton, "Filter Bypass", ""},
      {"bite", &e.filterBite, kButton, "Filter Bite", ""},
      {"sub", &e.subSwitch, kButton, "Sub", ""},
      {"steps bypass", &e.stepsBypass, kButton, "Vowel Steps Bypass", ""},
      {"formant bypass", &e.formantBypass, kButton, "Formant Bypass", ""},
      {"meter", &e.reductionMeter, kButton, "Gain reduction", ""},
      {"fader", &e.outputFader, kButton, "Output Level", ""},
      {"limiter", &e.limiterSwitch, kButton, "Limiter", ""},
      {"peaks", &e.peaksControl, kButton, "Formant peaks",
       "Formant peaks: drag one across for its frequency, up or down"},
      {"LFO wire", &e.lfoWireSource, kButton, "LFO", "LFO: drag onto a control"},
      {"envelope wire", &e.envWireSource, kButton, "Env", "Envelope: drag onto a control"},
      {"LFO Rate", &e.lfoRate, kKnob, "LFO Rate", "", 0, 1, 0.2f},
      {"Mix", &e.mixKnob, kKnob, "Mix", "", 0, 1, 0.0005f},
      {"Env Release", &e.envRelease, kKnob, "Env Release", "", 0, 1, 0.0005f},
  };
  // Ties position to theme: row i must be labelled with theme i, because the row's handler is
  // later expected to choose the theme with its own number.
  for (int i = 0; i < Editor::kThemeCount; ++i)
    rows.push_back({"theme row", &e.themeRows[size_t(i)], kButton, Editor::themeName(i), ""});
  // The four chips are expected without any text, since here the editor is fresh from its
  // constructor.
  for (int i = 0; i < 4; ++i) rows.push_back({"chip", &e.chips[size_t(i)], kButton, "", ""});
  // The length comes from the editor's array and the names from the factory table, so a row that
  // is out of step with its preset shows up as a wrong label.
  for (size_t i = 0; i < e.factoryRows.size(); ++i)
    rows.push_back(
        {"factory row", &e.factoryRows[i], kButton, formant::presets::kPresets[i].name, ""});
  // The pill shows the bare rate, which says little when read alone, so the accessible name puts
  // "Repeat every" in front of it. The filter and oversampling pills below follow the same
  // pattern.
  for (size_t i = 0; i < 5; ++i)
    rows.push_back({"rate pill", &e.ratePills[i], kButton, params::kRateNames[i],
                    std::string("Repeat every ") + params::kRateNames[i]});
  // One loop serves two unrelated groups only because both have three pills. If either grows, its
  // new pills go unchecked until the loop is split.
  for (size_t i = 0; i < 3; ++i) {
    rows.push_back({"mode pill", &e.modePills[i], kButton, params::kFilterModeNames[i],
                    std::string("Filter ") + params::kFilterModeNames[i]});
    rows.push_back({"oversampling pill", &e.oversamplingPills[i], kButton,
                    params::kOversamplingNames[i],
                    std::string("Oversampling ") + params::kOversamplingNames[i]});
  }
  // The knob rows: dials on the Filter and Output cards, buttons named for their drag elsewhere.
  const char* suffixes[Editor::kKnobRows] = {nullptr,
                                             nullptr,
                                             nullptr,
                                             ": drag along its arc",
                                             ": drag round the vowels",
                                             ": drag along the slider",
                                             ": drag along the slider",
                                             ": drag along the slider",
                                             ": drag along its arc",
                                             ": drag along its arc",
                                             ": drag along its arc",
                                             ": drag along the slider",
                                             ": drag along the slider",
                                             ": drag along the slider",
                                             ": drag along the slider",
                                             ": drag along the slider",
                                             ": drag along the slider",
                                             nullptr};
  // A null suffix marks a row that is a dial: rows 0 to 2 and 17. Rows 3 to 16 have a suffix and
  // are expected to be buttons. Were kKnobRows to grow without a new entry above, the language
  // would fill the gap with null and the new row would be expected to be a dial.
  for (int row = 0; row < Editor::kKnobRows; ++row) {
    // The label has to be the parameter's own name, looked up through kKnobParam, so renaming a
    // parameter changes both sides of the comparison together.
    const std::string name = kParams[size_t(Editor::kKnobParam[size_t(row)])].name;
    const Control* c = &e.knobs[size_t(row)];
    if (suffixes[row])
      rows.push_back({"row " + std::to_string(row), c, kButton, name, name + suffixes[row]});
    else
      rows.push_back({"row " + std::to_string(row), c, kKnob, name, "", 0, 1, 0.0005f});
  }
  // Each target row has two depth handles. The envelope's may be negative and so spans -1 to 1,
  // the LFO's 0 to 1. Their steps differ to match: 1 / 0.005 and 2 / 0.01 both give 200 steps over
  // the full range.
  for (int row = 0; row < Editor::kTargetRows; ++row) {
    const auto& lfo = kParams[size_t(Editor::lfoIndex(row))];
    const auto& env = kParams[size_t(Editor::envIndex(row))];
    rows.push_back({"LFO depth", &e.lfoHandles[size_t(row)], kKnob, lfo.name, "", 0, 1, 0.005f});
    rows.push_back({"Env depth", &e.envHandles[size_t(row)], kKnob, env.name, "", -1, 1, 0.01f});
  }
  // The loop above takes its expected labels from the parameter table, so a wrong index function
  // could agree with itself. These two spelled-out names pin the row numbering to real parameters.
  EXPECT_EQ(e.lfoHandles[kCutoffRow].label, "Cutoff LFO");
  EXPECT_EQ(e.envHandles[kRepeatMixRow].label, "Repeat Mix Env");
  for (const Row& row : rows) {
    // Every row fails on the same source lines, so the trace is what tells which control is meant.
    SCOPED_TRACE(row.what + " \"" + row.label + "\"");
    EXPECT_EQ(row.c->kind, row.kind);
    EXPECT_EQ(row.c->label, row.label);
    EXPECT_EQ(row.c->name, row.name);
    EXPECT_TRUE(row.c->custom) << "the editor draws it";
    EXPECT_FALSE(row.c->disabled);
    // The limits are compared exactly because they are whole numbers. The step is a fraction such
    // as 0.0005 and is compared with a tolerance of a few float units.
    EXPECT_EQ(row.c->min, row.min);
    EXPECT_EQ(row.c->max, row.max);
    EXPECT_FLOAT_EQ(row.c->step, row.step);
    // Compared as two booleans, so a missing handler and a surplus one both fail. Drags are mostly
    // recognised by ": drag" in the accessible name, which also covers the peaks and both wire
    // sources. The five labels listed are buttons that start a drag without saying so in their
    // name. "Gain reduction" matches nothing and must have no press handler.
    EXPECT_EQ(bool(row.c->onPress),
              row.kind == kKnob || row.c->name.find(": drag") != std::string::npos ||
                  row.label == "Repeat sections" || row.label == "Vowel steps" ||
                  row.label == "Vowel step octaves" || row.label == "Vowel Glide" ||
                  row.label == "Output Level")
        << "a press handler where a press starts a drag";
  }
  // No handler where there is nothing to do; the rebuilt Formant rows take no keyboard activation.
  EXPECT_FALSE(e.cardPanel.onChange);
  // The meter only displays, so activating it must not reach any code.
  EXPECT_FALSE(e.reductionMeter.onChange);
  // The range is the rows that have a suffix in the table above. The dials at 0 to 2 and 17 are
  // left out because they do send their value through onChange.
  for (int row = 3; row <= 16; ++row) EXPECT_FALSE(e.knobs[size_t(row)].onChange) << row;
}

// A handler case: the state it starts from, what it does, and what the controller is asked.
struct Case {
  // Shown in the trace when the case fails.
  const char* what;
  // May be null when the starting state of a new editor will do. Whatever it makes the editor ask
  // of the controller is not counted, because the log is emptied after it.
  std::function<void(FakeController&, Editor&)> prepare;
  // Only the calls made in here are compared. It may also hold expectations of its own about the
  // editor's state.
  std::function<void(Editor&)> act;
  // The complete log in order, not a subset: an extra call fails the case, and an empty list says
  // that the controller must not be asked for anything.
  Calls calls;
};

// Gives every case a new controller and a new editor, so that open gestures, menus and presets
// cannot leak from one to the next. The theme and the hints switch are static in Editor and do
// carry over; cases that change them depend on their order.
void run(const std::vector<Case>& cases) {
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Declared before the editor so that it is destroyed after it, as the editor calls into it.
    FakeController host;
    auto editor = makeEditor(host);
    if (c.prepare) c.prepare(host, *editor);
    // The preparation changes the controller behind the editor's back, so following comes after it
    // and before the act. Otherwise the handlers could work from the state the editor was built
    // with.
    editor->follow();
    editor->followAsked(false);
    // Taking the log also clears it. Done at the last moment before the act, it drops the calls
    // made by construction, preparation and following.
    host.take();
    c.act(*editor);
    EXPECT_EQ(host.take(), c.calls);
  }
}

// A click has no drag around it, so its handler has to open the gesture, send one value and close
// the gesture again. A pill sends its own position as the value, a switch the opposite of its
// present state.
TEST(EditorControls, SwitchesPillsAndArrowsEditThroughOneShotGestures) {
  // The preparations capture these by reference, which holds because the cases run before this
  // function returns.
  const int bypass = index(params::Bypass), rate = index(params::LfoRate);
  // The three log lines of one complete click. For parameter 5 and value "1" they are "beginEdit
  // 5", "edit 5 1" and "endEdit 5".
  const auto oneShot = [](int p, const char* value) {
    return Calls{"beginEdit " + std::to_string(p), "edit " + std::to_string(p) + " " + value,
                 "endEdit " + std::to_string(p)};
  };
  // The arrows work on whole rates from 0 to 5. From 2.6 the rate is first rounded to 3 and then
  // raised to 4; cutting off the fraction would give 3 instead. At either end no gesture is opened
  // at all, so not even an empty begin and end pair is logged.
  std::vector<Case> cases{
      {"Bypass off turns on", nullptr, [](Editor& e) { e.bypassButton.onChange(); },
       oneShot(bypass, "1")},
      {"a switch at exactly 0.5 counts as on",
       [&](FakeController& h, Editor&) { h.sound[size_t(bypass)] = 0.5; },
       [](Editor& e) { e.bypassButton.onChange(); }, oneShot(bypass, "0")},
      {"Limiter on (its default) turns off", nullptr, [](Editor& e) { e.limiterSwitch.onChange(); },
       oneShot(index(params::Limiter), "0")},
      {"Repeat Rate pill 3", nullptr, [](Editor& e) { e.ratePills[3].onChange(); },
       oneShot(index(params::RepeatRate), "3")},
      {"Filter Mode pill 2", nullptr, [](Editor& e) { e.modePills[2].onChange(); },
       oneShot(index(params::FilterMode), "2")},
      {"Oversampling pill 1", nullptr, [](Editor& e) { e.oversamplingPills[1].onChange(); },
       oneShot(index(params::Oversampling), "1")},
      {"Stretch", nullptr, [](Editor& e) { e.pitchModePills[1].onChange(); },
       oneShot(index(params::RepeatPitchMode), "1")},
      {"Slower LFO at 0 edits nothing",
       [&](FakeController& h, Editor&) { h.sound[size_t(rate)] = 0; },
       [](Editor& e) { e.lfoRateArrows[0].onChange(); },
       {}},
      {"Faster LFO at 5 edits nothing",
       [&](FakeController& h, Editor&) { h.sound[size_t(rate)] = 5; },
       [](Editor& e) { e.lfoRateArrows[1].onChange(); },
       {}},
      {"Faster LFO from 2.6 counts from 3",
       [&](FakeController& h, Editor&) { h.sound[size_t(rate)] = 2.6; },
       [](Editor& e) { e.lfoRateArrows[1].onChange(); }, oneShot(rate, "4")},
  };
  // Every other switch toggles its own parameter.
  const struct {
    // A pointer to member rather than to a control, because the editor it will be applied to is
    // only created when the case runs.
    Control Editor::*control;
    params::ParamId id;
  } switches[] = {
      {&Editor::repeatSwitch, params::Repeat},
      {&Editor::repeatReverse, params::RepeatReverse},
      {&Editor::repeatTriplet, params::RepeatTriplet},
      {&Editor::filterBypass, params::FilterBypass},
      {&Editor::filterBite, params::FilterBite},
      {&Editor::subSwitch, params::Sub},
      {&Editor::stepsBypass, params::VowelStepsBypass},
      {&Editor::formantBypass, params::FormantBypass},
  };
  // Each expects "1", so all eight have to be off in the fake's starting sound. A switch that is
  // on by default, such as the limiter, needs a case of its own with "0".
  for (const auto& s : switches)
    cases.push_back({kParams[size_t(index(s.id))].name, nullptr,
                     [control = s.control](Editor& e) { (e.*control).onChange(); },
                     oneShot(index(s.id), "1")});
  run(cases);
}

// Separates the two halves of a drag: the press opens the gesture and onChange sends values into
// it. Cases that never end the gesture expect no endEdit, which shows that the handlers themselves
// leave it open.
TEST(EditorControls, DialsAndDepthHandlesOpenTheirGestureOnThePress) {
  const int cutoffLfo = Editor::lfoIndex(kCutoffRow), rate = index(params::LfoRate);
  run({
      {"a dial pressed and released without moving: a gesture and no value",
       nullptr,
       [](Editor& e) {
         // The second argument is true for the press and false for a move while held. The move
         // alone sends nothing, even though the point differs, since values travel only through
         // onChange.
         e.knobs[kCutoffRow].onPress({91, 302}, true);
         e.knobs[kCutoffRow].onPress({91, 310}, false);
         e.end();
       },
       {"beginEdit 0", "endEdit 0"}},
      {"a dial moved: each change within the gesture",
       nullptr,
       [](Editor& e) {
         e.knobs[kResonanceRow].onPress({65, 395}, true);
         // Set by hand in place of a real drag, which would change the value and then call the
         // handler.
         e.knobs[kResonanceRow].value = 0.25f;
         e.knobs[kResonanceRow].onChange();
         e.knobs[kResonanceRow].onChange();  // the same value again is not sent
       },
       {"beginEdit 1", "edit 1 0.25"}},
      {"the LFO Rate dial sends whole steps",
       nullptr,
       [](Editor& e) {
         e.lfoRate.onPress({}, true);
         e.lfoRate.value = 0.8f;  // 4, the step nearest 0.8 x 5
         e.lfoRate.onChange();
       },
       {"beginEdit 17", "edit 17 4"}},
      {"pressing a dial ends the gesture of another",
       nullptr,
       [](Editor& e) {
         // Opened on another parameter so that the press has something to end. The old endEdit has
         // to come before the new beginEdit: gestures follow one another and never overlap.
         e.begin(2);
         e.knobs[kCeilingRow].onPress({641, 395}, true);
       },
       {"beginEdit 2", "endEdit 2", "beginEdit 15"}},
      {"a depth pressed without a drag sets nothing",
       nullptr,
       [](Editor& e) {
         // The press opens the gesture, but the value that follows is dropped because pressMoved
         // is still false. A small slip during a click therefore cannot change a depth.
         e.lfoHandles[kCutoffRow].onPress({}, true);
         e.lfoHandles[kCutoffRow].value = 0.3f;
         e.lfoHandles[kCutoffRow].onChange();
       },
       {"beginEdit " + std::to_string(cutoffLfo)}},
      {"a depth pressed and dragged sets every change",
       nullptr,
       [](Editor& e) {
         // The handler is called directly, without a pointer event, so the pointer's position is
         // set to the same point by hand.
         e.pointerAt = {80, 330};
         e.lfoHandles[kCutoffRow].onPress({80, 330}, true);
         // The press notes the parameter, the handle and the point where it began, which is what a
         // later move is measured from.
         EXPECT_EQ(e.pressedDepth, Editor::lfoIndex(kCutoffRow));
         EXPECT_EQ(e.pressedHandle, &e.lfoHandles[kCutoffRow]);
         EXPECT_EQ(e.pressPoint.y, 330);
         e.pressMoved = true;  // what the pointer handler does past 3 design pixels
         e.lfoHandles[kCutoffRow].value = 0.5f;
         e.lfoHandles[kCutoffRow].onChange();
       },
       {"beginEdit " + std::to_string(cutoffLfo), "edit " + std::to_string(cutoffLfo) + " 0.5"}},
      {"the rate dial's value 0 is the slowest rate",
       nullptr,
       [rate](Editor& e) {
         // No press comes first here, so onChange has to wrap the value in a gesture of its own:
         // three calls, where the pressed dial above logs a begin and an edit.
         e.lfoRate.value = 0;
         e.lfoRate.onChange();
         // The editor's own copy already holds the new value, although nothing has followed the
         // controller since.
         EXPECT_EQ(e.values[size_t(rate)], 0);
       },
       {"beginEdit 17", "edit 17 0", "endEdit 17"}},
  });
}

// Calls the press handlers directly, in sequence on one editor, so each step starts from the state
// the one before it left.
TEST(EditorControls, TheFormantCardAndTheWireSources) {
  FakeController host;
  auto editor = makeEditor(host);
  Editor& e = *editor;
  // The theme is static and shared by all editors, so its number is kept to be set again at the
  // end.
  const int theme = Editor::currentTheme();
  Editor::useTheme(0);
  // Whichever row is pressed, the part under the pointer decides, and the drag keeps it.
  const tarn::ui::Point centre = editor::ringCenter;
  // A point straight above the ring's centre, 3 beyond its outer radius.
  const tarn::ui::Point gap{centre.x, centre.y - (editor::kRingOuter + 3)};
  ASSERT_EQ(Editor::formantPartAt(gap), -1);
  // The row pressed is Formant Q, yet the point lies on no part, so the row must not be taken
  // instead.
  e.knobs[kFormantQRow].onPress(gap, true);
  EXPECT_EQ(e.pressedFormantPart, -1) << "between the ring and the arcs: nothing starts";
  // The centre does belong to a part, as the next press shows, but a held pointer moving onto it
  // must not start that part.
  e.knobs[kFormantQRow].onPress(centre, false);
  EXPECT_EQ(e.pressedFormantPart, -1) << "a move keeps the press's part";
  // Pressed through the Mix row but on the ring, so the vowel is what gets dragged. It opens
  // gesture 27.
  e.knobs[kFormantMixRow].onPress(centre, true);
  EXPECT_EQ(e.pressedFormantPart, kVowelRow);
  // One arc radius straight up from the centre lies on the Shift arc. This press ends gesture 27
  // before it opens 44.
  e.knobs[kFormantShiftRow].onPress({centre.x, centre.y - editor::kArcRadius}, true);
  EXPECT_EQ(e.pressedFormantPart, kFormantShiftRow);
  // The ring's and the arc's drags open their gestures; inside the ring nothing is set yet.
  EXPECT_EQ(host.take(), (Calls{"beginEdit 27", "endEdit 27", "beginEdit 44"}));

  // A wire source ends the open gesture and picks its wire up at the pointer.
  e.begin(0);
  // Discards what opening the gesture logged, so that the next look at the log shows the wire's
  // own effect alone.
  host.take();
  e.pointerAt = {400, 600};
  e.envWireSource.onPress(e.pointerAt, true);
  EXPECT_EQ(host.take(), Calls{"endEdit 0"});
  // Source 1 is the envelope; the LFO is 0.
  EXPECT_EQ(e.wireSource, 1);
  EXPECT_TRUE(e.wire.laid);
  // The curve has its first point at the socket and point 23 at the pointer.
  EXPECT_EQ(e.wire.curve[0].x, Editor::envSourceCenter().x);
  EXPECT_EQ(e.wire.curve[23].y, 600);
  // A move carries the end; the curve follows through the wire's middle point.
  e.pointerAt = {300, 650};
  // Cleared so that finding it set below can only come from the move.
  e.repaint = false;
  e.envWireSource.onPress(e.pointerAt, false);
  EXPECT_EQ(e.wireEnd.x, 300);
  EXPECT_EQ(e.wire.curve[23].x, 300);
  EXPECT_EQ(e.wire.curve[23].y, 650);
  EXPECT_TRUE(e.repaint);
  Editor::useTheme(theme);
}

// Each preset action is checked by what it asks of the controller, and where a menu is involved,
// also by the state in which it leaves the editor.
TEST(EditorControls, PresetHistoryAndMenuHandlers) {
  run({
      {"a factory row loads its preset",
       nullptr,
       [](Editor& e) {
         // Opened by hand so that the check for a closed menu means something.
         e.presetMenuOpen = true;
         e.factoryRows[9].onChange();
         EXPECT_FALSE(e.presetMenuOpen);
         // The position moves within the same call, without waiting for the controller to report
         // the new preset.
         EXPECT_EQ(e.factoryPosition, 9);
       },
       {"loadPreset 9"}},
      {"save without a file of its own asks for one",
       nullptr,
       [](Editor& e) { e.saveButton.onChange(); },
       {"savePresetFile Init"}},
      {"save in place",
       [](FakeController& h, Editor&) { h.saveInPlace = h.savesInPlace = true; },
       [](Editor& e) { e.saveButton.onChange(); },
       {"savePresetInPlace"}},
      {"save in place that fails falls back to the panel",
       [](FakeController& h, Editor&) { h.saveInPlace = true; },
       [](Editor& e) { e.saveButton.onChange(); },
       {"savePresetInPlace", "savePresetFile Init"}},
      {"save ends the gesture first",
       nullptr,
       [](Editor& e) {
         // Leaves a gesture open on purpose: it has to be closed before the save is asked for.
         e.begin(0);
         e.saveAsRow.onChange();
       },
       {"beginEdit 0", "endEdit 0", "savePresetFile Init"}},
      {"load, import, export",
       nullptr,
       [](Editor& e) {
         // Only the export passes a name on; load and import are asked for without one.
         e.loadButton.onChange();
         e.importRow.onChange();
         e.exportRow.onChange();
       },
       {"loadPresetFile", "importPresetFile", "exportPresetFile Init"}},
      {"undo with nothing to undo",
       nullptr,
       [](Editor& e) { e.undoButtons[0].onChange(); },
       {"undo"}},
      {"redo that did something follows",
       [](FakeController& h, Editor&) { h.redoes = true; },
       [](Editor& e) {
         // Redo reports through the fake that it changed something, and only a cleared flag can
         // show that the editor reacted.
         e.repaint = false;
         e.undoButtons[1].onChange();
         EXPECT_TRUE(e.repaint);
       },
       {"redo"}},
      {"the dice",
       nullptr,
       [](Editor& e) {
         // The argument tells the two dice apart: 1 for the Repeat one, 0 for the general one.
         e.randomizeRepeatButton.onChange();
         e.randomizeButton.onChange();
       },
       {"randomize 1", "randomize 0"}},
      {"the preset box reads the user presets and opens the menu",
       [](FakeController& h, Editor&) {
         h.userPresets = {"Alpha", "Beta"};
       },
       [](Editor& e) {
         // The same button opens and closes the menu. Opening reads the names and writes them into
         // the row, rename and delete buttons, all by the same position; the fake logs nothing for
         // the read.
         e.presetBox.onChange();
         EXPECT_TRUE(e.presetMenuOpen);
         EXPECT_EQ(e.presetNames, (std::vector<std::string>{"Alpha", "Beta"}));
         EXPECT_EQ(e.presetRowButtons[1].label, "Beta");
         EXPECT_EQ(e.renameButtons[0].label, "Rename Alpha");
         EXPECT_EQ(e.deleteButtons[1].label, "Delete Beta");
         e.presetBox.onChange();
         EXPECT_FALSE(e.presetMenuOpen);
       },
       {}},
      {"a user row loads its preset",
       [](FakeController& h, Editor&) { h.userPresets = {"Alpha"}; },
       [](Editor& e) {
         // Fills the rows without opening the menu. The row then loads by name, not by number.
         e.readUserPresets();
         e.presetRowButtons[0].onChange();
       },
       {"loadUserPreset Alpha"}},
      {"delete asks for the preset of its row",
       [](FakeController& h, Editor&) {
         h.userPresets = {"Alpha", "Beta"};
       },
       [](Editor& e) {
         e.readUserPresets();
         // Deleting takes two steps. The row's button only remembers position 1, and nothing is
         // asked of the controller until the confirmation, which sends the name and resets the
         // position to -1.
         e.deleteButtons[1].onChange();
         EXPECT_EQ(e.deletingPreset, 1);
         e.deleteYes.onChange();
         EXPECT_EQ(e.deletingPreset, -1);
       },
       {"deleteUserPreset Beta"}},
      {"a stale delete row does nothing",
       [](FakeController& h, Editor&) {
         h.userPresets = {"Alpha", "Beta"};
       },
       [](Editor& e) {
         e.readUserPresets();
         // With two presets the valid positions are 0 and 1, so 2 is just past the end, as when
         // the list shrinks while the question is open. Confirming must neither ask for a deletion
         // nor clear the question; only Cancel does.
         e.deletingPreset = 2;
         e.deleteYes.onChange();
         EXPECT_EQ(e.deletingPreset, 2);
         e.deleteNo.onChange();
         EXPECT_EQ(e.deletingPreset, -1);
       },
       {}},
  });
}

TEST(EditorControls, SettingsCardAndAskHandlers) {
  // Kept for two uses: the expected log lines below are worked out from them, and they are set
  // again after the cases have changed the static settings.
  const int theme = Editor::currentTheme();
  const bool hints = Editor::hintsShown();
  using Asked = editor::EditorController::Asked;
  // All expected strings are built before the first case runs. The theme and hints cases therefore
  // hold only while no earlier case has changed the setting they start from; keep the first theme
  // case ahead of the one that sets theme 1.
  run({
      {"a theme row chooses another theme",
       nullptr,
       [](Editor& e) {
         e.settingsMenuOpen = true;
         // Picks a theme that is surely not the current one: 2 if the current is 1, otherwise 1.
         // The expected name repeats the same choice.
         e.themeRows[size_t(Editor::currentTheme() == 1 ? 2 : 1)].onChange();
         EXPECT_FALSE(e.settingsMenuOpen);
       },
       {std::string("themeChosen ") + Editor::themeName(theme == 1 ? 2 : 1)}},
      {"the current theme's row closes the menu and tells the theme in use",
       [](FakeController&, Editor&) { Editor::useTheme(1); },
       [](Editor& e) { e.themeRows[1].onChange(); },
       {std::string("themeChosen ") + Editor::themeName(1)}},
      {"the hints row flips the switch",
       nullptr,
       [](Editor& e) { e.hintsRow.onChange(); },
       {std::string("hintsChosen ") + (hints ? "0" : "1")}},
      {"the camera row turns an idle camera on",
       [](FakeController& h, Editor&) { h.cameraNow.state = 1; },
       [](Editor& e) { e.cameraRow.onChange(); },
       {"cameraChosen 1"}},
      {"the camera row turns a running camera off",
       [](FakeController& h, Editor&) { h.cameraNow.state = 3; },
       [](Editor& e) { e.cameraRow.onChange(); },
       {"cameraChosen 0"}},
      {"the update row opens the download page",
       nullptr,
       [](Editor& e) {
         e.settingsMenuOpen = true;
         e.updateRow.onChange();
         EXPECT_FALSE(e.settingsMenuOpen);
         EXPECT_TRUE(e.relayout);
       },
       {"openLink https://www.reravezadav.com/quenz"}},
      {"About turns the card to its back",
       nullptr,
       [](Editor& e) {
         // Both are set first, because turning to the back has to close the menu and also put away
         // the ask panel, which shares the card.
         e.settingsMenuOpen = e.askPanelShown = true;
         e.aboutRow.onChange();
         EXPECT_TRUE(e.cardBack);
         EXPECT_FALSE(e.askPanelShown);
         EXPECT_FALSE(e.settingsMenuOpen);
       },
       {}},
      {"the card's close button holds a copy of the backdrop's handler",
       nullptr,
       [](Editor& e) {
         e.cardBack = true;
         // With the backdrop's handler emptied, the card can only close if the button owns a copy.
         // It also means that replacing the backdrop's handler later leaves the button with the
         // old one.
         e.cardBackdrop.onChange = nullptr;
         e.cardClose.onChange();
         EXPECT_FALSE(e.cardBack);
       },
       {}},
      {"the key button without a key opens the key page",
       [](FakeController& h, Editor&) { h.assistant.state = Asked::kNoKey; },
       [](Editor& e) { e.keyButton.onChange(); },
       {"openLink " QUENZ_ASK_KEY_PAGE}},
      {"the key button on the key page forgets the key",
       [](FakeController& h, Editor&) { h.assistant.state = Asked::kReady; },
       [](Editor& e) {
         e.askKeyPage = true;
         e.keyButton.onChange();
         EXPECT_FALSE(e.askKeyPage);
       },
       {"keepAskKey "}},
      {"a key that cannot be forgotten keeps the key page",
       [](FakeController& h, Editor&) {
         h.assistant.state = Asked::kReady;
         // Makes the fake refuse the change. The request is still logged, but the page has to stay
         // open so that the failure does not look like success.
         h.keepsKey = false;
       },
       [](Editor& e) {
         e.askKeyPage = true;
         e.keyButton.onChange();
         EXPECT_TRUE(e.askKeyPage);
       },
       {"keepAskKey "}},
      {"the key button with the key page closed does nothing",
       [](FakeController& h, Editor&) { h.assistant.state = Asked::kReady; },
       [](Editor& e) { e.keyButton.onChange(); },
       {}},
      {"stop while asking",
       [](FakeController& h, Editor&) { h.assistant.state = Asked::kAsking; },
       [](Editor& e) { e.sendButton.onChange(); },
       {"stopAsking"}},
      {"the key icon flips the key page, not without a key",
       [](FakeController& h, Editor&) { h.assistant.state = Asked::kNoKey; },
       [](Editor& e) {
         e.keyIcon.onChange();
         EXPECT_FALSE(e.askKeyPage);
         // Changes the editor's own copy, since the controller is not followed again in the middle
         // of a case.
         e.asked.state = Asked::kReady;
         e.keyIcon.onChange();
         EXPECT_TRUE(e.askKeyPage);
         e.keyIcon.onChange();
         EXPECT_FALSE(e.askKeyPage);
       },
       {}},
      {"the dial menu's backdrop closes it",
       nullptr,
       [](Editor& e) {
         // Any values other than -1 would do: -1 is what both fields hold when no menu is open and
         // nothing is highlighted.
         e.dialMenu.dial = 3;
         e.dialMenu.highlighted = 1;
         e.dialMenuBackdrop.onChange();
         EXPECT_EQ(e.dialMenu.dial, -1);
         EXPECT_EQ(e.dialMenu.highlighted, -1);
         EXPECT_TRUE(e.relayout);
       },
       {}},
  });
  // The handlers above really switched the static theme and hints, which tests running later in
  // the same program would otherwise inherit.
  Editor::useTheme(theme);
  Editor::showHints(hints);
}

}  // namespace
}  // namespace editor_test
