// Real input on the X server into editor windows: XTest and xdotool as the user, the view tap
// recording what reaches the editor and answering for it, the host's window watching what the
// view hands on.
#include <string>
#include <vector>

#include "editor/editor.h"
#include "plugin/entry.h"
#include "plugin/plugin.h"
#include "tests/x11_view/view_harness.h"
#include "tools/clap-host/host.h"

// Last: Xlib defines macros (None, Bool, Status) that clash with names in the headers above.
#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

namespace x11_view_test {
namespace {

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::IsEmpty;
using Kind = editor::ViewCall::Kind;

// Answers the calls of these kinds as used.
std::function<std::optional<bool>(const editor::ViewCall&)> using_(std::vector<Kind> kinds) {
  return [kinds](const editor::ViewCall& call) -> std::optional<bool> {
    for (Kind k : kinds)
      if (call.kind == k) return true;
    return std::nullopt;
  };
}

TEST(X11Input, PointerMovesPressesDragsAndReleasesAtDesignPoints) {
  View view(0, 0, 1.5);
  Recorder recorder;
  // Pixels over the scale are points; the design sits at 1.2 in an 847 x 996 view.
  moveTo(view.screenX(150), view.screenY(300));
  ASSERT_TRUE(pumpUntil([&] { return !recorder.calls.empty(); }));
  EXPECT_THAT(recorder.lines(), ElementsAre("pointer 1 (83.4, 166.6) 0"));
  recorder.clear();

  // Shift and Control held, Caps Lock on: bits 1 and 2, the lock ignored. Each motion event is
  // one move, none merged.
  key(XK_Caps_Lock, true);
  key(XK_Caps_Lock, false);
  key(XK_Shift_L, true);
  key(XK_Control_L, true);
  button(1, true);
  for (int step = 1; step <= 5; ++step) moveTo(view.screenX(150 + 3 * step), view.screenY(300));
  button(1, false);
  key(XK_Control_L, false);
  key(XK_Shift_L, false);
  tap(XK_Caps_Lock);
  ASSERT_TRUE(pumpUntil([&] { return recorder.lines("pointer").size() >= 7; }));
  std::vector<std::string> expected = {"pointer 0 " + view.at(150, 300) + " 3"};
  for (int step = 1; step <= 5; ++step)
    expected.push_back("pointer 1 " + view.at(150 + 3 * step, 300) + " 3");
  expected.push_back("pointer 2 " + view.at(165, 300) + " 3");
  EXPECT_THAT(recorder.lines("pointer"), ElementsAreArray(expected));
  EXPECT_THAT(recorder.lines("context"), IsEmpty()) << "Control-click is no context click";

  // Out of the view: the editor hears it leave.
  recorder.clear();
  moveTo(view.screenX(int(kWidth * 1.5) + 20), view.screenY(300));
  ASSERT_TRUE(pumpUntil([&] { return !recorder.lines("leave").empty(); }));
}

TEST(X11Input, DoubleClicksAreCountedAndFallBackToPresses) {
  struct Case {
    const char* what;
    int clicks;
    bool doubleUsed;
    std::vector<std::string> calls;
  };
  const std::vector<Case> cases = {
      {"a double click used", 2, true, {"pointer 0", "pointer 2", "double", "pointer 2"}},
      {"a double click not used",
       2,
       false,
       {"pointer 0", "pointer 2", "double", "pointer 0", "pointer 2"}},
      {"a triple click",
       3,
       true,
       {"pointer 0", "pointer 2", "double", "pointer 2", "pointer 0", "pointer 2"}},
  };
  View view;
  int x = 200;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Recorder recorder;
    recorder.answer = c.doubleUsed ? using_({Kind::DoubleClick}) : nullptr;
    x += 100;  // far from the last case's clicks: a new count
    moveTo(view.screenX(x), view.screenY(100));
    pump(30ms);
    recorder.clear();
    for (int i = 0; i < c.clicks; ++i) click(1);
    ASSERT_TRUE(pumpUntil([&] { return recorder.lines("pointer 2").size() == size_t(c.clicks); }));
    std::vector<std::string> got;
    for (std::string line : recorder.lines())
      got.push_back(line.substr(0, line.find(" (")));  // the kind and phase
    EXPECT_THAT(got, ElementsAreArray(c.calls));
  }
}

TEST(X11Input, RightClicksWheelsAndOtherButtonsGoToTheHostUnlessUsed) {
  View view(0, 0, 2.0);
  ParentSpy host(view.parent);
  moveTo(view.screenX(400), view.screenY(600));
  pump(30ms);
  {
    Recorder recorder;  // nothing used: the host gets each press and its release
    click(3);
    click(4);
    key(XK_Shift_L, true);
    click(6);
    key(XK_Shift_L, false);
    click(7);
    click(2);
    ASSERT_TRUE(pumpUntil([&] { return recorder.lines("wheel").size() == 3; }));
    pump(30ms);
    const std::string at = view.at(400, 600);
    EXPECT_THAT(recorder.lines(),
                ElementsAre("context " + at + " at 400 600", "wheel " + at + " +10 0",
                            "wheel " + at + " +10 1", "wheel " + at + " +0 0"));
    EXPECT_THAT(host.events(),
                ElementsAre("press 3 at 400 600", "release 3 at 400 600", "press 4 at 400 600",
                            "release 4 at 400 600", "press 6 at 400 600", "release 6 at 400 600",
                            "press 7 at 400 600", "release 7 at 400 600", "press 2 at 400 600",
                            "release 2 at 400 600"));
  }
  {
    Recorder recorder;  // used: the host sees nothing of them
    recorder.answer = using_({Kind::ContextClick, Kind::Wheel});
    click(3);
    click(5);
    ASSERT_TRUE(pumpUntil([&] { return recorder.lines("wheel").size() == 1; }));
    pump(30ms);
    EXPECT_THAT(recorder.lines("wheel"), ElementsAre("wheel " + view.at(400, 600) + " -10 0"));
    EXPECT_THAT(host.events(), IsEmpty());
  }
}

TEST(X11Input, KeysReachTheEditorAsKeysOrText) {
  View view;
  Recorder recorder;
  moveTo(view.screenX(300), view.screenY(300));
  click(1);  // the press takes the keyboard
  pump(30ms);
  recorder.clear();
  tap(XK_Return);
  tap(XK_KP_Enter);
  tap(XK_Escape);
  key(XK_Shift_L, true);
  tap(XK_Tab);  // ISO_Left_Tab
  key(XK_Shift_L, false);
  key(XK_Control_L, true);
  tap(XK_z);
  key(XK_Shift_L, true);
  tap(XK_z);
  key(XK_Shift_L, false);
  tap(XK_1);  // Control and no letter: neither key nor text
  key(XK_Control_L, false);
  tap(XK_Page_Up);  // no key, no text
  tap(XK_a);
  tap(XK_space);
  ASSERT_TRUE(pumpUntil([&] { return recorder.lines("text").size() == 2; }))
      << ::testing::PrintToString(recorder.lines());
  pump(30ms);
  EXPECT_THAT(
      recorder.lines(),
      ElementsAre("key Enter down 0", "key Enter up 0", "key Enter down 0", "key Enter up 0",
                  "key Escape down 0", "key Escape up 0", "key Tab down 1", "key Tab up 1",
                  "key Z down 2", "key Z up 2", "key Z down 3", "key Z up 3", "text a", "text  "));

  // xdotool gives characters the keymap lacks a key of their own by rebinding one for each, and
  // takes the binding back after: the view follows the keymap as it changes. A view that a loaded
  // machine holds up until a binding is taken back reads its key with the keymap of then, as any
  // X client would: the characters are typed again when they did not both come.
  const std::vector<std::string> typed = {"text \xc3\xa9", "text \xe2\x82\xac"};
  std::vector<std::string> texts;
  for (int attempt = 0; attempt < 5 && texts != typed; ++attempt) {
    recorder.clear();
    ASSERT_EQ(runPumping({"env", "LC_ALL=C.UTF-8", "xdotool", "type", "--delay", "40",
                          "\xc3\xa9\xe2\x82\xac"}),
              0);
    pumpUntil([&] { return recorder.lines("text").size() == 2; }, 5s);
    texts = recorder.lines("text");
  }
  EXPECT_EQ(texts, typed) << ::testing::PrintToString(recorder.lines());
}

TEST(X11Input, ControlWithALetterWorksInACyrillicGroup) {
  View view;
  Display* d = xServer().display();
  const KeyCode code = XKeysymToKeycode(d, XK_z);
  ASSERT_NE(code, 0);
  int perCode = 0;
  KeySym* old = XGetKeyboardMapping(d, code, 1, &perCode);
  std::vector<KeySym> kept(old, old + perCode);
  XFree(old);
  // The key types z in group 1 and я in group 2; group 2 is locked on.
  KeySym both[4] = {XK_z, XK_Z, XK_Cyrillic_ya, XK_Cyrillic_YA};
  XChangeKeyboardMapping(d, code, 4, both, 1);
  XkbLockGroup(d, XkbUseCoreKbd, 1);
  XSync(d, False);
  Recorder recorder;
  moveTo(view.screenX(300), view.screenY(300));
  click(1);
  pump(50ms);
  recorder.clear();
  XTestFakeKeyEvent(d, code, True, CurrentTime);
  XTestFakeKeyEvent(d, code, False, CurrentTime);
  key(XK_Control_L, true);
  XTestFakeKeyEvent(d, code, True, CurrentTime);
  XTestFakeKeyEvent(d, code, False, CurrentTime);
  key(XK_Control_L, false);
  XSync(d, False);
  const bool arrived = pumpUntil([&] { return recorder.lines("key").size() == 2; });
  XkbLockGroup(d, XkbUseCoreKbd, 0);
  XChangeKeyboardMapping(d, code, perCode, kept.data(), 1);
  XSync(d, False);
  ASSERT_TRUE(arrived);
  EXPECT_THAT(recorder.lines(), ElementsAre("text \xd1\x8f", "key Z down 2", "key Z up 2"));
}

TEST(X11Input, UnusedKeysGoToTheHostUnlessATextFieldIsOpen) {
  struct Case {
    const char* what;
    bool textUsed, typing;
    std::vector<std::string> host;
  };
  const Case cases[] = {
      {"nothing open", false, false, {"key space down", "key space up"}},
      {"a text field open", false, true, {"key space up"}},  // a release is never swallowed
      {"the text used", true, false, {"key space up"}},
  };
  View view;
  ParentSpy host(view.parent);
  moveTo(view.screenX(300), view.screenY(300));
  click(1);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Recorder recorder;
    recorder.typingAnswer = c.typing;
    recorder.answer = c.textUsed ? using_({Kind::Text}) : nullptr;
    pump(20ms);
    host.events();
    tap(XK_space);
    ASSERT_TRUE(pumpUntil([&] { return !recorder.lines("text").empty(); }));
    pump(40ms);
    EXPECT_THAT(host.events(), ElementsAreArray(c.host));
  }
}

TEST(X11Input, APressTakesTheKeyboardAndLosingItOutsideAGrabBlurs) {
  View view;
  Display* d = xServer().display();
  Recorder recorder;
  // Pointer-root focus: the view has the keyboard while the pointer is on it, and gives up only
  // that when its press takes the focus.
  XSetInputFocus(d, PointerRoot, RevertToPointerRoot, CurrentTime);
  XSync(d, False);
  moveTo(view.screenX(300), view.screenY(300));
  pump(30ms);
  click(1);
  Window focus = 0;
  int revert = 0;
  ASSERT_TRUE(pumpUntil([&] {
    XGetInputFocus(d, &focus, &revert);
    return focus == view.child && !recorder.lines("pointer 2").empty();
  }));
  pump(30ms);
  EXPECT_THAT(recorder.lines("blur"), IsEmpty()) << "the press took the focus";

  XGrabKeyboard(d, view.parent, False, GrabModeAsync, GrabModeAsync, CurrentTime);
  XSync(d, False);
  pump(50ms);
  EXPECT_THAT(recorder.lines("blur"), IsEmpty()) << "a grab only borrows the keyboard";
  XUngrabKeyboard(d, CurrentTime);
  XSync(d, False);
  pump(30ms);
  EXPECT_THAT(recorder.lines("blur"), IsEmpty());

  XSetInputFocus(d, view.parent, RevertToParent, CurrentTime);
  XSync(d, False);
  ASSERT_TRUE(pumpUntil([&] { return recorder.lines("blur").size() == 1; }));

  EXPECT_TRUE(view.window->takeKeyboard());
  XGetInputFocus(d, &focus, &revert);
  EXPECT_EQ(focus, view.child);
  view.window->setVisible(false);
  EXPECT_FALSE(view.window->takeKeyboard()) << "hidden";
}

TEST(X11Input, APressWhoseReleaseIsLostIsCancelled) {
  View view;
  Display* d = xServer().display();
  Recorder recorder;
  moveTo(view.screenX(300), view.screenY(300));
  pump(30ms);

  // Held across many ticks: nothing is lost.
  recorder.clear();
  button(1, true);
  pump(80ms);
  button(1, false);
  ASSERT_TRUE(pumpUntil([&] { return recorder.lines("pointer 2").size() == 1; }));
  EXPECT_THAT(recorder.lines("pointer 3"), IsEmpty());

  // Another client grabs the pointer. None can while the press holds X's implicit grab, so the
  // press here comes without one: sent to the window while the button is held down elsewhere.
  recorder.clear();
  moveTo(1900, 1900);
  button(1, true);
  moveTo(view.screenX(300), view.screenY(300));
  XEvent press{};
  press.xbutton.type = ButtonPress;
  press.xbutton.window = view.child;
  press.xbutton.button = 1;
  press.xbutton.x = 300;
  press.xbutton.y = 300;
  press.xbutton.same_screen = True;
  XSendEvent(d, view.child, False, ButtonPressMask, &press);
  XSync(d, False);
  pump(60ms);  // ticks see the button held
  EXPECT_THAT(recorder.lines("pointer 0"), ElementsAre("pointer 0 " + view.at(300, 300) + " 0"));
  EXPECT_THAT(recorder.lines("pointer 3"), IsEmpty());
  EXPECT_EQ(XGrabPointer(d, view.parent, False, ButtonReleaseMask, GrabModeAsync, GrabModeAsync, 0,
                         0, CurrentTime),
            GrabSuccess);
  XSync(d, False);
  ASSERT_TRUE(pumpUntil([&] { return recorder.lines("pointer 3").size() == 1; }));
  button(1, false);
  XUngrabPointer(d, CurrentTime);
  XSync(d, False);
  pump(50ms);
  EXPECT_THAT(recorder.lines("pointer 2"), IsEmpty()) << "the release went to the grab";

  // Our window unmapped mid-press.
  recorder.clear();
  button(1, true);
  pump(30ms);
  view.window->setVisible(false);
  ASSERT_TRUE(pumpUntil([&] { return recorder.lines("pointer 3").size() == 1; }));
  button(1, false);
  view.window->setVisible(true);
  pump(50ms);
  EXPECT_THAT(recorder.lines("pointer 2"), IsEmpty());

  // A press X delivers without any button held (its release will never come): the tick notices.
  recorder.clear();
  press.xbutton.x = 10;
  press.xbutton.y = 10;
  XSendEvent(d, view.child, False, ButtonPressMask, &press);
  XSync(d, False);
  ASSERT_TRUE(pumpUntil([&] { return recorder.lines("pointer 3").size() == 1; }));
  EXPECT_THAT(recorder.lines("pointer"), ElementsAre("pointer 0 " + view.at(10, 10) + " 0",
                                                     "pointer 3 " + view.at(10, 10) + " 0"));
}

// The plug-in in a host: the host's loop serves the window's descriptor, and input reaches the
// plug-in's own editor.
TEST(X11Input, TheHostsLoopCarriesInputToThePlugInsEditor) {
  xServer();
  editor::setWindowMaker(editor::createX11Window);
  std::string error;
  auto module = testhost::Module::linked(&plugin::entry::kEntry, "linked", error);
  ASSERT_TRUE(module.has_value()) << error;
  testhost::Host host;
  ASSERT_TRUE(host.create(*module, "com.reravezadav.quenz"));
  const auto* gui = host.extension<clap_plugin_gui>(CLAP_EXT_GUI);
  ASSERT_TRUE(gui && gui->create(host.plugin(), CLAP_WINDOW_API_X11, false));
  const unsigned long parent = xServer().window(kWidth, kHeight, 0, 0);
  clap_window window{CLAP_WINDOW_API_X11, {}};
  window.x11 = parent;
  ASSERT_TRUE(gui->set_parent(host.plugin(), &window));
  ASSERT_TRUE(gui->show(host.plugin()));
  ASSERT_TRUE(host.pumpUntil(
      [&] {
        auto children = xServer().children(parent);
        return children.size() == 1 && xServer().geometry(children[0])->viewable;
      },
      5s));
  Recorder recorder;
  moveTo(120, 240);
  click(1);
  EXPECT_TRUE(host.pumpUntil([&] { return recorder.lines("pointer 2").size() == 1; }, 5s));
  const editor::Editor* editor = plugin::Plugin::from(host.plugin()).editorObject();
  ASSERT_FALSE(recorder.calls.empty());
  EXPECT_EQ(recorder.calls.back().editor, editor);
  host.destroy();
  xServer().destroyWindow(parent);
  EXPECT_THAT(host.violations(), IsEmpty());
}

}  // namespace
}  // namespace x11_view_test
