// The file dialogs through the desktop portal: a fake portal owns its name on the program's private
// bus (the windows' session bus), records each request and answers as the test says. Then what
// follows when it cannot help: zenity or kdialog as fakes on PATH, and the editor's note when
// nothing can show a dialog.
#include <systemd/sd-bus.h>

#include <cstdlib>
#include <fstream>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/linux/portal_chooser.h"
#include "tests/x11_view/view_harness.h"

namespace x11_view_test {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

constexpr const char* kRequest = "org.freedesktop.portal.Request";

// org.freedesktop.portal.Desktop with its FileChooser, as far as the window uses it: one for the
// program, on the bus while a test says so.
class FakePortal {
 public:
  struct Request {
    std::string method, parent, title, handle;
    std::map<std::string, std::string> options;  // strings, booleans and paths as text
  };

  FakePortal() {
    xServer();  // the bus first
    bus_ = connect();
    started_ = bus_ != nullptr &&
               sd_bus_add_object_vtable(bus_, nullptr, "/org/freedesktop/portal/desktop",
                                        "org.freedesktop.portal.FileChooser", kChooser,
                                        this) >= 0;
    alsoServe([this] { process(); });
  }
  // Owns the portal's name (and forgets the requests so far), or leaves the bus without one.
  bool serve(bool on, bool refusing = false) {
    requests.clear();
    closed.clear();
    refuse = refusing;
    const int r = on ? sd_bus_request_name(bus_, "org.freedesktop.portal.Desktop", 0)
                     : sd_bus_release_name(bus_, "org.freedesktop.portal.Desktop");
    return started_ && (r >= 0 || !on);
  }
  void process() {
    while (bus_ && sd_bus_process(bus_, nullptr) > 0) {
    }
  }

  // Answers request `i` as the portal would: 0 with the file's URI, or 1 (cancelled).
  void respond(size_t i, uint32_t code, const std::string& uri = "") {
    respondFrom(bus_, requests.at(i).handle, code, uri);
  }
  // The same Response, sent by another peer on the bus.
  void respondAsStranger(size_t i, const std::string& uri) {
    sd_bus* stranger = connect();
    ASSERT_NE(stranger, nullptr);
    respondFrom(stranger, requests.at(i).handle, 0, uri);
    sd_bus_flush_close_unref(stranger);
  }

  std::vector<Request> requests;
  std::vector<std::string> closed;  // the handles of the requests closed
  bool refuse = false;              // answer the calls with an error, as a portal without a chooser

 private:
  static sd_bus* connect() {
    sd_bus* bus = nullptr;
    if (sd_bus_new(&bus) < 0) return nullptr;
    sd_bus_set_address(bus, privateBus().c_str());
    sd_bus_set_bus_client(bus, 1);
    if (sd_bus_start(bus) < 0) {
      sd_bus_unref(bus);
      return nullptr;
    }
    return bus;
  }
  static void respondFrom(sd_bus* bus, const std::string& handle, uint32_t code,
                          const std::string& uri) {
    if (uri.empty())
      sd_bus_emit_signal(bus, handle.c_str(), kRequest, "Response", "ua{sv}", code, 0);
    else
      sd_bus_emit_signal(bus, handle.c_str(), kRequest, "Response", "ua{sv}", code, 1, "uris",
                         "as", 1, uri.c_str());
  }

  static int chooseFile(sd_bus_message* call, void* self, sd_bus_error* error) {
    auto* portal = static_cast<FakePortal*>(self);
    if (portal->refuse) {
      return sd_bus_error_set(error, "org.freedesktop.DBus.Error.UnknownMethod",
                              "No such interface");
    }
    Request r;
    r.method = sd_bus_message_get_member(call);
    const char* parent = nullptr;
    const char* title = nullptr;
    if (sd_bus_message_read(call, "ss", &parent, &title) < 0) return -EINVAL;
    r.parent = parent;
    r.title = title;
    sd_bus_message_enter_container(call, 'a', "{sv}");
    while (sd_bus_message_enter_container(call, 'e', "sv") > 0) {
      const char* key = nullptr;
      sd_bus_message_read(call, "s", &key);
      char type = 0;
      const char* contents = nullptr;
      sd_bus_message_peek_type(call, &type, &contents);
      const std::string signature = contents ? contents : "";
      if (signature == "s") {
        const char* value = nullptr;
        sd_bus_message_read(call, "v", "s", &value);
        r.options[key] = value;
      } else if (signature == "b") {
        int value = 0;
        sd_bus_message_read(call, "v", "b", &value);
        r.options[key] = value ? "true" : "false";
      } else if (signature == "ay") {
        const void* bytes = nullptr;
        size_t size = 0;
        sd_bus_message_enter_container(call, 'v', "ay");
        sd_bus_message_read_array(call, 'y', &bytes, &size);
        sd_bus_message_exit_container(call);
        r.options[key] = std::string(static_cast<const char*>(bytes), size);
      } else if (signature == "a(sa(us))") {
        const char* name = nullptr;
        uint32_t kind = 9;
        const char* pattern = nullptr;
        sd_bus_message_read(call, "v", "a(sa(us))", 1, &name, 1, &kind, &pattern);
        r.options[key] = std::string(name) + ": " + std::to_string(kind) + " " + pattern;
      } else {
        r.options[key] = "(" + signature + ")";
        sd_bus_message_skip(call, "v");
      }
      sd_bus_message_exit_container(call);
    }
    // The request object the token names, as the portal makes it.
    std::string sender = sd_bus_message_get_sender(call);
    sender.erase(0, 1);
    for (char& c : sender)
      if (c == '.') c = '_';
    r.handle = "/org/freedesktop/portal/desktop/request/" + sender + "/" + r.options["handle_token"];
    sd_bus_slot* slot = nullptr;
    sd_bus_add_object_vtable(portal->bus_, &slot, r.handle.c_str(), kRequest, kRequestMethods,
                             portal);
    portal->slots_.push_back(slot);
    portal->requests.push_back(r);
    return sd_bus_reply_method_return(call, "o", r.handle.c_str());
  }
  static int closeRequest(sd_bus_message* call, void* self, sd_bus_error*) {
    static_cast<FakePortal*>(self)->closed.push_back(sd_bus_message_get_path(call));
    return sd_bus_reply_method_return(call, "");
  }

  static constexpr sd_bus_vtable kChooser[] = {
      SD_BUS_VTABLE_START(0),
      SD_BUS_METHOD("OpenFile", "ssa{sv}", "o", &FakePortal::chooseFile, SD_BUS_VTABLE_UNPRIVILEGED),
      SD_BUS_METHOD("SaveFile", "ssa{sv}", "o", &FakePortal::chooseFile, SD_BUS_VTABLE_UNPRIVILEGED),
      SD_BUS_VTABLE_END};
  static constexpr sd_bus_vtable kRequestMethods[] = {
      SD_BUS_VTABLE_START(0),
      SD_BUS_METHOD("Close", "", "", &FakePortal::closeRequest, SD_BUS_VTABLE_UNPRIVILEGED),
      SD_BUS_VTABLE_END};

  sd_bus* bus_ = nullptr;
  std::vector<sd_bus_slot*> slots_;  // the request objects, kept while the program runs
  bool started_ = false;
};

FakePortal& portal() {
  static FakePortal fake;
  return fake;
}

// Fake zenity and kdialog in a folder of their own, each writing its arguments into
// QUENZ_FAKE_OUT and printing what QUENZ_FAKE_DIALOG says after "choose ", or exiting 1.
std::filesystem::path dialogFakes(const std::string& name, std::vector<std::string> programs) {
  const std::filesystem::path folder = scratch() / name;
  std::filesystem::remove_all(folder);
  std::filesystem::create_directories(folder / "bin");
  std::filesystem::create_directories(folder / "out");
  for (const std::string& program : programs)
    writeScript(folder / "bin" / program,
                "for a in \"$@\"; do printf '%s\\n' \"$a\"; done > \"$QUENZ_FAKE_OUT/${0##*/}\"\n"
                "case \"$QUENZ_FAKE_DIALOG\" in choose*) echo \"${QUENZ_FAKE_DIALOG#choose }\" ;; "
                "*) exit 1 ;; esac\n");
  setenv("QUENZ_FAKE_OUT", (folder / "out").c_str(), 1);
  return folder;
}

std::vector<std::string> linesOf(const std::filesystem::path& path) {
  std::ifstream in(path);
  std::vector<std::string> out;
  for (std::string line; std::getline(in, line);) out.push_back(line);
  return out;
}

// Sets an environment variable for a scope (unset: nullopt), and puts it back.
class Environment {
 public:
  Environment(const char* name, std::optional<std::string> value) : name_(name) {
    if (const char* old = std::getenv(name)) old_ = old;
    if (value)
      setenv(name, value->c_str(), 1);
    else
      unsetenv(name);
  }
  ~Environment() {
    if (old_)
      setenv(name_, old_->c_str(), 1);
    else
      unsetenv(name_);
  }

 private:
  const char* name_;
  std::optional<std::string> old_;
};

std::string hex(unsigned long window) {
  char text[32];
  std::snprintf(text, sizeof text, "%lx", window);
  return text;
}

TEST(X11Portal, TheDialogIsThePortalsOverTheHostsWindowAndOnlyItsAnswerCounts) {
  const std::filesystem::path fakes = dialogFakes("portal-first", {"zenity", "kdialog"});
  Environment path("PATH", (fakes / "bin").string() + ":/usr/bin:/bin");
  Environment dialog("QUENZ_FAKE_DIALOG", "choose /tmp/from-a-program.ffpreset");
  FakePortal& portal = x11_view_test::portal();
  ASSERT_TRUE(portal.serve(true));
  std::vector<std::string> chosen;
  auto remember = [&](const std::string& p) { chosen.push_back(p); };
  {
    View view;
    // Load: the portal is asked with the title, the host's window, the folder and the filter.
    ASSERT_TRUE(view.window->choosePresetFile(false, "", remember));
    ASSERT_TRUE(pumpUntil([&] { return portal.requests.size() == 1; }));
    const FakePortal::Request& load = portal.requests[0];
    EXPECT_EQ(load.method, "OpenFile");
    EXPECT_EQ(load.title, "Load Preset");
    EXPECT_EQ(load.parent, "x11:" + hex(view.parent));
    EXPECT_EQ(load.options.at("modal"), "true");
    EXPECT_EQ(load.options.at("filters"), "Presets: 0 *.ffpreset");
    EXPECT_EQ(load.options.at("current_folder"),
              std::string((scratch() / "presets").c_str(), (scratch() / "presets").native().size() + 1));
    EXPECT_EQ(load.options.count("current_name"), 0u);

    // Another peer's answer on the request's path is no answer; the portal's is, once.
    portal.respondAsStranger(0, "file:///tmp/stranger.ffpreset");
    pump(100ms);
    EXPECT_THAT(chosen, IsEmpty());
    portal.respond(0, 0, "file:///tmp/some%20where/Pad.ffpreset");
    ASSERT_TRUE(pumpUntil([&] { return !chosen.empty(); }));
    portal.respond(0, 0, "file:///tmp/again.ffpreset");
    pump(100ms);
    EXPECT_THAT(chosen, ElementsAre("/tmp/some where/Pad.ffpreset"));

    // Save: the suggested name; cancelled, nothing is called.
    chosen.clear();
    ASSERT_TRUE(view.window->choosePresetFile(true, "Pad", remember));
    ASSERT_TRUE(pumpUntil([&] { return portal.requests.size() == 2; }));
    EXPECT_EQ(portal.requests[1].method, "SaveFile");
    EXPECT_EQ(portal.requests[1].title, "Save Preset");
    EXPECT_EQ(portal.requests[1].options.at("current_name"), "Pad.ffpreset");
    portal.respond(1, 1);
    pump(100ms);
    EXPECT_THAT(chosen, IsEmpty());

    // A second dialog closes the first, whose answer is never heard.
    ASSERT_TRUE(view.window->choosePresetFile(false, "", remember));
    ASSERT_TRUE(pumpUntil([&] { return portal.requests.size() == 3; }));
    ASSERT_TRUE(view.window->choosePresetFile(false, "", remember));
    ASSERT_TRUE(pumpUntil([&] { return portal.requests.size() == 4 && portal.closed.size() == 1; }));
    EXPECT_EQ(portal.closed[0], portal.requests[2].handle);
    portal.respond(2, 0, "file:///tmp/First.ffpreset");
    portal.respond(3, 0, "file:///tmp/Second.ffpreset");
    ASSERT_TRUE(pumpUntil([&] { return !chosen.empty(); }));
    pump(100ms);
    EXPECT_THAT(chosen, ElementsAre("/tmp/Second.ffpreset"));

    // Closing the editor closes its dialog.
    chosen.clear();
    ASSERT_TRUE(view.window->choosePresetFile(true, "Pad", remember));
    ASSERT_TRUE(pumpUntil([&] { return portal.requests.size() == 5; }));
  }
  ASSERT_TRUE(pumpUntil([&] { return portal.closed.size() == 2; }));
  EXPECT_EQ(portal.closed[1], portal.requests[4].handle);
  portal.respond(4, 0, "file:///tmp/Late.ffpreset");
  pump(100ms);
  EXPECT_THAT(chosen, IsEmpty());
  EXPECT_TRUE(std::filesystem::is_empty(fakes / "out")) << "no program ran beside the portal";
  portal.serve(false);
}

// Without the portal, or with one that has no file chooser, zenity runs; without zenity, kdialog;
// with neither the editor says so on its hint line, and so it does without a session bus.
TEST(X11Portal, WithoutThePortalTheProgramsAndWithoutThemANote) {
  struct Case {
    const char* what;
    bool portal;                        // a portal that refuses is on the bus
    std::optional<std::string> bus;     // DBUS_SESSION_BUS_ADDRESS; nullopt: no session bus
    std::vector<std::string> programs;  // installed
    std::string ran;                    // the program that ran, "" none
  };
  const std::string privateAddress = privateBus();
  const std::vector<Case> cases = {
      {"no portal", false, privateAddress, {"zenity", "kdialog"}, "zenity"},
      {"a portal without a chooser", true, privateAddress, {"zenity", "kdialog"}, "zenity"},
      {"no zenity", false, privateAddress, {"kdialog"}, "kdialog"},
      {"no programs", false, privateAddress, {}, ""},
      {"no session bus, no programs", false, std::nullopt, {}, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::filesystem::path fakes = dialogFakes("fallback", c.programs);
    Environment path("PATH", (fakes / "bin").string());
    Environment bus("DBUS_SESSION_BUS_ADDRESS", c.bus);
    Environment runtime("XDG_RUNTIME_DIR", (fakes / "out").string());  // no bus socket there
    Environment dialog("QUENZ_FAKE_DIALOG", "choose /tmp/Picked.ffpreset");
    ASSERT_TRUE(portal().serve(c.portal, true));
    View view;
    std::vector<std::string> chosen;
    const bool started = view.window->choosePresetFile(
        false, "", [&](const std::string& p) { chosen.push_back(p); });
    EXPECT_EQ(started, c.bus.has_value() || !c.ran.empty());
    if (!c.ran.empty()) {
      ASSERT_TRUE(pumpUntil([&] { return !chosen.empty(); }));
      EXPECT_THAT(chosen, ElementsAre("/tmp/Picked.ffpreset"));
      ASSERT_TRUE(std::filesystem::exists(fakes / "out" / c.ran));
      EXPECT_EQ(linesOf(fakes / "out" / c.ran).at(0),
                c.ran == "zenity" ? "--file-selection" : "--title=Load Preset");
      EXPECT_EQ(view.editor->note, editor::Editor::Hint{});
      continue;
    }
    ASSERT_TRUE(pumpUntil([&] { return !view.editor->note.title.empty(); }));
    EXPECT_EQ(view.editor->note.title, "No file dialog found");
    EXPECT_EQ(view.editor->note.keys, "Install zenity or kdialog");
    // The tick puts it on the hint line.
    ASSERT_TRUE(pumpUntil([&] {
      view.editor->tick();
      return view.editor->hint == view.editor->note;
    }));
    EXPECT_THAT(chosen, IsEmpty());
  }
  portal().serve(false);
}

// A portal that answers the call and then leaves the bus (it crashed, or was restarted) takes its
// dialog with it: the panel ends as cancelled instead of waiting for an answer that cannot come.
TEST(X11Portal, APortalLeavingTheBusEndsItsDialog) {
  ASSERT_TRUE(portal().serve(false));
  // The portal: a connection of its own that owns the name and answers OpenFile with a request
  // object, and is gone when the test says.
  sd_bus* vanishing = nullptr;
  ASSERT_GE(sd_bus_new(&vanishing), 0);
  sd_bus_set_address(vanishing, privateBus().c_str());
  sd_bus_set_bus_client(vanishing, 1);
  ASSERT_GE(sd_bus_start(vanishing), 0);
  static constexpr sd_bus_vtable kChooser[] = {
      SD_BUS_VTABLE_START(0),
      SD_BUS_METHOD("OpenFile", "ssa{sv}", "o",
                    [](sd_bus_message* call, void* answered, sd_bus_error*) {
                      *static_cast<bool*>(answered) = true;
                      return sd_bus_reply_method_return(call, "o", "/org/freedesktop/portal/r/1");
                    },
                    SD_BUS_VTABLE_UNPRIVILEGED),
      SD_BUS_VTABLE_END};
  bool answered = false;
  ASSERT_GE(sd_bus_add_object_vtable(vanishing, nullptr, "/org/freedesktop/portal/desktop",
                                     "org.freedesktop.portal.FileChooser", kChooser, &answered),
            0);
  ASSERT_GE(sd_bus_request_name(vanishing, "org.freedesktop.portal.Desktop", 0), 0);

  editor::PortalChooser chooser;
  ASSERT_TRUE(chooser.start({false, "Load Preset", "", scratch(), ".ffpreset"}, 0));
  std::string path;
  auto until = Clock::now() + 10s;
  while (!answered && Clock::now() < until) {
    sd_bus_process(vanishing, nullptr);
    EXPECT_EQ(chooser.poll(path), editor::PortalChooser::State::Asking);
    std::this_thread::sleep_for(1ms);
  }
  ASSERT_TRUE(answered);
  sd_bus_flush(vanishing);
  for (int i = 0; i < 20; ++i) {  // the answer reaches the chooser, which goes on waiting
    EXPECT_EQ(chooser.poll(path), editor::PortalChooser::State::Asking);
    std::this_thread::sleep_for(1ms);
  }
  sd_bus_flush_close_unref(vanishing);
  editor::PortalChooser::State state = editor::PortalChooser::State::Asking;
  until = Clock::now() + 10s;
  while (state == editor::PortalChooser::State::Asking && Clock::now() < until) {
    state = chooser.poll(path);
    std::this_thread::sleep_for(1ms);
  }
  EXPECT_EQ(state, editor::PortalChooser::State::Cancelled);
}

}  // namespace
}  // namespace x11_view_test
