#pragma once
// Shared by the canvas GPU tests: the program's one device (from a renderer under strict
// validation, so any validation error fails the tests), pipelines shared within the program,
// textures to draw into and read back, pictures as premultiplied RGBA, Cairo drawing into the
// same form, and PNGs of what was drawn under build/pictures/canvas.

#include <cairo.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <tuple>
#include <vector>

#include "tarn/gpu.h"
#include "tarn/renderer.h"
#include "tarn/ui/canvas.h"
#include "tarn/ui/canvas_renderer.h"
#include "tests/renderer/gpu_draw.h"

namespace canvas_test {

// A picture, 4 bytes a pixel in rows: premultiplied RGBA as the target stores it.
struct Image {
  uint32_t width = 0, height = 0;
  std::vector<uint8_t> rgba;
  Image() = default;
  Image(uint32_t w, uint32_t h) : width(w), height(h), rgba(size_t(w) * h * 4, 0) {}
  uint8_t* at(uint32_t x, uint32_t y) { return rgba.data() + (size_t(y) * width + x) * 4; }
  const uint8_t* at(uint32_t x, uint32_t y) const {
    return rgba.data() + (size_t(y) * width + x) * 4;
  }
  int channel(uint32_t x, uint32_t y, int c) const { return at(x, y)[c]; }
  // Sum of alpha over the picture, in 1/255 units.
  double alphaSum() const;
};

// The program's device. Made on first use; every test of the program shares it.
class Gpu {
 public:
  static Gpu& get();

  WGPUDevice device() const { return renderer_->device(); }
  WGPUQueue queue() const { return queue_; }
  WGPUInstance instance() const { return renderer_->instance(); }
  bool ready() const { return renderer_ && renderer_->status() == tarn::RenderStatus::Ready; }
  std::string error() const { return renderer_ ? renderer_->error() : "no renderer"; }

  // Creates a pipeline once per program for each shader text, entry and format, and hands out
  // references to it.
  tarn::CanvasRenderer::PipelineMaker maker();

  // Submits the encoder's commands (releasing it) and waits until the queue has done them.
  void submit(WGPUCommandEncoder encoder);
  WGPUCommandEncoder encoder() const;
  // Runs the instance's answers until `done`; false after the bounded wait.
  bool pump(const std::function<bool()>& done) const;

  ~Gpu();

 private:
  Gpu();
  std::unique_ptr<tarn::Renderer> renderer_;
  WGPUQueue queue_ = nullptr;
  std::map<std::tuple<std::string, std::string, int>, WGPURenderPipeline> pipelines_;
};

// A texture to draw into and read back.
struct Target {
  Target(uint32_t width, uint32_t height, WGPUTextureFormat format,
         WGPUTextureUsage extra = WGPUTextureUsage_None);
  ~Target();
  Target(const Target&) = delete;
  Target& operator=(const Target&) = delete;
  // The texels as stored, 4 bytes each, rows without gaps.
  std::vector<uint8_t> read() const;
  // As premultiplied RGBA (BGRA swapped); RGB10A2 read to 8 bits is not offered here.
  Image image() const;

  uint32_t width, height;
  WGPUTextureFormat format;
  WGPUTexture texture = nullptr;
  WGPUTextureView view = nullptr;
};

// A renderer on the shared device for `format`.
std::unique_ptr<tarn::CanvasRenderer> makeRenderer(WGPUTextureFormat format, bool encoded);

// Draws `canvas` as a base canvas (cleared first) into a new target and reads it back.
Image draw(tarn::CanvasRenderer& renderer, const tarn::ui::Canvas& canvas, uint32_t width,
           uint32_t height, WGPUTextureFormat format = WGPUTextureFormat_RGBA8Unorm);

// Cairo drawing into a width x height ARGB32 image, returned as premultiplied RGBA.
Image cairoImage(uint32_t width, uint32_t height, const std::function<void(cairo_t*)>& paint);

// Writes the picture as a PNG under build/pictures/canvas/<name>.png.
void writePng(const Image& image, const std::string& name);

// sRGB encoding of a linear channel value, as the canvas writes it into an 8-bit target.
double encode(double linear);

// The test fixture: fails a test when the device reported anything while it ran.
class GpuTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;
};

}  // namespace canvas_test
