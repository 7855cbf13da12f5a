/*
 * Listens to systemd-logind on the system bus and folds three events, going to sleep, the
 * session's lock and the session turning inactive, into the one flag away_. The constructor only
 * queues its requests; replies and signals are handled when the owner calls process, which runs
 * the LogindSignals callbacks on that thread and then returns and clears the flag. The lock and
 * activity matches are added once the GetSession reply has named the session. Without a connection
 * bus_ is null, fd gives -1 and process reports nothing new.
 */
#include "platform/linux/logind_watch.h"

#include <poll.h>
#include <sys/epoll.h>
#include <systemd/sd-bus.h>

#include <cstring>
#include <utility>

namespace editor {

namespace {

constexpr const char* kLogin = "org.freedesktop.login1";
constexpr const char* kManagerPath = "/org/freedesktop/login1";
constexpr const char* kManager = "org.freedesktop.login1.Manager";
constexpr const char* kSession = "org.freedesktop.login1.Session";

// A failed match or call leaves the watch without that signal; the connection stays.
int ignore(sd_bus_message*, void*, sd_bus_error*) { return 0; }

}  // namespace

// Static functions, because sd-bus takes plain function pointers. Their self is the LogindWatch
// given at registration, so the watch must stay at its address while the connection is open.
struct LogindSignals {
  static int onSleep(sd_bus_message* message, void* self, sd_bus_error*);
  static int onSession(sd_bus_message* reply, void* self, sd_bus_error*);
  static int onLock(sd_bus_message* message, void* self, sd_bus_error*);
  static int onProperties(sd_bus_message* message, void* self, sd_bus_error*);
};

// The session "auto" lets logind pick the one belonging to the caller. If either request cannot
// even be queued the connection is closed; an error reply that comes later leaves it open.
LogindWatch::LogindWatch() {
  if (sd_bus_open_system(&bus_) < 0) {
    bus_ = nullptr;
    return;
  }
  // Every slot is floating: it lives as long as the connection.
  if (sd_bus_match_signal_async(bus_, nullptr, kLogin, kManagerPath, kManager, "PrepareForSleep",
                                &LogindSignals::onSleep, &ignore, this) < 0 ||
      sd_bus_call_method_async(bus_, nullptr, kLogin, kManagerPath, kManager, "GetSession",
                               &LogindSignals::onSession, this, "s", "auto") < 0)
    close();
}

LogindWatch::~LogindWatch() { close(); }

// May run more than once, after a failure in process and again from the destructor; the null
// pointer makes the repeat harmless.
void LogindWatch::close() {
  if (bus_ != nullptr) sd_bus_close_unref(bus_);
  bus_ = nullptr;
}

int LogindWatch::fd() const { return bus_ != nullptr ? sd_bus_get_fd(bus_) : -1; }

uint32_t LogindWatch::events() const {
  if (bus_ == nullptr) return 0;
  const int wanted = sd_bus_get_events(bus_);
  uint32_t events = EPOLLIN;
  // A negative result is an error code, not a set of flags, and its bits could mislead: -107
  // (ENOTCONN) has the POLLOUT bit, 4, set. Input is watched regardless.
  if (wanted > 0 && (wanted & POLLOUT)) events |= EPOLLOUT;
  return events;
}

bool LogindWatch::process() {
  // Bounded, so a flood of messages cannot hold the host's loop.
  for (int i = 0; bus_ != nullptr && i < 64; ++i) {
    // Positive means something was handled and more may wait, 0 that nothing is left, negative
    // that the connection failed.
    const int r = sd_bus_process(bus_, nullptr);
    if (r < 0) close();
    if (r <= 0) break;
  }
  // Several events in one run give a single true, and one seen just before the connection failed
  // is still reported.
  return std::exchange(away_, false);
}

int LogindSignals::onSleep(sd_bus_message* message, void* self, sd_bus_error*) {
  // An int, not a bool: sd-bus writes a full int for type "b". The signal also comes on waking,
  // with false, which leaves the flag alone.
  int sleeping = 0;
  if (sd_bus_message_read(message, "b", &sleeping) >= 0 && sleeping)
    static_cast<LogindWatch*>(self)->away_ = true;
  return 0;
}

int LogindSignals::onSession(sd_bus_message* reply, void* self, sd_bus_error*) {
  auto* watch = static_cast<LogindWatch*>(self);
  const char* path = nullptr;
  if (sd_bus_message_is_method_error(reply, nullptr) ||
      sd_bus_message_read(reply, "o", &path) < 0 || path == nullptr)
    return 0;  // no session of ours: sleep is all there is to watch
  // Matching on the session's own path keeps the locking of other users' sessions out.
  sd_bus_match_signal_async(watch->bus_, nullptr, kLogin, path, kSession, "Lock",
                            &LogindSignals::onLock, &ignore, watch);
  sd_bus_match_signal_async(watch->bus_, nullptr, kLogin, path, "org.freedesktop.DBus.Properties",
                            "PropertiesChanged", &LogindSignals::onProperties, &ignore, watch);
  return 0;
}

int LogindSignals::onLock(sd_bus_message*, void* self, sd_bus_error*) {
  static_cast<LogindWatch*>(self)->away_ = true;
  return 0;
}

int LogindSignals::onProperties(sd_bus_message* message, void* self, sd_bus_error*) {
  const char* interface = nullptr;
  if (sd_bus_message_read(message, "s", &interface) < 0 || interface == nullptr ||
      std::strcmp(interface, kSession) != 0)
    return 0;
  // The changed properties come as a dictionary of name and variant. Each value must be read or
  // skipped before its entry is left, or the next entry cannot be entered.
  if (sd_bus_message_enter_container(message, 'a', "{sv}") <= 0) return 0;
  while (sd_bus_message_enter_container(message, 'e', "sv") > 0) {
    const char* name = nullptr;
    if (sd_bus_message_read(message, "s", &name) < 0) return 0;
    if (name != nullptr && std::strcmp(name, "Active") == 0 &&
        sd_bus_message_enter_container(message, 'v', "b") > 0) {
      // Starts as active, so only a value actually read as false sets the flag.
      int active = 1;
      if (sd_bus_message_read(message, "b", &active) >= 0 && !active)
        static_cast<LogindWatch*>(self)->away_ = true;
      // Leaves the variant; the exit after the branches leaves the dictionary entry around it.
      sd_bus_message_exit_container(message);
    } else if (sd_bus_message_skip(message, "v") < 0) {
      return 0;
    }
    sd_bus_message_exit_container(message);
  }
  return 0;
}

}  // namespace editor
