#pragma once
// What the model layer's GPU tests share: a device with one layer on it, compiled once and kept
// for the program (lavapipe compiles the models' pipelines slowly), a picture drawn and read back,
// the areas in whole pixels, colour helpers and PNGs under build/model-layer/.

#include <array>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "editor/editor.h"
#include "editor/scene/model_layer.h"
#include "tarn/ui/canvas_renderer.h"
#include "tests/editor/scene/model_layer/peer.h"
#include "tests/renderer/gpu_support.h"

namespace layertest {

using editor::Editor;
using editor::ModelLayer;
using Faces = std::array<Editor::KnobFace, Editor::kKnobFaceCount>;
using Which = editor::ModelLayerPeer::Which;

// A read-back picture: RGBA bytes as stored (sRGB colour, premultiplied; alpha linear).
struct Picture {
  uint32_t width = 0, height = 0;
  std::vector<uint8_t> rgba;
  const uint8_t* at(int x, int y) const { return rgba.data() + (size_t(y) * width + x) * 4; }
};

// Whole pixels of a canvas rectangle at pixel scale s, as the layer rounds them.
struct Pixels {
  int x0 = 0, y0 = 0, x1 = 0, y1 = 0;
  bool contains(int x, int y) const { return x >= x0 && x < x1 && y >= y0 && y < y1; }
  int width() const { return x1 - x0; }
  int height() const { return y1 - y0; }
};
Pixels pixels(const tarn::ui::Rect& area, double scale);

// One device, one layer, a canvas renderer to bind the picture to. Every wait is bounded.
struct Rig {
  tarn::test::Gpu gpu;
  std::unique_ptr<ModelLayer> layer;
  std::unique_ptr<tarn::CanvasRenderer> canvas;
  int changes = 0;  // onChange calls

  explicit Rig(std::unique_ptr<ModelLayer> made = std::make_unique<ModelLayer>());
  ~Rig();
  editor::ModelLayerPeer peer() { return editor::ModelLayerPeer(*layer); }
  // initialize, then pumps until compilation ended; false when it did not within the wait.
  bool compile();
  // One render of the layer on its own encoder, submitted.
  void render(std::span<const float> weights, std::span<const Editor::KnobFace> faces, float scale);
  // The picture as it stands (waits for the GPU).
  Picture read();
};

// The same steps for a layer on any device (a second device after a loss).
bool compileOn(tarn::test::Gpu& gpu, ModelLayer& layer, int* changes);
void renderOn(tarn::test::Gpu& gpu, ModelLayer& layer, tarn::CanvasRenderer& canvas,
              std::span<const float> weights, std::span<const Editor::KnobFace> faces, float scale);
Picture readOn(tarn::test::Gpu& gpu, const ModelLayer& layer);
std::unique_ptr<tarn::CanvasRenderer> canvasOn(tarn::test::Gpu& gpu);

// The process's one rig with the embedded models, compiled on first use.
Rig& shared();

// Faces in their editor defaults: none shown.
Faces hiddenFaces();
// A shown face.
Editor::KnobFace face(float angle, std::array<float, 3> colour, bool large, bool lit,
                      float size = 0);
// One-hot weights of vowel k (0 A .. 4 U).
std::array<float, 5> vowel(int k);

// sRGB byte to linear light.
double linear(uint8_t byte);

// Writes the picture over an opaque background colour (linear) as an 8-bit PNG under
// build/model-layer/<name>.png, and a second copy scaled up by `zoom` when zoom > 1.
void writePicture(const Picture& picture, const std::string& name,
                  std::array<double, 3> background = {0.022, 0.012, 0.045}, int zoom = 1);

// Sets the ten model colours of the theme (the globals Editor::modelColors reads).
void setModelColours(const Editor::ModelColors& colours);

}  // namespace layertest
