// Hosting the editor in an X11 child window, against a bare Dawn/X11 loop in the same run on the
// same private Xvfb:
//
//   BareCold       window, surface, instance, adapter, device, one clear presented, until the X
//                  server shows it (read from outside, one pixel)
//   EditorCold     gui create, set_parent, show, the host's loop pumped until the server shows the
//                  editor's picture; nothing kept from before (goal: 1.1x BareCold)
//   EditorKept     the same with the view a closed window kept (goal: 0.2x BareCold)
//   BareIdle       one idle step: wgpuInstanceProcessEvents and XPending
//   EditorIdleTick one timer tick of a shown editor with nothing to draw (goal: 1.5x BareIdle);
//                  the allocations counter counts malloc and new inside it (goal: 0)
//
//   build/out/editor_hosting_bench
#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>
#include <memory>
#include <optional>
#include <thread>

#include "editor/editor.h"
#include "editor/theme/layout.h"
#include "editor/window.h"
#include "platform/linux/x11_window.h"
#include "plugin/entry.h"
#include "plugin/plugin.h"
#include "tarn/gpu.h"
#include "tools/clap-host/host.h"
#include "tools/clap-host/rt_guard.h"
#include "tools/clap-host/x11/x_server.h"

// Last: Xlib defines macros (None, Bool, Status) that clash with names in the headers above.
#include <X11/Xlib.h>

namespace {

using Clock = std::chrono::steady_clock;
constexpr const char* kPluginId = "com.reravezadav.quenz";
constexpr uint32_t kWidth = 847, kHeight = 996;
constexpr uint8_t kClear[3] = {40, 200, 90};  // the bare loop's colour

testhost::XServer& server() {
  static testhost::XServer x(2048, 2048);
  static const bool named = (x.useAsDisplay(), true);
  (void)named;
  return x;
}

// Whether the centre pixel of `window`, as the server holds it, is `rgb`.
bool centreIs(unsigned long window, const uint8_t (&rgb)[3]) {
  std::optional<std::vector<int>> c = server().pixel(window, kWidth / 2, kHeight / 2);
  if (!c) return false;
  for (int i = 0; i < 3; ++i)
    if (std::abs((*c)[i] - int(rgb[i])) > 1) return false;
  return true;
}

// Whether the window shows the display's card at the left end of its middle: the editor drew.
// The plug-in is linked in, so the theme and layout globals are the ones it draws with.
bool showsCard(unsigned long window) {
  const editor::Editor::Fit fit = editor::Editor::fitView(kWidth, kHeight);
  const tarn::ui::Rect b = editor::displayBezel;
  std::optional<std::vector<int>> c = server().pixel(
      window, uint32_t(fit.x + (b.x + 4) * fit.scale),
      uint32_t(fit.y + (b.y + b.height / 2) * fit.scale));
  if (!c) return false;
  const float rgb[3] = {editor::kCard.red, editor::kCard.green, editor::kCard.blue};
  for (int i = 0; i < 3; ++i)
    if (std::abs((*c)[i] - int(std::lround(tarn::ui::linearToSrgb(rgb[i]) * 255))) > 1)
      return false;
  return true;
}

// ---- The bare loop --------------------------------------------------------------------------

template <class T>
struct Answer {
  T value = nullptr;
  bool done = false;
};

struct Bare {
  Display* display = nullptr;
  ::Window window = 0;
  WGPUInstance instance = nullptr;
  WGPUSurface surface = nullptr;
  WGPUAdapter adapter = nullptr;
  WGPUDevice device = nullptr;
  WGPUQueue queue = nullptr;
  WGPUTextureFormat format = WGPUTextureFormat_BGRA8Unorm;

  bool open(unsigned long parent) {
    display = XOpenDisplay(nullptr);
    if (!display) return false;
    window = XCreateSimpleWindow(display, parent, 0, 0, kWidth, kHeight, 0, 0, 0);
    XMapWindow(display, window);
    XSync(display, False);
    instance = wgpuCreateInstance(nullptr);
    WGPUSurfaceSourceXlibWindow source = WGPU_SURFACE_SOURCE_XLIB_WINDOW_INIT;
    source.display = display;
    source.window = window;
    WGPUSurfaceDescriptor desc = WGPU_SURFACE_DESCRIPTOR_INIT;
    desc.nextInChain = &source.chain;
    surface = wgpuInstanceCreateSurface(instance, &desc);

    Answer<WGPUAdapter> a;
    WGPURequestAdapterOptions options = WGPU_REQUEST_ADAPTER_OPTIONS_INIT;
    options.compatibleSurface = surface;
    options.powerPreference = WGPUPowerPreference_LowPower;
    WGPURequestAdapterCallbackInfo ai = WGPU_REQUEST_ADAPTER_CALLBACK_INFO_INIT;
    ai.mode = WGPUCallbackMode_AllowProcessEvents;
    ai.callback = [](WGPURequestAdapterStatus, WGPUAdapter got, WGPUStringView, void* u, void*) {
      static_cast<Answer<WGPUAdapter>*>(u)->value = got;
      static_cast<Answer<WGPUAdapter>*>(u)->done = true;
    };
    ai.userdata1 = &a;
    wgpuInstanceRequestAdapter(instance, &options, ai);
    while (!a.done) wgpuInstanceProcessEvents(instance);
    adapter = a.value;
    if (!adapter) return false;
    Answer<WGPUDevice> d;
    WGPURequestDeviceCallbackInfo di = WGPU_REQUEST_DEVICE_CALLBACK_INFO_INIT;
    di.mode = WGPUCallbackMode_AllowProcessEvents;
    di.callback = [](WGPURequestDeviceStatus, WGPUDevice got, WGPUStringView, void* u, void*) {
      static_cast<Answer<WGPUDevice>*>(u)->value = got;
      static_cast<Answer<WGPUDevice>*>(u)->done = true;
    };
    di.userdata1 = &d;
    wgpuAdapterRequestDevice(adapter, nullptr, di);
    while (!d.done) wgpuInstanceProcessEvents(instance);
    device = d.value;
    if (!device) return false;
    queue = wgpuDeviceGetQueue(device);

    WGPUSurfaceCapabilities caps = WGPU_SURFACE_CAPABILITIES_INIT;
    wgpuSurfaceGetCapabilities(surface, adapter, &caps);
    for (size_t i = 0; i < caps.formatCount; ++i)  // a plain format: the bytes as cleared
      if (caps.formats[i] == WGPUTextureFormat_BGRA8Unorm ||
          caps.formats[i] == WGPUTextureFormat_RGBA8Unorm)
        format = caps.formats[i];
    wgpuSurfaceCapabilitiesFreeMembers(caps);
    WGPUSurfaceConfiguration config = WGPU_SURFACE_CONFIGURATION_INIT;
    config.device = device;
    config.format = format;
    config.usage = WGPUTextureUsage_RenderAttachment;
    config.width = kWidth;
    config.height = kHeight;
    config.presentMode = WGPUPresentMode_Fifo;
    wgpuSurfaceConfigure(surface, &config);
    return true;
  }

  void clear() {
    WGPUSurfaceTexture texture = WGPU_SURFACE_TEXTURE_INIT;
    wgpuSurfaceGetCurrentTexture(surface, &texture);
    WGPUTextureView view = wgpuTextureCreateView(texture.texture, nullptr);
    WGPURenderPassColorAttachment attachment = WGPU_RENDER_PASS_COLOR_ATTACHMENT_INIT;
    attachment.view = view;
    attachment.loadOp = WGPULoadOp_Clear;
    attachment.storeOp = WGPUStoreOp_Store;
    attachment.clearValue = {kClear[0] / 255.0, kClear[1] / 255.0, kClear[2] / 255.0, 1};
    WGPURenderPassDescriptor pass = WGPU_RENDER_PASS_DESCRIPTOR_INIT;
    pass.colorAttachmentCount = 1;
    pass.colorAttachments = &attachment;
    WGPUCommandEncoder encoder = wgpuDeviceCreateCommandEncoder(device, nullptr);
    WGPURenderPassEncoder encoding = wgpuCommandEncoderBeginRenderPass(encoder, &pass);
    wgpuRenderPassEncoderEnd(encoding);
    tarn::release(encoding);
    WGPUCommandBuffer commands = wgpuCommandEncoderFinish(encoder, nullptr);
    wgpuQueueSubmit(queue, 1, &commands);
    wgpuSurfacePresent(surface);
    tarn::release(commands);
    tarn::release(encoder);
    tarn::release(view);
    tarn::release(texture.texture);
  }

  void close() {
    if (surface && device) wgpuSurfaceUnconfigure(surface);
    tarn::release(surface);
    tarn::release(queue);
    tarn::destroy(device);  // waits for the device's work, its swap chains go with it
    tarn::release(adapter);
    if (instance) wgpuInstanceProcessEvents(instance);
    tarn::release(instance);
    if (display) {
      XDestroyWindow(display, window);
      XCloseDisplay(display);
    }
    display = nullptr;
  }
};

void BareCold(benchmark::State& state) {
  unsigned long parent = server().window(kWidth, kHeight);
  for (auto _ : state) {
    Bare bare;
    const Clock::time_point start = Clock::now();
    if (!bare.open(parent)) {
      state.SkipWithError("no device");
      break;
    }
    bare.clear();
    while (!centreIs(bare.window, kClear)) {
      wgpuInstanceProcessEvents(bare.instance);
      std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    state.SetIterationTime(std::chrono::duration<double>(Clock::now() - start).count());
    bare.close();
  }
  server().destroyWindow(parent);
}
BENCHMARK(BareCold)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(10);

void BareIdle(benchmark::State& state) {
  unsigned long parent = server().window(kWidth, kHeight);
  Bare bare;
  if (!bare.open(parent)) {
    state.SkipWithError("no device");
    return;
  }
  bare.clear();
  for (auto _ : state) {
    wgpuInstanceProcessEvents(bare.instance);
    benchmark::DoNotOptimize(XPending(bare.display));
  }
  testhost::rt::clearCounts();
  testhost::rt::enter();
  for (int i = 0; i < 100; ++i) {
    wgpuInstanceProcessEvents(bare.instance);
    XPending(bare.display);
  }
  testhost::rt::leave();
  state.counters["allocations"] = double(testhost::rt::counts().allocations) / 100;
  bare.close();
  server().destroyWindow(parent);
}
BENCHMARK(BareIdle);

// ---- The editor -----------------------------------------------------------------------------

testhost::Module& module() {
  static testhost::Module m = [] {
    editor::setWindowMaker(editor::createX11Window);
    std::string error;
    auto loaded = testhost::Module::linked(&plugin::entry::kEntry, "bench", error);
    return std::move(*loaded);
  }();
  return m;
}

const clap_plugin_gui* gui(testhost::Host& host) {
  return host.extension<clap_plugin_gui>(CLAP_EXT_GUI);
}

// Create, parent, show; pumps until the server shows the picture. The child of `parent`.
unsigned long openEditor(testhost::Host& host, unsigned long parent) {
  const clap_plugin* p = host.plugin();
  gui(host)->create(p, CLAP_WINDOW_API_X11, false);
  clap_window window{CLAP_WINDOW_API_X11, {}};
  window.x11 = parent;
  gui(host)->set_parent(p, &window);
  gui(host)->show(p);
  std::vector<unsigned long> children = server().children(parent);
  const unsigned long child = children.empty() ? 0 : children.back();
  host.pumpUntil([&] { return showsCard(child); },
                 std::chrono::seconds(20));
  return child;
}

void EditorCold(benchmark::State& state) {
  unsigned long parent = server().window(kWidth, kHeight);
  for (auto _ : state) {
    testhost::Host host;  // the only instance: its destroy releases the device it made
    host.create(module(), kPluginId);
    const Clock::time_point start = Clock::now();
    openEditor(host, parent);
    state.SetIterationTime(std::chrono::duration<double>(Clock::now() - start).count());
    host.destroy();
  }
  server().destroyWindow(parent);
}
BENCHMARK(EditorCold)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(10);

void EditorKept(benchmark::State& state) {
  unsigned long parent = server().window(kWidth, kHeight);
  testhost::Host keeper;  // keeps the shared view alive between the windows
  keeper.create(module(), kPluginId);
  testhost::Host host;
  host.create(module(), kPluginId);
  openEditor(host, parent);
  gui(host)->destroy(host.plugin());
  for (auto _ : state) {
    const Clock::time_point start = Clock::now();
    openEditor(host, parent);
    state.SetIterationTime(std::chrono::duration<double>(Clock::now() - start).count());
    gui(host)->destroy(host.plugin());
  }
  host.destroy();
  keeper.destroy();
  server().destroyWindow(parent);
}
BENCHMARK(EditorKept)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(20);

void EditorIdleTick(benchmark::State& state) {
  unsigned long parent = server().window(kWidth, kHeight);
  testhost::Host host;
  host.create(module(), kPluginId);
  openEditor(host, parent);
  host.pump(std::chrono::milliseconds(100));  // nothing left to draw
  auto& plugin = plugin::Plugin::from(host.plugin());
  auto* timer = host.extension<clap_plugin_timer_support>(CLAP_EXT_TIMER_SUPPORT);
  const clap_id id = plugin.editorTimer();
  for (auto _ : state) timer->on_timer(host.plugin(), id);
  testhost::rt::clearCounts();
  testhost::rt::enter();
  for (int i = 0; i < 100; ++i) timer->on_timer(host.plugin(), id);
  testhost::rt::leave();
  state.counters["allocations"] = double(testhost::rt::counts().allocations) / 100;
  host.destroy();
  server().destroyWindow(parent);
}
BENCHMARK(EditorIdleTick);

}  // namespace

BENCHMARK_MAIN();
