/*
 * Draws an editor's layout map into a canvas scene, renders it without a window and returns the
 * pixels, which writePng() stores. The constructor runs frames until the renderer leaves its
 * waiting state, and render() then sets the size, fills the canvas, waits for that size and
 * captures a frame. Both waits go through stepUntil(), which pumps WebGPU events and calls step()
 * on the calling thread.
 */
#include "tools/layout-map/map_render.h"

#include <png.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>

#include "editor/layout_map.h"
#include "tarn/gpu.h"
#include "tarn/renderer.h"
#include "tarn/ui/canvas_scene.h"

namespace layout_map {

namespace {
constexpr auto kWait = std::chrono::seconds(60);  // lavapipe on a busy machine is slow to start
}  // namespace

MapRenderer::MapRenderer() {
  tarn::RendererOptions options;
  options.strictValidation = true;
  renderer_ = std::make_unique<tarn::Renderer>(wgpuCreateInstance(nullptr), nullptr, options);
  auto scene = std::make_unique<tarn::CanvasScene>();
  // The raw pointer is taken before the move, which leaves the local one null.
  scene_ = scene.get();
  renderer_->setScene(std::move(scene));
  renderer_->resize(64, 64);
  renderer_->init();
  // A failure also ends the waiting state, so the wait stops early and the second test tells ready
  // from failed.
  ready_ = stepUntil([&] { return renderer_->status() != tarn::RenderStatus::Waiting; }) &&
           renderer_->status() == tarn::RenderStatus::Ready;
}

// Defined here because the header only forward-declares tarn::Renderer, and unique_ptr needs the
// full type to delete it.
MapRenderer::~MapRenderer() = default;

bool MapRenderer::ready() const { return ready_; }

std::string MapRenderer::error() const {
  const std::string e = renderer_->error();
  return e.empty() && !ready_ ? "the renderer did not get ready in time" : e;
}

void MapRenderer::step() {
  renderer_->frame(1.0f / 60.0f);
  // Without a device there is no queue to wait on yet; stepUntil() keeps pumping events meanwhile.
  if (renderer_->device() == nullptr) return;
  // Wait for the GPU: frames faster than a software rasteriser would queue without end.
  bool done = false;
  WGPUQueue queue = wgpuDeviceGetQueue(renderer_->device());
  WGPUQueueWorkDoneCallbackInfo info = WGPU_QUEUE_WORK_DONE_CALLBACK_INFO_INIT;
  // In this mode the callback runs only inside wgpuInstanceProcessEvents, here on this same
  // thread, so a plain bool is enough.
  info.mode = WGPUCallbackMode_AllowProcessEvents;
  info.callback = [](WGPUQueueWorkDoneStatus, WGPUStringView, void* flag, void*) {
    *static_cast<bool*>(flag) = true;
  };
  info.userdata1 = &done;
  wgpuQueueOnSubmittedWorkDone(queue, info);
  tarn::release(queue);
  const auto until = std::chrono::steady_clock::now() + kWait;
  while (!done && std::chrono::steady_clock::now() < until)
    wgpuInstanceProcessEvents(renderer_->instance());
}

bool MapRenderer::stepUntil(const std::function<bool()>& done) {
  const auto until = std::chrono::steady_clock::now() + kWait;
  // The condition is tested before the clock, so one that already holds costs no frame. A step
  // begun just before the limit may wait its own 60 seconds, so the whole can take nearly twice
  // kWait.
  while (!done()) {
    if (std::chrono::steady_clock::now() > until) return false;
    wgpuInstanceProcessEvents(renderer_->instance());
    step();
  }
  return true;
}

Picture MapRenderer::render(const editor::Editor& editor, uint32_t width, uint32_t height) {
  Picture picture;
  if (!ready_ || width == 0 || height == 0) return picture;
  scene_->setSize(float(width), float(height));
  renderer_->resize(width, height);
  scene_->base.reset(float(width), float(height));
  editor::drawLayoutMap(scene_->base, editor, float(width), float(height));
  scene_->overlay.reset(float(width), float(height));
  std::optional<std::vector<uint8_t>> frame;
  uint32_t gotWidth = 0, gotHeight = 0;
  // A frame at the new size first, then the one read back.
  if (!stepUntil([&] { return renderer_->width() == width && renderer_->height() == height; }))
    return picture;
  if (!renderer_->capture([&](uint32_t w, uint32_t h, std::vector<uint8_t> rgba) {
        gotWidth = w;
        gotHeight = h;
        frame = std::move(rgba);
      }))
    return picture;
  if (!stepUntil([&] { return frame.has_value(); })) return picture;
  // A frame of another size would not match the width and height that Picture::at() computes its
  // offsets from.
  if (gotWidth != width || gotHeight != height) return picture;
  picture.width = width;
  picture.height = height;
  picture.rgba = std::move(*frame);
  return picture;
}

bool writePng(const Picture& picture, const std::string& path) {
  if (picture.empty()) return false;
  // The error is ignored because a folder that could not be made shows up as a failed write below;
  // a path without a folder needs none.
  std::error_code ignored;
  std::filesystem::create_directories(std::filesystem::path(path).parent_path(), ignored);
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  image.width = picture.width;
  image.height = picture.height;
  image.format = PNG_FORMAT_RGBA;
  // A row stride of 0 lets libpng work it out from the width: 847 pixels of RGBA make 3388 bytes.
  return png_image_write_to_file(&image, path.c_str(), 0, picture.rgba.data(), 0, nullptr) != 0;
}

}  // namespace layout_map
