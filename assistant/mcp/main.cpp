// quenz-mcp: the assistant's tools for an AI client outside the plug-in. The client starts it and
// speaks the Model Context Protocol over its standard input and output, one JSON-RPC message a
// line; log lines go to standard error. The tools read and set the sound of the quenz window the
// user last opened or used, in whatever DAW holds it, through the window link's files in the
// settings folder, and save presets in the user's presets folder:
//
//   settings  $QUENZ_SETTINGS_DIR, else $XDG_CONFIG_HOME/Quenz, else ~/.config/Quenz
//   presets   $QUENZ_PRESETS_DIR, else DOCUMENTS/Quenz/Presets
//
// At the end of input every tool call read is answered (each ends its exchange with the window),
// then the program exits with 0. On SIGTERM, SIGINT or SIGHUP only the running call is: calls
// still waiting are dropped. `--help` prints the usage and exits; any other argument is refused
// (exit 2) before anything is read.
#include <poll.h>
#include <signal.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <string>
#include <string_view>

#include "assistant/mcp/session.h"
#include "assistant/server.h"
#include "platform/linux/folders.h"
#include "sound/presets_folder.h"

#ifndef QUENZ_VERSION
#error "QUENZ_VERSION is set by the build"
#endif

namespace {

void usage(FILE* to) {
  std::fprintf(
      to,
      "usage: quenz-mcp [--help]\n"
      "A Model Context Protocol server on standard input and output (JSON-RPC, one message a\n"
      "line) for AI clients: it offers quenz's tools quenz_controls, quenz_presets,\n"
      "quenz_current_sound and quenz_set_sound, which read the sound of the quenz window you last\n"
      "opened or used, in whichever host holds it, and load the presets they save into it. An AI\n"
      "client starts it; it does nothing useful run by hand.\n"
      "  -h, --help  print this and exit\n"
      "Environment:\n"
      "  QUENZ_SETTINGS_DIR  the settings folder, through which it reaches the windows\n"
      "                      (default $XDG_CONFIG_HOME/Quenz, else ~/.config/Quenz)\n"
      "  QUENZ_PRESETS_DIR   the presets folder\n"
      "                      (default Quenz/Presets in your documents folder)\n");
}

// Writes all of `bytes`; false when the output is gone.
bool writeAll(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t written = ::write(fd, bytes.data(), bytes.size());
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) return false;
    bytes.remove_prefix(size_t(written));
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (arg == "-h" || arg == "--help") {
      usage(stdout);
      return 0;
    }
    std::fprintf(stderr, "quenz-mcp: unknown argument \"%s\"\n", argv[i]);
    usage(stderr);
    return 2;
  }
  // The messages get a descriptor of their own; anything else that writes to standard output
  // lands on standard error and cannot break the protocol.
  const int out = ::dup(STDOUT_FILENO);
  if (out < 0 || ::dup2(STDERR_FILENO, STDOUT_FILENO) < 0) {
    std::fprintf(stderr, "quenz-mcp: standard output can't be used\n");
    return 1;
  }
  ::signal(SIGPIPE, SIG_IGN);  // a client gone: writes fail, the program ends at end of input
  // Signals that end the session are read as input, after every thread has them blocked.
  sigset_t ends;
  sigemptyset(&ends);
  for (const int s : {SIGTERM, SIGINT, SIGHUP}) sigaddset(&ends, s);
  ::pthread_sigmask(SIG_BLOCK, &ends, nullptr);
  const int signals = ::signalfd(-1, &ends, SFD_CLOEXEC);

  const std::filesystem::path settings = editor::settingsFolder();
  const std::filesystem::path presets = editor::presetsFolder();
  if (settings.empty() || presets.empty()) {
    std::fprintf(stderr,
                 "quenz-mcp: no home folder is known: set HOME, or QUENZ_SETTINGS_DIR and "
                 "QUENZ_PRESETS_DIR\n");
    return 1;
  }
  formant::mcp::Server server({settings, presets});
  std::fprintf(stderr, "quenz-mcp %s: settings folder %s, presets folder %s\n", QUENZ_VERSION,
               formant::presets::utf8Of(server.settingsFolder).c_str(),
               formant::presets::utf8Of(server.presetsFolder).c_str());

  formant::mcp::Session session(server, QUENZ_VERSION, [out](const std::string& line) {
    std::string message = line;
    message += '\n';
    writeAll(out, message);
  });

  bool signalled = false;
  std::string line;
  bool overlong = false;  // the line being read is past the limit: thrown away up to its end
  char buffer[65536];
  for (;;) {
    pollfd watched[2] = {{STDIN_FILENO, POLLIN, 0}, {signals, POLLIN, 0}};
    if (::poll(watched, signals >= 0 ? 2 : 1, -1) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    if (signals >= 0 && watched[1].revents) {
      signalled = true;
      break;
    }
    const ssize_t got = ::read(STDIN_FILENO, buffer, sizeof buffer);
    if (got < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    if (got <= 0) break;
    std::string_view chunk(buffer, size_t(got));
    while (!chunk.empty()) {
      const size_t end = chunk.find('\n');
      const std::string_view piece = chunk.substr(0, end);
      if (!overlong) line.append(piece);
      if (line.size() > formant::mcp::kMaxLineBytes + (line.ends_with('\r') ? 1 : 0)) {
        overlong = true;
        line.clear();
      }
      if (end == std::string_view::npos) break;
      chunk.remove_prefix(end + 1);
      if (overlong) {
        session.refuseLongLine();
      } else {
        if (line.ends_with('\r')) line.pop_back();
        session.take(line);
      }
      line.clear();
      overlong = false;
    }
  }
  // At the end of input a last line without its newline still counts.
  if (!signalled && overlong) {
    session.refuseLongLine();
  } else if (!signalled && !line.empty()) {
    if (line.ends_with('\r')) line.pop_back();
    session.take(line);
  }
  session.finish(!signalled);
  return 0;
}
