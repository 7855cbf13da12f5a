#include "assistant/ask.h"

#include <dlfcn.h>

#include <list>
#include <utility>

#include "assistant/conversation.h"
#include "sound/settings.h"

namespace plugin {
namespace {

using Clock = std::chrono::steady_clock;

// Set by askNothing: assistants made afterwards have no platform.
std::atomic<bool> nothing{false};

// The platform that new assistants get, as the module's entry set it.
std::mutex defaultsMutex;
AskState::Platform& defaults() {
  static AskState::Platform platform;
  return platform;
}

// One key read, shared by the ask thread that waits for it and the thread that reads.
struct KeyRead {
  std::mutex mutex;
  std::condition_variable wake;
  bool done = false;
  std::optional<std::string> key;
  bool unreadable = false;  // an item exists but gave no value, or the keyring failed
};

// The key-reading threads of the process. A request never waits for its reader beyond a stop, so
// a reader blocked in the keyring may outlive its request, its assistant and its plug-in. Each
// reader is joined here once it has ended, so that "every reader has ended" also means that none
// still runs the last instructions of its code, which the module holds.
class KeyReaders {
 public:
  void start(std::function<void()> body) {
    std::lock_guard lock(mutex);
    joinEnded();
    Reader& reader = readers.emplace_back();
    try {
      reader.thread = std::thread([this, &reader, body = std::move(body)]() mutable {
        {
          // The body's hooks and key go before the reader counts as ended.
          std::function<void()> run = std::move(body);
          run();
        }
        std::lock_guard lock(mutex);
        reader.ended = true;
        endedOne.notify_all();
      });
    } catch (...) {
      readers.pop_back();
      throw;
    }
  }

  bool end(std::chrono::milliseconds wait) {
    std::unique_lock lock(mutex);
    endedOne.wait_for(lock, wait, [this] {
      for (const Reader& reader : readers)
        if (!reader.ended) return false;
      return true;
    });
    joinEnded();
    return readers.empty();
  }

 private:
  struct Reader {
    std::thread thread;
    bool ended = false;  // its body has returned
  };

  // The caller holds the mutex. An ended reader takes the mutex no more, so joining it cannot
  // wait for long.
  void joinEnded() {
    for (auto it = readers.begin(); it != readers.end();) {
      if (!it->ended) {
        ++it;
        continue;
      }
      it->thread.join();
      it = readers.erase(it);
    }
  }

  std::mutex mutex;
  std::condition_variable endedOne;
  std::list<Reader> readers;  // a list: each thread holds its own entry by reference
};

// Destroyed only once every reader has ended: at exit, destroying a reader that still runs would
// end the process. The ended ones are joined then (or when the module goes); one still blocked
// keeps its entry, and the module that holds its code stays pinned.
KeyReaders& keyReaders() {
  static KeyReaders* readers = new KeyReaders;
  static struct Reaper {
    ~Reaper() {
      if (readers->end(std::chrono::milliseconds(0))) delete readers;
    }
  } reaper;
  return *readers;
}

std::string trimmed(const std::string& text) {
  const size_t first = text.find_first_not_of(" \t");
  if (first == std::string::npos) return {};
  return text.substr(first, text.find_last_not_of(" \t") - first + 1);
}

// A byte that has no place in a key or in the header line it is sent on.
bool outOfKey(char c) {
  const auto byte = static_cast<unsigned char>(c);
  return byte <= 0x20 || byte == 0x7F;
}

// A keyring hook's answer; an empty hook, or one that throws, is a "no".
template <class Hook, class... Args>
auto answerOf(const Hook& hook, Args&&... args) -> decltype(hook(std::forward<Args>(args)...)) {
  if (!hook) return {};
  try {
    return hook(std::forward<Args>(args)...);
  } catch (...) {
    return {};
  }
}

}  // namespace

AskState::AskState(AskOwner& o) : owner(o) {
  if (nothing.load(std::memory_order_acquire)) return;
  std::lock_guard lock(defaultsMutex);
  platform = defaults();
}

AskState::~AskState() {
  stop();
  join();
}

void AskState::setPlatformDefaults(Platform given) {
  std::lock_guard lock(defaultsMutex);
  defaults() = std::move(given);
}

void AskState::askNothing() { nothing.store(true, std::memory_order_release); }

void AskState::configure(Platform given) {
  stop();
  join();
  platform = std::move(given);
  server.reset();
  keyKnown = false;
  store(Asked::kUnavailable, "");
}

void AskState::store(int32_t state, std::string text) {
  std::lock_guard lock(resultMutex);
  storedState = state;
  storedText = std::move(text);
}

AskState::Asked AskState::asked(bool checkKey) {
  if (!platform.enabled) return {Asked::kUnavailable, ""};
  if (busy) return {Asked::kAsking, ""};
  {
    std::lock_guard lock(resultMutex);
    if (storedState == Asked::kNoKey) {
      // A request found no key: that is now known, and the key field is what shows.
      keyPresent = false;
      keyKnown = true;
      storedState = Asked::kUnavailable;
      storedText.clear();
    }
    if (storedState != Asked::kUnavailable && (!keyKnown || keyPresent))
      return {storedState, storedText};
  }
  if (checkKey && !(keyKnown && keyPresent)) {
    keyPresent = answerOf(platform.hasSecret, kAskKeyName);
    keyKnown = true;
  }
  if (!keyKnown) return {Asked::kReady, ""};
  return {keyPresent ? Asked::kReady : Asked::kNoKey, ""};
}

bool AskState::keepKey(const std::string& text) {
  if (!platform.enabled || busy) return false;
  // A pasted key comes with line breaks and blanks; any other control byte would break the header
  // line it is sent on.
  std::string key;
  for (const char c : text)
    if (!outOfKey(c)) key += c;
  if (key.empty()) {
    if (!answerOf(platform.removeSecret, kAskKeyName)) return false;
    keyPresent = false;
  } else {
    if (key.size() <= kAskKeyShortest || !key.starts_with(kAskKeyPrefix)) return false;
    if (!answerOf(platform.writeSecret, kAskKeyName, key)) return false;
    keyPresent = true;
  }
  keyKnown = true;
  store(Asked::kUnavailable, "");
  return true;
}

void AskState::ask(const std::string& text) {
  const std::string line = trimmed(text);
  if (!platform.enabled || !platform.post || busy || line.empty()) return;
  const std::optional<formant::mcp::Folders> folders = owner.askFolders();
  if (!folders) return;
  join();  // busy is clear: the last request has ended or is ending
  if (!server) {
    server = std::make_unique<formant::mcp::Server>(formant::mcp::Folders(*folders));
    server->useWindow(windowHooks());
  }
  std::string model =
      formant::settings::read(folders->settings, formant::settings::kFileName).askModel;
  if (model.empty()) model = formant::ask::kDefaultModel;

  store(Asked::kUnavailable, "");
  stopping = false;
  busy = true;
  try {
    worker = std::thread([this, line, model]() mutable {
      try {
        work(std::move(line), std::move(model));
      } catch (...) {
        store(Asked::kFailure, "Something went wrong");
      }
      busy = false;
    });
  } catch (...) {
    busy = false;
    store(Asked::kFailure, "Something went wrong");
  }
}

void AskState::stop() {
  stopping = true;
  // Taking the mutex orders the flag before the wake-up of a waiter that has just looked at it.
  { std::lock_guard lock(taskMutex); }
  taskWake.notify_all();
}

void AskState::join() {
  if (worker.joinable()) worker.join();
}

void AskState::work(std::string line, std::string model) {
  auto read = std::make_shared<KeyRead>();
  keyReaders().start([read, readSecret = platform.readSecret, hasSecret = platform.hasSecret] {
    std::optional<std::string> key;
    bool unreadable = false;
    try {
      if (readSecret) key = readSecret(kAskKeyName);
      if (!key) unreadable = hasSecret && hasSecret(kAskKeyName);
    } catch (...) {
      key.reset();
      unreadable = true;
    }
    {
      std::lock_guard lock(read->mutex);
      read->key = std::move(key);
      read->unreadable = unreadable;
      read->done = true;
    }
    read->wake.notify_all();
  });

  std::optional<std::string> key;
  bool unreadable = false;
  {
    std::unique_lock lock(read->mutex);
    while (!read->done) {
      if (stopping) return;  // the reader ends by itself
      read->wake.wait_for(lock, kWaitSlice);
    }
    key = std::move(read->key);
    unreadable = read->unreadable;
  }
  // Anything can write the item: a key that could not be sent as one header line is not one.
  if (key) {
    for (const char c : *key) unreadable = unreadable || outOfKey(c);
  }
  if (unreadable) {
    store(Asked::kFailure, "The API key couldn't be read from the keychain");
    return;
  }
  if (!key || key->empty()) {
    store(Asked::kNoKey, "");
    return;
  }
  auto [answered, said] = formant::ask::run(*key, model, line, *server, platform.post, stopping);
  if (stopping) return;
  store(answered ? Asked::kAnswer : Asked::kFailure, std::move(said));
}

bool AskState::onMain(std::function<void()> work) {
  auto task = std::make_shared<Task>();
  task->work = std::move(work);
  std::unique_lock lock(taskMutex);
  tasks.push_back(task);
  const Clock::time_point queued = Clock::now();
  // A started task is waited for to its end: it may write into the caller's frame.
  while (!task->done && (task->running || (!stopping && Clock::now() - queued < kTaskWait)))
    taskWake.wait_for(lock, kWaitSlice);
  task->abandoned = !task->done;
  return task->done;
}

void AskState::runTasks() {
  if (runningTasks) return;
  runningTasks = true;
  struct Clear {
    bool& flag;
    ~Clear() { flag = false; }
  } clear{runningTasks};

  std::vector<std::string> names;
  {
    std::lock_guard lock(taskMutex);
    names.swap(savedOver);
  }
  for (const std::string& name : names) {
    try {
      owner.userPresetSavedOver(name);
    } catch (...) {
      // The next read of that preset finds out for itself.
    }
  }

  for (;;) {
    std::unique_lock lock(taskMutex);
    if (tasks.empty()) return;
    std::shared_ptr<Task> task = std::move(tasks.front());
    tasks.erase(tasks.begin());
    if (task->abandoned || stopping) continue;
    task->running = true;
    lock.unlock();
    bool finished = false;
    try {
      task->work();
      finished = true;
    } catch (...) {
      // Counted as not run; the waiter gives up when its time is out.
    }
    lock.lock();
    task->running = false;
    task->done = finished;
    lock.unlock();
    taskWake.notify_all();
  }
}

formant::mcp::Server::Window AskState::windowHooks() {
  formant::mcp::Server::Window hooks;
  hooks.read = [this]() -> std::optional<formant::mcp::Server::Sound> {
    std::optional<formant::mcp::Server::Sound> sound;
    if (!onMain([this, &sound] { sound = owner.soundAsked(); })) return std::nullopt;
    return sound;
  };
  hooks.load = [this](const std::string& name) {
    formant::link::Answer answer;
    answer.message = "quenz's window was shut";
    const bool ran = onMain([this, &answer, &name] { answer = owner.loadAsked(name, ""); });
    if (!ran || !answer.done) {
      // The preset file may be the assistant's new sound: the sound state reads it again when
      // the next tick comes.
      std::lock_guard lock(taskMutex);
      savedOver.push_back(name);
    }
    return answer;
  };
  return hooks;
}

size_t AskState::queuedTasks() {
  std::lock_guard lock(taskMutex);
  return tasks.size();
}

bool AskState::keyReadsEnd(std::chrono::milliseconds wait) { return keyReaders().end(wait); }

bool AskState::keepModuleLoaded() {
  Dl_info info{};
  if (!::dladdr(reinterpret_cast<void*>(&AskState::keepModuleLoaded), &info) || !info.dli_fname)
    return false;
  return ::dlopen(info.dli_fname, RTLD_NOW | RTLD_NOLOAD | RTLD_NODELETE) != nullptr;
}

}  // namespace plugin
