// The editor shell's parts that the window relies on, without a window: the design canvas
// geometry, which parameters take a typed value, and the GPU view's guards on one view that draws
// offscreen.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <thread>

#include "editor/editor.h"
#include "editor/scene/editor_scene.h"
#include "editor/scene/gpu_view.h"
#include "editor/theme/layout.h"
#include "engine/params.h"
#include "tests/sound/core/recording_core.h"

namespace {

using editor::Editor;
using Size = std::pair<float, float>;

Size pair(Editor::Size s) { return {s.width, s.height}; }

TEST(ViewGeometry, SizesAtAScaleAreClampedAndRounded) {
  struct Case {
    float scale;
    Size size;
  };
  for (const Case& c :
       {Case{1.2f, {847, 996}}, Case{0.1f, {544, 640}}, Case{10, {1694, 1992}},
        Case{NAN, {847, 996}}, Case{INFINITY, {847, 996}}, Case{1.32f, {932, 1096}}})
    EXPECT_EQ(pair(Editor::viewSizeAt(c.scale)), c.size) << c.scale;
}

TEST(ViewGeometry, AProposalIsKeptWhenSomeScaleGivesItElseTheSideThatMovedMoreLeads) {
  struct Case {
    Size proposed, current, result;
  };
  const Case cases[] = {
      {{847, 996}, {847, 996}, {847, 996}},    // allowed: unchanged
      {{847.4f, 995.6f}, {0, 0}, {847, 996}},  // rounded
      {{900, 996}, {847, 996}, {900, 1058}},   // the width moved more: 900 / 706
      {{850, 1100}, {847, 996}, {936, 1100}},  // the height moved more: 1100 / 830
      {{900, 2000}, {0, 0}, {900, 1058}},      // no base: the smaller ratio
      {{100, 100}, {847, 996}, {544, 640}},    // clamped to the smallest
      {{NAN, 996}, {847, 996}, {847, 996}},    // not a size
  };
  for (const Case& c : cases) {
    EXPECT_EQ(pair(Editor::adjustViewSize(c.proposed.first, c.proposed.second, c.current.first,
                                          c.current.second)),
              c.result)
        << c.proposed.first << " x " << c.proposed.second;
  }
}

TEST(ViewGeometry, TheDesignIsCentredWithEqualBands) {
  Editor::Fit wide = Editor::fitView(1300, 996);
  EXPECT_FLOAT_EQ(wide.scale, 1.2f);
  EXPECT_FLOAT_EQ(wide.x, (1300 - 706 * 1.2f) / 2);
  EXPECT_NEAR(wide.y, 0, 1e-3);
  Editor::Fit tall = Editor::fitView(847, 1400);
  EXPECT_NEAR(tall.scale, 847.0f / 706, 1e-6);
  EXPECT_NEAR(tall.y, (1400 - 830 * tall.scale) / 2, 1e-3);
  for (Size bad : {Size{0, 996}, Size{847, -1}, Size{NAN, 996}}) {
    Editor::Fit fit = Editor::fitView(bad.first, bad.second);
    EXPECT_EQ(fit.scale, 1.2f);
    EXPECT_EQ(fit.x, 0);
    EXPECT_EQ(fit.y, 0);
  }
  for (Size view : {Size{847, 996}, Size{1300, 996}, Size{600, 1500}}) {
    Editor::Point centre =
        Editor::layoutPoint(view.first, view.second, view.first / 2, view.second / 2);
    EXPECT_NEAR(centre.x, 353, 1e-3);
    EXPECT_NEAR(centre.y, 415, 1e-3);
  }
  // Margins keep bands free above and below once the view is taller than both.
  Editor::setViewMargin(40, 20);
  Editor::Fit margined = Editor::fitView(900, 1056);
  EXPECT_NEAR(margined.scale, 1.2f, 1e-6);
  EXPECT_NEAR(margined.y, 40, 1e-3);
  EXPECT_NEAR(Editor::fitView(900, 50).scale, 50.0f / 830, 1e-6) << "too short for the margins";
  Editor::setViewMargin(-5, NAN);
  EXPECT_NEAR(Editor::fitView(900, 1056).y, 0, 1e-3);
}

TEST(EditorShell, EveryParameterButTheVowelsTakesATypedValue) {
  core::testing::RecordingCore core;
  Editor editor(core);
  using formant::params::kParamIndices;
  using formant::params::ParamId;
  int typed = 0;
  for (int i = 0; i < int(formant::params::kParamCount); ++i) typed += editor.typesValue(i);
  EXPECT_EQ(typed, 71);
  for (ParamId id : {ParamId::Vowel, ParamId::VowelSteps, ParamId::VowelStepOctaves})
    EXPECT_FALSE(editor.typesValue(kParamIndices[id]));
  EXPECT_FALSE(editor.typesValue(-1));
  EXPECT_FALSE(editor.typesValue(74));
}

// One view drawing offscreen, shared by the guards below (one device for the program), and
// released with the shared instance when the tests end.
struct Offscreen {
  core::testing::RecordingCore core;
  Editor editor{core};
  std::unique_ptr<editor::GpuView> view;
  Offscreen() {
    view = std::make_unique<editor::GpuView>(editor);
  }
  static std::unique_ptr<Offscreen>& slot() {
    static std::unique_ptr<Offscreen> shared;
    return shared;
  }
  static Offscreen& get() {
    if (!slot()) slot() = std::make_unique<Offscreen>();
    return *slot();
  }
  // Idles until a frame was drawn and nothing is left to paint (glyphs come within a budget per
  // paint), at most 20 s.
  bool drawn() {
    view->dirty = true;
    const int before = view->framesSubmitted;
    for (int i = 0; i < 4000; ++i) {
      view->idle(true);
      view->sync(1);
      if (view->framesSubmitted > before && !view->dirty) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return false;
  }
};

struct ReleaseOffscreen : ::testing::Environment {
  void TearDown() override {
    Offscreen::slot().reset();
    editor::GpuView::joinShared();
  }
};
::testing::Environment* const releaseOffscreen =
    ::testing::AddGlobalTestEnvironment(new ReleaseOffscreen);

// The renderer's output size once the renderer's thread has taken the last resize.
Size outputSize(editor::GpuView& view) {
  view.sync();
  Size size;
  view.runOnGpu([&](tarn::Renderer& renderer, editor::EditorScene&) {
    size = {float(renderer.width()), float(renderer.height())};
  });
  return size;
}

TEST(GpuView, ScaleAndSizeChangeOnlyForRealValues) {
  editor::GpuView& view = *Offscreen::get().view;
  ASSERT_TRUE(Offscreen::get().drawn());
  ASSERT_FALSE(view.dirty);
  for (float scale : {0.0f, -1.0f, NAN, 1.0f}) {
    view.setScale(scale);
    EXPECT_FALSE(view.dirty) << scale;
  }
  for (Size size : {Size{0, 500}, Size{500, -1}, Size{847, 996}}) {
    view.setViewSize(size.first, size.second);
    EXPECT_FALSE(view.dirty) << size.first << " x " << size.second;
  }
  EXPECT_EQ(outputSize(view), (Size{847, 996}));
  view.setViewSize(0.4f, 0.4f);
  EXPECT_TRUE(view.dirty);
  EXPECT_EQ(outputSize(view), (Size{1, 1}));
  view.setScale(2);
  view.setViewSize(847, 996);
  EXPECT_EQ(outputSize(view), (Size{1694, 1992}));
}

// Waits until the renderer's thread has drawn what was handed over.
void gpuDone(editor::GpuView& view) { ASSERT_TRUE(view.sync()); }

TEST(GpuView, IdleWithoutDrawingNeverDraws) {
  editor::GpuView& view = *Offscreen::get().view;
  view.dirty = true;
  const int frames = view.framesSubmitted;
  // The device and the scene come from the renderer's own thread, whose answers unseen ticks take.
  for (int i = 0; i < 4000 && !view.ready(); ++i) {
    EXPECT_FALSE(view.idle(false));
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  ASSERT_TRUE(view.ready());
  const uint32_t ticks = view.ticks;
  for (int i = 0; i < 5; ++i) EXPECT_FALSE(view.idle(false));
  EXPECT_EQ(view.ticks, ticks + 5);
  EXPECT_EQ(view.framesSubmitted, frames);
  EXPECT_TRUE(view.dirty);
  gpuDone(view);
  EXPECT_TRUE(view.idle(true));
  // Glyphs a paint's budget put off come with the next paints.
  for (int i = 0; i < 100 && view.dirty; ++i) view.idle(true);
  EXPECT_FALSE(view.dirty);
}

// What the window's seeing decides: nothing while unseen; seen again, one fresh frame at once,
// whether anything asked for it or not.
TEST(GpuView, UnseenDrawsNothingAndSeenAgainDrawsOneFreshFrame) {
  editor::GpuView& view = *Offscreen::get().view;
  ASSERT_TRUE(Offscreen::get().drawn());
  gpuDone(view);
  ASSERT_FALSE(view.idle(true)) << "nothing asked for a frame";
  const int frames = view.framesSubmitted;
  for (int i = 0; i < 5; ++i) {
    view.dirty = true;  // the editor keeps asking
    EXPECT_FALSE(view.idle(false));
  }
  view.sync();
  EXPECT_EQ(view.framesSubmitted, frames);
  view.dirty = false;
  EXPECT_TRUE(view.idle(true)) << "seen again";
  gpuDone(view);
  EXPECT_EQ(view.framesSubmitted, frames + 1);
  view.dirty = true;
  gpuDone(view);
  EXPECT_TRUE(view.idle(true));
  gpuDone(view);
  EXPECT_FALSE(view.idle(true));
}

// The design placed as the editor places it: the display's card ends where the fit puts its edges.
TEST(GpuView, DrawsTheDesignWhereTheEditorPlacesIt) {
  editor::GpuView& view = *Offscreen::get().view;
  view.setScale(1);
  view.setViewSize(1300, 996);
  std::vector<uint8_t> rgba;
  uint32_t width = 0;
  ASSERT_TRUE(view.capture([&](unsigned w, unsigned, std::vector<uint8_t> bytes) {
    width = w;
    rgba = std::move(bytes);
  }));
  ASSERT_TRUE(Offscreen::get().drawn());
  for (const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
       rgba.empty() && std::chrono::steady_clock::now() < end;) {
    view.idle(false);
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  ASSERT_EQ(width, 1300u);
  auto at = [&](uint32_t x, uint32_t y) {
    const uint8_t* p = rgba.data() + (size_t(y) * width + x) * 4;
    return std::vector<int>{p[0], p[1], p[2]};
  };
  // The design is 847.2 wide from x 226.4; the display's card spans design x 16 to 690, so its
  // edges fall at 245.6 and 1054.4, and its middle at y 139.2.
  const tarn::ui::Rect bezel = editor::displayBezel;
  const float left = 226.4f + bezel.x * 1.2f, right = 226.4f + (bezel.x + bezel.width) * 1.2f;
  const uint32_t y = uint32_t((bezel.y + bezel.height / 2) * 1.2f);
  const auto card = [&](float x) {
    const std::vector<int> p = at(uint32_t(x), y);
    const float rgb[3] = {editor::kCard.red, editor::kCard.green, editor::kCard.blue};
    for (int c = 0; c < 3; ++c)
      if (std::abs(p[c] - int(std::lround(tarn::ui::linearToSrgb(rgb[c]) * 255))) > 1) return false;
    return true;
  };
  EXPECT_FALSE(card(left - 2.5f));
  EXPECT_TRUE(card(left + 1.5f));
  EXPECT_TRUE(card(right - 2.5f));
  EXPECT_FALSE(card(right + 1.5f));
  EXPECT_FALSE(view.capturing);
}

}  // namespace
