// The X11 view's input rules without a server: keys from keysyms, modifiers, typed text, click
// counting across X time's wrap, the wheel's buttons and XI2 events made here (smooth scrolling),
// the addresses handed to the opener, the clipboard's text, the file dialogs' command lines and
// the portal's file URIs.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/linux/file_chooser.h"
#include "platform/linux/portal_chooser.h"
#include "platform/linux/x11_input.h"

// Last: X.h defines None, which tarn's keys also name.
#include <X11/X.h>
#include <X11/keysym.h>

#include "platform/linux/x11_scroll.h"
#undef None

namespace {

using tarn::ui::Key;
namespace x11 = editor::x11;

TEST(X11Keys, KeysymsStateAndGroupsGiveTheEditorsKeys) {
  struct Case {
    unsigned long keysym;
    unsigned state;
    std::vector<unsigned long> letters;  // the key's level-0 keysyms, active group first
    Key key;
  };
  const unsigned long ya = XK_Cyrillic_ya;
  const Case cases[] = {
      {XK_Return, 0, {}, Key::Enter},
      {XK_KP_Enter, Mod2Mask, {}, Key::Enter},
      {XK_Tab, 0, {}, Key::Tab},
      {XK_ISO_Left_Tab, ShiftMask, {}, Key::Tab},
      {XK_BackSpace, 0, {}, Key::Backspace},
      {XK_Escape, 0, {}, Key::Escape},
      {XK_KP_Home, 0, {}, Key::Home},
      {XK_KP_End, 0, {}, Key::End},
      {XK_KP_Delete, 0, {}, Key::Delete},
      {XK_KP_Left, 0, {}, Key::Left},
      {XK_Right, ControlMask, {XK_Right}, Key::Right},  // a named key wins over Control
      {XK_KP_Up, 0, {}, Key::Up},
      {XK_Down, 0, {}, Key::Down},
      // Page keys, Space, function keys and plain letters are no keys: text, or nothing.
      {XK_Page_Up, 0, {}, Key::None},
      {XK_space, 0, {XK_space}, Key::None},
      {XK_F1, ControlMask, {XK_F1}, Key::None},
      {XK_a, 0, {XK_a}, Key::None},
      // Control and a letter: the letter's key, A being select-all's 13.
      {XK_a, ControlMask, {XK_a}, Key::A},
      {XK_b, ControlMask, {XK_b}, Key::B},
      {XK_Z, ControlMask | ShiftMask, {XK_z}, Key::Z},
      {XK_v, ControlMask | LockMask | Mod2Mask, {XK_v}, Key::V},
      // In a Cyrillic group the key's Latin letter from another group counts.
      {ya, ControlMask | (1 << 13), {ya, XK_z, ya}, Key::Z},
      {XK_Cyrillic_YA, ControlMask | ShiftMask, {ya, XK_z}, Key::Z},
      {ya, ControlMask, {ya}, Key::None},
      {XK_1, ControlMask, {XK_1}, Key::None},
  };
  for (const Case& c : cases)
    EXPECT_EQ(x11::keyFor(c.keysym, c.state, c.letters), c.key)
        << "keysym 0x" << std::hex << c.keysym << " state 0x" << c.state;
}

TEST(X11Keys, ModifierBitsIgnoreLocksAndSuper) {
  EXPECT_EQ(x11::modifiersOf(ShiftMask | LockMask | Mod2Mask | Mod4Mask), 1u);
  EXPECT_EQ(x11::modifiersOf(ControlMask), 2u);
  EXPECT_EQ(x11::modifiersOf(Mod1Mask | Button1Mask), 4u);
  EXPECT_EQ(x11::modifiersOf(ShiftMask | ControlMask | Mod1Mask | Mod5Mask), 7u);
}

TEST(X11Keys, OnlyPrintableValidTextIsTyped) {
  for (const char* typed : {"a", "\xc3\xa9", " ", "\xe2\x82\xac x"})
    EXPECT_TRUE(x11::typedText(typed)) << typed;
  for (const char* typed : {"", "\r", "\t", "\x1b", "\x7f", "\xff", "a\xc3"})
    EXPECT_FALSE(x11::typedText(typed)) << typed;
}

TEST(X11Clicks, SameButtonWithin400MsAnd5PixelsAcrossTheClocksWrap) {
  struct Press {
    unsigned button;
    unsigned long time;
    int x, y;
    int count;
  };
  const std::vector<Press> presses = {
      {1, 1000, 10, 10, 1},     {1, 1400, 15, 5, 2},  // 400 ms and 5 px still continue
      {1, 1500, 15, 5, 3},      {1, 1901, 15, 5, 1},  // a triple, then 401 ms is too late
      {1, 1950, 21, 5, 1},                            // 6 px away
      {3, 2000, 21, 5, 1},      {1, 2050, 21, 5, 1},  // another button breaks the chain
      {1, 0xFFFFFF00, 0, 0, 1}, {1, 0x50, 0, 0, 2},   // 336 ms across the wrap
      {1, 0x40, 0, 0, 1},                             // time going back is long ago
  };
  x11::ClickCount clicks;
  for (const Press& p : presses)
    EXPECT_EQ(clicks.press(p.button, p.time, p.x, p.y), p.count) << "at time " << p.time;
}

TEST(X11Wheel, VerticalButtonsAreNotchesSidewaysOnlyWithShift) {
  EXPECT_EQ(x11::wheelDelta(Button4, 0), 10.0f);
  EXPECT_EQ(x11::wheelDelta(Button5, ControlMask), -10.0f);
  EXPECT_EQ(x11::wheelDelta(6, 0), 0.0f);
  EXPECT_EQ(x11::wheelDelta(6, ShiftMask), 10.0f);
  EXPECT_EQ(x11::wheelDelta(7, ShiftMask), -10.0f);
  for (unsigned button : {1u, 2u, 3u, 8u}) EXPECT_FALSE(x11::wheelDelta(button, 0)) << button;
}

TEST(X11Wheel, ScrollValuatorsGiveFractionsOfANotchUpPositive) {
  struct Case {
    double vertical, horizontal;
    unsigned state;
    float delta;
  };
  const Case cases[] = {
      {0.5, 0, 0, -5},           // half a notch down
      {-1.25, 0, 0, 12.5},       // up
      {0, -2, ShiftMask, 20},    // left stands in for up with Shift
      {0, 1, 0, 0},              // sideways without Shift moves nothing
      {1, 3, ShiftMask, -10},    // a vertical movement keeps its place with Shift
      {0, 0, ShiftMask, 0},
  };
  for (const Case& c : cases) {
    const float delta = x11::smoothWheelDelta(c.vertical, c.horizontal, c.state);
    EXPECT_EQ(delta, c.delta) << c.vertical << ", " << c.horizontal;
    EXPECT_FALSE(std::signbit(delta) && delta == 0) << "no -0";
  }
}

// XI2 events as the server sends them, made here: a master pointer's classes and its events.
class MadeXI2 {
 public:
  // A scroll valuator's classes: the scroll class and, when its value is known, the valuator's.
  void scrollValuator(int number, int type, double increment, std::optional<double> value) {
    auto scroll = std::make_unique<XIScrollClassInfo>();
    scroll->type = XIScrollClass;
    scroll->number = number;
    scroll->scroll_type = type;
    scroll->increment = increment;
    classes_.push_back(reinterpret_cast<XIAnyClassInfo*>(scroll.get()));
    scrolls_.push_back(std::move(scroll));
    if (!value) return;
    auto valuator = std::make_unique<XIValuatorClassInfo>();
    valuator->type = XIValuatorClass;
    valuator->number = number;
    valuator->value = *value;
    classes_.push_back(reinterpret_cast<XIAnyClassInfo*>(valuator.get()));
    valuators_.push_back(std::move(valuator));
  }
  void describe(x11::XInputPointer& pointer, int device) {
    pointer.describe(device, classes_.data(), int(classes_.size()));
    classes_.clear();
  }

  // A motion of `device` with these valuators (number, value), which the mask names and the
  // values list in order; valuators 0 and 1 are the position.
  const XIDeviceEvent& motion(int device, std::vector<std::pair<int, double>> values,
                              int flags = 0) {
    event_ = {};
    event_.evtype = XI_Motion;
    event_.deviceid = device;
    event_.flags = flags;
    event_.event_x = 12.5;
    event_.event_y = 40.75;
    mask_.fill(0);
    values_.clear();
    std::sort(values.begin(), values.end());
    for (const auto& [number, value] : values) {
      XISetMask(mask_.data(), number);
      values_.push_back(value);
    }
    event_.valuators = {int(mask_.size()), mask_.data(), values_.data()};
    return event_;
  }
  // A press or release of `button` by `device`.
  const XIDeviceEvent& button(int type, int device, int button, int flags = 0) {
    motion(device, {});
    event_.evtype = type;
    event_.detail = button;
    event_.flags = flags;
    return event_;
  }

 private:
  std::vector<XIAnyClassInfo*> classes_;
  std::vector<std::unique_ptr<XIScrollClassInfo>> scrolls_;
  std::vector<std::unique_ptr<XIValuatorClassInfo>> valuators_;
  XIDeviceEvent event_{};
  std::array<unsigned char, 4> mask_{};
  std::vector<double> values_;
};

std::optional<x11::Notches> scrolled(x11::XInputPointer& pointer, const XIDeviceEvent& event) {
  const std::optional<x11::PointerEvent> in = pointer.translate(event);
  return in ? in->scroll : std::nullopt;
}

TEST(X11SmoothScroll, ValuatorMovementsAreNotchesFromTheLastValueSeen) {
  constexpr int kPointer = 2, kOther = 3;
  constexpr int kVertical = 3, kHorizontal = 2;
  MadeXI2 xi;
  x11::XInputPointer pointer;
  xi.scrollValuator(kHorizontal, XIScrollTypeHorizontal, 15, 50);
  xi.scrollValuator(kVertical, XIScrollTypeVertical, 15, 100);
  xi.describe(pointer, kPointer);

  // A touchpad's half notch down; then sideways; then both in one event.
  EXPECT_EQ(scrolled(pointer, xi.motion(kPointer, {{kVertical, 107.5}})), (x11::Notches{0.5, 0}));
  EXPECT_EQ(scrolled(pointer, xi.motion(kPointer, {{kHorizontal, 20}})), (x11::Notches{0, -2}));
  EXPECT_EQ(scrolled(pointer, xi.motion(kPointer, {{kHorizontal, 35}, {kVertical, 92.5}})),
            (x11::Notches{-1, 1}));
  // The position alone scrolls nothing; another device's valuators are not ours.
  EXPECT_EQ(scrolled(pointer, xi.motion(kPointer, {{0, 10}, {1, 20}})), std::nullopt);
  EXPECT_EQ(scrolled(pointer, xi.motion(kOther, {{kVertical, 500}})), std::nullopt);

  // A motion the server made from a wheel button counts no second time, yet moves the baseline.
  EXPECT_EQ(scrolled(pointer, xi.motion(kPointer, {{kVertical, 107.5}}, XIPointerEmulated)),
            std::nullopt);
  EXPECT_EQ(scrolled(pointer, xi.motion(kPointer, {{kVertical, 115}})), (x11::Notches{0.5, 0}));

  // The classes change (another device drives the pointer): its values are the baseline, and a
  // negative increment turns the direction, as the server reports it.
  xi.scrollValuator(kVertical, XIScrollTypeVertical, -120, 9000);
  xi.describe(pointer, kPointer);
  EXPECT_EQ(scrolled(pointer, xi.motion(kPointer, {{kVertical, 9240}})), (x11::Notches{-2, 0}));
  EXPECT_EQ(scrolled(pointer, xi.motion(kPointer, {{kHorizontal, 99}})), std::nullopt);

  // Without a known value the first movement only sets it.
  xi.scrollValuator(kVertical, XIScrollTypeVertical, 1, std::nullopt);
  xi.describe(pointer, kOther);
  EXPECT_EQ(scrolled(pointer, xi.motion(kOther, {{kVertical, 40}})), std::nullopt);
  EXPECT_EQ(scrolled(pointer, xi.motion(kOther, {{kVertical, 43}})), (x11::Notches{3, 0}));
}

// The values ran on while the pointer was elsewhere, and the movements queued behind its entering
// carry values older than any the server would give at the entering: once it enters, the first
// movement only sets the values and the next counts from there, for that pointer alone.
TEST(X11SmoothScroll, EnteringForgetsThePointersLastValues) {
  constexpr int kPointer = 2, kOther = 3, kVertical = 3;
  MadeXI2 xi;
  x11::XInputPointer pointer;
  for (int device : {kPointer, kOther}) {
    xi.scrollValuator(kVertical, XIScrollTypeVertical, 15, 100);
    xi.describe(pointer, device);
  }
  EXPECT_EQ(scrolled(pointer, xi.motion(kPointer, {{kVertical, 115}})), (x11::Notches{1, 0}));
  pointer.entered(kPointer);
  EXPECT_EQ(scrolled(pointer, xi.motion(kPointer, {{kVertical, 400}})), std::nullopt);
  EXPECT_EQ(scrolled(pointer, xi.motion(kPointer, {{kVertical, 415}})), (x11::Notches{1, 0}));
  EXPECT_EQ(scrolled(pointer, xi.motion(kOther, {{kVertical, 130}})), (x11::Notches{2, 0}));
}

TEST(X11SmoothScroll, EventsBecomeTheirCoreEventsAndEmulatedWheelButtonsAreMarked) {
  constexpr int kPointer = 2;
  MadeXI2 xi;
  x11::XInputPointer pointer;
  xi.scrollValuator(3, XIScrollTypeVertical, 15, 0);
  xi.describe(pointer, kPointer);

  // A press: the point, the button, modifiers, group and the buttons held as core state bits.
  XIDeviceEvent press = xi.button(XI_ButtonPress, kPointer, 3);
  unsigned char held[1] = {};
  XISetMask(held, 1);
  press.buttons = {1, held};
  press.mods.effective = ShiftMask | Mod2Mask;
  press.group.effective = 1;
  press.time = 4321;
  press.event = 77;
  std::optional<x11::PointerEvent> in = pointer.translate(press);
  ASSERT_TRUE(in && in->core);
  EXPECT_EQ(in->core->type, ButtonPress);
  EXPECT_EQ(in->core->xbutton.button, 3u);
  EXPECT_EQ(in->core->xbutton.x, 12);
  EXPECT_EQ(in->core->xbutton.y, 40);
  EXPECT_EQ(in->core->xbutton.window, 77u);
  EXPECT_EQ(in->core->xbutton.time, 4321u);
  EXPECT_EQ(in->core->xbutton.state, unsigned(ShiftMask | Mod2Mask | Button1Mask | (1 << 13)));
  EXPECT_FALSE(in->emulatedWheel);
  EXPECT_FALSE(in->scroll);

  // Wheel buttons: the server's own from valuators are marked, a device's real ones are not.
  struct Case {
    int type, button, flags;
    bool emulated;
  };
  for (const Case& c : {Case{XI_ButtonPress, 4, XIPointerEmulated, true},
                        Case{XI_ButtonRelease, 5, XIPointerEmulated, true},
                        Case{XI_ButtonPress, 5, 0, false}, Case{XI_ButtonPress, 1, XIPointerEmulated, false}}) {
    in = pointer.translate(xi.button(c.type, kPointer, c.button, c.flags));
    ASSERT_TRUE(in && in->core) << c.button;
    EXPECT_EQ(in->core->type, c.type == XI_ButtonPress ? ButtonPress : ButtonRelease);
    EXPECT_EQ(in->emulatedWheel, c.emulated) << c.button;
  }

  // A motion that moves the pointer is a core motion; one that only scrolls is none.
  in = pointer.translate(xi.motion(kPointer, {{0, 12.5}, {1, 40.75}}));
  ASSERT_TRUE(in && in->core);
  EXPECT_EQ(in->core->type, MotionNotify);
  EXPECT_EQ(in->core->xmotion.x, 12);
  EXPECT_FALSE(in->scroll);
  in = pointer.translate(xi.motion(kPointer, {{3, 30}}));
  ASSERT_TRUE(in);
  EXPECT_FALSE(in->core);
  EXPECT_EQ(in->scroll, (x11::Notches{2, 0}));
  EXPECT_EQ(in->x, 12);
  EXPECT_EQ(in->y, 40);
  // Neither moved nor scrolled: nothing.
  EXPECT_FALSE(pointer.translate(xi.motion(kPointer, {{3, 30}}, XIPointerEmulated)));
}

TEST(X11Links, OnlyWholeWebAddressesAreOpened) {
  for (const char* url :
       {"https://example.com", "http://example.com/a?b=1&c=2#d", "HTTPS://EXAMPLE.COM",
        "https://user@host:8080/x", "https://[::1]:80/", "https://\xe4\xbe\x8b\xe3\x81\x88.jp/"})
    EXPECT_TRUE(x11::linkAllowed(url)) << url;
  for (const char* url :
       {"", "https://exa mple.com", " https://example.com", "-https://example.com", "--help",
        "file:///etc/passwd", "javascript:alert(1)", "ftp://example.com", "https:/x", "https://",
        "https:///path", "https://user@/", "https://:80/", "https://x\x7f", "https://x\n",
        "https://x\t", "https://\xff.com", "https://\xc3(.com"})
    EXPECT_FALSE(x11::linkAllowed(url)) << url;
}

TEST(X11Text, Utf8ChecksLatin1AndCuttingBeforeACharacter) {
  for (const char* good : {"", "abc", "\xc3\xa9", "\xe2\x82\xac", "\xf0\x9f\x98\x80"})
    EXPECT_TRUE(x11::validUtf8(good)) << good;
  for (const char* bad :
       {"\xc0\xaf", "\xed\xa0\x80", "\xf4\x90\x80\x80", "\xe2\x82", "\x80", "\xf8\x88\x80\x80\x80"})
    EXPECT_FALSE(x11::validUtf8(bad)) << bad;
  EXPECT_EQ(x11::latin1ToUtf8("caf\xe9 \xff"), "caf\xc3\xa9 \xc3\xbf");
  EXPECT_EQ(x11::cutAtCharacter("a\xc3\xa9", 2), "a");
  EXPECT_EQ(x11::cutAtCharacter("a\xc3\xa9", 3), "a\xc3\xa9");
  EXPECT_EQ(x11::cutAtCharacter("\xe2\x82\xac\xe2\x82\xac", 5), "\xe2\x82\xac");
}

TEST(X11FileChooser, OneArgumentPerOptionAttachedToTheHost) {
  editor::PanelRequest save{true, "Save Preset", "My \"Pad\" & co", "/tmp/p q", ".ffpreset"};
  EXPECT_THAT(
      editor::FileChooser::zenityArguments(save, 0x400007),
      ::testing::ElementsAre("zenity", "--file-selection", "--title=Save Preset", "--save",
                             "--confirm-overwrite", "--filename=/tmp/p q/My \"Pad\" & co.ffpreset",
                             "--file-filter=Presets | *.ffpreset", "--attach=4194311"));
  editor::PanelRequest load{false, "Load Preset", "", "/tmp/p", ".ffpreset"};
  EXPECT_THAT(editor::FileChooser::zenityArguments(load, 0),
              ::testing::ElementsAre("zenity", "--file-selection", "--title=Load Preset",
                                     "--filename=/tmp/p/", "--file-filter=Presets | *.ffpreset"));
  EXPECT_THAT(editor::FileChooser::kdialogArguments(save, 0x400007),
              ::testing::ElementsAre("kdialog", "--title=Save Preset", "--attach=4194311",
                                     "--getsavefilename", "/tmp/p q/My \"Pad\" & co.ffpreset",
                                     "Presets (*.ffpreset)"));
  EXPECT_THAT(editor::FileChooser::kdialogArguments(load, 0),
              ::testing::ElementsAre("kdialog", "--title=Load Preset", "--getopenfilename",
                                     "/tmp/p/", "Presets (*.ffpreset)"));
  save.suggestedName = "bad \xff";  // not UTF-8: the name is left out, the folder stays
  EXPECT_EQ(editor::FileChooser::zenityArguments(save, 0)[5], "--filename=/tmp/p q/.ffpreset");
  EXPECT_EQ(editor::FileChooser::kdialogArguments(save, 0)[3], "/tmp/p q/.ffpreset");
}

TEST(X11FileChooser, ThePortalsFileUrisNameLocalPaths) {
  using editor::PortalChooser;
  struct Case {
    const char* uri;
    std::optional<std::string> path;
  };
  const Case cases[] = {
      {"file:///home/u/Presets/Pad.ffpreset", "/home/u/Presets/Pad.ffpreset"},
      {"FILE://localhost/tmp/a%20b%25.ffpreset", "/tmp/a b%.ffpreset"},
      {"file:///tmp/caf%C3%A9", "/tmp/caf\xc3\xa9"},
      {"file://otherhost/tmp/x", std::nullopt},
      {"https://127.0.0.1/x", std::nullopt},
      {"file:///tmp/x%00y", std::nullopt},
      {"file:///tmp/x%4", std::nullopt},
      {"file:///tmp/x?y", std::nullopt},
      {"file://", std::nullopt},
      {"", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(PortalChooser::pathOfUri(c.uri), c.path) << c.uri;
}

}  // namespace
