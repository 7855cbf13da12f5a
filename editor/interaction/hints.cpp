// The hint line: what is under the pointer and how to use it, while hints are on.
#include <algorithm>
#include <array>
#include <cmath>
#include <string>
#include <utility>

#include "editor/editor.h"
#include "editor/editor_internal.h"
#include "engine/params.h"

namespace editor {

namespace {

namespace params = formant::params;

// Knob rows 0-17, then the filter mode pills and the Repeat pitch mode pills.
constexpr std::array<const char*, 23> kKnobHints{"Cutoff: filter frequency",
                                                 "Resonance: boost at the cutoff",
                                                 "Drive: saturation",
                                                 "Mix: vowel amount",
                                                 "Vowel: A, E, I, O, U",
                                                 "Peak 1: low formant",
                                                 "Peak 2: mid formant",
                                                 "Peak 3: high formant",
                                                 "Q: peak width",
                                                 "Gain: peak level",
                                                 "Shift: moves all peaks",
                                                 "Pitch: repeat pitch",
                                                 "Size: slice length",
                                                 "Repeats: plays per slice",
                                                 "Decay: fade per repeat",
                                                 "Chance: odds of a slice",
                                                 "Mix: repeat amount",
                                                 "Ceiling: limiter maximum",
                                                 "LP: lowpass",
                                                 "HP: highpass",
                                                 "BP: bandpass",
                                                 "Tape: pitch changes speed",
                                                 "Stretch: pitch keeps length"};

// The two escapes are the UTF-8 bytes of a middle dot. The space after them is needed: a hex
// escape takes in every hex digit that follows, so a "D" right behind it would become part of the
// number.
constexpr const char* kDialKeys =
    "Shift: fine \xC2\xB7 Double-click: reset \xC2\xB7 Right-click: type";
constexpr const char* kRingKeys =
    "Press a letter \xC2\xB7 Double-click: reset \xC2\xB7 Right-click: type";
constexpr const char* kNodeKeys =
    "Drag: frequency, gain \xC2\xB7 Wheel: Q \xC2\xB7 Double-click: reset";

}  // namespace

// Replaces the current note at once and resets noteUntil, so the time set for an earlier note does
// not apply to this one. A note with an empty title is not shown, because currentHint tests the
// title.
void Editor::showNote(Hint shown) {
  note = std::move(shown);
  noteUntil = kUnset;
  repaint = true;
}

// The first matching test wins, so the order is the priority: open layer, note, wire, size grip,
// press, then the control under the pointer. Controls are recognised by address, comparing the hit
// pointer with the editor's own members. An empty Hint means there is nothing to show.
Editor::Hint Editor::currentHint() const {
  if (layerOpen()) return {};
  // Tested before hintsShown, so a note appears even when hints are switched off. An open layer
  // still hides it.
  if (!note.title.empty()) return note;
  if (!hintsShown()) return {};
  // While a wire is being dragged, the hint names its source, whatever control lies below the
  // pointer.
  if (wireSource >= 0) return {wireSource == 0 ? "LFO" : "Envelope", "Drop on a control"};
  if (gripDragging || gripHovered) return {"Size", "Double-click: 100%"};
  // Holds the hint of the pressed control, so the line does not change when a drag passes over
  // other controls.
  if (pressing) return pressHint;
  // The pointer counts as absent only when both coordinates are negative; with just one negative,
  // the hit test still decides.
  if (pointerAt.x < 0 && pointerAt.y < 0) return {};
  const Control* c = controls.hitControl(pointerAt.x, pointerAt.y);
  if (c == nullptr) return {};

  // One control covers all the peaks, so the node under the pointer picks the text. Between nodes
  // there is no hint.
  if (c == &peaksControl) {
    const int node = nodeAt(pointerAt);
    if (node < 0) return {};
    return {kKnobHints[size_t(peakRow(node))], kNodeKeys};
  }
  if (formantControl(c)) {
    const int part = formantPartAt(pointerAt);
    // part is used as an index into kKnobHints, so anything outside the table's 23 entries ends
    // here with no hint.
    if (part < 0 || part >= int(kKnobHints.size())) return {};
    return {kKnobHints[size_t(part)], part == kVowelRow ? kRingKeys : kDialKeys};
  }
  // A hit in knobs is not enough; the row must also belong to one of these groups. For other rows
  // the search goes on with the tests below.
  for (int row = 0; row < kKnobRows; ++row)
    if (c == &knobs[size_t(row)] &&
        (isFilterRow(row) || isRepeatSliderRow(row) || row == kCeilingRow))
      return {kKnobHints[size_t(row)], kDialKeys};
  for (int row = 0; row < kTargetRows; ++row) {
    // The name comes from the parameter table by way of kKnobParam, so a handle is always called
    // what its target is called. It is a std::string because two plain C strings cannot be joined
    // with +.
    const std::string name = params::kParams[size_t(kKnobParam[size_t(row)])].name;
    if (c == &lfoHandles[size_t(row)]) return {"LFO depth on " + name, "Click: remove"};
    if (c == &envHandles[size_t(row)]) return {"Envelope depth on " + name, "Click: remove"};
  }

  if (c == &mixKnob) return {"Mix: dry/wet", kDialKeys};
  if (c == &outputFader) return {"Output Level", kDialKeys};
  if (c == &glideControl) return {"Glide: each step's vowel slides in", kDialKeys};
  if (c == &laneControl)
    return {"Vowel steps: a vowel per 1/16", "Drag up or down; click to clear"};
  if (c == &octaveKnobs) {
    // The knobs share one control, so a hit between two steps has to be filtered out here.
    if (stepKnobAt(pointerAt) < 0) return {};
    return {"Octave: the step's formants up or down",
            "Drag up or down \xC2\xB7 Double-click: reset"};
  }
  if (c == &reductionMeter) return {"Gain reduction", ""};
  if (c == &lfoRate)
    return {"LFO rate: cycles per beat", "Double-click: reset \xC2\xB7 Right-click: type"};
  if (c == &envRelease) return {"Release: envelope fall time", kDialKeys};
  if (c == &lfoWireSource) return {"LFO: saw on the beat", "Drag onto a control"};
  if (c == &envWireSource) return {"Envelope: follows the input", "Drag onto a control"};
  if (c == &lfoRateArrows[0]) return {"Slower LFO", ""};
  if (c == &lfoRateArrows[1]) return {"Faster LFO", ""};
  if (c == &presetArrows[0]) return {"Previous preset", ""};
  if (c == &presetArrows[1]) return {"Next preset", ""};
  // The mode texts follow the 18 knob rows, so pill 0 reads entry 18, LP, and pill 2 reads entry
  // 20, BP. The order of modePills has to match the table.
  for (size_t i = 0; i < modePills.size(); ++i)
    if (c == &modePills[i]) return {kKnobHints[18 + i], ""};
  for (const Control& pill : ratePills)
    if (c == &pill) return {"Rate: slice grid", ""};
  // These continue after the three filter modes: pill 0 is entry 21, Tape, and pill 1 is entry 22,
  // Stretch. Adding a row or mode to the table shifts this offset and the one above.
  for (size_t i = 0; i < pitchModePills.size(); ++i)
    if (c == &pitchModePills[i]) return {kKnobHints[21 + i], ""};
  // The title stays the same and only the second text depends on canUndo: the shortcut if there is
  // a step to undo, otherwise the reason nothing will happen.
  if (c == &undoButtons[0]) return {"Undo", canUndo ? "Cmd-Z" : "Nothing to undo"};
  if (c == &undoButtons[1]) return {"Redo", canRedo ? "Shift-Cmd-Z" : "Nothing to redo"};
  if (c == &randomizeButton) return {"Randomize", "Undo to go back"};
  if (c == &randomizeRepeatButton) return {"Randomize Repeat", "Undo to go back"};
  if (c == &settingsButton) {
    const double o = values[size_t(params::kParamIndices[params::Oversampling])];
    // NaN is caught first because converting it to int is undefined; it reads as choice 0. Other
    // values go to the nearest choice, so 1.4 gives 1, and the clamp keeps the index within the
    // names.
    const int k = std::isnan(o) ? 0 : std::clamp(int(std::round(o)), 0, 2);
    return {"Settings", std::string("Oversampling ") + params::kOversamplingNames[size_t(k)]};
  }
  if (c == &repeatTriplet) return {"Triplet", ""};
  if (c == &repeatReverse) return {"Reverse", ""};
  if (c == &stripControl) return {"Section on/off", ""};
  if (c == &repeatSwitch) return {"Repeat on/off", ""};
  if (c == &filterBypass) return {"Filter on/off", ""};
  if (c == &filterBite) return {"Bite: Drive overdrives", ""};
  if (c == &subSwitch) return {"Sub: lows pass untouched", ""};
  if (c == &formantBypass) return {"Formant on/off", ""};
  if (c == &stepsBypass) return {"Sequencer on/off", ""};
  if (c == &limiterSwitch) return {"Limiter on/off", ""};
  if (c == &bypassButton) return {"Bypass", ""};
  if (c == &presetBox) return {"Presets", ""};
  if (c == &askButton) return {"Prompt to preset", ""};
  if (c == &keyIcon) return {"API key", ""};
  if (c == &loadButton) return {"Load preset file", ""};
  // Offers to save over a preset only if saving is possible and a user preset is current; if
  // either is missing, the text speaks of a file.
  if (c == &saveButton)
    return {canSave && !currentUserPreset.empty() ? "Save over " + currentUserPreset
                                                  : std::string("Save preset file"),
            ""};
  // A control with no text of its own ends here and leaves the line empty.
  return {};
}

}  // namespace editor
