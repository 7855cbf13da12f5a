#include "platform/linux/file_chooser.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/epoll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cerrno>

#include "platform/linux/spawn.h"
#include "platform/linux/x11_input.h"

namespace editor {

namespace {

constexpr size_t kMostOutput = 64 * 1024;  // bytes of a path worth reading

// The name a save dialog suggests: a name that is not valid UTF-8 is left out; the folder and
// the extension stay.
std::string suggestedFile(const PanelRequest& request) {
  const std::string name =
      x11::validUtf8(request.suggestedName) ? request.suggestedName : std::string();
  return (request.folder / (name + request.extension)).string();
}

using Arguments = std::vector<std::string> (*)(const PanelRequest&, unsigned long);

// The dialog programs, in the order they are tried when the portal cannot show a dialog. Both
// print the chosen path and exit 0, or exit otherwise when cancelled.
const std::array<Arguments, 2> kPrograms{&FileChooser::zenityArguments,
                                         &FileChooser::kdialogArguments};

}  // namespace

std::vector<std::string> FileChooser::zenityArguments(const PanelRequest& request,
                                                      unsigned long parent) {
  std::vector<std::string> args{"zenity", "--file-selection", "--title=" + request.title};
  if (request.save) {
    args.push_back("--save");
    args.push_back("--confirm-overwrite");
    args.push_back("--filename=" + suggestedFile(request));
  } else {
    args.push_back("--filename=" + request.folder.string() + "/");
  }
  args.push_back("--file-filter=Presets | *" + request.extension);
  if (parent != 0) args.push_back("--attach=" + std::to_string(parent));
  return args;
}

std::vector<std::string> FileChooser::kdialogArguments(const PanelRequest& request,
                                                       unsigned long parent) {
  std::vector<std::string> args{"kdialog", "--title=" + request.title};
  if (parent != 0) args.push_back("--attach=" + std::to_string(parent));
  if (request.save) {
    args.push_back("--getsavefilename");
    args.push_back(suggestedFile(request));
  } else {
    args.push_back("--getopenfilename");
    args.push_back(request.folder.string() + "/");
  }
  args.push_back("Presets (*" + request.extension + ")");
  return args;
}

FileChooser::FileChooser() : events_(epoll_create1(EPOLL_CLOEXEC)) {}

FileChooser::~FileChooser() {
  stop();
  if (events_ >= 0) close(events_);
}

void FileChooser::watchOnly(int fd, uint32_t events) {
  if (events_ < 0 || (fd == watched_ && events == watchedEvents_)) return;
  // A descriptor closed since is gone from the set already; the error is expected then.
  if (watched_ >= 0 && fd != watched_) epoll_ctl(events_, EPOLL_CTL_DEL, watched_, nullptr);
  if (fd >= 0) {
    epoll_event event{};
    event.events = events;
    event.data.fd = fd;
    if (epoll_ctl(events_, fd == watched_ ? EPOLL_CTL_MOD : EPOLL_CTL_ADD, fd, &event) != 0)
      epoll_ctl(events_, EPOLL_CTL_ADD, fd, &event);
  }
  watched_ = fd;
  watchedEvents_ = fd >= 0 ? events : 0;
}

bool FileChooser::start(const PanelRequest& request, unsigned long parent) {
  stop();
  request_ = request;
  parent_ = parent;
  if (portal_.start(request_, parent_)) {
    way_ = Way::Portal;
    watchOnly(portal_.fd(), portal_.events());
    return true;
  }
  return startProgram(0);
}

bool FileChooser::startProgram(size_t first) {
  for (size_t i = first; i < kPrograms.size(); ++i) {
    int pipeEnds[2];
    if (pipe2(pipeEnds, O_CLOEXEC) != 0) break;
    const pid_t pid = processes::start(kPrograms[i](request_, parent_), pipeEnds[1], true);
    close(pipeEnds[1]);
    if (pid <= 0) {
      close(pipeEnds[0]);
      continue;  // not installed: the next one
    }
    fcntl(pipeEnds[0], F_SETFL, fcntl(pipeEnds[0], F_GETFL) | O_NONBLOCK);
    way_ = Way::Program;
    program_ = i;
    pid_ = pid;
    output_ = pipeEnds[0];
    written_.clear();
    outputEnded_ = false;
    watchOnly(output_, EPOLLIN);
    return true;
  }
  way_ = Way::None;
  watchOnly(-1, 0);
  return false;
}

FileChooser::Result FileChooser::poll(std::string& path) {
  switch (way_) {
    case Way::None:
      return Result::Waiting;
    case Way::Program:
      return pollProgram(path);
    case Way::Portal:
      break;
  }
  const PortalChooser::State state = portal_.poll(path);
  if (state == PortalChooser::State::Asking) {
    watchOnly(portal_.fd(), portal_.events());
    return Result::Waiting;
  }
  watchOnly(-1, 0);  // the portal's connection is closed
  way_ = Way::None;
  if (state == PortalChooser::State::Chosen) return Result::Chosen;
  if (state != PortalChooser::State::Unavailable) return Result::Cancelled;
  return startProgram(0) ? Result::Waiting : Result::NoDialog;
}

void FileChooser::readOutput() {
  char buffer[4096];
  while (output_ >= 0 && !outputEnded_) {
    const ssize_t n = read(output_, buffer, sizeof buffer);
    if (n > 0) {
      if (written_.size() < kMostOutput) written_.append(buffer, size_t(n));
    } else if (n == 0) {
      outputEnded_ = true;
    } else if (errno != EINTR) {
      break;  // nothing more for now
    }
  }
}

FileChooser::Result FileChooser::pollProgram(std::string& path) {
  int status = 0;
  const bool done = processes::ended(pid_, &status);
  readOutput();  // after the end every byte it wrote is in the pipe
  if (!done) return Result::Waiting;
  pid_ = -1;
  std::string answer = std::move(written_);
  finishProgram();
  way_ = Way::None;
  if (!answer.empty() && answer.back() == '\n') answer.pop_back();
  // Somebody else may have reaped the dialog (status -1): a path it printed still counts, as the
  // dialog prints one only for a confirmed choice.
  const bool confirmed = status == -1 || (WIFEXITED(status) && WEXITSTATUS(status) == 0);
  if (!confirmed || answer.empty()) return Result::Cancelled;
  path = std::move(answer);
  return Result::Chosen;
}

void FileChooser::stop() {
  watchOnly(-1, 0);
  portal_.stop();
  if (pid_ > 0 && !processes::ended(pid_)) {
    kill(pid_, SIGTERM);
    processes::leave(pid_);
  }
  pid_ = -1;
  finishProgram();
  way_ = Way::None;
}

void FileChooser::finishProgram() {
  watchOnly(-1, 0);
  if (output_ >= 0) close(output_);
  output_ = -1;
  written_.clear();
  outputEnded_ = false;
}

}  // namespace editor
