// What the editor's GPU scene reads of the editor besides its hooks: the models' fade rule, the
// model picture's areas, the models' colours and the shape of the mouth.
#include <algorithm>
#include <cmath>

#include "editor/editor.h"
#include "editor/theme/keys.h"
#include "engine/formants.h"

namespace editor {

namespace {

// x clamped to 0..1, NaN as 0.
float unit(float x) { return x >= 0 ? std::min(x, 1.0f) : 0.0f; }

}  // namespace

void Editor::fadeInModels() {
  // Models that arrive after the painter saw them coming fade in; models ready at once show.
  if (!modelsWaiting || !(mouthModelReady || knobModelReady || nameModelReady)) return;
  modelsWaiting = false;
  modelFade = 0;
  modelFadeStart = true;
}

// ---- The model picture --------------------------------------------------------------------------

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
tarn::ui::Rect Editor::nameArea(float h) { return {120, 0, 3 * h, h}; }
tarn::ui::Rect Editor::aboutNameArea(float h) { return {0, 304, 4.8f * h, 1.6f * h}; }

Editor::MouthShape Editor::mouthShape(float position) {
  const float p = 4 * unit(position);
  const int i = std::min(int(p), 3);
  const float t = p - float(i);
  const auto& hz = formant::engine::kVowelHz;
  // The formants interpolated in their logarithms.
  const auto between = [&](int f) {
    return std::exp((1 - t) * std::log(hz[size_t(i)][size_t(f)]) +
                    t * std::log(hz[size_t(i + 1)][size_t(f)]));
  };
  const float f1 = between(0), f2 = between(1);
  const float w = std::clamp(std::log(f2 / 800) / std::log(3.0f), 0.0f, 1.0f);  // width share
  const float o = std::clamp((f1 - 250) / 510, 0.0f, 1.0f);                     // opening share
  return {14 + 26 * w, 2 + 17 * o, 5 + 3.5f * (1 - w)};
}

}  // namespace editor
