#pragma once
// plugin::Plugin: one CLAP instance of the effect. It is the sound state (core::Core) plus what
// connects that state to the host and to the audio thread:
//
//   - lifecycle and extension table ........ plugin.cpp
//   - audio driver, transport, audio ports .. audio.cpp   (the only [audio-thread] code)
//   - change ring and params extension ...... params_sync.cpp
//   - audio-to-editor feeds ................. feeds.cpp
//   - host state and preset load ............ host_state.cpp
//   - preset-discovery factory ............... preset_discovery.cpp
//   - window link: open windows, answers ..... window_link.cpp
//   - editor window: gui, timer, descriptor
//     and preview extensions, the tick ....... gui.cpp
//   - host context menu, both ways ........... context_menu.cpp
//   - camera operations, and the edits that
//     end the camera's gesture first ......... camera.cpp
//   - the daily update check ................. update.cpp (plugin/update.h)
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
#include <optional>
#include <string>

#include "assistant/ask.h"
#include "assistant/link.h"
#include "assistant/server.h"
#include "camera/follower.h"
#include "engine/engine.h"
#include "engine/lfo_trace.h"
#include "plugin/entry.h"
#include "plugin/preview.h"
#include "plugin/update.h"
#include "sound/core.h"
#include "sound/main_change.h"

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
extern const clap_plugin_preset_load kPresetLoad;
extern const clap_plugin_gui kGui;
extern const clap_plugin_context_menu kContextMenu;
extern const clap_plugin_timer_support kTimer;
extern const clap_plugin_posix_fd_support kFd;
extern const quenz_plugin_preview_t kPreview;

// The preset-discovery factory: lists the factory presets without an instance. [thread-safe]
extern const clap_preset_discovery_factory kPresetDiscovery;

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
class alignas(128) Plugin : public core::Core, public AskOwner {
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
  void used() override;  // tells the window link
  void factoryPresetLoaded(int index) override;

  // The preset-load extension: loads the factory preset `key` names when the location is the
  // plug-in itself; anything else is reported to the host as "No such preset".
  bool loadPresetFromHost(uint32_t kind, const char* location, const char* key);

  // ---- Editor controller: the mouth camera and its follower (camera.cpp) ----------------------
  // "Showing" is: a platform window exists and shows.
  CameraState camera() override;
  void cameraChosen(bool on) override;
  void cameraPictureWanted(bool want) override;
  bool cameraPicture(CameraPicture& picture) override;
  // A user edit of Vowel, undo and redo end the camera's gesture first.
  void beginEdit(int index) override;
  bool undo() override;
  bool redo() override;
  // The host hides or destroys the editor: the camera goes, then its gesture ends.
  void stopCamera();
  // Each editor tick, after the assistant's tasks and before the editor's own tick.
  void followCamera();
  // One follower step with a given snapshot and steady-clock time (ns); for tests and tools.
  void trackMouth(const formant::camera::Snapshot& snapshot, int64_t now);
  // The follower itself, for tests and tools that drive it without a window.
  formant::camera::Follower& cameraFollower() { return follower; }

  // ---- Editor controller: the assistant -------------------------------------------------------
  Asked asked(bool checkKey) override;
  bool keepAskKey(const std::string& key) override;
  void ask(const std::string& line) override;
  void stopAsking() override;
  // The instance's assistant, for tests and tools.
  AskState& assistantState() { return *assistant; }

  // ---- What the assistant asks of the instance -------------------------------------------------
  // The open window's settings and presets folders; nothing without a window.
  std::optional<formant::mcp::Folders> askFolders() override;
  // soundAsked and loadAsked: with the window link below.
  void userPresetSavedOver(const std::string& name) override {
    core::Core::userPresetSavedOver(name);
  }

  // ---- Editor controller: the platform window -------------------------------------------------
  std::string updateVersion() override;
  // An editor opens: starts an update check unless the window's settings turn it off.
  void lookForUpdate();
  // Without a window: "" to the function, nothing, false, false.
  void readClipboardText(std::function<void(const std::string&)> done) override;
  void setClipboardText(const std::string& text) override;
  bool takeKeyboard() override;
  bool openLink(const std::string& url) override;
  // Each writes its one setting to "Settings.txt" of the window's settings folder.
  void themeChosen(const std::string& name) override;
  void hintsChosen(bool on) override;
  void robotChosen(bool on) override;
  void ledMouthChosen(bool on) override;
  // The host can be asked for another window size.
  bool editorResizable() override;
  // The editor asks for a size (points): the host's answer; a refused size leaves the old one.
  bool resizeEditor(uint32_t width, uint32_t height) override;

  // ---- Editor window (gui.cpp): the gui extension, in CLAP's order ------------------------------
  bool guiCreate(const char* api, bool floating);
  void guiDestroy();
  bool guiSetScale(double scale);
  bool guiGetSize(uint32_t* width, uint32_t* height);
  bool guiAdjustSize(uint32_t* width, uint32_t* height);
  bool guiSetSize(uint32_t width, uint32_t height);
  bool guiSetParent(const clap_window* parent);
  bool guiShow();
  bool guiHide();
  // Timer and descriptor callbacks: only the editor's own timer ticks it.
  void onTimer(clap_id id);
  void onFd(int fd, clap_posix_fd_flags_t flags);
  // The preview extension.
  void previewSetOverlay(bool on);
  bool previewCapture(void* context, quenz_preview_picture_t done);
  // One 15 ms tick of an open editor: the assistant's tasks, the camera, the window link, the
  // editor, then the window draws when due.
  void tickEditor();
  // Size rules (points).
  void restoreTheme();
  void restoreHints();
  void restoreRobot();
  void restoreEditorSize();
  void rememberEditorSize();
  // The size a host's proposal is adjusted against: the current size, or the size at the start
  // of the drag while a mouse button is held.
  std::pair<float, float> adjustedFrom();
  void setEditorSize(double width, double height);

  // ---- Host context menu (context_menu.cpp) -----------------------------------------------------
  // What the host's menu for a parameter gets from us, and runs.
  bool menuPopulate(const clap_context_menu_target* target,
                    const clap_context_menu_builder* builder);
  bool menuPerform(const clap_context_menu_target* target, clap_id action);
  std::vector<HostMenuItem> hostParamMenu(int index) override;
  void performHostMenu(int index, uint32_t action) override;
  bool hostPopsParamMenu(int index) override;
  bool popupHostParamMenu(int index, int x, int y) override;

  // Read-only views of the editor window for tests and tools.
  editor::Editor* editorObject() const { return editor.get(); }
  editor::Window* windowObject() const { return window.get(); }
  clap_id editorTimer() const { return timerId; }
  double savedSize() const { return savedEditorSize; }
  std::pair<double, double> editorSize() const { return {editorWidth, editorHeight}; }

  // ---- Editor controller: the audio feeds (feeds.cpp) -----------------------------------------
  uint64_t readScope(formant::ScopeColumn* columns, size_t n) override;
  uint64_t readMeter(float* values, size_t n) override;
  double scopeHeard(int64_t now) override;
  double sampleRate() override;
  float lfoValue(int64_t now) override;
  float envValue(int64_t now) override;
  uint64_t readAudio(float* in, float* out, size_t n) override;
  bool timingHeard(int64_t now, editor::HeardTiming& timing) override;

  // The clock that stamps block arrivals (steady-clock nanoseconds). [audio-thread] calls it;
  // tests set it while no block is being processed.
  using ArrivalClock = int64_t (*)();
  void setArrivalClock(ArrivalClock clock) { arrivalClock = clock; }

  // ---- Window link (window_link.cpp) -----------------------------------------------------------
  // The process-wide list of instances whose editor windows are shown, the most recently opened,
  // shown or used first; only the first answers the link's requests.
  //
  // The window is created or shown: the instance goes to the front and looks at once.
  void linkOpened();
  // The window is hidden or destroyed, or the instance goes: it leaves the list.
  void linkClosed();
  // The user acted on the sound: a listed instance goes to the front; an unlisted one stays out.
  void linkUsed();
  bool linkFirst() const;
  // One look at the link folder of the window's settings folder: answers every fresh request not
  // yet taken on in this process, oldest first. True when an answer was written.
  bool answerLink();
  // The window's sound: the 74 values and where they came from (a preset file's record, or the
  // factory preset's name and values).
  formant::mcp::Server::Sound soundAsked() override;
  // Loads the user preset `name` of the window's presets folder as one undo step. A `folder`
  // (UTF-8, may be empty) that is absolute and names another folder is refused.
  formant::link::Answer loadAsked(const std::string& name, const std::string& folder) override;
  // A window of the caller's own in place of the platform's, for tests and tools that run the
  // presets folder and the window link without an editor; null takes it away.
  void standInWindow(std::unique_ptr<editor::Window> stand);

  // Read-only views for tests and tools.
  uint32_t reportedLatency() const { return latency; }
  bool isActive() const { return active.load(std::memory_order_acquire); }
  const formant::engine::Engine& effect() const { return engine; }
  formant::engine::Engine& effect() { return engine; }
  const formant::LfoTrace& lfoTrace() const { return trace; }
  bool overflowPending() const { return changesOverflowed.load(std::memory_order_acquire); }
  bool textsRescanPending() const { return textsPending.load(std::memory_order_acquire); }
  uint64_t pendingChanges() const {
    return changesWritten.load(std::memory_order_acquire) -
           changesRead.load(std::memory_order_acquire);
  }

  clap_plugin clapPlugin{};

 private:
  void applyAllValues();  // every value of the sound to the engine, in index order

  // The feeds' writers (feeds.cpp). [audio-thread] except resetFeeds, which activate runs.
  void resetFeeds(double rate);
  void recordArrival(uint32_t frames);
  void recordInput(const float* left, const float* right, uint32_t start, uint32_t end);
  void recordOutput(const float* left, const float* right, uint32_t start, uint32_t end);
  void recordScope(const float* left, const float* right, uint32_t start, uint32_t end);
  // The trace entry heard at `now` as a position between entries, with the highest entry; false
  // before any block or entry.
  bool heardEntry(int64_t now, double& x, uint64_t& hi) const;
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

  // ---- Audio-to-editor feeds: one writer (the audio thread), readers on the main thread --------
  // Slots are relaxed atomics read whole; each count is release-stored after its slots.
  static constexpr size_t kScopeColumns = 256;
  static constexpr size_t kColumnBounds = 257;
  static constexpr size_t kMeterReadings = 256;
  static constexpr size_t kAudioRing = 8192;                         // frames
  static constexpr size_t kAudioHandedOut = kAudioRing - kMaxChunk;  // 7168 frames at most
  template <class T, size_t N>
  using Slots = std::array<std::atomic<T>, N>;

  Slots<float, kScopeColumns> scopeLevels{};          // column k's peak at k mod 256; sign: Repeat
  Slots<uint64_t, kColumnBounds> columnStarts{};      // column k's first frame at k mod 257
  Slots<uint64_t, kColumnBounds> columnEnds{};        // its end (exclusive), stored after the start
  alignas(128) std::atomic<uint64_t> columnCount{0};  // completed columns since construction
  Slots<float, kMeterReadings> meterGains{};  // reading k, the lowest limiter gain, at k mod 256
  alignas(128) std::atomic<uint64_t> meterCount{0};
  uint64_t firstColumn = 0;        // columnCount at the last activation
  double scopeSampleRate = 48000;  // of the last activation
  // The writer's own state.
  uint32_t columnLength = 960;                // frames per column, recomputed after every chunk
  uint32_t meterWindow = 960;                 // frames per meter reading
  uint32_t meterCounter = 0;                  // frames into the current reading
  uint64_t scopePosition = 0;                 // frames processed since activation
  uint64_t columnStart = 0, columnEnd = 960;  // the column being filled
  float columnPeak = 0;
  bool columnRepeat = false;
  float meterMinimum = 1;

  formant::LfoTrace trace;
  ArrivalClock arrivalClock;

  // Frame k of the stream since construction sits at k mod kAudioRing of all four.
  Slots<float, kAudioRing> inputLeft{}, inputRight{}, outputLeft{}, outputRight{};
  alignas(128) std::atomic<uint64_t> audioWritten{0};

  // Transport as heard at the end of the last process call; written by the audio thread.
  std::atomic<double> clockBeatsPerBar{4};
  std::atomic<double> clockTempo{120};
  std::atomic<double> clockBarOrigin{0};

  std::unique_ptr<editor::Editor> editor;
  std::unique_ptr<editor::Window> window;
  uint32_t timerId = kNoTimer;
  bool fdRegistered = false;                 // the host watches the window's descriptor
  double editorWidth = 0, editorHeight = 0;  // points
  double savedEditorSize = 0;
  float dragWidth = 0, dragHeight = 0;
  bool dragging = false;
  formant::camera::Follower follower;
  bool overlay = false;
  int64_t nextLinkPoll = 0;  // steady-clock nanoseconds
  std::unique_ptr<AskState> assistant;
  UpdateState* update = nullptr;
  float lastLfo = 0, lastEnv = 0;  // what lfoValue and envValue last answered
};

}  // namespace plugin
