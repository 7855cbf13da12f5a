#pragma once
// The preset file panel as the desktop's own dialog: the XDG desktop portal's FileChooser
// (org.freedesktop.portal.Desktop on the session bus), asked through sd-bus without blocking.
//
// OpenFile or SaveFile goes out with the panel's title, the presets folder, the ".ffpreset"
// filter, the suggested name when saving and the host's top-level window as the parent
// ("x11:" and its id in hexadecimal). The portal answers with a request object and later sends
// that object's Response signal: 0 with the chosen file's URI, or the user cancelled. Only a
// Response from the peer that answered the call, on the request object it named, counts. A
// dialog still open when the panel is stopped (a newer panel, the editor closing) is closed
// through the request's Close. A portal that leaves the bus after answering the call (it crashed,
// or was restarted) takes its dialog with it: the panel ends Cancelled.
//
// No session bus, no portal on it, or a portal that refuses the call (one without a file chooser
// behind it, say) makes the panel Unavailable, for the caller to try another dialog.
//
//   portal.start(request, hostTopLevel);     // false: no session bus
//   epoll on portal.fd() for portal.events() ... then:
//   switch (portal.poll(path)) { case Chosen: ...; case Cancelled: ...; case Unavailable: ... }
//
// [main-thread]

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform/linux/panels.h"

struct sd_bus;
struct sd_bus_message;
struct sd_bus_slot;

namespace editor {

class PortalChooser {
 public:
  enum class State { Idle, Asking, Chosen, Cancelled, Unavailable };

  PortalChooser() = default;
  ~PortalChooser() { stop(); }
  PortalChooser(const PortalChooser&) = delete;
  PortalChooser& operator=(const PortalChooser&) = delete;

  // Asks the portal for the dialog of `request` over X window `parent` (0: none), ending one
  // still open; false, and Idle, when there is no session bus.
  bool start(const PanelRequest& request, unsigned long parent);
  // The connection's descriptor and the epoll events it waits for; -1 and 0 while Idle.
  int fd() const;
  uint32_t events() const;
  // Handles what arrived, without waiting. Asking while the dialog is open; Chosen (the file's
  // path in `path`), Cancelled and Unavailable end the run, and the next poll says Idle.
  State poll(std::string& path);
  // Closes a dialog still open and the connection; its answer is never read.
  void stop();

  // The local path a file URI names ("file://" with no host or "localhost", percent-escapes
  // decoded); nothing for any other URI and for a path holding a NUL.
  static std::optional<std::string> pathOfUri(std::string_view uri);

 private:
  friend struct PortalCalls;  // the bus's callbacks

  State state_ = State::Idle;
  sd_bus* bus_ = nullptr;
  sd_bus_slot* call_ = nullptr;      // the OpenFile or SaveFile call until it is answered
  sd_bus_slot* response_ = nullptr;  // the match for Response signals
  sd_bus_slot* owners_ = nullptr;    // the match for peers leaving the bus
  std::string token_;                // names the request object (the call's handle_token)
  std::string handle_;               // the request object the portal named; empty until then
  std::string portal_;               // the unique name of the peer that answered the call
  std::string path_;                 // the chosen file
};

}  // namespace editor
