#include "platform/linux/file_chooser.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

#include "platform/linux/spawn.h"
#include "platform/linux/x11_input.h"

namespace editor {

namespace {

constexpr const char* kProgram = "zenity";
constexpr size_t kMostOutput = 64 * 1024;  // bytes of a path worth reading

}  // namespace

std::vector<std::string> FileChooser::arguments(const PanelRequest& request, unsigned long parent) {
  std::vector<std::string> args{kProgram, "--file-selection", "--title=" + request.title};
  const std::string folder = request.folder.string();
  if (request.save) {
    // A name that is not valid UTF-8 is left out; the folder stays.
    const std::string name =
        x11::validUtf8(request.suggestedName) ? request.suggestedName : std::string();
    args.push_back("--save");
    args.push_back("--confirm-overwrite");
    args.push_back("--filename=" + (request.folder / (name + request.extension)).string());
  } else {
    args.push_back("--filename=" + folder + "/");
  }
  args.push_back("--file-filter=Presets | *" + request.extension);
  if (parent != 0) args.push_back("--attach=" + std::to_string(parent));
  return args;
}

bool FileChooser::start(const PanelRequest& request, unsigned long parent) {
  stop();
  int pipeEnds[2];
  if (pipe2(pipeEnds, O_CLOEXEC) != 0) return false;
  const pid_t pid = processes::start(arguments(request, parent), pipeEnds[1], true);
  close(pipeEnds[1]);
  if (pid <= 0) {
    close(pipeEnds[0]);
    return false;
  }
  fcntl(pipeEnds[0], F_SETFL, fcntl(pipeEnds[0], F_GETFL) | O_NONBLOCK);
  pid_ = pid;
  output_ = pipeEnds[0];
  written_.clear();
  outputEnded_ = false;
  return true;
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

FileChooser::Result FileChooser::poll(std::string& path) {
  if (pid_ <= 0) return Result::Waiting;
  int status = 0;
  const bool done = processes::ended(pid_, &status);
  readOutput();  // after the end every byte it wrote is in the pipe
  if (!done) return Result::Waiting;
  pid_ = -1;
  std::string answer = std::move(written_);
  finish();
  if (!answer.empty() && answer.back() == '\n') answer.pop_back();
  // Somebody else may have reaped the dialog (status -1): a path it printed still counts, as the
  // dialog prints one only for a confirmed choice.
  const bool confirmed = status == -1 || (WIFEXITED(status) && WEXITSTATUS(status) == 0);
  if (!confirmed || answer.empty()) return Result::Cancelled;
  path = std::move(answer);
  return Result::Chosen;
}

void FileChooser::stop() {
  if (pid_ > 0 && !processes::ended(pid_)) {
    kill(pid_, SIGTERM);
    processes::leave(pid_);
  }
  pid_ = -1;
  finish();
}

void FileChooser::finish() {
  if (output_ >= 0) close(output_);
  output_ = -1;
  written_.clear();
  outputEnded_ = false;
}

}  // namespace editor
