// The renderer on a window surface: an X11 window on a private Xvfb server, presented through
// Dawn's Vulkan surface. The surface's own format (BGRA on this path) is read back as RGBA, and a
// detached surface draws nothing until a new one is attached. Paced, a frame waits for the GPU's
// answer to the one before and is presented only once its work has finished. A lost device is
// replaced, and the window drawn again, through a fresh surface for the same window.
// clang-format off
#include "tarn/renderer.h"
#include "tests/renderer/gpu_support.h"

#include <gtest/gtest.h>

#include <functional>

#include "tools/clap-host/x11/x_server.h"

// Last: Xlib defines macros (None, Bool, Status) that clash with names in the headers above.
#include <X11/Xlib.h>
// clang-format on

namespace {

using tarn::Renderer;
using tarn::test::captureFrame;
using tarn::test::drawUntil;
using tarn::test::ShapesScene;

WGPUSurface makeSurface(WGPUInstance instance, Display* display, Window window) {
  WGPUSurfaceSourceXlibWindow source = WGPU_SURFACE_SOURCE_XLIB_WINDOW_INIT;
  source.display = display;
  source.window = window;
  WGPUSurfaceDescriptor desc = WGPU_SURFACE_DESCRIPTOR_INIT;
  desc.nextInChain = &source.chain;
  return wgpuInstanceCreateSurface(instance, &desc);
}

TEST(RendererSurface, DrawsToAWindowAndNothingWhileDetached) {
  testhost::XServer x(320, 240);
  ASSERT_NE(x.display(), nullptr) << "Xvfb did not start";
  Window first = x.window(64, 48);
  WGPUInstance instance = wgpuCreateInstance(nullptr);
  WGPUSurface surface = makeSurface(instance, x.display(), first);
  ASSERT_NE(surface, nullptr);
  {
    Renderer renderer(instance, surface, tarn::RendererOptions{});
    auto owned = std::make_unique<ShapesScene>();
    ShapesScene* scene = owned.get();
    renderer.setScene(std::move(owned));
    renderer.resize(64, 48);
    renderer.init();
    ASSERT_TRUE(
        drawUntil(renderer, [&] { return renderer.status() != tarn::RenderStatus::Waiting; }));
    ASSERT_EQ(renderer.status(), tarn::RenderStatus::Ready) << renderer.error();
    WGPUTextureFormat format = renderer.format();
    EXPECT_TRUE(format == WGPUTextureFormat_BGRA8Unorm || format == WGPUTextureFormat_RGBA8Unorm)
        << int(format);

    // Whatever the surface's byte order, the capture is RGBA.
    std::optional<tarn::test::Picture> picture = captureFrame(renderer);
    ASSERT_TRUE(picture.has_value()) << "this surface offers copy-source usage";
    tarn::test::expectShapes(*picture, 64, 48);

    // Detached, then resized: no frame is drawn.
    renderer.detachSurface();
    int renders = scene->renders, updates = scene->updates;
    renderer.resize(50, 40);
    for (int i = 0; i < 5; ++i) {
      wgpuInstanceProcessEvents(renderer.instance());
      renderer.frame(0.01f);
    }
    EXPECT_EQ(scene->renders, renders);
    EXPECT_EQ(scene->updates, updates);
    EXPECT_EQ(renderer.status(), tarn::RenderStatus::Ready) << renderer.error();

    // A new window's surface is configured as the first was, and drawing resumes at the new size.
    Window second = x.window(50, 40);
    renderer.attachSurface(makeSurface(instance, x.display(), second));
    picture = captureFrame(renderer);
    ASSERT_TRUE(picture.has_value());
    tarn::test::expectShapes(*picture, 50, 40);
    EXPECT_EQ(renderer.format(), format);
    EXPECT_EQ(scene->initializations, 1) << "the device and the scene survive the swap";
  }
  x.destroyWindow(first);
}

TEST(RendererSurface, PacedFramesWaitForTheGpuAndArePresentedOnceFinished) {
  testhost::XServer x(320, 240);
  ASSERT_NE(x.display(), nullptr) << "Xvfb did not start";
  Window window = x.window(64, 48);
  WGPUInstance instance = wgpuCreateInstance(nullptr);
  WGPUSurface surface = makeSurface(instance, x.display(), window);
  ASSERT_NE(surface, nullptr);
  {
    tarn::RendererOptions options;
    options.pacedFrames = true;
    Renderer renderer(instance, surface, options);
    auto owned = std::make_unique<ShapesScene>();
    ShapesScene* scene = owned.get();
    renderer.setScene(std::move(owned));
    renderer.resize(64, 48);
    renderer.init();
    ASSERT_TRUE(
        drawUntil(renderer, [&] { return renderer.status() != tarn::RenderStatus::Waiting; }));
    ASSERT_EQ(renderer.status(), tarn::RenderStatus::Ready) << renderer.error();
    auto answered = [&] {
      return tarn::test::pumpUntil(renderer.instance(), [&] { return !renderer.frameInFlight(); });
    };
    ASSERT_TRUE(answered());
    renderer.finishFrame();

    // A frame is submitted and stays unpresented until the GPU has answered for it.
    const uint64_t presented = renderer.framesPresented();
    const int renders = scene->renders, updates = scene->updates;
    renderer.frame(0.01f);
    EXPECT_EQ(scene->renders, renders + 1);
    EXPECT_TRUE(renderer.frameInFlight());
    EXPECT_EQ(renderer.framesPresented(), presented);
    // Without the answer (no events processed) nothing more is drawn or presented.
    renderer.frame(0.01f);
    EXPECT_FALSE(renderer.finishFrame());
    EXPECT_EQ(scene->updates, updates + 1);
    EXPECT_EQ(scene->renders, renders + 1);
    EXPECT_EQ(renderer.framesPresented(), presented);
    // The answer comes; then the frame is presented once, and the window shows it.
    ASSERT_TRUE(answered());
    EXPECT_TRUE(renderer.finishFrame());
    EXPECT_FALSE(renderer.finishFrame());
    EXPECT_EQ(renderer.framesPresented(), presented + 1);
    const tarn::test::Scissor shape = tarn::test::shapeRect(64, 48);
    const std::vector<int> want = {tarn::test::kShape[0], tarn::test::kShape[1],
                                   tarn::test::kShape[2]};
    std::optional<std::vector<int>> shown;
    for (int i = 0; i < 2000 && shown != want; ++i) {
      shown = x.pixel(window, shape.x + shape.w / 2, shape.y + shape.h / 2);
      if (shown) shown->resize(3);
    }
    EXPECT_EQ(shown, want);
    // The next frame draws at once, its predecessor being done.
    renderer.frame(0.01f);
    EXPECT_EQ(scene->renders, renders + 2);
    ASSERT_TRUE(answered());
  }
  x.destroyWindow(window);
}

// A device lost while the renderer draws into a window: lost between frames, with a frame in
// flight, and while the window changes size. Each time the renderer recovers on a new device with
// a fresh surface for the same window, and the window shows new frames, read back from the X
// server after it was cleared to black.
TEST(RendererSurface, RecoversFromDeviceLossAndDrawsIntoTheWindowAgain) {
  testhost::XServer x(320, 240);
  ASSERT_NE(x.display(), nullptr) << "Xvfb did not start";
  Window window = x.window(96, 72);
  // The surfaces' own connection, as the editor window draws through one.
  Display* surfaces = XOpenDisplay(x.name().c_str());
  ASSERT_NE(surfaces, nullptr);
  WGPUInstance instance = wgpuCreateInstance(nullptr);
  int surfacesMade = 1;
  {
    tarn::RendererOptions options;
    options.pacedFrames = true;  // as the editor draws
    Renderer renderer(instance, makeSurface(instance, surfaces, window), options);
    renderer.setSurfaceMaker([&] {
      surfacesMade += 1;
      return makeSurface(instance, surfaces, window);
    });
    auto owned = std::make_unique<ShapesScene>();
    ShapesScene* scene = owned.get();
    renderer.setScene(std::move(owned));
    renderer.resize(96, 72);
    renderer.init();
    ASSERT_TRUE(drawUntil(renderer, [&] { return renderer.status() == tarn::RenderStatus::Ready; }))
        << renderer.error();

    auto lose = [&] {
      wgpuDeviceForceLoss(renderer.device(), WGPUDeviceLostReason_Unknown,
                          tarn::toView("test: device gone"));
    };
    struct Case {
      const char* name;
      uint32_t width, height;            // the size drawn after the loss
      std::function<void()> loseDevice;  // the loss, in its moment
    };
    const Case cases[] = {
        {"between frames", 96, 72,
         [&] {
           ASSERT_TRUE(tarn::test::pumpUntil(renderer.instance(),
                                             [&] { return !renderer.frameInFlight(); }));
           renderer.finishFrame();
           lose();
         }},
        {"with a frame in flight", 96, 72,
         [&] {
           ASSERT_TRUE(tarn::test::pumpUntil(renderer.instance(),
                                             [&] { return !renderer.frameInFlight(); }));
           renderer.frame(0.01f);
           ASSERT_TRUE(renderer.frameInFlight());
           lose();
         }},
        {"during a resize", 80, 60,
         [&] {
           x.resizeWindow(window, 80, 60);
           lose();
           renderer.resize(80, 60);
         }},
    };
    int initializations = scene->initializations;
    for (const Case& c : cases) {
      SCOPED_TRACE(c.name);
      c.loseDevice();
      initializations += 1;
      // The new device may sit at the old one's address: count initialisations instead.
      ASSERT_TRUE(drawUntil(renderer, [&] {
        return scene->initializations == initializations &&
               renderer.status() == tarn::RenderStatus::Ready;
      })) << renderer.error();
      XClearWindow(x.display(), window);
      XSync(x.display(), False);
      const tarn::test::Scissor shape = tarn::test::shapeRect(c.width, c.height);
      const std::vector<int> want = {tarn::test::kShape[0], tarn::test::kShape[1],
                                     tarn::test::kShape[2]};
      std::optional<std::vector<int>> shown;
      ASSERT_TRUE(drawUntil(renderer, [&] {
        renderer.finishFrame();
        shown = x.pixel(window, shape.x + shape.w / 2, shape.y + shape.h / 2);
        if (shown) shown->resize(3);
        return shown == want;
      })) << "the window shows no new frame";
      // 600 frames forgive the loss, so the next one is not the fatal third.
      for (int i = 0; i < 600 && &c != &cases[2]; ++i) {
        tarn::test::pumpUntil(renderer.instance(), [&] { return !renderer.frameInFlight(); });
        renderer.frame(0.0f);
      }
    }
    EXPECT_EQ(renderer.deviceLosses(), 3u);
    EXPECT_EQ(surfacesMade, 4) << "a fresh surface for each new device";
    EXPECT_EQ(renderer.status(), tarn::RenderStatus::Ready) << renderer.error();
  }
  XCloseDisplay(surfaces);
  x.destroyWindow(window);
}

}  // namespace
