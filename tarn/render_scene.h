#pragma once
// What tarn::Renderer draws. A scene owns its GPU objects and encodes one frame per call; the
// renderer owns the scene and calls it in this order:
//
//   construction (Waiting)
//   resize, initialize            once per device; the scene becomes Ready when it can draw
//   enter                         first ready frame (again after each leave)
//   update, render, submitted     every drawn frame while renderer and scene are both ready
//   leave                         another scene selected, setActive(false), the renderer's end
//   releaseDevice                 device loss or shader reload: drop every device object (Waiting)
//   destruction
//
// All calls come on the main thread.

#include <webgpu/webgpu.h>

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace tarn {

class GpuThread;

class RenderTargetPool;

// How far a renderer or a scene is (not "Status": X11 defines that as a macro): still waiting (for
// the device, for pipelines), ready to draw, or failed for good.
enum class RenderStatus : int32_t { Failed = -1, Waiting = 0, Ready = 1 };

// Handed to RenderScene::initialize; the handles stay valid until the scene's releaseDevice or
// destruction. The scene releases none of them.
struct RenderContext {
  WGPUDevice device = nullptr;
  WGPUQueue queue = nullptr;
  WGPUTextureFormat format = WGPUTextureFormat_RGBA8Unorm;  // the output texture's format
  bool timestamps = false;                                  // the device has timestamp queries
  uint32_t sceneValue = 0;              // passed through from RendererOptions unchanged
  RenderTargetPool* targets = nullptr;  // owned by the renderer, one per device
  // The renderer's device thread, where pipelines compile off the calling thread; null: compile
  // as the scene always has (tarn/gpu_thread.h).
  GpuThread* thread = nullptr;
};

class RenderScene {
 public:
  virtual ~RenderScene() = default;

  // True asks for a premultiplied-alpha surface where the surface offers one.
  virtual bool transparent() const { return false; }
  // Makes the scene's device objects. Given a device thread (context.thread), the renderer runs
  // it there and touches nothing of the scene until it has returned, so it may touch nothing the
  // owner's thread uses either; `initialized` follows on the owner's thread.
  virtual void initialize(const RenderContext& context) = 0;
  // After initialize, on the owner's thread.
  virtual void initialized() {}
  virtual bool load(std::span<const std::byte> bytes) = 0;
  virtual bool loadAsset(std::string_view name, std::span<const std::byte> bytes);
  // The output size actually used, in pixels (after the renderer's caps).
  virtual void resize(uint32_t width, uint32_t height) = 0;
  virtual bool pipelinesPending() const { return false; }
  virtual void enter() {}
  virtual void leave() {}
  // Size-dependent targets may go; the scene is being switched away from.
  virtual void releaseTargets() {}
  // Drop every device object, set status to Waiting and return true; false when the scene cannot,
  // which makes device recovery fail and keeps the scene on its old shaders through a reload.
  virtual bool releaseDevice() { return false; }
  virtual void update(float seconds) = 0;
  // Encodes the frame targeting `view`; `output` holds the texture for this call only.
  virtual void render(WGPUCommandEncoder encoder, WGPUTextureView view) = 0;
  // Whether this frame's render draws through `view`; asked with `output` set. A scene that only
  // copies into the output says no and is handed none: a window's texture is new each frame, and
  // a view of it would be made and destroyed each frame with it.
  virtual bool drawsIntoView() const { return true; }
  virtual void submitted() {}

  RenderStatus status = RenderStatus::Waiting;
  std::string error;             // the failure text, empty when none
  WGPUTexture output = nullptr;  // set by the renderer around render only
};

}  // namespace tarn
