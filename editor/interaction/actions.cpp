// The actions the menus, cards and panels reach that are not themselves input: choosing a theme
// or the hints, following the ask bar's request, closing a card's back, reading the user presets
// for the preset menu, the name a save suggests, the design overlay and which dials take a typed
// value. The handlers that call them are in the other files of this folder.
#include <algorithm>
#include <cmath>
#include <random>
#include <utility>

#include "editor/editor.h"
#include "engine/params.h"
#include "sound/factory_presets.h"

namespace editor {

void Editor::chooseTheme(int index) {
  settingsMenuOpen = false;
  const bool known = index >= 0 && index < kThemeCount;
  if (known && index != currentTheme()) useTheme(index);
  // The theme in use is told too, so the settings remember it; an unknown index applies nothing.
  controller.themeChosen(known ? themeName(index) : "");
  repaint = true;
}

void Editor::chooseHints(bool on) {
  showHints(on);
  controller.hintsChosen(on);
}

void Editor::followAsked(bool checkKey) {
  EditorController::Asked now = controller.asked(checkKey);
  if (now == asked) return;
  const int32_t before = asked.state;
  asked = std::move(now);
  if (before != EditorController::Asked::kAsking &&
      asked.state == EditorController::Asked::kAsking) {
    // A request started: its notes come in a fresh order, from the first.
    for (int i = 0; i < 10; ++i) askNoteOrder[size_t(i)] = i;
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
    savedQuestion = field.text;
    startTyping(Typing::AskKey, askFieldBox(), "");
  }
}
void Editor::closeCardBack() {
  if (typing == Typing::AskQuestion) savedQuestion = field.text;
  if (cardBack && askPanelShown && !outcomeDismissed &&
      (asked.state == EditorController::Asked::kAnswer ||
       asked.state == EditorController::Asked::kFailure))
    outcomeDismissed = true;
  if (typing == Typing::AskQuestion || typing == Typing::AskKey) finishTyping(false);
  cardBack = false;
  repaint = true;
  relayout = true;
}

void Editor::readUserPresets() {
  presetNames = controller.userPresetNames();
  lowerPresetNames();
  const size_t n = presetNames.size();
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
      const std::string chosen = presetNames[i];
      chooseUserPreset(chosen);
    };
    Control& rename = renameButtons[i];
    rename.label = "Rename " + name;
    rename.custom = true;
    rename.onChange = [this, i] { renamePreset(int(i)); };
    Control& remove = deleteButtons[i];
    remove.label = "Delete " + name;
    remove.custom = true;
    remove.onChange = [this, i] {
      deletingPreset = int32_t(i);
      relayout = true;
      repaint = true;
    };
  }
  // The loaded user preset comes into view; the list shows at most 16 rows.
  for (size_t k = 0; k < n; ++k) {
    if (currentUserPreset.empty() || presetNames[k] != currentUserPreset) continue;
    if (int(k) < firstPresetRow || int(k) > firstPresetRow + 15) firstPresetRow = int(k) - 8;
    break;
  }
  firstPresetRow = std::clamp(firstPresetRow, 0, std::max(0, int(n) - 16));
  presetWheelRest = 0;
  relayout = true;
}

std::string Editor::savedName() const {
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

bool Editor::typesValue(int index) const {
  if (index < 0 || size_t(index) >= formant::params::kParamCount) return false;
  using formant::params::ParamId;
  switch (formant::params::kParams[size_t(index)].id) {
    case ParamId::Vowel:
    case ParamId::VowelSteps:
    case ParamId::VowelStepOctaves:
      return false;
    default:
      return true;
  }
}

}  // namespace editor
