// The renderer on a real device (lavapipe where there is no GPU): start-up, frames read back
// pixel by pixel, the output size caps, out-of-memory shrinking, device loss and recovery.
#include "tarn/renderer.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <thread>

#include "tests/renderer/gpu_support.h"

namespace {

using tarn::Renderer;
using tarn::test::captureFrame;
using tarn::test::drawUntil;
using tarn::test::ShapesScene;

// A renderer drawing offscreen with one ShapesScene, ready to draw.
struct Rig {
  // With ready false the constructor returns right after init, while the start-up requests are
  // still outstanding, so a test can change the scene or destroy the renderer before anything
  // answers.
  explicit Rig(uint32_t width = 64, uint32_t height = 48, bool ready = true,
               tarn::RendererOptions options = {}) {
    renderer = std::make_unique<Renderer>(wgpuCreateInstance(nullptr), nullptr, options);
    auto owned = std::make_unique<ShapesScene>();
    // The raw pointer is taken before the move because the renderer owns the scene from setScene
    // on. It is valid only as long as the renderer keeps that scene.
    scene = owned.get();
    renderer->setScene(std::move(owned));
    // Scene and size are handed over before init, so start-up already finds both when it comes to
    // initialise the scene.
    renderer->resize(width, height);
    renderer->init();
    if (ready)
      started =
          drawUntil(*renderer, [&] { return renderer->status() != tarn::RenderStatus::Waiting; });
  }
  std::unique_ptr<Renderer> renderer;
  ShapesScene* scene = nullptr;
  bool started = false;
};

TEST(Renderer, CapturesTheDrawnPictureAtSeveralSizes) {
  Rig rig;
  ASSERT_TRUE(rig.started);
  ASSERT_EQ(rig.renderer->status(), tarn::RenderStatus::Ready) << rig.renderer->error();
  EXPECT_EQ(rig.scene->context.format, WGPUTextureFormat_RGBA8Unorm);
  EXPECT_EQ(rig.scene->context.sceneValue, 1u);
  EXPECT_NE(rig.scene->context.targets, nullptr);
  // Odd widths make rows that are not a multiple of 256 bytes in the read-back buffer.
  struct Size {
    uint32_t width, height;
  };
  // At 4 bytes a texel a 64 wide row is exactly 256 bytes, while 65 wide is 260 and has to be
  // padded to 512, and 300 wide is 1200 padded to 1280. A reader that ignored the padding would
  // pass at 64 and shear the picture at the other widths.
  for (Size size :
       {Size{64, 48}, Size{3, 2}, Size{1, 1}, Size{65, 33}, Size{97, 250}, Size{300, 7}}) {
    SCOPED_TRACE(testing::Message() << size.width << "x" << size.height);
    rig.renderer->resize(size.width, size.height);
    // No frame runs between resize and these checks: a ready scene has to learn its new size
    // inside the resize call.
    EXPECT_EQ(rig.scene->width, size.width);
    EXPECT_EQ(rig.scene->height, size.height);
    auto picture = captureFrame(*rig.renderer);
    ASSERT_TRUE(picture.has_value());
    tarn::test::expectShapes(*picture, size.width, size.height);
  }
  EXPECT_FALSE(rig.renderer->capture(nullptr)) << "an empty callback is refused";
}

TEST(Renderer, SceneLifecycleFollowsReadiness) {
  Rig rig(16, 16, false);
  // This must be set before the scene is initialised, which is why the rig is built without
  // waiting for readiness.
  rig.scene->readyOnInitialize = false;
  // The initialisation count is the condition here, since the status stays Waiting and waiting for
  // it to change would run until drawUntil gives up.
  ASSERT_TRUE(drawUntil(*rig.renderer, [&] { return rig.scene->initializations == 1; }));
  // A scene that stays Waiting is never entered, updated or rendered.
  for (int i = 0; i < 5; ++i) rig.renderer->frame(0.01f);
  EXPECT_EQ(rig.renderer->status(), tarn::RenderStatus::Waiting);
  EXPECT_EQ(rig.scene->enters + rig.scene->updates + rig.scene->renders, 0);
  std::byte bytes[3] = {};
  EXPECT_FALSE(rig.renderer->load(bytes)) << "loads reach only a ready scene";

  rig.scene->status = tarn::RenderStatus::Ready;
  // The first frame after the scene turns Ready already enters, updates and renders it, so two
  // frames give one enter but two updates and two renders.
  rig.renderer->frame(0.01f);
  rig.renderer->frame(0.01f);
  EXPECT_EQ(rig.scene->enters, 1);
  EXPECT_EQ(rig.scene->updates, 2);
  EXPECT_EQ(rig.scene->renders, 2);
  EXPECT_TRUE(rig.renderer->loadAsset("any", bytes));
  // The 3 is the size of the byte array passed in. The earlier refused load must not have added to
  // it.
  EXPECT_EQ(rig.scene->loaded, 3u) << "loadAsset without an override goes to load";

  rig.renderer->setActive(false);
  rig.renderer->frame(0.01f);
  EXPECT_EQ(rig.scene->leaves, 1);
  EXPECT_EQ(rig.scene->renders, 2);
  rig.renderer->setActive(true);
  // Entering again happens in setActive itself, as no frame has run since the call.
  EXPECT_EQ(rig.scene->enters, 2);

  // A scene reporting failure stops being drawn and its text becomes the renderer's.
  rig.scene->status = tarn::RenderStatus::Failed;
  // Status and text are both set before the next frame, because that frame takes them over
  // together. The render count stays at 2, so the failure is noticed before the scene is drawn.
  rig.scene->error = "scene broke";
  rig.renderer->frame(0.01f);
  EXPECT_EQ(rig.renderer->status(), tarn::RenderStatus::Failed);
  EXPECT_EQ(rig.renderer->error(), "scene broke");
  EXPECT_EQ(rig.scene->renders, 2);
}

// The options are filled in before the rig is built, since its constructor calls init and the
// device is requested with whatever they hold by then.
TEST(Renderer, OptionsReachTheDevice) {
  tarn::RendererOptions options;
  options.timestamps = true;
  options.textureCompression = true;
  options.textureLayers = 300;
  options.sceneValue = 7;
  Rig rig(8, 8, true, options);
  ASSERT_EQ(rig.renderer->status(), tarn::RenderStatus::Ready) << rig.renderer->error();
  WGPUDevice device = rig.renderer->device();
  // lavapipe offers both features; a device without them would only leave them out.
  EXPECT_TRUE(wgpuDeviceHasFeature(device, WGPUFeatureName_TimestampQuery));
  EXPECT_TRUE(rig.scene->context.timestamps);
  EXPECT_TRUE(wgpuDeviceHasFeature(device, WGPUFeatureName_TextureCompressionBC));
  WGPULimits limits = WGPU_LIMITS_INIT;
  ASSERT_EQ(wgpuDeviceGetLimits(device, &limits), WGPUStatus_Success);
  // 300 is above the 256 layers WebGPU grants by default, so this holds only if the larger limit
  // was really requested. The device may grant more, hence the comparison by at least.
  EXPECT_GE(limits.maxTextureArrayLayers, 300u);
  EXPECT_EQ(rig.scene->context.sceneValue, 7u);
}

TEST(Renderer, SwitchingScenes) {
  Rig rig(12, 10);
  ASSERT_EQ(rig.renderer->status(), tarn::RenderStatus::Ready);
  // One frame makes sure the first scene has been entered. Without it there would be no enter for
  // the switch below to balance with a leave.
  rig.renderer->frame(0.01f);
  ASSERT_EQ(rig.scene->enters, 1);
  auto second = std::make_unique<ShapesScene>();
  ShapesScene* other = second.get();
  size_t index = rig.renderer->addScene(std::move(second));
  EXPECT_EQ(index, 1u);
  EXPECT_EQ(other->initializations, 0) << "an added scene waits until it is selected";
  // Only indices 0 and 1 exist at this point. An index out of range is refused and leaves the
  // current scene in place.
  EXPECT_FALSE(rig.renderer->selectScene(7));

  ASSERT_TRUE(rig.renderer->selectScene(index));
  EXPECT_EQ(rig.scene->leaves, 1);
  EXPECT_EQ(rig.scene->targetReleases, 1);
  // Selecting initialises the new scene and passes it the current size within the call, before any
  // frame. Entering it is left to the first drawn frame, which captureFrame supplies below.
  EXPECT_EQ(other->initializations, 1);
  EXPECT_EQ(other->width, 12u);
  auto picture = captureFrame(*rig.renderer);
  ASSERT_TRUE(picture.has_value());
  tarn::test::expectShapes(*picture, 12, 10);
  EXPECT_EQ(other->enters, 1);
  EXPECT_TRUE(rig.renderer->selectScene(index)) << "selecting the current scene changes nothing";
  EXPECT_EQ(other->leaves, 0);

  // A null scene makes setScene return false but still removes what was there, so neither scene
  // pointer may be read from here on.
  EXPECT_FALSE(rig.renderer->setScene(nullptr));
  EXPECT_EQ(rig.renderer->status(), tarn::RenderStatus::Ready)
      << "no scene: the renderer alone is ready";
  rig.renderer->frame(0.01f);  // draws nothing, and touches no deleted scene
}

TEST(Renderer, OutputSizeStaysWithinTheTextureLimit) {
  struct Case {
    uint32_t w, h, cap, width, height;
  };
  // The larger side is brought down to the cap and the other scaled by the same factor, rounding
  // down: 5000x3 at 4096 gives 3 * 4096 / 5000 = 2.46, so 2. A zero side becomes 1, and a size
  // exactly at the cap is unchanged.
  for (Case c :
       {Case{8000, 2000, 4096, 4096, 1024}, Case{0, 0, 4096, 1, 1}, Case{100, 0, 4096, 100, 1},
        Case{5000, 3, 4096, 4096, 2}, Case{847, 996, 512, 435, 512}, Case{1200, 600, 900, 900, 450},
        Case{4096, 4096, 4096, 4096, 4096}}) {
    uint32_t width = 0, height = 0;
    Renderer::fitSize(c.w, c.h, c.cap, width, height);
    EXPECT_EQ(width, c.width) << c.w << "x" << c.h;
    EXPECT_EQ(height, c.height) << c.w << "x" << c.h;
  }

  // The device's own limit, for real: lavapipe allows 16384.
  Rig rig(20000, 10);
  ASSERT_EQ(rig.renderer->status(), tarn::RenderStatus::Ready) << rig.renderer->error();
  uint32_t limit = rig.renderer->maxDimension();
  ASSERT_GE(limit, 4096u);
  EXPECT_EQ(rig.renderer->width(), limit);
  // With a limit of 16384 this is 10 * 16384 / 20000 = 8.19, so 8. The division is done in
  // floating point and then cut off, like the rounding in fitSize.
  EXPECT_EQ(rig.renderer->height(), uint32_t(10.0 * limit / 20000));
  EXPECT_EQ(rig.scene->width, limit);
  // The requested size is kept apart from the capped one.
  EXPECT_EQ(rig.renderer->requestedWidth(), 20000u);
  EXPECT_EQ(rig.renderer->requestedHeight(), 10u);
}

TEST(Renderer, ChoosesSurfaceFormatAndPresentMode) {
  using Formats = std::vector<WGPUTextureFormat>;
  // The 8-bit format wins although the float format is listed first, and BGRA wins over RGBA by
  // its place in the list. The float format is taken only when nothing else is offered.
  EXPECT_EQ(
      Renderer::chooseFormat(Formats{WGPUTextureFormat_RGBA16Float, WGPUTextureFormat_BGRA8Unorm,
                                     WGPUTextureFormat_RGBA8Unorm}),
      WGPUTextureFormat_BGRA8Unorm);
  EXPECT_EQ(Renderer::chooseFormat(Formats{WGPUTextureFormat_RGBA16Float}),
            WGPUTextureFormat_RGBA16Float);
  using Modes = std::vector<WGPUPresentMode>;
  Modes fifoImmediate = {WGPUPresentMode_Fifo, WGPUPresentMode_Immediate};
  Modes all = {WGPUPresentMode_Fifo, WGPUPresentMode_Immediate, WGPUPresentMode_Mailbox};
  // True forces Fifo even when faster modes are offered. With false the order is Mailbox, then
  // Immediate, and Fifo when neither is in the list, the empty list included.
  EXPECT_EQ(Renderer::presentMode(true, all), WGPUPresentMode_Fifo);
  EXPECT_EQ(Renderer::presentMode(false, {}), WGPUPresentMode_Fifo);
  EXPECT_EQ(Renderer::presentMode(false, fifoImmediate), WGPUPresentMode_Immediate);
  EXPECT_EQ(Renderer::presentMode(false, all), WGPUPresentMode_Mailbox);
  // Paced frames take a mode whose acquiring and presenting never wait for the display.
  EXPECT_EQ(Renderer::pacedPresentMode(all), WGPUPresentMode_Immediate);
  // Paced frames reverse that preference: Immediate comes first and Mailbox is the second choice.
  EXPECT_EQ(Renderer::pacedPresentMode({WGPUPresentMode_Fifo, WGPUPresentMode_Mailbox}),
            WGPUPresentMode_Mailbox);
  EXPECT_EQ(Renderer::pacedPresentMode({}), WGPUPresentMode_Fifo);
}

TEST(Renderer, OutOfMemoryShrinksTheOutputUntil512ThenFails) {
  tarn::test::LogCapture log;
  Rig rig(1200, 600);
  ASSERT_EQ(rig.renderer->status(), tarn::RenderStatus::Ready) << rig.renderer->error();
  // Each error takes three quarters of the larger side, never below 512: 1200 -> 900 -> 675 -> 512.
  // The first comes from a scope the caller pushed and handed over, the others from frames.
  wgpuDevicePushErrorScope(rig.renderer->device(), WGPUErrorFilter_OutOfMemory);
  // The error must be injected while the scope pushed above is open, so that it is caught there.
  // checkAllocations then takes over that one scope, which the test does not pop itself.
  wgpuDeviceInjectError(rig.renderer->device(), WGPUErrorType_OutOfMemory,
                        tarn::toView("test: no memory"));
  rig.renderer->checkAllocations(1);
  struct Step {
    uint32_t width, height;
  };
  // Three quarters of 675 is 506, which the floor raises to 512. Heights follow from the requested
  // 1200x600, not from the previous step: 600 * 512 / 1200 = 256, whereas scaling 337 down from
  // 675 would give 255.
  for (Step step : {Step{900, 450}, Step{675, 337}, Step{512, 256}}) {
    ASSERT_TRUE(drawUntil(*rig.renderer, [&] { return rig.renderer->width() == step.width; }));
    EXPECT_EQ(rig.renderer->height(), step.height);
    EXPECT_EQ(rig.scene->width, step.width);
    EXPECT_EQ(rig.renderer->memoryCap(), step.width);
    EXPECT_EQ(rig.renderer->status(), tarn::RenderStatus::Ready);
    // The scene goes on reporting errors until 512 is reached, which drives the second and third
    // step. It stops there so that the capture below can succeed.
    rig.scene->outOfMemory = step.width != 512;
  }
  EXPECT_EQ(log.count("WebGPU: render targets did not fit at 1200x600"), 1);
  // The renderer still draws the right picture at its reduced size.
  auto picture = captureFrame(*rig.renderer);
  ASSERT_TRUE(picture.has_value());
  tarn::test::expectShapes(*picture, 512, 256);

  rig.scene->outOfMemory = true;
  ASSERT_TRUE(drawUntil(*rig.renderer,
                        [&] { return rig.renderer->status() == tarn::RenderStatus::Failed; }));
  // rfind with position 0 tests for a prefix: the message must start with the device's text and
  // may go on after it.
  EXPECT_EQ(rig.renderer->error().rfind("test: no memory", 0), 0u) << rig.renderer->error();
  // Three errors shrank the output and the fourth, at 512 where nothing smaller is allowed, was
  // fatal.
  EXPECT_EQ(rig.renderer->memoryErrors(), 4u);
  int renders = rig.scene->renders;
  rig.renderer->frame(0.01f);
  EXPECT_EQ(rig.scene->renders, renders) << "a failed renderer draws nothing more";
}

TEST(Renderer, RecoversFromDeviceLossAndDrawsAgain) {
  Rig rig(40, 30);
  ASSERT_EQ(rig.renderer->status(), tarn::RenderStatus::Ready) << rig.renderer->error();
  // Destroyed from outside, then lost by the driver: both are losses to recover from.
  using Lose = void (*)(WGPUDevice);
  Lose destroy = [](WGPUDevice device) { wgpuDeviceDestroy(device); };
  Lose force = [](WGPUDevice device) {
    wgpuDeviceForceLoss(device, WGPUDeviceLostReason_Unknown, tarn::toView("test: device gone"));
  };
  int initializations = 1;
  for (Lose lose : {destroy, force}) {
    lose(rig.renderer->device());
    initializations += 1;
    // The new device may sit at the old one's address: count initialisations instead.
    ASSERT_TRUE(drawUntil(*rig.renderer, [&] {
      // Both conditions are needed. Just after the loss the status can still read Ready from the
      // old device, and a raised count alone does not show that the renderer has recovered.
      return rig.scene->initializations == initializations &&
             rig.renderer->status() == tarn::RenderStatus::Ready;
    })) << rig.renderer->error();
    auto picture = captureFrame(*rig.renderer);
    ASSERT_TRUE(picture.has_value());
    tarn::test::expectShapes(*picture, 40, 30);
  }
  EXPECT_EQ(rig.renderer->deviceLosses(), 2u);

  // A third loss without 600 drawn frames since the last one is fatal, with its text.
  force(rig.renderer->device());
  ASSERT_TRUE(drawUntil(*rig.renderer,
                        [&] { return rig.renderer->status() == tarn::RenderStatus::Failed; }));
  EXPECT_EQ(rig.renderer->error().rfind("test: device gone", 0), 0u) << rig.renderer->error();
}

TEST(Renderer, FrameStretchForgivesEarlierLosses) {
  Rig rig(8, 8);
  ASSERT_EQ(rig.renderer->status(), tarn::RenderStatus::Ready);
  for (int loss = 0; loss < 3; ++loss) {
    wgpuDeviceForceLoss(rig.renderer->device(), WGPUDeviceLostReason_Unknown,
                        tarn::toView("test: lost"));
    ASSERT_TRUE(drawUntil(*rig.renderer,
                          [&] {
                            // The rig accounts for the first initialisation and each loss adds
                            // one, so loss 0 waits for 2 and loss 2 for 4.
                            return rig.scene->initializations == loss + 2 &&
                                   rig.renderer->status() == tarn::RenderStatus::Ready;
                          }))
        << "loss " << loss << ": " << rig.renderer->error();
    // The long stretch comes only after the first loss, so the two that follow are close together
    // and use up the full allowance. Without the 600 frames the third would be fatal, as in the
    // test above.
    if (loss == 0) {
      for (int i = 0; i < 600; ++i) rig.renderer->frame(0.0f);
    }
  }
  // Forgiving affects only whether a loss is fatal. The reported total keeps counting.
  EXPECT_EQ(rig.renderer->deviceLosses(), 3u);
}

TEST(Renderer, SceneThatCannotReleaseItsDeviceMakesLossFatal) {
  Rig rig(8, 8);
  ASSERT_EQ(rig.renderer->status(), tarn::RenderStatus::Ready);
  // Recovery depends on the scene giving up what it made on the lost device. When it refuses, even
  // a first loss is fatal and the loss text becomes the error.
  rig.scene->canRelease = false;
  wgpuDeviceForceLoss(rig.renderer->device(), WGPUDeviceLostReason_Unknown,
                      tarn::toView("test: lost"));
  ASSERT_TRUE(drawUntil(*rig.renderer,
                        [&] { return rig.renderer->status() == tarn::RenderStatus::Failed; }));
  EXPECT_EQ(rig.renderer->error().rfind("test: lost", 0), 0u) << rig.renderer->error();
}

TEST(Renderer, DestroyedDuringStartUpLeavesLateAnswersNothingToReach) {
  // Destroyed while the adapter request, then the device request, is outstanding: the answer
  // arrives in the destructor's last pump, finds no renderer and only releases what it was handed.
  for (bool adapterAnswered : {false, true}) {
    SCOPED_TRACE(adapterAnswered ? "device request outstanding" : "adapter request outstanding");
    tarn::test::LogCapture log;
    Rig rig(8, 8, false);
    if (adapterAnswered) {
      // Only the instance is pumped, and only until the adapter has been logged, so the wait stops
      // with the device request still open.
      ASSERT_TRUE(tarn::test::pumpUntil(rig.renderer->instance(),
                                        [&] { return log.count("Dawn adapter") == 1; }));
    }
    // These checks prove the intended moment was hit. Had the device already arrived, the
    // destructor would have no outstanding request and the case would test nothing.
    ASSERT_EQ(rig.renderer->device(), nullptr);
    ASSERT_EQ(rig.renderer->status(), tarn::RenderStatus::Waiting);
    ASSERT_EQ(rig.scene->initializations, 0);
    rig.renderer.reset();
    EXPECT_EQ(log.count("Dawn adapter"), adapterAnswered ? 1 : 0)
        << "a late adapter answer reached the destroyed renderer";
    EXPECT_EQ(log.count("WebGPU"), 0) << "a late answer reported a failure";
  }
}

// With a device thread the device and the scene's objects are made there; while the scene is
// being made the renderer waits, keeps the sizes asked for and touches nothing of it; the frames
// are drawn on the calling thread. A device loss goes through the thread again.
TEST(Renderer, OnADeviceThreadTheSceneIsMadeThereAndDrawnHere) {
  tarn::RendererOptions options;
  options.deviceThread = true;
  // Declared before the renderer so that it is destroyed after it: the scene holds a pointer to
  // this flag and the device thread reads it. It is atomic because this thread writes it
  // meanwhile.
  std::atomic<bool> hold{true};
  Renderer renderer(wgpuCreateInstance(nullptr), nullptr, options);
  auto owned = std::make_unique<ShapesScene>();
  ShapesScene* scene = owned.get();
  scene->holdInitialize = &hold;
  renderer.setScene(std::move(owned));
  renderer.resize(16, 16);
  renderer.init();
  ASSERT_NE(renderer.thread(), nullptr);

  // The scene's initialize has started on the thread and is held there.
  ASSERT_TRUE(drawUntil(renderer, [&] { return renderer.deviceBusy(); }));
  for (int i = 0; i < 5; ++i) {
    renderer.poll();
    renderer.frame(0.01f);
  }
  // The scene belongs to the thread now, so the renderer may only remember this size. It passes
  // 40x30 on once the scene is back, as checked after the hold is lifted.
  renderer.resize(40, 30);
  EXPECT_EQ(renderer.status(), tarn::RenderStatus::Waiting);
  EXPECT_TRUE(renderer.pipelinesPending());
  EXPECT_EQ(scene->enters + scene->updates + scene->renders, 0);
  EXPECT_EQ(scene->width, 16u) << "a size reached the scene while the thread had it";

  hold = false;
  ASSERT_TRUE(
      drawUntil(renderer, [&] { return renderer.status() != tarn::RenderStatus::Waiting; }));
  ASSERT_EQ(renderer.status(), tarn::RenderStatus::Ready) << renderer.error();
  EXPECT_NE(scene->initializedOn, std::this_thread::get_id());
  // The second half of the set-up runs on the calling thread, after the thread has finished with
  // initialize.
  EXPECT_EQ(scene->afterInitializeOn, std::this_thread::get_id());
  EXPECT_EQ(scene->context.thread, renderer.thread());
  EXPECT_EQ(scene->width, 40u) << "the size asked for meanwhile";
  auto picture = captureFrame(renderer);
  ASSERT_TRUE(picture.has_value());
  tarn::test::expectShapes(*picture, 40, 30);

  wgpuDeviceForceLoss(renderer.device(), WGPUDeviceLostReason_Unknown, tarn::toView("test: lost"));
  // The count is awaited first because the status may still be Ready from before the loss, which
  // would end the second wait at once.
  ASSERT_TRUE(drawUntil(renderer, [&] { return scene->initializations == 2; }));
  ASSERT_TRUE(
      drawUntil(renderer, [&] { return renderer.status() != tarn::RenderStatus::Waiting; }));
  ASSERT_EQ(renderer.status(), tarn::RenderStatus::Ready) << renderer.error();
  picture = captureFrame(renderer);
  ASSERT_TRUE(picture.has_value());
  tarn::test::expectShapes(*picture, 40, 30);
}

TEST(Renderer, ValidationErrorsWarnFirstEightThenEveryThousandth) {
  tarn::test::LogCapture log;
  Rig rig(8, 8);
  ASSERT_EQ(rig.renderer->status(), tarn::RenderStatus::Ready);
  for (int i = 0; i < 1000; ++i) {
    wgpuDeviceInjectError(rig.renderer->device(), WGPUErrorType_Validation,
                          tarn::toView("test: invalid"));
  }
  wgpuInstanceProcessEvents(rig.renderer->instance());
  EXPECT_EQ(rig.renderer->validationErrors(), 1000u);
  // Errors 1 to 8 are logged, 9 to 999 are only counted, and error 1000 is logged again with its
  // running number: 8 + 1 = 9 lines.
  EXPECT_EQ(log.count("test: invalid"), 9);
  EXPECT_EQ(log.count("WebGPU validation error 1000: test: invalid"), 1);
  EXPECT_EQ(rig.renderer->status(), tarn::RenderStatus::Ready)
      << "validation errors are warnings unless strict";
}

TEST(Renderer, StrictValidationFailsOnTheFirstError) {
  tarn::RendererOptions options;
  options.strictValidation = true;
  Rig rig(8, 8, true, options);
  ASSERT_EQ(rig.renderer->status(), tarn::RenderStatus::Ready);
  wgpuDeviceInjectError(rig.renderer->device(), WGPUErrorType_Validation,
                        tarn::toView("test: first"));
  // The second error arrives after the renderer has been doomed by the first and must not replace
  // its text.
  wgpuDeviceInjectError(rig.renderer->device(), WGPUErrorType_Validation,
                        tarn::toView("test: second"));
  wgpuInstanceProcessEvents(rig.renderer->instance());
  EXPECT_EQ(rig.renderer->status(), tarn::RenderStatus::Failed);
  EXPECT_EQ(rig.renderer->error().rfind("test: first", 0), 0u) << rig.renderer->error();
  // The counter covers only errors treated as warnings, so in strict mode it stays at zero.
  EXPECT_EQ(rig.renderer->validationErrors(), 0u);
}

}  // namespace
