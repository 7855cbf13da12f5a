// The host's threads make no WebGPU call: every call of an open editor (the device, the pipelines,
// the frames, the surface, the captures, a lost device's recovery, the release of what windows
// share) runs on the threads the GPU view keeps for it. The host's main thread, which makes every
// gui, timer and descriptor call, and its audio thread are watched over one session of the plug-in
// in a test host, from its creation to its module's end: the first open from empty shader caches
// until the 3D models and the effects are in, drawing while audio plays, a resize, a theme chosen
// in the settings menu, a capture, a lost device, a close and a reopen, two editors at once.
//
// The program defines every WebGPU function itself and counts each call per thread (gpu_calls.h).
// Its own program: the session must make the process's first device and release its last.
#include "tests/gui/gpu_calls.h"

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "editor/scene/editor_scene.h"
#include "tarn/gpu.h"
#include "tests/gui/linked_fixture.h"

namespace gui_test {
namespace {

using Clock = std::chrono::steady_clock;
// This session draws every layer for the first time (the effects' first draws compile in the
// driver as they run) beside CTest's other programs: its waits are long, as only the counts are
// checked.
constexpr auto kSlowWait = std::chrono::seconds(90);
using Job = std::function<void(tarn::Renderer&, editor::EditorScene&)>;

// Runs `job` with the view's renderer and scene on the renderer's thread and waits for it; the
// WebGPU calls it makes are the test's own and are not counted.
void onRenderer(editor::GpuView& view, const Job& job) {
  view.runOnGpu([&](tarn::Renderer& renderer, editor::EditorScene& scene) {
    gpu_calls::OwnCalls own;
    job(renderer, scene);
  });
}

// Loses the view's device as a driver's fault would; the renderer's count of losses before it.
uint64_t loseDevice(editor::GpuView& view) {
  uint64_t before = 0;
  onRenderer(view, [&](tarn::Renderer& renderer, editor::EditorScene&) {
    before = renderer.deviceLosses();
    wgpuDeviceForceLoss(renderer.device(), WGPUDeviceLostReason_Unknown,
                        tarn::toView("test: device gone"));
  });
  return before;
}

// Whether the view's renderer has seen more than `losses` device losses and is ready.
bool readyAfter(editor::GpuView& view, uint64_t losses) {
  bool ready = false;
  onRenderer(view, [&](tarn::Renderer& renderer, editor::EditorScene&) {
    ready = renderer.deviceLosses() > losses && renderer.status() == tarn::RenderStatus::Ready;
  });
  return ready;
}

std::string rendererError(editor::GpuView& view) {
  std::string error;
  onRenderer(view,
             [&](tarn::Renderer& renderer, editor::EditorScene&) { error = renderer.error(); });
  return error;
}

// The record of the host's audio thread.
const gpu_calls::Thread* audioThreadOf(testhost::Host& host) {
  const gpu_calls::Thread* audio = nullptr;
  host.onAudioThread([&] { audio = gpu_calls::thisThread(); });
  return audio;
}

std::string describe(const gpu_calls::Tally& t) {
  return "thread " + std::to_string(t.thread->tid) + " \"" + t.thread->name +
         "\": " + std::to_string(t.total()) + " calls";
}

class HostThreads : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(xServer().running()) << "Xvfb did not start";
    // Empty caches: the driver compiles everything, as in a fresh account.
    caches =
        std::filesystem::temp_directory_path() / ("quenz-gpu-calls-" + std::to_string(getpid()));
    std::filesystem::create_directories(caches / "mesa");
    setenv("MESA_SHADER_CACHE_DIR", (caches / "mesa").c_str(), 1);
    setenv("XDG_CACHE_HOME", caches.c_str(), 1);

    hostThreads.push_back(gpu_calls::thisThread());
    before = gpu_calls::tally();
    module.emplace(linkedModule());
    host = std::make_unique<testhost::Host>();
    writeSettings("");
    hostThreads.push_back(audioThreadOf(*host));
    ASSERT_TRUE(host->create(*module, kPluginId));
    editor = std::make_unique<EditorHost>(*host);
  }
  void TearDown() override {
    editor.reset();
    host.reset();
    module.reset();
    std::filesystem::remove_all(caches);
  }

  plugin::Plugin& plugin() { return plugin::Plugin::from(host->plugin()); }
  editor::GpuView* view() { return plugin().windowObject()->gpuView(); }

  // Opens the editor as a host does and pumps until the 3D models and the effects are in.
  void openFromEmptyCaches() {
    const clap_plugin* p = host->plugin();
    ASSERT_TRUE(editor->create());
    editor::Editor* shown = plugin().editorObject();
    ASSERT_NE(shown, nullptr);
    std::atomic<bool> modelsIn{false}, effectsIn{false};
    shown->onHook = [&](std::string_view hook, bool value) {
      if (hook == "setMouthModel" && value) modelsIn = true;
      if (hook == "setEffects" && value) effectsIn = true;
    };
    ASSERT_TRUE(editor->gui()->set_scale(p, 1.0));
    ASSERT_TRUE(editor->attach());
    ASSERT_TRUE(editor->gui()->show(p));
    const bool in = host->pumpUntil([&] { return modelsIn && effectsIn; }, 90s);
    shown->onHook = nullptr;
    ASSERT_TRUE(in) << "the 3D models or the effects never came";
    ASSERT_TRUE(editor->waitForPicture().has_value());
  }

  // Blocks of a tone through the plug-in between the host's turns, for `duration` or until `done`.
  void playWhilePumping(const std::function<bool()>& done, std::chrono::milliseconds duration) {
    testhost::Block block(512);
    for (uint32_t i = 0; i < block.frames; ++i)
      block.in[0][i] = block.in[1][i] = 0.5f * std::sin(float(i) * 0.1f);
    const Clock::time_point end = Clock::now() + duration;
    while (Clock::now() < end && !done()) {
      block.output.clear();
      host->process(block);
      host->pump(10ms);
    }
  }

  // Audio plays for a second with the editor drawing its meters, then a capture is drawn while it
  // still plays.
  void drawWhileAudioPlays() {
    ASSERT_TRUE(host->activate(48000, 1, 512));
    ASSERT_TRUE(host->startProcessing());
    playWhilePumping([] { return false; }, 1000ms);
    std::optional<Picture> got;
    ASSERT_TRUE(editor->preview()->capture(
        host->plugin(), &got, [](void* context, const uint8_t* rgba, uint32_t w, uint32_t h) {
          *static_cast<std::optional<Picture>*>(context) =
              Picture{w, h, std::vector<uint8_t>(rgba, rgba + size_t(w) * h * 4)};
        }));
    playWhilePumping([&] { return got.has_value(); }, kSlowWait);
    EXPECT_TRUE(got.has_value()) << "no frame drawn while audio played";
    host->stopProcessing();
    host->deactivate();
  }

  // The window gets smaller and shows the design at its new size.
  void resize() {
    uint32_t w = 706, h = 830;
    ASSERT_TRUE(editor->gui()->adjust_size(host->plugin(), &w, &h));
    ASSERT_TRUE(editor->gui()->set_size(host->plugin(), w, h));
    ASSERT_TRUE(host->pumpUntil(
        [&] {
          const unsigned long child = editor->child();
          const std::optional<Picture> picture = child ? xServer().image(child) : std::nullopt;
          return picture && picture->width == w && picture->height == h && showsDesign(*picture);
        },
        kSlowWait))
        << "no picture at " << w << " x " << h;
  }

  // A left click on design point `at` of the window through the X server, as the user clicks.
  void click(const Picture& shown, tarn::ui::Point at) {
    const auto [x, y] = pixelOf(shown, at.x, at.y);
    const auto root = xServer().onRoot(editor->child(), int(x), int(y));
    ASSERT_TRUE(root.has_value());
    ASSERT_TRUE(xServer().movePointer(root->first, root->second));
    ASSERT_TRUE(xServer().button(1, true));
    ASSERT_TRUE(xServer().button(1, false));
  }
  static tarn::ui::Point centre(tarn::ui::Rect r) {
    return {r.x + r.width / 2, r.y + r.height / 2};
  }

  // Another theme, chosen as the user chooses it: the settings button, then its row in the menu.
  void chooseAnotherTheme() {
    using editor::Editor;
    const std::optional<Picture> shown = editor->waitForPicture();
    ASSERT_TRUE(shown.has_value());
    Editor* e = plugin().editorObject();
    const int target = Editor::currentTheme() == Editor::themeNamed("comet")
                           ? Editor::themeNamed("umbra")
                           : Editor::themeNamed("comet");
    ASSERT_GE(target, 0);
    ASSERT_NO_FATAL_FAILURE(click(*shown, centre(Editor::themeButtonBounds())));
    ASSERT_TRUE(host->pumpUntil([&] { return e->settingsMenuOpen; }, kSlowWait))
        << "the settings menu did not open";
    ASSERT_NO_FATAL_FAILURE(click(*shown, centre(Editor::themeOptionBounds(target))));
    ASSERT_TRUE(host->pumpUntil([&] { return Editor::currentTheme() == target; }, kSlowWait))
        << "the theme did not change";
    // The card shows in the new theme's colour.
    ASSERT_TRUE(editor->waitForPicture().has_value());
  }

  void capture() {
    const auto [w, h] = editor->size();
    const std::optional<Picture> drawn = editor->capture();
    ASSERT_TRUE(drawn.has_value());
    EXPECT_EQ(std::make_pair(drawn->width, drawn->height), std::make_pair(w, h));
  }

  // The device lost with the window open: the renderer recovers on a new one and draws again.
  void loseTheDevice() {
    editor::GpuView* v = view();
    ASSERT_NE(v, nullptr);
    const uint64_t losses = loseDevice(*v);
    ASSERT_TRUE(host->pumpUntil([&] { return readyAfter(*v, losses); }, kSlowWait))
        << rendererError(*v);
    ASSERT_TRUE(editor->capture().has_value()) << "nothing drawn on the new device";
  }

  void closeAndReopen() {
    editor->close();
    ASSERT_TRUE(editor->open());
    ASSERT_TRUE(editor->waitForPicture().has_value());
  }

  // A second instance's editor beside the first; both draw, then the second instance goes with
  // its editor open.
  void twoEditorsAtOnce() {
    testhost::Host second;
    hostThreads.push_back(audioThreadOf(second));
    ASSERT_TRUE(second.create(*module, kPluginId));
    EditorHost other(second);
    other.x = 1000;
    ASSERT_TRUE(other.open());
    ASSERT_TRUE(other.waitForPicture().has_value());
    ASSERT_TRUE(editor->waitForPicture().has_value());
    for (const Clock::time_point end = Clock::now() + 500ms; Clock::now() < end;) {
      host->pump(10ms);
      second.pump(10ms);
    }
    ASSERT_TRUE(other.capture().has_value());
    second.destroy();
    EXPECT_THAT(second.violations(), ::testing::IsEmpty());
  }

  // The first editor closes, its instance goes and the module with it: what windows share goes.
  // Also after a step failed, so that the calls up to there are told.
  void endTheSession() {
    if (plugin().editorObject() != nullptr) editor->close();
    editor.reset();
    host->destroy();
    EXPECT_THAT(host->violations(), ::testing::IsEmpty());
    host.reset();
    module.reset();
  }

  std::filesystem::path caches;
  std::vector<const gpu_calls::Thread*> hostThreads;  // the main thread, then audio threads
  std::vector<gpu_calls::Tally> before;
  std::optional<testhost::Module> module;
  std::unique_ptr<testhost::Host> host;
  std::unique_ptr<EditorHost> editor;
};

TEST_F(HostThreads, MakeNoWebGpuCallFromCreationToTheModulesEnd) {
  [&] {  // the steps, until one fails
    ASSERT_NO_FATAL_FAILURE(openFromEmptyCaches());
    ASSERT_NO_FATAL_FAILURE(drawWhileAudioPlays());
    ASSERT_NO_FATAL_FAILURE(resize());
    ASSERT_NO_FATAL_FAILURE(chooseAnotherTheme());
    ASSERT_NO_FATAL_FAILURE(capture());
    ASSERT_NO_FATAL_FAILURE(loseTheDevice());
    ASSERT_NO_FATAL_FAILURE(closeAndReopen());
    ASSERT_NO_FATAL_FAILURE(twoEditorsAtOnce());
  }();
  endTheSession();

  uint64_t others = 0;
  for (const gpu_calls::Tally& t : gpu_calls::since(before)) {
    const bool hosts =
        std::find(hostThreads.begin(), hostThreads.end(), t.thread) != hostThreads.end();
    if (!hosts) {
      others += t.total();
      if (t.total() > 0) std::printf("%s\n", describe(t).c_str());
      continue;
    }
    std::printf("%s (the host's)\n", describe(t).c_str());
    std::string list;
    for (const auto& [name, calls] : t.top(20)) list += "\n  " + std::to_string(calls) + " " + name;
    EXPECT_EQ(t.total(), 0u) << "the host's " << describe(t) << ", most called:" << list;
  }
  // The counting itself works: the renderer's threads were seen.
  EXPECT_GT(others, 0u) << "no WebGPU call counted on any other thread";
}

}  // namespace
}  // namespace gui_test
