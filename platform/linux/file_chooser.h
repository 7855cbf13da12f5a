#pragma once
// The preset file panel on Linux: the desktop's own file dialog for the window's open panel
// request (PresetPanels), over the host's top-level window. The XDG desktop portal is asked first
// (portal_chooser.h); without a session bus, a portal, or one with a file chooser, zenity's file
// selection runs, and without zenity kdialog's. With none of them the panel ends as NoDialog, for
// the window to say so.
//
// A program's answer comes back on a pipe and the program is reaped by its pid. Whatever runs, the
// chooser's one descriptor (an epoll set over the portal's connection or the program's output)
// stays the same from construction on, for the window to watch with its others.
//
//   chooser.start(*panels.open(), hostTopLevel);
//   epoll on chooser.fd() ... then:
//   std::string path;
//   switch (chooser.poll(path)) { case Chosen: ...; case Cancelled: ...; case NoDialog: ...; }
//
// [main-thread]

#include <sys/types.h>

#include <cstdint>
#include <string>
#include <vector>

#include "platform/linux/panels.h"
#include "platform/linux/portal_chooser.h"

namespace editor {

class FileChooser {
 public:
  enum class Result { Waiting, Chosen, Cancelled, NoDialog };

  FileChooser();
  ~FileChooser();
  FileChooser(const FileChooser&) = delete;
  FileChooser& operator=(const FileChooser&) = delete;

  // The dialog programs' command lines for `request`, attached to X window `parent` (0: none),
  // one option an element.
  static std::vector<std::string> zenityArguments(const PanelRequest& request,
                                                  unsigned long parent);
  static std::vector<std::string> kdialogArguments(const PanelRequest& request,
                                                   unsigned long parent);

  // Starts the dialog, ending one still open; false when nothing can show one (the portal is
  // still to be asked when a session bus is there, and may end as NoDialog later).
  bool start(const PanelRequest& request, unsigned long parent);
  bool running() const { return way_ != Way::None; }
  // The descriptor to watch for reading; -1 only when the chooser could not make it.
  int fd() const { return events_; }
  // Handles what arrived and whether the dialog has ended, without waiting. Chosen: it ended
  // with a file, now in `path`; Cancelled: it ended otherwise; NoDialog: the portal could not
  // show one and no program could either. All three end the run.
  Result poll(std::string& path);
  // Ends a running dialog; its answer is never read.
  void stop();

 private:
  enum class Way { None, Portal, Program };

  // Starts the first dialog program from `first` on that starts; false when none did.
  bool startProgram(size_t first);
  Result pollProgram(std::string& path);
  void readOutput();
  // Watches `fd` for `events` in the set (-1: nothing).
  void watchOnly(int fd, uint32_t events);
  void finishProgram();

  int events_ = -1;  // the epoll set fd() gives
  int watched_ = -1;
  uint32_t watchedEvents_ = 0;
  Way way_ = Way::None;
  PanelRequest request_;
  unsigned long parent_ = 0;

  PortalChooser portal_;

  size_t program_ = 0;  // the program running, an index into the list of programs
  pid_t pid_ = -1;
  int output_ = -1;      // read end of the program's standard output, non-blocking
  std::string written_;  // what it wrote so far
  bool outputEnded_ = false;
};

}  // namespace editor
