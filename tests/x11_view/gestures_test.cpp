// The plug-in in the test host, processing, its editor in an X11 window on the private server:
// real pointer and key input (XTest) on the knobs, and the parameter gestures and values the host
// hears in its process calls. A drag, the reset by Control-click or double click, a wheel burst,
// a drag whose release X loses and a value typed into the right click's field, each one gesture
// the host sees begin and end; and the keys the host's window gets while a field is open or not.
#include <clap/ext/params.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "editor/editor.h"
#include "engine/params.h"
#include "plugin/entry.h"
#include "plugin/plugin.h"
#include "tests/x11_view/view_harness.h"
#include "tools/clap-host/host.h"
#include "tools/clap-host/x11/x_server.h"

// Last: Xlib defines macros (None, Bool, Status) that clash with names in the headers above.
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

namespace x11_view_test {
namespace {

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using editor::Editor;
using namespace editor::knob_rows;
namespace params = formant::params;

int indexOf(params::ParamId id) { return params::kParamIndices[id]; }

// What the host heard in its process calls: gesture begins and ends as "b1" and "e1", values as
// "v1" (a run of them once), and the values themselves in order.
struct Heard {
  std::vector<std::string> events;
  std::vector<double> values;
};

// One plug-in for the suite, so its tests share the editor's GPU device: each test sets the
// parameters it moves.
class OnTheHost : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    xServer();
    theme = Editor::currentTheme();
    Editor::useTheme(0);  // the base theme's layout
    editor::setWindowMaker(editor::createX11Window);
    std::string error;
    auto linked = testhost::Module::linked(&plugin::entry::kEntry, "linked", error);
    ASSERT_TRUE(linked) << error;
    module = new testhost::Module(std::move(*linked));
    hostOfSuite = new testhost::Host;
    testhost::Host& host = *hostOfSuite;
    ASSERT_TRUE(host.create(*module, "com.reravezadav.quenz"));
    ASSERT_TRUE(host.activate(48000));
    ASSERT_TRUE(host.startProcessing());
    gui = host.extension<clap_plugin_gui>(CLAP_EXT_GUI);
    ASSERT_TRUE(gui && gui->create(host.plugin(), CLAP_WINDOW_API_X11, false));
    ASSERT_TRUE(gui->get_size(host.plugin(), &width, &height));
    parent = xServer().window(width, height, 0, 0);
    clap_window window{CLAP_WINDOW_API_X11, {}};
    window.x11 = parent;
    ASSERT_TRUE(gui->set_parent(host.plugin(), &window));
    ASSERT_TRUE(gui->show(host.plugin()));
    ASSERT_TRUE(host.pumpUntil([&] { return shown(); }, 5s));
  }
  static void TearDownTestSuite() {
    if (hostOfSuite) hostOfSuite->destroy();
    delete hostOfSuite;
    hostOfSuite = nullptr;
    delete module;
    module = nullptr;
    if (parent != 0) xServer().destroyWindow(parent);
    parent = 0;
    Editor::useTheme(theme);
  }
  void SetUp() override {
    ASSERT_NE(hostOfSuite, nullptr);
    ASSERT_TRUE(shown());
    host().pump(30ms);  // what the last test left is served
    heard();
  }
  void TearDown() override { EXPECT_THAT(host().violations(), ::testing::IsEmpty()); }

  static bool shown() {
    const std::vector<unsigned long> children = xServer().children(parent);
    return children.size() == 1 && xServer().geometry(children[0])->viewable;
  }
  plugin::Plugin& sound() { return plugin::Plugin::from(host().plugin()); }
  double value(params::ParamId id) { return sound().paramValue(indexOf(id)); }

  // The screen pixel of a design point (the parent sits at the screen's origin, scale 1).
  static std::pair<int, int> pixel(tarn::ui::Point p) {
    const Editor::Fit fit = Editor::fitView(float(width), float(height));
    return {int(std::lround(fit.x + p.x * fit.scale)), int(std::lround(fit.y + p.y * fit.scale))};
  }

  // One process call; what the host heard in it is added to `into`.
  void heard(Heard& into) {
    testhost::Block block(64);
    host().process(block);
    for (const testhost::AnyEvent& ev : block.output.events()) {
      switch (ev.header.type) {
        case CLAP_EVENT_PARAM_GESTURE_BEGIN:
          into.events.push_back("b" + std::to_string(ev.gesture.param_id));
          break;
        case CLAP_EVENT_PARAM_GESTURE_END:
          into.events.push_back("e" + std::to_string(ev.gesture.param_id));
          break;
        case CLAP_EVENT_PARAM_VALUE: {
          const std::string v = "v" + std::to_string(ev.paramValue.param_id);
          if (into.events.empty() || into.events.back() != v) into.events.push_back(v);
          into.values.push_back(ev.paramValue.value);
          break;
        }
        default:
          break;
      }
    }
  }
  Heard heard() {
    Heard out;
    heard(out);
    return out;
  }

  // The host automates a parameter; the editor shows it before the test goes on.
  void automate(params::ParamId id, double v) {
    testhost::Block block(64);
    block.events.add(testhost::paramValueEvent(0, id, v));
    host().process(block);
    Editor* editor = sound().editorObject();
    ASSERT_TRUE(host().pumpUntil([&] { return editor->values[size_t(indexOf(id))] == v; }, 20s));
    heard();
  }

  // Pumps the host's loop until the editor was handed `count` calls of a kind ("pointer 2").
  void waitFor(const Recorder& recorder, const std::string& kind, size_t count) {
    EXPECT_TRUE(host().pumpUntil([&] { return recorder.lines(kind).size() >= count; }, 20s))
        << kind << " x" << count << ": " << ::testing::PrintToString(recorder.lines());
  }

  // Right-clicks Cutoff with no host menu to offer: the editor opens its value field there.
  void openCutoffField() {
    host().contextMenu.populates = false;
    host().contextMenu.canPopup = false;
    const auto [x, y] = pixel(Editor::knobCenter(kCutoffRow));
    moveTo(x, y);
    click(3);
    Editor* editor = sound().editorObject();
    ASSERT_TRUE(host().pumpUntil([&] { return editor->typing == Editor::Typing::Value; }, 3s))
        << "no value field";
  }

  static inline testhost::Module* module = nullptr;
  static inline testhost::Host* hostOfSuite = nullptr;
  static inline const clap_plugin_gui* gui = nullptr;
  static inline uint32_t width = 0, height = 0;
  static inline unsigned long parent = 0;
  static inline int theme = 0;
  static testhost::Host& host() { return *hostOfSuite; }
};

TEST_F(OnTheHost, DraggingCutoffUpIsOneGestureOfRisingValues) {
  automate(params::Cutoff, 0.3);
  const auto [x, y] = pixel(Editor::knobCenter(kCutoffRow));
  Recorder recorder;
  moveTo(x, y);
  button(1, true);
  waitFor(recorder, "pointer 0", 1);
  recorder.clear();
  Heard got;
  // 80 px up in steps of 20, the host processing between them as it would during a drag.
  for (int step = 1; step <= 4; ++step) {
    moveTo(x, y - 20 * step);
    waitFor(recorder, "pointer 1", size_t(step));
    heard(got);
  }
  button(1, false);
  waitFor(recorder, "pointer 2", 1);
  heard(got);
  EXPECT_THAT(got.events, ElementsAre("b1", "v1", "e1"));
  ASSERT_EQ(got.values.size(), 4u) << "a value a move";
  for (size_t i = 1; i < got.values.size(); ++i)
    EXPECT_GT(got.values[i], got.values[i - 1]) << "value " << i;
  // 80 px at the view's 1.2 are 66.7 points of the knob's 0.3 per 60.
  EXPECT_NEAR(value(params::Cutoff), 0.3 + 0.3 * (80 / 1.2) / 60, 0.01);
}

TEST_F(OnTheHost, ControlClickAndDoubleClickResetToTheDefaultAsOneGesture) {
  struct Case {
    const char* what;
    bool firstClick;  // a plain click before: the input is its second
    unsigned long modifier;
    const char* last;  // the editor call that ends the input
  };
  // The double click first: a click soon after another one nearby would count as its second.
  const Case cases[] = {
      {"double click", true, 0, "double"},
      {"Control-click", false, XK_Control_L, "pointer 2"},
  };
  const double initial = params::kParams[size_t(indexOf(params::Cutoff))].defaultValue;
  const auto [x, y] = pixel(Editor::knobCenter(kCutoffRow));
  moveTo(x, y);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    automate(params::Cutoff, 0.3);
    Recorder recorder;
    std::vector<std::string> before;  // what the host hears ahead of the reset: a lone click's
    if (c.firstClick) {
      // A click alone moves nothing (the host may see it as an empty gesture). X's 400 ms of a
      // pair pass first: the test before may have clicked here last, and a fast run comes back
      // within them.
      host().pump(500ms);
      click(1);
      waitFor(recorder, "pointer 2", 1);
      before = heard().events;
      EXPECT_EQ(value(params::Cutoff), 0.3);
      // The pair goes in back to back, after X's 400 ms of a pair have passed since that click:
      // its second press follows the first within them however late a loaded machine serves it.
      host().pump(500ms);
      recorder.clear();
      Display* d = xServer().display();
      for (const bool down : {true, false, true, false})
        XTestFakeButtonEvent(d, 1, down ? True : False, CurrentTime);
      XSync(d, False);
    } else {
      key(c.modifier, true);
      click(1);
      key(c.modifier, false);
    }
    waitFor(recorder, c.last, 1);
    host().pump(30ms);
    std::vector<std::string> expected = before;
    for (const char* e : {"b1", "v1", "e1"}) expected.push_back(e);
    EXPECT_EQ(heard().events, expected);
    EXPECT_EQ(value(params::Cutoff), initial);
  }
}

TEST_F(OnTheHost, ThreeWheelNotchesOnResonanceAreOneGesture) {
  const double before = value(params::Resonance);
  const auto [x, y] = pixel(Editor::knobCenter(kResonanceRow));
  moveTo(x, y);
  Recorder recorder;
  for (int notch = 0; notch < 3; ++notch) click(4);
  waitFor(recorder, "wheel", 3);
  // The gesture ends after a quiet moment, on the window's tick.
  Heard got;
  EXPECT_TRUE(host().pumpUntil(
      [&] {
        heard(got);
        return !got.events.empty() && got.events.back() == "e2";
      },
      2s));
  EXPECT_THAT(got.events, ElementsAre("b2", "v2", "e2"));
  EXPECT_NEAR(value(params::Resonance), before + 0.15, 1e-9);
}

// X loses the release of a drag: the editor ends the drag there, and the host its gesture.
TEST_F(OnTheHost, ADragWhoseReleaseIsLostEndsTheHostsGesture) {
  Display* d = xServer().display();
  struct Case {
    const char* what;
    std::function<void(int x, int y)> press;  // down on the knob
    std::function<void()> lose;               // mid-drag
    std::function<void()> after;              // the button up, the view back
  };
  const Case cases[] = {
      {"the view hidden",
       [](int x, int y) {
         moveTo(x, y);
         button(1, true);
       },
       [&] { gui->hide(host().plugin()); },
       [&] {
         button(1, false);
         gui->show(host().plugin());
         EXPECT_TRUE(host().pumpUntil([&] { return shown(); }, 20s));
       }},
      // None can grab the pointer while a press holds X's implicit grab, so the press here comes
      // without one: the button goes down outside, the press is sent to the view.
      {"another client's grab",
       [&](int x, int y) {
         moveTo(1900, 1900);
         button(1, true);
         moveTo(x, y);
         XEvent press{};
         press.xbutton.type = ButtonPress;
         press.xbutton.window = xServer().children(parent)[0];
         press.xbutton.button = 1;
         press.xbutton.x = x;
         press.xbutton.y = y;
         press.xbutton.state = Button1Mask;
         press.xbutton.same_screen = True;
         XSendEvent(d, press.xbutton.window, False, ButtonPressMask, &press);
         XSync(d, False);
       },
       [&] {
         XGrabPointer(d, parent, False, ButtonReleaseMask, GrabModeAsync, GrabModeAsync, 0, 0,
                      CurrentTime);
         XSync(d, False);
       },
       [&] {
         button(1, false);
         XUngrabPointer(d, CurrentTime);
         XSync(d, False);
       }},
  };
  const auto [x, y] = pixel(Editor::knobCenter(kCutoffRow));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    automate(params::Cutoff, 0.3);
    Recorder recorder;
    c.press(x, y);
    waitFor(recorder, "pointer 0", 1);
    for (int step = 1; step <= 3; ++step) moveTo(x, y - 10 * step);
    EXPECT_TRUE(host().pumpUntil([&] { return value(params::Cutoff) > 0.3; }, 20s));
    c.lose();
    waitFor(recorder, "pointer 3", 1);
    Heard got;
    heard(got);
    EXPECT_THAT(got.events, ElementsAre("b1", "v1", "e1"));
    c.after();
    host().pump(30ms);
    heard(got);
    EXPECT_THAT(got.events, ElementsAre("b1", "v1", "e1")) << "nothing after the end";
    EXPECT_THAT(recorder.lines("pointer 2"), ::testing::IsEmpty());
  }
}

TEST_F(OnTheHost, ValueTypedIntoTheRightClicksFieldReachesTheHostAsOneGesture) {
  automate(params::Cutoff, 0.3);
  ASSERT_NO_FATAL_FAILURE(openCutoffField());
  Editor* editor = sound().editorObject();
  // The field opens with its text selected: typing replaces it.
  for (unsigned long digit : {XK_4, XK_4, XK_0}) tap(digit);
  ASSERT_TRUE(host().pumpUntil([&] { return editor->field.text == "440"; }, 3s))
      << editor->field.text;
  tap(XK_Return);
  ASSERT_TRUE(host().pumpUntil([&] { return editor->typing == Editor::Typing{}; }, 3s));
  Heard got;
  heard(got);
  EXPECT_THAT(got.events, ElementsAre("b1", "v1", "e1"));
  ASSERT_EQ(got.values.size(), 1u);
  EXPECT_EQ(value(params::Cutoff), got.values[0]);
  const auto* ext = host().extension<clap_plugin_params>(CLAP_EXT_PARAMS);
  ASSERT_NE(ext, nullptr);
  char text[64] = {};
  ASSERT_TRUE(ext->value_to_text(host().plugin(), clap_id(params::Cutoff), got.values[0], text,
                                 sizeof text));
  EXPECT_THAT(std::string(text), ::testing::MatchesRegex("440(\\.0+)? ?Hz")) << text;
}

// What the editor does not use goes on to the host's window, Space among it; an open field takes
// every key press (its release still goes on), also one it has no use for.
TEST_F(OnTheHost, KeysReachTheHostsWindowUnlessAFieldIsOpen) {
  struct Case {
    const char* what;
    bool field;
    unsigned long keysym;
    std::vector<std::string> host;
  };
  const Case cases[] = {
      {"Space, nothing open", false, XK_space, {"key space down", "key space up"}},
      {"F5, nothing open", false, XK_F5, {"key F5 down", "key F5 up"}},
      {"Space into the field", true, XK_space, {"key space up"}},
      {"F5 in the field", true, XK_F5, {"key F5 up"}},
  };
  Editor* editor = sound().editorObject();
  ParentSpy spy(parent);
  const auto [x, y] = pixel(Editor::knobCenter(kCutoffRow));
  moveTo(x, y);
  click(1);  // takes the keyboard
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    if (c.field) {
      ASSERT_NO_FATAL_FAILURE(openCutoffField());
    }
    host().pump(30ms);
    spy.events();
    const std::string before = editor->field.text;
    tap(c.keysym);
    // The release always goes on, after whatever the press did.
    std::vector<std::string> got;
    EXPECT_TRUE(host().pumpUntil(
        [&] {
          for (std::string& e : spy.events()) got.push_back(std::move(e));
          return !got.empty() && got.back() == c.host.back();
        },
        3s));
    EXPECT_THAT(got, ElementsAreArray(c.host));
    if (c.field) {
      EXPECT_EQ(editor->typing, Editor::Typing::Value) << "still open";
      EXPECT_EQ(editor->field.text, c.keysym == XK_space ? " " : before);
      tap(XK_Escape);
      EXPECT_TRUE(host().pumpUntil([&] { return editor->typing == Editor::Typing{}; }, 3s));
    }
  }
}

}  // namespace
}  // namespace x11_view_test
