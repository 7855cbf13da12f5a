// An editor on the real plug-in, linked into the test host: made and destroyed, and what it shows
// of a preset load, an edit and an undo.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <memory>

#include "editor/editor.h"
#include "engine/params.h"
#include "plugin/entry.h"
#include "plugin/plugin.h"
#include "sound/factory_presets.h"
#include "tests/support/linked_plugin.h"
#include "tools/clap-host/host.h"

namespace editor_test {
namespace {

using editor::Editor;
using formant::presets::kPresets;

// What the preset bar and menu show, and the undo buttons.
struct Shown {
  std::string name;
  bool edited;
  // The position keeps the last loaded preset while the matching index follows the values: after
  // preset 9 is loaded and edited, matching is -1 and position still 9.
  int matching, position;
  bool canUndo, canRedo;
  bool operator==(const Shown&) const = default;
};
void PrintTo(const Shown& s, std::ostream* out) {
  *out << '"' << s.name << "\" edited " << s.edited << " matching " << s.matching << " position "
       << s.position << " undo " << s.canUndo << " redo " << s.canRedo;
}

class OnThePlugin : public quenz::test::LinkedPluginTest {
 protected:
  plugin::Plugin& sound() { return plugin(); }
};

TEST_F(OnThePlugin, AnEditorEndsItsGestureWhenItGoes) {
  auto editor = std::make_unique<Editor>(sound());
  EXPECT_EQ(editor->presetName, kPresets[0].name) << "a new instance is Init";
  EXPECT_EQ(editor->factoryPosition, 0);
  editor->begin(0);
  editor->set(0, 0.4);
  EXPECT_TRUE(sound().gesture(0));
  // The gesture is still open here, as set() has no closing call after it, so destroying the
  // editor is what must close it and leave the value in one undoable step.
  editor.reset();
  EXPECT_FALSE(sound().gesture(0));
  EXPECT_EQ(sound().paramValue(0), 0.4);
  EXPECT_TRUE(sound().canUndo()) << "one closed step";
}

TEST_F(OnThePlugin, PresetLoadEditAndUndoShowInTheBar) {
  auto editor = std::make_unique<Editor>(sound());
  const auto shown = [&] {
    // The fields read below are the editor's own and the test changes the plug-in behind it, so
    // they are brought up to date first.
    editor->follow();
    return Shown{editor->presetName, editor->presetEdited, editor->matchingFactoryPreset,
                 editor->factoryPosition, editor->canUndo, editor->canRedo};
  };
  sound().loadPreset(9);
  EXPECT_EQ(shown(), (Shown{kPresets[9].name, false, 9, 9, true, false}));
  editor->repaint = false;
  // Set outside any begin(), this still has to count as one undo step of its own: the first undo
  // below takes back only the edit, not the preset load.
  editor->set(1, 0.987);
  EXPECT_EQ(shown(), (Shown{kPresets[9].name, true, -1, 9, true, false}));
  EXPECT_EQ(editor->values[1], 0.987);
  ASSERT_TRUE(sound().undo());
  // Cleared so that a true below can come only from the undo being followed.
  editor->repaint = false;
  EXPECT_EQ(shown(), (Shown{kPresets[9].name, false, 9, 9, true, true}));
  EXPECT_TRUE(editor->repaint);
  // The load was the first step in the history, so undoing it leaves nothing to undo.
  ASSERT_TRUE(sound().undo());
  EXPECT_EQ(shown(), (Shown{kPresets[0].name, false, 0, 0, false, true}));
}

}  // namespace
}  // namespace editor_test
