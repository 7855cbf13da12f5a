#pragma once
// What the editor scene and effects tests share: the plug-in linked into the program, one instance
// of it in the test host, an editor on that instance as its controller, and a GPU view drawing
// that editor offscreen. One per program (one device), made on first use and released when the
// tests end. Also: read-backs of textures and buffers, frames drawn and captured, PNGs.

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "editor/editor.h"
#include "editor/scene/editor_scene.h"
#include "editor/scene/gpu_view.h"
#include "tools/clap-host/host.h"

namespace effects_test {

struct Picture {
  uint32_t width = 0, height = 0;
  std::vector<uint8_t> rgba;
  const uint8_t* at(uint32_t x, uint32_t y) const {
    return rgba.data() + (size_t(y) * width + x) * 4;
  }
};

class Rig {
 public:
  static Rig& get();
  static void end();  // releases the program's rig, its device and the shared instance

  editor::Editor& editor() { return *editor_; }
  editor::GpuView& view() { return *view_; }
  // The renderer's thread stays paused outside pump, frame and capture, so that the tests use
  // the scene and the device on their own thread.
  editor::EditorScene& scene() { return *view_->scene(); }
  editor::EffectsLayer& effects() { return view_->scene()->effects; }
  WGPUDevice device() const { return view_->renderer()->device(); }
  // The device's queue (a new one after a device loss).
  WGPUQueue queue();

  // A new editor on the same instance (the old one goes first when `replace`).
  std::unique_ptr<editor::Editor> makeEditor();

  // Idles the view, drawing, until a frame is drawn; false after 20 s.
  bool frame();
  // Idles until `done`; false after 60 s. With `draw`, asks for frames while the view is not
  // ready (a lost device is recovered in frames).
  bool pump(const std::function<bool()>& done, bool draw = false);
  // The effects' pipelines have compiled (they are asked for as the device arrives).
  bool effectsReady();
  // Draws one frame and returns what it drew.
  std::optional<Picture> capture();

  WGPUCommandEncoder encoder() const { return wgpuDeviceCreateCommandEncoder(device(), nullptr); }
  // Submits and waits until the queue has done the work.
  void submit(WGPUCommandEncoder encoder);
  // Layer `layer` of a texture, rows without gaps.
  std::vector<uint8_t> readTexture(WGPUTexture texture, uint32_t layer, uint32_t width,
                                   uint32_t height, uint32_t bytesPerTexel);
  std::vector<uint8_t> readBuffer(WGPUBuffer buffer, uint64_t size);
  std::vector<float> readFloats(WGPUBuffer buffer, uint64_t count);
  void writeFloats(WGPUBuffer buffer, const std::vector<float>& values);

  // Validation errors the device reported since the program started.
  uint64_t validationErrors() const { return view_->renderer()->validationErrors(); }

  ~Rig();

 private:
  Rig();
  testhost::Module module_;
  testhost::Host host_;
  std::unique_ptr<editor::Editor> editor_;
  std::unique_ptr<editor::GpuView> view_;
  WGPUDevice queueDevice_ = nullptr;  // the device `queue_` belongs to
  WGPUQueue queue_ = nullptr;
};

// Writes RGBA pixels to build/pictures/effects/<name>.png.
void writePng(const std::string& name, uint32_t width, uint32_t height,
              const std::vector<uint8_t>& rgba);

// A test that fails when the device reported a validation error while it ran.
class RigTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;
  uint64_t errorsBefore = 0;
};

}  // namespace effects_test
