// "Type Value…" from the host's own context menu with the editor open: a right-click on a dial in
// the window, the host popping its menu there, and the host running our entry (action 1) for that
// dial. The value field opens on the dial with the value's number, shows in the window, and what
// the user types there through the X server sets the parameter as one undoable step.
#include <cstring>

#include "engine/params.h"
#include "engine/value_text.h"
#include "tests/gui/linked_fixture.h"

// Last: Xlib defines macros (None, Bool, Status) that clash with names in the headers above, and
// None with the editor's Typing::None below.
#include <X11/Xlib.h>
#include <X11/keysym.h>
#undef None

namespace gui_test {
namespace {

using formant::params::ParamId;
using Typing = editor::Editor::Typing;

constexpr clap_id kTypeValue = 1;

// A host whose menu has no entries of its own for us to show and pops up its own menu instead.
class TypeValueTest : public EditorTest {
 protected:
  void configure(testhost::Host& h) override {
    h.contextMenu.items.clear();
    h.contextMenu.canPopup = true;
  }

  const clap_plugin_context_menu* menu() {
    return host.extension<clap_plugin_context_menu>(CLAP_EXT_CONTEXT_MENU);
  }
  bool perform(ParamId id, clap_id action) {
    const clap_context_menu_target target{CLAP_CONTEXT_MENU_TARGET_KIND_PARAM, clap_id(id)};
    return menu()->perform(host.plugin(), &target, action);
  }
  double value(ParamId id) { return plugin().paramValue(formant::params::kParamIndices[id]); }

  // Right-clicks the design point `at` of the window through the X server, as the user would.
  void rightClick(const Picture& shown, tarn::ui::Point at) {
    const auto [x, y] = pixelOf(shown, at.x, at.y);
    const auto root = xServer().onRoot(editor.child(), int(x), int(y));
    ASSERT_TRUE(root.has_value());
    ASSERT_TRUE(xServer().movePointer(root->first, root->second));
    ASSERT_TRUE(xServer().button(3, true));
    ASSERT_TRUE(xServer().button(3, false));
  }

  // Types keysyms into the window once the server has given it the keyboard.
  void type(std::initializer_list<unsigned long> keysyms) {
    ASSERT_TRUE(host.pumpUntil(
        [&] {
          ::Window focus = 0;
          int revert = 0;
          XGetInputFocus(xServer().display(), &focus, &revert);
          return focus == editor.child();
        },
        kPictureWait))
        << "the keyboard stayed elsewhere";
    for (unsigned long keysym : keysyms) ASSERT_TRUE(xServer().typeKeysym(keysym));
  }
};

TEST_F(TypeValueTest, TheHostsTypeValueOpensTheFieldOnTheRightClickedDialAndTypingSetsIt) {
  const int cutoff = formant::params::kParamIndices[ParamId::Cutoff];
  const double before = value(ParamId::Cutoff);
  ASSERT_TRUE(editor.open());
  const std::optional<Picture> shown = editor.waitForPicture();
  ASSERT_TRUE(shown.has_value());
  editor::Editor* e = plugin().editorObject();
  ASSERT_NE(e, nullptr);

  // The right-click asks the host to pop its menu over the dial.
  const tarn::ui::Point knob = editor::Editor::knobCenter(0);
  ASSERT_NO_FATAL_FAILURE(rightClick(*shown, knob));
  ASSERT_TRUE(host.pumpUntil([&] { return !host.menuPopups.empty(); }, kPictureWait))
      << "no popup asked";
  EXPECT_EQ(e->typing, Typing::None);
  EXPECT_EQ(e->lastRightClick.dial.index, cutoff);

  // The host's menu holds our "Type Value…"; for another parameter than the one right-clicked it
  // does nothing, for this one it opens the field on the dial with the value's number selected.
  testhost::MenuCollector collector;
  const clap_context_menu_target target{CLAP_CONTEXT_MENU_TARGET_KIND_PARAM,
                                        clap_id(ParamId::Cutoff)};
  ASSERT_TRUE(menu()->populate(host.plugin(), &target, collector.builder()));
  ASSERT_FALSE(collector.entries.empty());
  EXPECT_EQ(collector.entries[0].label, "Type Value\u2026");
  EXPECT_EQ(collector.entries[0].action, kTypeValue);
  EXPECT_FALSE(perform(ParamId::Drive, kTypeValue)) << "Drive was not right-clicked";
  EXPECT_EQ(e->typing, Typing::None);
  ASSERT_TRUE(perform(ParamId::Cutoff, kTypeValue));
  EXPECT_EQ(e->typing, Typing::Value);
  EXPECT_EQ(e->valueParam, cutoff);
  char number[32] = {};
  formant::params::formatParamNumber(ParamId::Cutoff, before, number, sizeof number, false);
  EXPECT_EQ(e->field.text, number);
  // The field sits over the click.
  EXPECT_LE(e->fieldBox.x, knob.x);
  EXPECT_GE(e->fieldBox.x + e->fieldBox.width, knob.x);
  EXPECT_LE(e->fieldBox.y, knob.y);
  EXPECT_GE(e->fieldBox.y + e->fieldBox.height, knob.y);

  // The window shows it there: the knob under the box's middle is covered.
  std::optional<Picture> field;
  ASSERT_TRUE(host.pumpUntil(
      [&] {
        field = xServer().image(editor.child());
        if (!field || field->width != shown->width) return false;
        int covered = 0;
        for (int i = 1; i < 10; ++i) {
          const float across = e->fieldBox.x + e->fieldBox.width * float(i) / 10;
          const auto [x, y] = pixelOf(*field, across, e->fieldBox.y + e->fieldBox.height / 2);
          covered += field->at(x, y) != shown->at(x, y);
        }
        return covered >= 7;
      },
      kPictureWait))
      << "the field is not drawn";
  writePng(*field, "type-value-field");

  // What the user types replaces the number; Return sets Cutoff to it, one undo step.
  ASSERT_NO_FATAL_FAILURE(type({XK_4, XK_4, XK_0, XK_Return}));
  ASSERT_TRUE(host.pumpUntil([&] { return e->typing == Typing::None; }, kPictureWait))
      << "the field stayed open with " << e->field.text;
  const auto* params = host.extension<clap_plugin_params>(CLAP_EXT_PARAMS);
  ASSERT_NE(params, nullptr);
  char text[64] = {};
  ASSERT_TRUE(params->value_to_text(host.plugin(), clap_id(ParamId::Cutoff), value(ParamId::Cutoff),
                                    text, sizeof text));
  EXPECT_EQ(std::string(text).rfind("440", 0), 0u) << text;
  EXPECT_NE(std::string(text).find("Hz"), std::string::npos) << text;
  ASSERT_TRUE(plugin().undo());
  EXPECT_EQ(value(ParamId::Cutoff), before);
  EXPECT_FALSE(plugin().canUndo()) << "one step";
}

}  // namespace
}  // namespace gui_test
