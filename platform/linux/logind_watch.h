#pragma once
// Tells when the user's login leaves the screen, from logind on the system bus: the system is
// about to sleep (PrepareForSleep true), our session is locked (its Lock signal) or stops being
// the active one (its Active property turns false, another login took the seat). Our session is
// the one logind names for us ("auto": the caller's, else the user's display session).
//
// Only signals sent by the owner of the name org.freedesktop.login1 count: the bus delivers no
// other, as the matches name that sender. DBUS_SYSTEM_BUS_ADDRESS, when set, names the bus (the
// tests run a private one). Nothing here blocks: the connection is one descriptor for the
// window's epoll set, and `process` handles whatever has arrived. [main-thread]

#include <cstdint>

struct sd_bus;

namespace editor {

class LogindWatch {
 public:
  // Connects and asks for the signals; without a bus, fd() is -1 and nothing is ever reported.
  LogindWatch();
  ~LogindWatch();
  LogindWatch(const LogindWatch&) = delete;
  LogindWatch& operator=(const LogindWatch&) = delete;

  int fd() const;
  // The epoll events the connection waits for: EPOLLIN, with EPOLLOUT while output waits.
  uint32_t events() const;
  // Handles what arrived; whether the login left the screen since the last call. A broken
  // connection is closed (fd() turns -1).
  bool process();

 private:
  friend struct LogindSignals;  // the bus's callbacks
  void close();

  sd_bus* bus_ = nullptr;
  bool away_ = false;  // reported by the next `process`
};

}  // namespace editor
