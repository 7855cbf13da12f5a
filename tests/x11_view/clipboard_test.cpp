// The clipboard between two editor windows, xclip and owners that misbehave; and between the
// fields of two plug-ins, each in its own test host, by the user's keys.
#include <algorithm>
#include <cmath>
#include <fstream>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "editor/editor.h"
#include "plugin/entry.h"
#include "plugin/plugin.h"
#include "tests/x11_view/view_harness.h"
#include "tools/clap-host/host.h"

// Last: Xlib defines macros (None, Bool, Status) that clash with names in the headers above.
#include <X11/Xlib.h>
#include <X11/keysym.h>

namespace x11_view_test {
namespace {

using namespace std::chrono_literals;

unsigned long clipboardOwner() {
  Display* d = xServer().display();
  return XGetSelectionOwner(d, XInternAtom(d, "CLIPBOARD", False));
}

// xclip owning the clipboard with a file's bytes as `type`, until it goes.
class Xclip {
 public:
  Xclip(const std::string& bytes, const std::string& type) {
    const std::filesystem::path file = scratch() / "clip";
    std::ofstream(file, std::ios::binary) << bytes;
    const unsigned long before = clipboardOwner();
    pid_ = startQuiet({"xclip", "-quiet", "-selection", "clipboard", "-t", type, file.string()});
    EXPECT_TRUE(pumpUntil([&] { return clipboardOwner() != before && clipboardOwner() != 0; }))
        << "xclip did not take the clipboard";
  }
  ~Xclip() { stop(pid_); }

 private:
  pid_t pid_ = -1;
};

// Reads the view's clipboard: the text, or nothing when no answer came within `limit`.
std::optional<std::string> readFrom(View& view, std::chrono::milliseconds limit = 20s) {
  std::optional<std::string> got;
  view.window->readClipboardText([&](const std::string& text) { got = text; });
  pumpUntil([&] { return got.has_value(); }, limit);
  return got;
}

TEST(X11Clipboard, TwoWindowsAndXclipShareUtf8Text) {
  View a(0, 0), b(900, 0);
  const std::string text = "h\xc3\xa9llo \xe2\x82\xac & <tab>\t.";
  a.window->setClipboardText(text);
  EXPECT_EQ(clipboardOwner(), a.child);

  // Our own text comes back at once; another window's answer comes with later events.
  std::optional<std::string> own, other;
  a.window->readClipboardText([&](const std::string& t) { own = t; });
  b.window->readClipboardText([&](const std::string& t) { other = t; });
  EXPECT_EQ(own, text);
  EXPECT_FALSE(other.has_value());
  ASSERT_TRUE(pumpUntil([&] { return other.has_value(); }));
  EXPECT_EQ(*other, text);

  std::string out;
  EXPECT_EQ(runPumping({"xclip", "-o", "-selection", "clipboard"}, &out), 0);
  EXPECT_EQ(out, text);
  out.clear();
  EXPECT_EQ(runPumping({"xclip", "-o", "-selection", "clipboard", "-t", "TARGETS"}, &out), 0);
  EXPECT_THAT(out, ::testing::HasSubstr("UTF8_STRING"));

  // Text that is not UTF-8 changes nothing.
  b.window->setClipboardText("bad \xff");
  EXPECT_EQ(clipboardOwner(), a.child);
  EXPECT_EQ(readFrom(b), text);

  // Somebody else takes it: the window that owned it reads theirs.
  {
    Xclip xclip("from xclip", "UTF8_STRING");
    EXPECT_EQ(readFrom(a), "from xclip");
  }
}

TEST(X11Clipboard, WhatReadsAsText) {
  const std::string euro = "\xe2\x82\xac";
  std::string large;
  large.reserve(10 << 20);
  while (large.size() + 3 <= (10u << 20)) large += euro;
  // 1 MiB holds 349,525 whole euro signs, 1,048,575 bytes.
  const std::string cut = [&] {
    std::string s;
    for (int i = 0; i < 349525; ++i) s += euro;
    return s;
  }();
  struct Case {
    const char* what;
    std::string bytes, type, text;
  };
  const Case cases[] = {
      {"10 MiB in parts, cut before a character", large, "UTF8_STRING", cut},
      {"not UTF-8", "ok \xc3(", "UTF8_STRING", ""},
      {"an image", "\x89PNG\r\n\x1a\n", "image/png", ""},
      {"Latin-1 text", "caf\xe9", "STRING", "caf\xc3\xa9"},
  };
  View view;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Xclip xclip(c.bytes, c.type);
    const std::optional<std::string> got = readFrom(view, 10s);
    ASSERT_TRUE(got.has_value());
    EXPECT_EQ(got->size(), c.text.size());
    EXPECT_TRUE(*got == c.text);
  }
}

TEST(X11Clipboard, ASilentOwnerReadsAsEmptyAfterASecondAndAClosedWindowCallsNothing) {
  Display* d = xServer().display();
  const unsigned long silent = xServer().window(10, 10, 2000, 2000);
  XSetSelectionOwner(d, XInternAtom(d, "CLIPBOARD", False), silent, CurrentTime);
  XSync(d, False);
  {
    View view;
    int calls = 0;
    std::optional<std::string> first, second;
    // When the answers came, not how long a pump ran: a loaded machine may serve a turn late.
    Clock::time_point answered{};
    const Clock::time_point asked = Clock::now();
    view.window->readClipboardText([&](const std::string& t) {
      ++calls;
      first = t;
      answered = Clock::now();
    });
    view.window->readClipboardText([&](const std::string& t) {
      ++calls;
      second = t;
    });  // joins the first
    ASSERT_TRUE(pumpUntil([&] { return calls == 2; }, 5s));
    EXPECT_GE(answered - asked, 1000ms);
    EXPECT_LT(answered - asked, 3000ms);  // and not long after, with room for a late turn
    EXPECT_EQ(first, "");
    EXPECT_EQ(second, "");
  }
  bool called = false;
  {
    View view;
    view.window->readClipboardText([&](const std::string&) { called = true; });
    pump(50ms);
  }
  View later;  // serving on after the window went
  pump(1200ms);
  EXPECT_FALSE(called);
  xServer().destroyWindow(silent);
}

// A plug-in in a test host of its own, its editor shown in a window of the private server at
// (x, 0). While it lives, every pump turn of the harness turns its host's loop too.
class Hosted {
 public:
  explicit Hosted(int x) : x_(x) {
    static const bool serving = [] {
      alsoServe([] {
        for (Hosted* h : live()) h->host.pumpTurn(testhost::Host::Clock::now());
      });
      return true;
    }();
    (void)serving;
    xServer();
    editor::Editor::useTheme(0);  // the base theme's layout
    editor::setWindowMaker(editor::createX11Window);
    static testhost::Module module = [] {
      std::string error;
      auto linked = testhost::Module::linked(&plugin::entry::kEntry, "linked", error);
      EXPECT_TRUE(linked) << error;
      return std::move(*linked);
    }();
    host.contextMenu.populates = false;  // no host menu: a right click opens the value field
    host.contextMenu.canPopup = false;
    if (!host.create(module, "com.reravezadav.quenz")) return;
    gui_ = host.extension<clap_plugin_gui>(CLAP_EXT_GUI);
    if (!gui_ || !gui_->create(host.plugin(), CLAP_WINDOW_API_X11, false) ||
        !gui_->get_size(host.plugin(), &width_, &height_))
      return;
    parent = xServer().window(width_, height_, x, 0);
    clap_window window{CLAP_WINDOW_API_X11, {}};
    window.x11 = parent;
    if (!gui_->set_parent(host.plugin(), &window) || !gui_->show(host.plugin())) return;
    live().push_back(this);
    if (!pumpUntil([&] { return child() != 0; })) return;
    editor = plugin::Plugin::from(host.plugin()).editorObject();
  }
  ~Hosted() {
    std::erase(live(), this);
    host.destroy();
    if (parent != 0) xServer().destroyWindow(parent);
  }
  Hosted(const Hosted&) = delete;
  Hosted& operator=(const Hosted&) = delete;

  // The editor's window once shown, else 0.
  unsigned long child() const {
    const std::vector<unsigned long> children = xServer().children(parent);
    return children.size() == 1 && xServer().geometry(children[0])->viewable ? children[0] : 0;
  }

  // Right-clicks Cutoff: the value field opens there, its text selected.
  void openCutoffField() {
    const editor::Editor::Fit fit = editor::Editor::fitView(float(width_), float(height_));
    const tarn::ui::Point p = editor::Editor::knobCenter(editor::kCutoffRow);
    moveTo(x_ + int(std::lround(fit.x + p.x * fit.scale)),
           int(std::lround(fit.y + p.y * fit.scale)));
    click(3);
    ASSERT_TRUE(pumpUntil([&] { return editor->typing == editor::Editor::Typing::Value; }))
        << "no value field";
    // The press took the keyboard: keys typed next go to this window once the server says so.
    ASSERT_TRUE(pumpUntil([&] {
      ::Window focus = 0;
      int revert = 0;
      XGetInputFocus(xServer().display(), &focus, &revert);
      return focus == child();
    })) << "the keyboard stayed elsewhere";
  }

  testhost::Host host;
  editor::Editor* editor = nullptr;  // the plug-in's, once shown
  unsigned long parent = 0;          // the host's window

 private:
  static std::vector<Hosted*>& live() {
    static std::vector<Hosted*> list;
    return list;
  }
  int x_;
  const clap_plugin_gui* gui_ = nullptr;
  uint32_t width_ = 0, height_ = 0;
};

// Control with a letter, as the user types it.
void control(unsigned long letter) {
  key(XK_Control_L, true);
  tap(letter);
  key(XK_Control_L, false);
}

TEST(X11ClipboardOnTheHost, CopyInOnePlugInsFieldPastesInAnothersAndOutsidersAreBounded) {
  Hosted a(0), b(1000);
  ASSERT_NE(a.editor, nullptr);
  ASSERT_NE(b.editor, nullptr);
  editor::Editor& first = *a.editor;
  editor::Editor& second = *b.editor;

  // A's field: a text of the user's, selected whole, copied.
  ASSERT_NO_FATAL_FAILURE(a.openCutoffField());
  // Keys of the keymap only: xdotool types other characters by rebinding a key for a moment,
  // which a window busy drawing may read after it was taken back.
  const std::string text = "Quite 440 Hz";
  ASSERT_EQ(runPumping({"xdotool", "type", "--delay", "20", text}), 0);
  ASSERT_TRUE(pumpUntil([&] { return first.field.text == text; })) << first.field.text;
  control(XK_a);
  control(XK_c);
  ASSERT_TRUE(pumpUntil([&] { return clipboardOwner() == a.child(); }))
      << "A's window does not own the clipboard";
  std::string out;
  EXPECT_EQ(runPumping({"xclip", "-o", "-selection", "clipboard"}, &out), 0);
  EXPECT_EQ(out, text);

  // B's field, its own value selected: the paste replaces it.
  ASSERT_NO_FATAL_FAILURE(b.openCutoffField());
  ASSERT_NE(second.field.text, text);
  // The owner has a second to answer before the read gives up, and a machine loaded enough can
  // hold the X server or A's loop up for longer: the paste is asked again, a few times at most.
  bool pasted = false;
  for (int attempt = 0; attempt < 3 && !pasted; ++attempt) {
    control(XK_v);
    pasted = pumpUntil([&] { return second.field.text == text; });
  }
  ASSERT_TRUE(pasted) << second.field.text;

  // Other owners' offers, pasted over the whole field. A paste keeps at most 1024 bytes (ASCII
  // here: exactly so); a text that is not UTF-8, or no text at all, pastes nothing.
  std::string large(10 << 20, '\0');
  for (size_t i = 0; i < large.size(); ++i) large[i] = char('0' + i % 10);
  struct Case {
    const char* what;
    std::string bytes, type;
    bool pastes;
  };
  const Case cases[] = {
      {"10 MiB in parts", large, "UTF8_STRING", true},
      {"not UTF-8", "ok \xc3(", "UTF8_STRING", false},
      {"an image", "\x89PNG\r\n\x1a\n", "image/png", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Xclip xclip(c.bytes, c.type);
    const std::string before = second.field.text;
    Recorder recorder;
    // The paste is asked with the key; the editor drops its token once the answer came. An
    // owner held up past its second by a loaded machine is asked again (a text that pastes).
    for (size_t attempt = 0; attempt < 3; ++attempt) {
      control(XK_a);
      control(XK_v);
      ASSERT_TRUE(pumpUntil([&] { return recorder.lines("key V down").size() > attempt; }));
      ASSERT_TRUE(pumpUntil([&] { return second.clipboardToken == nullptr; }, 20s))
          << "no answer";
      if (!c.pastes || second.field.text != before) break;
    }
    EXPECT_EQ(second.typing, editor::Editor::Typing::Value);
    if (c.pastes) {
      EXPECT_EQ(second.field.text.size(), 1024u);
      EXPECT_TRUE(second.field.text == large.substr(0, 1024));
    } else {
      EXPECT_EQ(second.field.text, before);
    }
  }
  tap(XK_Escape);
  ASSERT_TRUE(pumpUntil([&] { return second.typing == editor::Editor::Typing{}; }));
  EXPECT_THAT(a.host.violations(), ::testing::IsEmpty());
  EXPECT_THAT(b.host.violations(), ::testing::IsEmpty());
}

}  // namespace
}  // namespace x11_view_test
