// Meters, peak hint, drag, resize grip, the vowel ring's screen, the audio displays and the
// screens' well and glass, in their least form: the GPU scene's pictures where the editor shows
// them (the sonogram over the display's screen, the camera picture or the breath smoke over the
// mouth's screen), the well and the glass's inset shades, the markers' dots, and the hint over
// the display.
#include <algorithm>
#include <array>

#include "editor/editor.h"
#include "editor/paint.h"
#include "editor/theme_layout.h"
#include "tarn/ui/canvas.h"

namespace editor {

namespace {

using tarn::ui::Color;

constexpr Color kWhite{1, 1, 1, 1};

// A whole 256 x 256 layer of an atlas slot.
tarn::ui::Image layer(int atlas, int index) { return {index, {0, 0, 256, 256}, 1, atlas}; }

tarn::ui::Radii all(float r) { return {r, r, r, r}; }

// The colour mixed toward black of the same alpha.
Color darkened(Color c, float darken) {
  return Color::mix(c, {0, 0, 0, c.alpha}, std::clamp(darken, 0.0f, 1.0f));
}

}  // namespace

void sinkScreen(tarn::ui::Canvas& canvas, tarn::ui::Rect rect, float radius, float grow,
                float wellRadius, float darken) {
  canvas.box(rect.inset(-grow), darkened(kWellBack, darken), all(wellRadius));
  canvas.box(rect, darkened(kScreenBack, darken), all(radius), {1, 1, 1, 1},
             darkened(kScreenEdge, darken));
}

void shadeScreen(tarn::ui::Canvas& canvas, tarn::ui::Rect rect, float radius, Color glow) {
  const std::array<tarn::ui::BoxShadow, 3> edges{
      tarn::ui::BoxShadow{0, 1, 0, 0, kScreenLight, true},
      tarn::ui::BoxShadow{0, 3, 4, 0, withAlpha(kScreenLight, 0.7f), true},
      tarn::ui::BoxShadow{0, 0, 6, 0, withAlpha(kScreenShade, 0.6f), true}};
  canvas.boxShadows(rect, all(radius), edges);
  // The glow's line along the bottom edge: brightest in the middle, gone at both ends.
  canvas.box({rect.x, rect.y + rect.height - 1, rect.width, 1},
             tarn::ui::Paint::linear(90, {{withAlpha(glow, 0), 0},
                                          {withAlpha(glow, 0.2f), 0.17f},
                                          {withAlpha(glow, 0.34f), 0.35f},
                                          {glow, 0.5f},
                                          {withAlpha(glow, 0.34f), 0.65f},
                                          {withAlpha(glow, 0.2f), 0.83f},
                                          {withAlpha(glow, 0), 1}}));
}

void Editor::drawMeters(tarn::ui::Canvas&) {}
void Editor::drawPeakHint(tarn::ui::Canvas&) {}
void Editor::drawDrag(tarn::ui::Canvas&) {}
void Editor::drawResizeGrip(tarn::ui::Canvas&) {}

void Editor::drawVowelRing(tarn::ui::Canvas& canvas) {
  if (cameraPictureOn && !cameraPicture.pixels.empty()) {
    canvas.image(vowelScreen, layer(0, 2), kWhite);
  } else if (gpuEffects && breath.on) {
    canvas.image(vowelScreen, layer(1, 1), kWhite);
  }
}

void Editor::drawSonogram(tarn::ui::Canvas& canvas) {
  canvas.image(displayScreen, layer(1, 0), kWhite);
}
void Editor::drawSpectrum(tarn::ui::Canvas&) {}
void Editor::drawCurve(tarn::ui::Canvas& canvas) { drawHint(canvas); }

void Editor::drawMarker(tarn::ui::Canvas& canvas, Point point, int row) {
  if (row < 0 || row > 16) return;
  const bool lfo = lfoDepth(row) > 0, env = envDepth(row) != 0;
  if (!lfo && !env) return;
  canvas.circle(point, 4.7f, kBackground);
  canvas.circle(point, 3.2f, lfo && env ? kTitle : lfo ? kGoldLight : kPinkLight);
}

}  // namespace editor
