// The host's context menu for a parameter, both ways: our entries in the host's menu and what
// they do, and the host's entries flattened for the editor's own menu, run or popped up.
#include "engine/params.h"
#include "tests/gui/linked_fixture.h"

namespace gui_test {
namespace {

using formant::params::ParamId;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using Item = editor::EditorController::HostMenuItem;

// The plug-in's own methods in these tests take a parameter's index, while CLAP targets and events
// carry its id; this turns the second into the first.
int indexOf(ParamId id) { return formant::params::kParamIndices[id]; }

// The defaults describe a plain, enabled entry with action 0, so separators and submenu ends need
// only their kind.
testhost::MenuEntry item(clap_context_menu_item_kind_t kind, std::string label = "",
                         bool enabled = true, bool checked = false, clap_id action = 0) {
  testhost::MenuEntry e;
  e.kind = kind;
  e.label = std::move(label);
  e.enabled = enabled;
  e.checked = checked;
  e.action = action;
  return e;
}

// Our entries for a parameter of the host's menu, as labels.
std::vector<std::string> ourEntries(testhost::Host& host, uint32_t kind, clap_id id) {
  auto* menu = host.extension<clap_plugin_context_menu>(CLAP_EXT_CONTEXT_MENU);
  testhost::MenuCollector collector;
  const clap_context_menu_target target{kind, id};
  // The call has to succeed even for a target that gets no entries, so an empty list is an answer
  // and not a failure.
  EXPECT_TRUE(menu->populate(host.plugin(), &target, collector.builder()));
  std::vector<std::string> labels;
  // The action is kept beside the label because it is the number the host hands back to perform:
  // "Reset to Default=2" is run as action 2.
  for (const auto& e : collector.entries)
    labels.push_back(e.label + "=" + std::to_string(e.action));
  return labels;
}

TEST_F(EditorTest, TypeValueIsOfferedOnlyWithAnEditorThatCanTypeIt) {
  constexpr uint32_t kParam = CLAP_CONTEXT_MENU_TARGET_KIND_PARAM;
  // Asked before any editor exists, so that the same question after create() shows the editor
  // alone adds the entry; it need not be attached or shown.
  EXPECT_THAT(ourEntries(host, kParam, ParamId::Cutoff), ElementsAre("Reset to Default=2"));
  ASSERT_TRUE(editor.create());
  EXPECT_THAT(ourEntries(host, kParam, ParamId::Cutoff),
              ElementsAre("Type Value\u2026=1", "Reset to Default=2"));
  // The editor exists here, but the vowel takes no typed value, so only the reset is offered.
  EXPECT_THAT(ourEntries(host, kParam, ParamId::Vowel), ElementsAre("Reset to Default=2"));
  // Hidden parameters take part too; what names no parameter gets nothing.
  EXPECT_THAT(ourEntries(host, kParam, ParamId::RepeatPattern),
              ElementsAre("Type Value\u2026=1", "Reset to Default=2"));
  // These ids name no parameter, the invalid id included.
  for (clap_id nothing : {clap_id(18), clap_id(76), clap_id(CLAP_INVALID_ID)})
    EXPECT_THAT(ourEntries(host, kParam, nothing), IsEmpty()) << nothing;
  // The id is a real parameter's, yet the target's kind decides: a global target gets none of the
  // parameter entries.
  EXPECT_THAT(ourEntries(host, CLAP_CONTEXT_MENU_TARGET_KIND_GLOBAL, ParamId::Cutoff), IsEmpty());
}

// "Reset to Default" is one undoable gesture that the host hears as begin, value, end.
TEST_F(EditorTest, ResetToDefaultIsOneUndoableGesture) {
  testhost::InputEvents in;
  testhost::OutputEvents out;
  // The value comes in from the host and makes no undo step of its own, which is why a single undo
  // at the end leaves nothing more to undo.
  in.add(testhost::paramValueEvent(0, ParamId::Drive, 0.8));
  host.flush(in, out);
  ASSERT_DOUBLE_EQ(plugin().paramValue(indexOf(ParamId::Drive)), 0.8);

  auto* menu = host.extension<clap_plugin_context_menu>(CLAP_EXT_CONTEXT_MENU);
  const clap_context_menu_target drive{CLAP_CONTEXT_MENU_TARGET_KIND_PARAM, ParamId::Drive};
  ASSERT_TRUE(menu->perform(host.plugin(), &drive, 2));
  EXPECT_DOUBLE_EQ(plugin().paramValue(indexOf(ParamId::Drive)), 0.25);
  // No audio runs, so the events of the reset wait in the plug-in until a flush fetches them; the
  // empty input adds no change of its own.
  host.flush({}, out);
  std::vector<std::string> events;
  for (const testhost::AnyEvent& e : out.events()) events.push_back(std::to_string(e.header.type));
  EXPECT_THAT(events, ElementsAre(std::to_string(CLAP_EVENT_PARAM_GESTURE_BEGIN),
                                  std::to_string(CLAP_EVENT_PARAM_VALUE),
                                  std::to_string(CLAP_EVENT_PARAM_GESTURE_END)));
  // Undo goes back to the 0.8 the host had set, not to some earlier value.
  ASSERT_TRUE(plugin().undo());
  EXPECT_DOUBLE_EQ(plugin().paramValue(indexOf(ParamId::Drive)), 0.8);
  EXPECT_FALSE(plugin().canUndo()) << "one step";

  EXPECT_FALSE(menu->perform(host.plugin(), &drive, 1)) << "no editor to type in";
  // Only actions 1 and 2 are ours; other numbers are refused.
  EXPECT_FALSE(menu->perform(host.plugin(), &drive, 3));
  const clap_context_menu_target none{CLAP_CONTEXT_MENU_TARGET_KIND_PARAM, 18};
  // The action is valid here, but id 18 names no parameter.
  EXPECT_FALSE(menu->perform(host.plugin(), &none, 2));
}

class HostMenuTest : public EditorTest {
 protected:
  void configure(testhost::Host& h) override {
    // The list holds what flattening must tidy: a separator at the start, two in a row, one at the
    // end, and a disabled submenu Q around an enabled entry R.
    h.contextMenu.items = {
        item(CLAP_CONTEXT_MENU_ITEM_SEPARATOR),
        item(CLAP_CONTEXT_MENU_ITEM_ENTRY, "P", true, false, 7),
        item(CLAP_CONTEXT_MENU_ITEM_SEPARATOR),
        item(CLAP_CONTEXT_MENU_ITEM_SEPARATOR),
        item(CLAP_CONTEXT_MENU_ITEM_BEGIN_SUBMENU, "Q", false),
        item(CLAP_CONTEXT_MENU_ITEM_ENTRY, "R", true, false, 8),
        item(CLAP_CONTEXT_MENU_ITEM_END_SUBMENU),
        item(CLAP_CONTEXT_MENU_ITEM_ENTRY, "S", true, false, 9),
        item(CLAP_CONTEXT_MENU_ITEM_SEPARATOR),
    };
    h.contextMenu.canPopup = true;
    // Two separate switches: what the host answers when asked whether it can pop up, and whether
    // it offers the pop-up at all.
    h.contextMenu.offersPopup = offersPopup;
  }
  bool offersPopup = true;
};

// Writes kind, label, "(off)" if disabled, depth, and the action unless it is 0: a disabled
// heading Q at the top level reads "3:Q(off)@0", entry P with action 7 reads "0:P@0#7".
std::string describe(const Item& i) {
  return std::to_string(i.kind) + ":" + i.label + (i.enabled ? "" : "(off)") + "@" +
         std::to_string(i.depth) + (i.action ? "#" + std::to_string(i.action) : "");
}

std::vector<std::string> describe(const std::vector<Item>& items) {
  std::vector<std::string> text;
  for (const Item& i : items) text.push_back(describe(i));
  return text;
}

// No leading, doubled or trailing separators; nothing of a disabled submenu but its heading.
TEST_F(HostMenuTest, TheHostsMenuIsFlattened) {
  const int cutoff = indexOf(ParamId::Cutoff);
  // The first separator goes, the pair after P becomes one, R (action 8) vanishes with its
  // disabled submenu, and the last separator goes because nothing follows it.
  EXPECT_THAT(describe(plugin().hostParamMenu(cutoff)),
              ElementsAre("0:P@0#7", "2:@0", "3:Q(off)@0", "0:S@0#9"));
  // Leaving an item out is not refusing it: the host is told true for the dropped ones too.
  EXPECT_THAT(host.menuAdded, ::testing::Each(true));
  EXPECT_THAT(plugin().hostParamMenu(indexOf(ParamId::RepeatPattern)), IsEmpty());
  EXPECT_EQ(host.count("context_menu.populate"), 1) << "a hidden parameter asks no host";
  // The host's items are still configured, but a host that fails to populate the menu yields an
  // empty one.
  host.contextMenu.populates = false;
  EXPECT_THAT(plugin().hostParamMenu(cutoff), IsEmpty());
}

TEST_F(HostMenuTest, EnabledSubmenusKeepTheirDepthAndMalformedItemsAreRefused) {
  // A title and a submenu's heading both come out as kind 3, so T and A differ only by label.
  testhost::MenuEntry title = item(CLAP_CONTEXT_MENU_ITEM_TITLE, "T");
  testhost::MenuEntry open = item(CLAP_CONTEXT_MENU_ITEM_BEGIN_SUBMENU, "A");
  testhost::MenuEntry check = item(CLAP_CONTEXT_MENU_ITEM_CHECK_ENTRY, "C", true, true, 4);
  // An entry with an empty label is accepted from the host but does not appear in the result.
  testhost::MenuEntry unnamed = item(CLAP_CONTEXT_MENU_ITEM_ENTRY, "", true, false, 5);
  // A null label and null item data are malformed: these two are answered false, and the items
  // after them are still taken.
  testhost::MenuEntry nullLabel = item(CLAP_CONTEXT_MENU_ITEM_ENTRY);
  nullLabel.nullLabel = true;
  testhost::MenuEntry nullData = item(CLAP_CONTEXT_MENU_ITEM_CHECK_ENTRY);
  nullData.nullData = true;
  testhost::MenuEntry close = item(CLAP_CONTEXT_MENU_ITEM_END_SUBMENU);
  testhost::MenuEntry after = item(CLAP_CONTEXT_MENU_ITEM_ENTRY, "Z", false, false, 6);
  // The second close matches no open submenu. It is accepted and must not take the depth below 0,
  // so Z still lands at depth 0.
  host.contextMenu.items = {title, open, check, unnamed, nullLabel, nullData, close, close, after};
  EXPECT_THAT(describe(plugin().hostParamMenu(indexOf(ParamId::Cutoff))),
              ElementsAre("3:T@0", "3:A@0", "1:C@1#4", "0:Z(off)@0#6"));
  EXPECT_THAT(host.menuAdded, ElementsAre(true, true, true, true, false, false, true, true, true));
}

TEST_F(HostMenuTest, TheHostsEntriesRunAndPopUpForHostParameters) {
  const int cutoff = indexOf(ParamId::Cutoff);
  plugin().performHostMenu(cutoff, 7);
  plugin().performHostMenu(indexOf(ParamId::RepeatPattern), 7);  // hidden: not the host's
  // The call took an index and the host receives the parameter's id; the one entry also proves
  // that the hidden parameter's call never reached it.
  EXPECT_THAT(host.menuPerformed, ElementsAre(std::pair<clap_id, clap_id>(ParamId::Cutoff, 7)));
  EXPECT_TRUE(plugin().hostPopsParamMenu(cutoff));
  EXPECT_TRUE(plugin().popupHostParamMenu(cutoff, 120, 45));
  ASSERT_EQ(host.menuPopups.size(), 1u);
  // The screen index comes first, then the x and y passed in.
  EXPECT_EQ(host.menuPopups[0], (std::array<int32_t, 3>{0, 120, 45}));
  // An index of -1 is no parameter, so this is refused although the host can pop up menus.
  EXPECT_FALSE(plugin().popupHostParamMenu(-1, 0, 0));
}

class HostWithoutPopupTest : public HostMenuTest {
  void configure(testhost::Host& h) override {
    // Must be set before the base configures the host, which copies the flag at that moment.
    offersPopup = false;
    HostMenuTest::configure(h);
  }
};

TEST_F(HostWithoutPopupTest, CanPopupAloneIsNotEnough) {
  const int cutoff = indexOf(ParamId::Cutoff);
  EXPECT_FALSE(plugin().hostPopsParamMenu(cutoff));
  EXPECT_FALSE(plugin().popupHostParamMenu(cutoff, 1, 1));
  // Without a pop-up to call, the host is not even asked whether it could show one, though it
  // would say yes.
  EXPECT_EQ(host.count("context_menu.can_popup"), 0);
}

}  // namespace
}  // namespace gui_test
