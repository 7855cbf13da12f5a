/*
 * Holds three optional fonts and the files they are made from in process-wide variables. load()
 * sends each file through loadOne with one shared set of options, so the three fonts draw from the
 * same atlas. The accessors return references to the optionals themselves, so what a caller sees
 * through them changes with load() and release(). useFiles has to come before load(), which
 * returns at once when the UI font is there.
 */
#include "editor/editor_fonts.h"

#include <cstdio>
#include <memory>
#include <string>

#include "assets/fonts.h"
#include "editor/editor.h"
#include "tarn/ui/glyph_atlas.h"

namespace editor {
namespace fonts {
namespace {

std::optional<tarn::ui::BitmapFont> loadedFont;
std::optional<tarn::ui::BitmapFont> loadedTitleFont;
std::optional<tarn::ui::BitmapFont> loadedLogoFont;
Files files = embedded();

void loadOne(std::span<const std::uint8_t> bytes, const tarn::ui::FontOptions& options,
             const char* what, std::optional<tarn::ui::BitmapFont>& into) {
  std::string error;
  into = tarn::ui::loadFont(bytes, options, &error);
  if (!into) std::fprintf(stderr, "Quenz: no %s font: %s\n", what, error.c_str());
}

}  // namespace

Files embedded() { return {formant::kUiFont, formant::kTitleFont, formant::kLogoFont}; }

void useFiles(const Files& f) { files = f; }

void load() {
  // A UI font that failed leaves this empty, so the next call reads all three again.
  if (loadedFont) return;
  // The embedded files are the program's own, read in place; files handed in are copied.
  const Files built = embedded();
  // One options value serves all three, so a single handed-in file makes bytesOutlive false for
  // the embedded ones too.
  const tarn::ui::FontOptions options{.size = kSize,
                                      .range = kRange,
                                      .atlas = std::make_shared<tarn::ui::GlyphAtlas>(kAtlasPages),
                                      .bytesOutlive = files.ui.data() == built.ui.data() &&
                                                      files.title.data() == built.title.data() &&
                                                      files.logo.data() == built.logo.data()};
  loadOne(files.ui, options, "editor", loadedFont);
  loadOne(files.title, options, "title", loadedTitleFont);
  loadOne(files.logo, options, "logo", loadedLogoFont);
}

void release() {
  loadedFont.reset();
  loadedTitleFont.reset();
  loadedLogoFont.reset();
}

const std::optional<tarn::ui::BitmapFont>& ui() { return loadedFont; }
const std::optional<tarn::ui::BitmapFont>& title() { return loadedTitleFont; }
const std::optional<tarn::ui::BitmapFont>& logo() { return loadedLogoFont; }

}  // namespace fonts

void Editor::releaseFont() { fonts::release(); }

}  // namespace editor
