// The window link tests' second process, in one of two parts:
//
//   link_helper window <quenz.clap>   the built module in the test host with its editor open on
//                                     an Xvfb of its own, pumped until standard input closes;
//                                     prints "ready" once the editor has drawn its first
//                                     picture and, at the end, "dirty <n>": how often the
//                                     instance marked its project dirty meanwhile
//   link_helper ask <first> <count>   requests <first> .. <first + count - 1> of the race
//                                     (tests/link/requests.h), one line each
//
// Both take the settings and presets folders from QUENZ_SETTINGS_DIR and QUENZ_PRESETS_DIR.
#include <poll.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "plugin/preview.h"
#include "tests/link/requests.h"
#include "tools/clap-host/host.h"
#include "tools/clap-host/x11/x_server.h"

namespace {

FILE* answers = stdout;  // the lines the test reads

std::string environment(const char* name) {
  const char* value = std::getenv(name);
  return value ? value : "";
}

// Whether standard input is still open (nothing to read, no end of file).
bool inputOpen() {
  pollfd in{0, POLLIN, 0};
  if (::poll(&in, 1, 0) <= 0) return true;
  char byte;
  return ::read(0, &byte, 1) > 0;
}

int window(const char* clapPath) {
  testhost::XServer x;
  if (!x.running()) {
    std::fprintf(stderr, "link_helper: Xvfb did not start\n");
    return 2;
  }
  x.useAsDisplay();
  std::string error;
  auto module = testhost::Module::load(clapPath, error);
  if (!module) {
    std::fprintf(stderr, "link_helper: %s\n", error.c_str());
    return 2;
  }
  testhost::Host host;
  if (!host.create(*module, "com.reravezadav.quenz")) return 2;
  const clap_plugin* p = host.plugin();
  const auto* gui = host.extension<clap_plugin_gui>(CLAP_EXT_GUI);
  uint32_t width = 0, height = 0;
  if (!gui || !gui->create(p, CLAP_WINDOW_API_X11, false) || !gui->get_size(p, &width, &height))
    return 2;
  clap_window parent{CLAP_WINDOW_API_X11, {}};
  parent.x11 = x.window(width, height);
  if (!gui->set_parent(p, &parent) || !gui->show(p)) return 2;
  // Its device, its pipelines and its first paint may take longer on a loaded machine than a
  // request waits for an answer: the window is ready once it has drawn.
  const auto* preview = static_cast<const quenz_plugin_preview_t*>(
      p->get_extension(p, QUENZ_EXT_PREVIEW));
  if (!preview) return 2;
  bool asked = false, drawn = false;
  const auto drew = [](void* context, const uint8_t*, uint32_t, uint32_t) {
    *static_cast<bool*>(context) = true;
  };
  // A capture is taken once the view has its device.
  const bool ready = host.pumpUntil(
      [&] {
        if (!asked) asked = preview->capture(p, &drawn, drew);
        return drawn;
      },
      std::chrono::seconds(60));
  if (!ready) {
    std::fprintf(stderr, "link_helper: the editor drew nothing\n");
    return 2;
  }
  const int dirtyBefore = host.count("state.mark_dirty");
  std::fprintf(answers, "ready\n");
  std::fflush(answers);
  while (inputOpen()) host.pump(std::chrono::milliseconds(10));
  const int dirty = host.count("state.mark_dirty") - dirtyBefore;
  gui->destroy(p);
  host.destroy();
  std::fprintf(answers, "dirty %d\n", dirty);
  std::fflush(answers);
  return 0;
}

int ask(int first, int count) {
  formant::mcp::Server server({environment("QUENZ_SETTINGS_DIR"), environment("QUENZ_PRESETS_DIR")});
  for (int k = first; k < first + count; ++k)
    std::fprintf(answers, "%s\n", link_test::raceRequest(server, k).c_str());
  std::fflush(answers);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  // The plug-in writes notes to standard output: the answers go on the original output alone,
  // everything else to standard error.
  const int protocol = ::dup(1);
  ::dup2(2, 1);
  answers = ::fdopen(protocol, "w");
  if (argc == 3 && std::strcmp(argv[1], "window") == 0) return window(argv[2]);
  if (argc == 4 && std::strcmp(argv[1], "ask") == 0) return ask(std::atoi(argv[2]), std::atoi(argv[3]));
  std::fprintf(stderr, "usage: link_helper window <quenz.clap> | ask <first> <count>\n");
  return 2;
}
