// The operations of the editor's input handlers, in their least form: what the shell itself needs
// of them now. Those that do nothing here come with the pointer, keyboard, menu, text field and
// ask bar handling.
#include <algorithm>
#include <cmath>
#include <random>
#include <utility>

#include "editor/editor.h"
#include "engine/params.h"
#include "plugin/sound/factory_presets.h"

namespace editor {

// Nothing is used yet: the native view hands every key, wheel and right click on to the host.
bool Editor::pointer(int, float, float, unsigned) { return false; }
bool Editor::doubleClick(float, float) { return false; }
bool Editor::contextClick(float, float, int, int) { return false; }
bool Editor::wheel(float, float, float, unsigned) { return false; }
bool Editor::key(tarn::ui::Key, bool, unsigned) { return false; }
bool Editor::text(std::string_view) { return false; }
void Editor::leave() {}
void Editor::blur() {}

void Editor::chooseTheme(int index) {
  // The menu closes even when the index is out of range or already current; the controller hears
  // only of a real change. The repaint below is needed in both cases.
  settingsMenuOpen = false;
  if (index >= 0 && index < kThemeCount && index != currentTheme()) {
    useTheme(index);
    controller.themeChosen(themeName(index));
  }
  repaint = true;
}

void Editor::chooseHints(bool on) {
  showHints(on);
  controller.hintsChosen(on);
}

void Editor::openAskPanel() {}

void Editor::followAsked(bool checkKey, bool) {
  EditorController::Asked now = controller.asked(checkKey);
  if (now == asked) return;
  // Kept before the move overwrites it: the tests below look for the change from one state to
  // another, not for the state alone.
  const int32_t before = asked.state;
  asked = std::move(now);
  if (before != EditorController::Asked::kAsking &&
      asked.state == EditorController::Asked::kAsking) {
    // A request started: its notes come in a fresh order, from the first.
    for (int i = 0; i < 10; ++i) askNoteOrder[size_t(i)] = i;
    // A Fisher-Yates shuffle: place i takes one of the entries from i to 9, so every order is
    // equally likely. Nine rounds do, since the last place has no choice left.
    for (int i = 0; i < 9; ++i) {
      const int j = std::uniform_int_distribution<int>(0, 9 - i)(random);
      if (j != 0) std::swap(askNoteOrder[size_t(i)], askNoteOrder[size_t(i + j)]);
    }
    askNoteIndex = 0;
    askStartedAt = kUnset;
    outcomeDismissed = false;
  }
  // The header's ask button comes or goes with the assistant.
  if ((before == EditorController::Asked::kUnavailable) !=
      (asked.state == EditorController::Asked::kUnavailable))
    relayout = true;
  repaint = true;
  // A key that was forgotten meanwhile has to be entered before asking again.
  if (cardBack && askPanelShown && asked.state == EditorController::Asked::kNoKey &&
      typing == Typing::AskQuestion) {
    // The question is put by before the field turns to the key, because both kinds of typing use
    // the one field.
    savedQuestion = field.text;
    startTyping(Typing::AskKey, askFieldBox(), "");
  }
}
void Editor::pickAskSuggestions() {}
void Editor::takeAskSuggestion(int) {}
void Editor::startTyping(Typing, Rect, const std::string&) {}
void Editor::finishTyping(bool) {}
void Editor::closeCardBack() {
  // The text has to be read before dropField. Only a question is kept; a half-typed key is not.
  if (typing == Typing::AskQuestion) savedQuestion = field.text;
  if (typing == Typing::AskQuestion || typing == Typing::AskKey) dropField();
  cardBack = false;
  repaint = true;
  relayout = true;
}

void Editor::readUserPresets() {
  presetNames = controller.userPresetNames();
  const size_t n = presetNames.size();
  // Three lists in step with presetNames, one control each per preset. Their callbacks hold the
  // index and look the name up when called, so each checks or stores i rather than relying on the
  // name it was made with.
  presetRowButtons.assign(n, {});
  renameButtons.assign(n, {});
  deleteButtons.assign(n, {});
  for (size_t i = 0; i < n; ++i) {
    const std::string& name = presetNames[i];
    Control& row = presetRowButtons[i];
    row.label = name;
    row.custom = true;
    row.onChange = [this, i] {
      if (i >= presetNames.size()) return;
      // A copy, so that the name outlasts any change to presetNames during the calls below.
      const std::string chosen = presetNames[i];
      end();
      if (presetMenuOpen) {
        presetMenuOpen = false;
        relayout = true;
      }
      controller.loadUserPreset(chosen);
      // Mirrors the loaded sound at once instead of at the next tick.
      follow();
      repaint = true;
    };
    Control& rename = renameButtons[i];
    rename.label = "Rename " + name;
    rename.custom = true;
    rename.onChange = [this, i] {
      // A row scrolled off above the top has no place for the field, and the unsigned subtraction
      // below would wrap round for it.
      if (i >= presetNames.size() || size_t(firstPresetRow) > i) return;
      deletingPreset = -1;
      relayout = true;
      // Must agree with presetRowBounds: preset 3 with firstPresetRow 1 gives 74 + 22 * 2 = 118.
      const float y = 74 + 22 * float(i - size_t(firstPresetRow));
      renameFrom = presetNames[i];
      startTyping(Typing::Rename, {447, y, 172, 22}, renameFrom);
    };
    Control& remove = deleteButtons[i];
    remove.label = "Delete " + name;
    remove.custom = true;
    remove.onChange = [this, i] {
      // Nothing is deleted yet; this only marks the row, and starting a rename clears the mark
      // with -1.
      deletingPreset = int32_t(i);
      relayout = true;
      repaint = true;
    };
  }
  // The loaded user preset comes into view; the list shows at most 16 rows.
  for (size_t k = 0; k < n; ++k) {
    if (currentUserPreset.empty() || presetNames[k] != currentUserPreset) continue;
    // A row out of view is placed eighth below the top, then held within the list: with 22
    // presets, k = 20 and the list at 0, this gives 12 and the clamp makes it 6, which still shows
    // row 20.
    if (int(k) < firstPresetRow || int(k) > firstPresetRow + 15) firstPresetRow = int(k) - 8;
    break;
  }
  // Also pulls the list back when it has become shorter; with 16 presets or fewer it stays at 0.
  firstPresetRow = std::clamp(firstPresetRow, 0, std::max(0, int(n) - 16));
  presetWheelRest = 0;
  relayout = true;
}
void Editor::stepPreset(int) {}

std::string Editor::savedName() const {
  // presetName is the preset the sound came from, as follow() mirrors it. Failing that, the
  // factory preset whose values the sound has gives the name.
  if (!presetName.empty()) return presetName;
  if (matchingFactoryPreset >= 0)
    return formant::presets::kPresets[size_t(matchingFactoryPreset)].name;
  return "New Preset";
}

void Editor::setOverlay(bool on) {
  if (on == overlayOn) return;
  overlayOn = on;
  repaint = true;
}

void Editor::dragRepeatStrip(Point, bool) {}
void Editor::dragVowelSteps(Point, bool) {}
void Editor::dragStepKnob(Point, bool) {}
void Editor::dragVowelGlide(Point, bool) {}
void Editor::dragOutputFader(Point, bool) {}
void Editor::dragVowel(Point, bool) {}
void Editor::dragNode(Point, bool) {}
void Editor::dragSlider(int, Point, bool) {}
bool Editor::putBack(float, float) { return false; }
int Editor::dropTarget() {
  if (wireSource < 0) return -1;
  const Point p = wireEnd;
  // The formant parts can be hit only while the card shows its front fully; any turn rules them
  // out.
  if (!(cardTurn > 0)) {
    const int part = formantPartAt(p);
    if (part >= 0) return part;
  }
  // Being inside a slider's box decides before distance does, so a nearer knob centre cannot take
  // the drop.
  for (int row = 11; row <= 16; ++row) {
    const Rect r = sliderBounds(row);
    if (p.x >= r.x && p.x < r.x + r.width && p.y >= r.y && p.y < r.y + r.height) return row;
  }
  // The nearest knob or Repeat slider within 30 design pixels; the later row wins a tie.
  int best = -1;
  float nearest = 30;
  // Rows 3 to 10 are absent because the Formant card's parts are reached only through
  // formantPartAt.
  for (const int row : {0, 1, 2, 11, 12, 13, 14, 15, 16}) {
    const Point c = row <= 2 ? knobCenter(row) : sliderPoint(row, 0.5f);
    const float d = std::hypot(p.x - c.x, p.y - c.y);
    if (d <= nearest) {
      nearest = d;
      best = row;
    }
  }
  return best;
}
int Editor::hoveredNode() const { return draggedNode; }
int Editor::stepKnobAt(Point) const { return -1; }
int Editor::hoveredStepKnob() const { return stepKnobDrag; }
bool Editor::modulationRevealed(int row) const {
  if (row < 0 || row >= kKnobRows) return false;
  constexpr uint32_t kHot = tarn::ui::Controls::kHovered | tarn::ui::Controls::kPressed;
  if (kKnobParam[size_t(row)] == gestureParam) return true;
  // These rows are judged by the hovered part or handle zone rather than a control's state, and
  // only while no gesture or wire is under way.
  if (row >= 3 && row <= 10) {
    if (gestureParam < 0 && wireSource < 0 &&
        (hoveredFormantPart == row || hoveredHandleZone == row))
      return true;
  } else if ((controls.state(knobs[size_t(row)]) & kHot) != 0) {
    return true;
  }
  // Only the first kTargetRows rows have depth handles, so this guards the two arrays read next.
  if (row >= kTargetRows) return false;
  if (((controls.state(lfoHandles[size_t(row)]) | controls.state(envHandles[size_t(row)])) &
       kHot) != 0)
    return true;
  // The first test keeps a negative gestureParam, meaning no gesture, from matching an index.
  return gestureParam >= 0 && (gestureParam == lfoIndex(row) || gestureParam == envIndex(row));
}

bool Editor::formantHot(int row) const {
  if (row < 0 || row >= kKnobRows) return false;
  if (kKnobParam[size_t(row)] == gestureParam) return true;
  // During a gesture or a wire drag, hovering counts for nothing; only the part being moved, found
  // above, is hot.
  if (gestureParam >= 0 || wireSource >= 0) return false;
  return hoveredFormantPart == row;
}

bool Editor::stretchCalm(int row, int which) const {
  const Control& tile = which == 0 ? lfoWireSource : envWireSource;
  const uint32_t state = controls.state(tile);
  const bool hot = (state & (tarn::ui::Controls::kHovered | tarn::ui::Controls::kPressed)) != 0;
  // Calm needs all three: the source tile neither hovered nor pressed, no wire drawn from it, and
  // the row's modulation not revealed. stretchColor and stretchWidth then draw fainter and
  // thinner.
  return !hot && wireSource != which && !modulationRevealed(row);
}

tarn::ui::Color Editor::stretchColor(int row, int source) const {
  tarn::ui::Color c = source == 0 ? kGold : kPink;
  c.alpha = stretchCalm(row, source) ? 0.8f : 1.0f;
  return c;
}

std::pair<float, float> Editor::stretchWidth(int row, int source) const {
  return {stretchCalm(row, source) ? 1.2f : 2.0f, 2.0f};
}
tarn::ui::Rect Editor::askSuggestionBounds(int) const { return {}; }
void Editor::drawField(tarn::ui::Canvas&) {}

bool Editor::typesValue(int index) const {
  // Has to come first, as index is used on kParams next.
  if (index < 0 || size_t(index) >= formant::params::kParamCount) return false;
  using formant::params::ParamId;
  // A new parameter counts as typeable until its id is listed among the exceptions.
  switch (formant::params::kParams[size_t(index)].id) {
    case ParamId::Vowel:
    case ParamId::VowelSteps:
    case ParamId::VowelStepOctaves:
      return false;
    default:
      return true;
  }
}

bool Editor::typeValue(int) { return false; }

}  // namespace editor
