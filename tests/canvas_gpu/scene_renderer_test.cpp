// The canvas scene driven by tarn::Renderer: a lost device is replaced and the next frame is the
// same picture byte for byte (the UI atlas rebuilt from the bytes the scene kept); a new text of
// "canvas.wgsl" is applied, a broken one refused; and a scene initialised again on another device
// without being released first leaves nothing of the old device behind.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <functional>
#include <memory>
#include <optional>

#include "tarn/shaders.h"
#include "tarn/ui/canvas_scene.h"
#include "tests/canvas/ui_atlas_writer.h"
#include "tests/canvas_gpu/gpu_canvas.h"
#include "tests/renderer/gpu_support.h"

namespace {

using tarn::Renderer;
using tarn::ui::Color;
using tarn::ui::Paint;

class CountingScene : public tarn::CanvasScene {
 public:
  void initialize(const tarn::RenderContext& context) override {
    initializations += 1;
    CanvasScene::initialize(context);
  }
  int initializations = 0;
};

// A UI atlas whose icon 0 is a distance-field disc in a 64-texel cell.
std::vector<uint8_t> discAtlas() {
  ui_atlas_test::AtlasFile file;
  file.icons = {0, 64, 1, 4};
  file.texel = [](uint32_t, uint32_t x, uint32_t y, int c) -> uint8_t {
    if (x >= 64 || y >= 64) return 0;
    const double d = std::hypot(x + 0.5 - 32, y + 0.5 - 32);
    const double field = std::clamp(0.5 + (20 - d) / 8, 0.0, 1.0);
    return c == 0 ? uint8_t(std::lround(field * 255)) : uint8_t(d < 20 ? 255 : 0);
  };
  return ui_atlas_test::write(file);
}

// The frame: a gradient card, the atlas's icon, and frosted glass over part of it.
void paint(tarn::CanvasScene& scene) {
  scene.base.reset(scene.width, scene.height);
  scene.base.box({8, 8, 144, 104}, Paint::vertical(Color::hex(0x264653), Color::hex(0x2a9d8f)),
                 {12, 12, 12, 12}, {2, 2, 2, 2}, Color::hex(0xe9c46a));
  scene.base.icon({20, 20, 64, 64}, scene.atlas.icons, 0, Color::hex(0xf4a261));
  scene.overlay.reset(scene.width, scene.height);
  scene.overlay.backdrop({60, 50, 80, 50}, {10, 10, 10, 10}, {12, 0.5f, 1.1f});
  scene.overlay.arc({100, 75}, 16, 4, 0, 300, Color::hex(0xffffff), true);
}

struct Rig {
  Rig() {
    tarn::RendererOptions options;
    options.strictValidation = true;
    renderer = std::make_unique<Renderer>(wgpuCreateInstance(nullptr), nullptr, options);
    auto owned = std::make_unique<CountingScene>();
    scene = owned.get();
    scene->setSize(160, 120);
    renderer->setScene(std::move(owned));
    renderer->resize(320, 240);
    renderer->init();
    ready = stepUntil([&] { return renderer->status() != tarn::RenderStatus::Waiting; }) &&
            renderer->status() == tarn::RenderStatus::Ready;
    const std::vector<uint8_t> atlas = discAtlas();
    loaded = ready && renderer->load(std::as_bytes(std::span(atlas)));
    paint(*scene);
  }
  // One frame, then a wait until the GPU has done it: drawing faster than a software rasteriser
  // finishes would queue frames without end.
  void step() {
    renderer->frame(1.0f / 60.0f);
    if (renderer->device() == nullptr) return;
    bool done = false;
    WGPUQueue queue = wgpuDeviceGetQueue(renderer->device());
    WGPUQueueWorkDoneCallbackInfo info = WGPU_QUEUE_WORK_DONE_CALLBACK_INFO_INIT;
    info.mode = WGPUCallbackMode_AllowProcessEvents;
    info.callback = [](WGPUQueueWorkDoneStatus, WGPUStringView, void* flag, void*) {
      *static_cast<bool*>(flag) = true;
    };
    info.userdata1 = &done;
    wgpuQueueOnSubmittedWorkDone(queue, info);
    tarn::release(queue);
    tarn::test::pumpUntil(renderer->instance(), [&] { return done; });
  }
  bool stepUntil(const std::function<bool()>& done) {
    const auto until = std::chrono::steady_clock::now() + tarn::test::kWait;
    while (!done()) {
      if (std::chrono::steady_clock::now() > until) return false;
      wgpuInstanceProcessEvents(renderer->instance());
      step();
    }
    return true;
  }
  // Draws until the scene was initialised `count` times in all, then reads a frame.
  std::vector<uint8_t> frameAfter(int count) {
    EXPECT_TRUE(stepUntil([&] {
      return scene->initializations >= count && renderer->status() == tarn::RenderStatus::Ready;
    })) << renderer->error();
    std::optional<std::vector<uint8_t>> picture;
    EXPECT_TRUE(renderer->capture(
        [&](uint32_t, uint32_t, std::vector<uint8_t> rgba) { picture = std::move(rgba); }));
    EXPECT_TRUE(stepUntil([&] { return picture.has_value(); }));
    return picture.value_or(std::vector<uint8_t>{});
  }
  std::unique_ptr<Renderer> renderer;
  CountingScene* scene = nullptr;
  bool ready = false, loaded = false;
};

TEST(CanvasSceneInRenderer, DeviceLossRedrawsTheSameFrameAndReloadsApply) {
  Rig rig;
  ASSERT_TRUE(rig.ready) << rig.renderer->error();
  ASSERT_TRUE(rig.loaded) << rig.scene->error;
  const std::vector<uint8_t> before = rig.frameAfter(1);
  ASSERT_FALSE(before.empty());
  // The icon's disc shows in the middle of its cell: orange over the card.
  const uint8_t* centre = before.data() + (size_t(52 * 2) * 320 + 52 * 2) * 4;
  EXPECT_EQ(centre[0], 0xf4);

  wgpuDeviceForceLoss(rig.renderer->device(), WGPUDeviceLostReason_Unknown,
                      tarn::toView("test: device gone"));
  const std::vector<uint8_t> after = rig.frameAfter(2);
  EXPECT_EQ(rig.renderer->deviceLosses(), 1u);
  EXPECT_EQ(after, before);
  canvas_test::Image picture(320, 240);
  picture.rgba = after;
  canvas_test::writePng(picture, "scene-after-device-loss");

  // A new text applies: every fragment of the canvas magenta.
  const std::string original(tarn::shaderFile("canvas.wgsl"));
  std::string magenta = original;
  const std::string entry =
      "fn canvasFragmentEncoded(v: Vary) -> @location(0) vec4f {\n  let w = widths(v);";
  ASSERT_NE(magenta.find(entry), std::string::npos);
  magenta.replace(magenta.find(entry), entry.size(),
                  entry + "\n  if (w.aa > -1.0) { return vec4f(1.0, 0.0, 1.0, 1.0); }");
  auto reload = [&](std::string text) {
    const uint64_t answers = rig.renderer->shaderReloads() + rig.renderer->reloadFailures();
    EXPECT_TRUE(rig.renderer->reloadShader("canvas.wgsl", std::move(text)));
    EXPECT_TRUE(tarn::test::pumpUntil(rig.renderer->instance(), [&] {
      return rig.renderer->shaderReloads() + rig.renderer->reloadFailures() > answers;
    }));
  };
  reload(magenta);
  EXPECT_EQ(rig.renderer->shaderReloads(), 1u);
  const std::vector<uint8_t> pink = rig.frameAfter(3);
  ASSERT_FALSE(pink.empty());
  const uint8_t* p = pink.data() + (size_t(120) * 320 + 160) * 4;
  EXPECT_EQ((std::vector<int>{p[0], p[1], p[2]}), (std::vector<int>{255, 0, 255}));

  // A text that does not compile is refused and changes nothing.
  reload(original + "\nfn broken( {");
  EXPECT_EQ(rig.renderer->reloadFailures(), 1u);
  EXPECT_EQ(rig.frameAfter(3), pink);

  reload(original);
  EXPECT_EQ(rig.frameAfter(4), before);
  EXPECT_EQ(rig.renderer->status(), tarn::RenderStatus::Ready) << rig.renderer->error();
}

// Initialised again on another device without releaseDevice first: the first device's targets and
// atlas texture are dropped, so the second device meets none of them (a validation error would).
TEST(CanvasSceneInRenderer, InitialisingAgainOnAnotherDeviceKeepsNothingOfTheFirst) {
  tarn::test::Gpu first, second;
  ASSERT_NE(first.device, nullptr);
  ASSERT_NE(second.device, nullptr);
  tarn::CanvasScene scene;
  scene.setSize(64, 48);
  auto contextOf = [](const tarn::test::Gpu& gpu) {
    tarn::RenderContext context;
    context.device = gpu.device;
    context.format = WGPUTextureFormat_RGBA8Unorm;
    return context;
  };
  auto drawOn = [&](const tarn::test::Gpu& gpu) {
    WGPUTextureDescriptor desc = WGPU_TEXTURE_DESCRIPTOR_INIT;
    desc.size = {64, 48, 1};
    desc.format = WGPUTextureFormat_RGBA8Unorm;
    desc.usage = WGPUTextureUsage_RenderAttachment | WGPUTextureUsage_CopySrc;
    WGPUTexture texture = wgpuDeviceCreateTexture(gpu.device, &desc);
    WGPUTextureView view = wgpuTextureCreateView(texture, nullptr);
    WGPUCommandEncoder encoder = wgpuDeviceCreateCommandEncoder(gpu.device, nullptr);
    scene.output = texture;
    scene.render(encoder, view);
    scene.output = nullptr;
    WGPUCommandBuffer commands = wgpuCommandEncoderFinish(encoder, nullptr);
    WGPUQueue queue = wgpuDeviceGetQueue(gpu.device);
    wgpuQueueSubmit(queue, 1, &commands);
    tarn::release(queue);
    tarn::release(commands);
    tarn::release(encoder);
    tarn::release(view);
    tarn::destroy(texture);
  };
  // Collects the validation errors of a device while `work` runs.
  auto errorsOf = [](const tarn::test::Gpu& gpu, const std::function<void()>& work) {
    wgpuDevicePushErrorScope(gpu.device, WGPUErrorFilter_Validation);
    work();
    struct Answer {
      bool done = false;
      std::string message;
    } answer;
    WGPUPopErrorScopeCallbackInfo info = WGPU_POP_ERROR_SCOPE_CALLBACK_INFO_INIT;
    info.mode = WGPUCallbackMode_AllowProcessEvents;
    info.callback = [](WGPUPopErrorScopeStatus, WGPUErrorType type, WGPUStringView message,
                       void* userdata, void*) {
      auto* a = static_cast<Answer*>(userdata);
      a->done = true;
      if (type != WGPUErrorType_NoError) a->message = std::string(tarn::fromView(message));
    };
    info.userdata1 = &answer;
    wgpuDevicePopErrorScope(gpu.device, info);
    tarn::test::pumpUntil(gpu.instance, [&] { return answer.done; });
    return answer.message;
  };

  const std::vector<uint8_t> atlas = discAtlas();
  EXPECT_EQ(errorsOf(first,
                     [&] {
                       scene.initialize(contextOf(first));
                       ASSERT_TRUE(scene.load(std::as_bytes(std::span(atlas)))) << scene.error;
                       paint(scene);
                       drawOn(first);
                     }),
            "");
  EXPECT_GT(scene.baseTarget().shapesCapacity, 0u);
  EXPECT_EQ(errorsOf(second,
                     [&] {
                       scene.initialize(contextOf(second));
                       EXPECT_EQ(scene.baseTarget().shapes, nullptr);
                       drawOn(second);
                     }),
            "");
  EXPECT_EQ(scene.device(), second.device);
  EXPECT_GT(scene.baseTarget().shapesCapacity, 0u);
  scene.releaseDevice();
}

}  // namespace
