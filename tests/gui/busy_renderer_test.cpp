// The renderer's thread held for seconds by GPU work (a first draw of a shader no cache knows,
// which lavapipe compiles while its queue executes the draw) while the host ticks the editor and
// the editor keeps asking for frames: no call the host makes into the plug-in waits for it.
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>

#include "editor/scene/editor_scene.h"
#include "editor/scene/gpu_view.h"
#include "editor/window.h"
#include "tarn/gpu.h"
#include "tests/gui/linked_fixture.h"
#include "tests/renderer/gpu_draw.h"

namespace gui_test {
namespace {

using Clock = std::chrono::steady_clock;

// WGSL whose first draw lavapipe spends seconds on: a long fragment shader ("vs", "fs"). The text
// is new at every call, so that no shader cache knows it.
std::string slowFirstDrawShader() {
  std::string code = R"(
@vertex fn vs(@builtin(vertex_index) i : u32) -> @builtin(position) vec4f {
  let p = array<vec2f, 3>(vec2f(-1.0, -1.0), vec2f(3.0, -1.0), vec2f(-1.0, 3.0));
  return vec4f(p[i], 0.0, 1.0);
}
@fragment fn fs(@builtin(position) at : vec4f) -> @location(0) vec4f {
  var x = at.x * 0.001;
)";
  const std::string salt = std::to_string(getpid()) + "." +
                           std::to_string(Clock::now().time_since_epoch().count() % 1000000);
  for (int i = 0; i < 160; ++i)
    code += "  x = sin(x * 1.0001 + " + std::to_string(i) + salt + ") + cos(x * at.y);\n";
  code += "  return vec4f(fract(x), 0.0, 0.0, 1.0);\n}\n";
  return code;
}

// On the renderer's thread: draws once with the slow shader and waits until the queue is done.
void slowWork(tarn::Renderer& renderer) {
  WGPUDevice device = renderer.device();
  WGPUQueue queue = wgpuDeviceGetQueue(device);
  WGPURenderPipeline slow = tarn::test::makePipeline(device, slowFirstDrawShader(), "vs", "fs",
                                                     WGPUTextureFormat_RGBA8Unorm);
  WGPUTextureDescriptor desc = WGPU_TEXTURE_DESCRIPTOR_INIT;
  desc.size = {16, 16, 1};
  desc.format = WGPUTextureFormat_RGBA8Unorm;
  desc.usage = WGPUTextureUsage_RenderAttachment;
  WGPUTexture target = wgpuDeviceCreateTexture(device, &desc);
  WGPUTextureView view = wgpuTextureCreateView(target, nullptr);
  WGPUCommandEncoder encoder = wgpuDeviceCreateCommandEncoder(device, nullptr);
  tarn::test::drawPass(encoder, view, slow, {0, 0, 0, 1});
  WGPUCommandBuffer commands = wgpuCommandEncoderFinish(encoder, nullptr);
  wgpuQueueSubmit(queue, 1, &commands);
  tarn::test::finishQueue(renderer.instance(), queue);
  tarn::release(commands);
  tarn::release(encoder);
  tarn::release(view);
  tarn::destroy(target);
  tarn::release(slow);
  tarn::release(queue);
}

TEST_F(EditorTest, ARendererThreadBusyForSecondsNeverHoldsTheHost) {
  ASSERT_TRUE(editor.open());
  ASSERT_TRUE(editor.waitForPicture().has_value());
  editor::GpuView* view = plugin().windowObject()->gpuView();
  ASSERT_NE(view, nullptr);

  std::atomic<bool> done{false};
  std::atomic<double> busyMs{0};
  // The wait for the job is a tool thread's, never the host's.
  std::thread holder([&] {
    const Clock::time_point start = Clock::now();
    view->runOnGpu([](tarn::Renderer& renderer, editor::EditorScene&) { slowWork(renderer); });
    busyMs = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
    done = true;
  });
  Clock::duration longest{};
  host.callbackTimed = [&](Clock::duration t) { longest = std::max(longest, t); };
  int turn = 0;
  // The editor keeps asking for frames: a knob turns every tick.
  const bool finished = host.pumpUntil(
      [&] {
        plugin().editorObject()->set(2, (turn++ % 2) != 0 ? 0.3 : 0.6);
        return done.load();
      },
      std::chrono::minutes(3));
  host.callbackTimed = nullptr;
  holder.join();
  ASSERT_TRUE(finished) << "the GPU work never ended";
  const double longestMs = std::chrono::duration<double, std::milli>(longest).count();
  std::printf("the renderer's thread was held %.0f ms; the host's longest call %.1f ms\n",
              busyMs.load(), longestMs);
  EXPECT_GT(busyMs.load(), 300.0) << "the renderer's thread was not held";
  EXPECT_LT(longestMs, 20.0) << "a host call waited for the renderer's thread";
  // Drawing goes on afterwards.
  EXPECT_TRUE(editor.waitForPicture().has_value());
  editor.close();
}

}  // namespace
}  // namespace gui_test
