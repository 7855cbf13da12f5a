#pragma once
// plugin::Plugin: one CLAP instance of the effect. It is the sound state (core::Core) plus what
// connects that state to the host and to the audio thread:
//
//   - lifecycle and extension table ........ plugin.cpp
//   - audio driver, transport, audio ports .. audio.cpp   (the only [audio-thread] code)
//   - change ring and params extension ...... params_sync.cpp
//
// The host sees `clapPlugin`; its plugin_data points back here. The entry and the plug-in
// factory (plugin::entry) live in plugin.cpp; the exported `clap_entry` structure lives in the
// module target (plugin/clap/), so tests can link this library without exporting it.
//
// Threads: every function runs on the host's main thread unless tagged. The ring between
// `deliver` ([main-thread] producer) and `drainMain` ([audio-thread] consumer, or the main thread
// while inactive) is lock-free; so are the values of core::Core.

#include <clap/clap.h>

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>

#include "assistant/ask.h"
#include "camera/follower.h"
#include "engine/engine.h"
#include "engine/lfo_trace.h"
#include "plugin/core.h"
#include "plugin/entry.h"
#include "plugin/main_change.h"
#include "plugin/update.h"

namespace editor {
class Editor;
class Window;
}  // namespace editor

namespace plugin {

// The descriptor the factory lists and every instance carries.
extern const clap_plugin_descriptor kDescriptor;

// The extension tables of getExtension.
extern const clap_plugin_audio_ports kAudioPorts;
extern const clap_plugin_params kParamsExt;
extern const clap_plugin_latency kLatency;
extern const clap_plugin_state kState;

// Whether the parameter at a kParams index is one of the 64 the host sees.
inline constexpr std::array<bool, formant::params::kParamCount> kIsHostParam = [] {
  std::array<bool, formant::params::kParamCount> flags{};
  for (int32_t index : formant::params::kHostParamIndices) flags[size_t(index)] = true;
  return flags;
}();

// Instances alive in this process, and how often what they share was released.
int32_t livePluginCount();
int32_t sharedReleaseCount();

// 128-byte aligned, so that the ring's two counters sit on cache lines of their own.
class alignas(128) Plugin : public core::Core {
 public:
  static constexpr size_t kRingSize = 1024;         // changes between two drains
  static constexpr uint32_t kMaxChunk = 1024;       // frames the engine gets at once
  static constexpr uint32_t kNoTimer = UINT32_MAX;  // timerId when none is registered

  explicit Plugin(const clap_host* host);
  ~Plugin() override;
  Plugin(const Plugin&) = delete;
  Plugin& operator=(const Plugin&) = delete;

  static Plugin& from(const clap_plugin* p) { return *static_cast<Plugin*>(p->plugin_data); }

  // ---- Lifecycle callbacks (clapPlugin) --------------------------------------------------------
  bool init();
  bool activate(double sampleRate);
  void deactivate();
  bool startProcessing();  // [audio-thread]
  void stopProcessing();   // [audio-thread]
  void reset();            // [audio-thread]
  void onMainThread();
  const void* getExtension(const char* id) const;

  // ---- Audio driver ([audio-thread]) -----------------------------------------------------------
  clap_process_status process(const clap_process& process);
  void followTransport(const clap_event_transport* t);
  void handleEvent(const clap_event_header& event);

  // ---- Parameter synchronisation ---------------------------------------------------------------
  // [audio-thread] while active, [main-thread] while inactive: takes the ring's changes, applies
  // them to the engine and turns them into host events on `out` (none when null).
  void drainMain(const clap_output_events* out);
  // [audio-thread] while active, [main-thread] while inactive.
  void paramsFlush(const clap_input_events* in, const clap_output_events* out);

  // ---- core::Core's operations ----------------------------------------------------------------
  void deliver(const core::MainChange& change) override;
  void tripletSwitched() override;  // [thread-safe]
  void valuesReplaced() override;
  void stateChanged() override;
  // The open editor window's presets folder, file panels and trash; without a window there is no
  // folder, no panel and no trash.
  std::filesystem::path presetsFolder() override;
  void choosePresetFile(bool save, const std::string& name,
                        std::function<void(const std::string&)> chosen) override;
  bool trashPreset(const std::filesystem::path& path) override;

  // ---- Window link (the assistant's subsystem keeps the process-wide list) ----------------------
  void linkOpened();
  void linkClosed();
  void linkUsed();
  bool linkFirst() const;
  void answerLink();

  // Read-only views for tests and tools.
  uint32_t reportedLatency() const { return latency; }
  bool isActive() const { return active.load(std::memory_order_acquire); }
  const formant::engine::Engine& effect() const { return engine; }
  formant::engine::Engine& effect() { return engine; }
  bool overflowPending() const { return changesOverflowed.load(std::memory_order_acquire); }
  bool textsRescanPending() const { return textsPending.load(std::memory_order_acquire); }
  uint64_t pendingChanges() const {
    return changesWritten.load(std::memory_order_acquire) -
           changesRead.load(std::memory_order_acquire);
  }

  clap_plugin clapPlugin{};

 private:
  void applyAllValues();  // every value of the sound to the engine, in index order
  void resyncGestures(const clap_output_events* out);

  const clap_host* host = nullptr;
  const clap_host_params* hostParams = nullptr;
  const clap_host_state* hostState = nullptr;
  const clap_host_timer_support* hostTimerSupport = nullptr;
  const clap_host_posix_fd_support* hostPosixFdSupport = nullptr;
  const clap_host_latency* hostLatency = nullptr;
  const clap_host_preset_load* hostPresetLoad = nullptr;
  const clap_host_gui* hostGui = nullptr;
  const clap_host_context_menu* hostContextMenu = nullptr;
  uint32_t latency = 0;  // samples, as last reported; 0 before the first activation
  std::atomic<bool> active{false};

  formant::engine::Engine engine;

  std::atomic<bool> textsPending{false};  // a rescan of the value texts is wanted

  // The main-to-audio ring: change k lives at k mod kRingSize. One producer (deliver), one
  // consumer at a time (drainMain). 0 <= changesWritten - changesRead <= kRingSize.
  std::array<core::MainChange, kRingSize> changes{};
  alignas(128) std::atomic<uint64_t> changesWritten{0};  // written by the producer only
  alignas(128) std::atomic<uint64_t> changesRead{0};     // written by the consumer only
  alignas(128) std::atomic<bool> changesOverflowed{false};
  std::array<bool, formant::params::kParamCount> gestureSent{};  // last gesture state sent

  formant::LfoTrace trace;

  // Transport as heard at the end of the last process call.
  double clockBeatsPerBar = 4;
  double clockTempo = 120;
  double clockBarOrigin = 0;

  std::unique_ptr<editor::Editor> editor;
  std::unique_ptr<editor::Window> window;
  uint32_t timerId = kNoTimer;
  double editorWidth = 0, editorHeight = 0;  // points
  double savedEditorSize = 0;
  float dragWidth = 0, dragHeight = 0;
  bool dragging = false;
  formant::camera::Follower follower;
  bool overlay = false;
  int64_t nextLinkPoll = 0;  // steady-clock nanoseconds
  std::unique_ptr<AskState> ask;
  UpdateState* update = nullptr;
  float lastLfo = 0, lastEnv = 0;
};

}  // namespace plugin
