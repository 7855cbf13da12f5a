// The controls of the editor window: each one's kind, label, accessible name, range and handlers,
// set up once by the constructor. Handlers capture the editor (and an index where a control is one
// of a row); they change the sound only through the edit gesture or the controller, and ask for a
// repaint or a new layout through the editor's flags.
//
// Three kinds are made by factories: the dials (knobs over a parameter's whole range), the two
// modulation wire sources and the 34 modulation-depth handles. The editor draws every control
// itself, so all are `custom`.
#include <algorithm>
#include <cmath>

#include "editor/editor.h"
#include "editor/theme/layout.h"
#include "engine/params.h"
#include "sound/factory_presets.h"

#ifndef QUENZ_DOWNLOAD_PAGE
#error "QUENZ_DOWNLOAD_PAGE is set by the build"
#endif
#ifndef QUENZ_ASK_KEY_PAGE
#error "QUENZ_ASK_KEY_PAGE is set by the build"
#endif

namespace editor {

namespace {

using namespace formant::params;
using tarn::ui::Control;
using tarn::ui::ControlKind;

// The product's download page and the assistant vendor's page where API keys are made.
constexpr char kDownloadPage[] = QUENZ_DOWNLOAD_PAGE;
constexpr char kAskKeyPage[] = QUENZ_ASK_KEY_PAGE;

constexpr int kBypass = kParamIndices[Bypass];
constexpr int kLfoRate = kParamIndices[LfoRate];
// The build stops if one of these four parameters moves in kParams: Mix must stay at 16, LfoRate
// at 17, EnvRelease at 29 and Bypass at 41.
static_assert(kBypass == 41 && kLfoRate == 17 && kParamIndices[Mix] == 16 &&
              kParamIndices[EnvRelease] == 29);

// A fresh control drawn by the editor.
Control made(ControlKind kind, std::string label, std::string name = {}) {
  Control c;
  c.kind = kind;
  c.label = std::move(label);
  c.name = std::move(name);
  c.custom = true;
  return c;
}
Control button(std::string label, std::string name = {}) {
  return made(ControlKind::Button, std::move(label), std::move(name));
}

// What follows a Formant card row's name in its accessible name.
const char* formantSuffix(int row) {
  switch (row) {
    case kVowelRow:
      return ": drag round the vowels";
    case kFormant1Row:
    case kFormant2Row:
    case kFormant3Row:
      return ": drag along the slider";
    default:  // the arcs
      return ": drag along its arc";
  }
}

}  // namespace

void Editor::setUpControls() {
  setUpSettingsControls();
  setUpAskControls();
  setUpLayerControls();
  setUpPresetControls();
  setUpHeaderButtons();
  // Has to run before setUpFormantAndRepeatRows. This stage makes a dial of every knob row, and
  // the later one replaces the Formant and Repeat rows with buttons; in the other order those rows
  // would end up as dials.
  setUpDials();
  setUpCardControls();
  setUpFormantAndRepeatRows();
  setUpModulationControls();
}

// ---- The factories ------------------------------------------------------------------------------

std::function<void()> Editor::toggleOf(int p) {
  // Reads the mirror at the moment of the press, so the switch flips whatever value is current: 1
  // goes to 0, 0 goes to 1. With no gesture open on p, set() sends begin, edit and end by itself,
  // which makes the flip a single undo step.
  return [this, p] { set(p, values[size_t(p)] >= 0.5 ? 0.0 : 1.0); };
}

// A dial runs from 0 to 1 whatever its parameter's range is, and its onChange converts back to
// parameter units. The handler keeps a reference to c and finds the parameter by c's address, so c
// has to stay where it is for as long as the handler can run.
void Editor::makeDial(Control& c, int p, const char* name) {
  const ParamDef& def = kParams[size_t(p)];
  c = made(ControlKind::Knob, name);
  c.min = 0;
  c.max = 1;
  // One step moves a stepped parameter by one whole value: a range of 0 to 5 gives 1/5 = 0.2.
  // Other parameters take 2000 steps over their range.
  c.step = def.stepped ? float(1.0 / (def.max - def.min)) : 0.0005f;
  // The press opens the gesture, so the edits of a drag share it. The release does nothing here:
  // the gesture stays open until end() runs, either called directly or through begin() or a set()
  // of another parameter.
  c.onPress = [this, p](Point, bool pressed) {
    if (pressed) begin(p);
  };
  c.onChange = [this, &c] {
    const int p = dialParam(c);
    if (p < 0) return;
    const ParamDef& d = kParams[size_t(p)];
    // Control value to parameter units: with a range of 0 to 5, 0.5 gives 2.5, which rounds to 3
    // if the parameter is stepped. The rounding also removes float error, as 0.6 held in a float
    // comes out slightly above 3.
    double v = d.min + double(c.value) * (d.max - d.min);
    if (d.stepped) v = std::round(v);
    set(p, v);
  };
}

// Source is 0 for the LFO and 1 for the envelope, the same numbering attach() uses. A press closes
// the open edit gesture, notes the source and starts the wire at the pointer; the release pins it
// at the point where the pointer is then. A release with no wire under way, when wireSource is
// negative, only repaints.
void Editor::makeWireSource(Control& c, int source, const char* label, const char* name) {
  c = button(label, name);
  c.onPress = [this, source](Point p, bool pressed) {
    if (pressed) {
      end();
      wireSource = source;
      wireEnd = p;
      layWire();
    } else if (wireSource >= 0) {
      wireEnd = p;
      pinWire();
    }
    repaint = true;
  };
}

// The index d is used on kParams unchecked, so it must be a valid one. As with the dials, the
// handlers hold a reference to c and look the depth up by its address, so the handle must not
// move.
void Editor::makeDepthHandle(Control& c, int d) {
  const ParamDef& def = kParams[size_t(d)];
  c = made(ControlKind::Knob, def.name);
  // Unlike a dial, a handle carries the depth in the parameter's own units, so its value goes to
  // set() without conversion. The step is 1/200 of the range: 0.01 for a depth from -1 to 1.
  c.min = float(def.min);
  c.max = float(def.max);
  c.step = (c.max - c.min) / 200;
  c.onPress = [this, &c](Point, bool pressed) {
    if (!pressed) return;
    const int d = handleDepth(c);
    if (d < 0) return;
    begin(d);
    // Remembers what was pressed and where, with pressMoved cleared. The gesture is already open
    // at this point, but no value has been sent.
    pressedDepth = d;
    pressedHandle = &c;
    pressMoved = false;
    pressPoint = pointerAt;
  };
  // Value changes are dropped until pressMoved is true, so pressing a handle without moving it
  // leaves the depth as it was.
  c.onChange = [this, &c] {
    const int d = handleDepth(c);
    if (pressMoved && d >= 0) set(d, c.value);
  };
}

// ---- The stages ---------------------------------------------------------------------------------

void Editor::setUpSettingsControls() {
  settingsButton = button("Choose theme");
  settingsButton.onChange = [this] {
    // Closes an edit gesture that is still open, so that it doesn't stay open on the controller
    // while the menu is used.
    end();
    settingsMenuOpen = !settingsMenuOpen;
    repaint = true;
  };
  settingsBackdrop = button("Close theme menu");
  settingsBackdrop.onChange = [this] {
    settingsMenuOpen = false;
    repaint = true;
  };
  for (int i = 0; i < kThemeCount; ++i) {
    themeRows[size_t(i)] = button(kBuiltInThemes[size_t(i)].name);
    themeRows[size_t(i)].onChange = [this, i] { chooseTheme(i); };
  }
  aboutRow = button("About quenz");
  aboutRow.onChange = [this] {
    settingsMenuOpen = false;
    askPanelShown = false;
    cardBack = true;
    repaint = true;
    relayout = true;
  };
  updateRow = button("Update available");
  updateRow.onChange = [this] {
    controller.openLink(kDownloadPage);
    settingsMenuOpen = false;
    repaint = true;
    relayout = true;
  };
  hintsRow = button("Show hints");
  hintsRow.onChange = [this] {
    // hintsShown() is asked again after the switch, so the controller is told the new state and
    // not the old one.
    showHints(!hintsShown());
    controller.hintsChosen(hintsShown());
    repaint = true;
  };
  cameraRow = button("Camera");
  cameraRow.onChange = [this] {
    controller.cameraChosen(cameraState.state == 1);  // off: turn it on; otherwise off
    follow();
    repaint = true;
  };
}

void Editor::setUpAskControls() {
  askButton = button("Prompt to preset");
  askButton.onChange = [this] { openAskPanel(); };
  sendButton = button("Generate");
  // One button with two jobs: while a request runs it stops the request, otherwise it submits the
  // question or key being typed. When neither field is being typed in, it does nothing.
  sendButton.onChange = [this] {
    if (asked.state == EditorController::Asked::kAsking) {
      controller.stopAsking();
      followAsked(false);
    } else if (typing == Typing::AskQuestion || typing == Typing::AskKey) {
      finishTyping(true);
    }
  };
  keyIcon = button("API key");
  // Switches the field between the question and the key. It is ignored while there is no key yet,
  // and while a request runs.
  keyIcon.onChange = [this] {
    if (asked.state == EditorController::Asked::kNoKey ||
        asked.state == EditorController::Asked::kAsking)
      return;
    if (askKeyPage) {
      askKeyPage = false;
      startTyping(Typing::AskQuestion, askFieldBox(), savedQuestion);
    } else {
      // Keeps the unfinished question before the field is reused for the key; pressing the icon
      // again starts the question field with this text. If something else was being typed, the
      // question saved earlier stays.
      if (typing == Typing::AskQuestion) savedQuestion = field.text;
      askKeyPage = true;
      startTyping(Typing::AskKey, askFieldBox(), "");
    }
    repaint = true;
  };
  clearButton = button("Clear");
  clearButton.onChange = [this] {
    if (typing != Typing::AskQuestion || field.text.empty()) return;
    controls.focus(&field);
    // Anchor at 0 and caret at the end select the whole text, 0 to 8 for an eight-letter question,
    // so inserting an empty string clears it. The insert call names no field, which is why the
    // focus is set first.
    field.anchor = 0;
    field.caret = field.text.size();
    clipboardToken.reset();
    controls.insert("");
    caretBlinkStart = kUnset;  // the caret shows again at once
    fieldEdited = true;
    fieldError = false;
    repaint = true;
  };
  keyButton = button("Get a key");
  keyButton.onChange = [this] {
    // Without a key the button opens the page where keys are made. With one, and on the key page,
    // it hands the controller an empty key instead; if the controller refuses, the panel stays as
    // it is. During a request it does nothing.
    if (asked.state == EditorController::Asked::kNoKey) {
      controller.openLink(kAskKeyPage);
    } else if (asked.state != EditorController::Asked::kAsking && askKeyPage) {
      if (!controller.keepAskKey("")) return;
      askKeyPage = false;
      followAsked(false);
      startTyping(Typing::AskKey, askFieldBox(), "");
    }
  };
  for (int i = 0; i < 4; ++i) {
    chips[size_t(i)] = button("");
    chips[size_t(i)].onChange = [this, i] { takeAskSuggestion(i); };
    askChips[size_t(i)] = -1;
  }
}

void Editor::setUpLayerControls() {
  dialMenuBackdrop = button("Close menu");
  dialMenuBackdrop.onChange = [this] {
    dialMenu.dial = -1;
    dialMenu.highlighted = -1;
    repaint = true;
    relayout = true;
  };
  cardBackdrop = button("Close");
  cardBackdrop.onChange = [this] { closeCardBack(); };
  cardClose = button("Close");
  // Copies the handler, so this line has to come after the backdrop's handler is set.
  cardClose.onChange = cardBackdrop.onChange;
  cardPanel = button("");
}

void Editor::setUpPresetControls() {
  presetBox = button("Choose preset");
  presetBox.onChange = [this] {
    end();
    follow();
    if (!presetMenuOpen) {
      // The user's presets are read again at each opening, so the menu doesn't rely on the list
      // from an earlier one.
      readUserPresets();
      presetMenuOpen = true;
    } else {
      presetMenuOpen = false;
    }
    repaint = true;
  };
  presetMenuBackdrop = button("Close preset menu");
  presetMenuBackdrop.onChange = [this] {
    presetMenuOpen = false;
    repaint = true;
  };
  for (int i = 0; i < int(factoryRows.size()); ++i) {
    factoryRows[size_t(i)] = button(formant::presets::kPresets[size_t(i)].name);
    factoryRows[size_t(i)].onChange = [this, i] {
      // The open gesture ends before the preset is loaded, so a drag's undo step is closed off and
      // doesn't take in the load. follow() comes after the load for the opposite reason: it has to
      // see the new sound.
      end();
      presetMenuOpen = false;
      factoryPosition = i;
      controller.loadPreset(i);
      follow();
      repaint = true;
    };
  }
  presetArrows[0] = button("Previous preset");
  presetArrows[0].onChange = [this] { stepPreset(-1); };
  presetArrows[1] = button("Next preset");
  presetArrows[1].onChange = [this] { stepPreset(+1); };
  loadButton = button("Load preset");
  loadButton.onChange = [this] {
    end();
    presetMenuOpen = false;
    repaint = true;
    controller.loadPresetFile();
  };
  saveButton = button("Save preset");
  saveButton.onChange = [this] {
    end();
    follow();
    presetMenuOpen = false;
    repaint = true;
    // Over its own file when it can; the save panel otherwise, or when that write failed.
    if (controller.canSaveInPlace() && controller.savePresetInPlace())
      follow();
    else
      controller.savePresetFile(savedName());
  };
  deleteYes = button("Delete");
  deleteYes.onChange = [this] {
    // The list may have changed since the question opened: only a row that still names a preset.
    if (deletingPreset < 0 || size_t(deletingPreset) >= presetNames.size()) return;
    // The row number is turned into a name before deletingPreset is reset and the list is read
    // again, since after either of those the number no longer stands for this preset.
    controller.deleteUserPreset(presetNames[size_t(deletingPreset)]);
    deletingPreset = -1;
    repaint = true;
    relayout = true;
    readUserPresets();
    follow();
  };
  deleteNo = button("Cancel");
  deleteNo.onChange = [this] {
    deletingPreset = -1;
    repaint = true;
    relayout = true;
  };
  saveAsRow = button("Save As");
  // Goes straight to the save panel, where Save first tries to write over the preset's own file.
  saveAsRow.onChange = [this] {
    end();
    follow();
    presetMenuOpen = false;
    repaint = true;
    controller.savePresetFile(savedName());
  };
  importRow = button("Import");
  importRow.onChange = [this] {
    end();
    presetMenuOpen = false;
    repaint = true;
    controller.importPresetFile();
  };
  // Never laid out (see the declaration of exportRow in editor.h).
  exportRow = button("Export");
  exportRow.onChange = [this] {
    end();
    follow();
    presetMenuOpen = false;
    repaint = true;
    controller.exportPresetFile(savedName());
  };
}

void Editor::setUpHeaderButtons() {
  bypassButton = button("Bypass");
  bypassButton.onChange = toggleOf(kBypass);

  for (int i = 0; i < 2; ++i) {
    undoButtons[size_t(i)] = button(i == 0 ? "Undo" : "Redo");
    // Index 0 is undo and 1 is redo, so i == 1 is the redo flag undoStep() takes.
    undoButtons[size_t(i)].onChange = [this, i] { undoStep(i == 1); };
  }
  // The whole-sound dice: never laid out (see its declaration in editor.h).
  randomizeButton = button("Randomize");
  randomizeButton.onChange = [this] { randomize(formant::presets::Dice(0)); };
}

void Editor::setUpDials() {
  // The Formant card's rows and Repeat's sliders are made again by setUpFormantAndRepeatRows.
  for (int row = 0; row < kKnobRows; ++row) {
    const int p = kKnobParam[size_t(row)];
    makeDial(knobs[size_t(row)], p, kParams[size_t(p)].name);
  }
  makeDial(lfoRate, kLfoRate, kParams[size_t(kLfoRate)].name);
  makeDial(mixKnob, kParamIndices[Mix], kParams[size_t(kParamIndices[Mix])].name);
  makeDial(envRelease, kParamIndices[EnvRelease], kParams[size_t(kParamIndices[EnvRelease])].name);
}

void Editor::setUpCardControls() {
  lfoRateArrows[0] = button("Slower LFO");
  lfoRateArrows[1] = button("Faster LFO");
  for (int i = 0; i < 2; ++i) {
    lfoRateArrows[size_t(i)].onChange = [this, i] {
      const double rate = std::round(values[size_t(kLfoRate)]);
      // The range is checked before the cast because converting NaN or a value too large for int
      // is undefined. NaN fails the first comparison and becomes 0; anything above 5 becomes 5.
      const int r = rate >= 0 ? (rate <= 5 ? int(rate) : 5) : 0;  // NaN to 0
      const int n = std::clamp(r + (i == 0 ? -1 : 1), 0, 5);
      // At the ends nothing is sent: Faster at 5 gives 6, clamped back to 5, so no edit reaches
      // the undo history. Slower at 3 sends 2.
      if (n != r) set(kLfoRate, n);
    };
  }
  randomizeRepeatButton = button("Randomize Repeat");
  randomizeRepeatButton.onChange = [this] { randomize(formant::presets::Dice(1)); };
  repeatSwitch = button("Repeat");
  repeatSwitch.onChange = toggleOf(kParamIndices[Repeat]);
  repeatReverse = button("Repeat Reverse");
  repeatReverse.onChange = toggleOf(kParamIndices[RepeatReverse]);
  for (int i = 0; i < 2; ++i) {
    pitchModePills[size_t(i)] = button(kRepeatPitchModeNames[size_t(i)],
                                       std::string("Repeat ") + kRepeatPitchModeNames[size_t(i)]);
    // The pill's index is itself the value sent, so the names must stand in the order of the
    // parameter's values. The rate, filter mode and oversampling pills below follow the same rule.
    pitchModePills[size_t(i)].onChange = [this, i] { set(kParamIndices[RepeatPitchMode], i); };
  }
  stripControl = button("Repeat sections");
  // The drag areas use onPress because it passes the pointer's position, which onChange doesn't,
  // and they pass on the release as well as the press.
  stripControl.onPress = [this](Point p, bool pressed) { dragRepeatStrip(p, pressed); };
  laneControl = button("Vowel steps");
  laneControl.onPress = [this](Point p, bool pressed) { dragVowelSteps(p, pressed); };
  octaveKnobs = button("Vowel step octaves");
  octaveKnobs.onPress = [this](Point p, bool pressed) { dragStepKnob(p, pressed); };
  glideControl = button("Vowel Glide");
  glideControl.onPress = [this](Point p, bool pressed) { dragVowelGlide(p, pressed); };
  repeatTriplet = button("Repeat Triplet");
  repeatTriplet.onChange = toggleOf(kParamIndices[RepeatTriplet]);
  filterBypass = button("Filter Bypass");
  filterBypass.onChange = toggleOf(kParamIndices[FilterBypass]);
  filterBite = button("Filter Bite");
  filterBite.onChange = toggleOf(kParamIndices[FilterBite]);
  subSwitch = button("Sub");
  subSwitch.onChange = toggleOf(kParamIndices[Sub]);
  stepsBypass = button("Vowel Steps Bypass");
  stepsBypass.onChange = toggleOf(kParamIndices[VowelStepsBypass]);
  formantBypass = button("Formant Bypass");
  formantBypass.onChange = toggleOf(kParamIndices[FormantBypass]);
  reductionMeter = button("Gain reduction");  // a hover region and a name, nothing to press
  outputFader = button("Output Level");
  outputFader.onPress = [this](Point p, bool pressed) { dragOutputFader(p, pressed); };
  limiterSwitch = button("Limiter");
  limiterSwitch.onChange = toggleOf(kParamIndices[Limiter]);
  for (int i = 0; i < int(ratePills.size()); ++i) {
    ratePills[size_t(i)] =
        button(kRateNames[size_t(i)], std::string("Repeat every ") + kRateNames[size_t(i)]);
    ratePills[size_t(i)].onChange = [this, i] { set(kParamIndices[RepeatRate], i); };
  }
  for (int i = 0; i < int(modePills.size()); ++i) {
    modePills[size_t(i)] =
        button(kFilterModeNames[size_t(i)], std::string("Filter ") + kFilterModeNames[size_t(i)]);
    modePills[size_t(i)].onChange = [this, i] { set(kParamIndices[FilterMode], i); };
  }
  for (int i = 0; i < int(oversamplingPills.size()); ++i) {
    oversamplingPills[size_t(i)] =
        button(kOversamplingNames[size_t(i)],
               std::string("Oversampling ") + kOversamplingNames[size_t(i)]);
    oversamplingPills[size_t(i)].onChange = [this, i] { set(kParamIndices[Oversampling], i); };
  }
}

void Editor::setUpFormantAndRepeatRows() {
  // The Formant card's rows: whichever of them a press lands on, the part of the card under the
  // pointer decides (the ring, an arc, or nothing between them), and the drag keeps it.
  for (int row = kFormantMixRow; row <= kFormantShiftRow; ++row) {
    const char* name = kParams[size_t(kKnobParam[size_t(row)])].name;
    knobs[size_t(row)] = button(name, std::string(name) + formantSuffix(row));
    knobs[size_t(row)].onPress = [this](Point p, bool pressed) {
      if (pressed) pressedFormantPart = formantPartAt(p);
      // The release goes to the part chosen at the press, even if the pointer has since left it,
      // so the drag method that saw the start also sees the end. The row that took the press plays
      // no part, and a negative value, a press between the parts, is ignored.
      const int part = pressedFormantPart;
      if (part == kVowelRow)
        dragVowel(p, pressed);
      else if (part >= 0)
        dragSlider(part, p, pressed);
    };
  }
  // Repeat's sliders.
  for (int row = kRepeatPitchRow; row <= kRepeatMixRow; ++row) {
    const char* name = kParams[size_t(kKnobParam[size_t(row)])].name;
    knobs[size_t(row)] = button(name, std::string(name) + ": drag along the slider");
    // Here the row is captured, unlike in the Formant card: the slider that was pressed is the one
    // dragged.
    knobs[size_t(row)].onPress = [this, row](Point p, bool pressed) {
      dragSlider(row, p, pressed);
    };
  }
  peaksControl =
      button("Formant peaks", "Formant peaks: drag one across for its frequency, up or down");
  peaksControl.onPress = [this](Point p, bool pressed) { dragNode(p, pressed); };
}

void Editor::setUpModulationControls() {
  makeWireSource(lfoWireSource, 0, "LFO", "LFO: drag onto a control");
  makeWireSource(envWireSource, 1, "Env", "Envelope: drag onto a control");
  for (int row = 0; row < kTargetRows; ++row) {
    // Two handles per knob row, one for each source; with 17 rows that makes the 34 depth handles.
    makeDepthHandle(lfoHandles[size_t(row)], lfoIndex(row));
    makeDepthHandle(envHandles[size_t(row)], envIndex(row));
  }
}

// Finds the parameter by comparing addresses, so a copy of a dial isn't recognised and gives -1.
// The Formant and Repeat rows are found too, although they are buttons by now, because they still
// sit in knobs.
int Editor::dialParam(const Control& c) const {
  for (int row = 0; row < kKnobRows; ++row)
    if (&c == &knobs[size_t(row)]) return kKnobParam[size_t(row)];
  if (&c == &lfoRate) return kLfoRate;
  if (&c == &mixKnob) return kParamIndices[Mix];
  if (&c == &envRelease) return kParamIndices[EnvRelease];
  return -1;
}

// The counterpart of dialParam for the depth handles: the address gives both the row and the
// source. The handle lfoHandles[3] gives lfoIndex(3), envHandles[3] gives envIndex(3), and any
// other control gives -1, which the handlers treat as nothing to edit.
int Editor::handleDepth(const Control& c) const {
  for (int row = 0; row < kTargetRows; ++row) {
    if (&c == &lfoHandles[size_t(row)]) return lfoIndex(row);
    if (&c == &envHandles[size_t(row)]) return envIndex(row);
  }
  return -1;
}

}  // namespace editor
