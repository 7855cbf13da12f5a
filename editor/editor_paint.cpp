// The editor's paint pass, as far as it goes for now: the view's background, the design canvas
// filled with one colour where the view places it, and the GPU scene's pictures where the editor
// shows them: the sonogram over the display's screen, the breath smoke or the camera picture over
// the mouth's screen.
#include "editor/editor.h"
#include "editor/theme_layout.h"
#include "tarn/ui/canvas.h"

namespace editor {

namespace {

tarn::ui::Color colourOf(const uint8_t (&rgb)[3]) {
  return tarn::ui::Color::hex(unsigned(rgb[0]) << 16 | unsigned(rgb[1]) << 8 | rgb[2]);
}

// A whole 256 x 256 layer of an atlas slot.
tarn::ui::Image layer(int atlas, int index) { return {index, {0, 0, 256, 256}, 1, atlas}; }

}  // namespace

void Editor::paint(tarn::ui::Canvas& canvas, float width, float height) {
  canvas.reset(width, height);
  canvas.rectangle({0, 0, width, height}, colourOf(kStandInBackground));
  // The design as the view places it: canvas units are design units scaled by the fit.
  const Fit fit = fitView(width, height);
  canvas.pushTransform(tarn::ui::Affine{fit.scale, 0, 0, fit.scale, fit.x, fit.y});
  canvas.rectangle({0, 0, kDesignWidth, kDesignHeight}, colourOf(kStandInDesign));
  const tarn::ui::Color white{1, 1, 1, 1};
  if (gpuEffects && sonogram.shown) canvas.image(displayScreen, layer(1, 0), white);
  if (cameraPictureOn && !cameraPicture.pixels.empty()) {
    canvas.image(vowelScreen, layer(0, 2), white);
  } else if (gpuEffects && breath.on) {
    canvas.image(vowelScreen, layer(1, 1), white);
  }
  canvas.popTransform();
  repaint = false;
}

}  // namespace editor
