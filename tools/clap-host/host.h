// A small CLAP host for tests, benchmarks and the command-line tools.
//
//   testhost::Module module = testhost::Module::load("build/out/quenz.clap", error);  // dlopen
//   testhost::Host host;                    // the calling thread becomes the host's main thread
//   host.offer(testhost::Ext::Params, testhost::Offer::DraftOnly);   // shape what the host offers
//   host.create(module, "com.reravezadav.quenz");                    // create + init
//   host.activate(48000, 1, 4096);
//   testhost::Block block(512);           // stereo buffers, input events, transport, output events
//   host.process(block);                  // runs on the host's audio thread, instrumented
//   host.pump(std::chrono::milliseconds(100));   // the host's idle loop: timers and descriptors
//
// The host answers every host-side extension a plug-in may ask for, each switchable off or
// offered only under its draft id, records every call the plug-in makes to it (`calls`), and
// checks CLAP's thread rules on each: a call on the wrong thread is recorded in `violations`.
// `process`, `startProcessing`, `stopProcessing` and `reset` run on a separate audio thread;
// while the plug-in runs there, allocations and lock operations are counted (`rtStats`) when the
// program links quenz_clap_host_rtcheck.
//
// Like a real host's loop, `pump` fires the timers the plug-in registered at their period and
// calls on_fd for its readable descriptors; unregistering what was never registered, and anything
// left registered after destroy, are violations. The host's context menu plays a script
// (`contextMenu`), and its gui extension answers resize requests as `acceptResize` says.
//
// Nothing the host runs may reach the network: while any Host lives, QUENZ_SETTINGS_DIR points at
// a temporary folder whose "Settings.txt" turns the editor's update check off, unless the program
// set the variable itself; and DBUS_SYSTEM_BUS_ADDRESS names a bus that does not exist, so the
// editor window does not watch the machine's logind, unless the program named a bus.
//
// Module is either a dlopen'ed .clap or an entry linked into the program (in-process tests).
#pragma once

#include <clap/clap.h>

#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace testhost {

// ---------------------------------------------------------------------------------------------
// Module: a loaded plug-in library (its entry initialised) or a linked entry.

class Module {
 public:
  // dlopen()s the file, finds `clap_entry` and calls its init with the path. Null with a message
  // in `error` on any failure.
  static std::optional<Module> load(const std::string& path, std::string& error);
  // An entry linked into this program; init is called with `path`.
  static std::optional<Module> linked(const clap_plugin_entry* entry, const std::string& path,
                                      std::string& error);

  Module(Module&&) noexcept;
  Module& operator=(Module&&) noexcept;
  Module(const Module&) = delete;
  Module& operator=(const Module&) = delete;
  ~Module();  // deinit, then dlclose

  const clap_plugin_entry* entry() const { return entry_; }
  const void* factory(const char* id) const { return entry_ ? entry_->get_factory(id) : nullptr; }
  const clap_plugin_factory* pluginFactory() const;

 private:
  Module() = default;
  void release();  // deinit, then dlclose; leaves an empty module
  void* handle_ = nullptr;
  const clap_plugin_entry* entry_ = nullptr;
};

// ---------------------------------------------------------------------------------------------
// Events and blocks.

// One event of any core type, stored by value.
union AnyEvent {
  clap_event_header header;
  clap_event_param_value paramValue;
  clap_event_param_mod paramMod;
  clap_event_param_gesture gesture;
  clap_event_transport transport;
  clap_event_note note;
  clap_event_midi midi;
};

clap_event_param_value paramValueEvent(uint32_t time, clap_id id, double value);
clap_event_param_gesture gestureEvent(uint32_t time, clap_id id, bool begin);
// A playing transport at `tempo` with the song position at `beats`, 4/4 (flags may be changed).
clap_event_transport transportEvent(double tempo, double beats, bool playing = true);
clap_beattime beatTime(double beats);
double beats(clap_beattime t);

// An input event list backed by a vector.
class InputEvents {
 public:
  InputEvents();
  void clear() { events_.clear(); }
  template <class E>
  void add(const E& e) {
    AnyEvent any{};
    static_assert(sizeof(E) <= sizeof(AnyEvent));
    std::memcpy(&any, &e, sizeof(E));
    events_.push_back(any);
  }
  size_t size() const { return events_.size(); }
  // The list refers to this object wherever it now lives (blocks are copied and moved).
  const clap_input_events* list() const {
    list_.ctx = const_cast<InputEvents*>(this);
    return &list_;
  }

 private:
  static uint32_t sizeOf(const clap_input_events* l);
  static const clap_event_header* get(const clap_input_events* l, uint32_t i);
  std::vector<AnyEvent> events_;
  mutable clap_input_events list_{};
};

// An output event list with room fixed in advance, so pushing never allocates on the audio
// thread; events beyond the room are refused (try_push returns false) and counted.
class OutputEvents {
 public:
  explicit OutputEvents(size_t room = 8192);
  void clear() {
    events_.clear();
    refused = 0;
  }
  const std::vector<AnyEvent>& events() const { return events_; }
  const clap_output_events* list() const {
    list_.ctx = const_cast<OutputEvents*>(this);
    return &list_;
  }
  uint32_t refused = 0;

 private:
  static bool tryPush(const clap_output_events* l, const clap_event_header* e);
  std::vector<AnyEvent> events_;
  mutable clap_output_events list_{};
};

// One process call's worth of data: stereo buffers in and out (or the same buffers when in
// place), input events, an optional transport and the output events received.
struct Block {
  explicit Block(uint32_t frames = 0, bool inPlace = false);
  void resize(uint32_t frames);  // keeps events; zeroes audio

  uint32_t frames = 0;
  bool inPlace = false;
  std::vector<float> in[2], out[2];
  InputEvents events;
  std::optional<clap_event_transport> transport;
  OutputEvents output;
  int64_t steadyTime = -1;

  // Odd shapes a host may hand over.
  uint32_t inputChannels = 2, outputChannels = 2;
  uint32_t inputBuses = 1, outputBuses = 1;
  bool nullChannelPointers = false;  // channel counts kept, data32 pointers null

  float* inChannel(int c) { return inPlace ? out[c].data() : in[c].data(); }
};

// ---------------------------------------------------------------------------------------------
// State streams: memory behind CLAP's stream interfaces, with the odd behaviours hosts show.

// Reads `bytes` at most `chunk` bytes per call; from `failAt` bytes on, read returns `failWith`
// (-1 an error, 0 a premature end).
struct InStream {
  explicit InStream(std::vector<uint8_t> data, size_t chunk = SIZE_MAX);
  std::vector<uint8_t> bytes;
  size_t chunk;
  size_t failAt = SIZE_MAX;
  int64_t failWith = -1;
  size_t at = 0;
  const clap_istream* stream() {
    stream_.ctx = this;
    stream_.read = &InStream::read;
    return &stream_;
  }

 private:
  static int64_t read(const clap_istream* s, void* buffer, uint64_t size);
  clap_istream stream_{};
};

// Collects what the plug-in writes, at most `chunk` bytes per call; from `failAt` bytes on,
// write returns `failWith`.
struct OutStream {
  explicit OutStream(size_t chunk = SIZE_MAX);
  std::vector<uint8_t> bytes;
  size_t chunk;
  size_t failAt = SIZE_MAX;
  int64_t failWith = -1;
  const clap_ostream* stream() {
    stream_.ctx = this;
    stream_.write = &OutStream::write;
    return &stream_;
  }

 private:
  static int64_t write(const clap_ostream* s, const void* buffer, uint64_t size);
  clap_ostream stream_{};
};

// ---------------------------------------------------------------------------------------------
// The host.

enum class Ext {
  Params,
  State,
  TimerSupport,
  PosixFdSupport,
  Latency,
  PresetLoad,
  Gui,
  ContextMenu,
  ThreadCheck,
  Log,
  Count
};
enum class Offer { Off, Final, DraftOnly };

struct Call {
  std::string what;  // "params.request_flush", "latency.changed", "request_callback", ...
  bool audioThread;
};

// One entry of the host's context menu as the script adds it through the plug-in's builder.
struct MenuEntry {
  clap_context_menu_item_kind_t kind = CLAP_CONTEXT_MENU_ITEM_ENTRY;
  std::string label;  // the label, or the title of a title item
  bool enabled = true;
  bool checked = false;
  clap_id action = 0;
  bool nullData = false;   // hands the builder no item data
  bool nullLabel = false;  // hands it a null label
};

struct ContextMenuScript {
  std::vector<MenuEntry> items;  // what populate adds for any target
  bool populates = true;         // populate's answer
  bool canPopup = false;         // can_popup's answer
  bool offersPopup = true;       // false: the table has no popup function
  bool popupResult = true;       // popup's answer
};

// A builder that collects what a plug-in's context-menu populate adds.
class MenuCollector {
 public:
  MenuCollector();
  const clap_context_menu_builder* builder() const { return &builder_; }
  std::vector<MenuEntry> entries;

 private:
  static bool add(const clap_context_menu_builder* b, clap_context_menu_item_kind_t kind,
                  const void* data);
  static bool supports(const clap_context_menu_builder*, clap_context_menu_item_kind_t kind);
  clap_context_menu_builder builder_{};
};

struct RtStats {
  uint64_t allocations = 0;  // malloc family and operator new
  uint64_t frees = 0;
  uint64_t locks = 0;  // mutex, rwlock, condition and semaphore waits, timed or not; sleeps
};

class Host {
 public:
  using Clock = std::chrono::steady_clock;
  struct Timer {
    clap_id id;
    uint32_t periodMs;
    Clock::time_point due;
  };
  struct Descriptor {
    int fd;
    clap_posix_fd_flags_t flags;
  };

  Host();   // the constructing thread is the host's main thread
  ~Host();  // destroys a live plug-in, stops the audio thread
  Host(const Host&) = delete;
  Host& operator=(const Host&) = delete;

  void offer(Ext ext, Offer how);  // before create
  const clap_host* clapHost() const { return &host_; }

  // [main-thread] Lifecycle. Each returns what the plug-in returned.
  bool create(const Module& module, const char* id);  // create, then init
  bool createWith(const clap_plugin_factory* factory, const char* id);
  const clap_plugin* plugin() const { return plugin_; }
  bool activate(double sampleRate, uint32_t minFrames = 1, uint32_t maxFrames = 4096);
  void deactivate();
  void destroy();
  template <class T>
  const T* extension(const char* id) const {
    return plugin_ ? static_cast<const T*>(plugin_->get_extension(plugin_, id)) : nullptr;
  }

  // [audio-thread] calls, made on the host's audio thread and instrumented.
  bool startProcessing();
  void stopProcessing();
  void reset();
  clap_process_status process(Block& block);
  // Params flush: on the audio thread while active, on the main thread otherwise, as CLAP says.
  void flush(const InputEvents& in, OutputEvents& out);
  // Runs any function on the audio thread and waits for it.
  void onAudioThread(const std::function<void()>& fn);

  // [main-thread] Pending requests: answers them the way a host's idle loop would.
  bool callbackRequested() const { return callbackRequested_.load(); }
  bool flushRequested() const { return flushRequested_.load(); }
  void runCallback();  // on_main_thread when requested

  // [main-thread] The host's idle loop for `duration`: every due timer fires (on_timer), then the
  // host waits for the next one while watching the registered descriptors (on_fd when ready).
  // Returns how many callbacks were made.
  int pump(std::chrono::milliseconds duration);
  // Pumps until `done` holds, at most `limit`; whether it held. `done` is asked after every
  // turn, at least every millisecond.
  bool pumpUntil(const std::function<bool()>& done, std::chrono::milliseconds limit);
  // One turn of the loop: the due timers fire, then the host waits until the next timer, a ready
  // descriptor (served) or `until`, whichever comes first. Returns how many callbacks were made.
  int pumpTurn(Clock::time_point until);
  std::vector<Timer> timers() const { return timers_; }
  std::vector<Descriptor> descriptors() const { return descriptors_; }
  int timerCallbacks() const { return timerCallbacks_; }
  int fdCallbacks() const { return fdCallbacks_; }

  // What the host's extensions answer.
  bool refuseTimers = false;                                  // register_timer fails
  bool refuseDescriptors = false;                             // register_fd fails
  bool acceptResize = true;                                   // gui.request_resize's answer
  std::vector<std::pair<uint32_t, uint32_t>> resizeRequests;  // every request_resize, in order
  ContextMenuScript contextMenu;  // read when the plug-in asks for the extension and when called
  std::vector<std::pair<clap_id, clap_id>> menuPerformed;  // (parameter id, action id)
  std::vector<bool> menuAdded;  // what the plug-in's builder answered for each scripted item
  std::vector<std::array<int32_t, 3>> menuPopups;  // (screen, x, y) of every popup
  // Called after every timer and descriptor callback `pump` makes, with how long the plug-in held
  // the host's thread in it (benchmarks of the editor as a guest).
  std::function<void(Clock::duration)> callbackTimed;
  // The CPU time the host's thread spent in the callback just timed, read inside callbackTimed.
  Clock::duration callbackCpu{};

  // The settings folder the host set up (empty when the program chose its own).
  static std::filesystem::path settingsFolder();

  // Records.
  std::vector<Call> calls() const;
  int count(std::string_view what) const;
  void clearCalls();
  std::vector<std::string> violations() const;
  RtStats rtStats() const;  // inside the plug-in's audio-thread calls since the last clear
  void clearRtStats();
  std::vector<std::string> logs() const;

  bool isMainThread() const { return std::this_thread::get_id() == mainThread_; }
  bool isAudioThread() const { return std::this_thread::get_id() == audioThreadId_; }

  // Called by the host callbacks.
  void record(const char* what, bool mainOnly, bool notAudio = false);
  void violation(std::string text);

 private:
  friend struct Callbacks;
  void audioLoop();
  std::vector<Descriptor>::iterator findDescriptor(int fd);

  clap_host host_{};
  Offer offers_[size_t(Ext::Count)];
  const clap_plugin* plugin_ = nullptr;
  bool initialised_ = false;
  bool active_ = false;
  bool processing_ = false;
  std::atomic<bool> creating_{false}, inInit_{false}, inActivate_{false};

  std::thread::id mainThread_, audioThreadId_;
  std::thread audio_;
  std::mutex jobMutex_;
  std::condition_variable jobReady_, jobDone_;
  const std::function<void()>* job_ = nullptr;
  bool jobFinished_ = false, quit_ = false;

  std::atomic<bool> callbackRequested_{false}, flushRequested_{false};
  mutable std::mutex recordMutex_;
  std::vector<Call> calls_;
  std::vector<std::string> violations_, logs_;
  uint32_t nextTimerId_ = 1;
  std::vector<Timer> timers_;
  std::vector<Descriptor> descriptors_;
  int timerCallbacks_ = 0, fdCallbacks_ = 0;
  clap_host_context_menu contextMenuTable_{};
};

}  // namespace testhost
