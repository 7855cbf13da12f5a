#pragma once
// The preset file panel on Linux: zenity's file selection dialog, started for the window's open
// panel request (PresetPanels), attached to the host's top-level window. Its answer comes back on
// a pipe, which the window watches with its other descriptors; a finished dialog is reaped by pid.
//
//   chooser.start(*panels.open(), hostTopLevel);
//   epoll on chooser.fd() ... then:
//   std::string path;
//   switch (chooser.poll(path)) { case Chosen: ...; case Cancelled: ...; case Waiting: ...; }
//
// [main-thread]

#include <sys/types.h>

#include <string>
#include <vector>

#include "platform/linux/panels.h"

namespace editor {

class FileChooser {
 public:
  enum class Result { Waiting, Chosen, Cancelled };

  FileChooser() = default;
  ~FileChooser() { stop(); }
  FileChooser(const FileChooser&) = delete;
  FileChooser& operator=(const FileChooser&) = delete;

  // The dialog's command line for `request`, attached to X window `parent` (0: none), one option
  // an element.
  static std::vector<std::string> arguments(const PanelRequest& request, unsigned long parent);

  // Starts the dialog, ending one that still runs; false when it cannot start.
  bool start(const PanelRequest& request, unsigned long parent);
  bool running() const { return pid_ > 0; }
  // The dialog's output, to watch for reading; -1 while none runs.
  int fd() const { return output_; }
  // Reads what the dialog wrote and whether it has ended, without waiting. Chosen: it ended well
  // with a path, now in `path`; Cancelled: it ended otherwise. Either ends the run.
  Result poll(std::string& path);
  // Ends a running dialog; its answer is never read.
  void stop();

 private:
  void readOutput();
  void finish();

  pid_t pid_ = -1;
  int output_ = -1;      // read end of the dialog's standard output, non-blocking
  std::string written_;  // what it wrote so far
  bool outputEnded_ = false;
};

}  // namespace editor
