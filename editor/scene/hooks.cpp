// What the editor's GPU scene tells the editor (the hooks) and the pure helpers it reads: the grain
// pixels, the sonogram's colours and the mouth's vowel weights.
#include <algorithm>
#include <cmath>

#include "editor/editor.h"
#include "editor/theme/keys.h"

namespace editor {

namespace {

// Stores `value` in `field` and asks for a repaint when it changed.
bool change(bool& field, bool value, bool& repaint) {
  if (field == value) return false;
  field = value;
  repaint = true;
  return true;
}

// x mod 360 in [0, 360).
double wrapDegrees(double x) {
  const double r = std::fmod(x, 360.0);
  return r < 0 ? r + 360.0 : r;
}

}  // namespace

void Editor::setPixelScale(float scale) {
  if (!(std::isfinite(scale) && scale > 0) || scale == pixelScale) return;
  pixelScale = scale;
  repaint = true;
}

void Editor::setModelsComing(bool coming) {
  if (onHook) onHook("setModelsComing", coming);
  change(modelsComing, coming, repaint);
}

void Editor::setMouthModel(bool ready) {
  if (onHook) onHook("setMouthModel", ready);
  if (change(mouthModelReady, ready, repaint)) fadeInModels();
}

void Editor::setKnobModel(bool ready) {
  if (onHook) onHook("setKnobModel", ready);
  if (change(knobModelReady, ready, repaint)) fadeInModels();
}

void Editor::setNameModel(bool ready) {
  if (onHook) onHook("setNameModel", ready);
  if (change(nameModelReady, ready, repaint)) fadeInModels();
}

void Editor::setEffects(bool on) {
  if (onHook) onHook("setEffects", on);
  change(gpuEffects, on, repaint);
}

std::vector<uint8_t> Editor::grainPixels() {
  constexpr size_t kTexels = 2 * 256 * 256;
  std::vector<uint8_t> pixels(kTexels * 4);
  uint32_t state = 39454;
  for (size_t i = 0; i < kTexels; ++i) {
    state = state * 1664525u + 1013904223u;  // modulo 2^32 by unsigned arithmetic
    uint8_t* texel = pixels.data() + i * 4;
    texel[0] = texel[1] = texel[2] = 255;
    texel[3] = uint8_t(state >> 24);
  }
  return pixels;
}

tarn::ui::Color Editor::sonogramColor(float level) {
  // A level that is not a number counts as silence rather than reaching past the ramp.
  const float clamped = std::isnan(level) ? 0.0f : std::clamp(level, 0.0f, 1.0f);
  const float x = 8 * clamped;
  const int i = std::min(int(std::floor(x)), 7);
  const float t = x - float(i);
  const HslStop& from = kSpectrumOutput[size_t(i)];
  const HslStop& to = kSpectrumOutput[size_t(i) + 1];
  // The hue goes the shorter way round the circle.
  const double turn = wrapDegrees(double(to.hue) - from.hue + 540.0) - 180.0;
  const double hue = wrapDegrees(from.hue + t * turn);
  const float saturation = from.saturation + t * (to.saturation - from.saturation);
  const float lightness = from.lightness + t * (to.lightness - from.lightness);
  return tarn::ui::Color::hsla(float(hue), saturation, lightness, 1);
}

std::array<float, 5> Editor::vowelWeights(float position) {
  const float p = 4 * (std::isfinite(position) ? std::clamp(position, 0.0f, 1.0f) : 0.0f);
  std::array<float, 5> weights{};
  for (int k = 0; k < 5; ++k) weights[size_t(k)] = std::max(0.0f, 1 - std::abs(p - float(k)));
  return weights;
}

}  // namespace editor
