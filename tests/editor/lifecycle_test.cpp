// The editor's life on a fake controller: what construction leaves, what destruction tells the
// controller, its own random generator, and the edit gesture it keeps open on the controller.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <limits>

#include "editor/editor_internal.h"
#include "engine/params.h"
#include "tests/editor/fake_controller.h"

namespace editor_test {
namespace {

using editor::Editor;
using namespace editor::knob_rows;
using formant::params::kParamIndices;
using Calls = std::vector<std::string>;

// Turns a parameter id into the index that `values`, `begin` and `set` take and that the recorded
// calls print.
int index(formant::params::ParamId id) { return kParamIndices[id]; }

TEST(EditorLife, ConstructionFollowsLaysOutAndTicks) {
  FakeController host;
  // Both host fields are filled before the editor exists, since the test checks what construction
  // alone picked up. 0.25 is exact in binary, so plain equality holds.
  host.sound[0] = 0.25;
  host.version = "2.0";
  auto editor = makeEditor(host);
  EXPECT_EQ(editor->values[0], 0.25) << "followed";
  EXPECT_EQ(editor->newerVersion, "2.0");
  EXPECT_TRUE(editor->repaint) << "the first paint happens at once";
  EXPECT_FALSE(editor->relayout) << "laid out";
  EXPECT_NE(editor->lastTickTime, Editor::kUnset) << "ticked";
  EXPECT_EQ(editor->controls.knobTravel, 200);
  EXPECT_EQ(editor->inputFrames.size(), 4 * Editor::kAudioFrames) << "room for as much again";
  EXPECT_EQ(editor->outputFrames.size(), 4 * Editor::kAudioFrames);
  EXPECT_EQ(editor->inputBands[31], -78);
  EXPECT_EQ(editor->rawOutputBands[0], -120);
  EXPECT_EQ(editor->sonogramBands[127], editor::Spectrum::kSilentDb);
  EXPECT_EQ(editor->heldPeaks[1], -60);
  EXPECT_EQ(host.take(), Calls{}) << "nothing but reads";
}

// Each case leaves something open, then destroys the editor: an open gesture must be ended and a
// standing wish for pictures withdrawn, while an idle editor stays silent.
TEST(EditorLife, DestructionEndsWhatIsOpen) {
  const struct {
    const char* what;
    void (*open)(Editor&);
    Calls calls;
  } cases[] = {
      {"idle", [](Editor&) {}, {}},
      {"a knob in a drag", [](Editor& e) { e.begin(0); }, {"endEdit 0"}},
      {"camera pictures wanted",
       [](Editor& e) {
         e.cameraView = true;
         e.cameraState.state = 3;
         e.followCameraPicture();
       },
       {"cameraPictureWanted 0"}},
      {"pictures no longer wanted",
       [](Editor& e) {
         e.cameraView = true;
         e.cameraState.state = 3;
         e.followCameraPicture();
         // This second follow withdraws the wish while the editor still lives, so destruction has
         // nothing left to tell.
         e.cameraView = false;
         e.followCameraPicture();
       },
       {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    FakeController host;
    auto editor = makeEditor(host);
    c.open(*editor);
    // `take` hands over the calls recorded so far and empties the record. Without this the
    // opening's own calls, such as `beginEdit 0`, would be compared too.
    host.take();
    editor.reset();
    EXPECT_EQ(host.take(), c.calls);
  }
}

TEST(EditorLife, EachEditorDrawsItsOwnRandomSequence) {
  FakeController host;
  // Both editors share one host, so a difference cannot come from the controller. Eight draws are
  // compared because two single draws could match by chance.
  auto a = makeEditor(host), b = makeEditor(host);
  std::vector<uint32_t> first, second;
  for (int i = 0; i < 8; ++i) {
    first.push_back(a->random());
    second.push_back(b->random());
  }
  EXPECT_NE(first, second);
  // Without the device the clock seeds it, and nothing is thrown at the host.
  uint32_t seed = 0;
  EXPECT_NO_THROW(seed = editor::systemSeed("/no/such/random/device"));
  // Holds only if the clock has advanced between the two calls.
  EXPECT_NE(seed, editor::systemSeed("/no/such/random/device")) << "the clock moved";
}

TEST(EditorLife, TheThemePreviewPathComesFromTheEnvironment) {
  FakeController host;
  ::setenv("QUENZ_THEME", "", 1);
  // The temporary editor lives until the whole expression has been evaluated, so the path can
  // still be read from it.
  EXPECT_EQ(makeEditor(host)->themeWatch.path(), "");
  ::setenv("QUENZ_THEME", "/no/such/theme.yaml", 1);
  EXPECT_EQ(makeEditor(host)->themeWatch.path(), "/no/such/theme.yaml");
  ::unsetenv("QUENZ_THEME");
  EXPECT_EQ(makeEditor(host)->themeWatch.path(), "");
}

TEST(EditGesture, OneGestureAtATime) {
  const int cutoff = index(formant::params::Cutoff);
  const int rate = index(formant::params::RepeatRate);  // stepped, 0-4
  const int drive = index(formant::params::Drive);
  const struct {
    const char* what;
    void (*run)(Editor&);
    Calls calls;
  } cases[] = {
      {"a drag sends only changed values",
       [](Editor& e) {
         e.begin(0);
         // Inside an open gesture the current value sends nothing, and neither does the second
         // 0.5, so three sets give a single edit.
         e.set(0, e.values[0]);
         e.set(0, 0.5);
         e.set(0, 0.5);
         e.end();
       },
       {"beginEdit 0", "edit 0 0.5", "endEdit 0"}},
      {"a one-shot set always sends begin, edit and end",
       [](Editor& e) { e.set(0, e.values[0]); },
       {"beginEdit 0", "edit 0 1", "endEdit 0"}},
      {"a set of another parameter ends the gesture first",
       [](Editor& e) {
         e.begin(0);
         e.set(2, 0.75);
       },
       {"beginEdit 0", "endEdit 0", "beginEdit 2", "edit 2 0.75", "endEdit 2"}},
      {"begin ends the open gesture, also on the same parameter",
       [](Editor& e) {
         e.begin(0);
         e.begin(0);
         e.end();
       },
       {"beginEdit 0", "endEdit 0", "beginEdit 0", "endEdit 0"}},
      {"clamped, NaN as the minimum",
       [](Editor& e) {
         e.set(0, 7);
         // 7 was clamped to 1 just before; NaN then becomes 0, the bottom of the range, and never
         // reaches the controller.
         e.set(0, std::numeric_limits<double>::quiet_NaN());
       },
       {"beginEdit 0", "edit 0 1", "endEdit 0", "beginEdit 0", "edit 0 0", "endEdit 0"}},
      {"stepped values round half away from zero",
       [](Editor& e) {
         // 2.5 tells the rounding rules apart: half away from zero gives 3, half to even would
         // give 2.
         e.set(10, 2.5);
         e.set(10, 1.49);
       },
       {"beginEdit 10", "edit 10 3", "endEdit 10", "beginEdit 10", "edit 10 1", "endEdit 10"}},
      {"out of range parameters do nothing", [](Editor& e) {
         e.begin(-1);
         e.set(74, 1);
         e.end();
       },
       {}},
  };
  // The cases write these indices as literals. If the parameter order changes, the test stops here
  // instead of failing with misleading call lists.
  ASSERT_EQ(cutoff, 0);
  ASSERT_EQ(drive, 2);
  ASSERT_EQ(rate, 10);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    FakeController host;
    auto editor = makeEditor(host);
    host.take();
    c.run(*editor);
    EXPECT_EQ(host.take(), c.calls);
    EXPECT_EQ(editor->gestureParam, -1) << "closed";
    // With `gestureParam` at -1, ending again must send nothing.
    editor->end();
    EXPECT_EQ(host.take(), Calls{}) << "nothing left to end";
  }
}

// A modulation depth dragged to 0 asks for a new layout only when the gesture ends, not while the
// drag is still running.
TEST(EditGesture, ADepthDraggedToZeroLeavesTheLayout) {
  FakeController host;
  auto editor = makeEditor(host);
  const int depth = Editor::lfoIndex(kCutoffRow);
  ASSERT_EQ(depth, index(formant::params::CutoffLfo));
  editor->set(depth, 0.5);
  // Cleared after the setup, so only the drag below can raise it.
  editor->relayout = false;
  editor->begin(depth);
  editor->set(depth, 0);
  EXPECT_FALSE(editor->relayout);
  // These stand in for a stepped drag and a wheel gesture in progress, to show that `end` resets
  // both along with the remainder.
  editor->stepKnobDrag = 3;
  editor->wheelGesture = true;
  editor->wheelRemainder = 0.4f;
  editor->repaint = false;
  editor->end();
  EXPECT_TRUE(editor->relayout) << "its handle goes";
  EXPECT_TRUE(editor->repaint);
  EXPECT_EQ(editor->stepKnobDrag, -1);
  EXPECT_FALSE(editor->wheelGesture);
  EXPECT_EQ(editor->wheelRemainder, 0);
  // A one-shot set to 0 does not by itself; a drag of a knob ending at 0 neither.
  editor->relayout = false;
  editor->set(Editor::envIndex(kFormantMixRow), 0);
  editor->begin(0);
  editor->set(0, 0);
  editor->end();
  EXPECT_FALSE(editor->relayout);
  // The rows' depths as the mirror has them; none outside rows 0-16.
  editor->set(Editor::envIndex(kRepeatMixRow), -0.5);
  EXPECT_EQ(editor->envDepth(kRepeatMixRow), -0.5f);
  EXPECT_EQ(editor->lfoDepth(kCeilingRow), 0);
  EXPECT_EQ(editor->envDepth(-1), 0);
  // Just bit 33 is set, for the repeat mix envelope at -0.5; the cutoff LFO and formant mix
  // envelope depths are back at 0. The 64-bit one is needed because the shift exceeds 31.
  EXPECT_EQ(editor->attachedHandles(), uint64_t{1} << (16 + 17));
}

}  // namespace
}  // namespace editor_test
