// What the editor's GPU scene reads of the editor: the model picture's areas and the models'
// colours.
#include <algorithm>
#include <cmath>

#include "editor/editor.h"
#include "editor/theme_keys.h"

namespace editor {

Editor::ModelColors Editor::modelColors() {
  return {kKnobCap,  kMouthLips,   kMouthInside, kMouthTongue, kRimLight,
          kSkyLight, kGroundLight, kNameViolet,  kNamePink,    kTrack};
}

tarn::ui::Rect Editor::mouthArea() { return {0, 0, 120, 64}; }
tarn::ui::Rect Editor::facesArea() { return {0, 64, 240, 240}; }
tarn::ui::Rect Editor::faceArea(int i) {
  return {48.0f * float(i % 5), 64.0f + 48.0f * float(i / 5), 48, 48};
}
float Editor::nameHeight() { return kNameHeight; }
tarn::ui::Rect Editor::nameArea() {
  const float h = nameHeight();
  return {120, 0, 3 * h, h};
}
tarn::ui::Rect Editor::aboutNameArea() {
  const float h = nameHeight();
  return {0, 304, 4.8f * h, 1.6f * h};
}

}  // namespace editor
