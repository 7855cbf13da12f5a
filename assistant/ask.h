#pragma once
// plugin::AskState: the assistant behind one plug-in instance's ask bar. The plug-in makes one in
// its constructor, destroys it first in its destructor, and forwards the editor's four assistant
// operations to it:
//
//   ask.asked(true);               // {kReady, ""}: a key is stored (checked in the keyring)
//   ask.ask("a darker wobble");    // starts the ask thread
//   ask.runTasks();                // every editor tick: the tools' work on the window
//   ask.asked(false);              // {kAsking} until the thread ends, then {kAnswer, "Darker."}
//                                  // or {kFailure, why}
//
// A request runs on a thread of its own, the ask thread. It reads the API key from the keyring
// through a second thread (a keyring read may block for long, even forever, and must never hold up
// a stop), then holds the conversation of assistant/conversation.h through the instance's tool
// server. What the tools need of the plug-in window (its sound, loading a preset) runs on the main
// thread as tasks that the editor's tick runs; the ask thread waits for each at most 4 s. The
// result is stored under a lock and read by the editor's poll.
//
// Threads: every member runs on the host's main thread unless tagged. Locks are never nested:
// the task mutex (task queue, each task's flags, the saved-over names), the result mutex (stored
// state and text), and each key read's own mutex. Every wait of the ask thread is a slice of at
// most 50 ms that looks at the stop flag, so a stop is seen within about 50 ms.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "assistant/link.h"
#include "assistant/server.h"
#include "platform/post_request.h"
#include "sound/editor_controller.h"

namespace plugin {

// The keyring item that holds the user's API key.
inline constexpr char kAskKeyName[] = "anthropic-api-key";
// Every API key of the service begins with this.
using editor::kAskKeyPrefix;
// Keys of this many bytes or fewer are not keys.
inline constexpr size_t kAskKeyShortest = 20;

// What the assistant needs of the plug-in instance it serves. [main-thread] every member.
class AskOwner {
 public:
  // The open editor window's settings folder and presets folder; nothing while no window is open.
  virtual std::optional<formant::mcp::Folders> askFolders() = 0;
  // The window's sound: the 74 values and the preset record it came from.
  virtual formant::mcp::Server::Sound soundAsked() = 0;
  // Loads the user preset `name` into the window as one undo step; `folder` is the presets folder
  // the asker means (UTF-8, may be empty).
  virtual formant::link::Answer loadAsked(const std::string& name, const std::string& folder) = 0;
  // The assistant wrote the user preset `name`: the sound state re-reads it.
  virtual void userPresetSavedOver(const std::string& name) = 0;

 protected:
  ~AskOwner() = default;
};

class AskState {
 public:
  using Asked = editor::EditorController::Asked;

  // The platform's services. Any hook may be empty, which counts as "no" (false, nothing).
  struct Platform {
    bool enabled = false;  // the assistant exists at all
    // [thread-safe, blocking] Sends a request; status 0 when no answer came; returns early with
    // an empty answer once the flag turns true.
    std::function<formant::ask::Response(const formant::ask::Request&, const std::atomic<bool>&)>
        post;
    // [thread-safe, blocking] The keyring: whether an item exists, its value (nothing when absent
    // or unreadable), storing or replacing it (true on success), removing it (true when none is
    // left).
    std::function<bool(const char* name)> hasSecret;
    std::function<std::optional<std::string>(const char* name)> readSecret;
    std::function<bool(const char* name, const std::string& value)> writeSecret;
    std::function<bool(const char* name)> removeSecret;
  };

  // One piece of work handed to the main thread, shared by the waiting thread and the queue.
  struct Task {
    std::function<void()> work;
    bool running = false;    // runTasks is running it
    bool done = false;       // it ran to its end without throwing
    bool abandoned = false;  // the waiter gave up: it must not run
  };

  // No thread yet, nothing stored, the key not yet looked up. The platform is the one the module
  // set (setPlatformDefaults), or none after askNothing.
  explicit AskState(AskOwner& owner);
  // Stops and joins the ask thread. A key read still blocked in the keyring ends by itself.
  ~AskState();
  AskState(const AskState&) = delete;
  AskState& operator=(const AskState&) = delete;

  // [thread-safe] The platform that assistants made from now on get: the module's entry sets it
  // once, at init; a program that does not set it gets assistants without a platform.
  static void setPlatformDefaults(Platform platform);
  // [thread-safe] Assistants made from now on have no platform (state 0).
  static void askNothing();

  // Stops and joins a running request, then replaces the platform, drops the tool server (the
  // next request makes a new one), forgets what is known of the key and clears the stored result.
  void configure(Platform platform);

  // The state and text to show. With `checkKey`, whether a key is stored is looked up in the
  // keyring unless it is known to be there; without it, a key not yet looked up counts as stored.
  // A stored answer or failure stays until the next request, a successful keepKey or configure.
  Asked asked(bool checkKey);
  // Stores the pasted key (every byte up to 0x20 and 0x7F removed) when it looks like a key, or
  // removes the stored key for an empty text; false when nothing changed. Refused while asking.
  bool keepKey(const std::string& text);
  // Sends `line` (spaces and tabs trimmed at both ends): nothing happens for an empty line, while
  // a request runs, without a post hook or without an open window.
  void ask(const std::string& line);
  // Gives up the running request: every wait of the ask thread ends, queued tasks are abandoned.
  void stop();
  void join();  // joins a finished ask thread
  // Every editor tick: reports the presets the assistant saved over, then runs every queued task
  // in order, each at most once. Returns at once when called from inside a task.
  void runTasks();

  // [ask-thread] Hands `work` to the main thread and waits for it: at most 4 s for it to start,
  // or until stop; a started task is always waited for to its end. True when it ran to its end.
  bool onMain(std::function<void()> work);
  // [ask-thread] The body of one request.
  void work(std::string line, std::string model);

  // [thread-safe] Waits up to `wait` for every key-reading thread of the process to end; true when
  // none is left. The module's last deinit calls it before the host may unload the code.
  static bool keyReadsEnd(std::chrono::milliseconds wait);
  // [thread-safe] Keeps the module that holds this code loaded for the rest of the process, for a
  // key read that is still blocked in the keyring; false when that could not be done.
  static bool keepModuleLoaded();

  // For tests and tools: the tool server of the last request, or null; [thread-safe] the tasks
  // waiting in the queue.
  formant::mcp::Server* toolServer() { return server.get(); }
  size_t queuedTasks();

  // How long a task may wait to start.
  static constexpr std::chrono::milliseconds kTaskWait{4000};
  // The longest a wait of the ask thread goes without looking at the stop flag.
  static constexpr std::chrono::milliseconds kWaitSlice{50};

 private:
  void store(int32_t state, std::string text);  // [thread-safe] under the result mutex
  formant::mcp::Server::Window windowHooks();

  AskOwner& owner;
  Platform platform;
  std::unique_ptr<formant::mcp::Server> server;  // made by the first request
  std::thread worker;                            // the ask thread
  std::atomic<bool> stopping{false};             // the running request is to be given up
  std::atomic<bool> busy{false};                 // a request is under way

  std::mutex taskMutex;
  std::condition_variable taskWake;
  std::vector<std::shared_ptr<Task>> tasks;  // oldest first
  bool runningTasks = false;                 // runTasks is active; main thread only
  std::vector<std::string> savedOver;        // presets to report on the next tick

  std::mutex resultMutex;
  int32_t storedState = Asked::kUnavailable;  // the last request's result; 0 when none
  std::string storedText;

  // What the main thread knows of the keyring item.
  bool keyPresent = false;
  bool keyKnown = false;
};

}  // namespace plugin
