// The operations of the editor's input handlers, in their least form: what the shell itself needs
// of them now. Those that do nothing here come with the pointer, keyboard, menu, text field and
// ask bar handling.
#include "editor/editor.h"
#include "engine/params.h"
#include "plugin/sound/factory_presets.h"

namespace editor {

void Editor::chooseTheme(int) {}

void Editor::chooseHints(bool on) {
  showHints(on);
  controller.hintsChosen(on);
}

void Editor::openAskPanel() {}
void Editor::followAsked(bool, bool) {}
void Editor::pickAskSuggestions() {}
void Editor::takeAskSuggestion(int) {}
void Editor::startTyping(Typing, Rect, const std::string&) {}
void Editor::finishTyping(bool) {}
void Editor::closeCardBack() {}
void Editor::readUserPresets() {}
void Editor::stepPreset(int) {}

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

void Editor::dragRepeatStrip(Point, bool) {}
void Editor::dragVowelSteps(Point, bool) {}
void Editor::dragStepKnob(Point, bool) {}
void Editor::dragVowelGlide(Point, bool) {}
void Editor::dragOutputFader(Point, bool) {}
void Editor::dragVowel(Point, bool) {}
void Editor::dragNode(Point, bool) {}
void Editor::dragSlider(int, Point, bool) {}
bool Editor::putBack(float, float) { return false; }
int Editor::dropTarget() { return -1; }
int Editor::hoveredNode() const { return draggedNode; }
int Editor::stepKnobAt(Point) const { return -1; }
int Editor::hoveredStepKnob() const { return stepKnobDrag; }
bool Editor::modulationRevealed(int) const { return false; }

bool Editor::formantHot(int row) const {
  if (row < 0 || row >= kKnobRows) return false;
  if (kKnobParam[size_t(row)] == gestureParam) return true;
  if (gestureParam >= 0 || wireSource >= 0) return false;
  return hoveredFormantPart == row;
}

bool Editor::stretchCalm(int, int) const { return true; }
tarn::ui::Rect Editor::askSuggestionBounds(int) const { return {}; }
void Editor::drawField(tarn::ui::Canvas&) {}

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

bool Editor::typeValue(int) { return false; }

}  // namespace editor
