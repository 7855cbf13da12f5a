// The open text field as the editor's own view draws it on the GPU (offscreen, one device for the
// program, base theme, scale 2) on the fake controller: a value field with part of its text
// selected and after a refused commit, a preset rename over its row, the ask key field masked and
// the question field, each caret at blink 0.25 s (shown) and 0.75 s (hidden). Pictures land in
// build/pictures/interaction-fields. Checked: the edge colour per kind, the selection's fill, and
// where the caret stands (the only pixels the blink changes), which also shows that the key field
// draws the masked key.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "editor/editor.h"
#include "editor/editor_internal.h"
#include "editor/scene/gpu_view.h"
#include "editor/theme/keys.h"
#include "editor/theme/layout.h"
#include "tarn/ui/text.h"
#include "tarn/ui/types.h"
#include "tests/editor/fake_controller.h"
#include "tests/support/png_file.h"

namespace interaction_test {
namespace {

using editor::Editor;
using namespace editor::knob_rows;
using tarn::ui::Color;
using tarn::ui::Key;
using tarn::ui::Rect;
using Typing = Editor::Typing;
using Asked = editor::EditorController::Asked;

constexpr float kScale = 2;
constexpr long long kMs = 1'000'000;

struct Picture {
  unsigned width = 0, height = 0;
  std::vector<uint8_t> rgba;
  std::array<int, 3> pixel(unsigned px, unsigned py) const {
    const uint8_t* p = rgba.data() + (size_t(py) * width + px) * 4;
    return {p[0], p[1], p[2]};
  }
  // The pixel under design point (x, y).
  std::array<int, 3> at(float x, float y) const {
    return pixel(unsigned(x * kScale), unsigned(y * kScale));
  }
};

std::array<double, 3> encoded(Color c) {
  return {tarn::ui::linearToSrgb(c.red) * 255.0, tarn::ui::linearToSrgb(c.green) * 255.0,
          tarn::ui::linearToSrgb(c.blue) * 255.0};
}
// `top` at alpha a over `under`: a shape over what is drawn before it blends as encoded values, a
// box's edge mixes with the box's own fill in linear light.
std::array<double, 3> over(Color top, float a, Color under) {
  const auto t = encoded(top), u = encoded(under);
  return {t[0] * a + u[0] * (1 - a), t[1] * a + u[1] * (1 - a), t[2] * a + u[2] * (1 - a)};
}
std::array<double, 3> overLinear(Color top, float a, Color under) {
  return encoded({top.red * a + under.red * (1 - a), top.green * a + under.green * (1 - a),
                  top.blue * a + under.blue * (1 - a), 1});
}
double distance(const std::array<int, 3>& got, const std::array<double, 3>& want) {
  double d = 0;
  for (int i = 0; i < 3; ++i) d = std::max(d, std::abs(double(got[i]) - want[i]));
  return d;
}

void writePng(const Picture& picture, const std::string& name) {
  EXPECT_TRUE(quenz::test::writeRgbaPng(QUENZ_PICTURES_DIR, name, picture.width, picture.height,
                                        picture.rgba))
      << name;
}

// The pixels two pictures of one size differ in within `within` (design units), as a box in design
// units (width 0: none).
Rect changedBox(const Picture& a, const Picture& b, Rect within) {
  unsigned x0 = a.width, y0 = a.height, x1 = 0, y1 = 0;
  bool any = false;
  const unsigned left = unsigned(std::max(0.0f, within.x * kScale));
  const unsigned top = unsigned(std::max(0.0f, within.y * kScale));
  const unsigned right = std::min(a.width, unsigned((within.x + within.width) * kScale));
  const unsigned bottom = std::min(a.height, unsigned((within.y + within.height) * kScale));
  if (a.width != b.width || a.height != b.height) return {};
  for (unsigned y = top; y < bottom; ++y)
    for (unsigned x = left; x < right; ++x) {
      const auto pa = a.pixel(x, y), pb = b.pixel(x, y);
      if (std::abs(pa[0] - pb[0]) + std::abs(pa[1] - pb[1]) + std::abs(pa[2] - pb[2]) <= 24)
        continue;
      any = true;
      x0 = std::min(x0, x), y0 = std::min(y0, y), x1 = std::max(x1, x), y1 = std::max(y1, y);
    }
  if (!any) return {};
  return {float(x0) / kScale, float(y0) / kScale, float(x1 + 1 - x0) / kScale,
          float(y1 + 1 - y0) / kScale};
}

class FieldPictures : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    theme = Editor::currentTheme();
    Editor::useTheme(0);
    editor = std::make_unique<Editor>(controller);
    view = std::make_unique<editor::GpuView>(*editor);
    view->setScale(kScale);
    view->setViewSize(706, 830);
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(90);
    while (std::chrono::steady_clock::now() < until &&
           (!view->ready() || editor->modelsComing || !editor->mouthModelReady)) {
      view->idle(true);
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  }
  static void TearDownTestSuite() {
    view.reset();
    editor.reset();
    editor::GpuView::joinShared();
    Editor::useTheme(theme);
  }
  void SetUp() override {
    ASSERT_TRUE(view && view->ready()) << "no GPU view";
    ASSERT_TRUE(e().uiFont.has_value());
    now = editor::steadyNow();
    e().tickAt(now);
  }
  void TearDown() override {
    e().finishTyping(false);
    e().presetMenuOpen = e().cardBack = e().askPanelShown = false;
    e().cardTurn = 0;
    e().asked = {};
    e().layout();
  }
  Editor& e() { return *editor; }

  // The next frame, drawn after the editor lays out again.
  Picture shot() {
    e().relayout = true;
    view->dirty = true;
    Picture picture;
    if (!view->capture([&](unsigned w, unsigned h, std::vector<uint8_t> bytes) {
          picture.width = w;
          picture.height = h;
          picture.rgba = std::move(bytes);
        }))
      return picture;
    for (int i = 0; i < 6000 && picture.rgba.empty(); ++i) {
      view->idle(true);
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    EXPECT_FALSE(picture.rgba.empty());
    return picture;
  }
  // The field drawn 0.25 s into its caret's blink (caret shown) and 0.75 s in (hidden), the
  // first written as `name`; returns both.
  std::pair<Picture, Picture> blinking(const std::string& name) {
    e().tickAt(now += 15 * kMs);  // the blink starts from this tick
    e().tickAt(now + 250 * kMs);
    EXPECT_TRUE(e().caretShown);
    Picture shown = shot();
    writePng(shown, name);
    e().tickAt(now + 750 * kMs);
    EXPECT_FALSE(e().caretShown);
    Picture hidden = shot();
    writePng(hidden, name + "-caret-off");
    now += 1000 * kMs;
    return {std::move(shown), std::move(hidden)};
  }
  // The caret is the one thing in the field the blink changes: a line 1.5 units wide at `x`,
  // `from` units inside the field's top and bottom.
  void expectCaret(const std::pair<Picture, Picture>& pictures, float x, float from) {
    const Rect box = e().fieldBox;
    const Rect changed = changedBox(pictures.first, pictures.second, box);
    EXPECT_NEAR(changed.x + changed.width / 2, x, 1.0f);
    EXPECT_LE(changed.width, 3.0f);
    EXPECT_NEAR(changed.y, box.y + from, 1.0f);
    EXPECT_NEAR(changed.y + changed.height, box.y + box.height - from, 1.0f);
  }
  float measure(std::string_view text) {
    return tarn::ui::measureText(text, *e().uiFont, e().field.textSize);
  }
  // The field's edge, halfway down its left side, against `colour`.
  void expectEdge(const Picture& p, Color colour, float alpha = 1) {
    const Rect box = e().fieldBox;
    EXPECT_LE(distance(p.at(box.x + 0.5f, box.y + box.height / 2),
                       overLinear(colour, alpha, editor::kMenuBack)),
              4);
  }

  static inline editor_test::FakeController controller;
  static inline std::unique_ptr<Editor> editor;
  static inline std::unique_ptr<editor::GpuView> view;
  static inline int theme = 0;
  long long now = 0;
};

TEST_F(FieldPictures, AValueFieldWithASelectionAndAfterARefusedCommit) {
  const tarn::ui::Point at = Editor::knobCenter(kCutoffRow);
  e().startValueField({&e().knobs[kCutoffRow], Editor::kKnobParam[kCutoffRow]}, at);
  ASSERT_EQ(e().typing, Typing::Value);
  e().key(Key::End, true, 0);
  e().key(Key::Left, true, 1);  // Shift-Left twice: the last two characters selected
  e().key(Key::Left, true, 1);
  const std::string text = e().field.text;
  ASSERT_GE(text.size(), 3u) << text;
  const auto pictures = blinking("value-field");
  const Picture& p = pictures.first;
  const Rect box = e().fieldBox;
  expectEdge(p, editor::kOversamplingOn);
  // The selection's fill just under its top, clear of the glyphs, and the plain box before it.
  const float left = box.x + 8 + measure(std::string_view(text).substr(0, text.size() - 2));
  const float right = box.x + 8 + measure(text);
  EXPECT_LE(distance(p.at((left + right) / 2, box.y + 4.5f),
                     over(editor::kOversamplingOn, 0.35f, editor::kMenuBack)),
            4);
  EXPECT_LE(distance(p.at(left - 3, box.y + 4.5f), encoded(editor::kMenuBack)), 4);
  expectCaret(pictures, left, 5);

  // "abc" is no value: the field stays open with its edge in the error colour.
  e().key(Key::A, true, 2);
  e().text("abc");
  e().key(Key::Enter, true, 0);
  ASSERT_EQ(e().typing, Typing::Value);
  ASSERT_TRUE(e().fieldError);
  const Picture refused = shot();
  writePng(refused, "value-field-refused");
  expectEdge(refused, editor::kPink);
}

TEST_F(FieldPictures, APresetRenameOverItsRow) {
  controller.userPresets = {"Bass", "Dark Pad", "Lead"};
  e().readUserPresets();
  e().presetMenuOpen = true;
  e().layout();
  e().renamePreset(1);
  ASSERT_EQ(e().typing, Typing::Rename);
  e().key(Key::End, true, 0);
  e().text(" 2");
  const auto pictures = blinking("rename-field");
  const Rect box = e().fieldBox;
  EXPECT_EQ(box.y, 74 + 22);
  expectEdge(pictures.first, editor::kOversamplingOn);
  expectCaret(pictures, box.x + 8 + measure("Dark Pad 2"), 5);
}

TEST_F(FieldPictures, TheAskKeyFieldShowsTheKeyMasked) {
  const std::string key = "sk-ant-api03-" + std::string(40, 'q') + "WXYZ";
  controller.assistant = {Asked::kNoKey, ""};
  controller.clipboard = key;
  e().openAskPanel();
  ASSERT_EQ(e().typing, Typing::AskKey);
  ASSERT_EQ(e().field.text, key) << "offered from the clipboard";
  e().cardTurn = 1;
  const Picture selected = shot();
  writePng(selected, "ask-key-selected");
  e().key(Key::End, true, 0);
  const auto pictures = blinking("ask-key-field");
  expectEdge(pictures.first, editor::kPillEdgeHot, editor::kPresetMenuEdge);
  // The caret stands right after "sk-ant-...WXYZ", far short of where the whole key would end.
  ASSERT_EQ(Editor::shortKey(key), "sk-ant-...WXYZ");
  expectCaret(pictures, e().fieldBox.x + 8 + measure("sk-ant-...WXYZ"), 5);
  // Selected, the whole masked text is highlighted, and nothing past it.
  const Rect box = e().fieldBox;
  const float end = box.x + 8 + measure("sk-ant-...WXYZ");
  EXPECT_LE(distance(selected.at(end - 2, box.y + 4.5f),
                     over(editor::kOversamplingOn, 0.35f, editor::kMenuBack)),
            4);
  EXPECT_LE(distance(selected.at(end + 4, box.y + 4.5f), encoded(editor::kMenuBack)), 4);
}

TEST_F(FieldPictures, TheQuestionFieldWithItsCaretInTheText) {
  controller.assistant = {Asked::kReady, ""};
  e().savedQuestion = "a darker wobble";
  e().openAskPanel();
  ASSERT_EQ(e().typing, Typing::AskQuestion);
  e().cardTurn = 1;
  e().key(Key::End, true, 0);
  for (int i = 0; i < 7; ++i) e().key(Key::Left, true, 0);  // before " wobble"
  const auto pictures = blinking("question-field");
  expectEdge(pictures.first, editor::kPillEdgeHot, editor::kPresetMenuEdge);
  expectCaret(pictures, e().fieldBox.x + 8 + measure("a darker"), 7);
}

}  // namespace
}  // namespace interaction_test
