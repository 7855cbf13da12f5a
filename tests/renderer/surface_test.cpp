// The renderer on a window surface: an X11 window on a private Xvfb server, presented through
// Dawn's Vulkan surface. The surface's own format (BGRA on this path) is read back as RGBA, and a
// detached surface draws nothing until a new one is attached.
// clang-format off
#include "tarn/renderer.h"
#include "tests/renderer/gpu_support.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <poll.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

// Last: Xlib defines macros (None, Bool, Status) that clash with names in the headers above.
#include <X11/Xlib.h>
// clang-format on

namespace {

using tarn::Renderer;
using tarn::test::captureFrame;
using tarn::test::drawUntil;
using tarn::test::ShapesScene;

// A private X server for this test program: Xvfb picks a free display and writes its number to
// the pipe (-displayfd), so parallel tests never collide.
class XServer {
 public:
  XServer() {
    int fds[2];
    if (pipe(fds) != 0) return;
    pid_ = fork();
    if (pid_ == 0) {
      close(fds[0]);
      std::string fd = std::to_string(fds[1]);
      execlp("Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-screen", "0", "320x240x24", "-nolisten",
             "tcp", static_cast<char*>(nullptr));
      _exit(127);
    }
    close(fds[1]);
    std::string number;
    pollfd waitFor{fds[0], POLLIN, 0};
    char c = 0;
    while (poll(&waitFor, 1, 20000) > 0 && read(fds[0], &c, 1) == 1 && c != '\n') number += c;
    close(fds[0]);
    if (!number.empty()) display_ = XOpenDisplay((":" + number).c_str());
  }
  ~XServer() {
    if (display_ != nullptr) XCloseDisplay(display_);
    if (pid_ > 0) {
      kill(pid_, SIGTERM);
      waitpid(pid_, nullptr, 0);
    }
  }
  Display* display() const { return display_; }

  Window window(uint32_t width, uint32_t height) {
    Window w =
        XCreateSimpleWindow(display_, DefaultRootWindow(display_), 0, 0, width, height, 0, 0, 0);
    XMapWindow(display_, w);
    XFlush(display_);
    return w;
  }

 private:
  pid_t pid_ = -1;
  Display* display_ = nullptr;
};

WGPUSurface makeSurface(WGPUInstance instance, Display* display, Window window) {
  WGPUSurfaceSourceXlibWindow source = WGPU_SURFACE_SOURCE_XLIB_WINDOW_INIT;
  source.display = display;
  source.window = window;
  WGPUSurfaceDescriptor desc = WGPU_SURFACE_DESCRIPTOR_INIT;
  desc.nextInChain = &source.chain;
  return wgpuInstanceCreateSurface(instance, &desc);
}

TEST(RendererSurface, DrawsToAWindowAndNothingWhileDetached) {
  XServer x;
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
  XDestroyWindow(x.display(), first);
}

}  // namespace
