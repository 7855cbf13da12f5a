// The clipboard between two editor windows, xclip and owners that misbehave.
#include <fstream>
#include <optional>
#include <string>

#include "tests/x11_view/view_harness.h"

// Last: Xlib defines macros (None, Bool, Status) that clash with names in the headers above.
#include <X11/Xlib.h>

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
    const Clock::time_point asked = Clock::now();
    view.window->readClipboardText([&](const std::string& t) {
      ++calls;
      first = t;
    });
    view.window->readClipboardText([&](const std::string& t) {
      ++calls;
      second = t;
    });  // joins the first
    pump(900ms);
    EXPECT_EQ(calls, 0);
    ASSERT_TRUE(pumpUntil([&] { return calls == 2; }, 2s));
    EXPECT_LT(Clock::now() - asked, 1500ms);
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

}  // namespace
}  // namespace x11_view_test
