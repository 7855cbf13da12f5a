/*
 * Takes a model layer through the steps of a test: compileOn starts it on a device and pumps until
 * it is no longer pending, renderOn records and submits one frame, and readOn copies the picture
 * back. These take the device as an argument, so a layer can move to another one, while Rig binds
 * them to its own. The rig from shared keeps its layer's state between tests, so picture counts
 * there mean something only as differences.
 */
#include "tests/editor/scene/model_layer/rig.h"

#include <algorithm>
#include <cmath>

#include "editor/theme/keys.h"
#include "tarn/gpu.h"
#include "tests/model_renderer/support.h"

namespace layertest {

// Rounds both edges and not the width, so areas that touch still share an edge. At scale 1.2, x 3
// and width 4 give 3.6 and 8.4, so pixels 4 to 8: four wide, though 4.8 alone would round to 5.
Pixels pixels(const tarn::ui::Rect& area, double scale) {
  auto at = [&](double v) { return int(std::lround(v * scale)); };
  return {at(area.x), at(area.y), at(double(area.x) + area.width),
          at(double(area.y) + area.height)};
}

std::unique_ptr<tarn::CanvasRenderer> canvasOn(tarn::test::Gpu& gpu) {
  if (gpu.device == nullptr) return nullptr;
  // Only its preview binding is used: no pipeline is made.
  return std::make_unique<tarn::CanvasRenderer>(
      gpu.device, WGPUTextureFormat_RGBA8Unorm,
      [](WGPURenderPipeline&, const WGPURenderPipelineDescriptor&) {}, false);
}

bool compileOn(tarn::test::Gpu& gpu, ModelLayer& layer, int* changes) {
  layer.initialize(gpu.device, [changes] { *changes += 1; });
  return tarn::test::pumpUntil(gpu.instance, [&] { return !layer.pending(); });
}

void renderOn(tarn::test::Gpu& gpu, ModelLayer& layer, tarn::CanvasRenderer& canvas,
              std::span<const float> weights, std::span<const Editor::KnobFace> faces,
              float scale) {
  WGPUCommandEncoder encoder = wgpuDeviceCreateCommandEncoder(gpu.device, nullptr);
  layer.render(encoder, weights, faces, scale, canvas);
  WGPUCommandBuffer commands = wgpuCommandEncoderFinish(encoder, nullptr);
  // Getting the queue adds a reference, which is released below; submitted work keeps what it
  // needs alive without these handles.
  WGPUQueue queue = wgpuDeviceGetQueue(gpu.device);
  wgpuQueueSubmit(queue, 1, &commands);
  tarn::release(commands);
  tarn::release(encoder);
  tarn::release(queue);
}

Picture readOn(tarn::test::Gpu& gpu, const ModelLayer& layer) {
  Picture p;
  p.width = layer.pictureWidth();
  p.height = layer.pictureHeight();
  // The sizes are set but rgba stays empty, so at() must not be used on such a picture.
  if (layer.picture() == nullptr) return p;
  p.rgba = modeltest::readTexture(gpu, layer.picture(), p.width, p.height, 4);
  return p;
}

Rig::Rig(std::unique_ptr<ModelLayer> made) : layer(std::move(made)), canvas(canvasOn(gpu)) {}

Rig::~Rig() {
  // Left to themselves the members would go in reverse order, canvas first; here the layer goes
  // before the canvas, and gpu outlives both.
  layer.reset();  // before the device
  canvas.reset();
}

bool Rig::compile() { return compileOn(gpu, *layer, &changes); }

void Rig::render(std::span<const float> weights, std::span<const Editor::KnobFace> faces,
                 float scale) {
  renderOn(gpu, *layer, *canvas, weights, faces, scale);
}

Picture Rig::read() { return readOn(gpu, *layer); }

Rig& shared() {
  static Rig* rig = [] {
    auto* made = new Rig();  // lives as long as the program: its device is used to the end
    // EXPECT and not ASSERT, since ASSERT returns without a value and this lambda must return the
    // rig.
    EXPECT_TRUE(made->compile()) << "the models' pipelines did not compile in time";
    return made;
  }();
  return *rig;
}

Faces hiddenFaces() { return Faces{}; }

Editor::KnobFace face(float angle, std::array<float, 3> colour, bool large, bool lit, float size) {
  Editor::KnobFace f;
  f.angle = angle;
  f.color = {colour[0], colour[1], colour[2], 1};
  f.large = large;
  f.lit = lit;
  f.shown = 1;
  f.size = size;
  return f;
}

std::array<float, 5> vowel(int k) {
  std::array<float, 5> w{};
  w[size_t(k)] = 1;
  return w;
}

double linear(uint8_t byte) {
  const double v = byte / 255.0;
  // Bytes up to 10 take the straight part of the sRGB curve; 128 takes the power and gives about
  // 0.216.
  return v <= 0.04045 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4);
}

namespace {
uint8_t encode(double v) {
  v = std::clamp(v, 0.0, 1.0);
  v = v <= 0.0031308 ? v * 12.92 : 1.055 * std::pow(v, 1 / 2.4) - 0.055;
  return uint8_t(std::lround(v * 255));
}
}  // namespace

void writePicture(const Picture& picture, const std::string& name, std::array<double, 3> background,
                  int zoom) {
  zoom = std::max(zoom, 1);
  const uint32_t w = picture.width * uint32_t(zoom), h = picture.height * uint32_t(zoom);
  std::vector<uint8_t> out(size_t(w) * h * 4);
  for (uint32_t y = 0; y < h; ++y)
    for (uint32_t x = 0; x < w; ++x) {
      const uint8_t* p = picture.at(int(x) / zoom, int(y) / zoom);
      const double a = p[3] / 255.0;
      uint8_t* o = out.data() + (size_t(y) * w + x) * 4;
      // The colour is already multiplied by alpha, so it is added whole and the background alone
      // is weighted: a clear pixel shows pure background. The sum is formed in linear light, and
      // encode clamps it to 1.
      for (int c = 0; c < 3; ++c) o[c] = encode(linear(p[c]) + background[size_t(c)] * (1 - a));
      o[3] = 255;
    }
  modeltest::writePng(std::string(QUENZ_LAYER_PICTURES) + "/" + name + ".png", w, h, out);
}

// ThemeGuard restores through this function, so a colour left out here would stay changed after a
// test.
void setModelColours(const Editor::ModelColors& c) {
  editor::kKnobCap = c.knobCap;
  editor::kMouthLips = c.mouthLips;
  editor::kMouthInside = c.mouthInside;
  editor::kMouthTongue = c.mouthTongue;
  editor::kRimLight = c.rimLight;
  editor::kSkyLight = c.skyLight;
  editor::kGroundLight = c.groundLight;
  editor::kNameViolet = c.nameViolet;
  editor::kNamePink = c.namePink;
  editor::kTrack = c.track;
}

}  // namespace layertest
