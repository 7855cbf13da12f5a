// The editor's process-wide fonts. Each test starts from fonts not loaded (ctest runs every test in
// a process of its own; the fixture also releases them) and reads what the editors print.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <memory>

#include "assets/fonts.h"
#include "editor/editor_fonts.h"
#include "tarn/ui/glyph_atlas.h"
#include "tests/editor/fake_controller.h"

namespace editor_test {
namespace {

using editor::Editor;
namespace fonts = editor::fonts;

// The first kilobyte of a font file: no face.
std::span<const uint8_t> truncated(std::span<const uint8_t> file) { return file.first(1024); }

// Fonts and the choice of font files belong to the process and not to an editor, so the fixture
// resets both before and after each test.
class FontsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Released first, because choosing other files does not replace fonts that are already loaded.
    Editor::releaseFont();
    fonts::useFiles(fonts::embedded());
  }
  void TearDown() override {
    Editor::releaseFont();
    // A test may have chosen truncated files; without this they would stay chosen for whatever
    // runs next in the process.
    fonts::useFiles(fonts::embedded());
  }
  // Makes an editor and returns what it printed.
  std::string made(std::unique_ptr<Editor>& editor) {
    ::testing::internal::CaptureStderr();
    // Only the making is captured, so the returned text is what loading the fonts printed, empty
    // when it went well.
    editor = makeEditor(host);
    return ::testing::internal::GetCapturedStderr();
  }
  FakeController host;
};

TEST_F(FontsTest, LoadedOnceForEveryEditorIntoTheirOwnAtlas) {
  std::unique_ptr<Editor> first, second;
  EXPECT_EQ(made(first), "");
  EXPECT_EQ(made(second), "");
  for (Editor* e : {first.get(), second.get()}) {
    // ASSERT and not EXPECT, since the lines below dereference all three.
    ASSERT_TRUE(e->uiFont && e->titleFont && e->logoFont);
  }
  EXPECT_EQ(first->uiFont->source, second->uiFont->source) << "copies, not a second load";
  EXPECT_EQ(first->logoFont->source, second->logoFont->source);
  const auto& atlas = first->uiFont->source->atlas();
  EXPECT_EQ(first->titleFont->source->atlas(), atlas);
  EXPECT_EQ(first->logoFont->source->atlas(), atlas);
  EXPECT_EQ(atlas->maxPages, 8);
  // An atlas of their own keeps the editors' glyphs out of the one that tarn's other users share.
  EXPECT_NE(atlas, tarn::ui::GlyphAtlas::shared());
  EXPECT_EQ(first->uiFont->size, 40);
  EXPECT_EQ(first->uiFont->range, 6);
  EXPECT_EQ(first->controls.font.source, first->uiFont->source) << "the controls' font";
}

TEST_F(FontsTest, AMissingUiFontIsLoadedAgainByEveryEditorWithTheOthers) {
  fonts::useFiles({truncated(formant::kUiFont), formant::kTitleFont, formant::kLogoFont});
  std::unique_ptr<Editor> first, second;
  EXPECT_EQ(made(first), "Quenz: no editor font: Malformed font\n");
  // The UI font decides whether the fonts count as loaded. While it is missing, each editor tries
  // all three again and reports the failure again.
  EXPECT_EQ(made(second), "Quenz: no editor font: Malformed font\n");
  EXPECT_FALSE(second->uiFont.has_value());
  ASSERT_TRUE(first->titleFont && second->titleFont);
  EXPECT_NE(first->titleFont->source, second->titleFont->source) << "loaded again";
  EXPECT_NE(first->logoFont->source, second->logoFont->source);
  // The editor works on without it: the controls have the font without glyphs.
  EXPECT_EQ(second->controls.font.source, nullptr);
  // The missing font leaves an empty one in the controls, whose glyphs have no advance, so text
  // takes no width.
  EXPECT_EQ(second->controls.font.glyphs['A'].advance, 0);
}

TEST_F(FontsTest, AMissingTitleFontIsReportedOnce) {
  fonts::useFiles({formant::kUiFont, truncated(formant::kTitleFont), formant::kLogoFont});
  std::unique_ptr<Editor> first, second;
  EXPECT_EQ(made(first), "Quenz: no title font: Malformed font\n");
  EXPECT_EQ(made(second), "") << "the loaded UI font keeps the fonts from loading again";
  EXPECT_FALSE(second->titleFont.has_value());
  EXPECT_TRUE(second->logoFont.has_value());
  // The files now hold a broken logo font, yet the third editor prints nothing: the UI font is
  // still loaded, so the new files are not read.
  fonts::useFiles({formant::kUiFont, formant::kTitleFont, truncated(formant::kLogoFont)});
  std::unique_ptr<Editor> third;
  EXPECT_EQ(made(third), "");
}

TEST_F(FontsTest, ReleasedAndLoadedAgain) {
  std::unique_ptr<Editor> editor;
  made(editor);
  // A weak pointer, so that the test itself does not keep the atlas alive.
  std::weak_ptr<tarn::ui::GlyphAtlas> atlas = editor->uiFont->source->atlas();
  editor.reset();
  EXPECT_FALSE(atlas.expired()) << "the process keeps the fonts without an editor";
  Editor::releaseFont();
  EXPECT_TRUE(atlas.expired()) << "the fonts and their atlas are gone";
  // Releasing twice must do no harm and must not keep the next editor from loading.
  Editor::releaseFont();
  EXPECT_EQ(made(editor), "");
  ASSERT_TRUE(editor->uiFont && editor->titleFont && editor->logoFont);
  EXPECT_EQ(editor->uiFont->source->atlas()->maxPages, 8);
}

}  // namespace
}  // namespace editor_test
