// The X11 view's input rules without a server: keys from keysyms, modifiers, typed text, click
// counting across X time's wrap, the wheel, the addresses handed to the opener, the clipboard's
// text and the file chooser's command line.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/linux/file_chooser.h"
#include "platform/linux/x11_input.h"

// Last: X.h defines None, which tarn's keys also name.
#include <X11/X.h>
#include <X11/keysym.h>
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
      editor::FileChooser::arguments(save, 0x400007),
      ::testing::ElementsAre("zenity", "--file-selection", "--title=Save Preset", "--save",
                             "--confirm-overwrite", "--filename=/tmp/p q/My \"Pad\" & co.ffpreset",
                             "--file-filter=Presets | *.ffpreset", "--attach=4194311"));
  editor::PanelRequest load{false, "Load Preset", "", "/tmp/p", ".ffpreset"};
  EXPECT_THAT(editor::FileChooser::arguments(load, 0),
              ::testing::ElementsAre("zenity", "--file-selection", "--title=Load Preset",
                                     "--filename=/tmp/p/", "--file-filter=Presets | *.ffpreset"));
  save.suggestedName = "bad \xff";  // not UTF-8: the name is left out, the folder stays
  EXPECT_EQ(editor::FileChooser::arguments(save, 0)[5], "--filename=/tmp/p q/.ffpreset");
}

}  // namespace
