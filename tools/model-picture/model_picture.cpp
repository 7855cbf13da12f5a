// quenz-model-picture --out DIR [--scale S] [--theme NAME]...
// Writes the editor's model picture, one sheet per theme (the five vowels side by side over the
// theme's card colour, with knob faces and both names): DIR/model-picture-<theme>.png. Without
// --theme: the default theme and Nebula. `quenz-shot --model-picture` writes the same sheets.
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "editor/editor.h"
#include "tools/model-picture/sheet.h"
#include "tools/shot/shot.h"

namespace {

using editor::Editor;

int usage() {
  std::fprintf(stderr, "usage: quenz-model-picture --out DIR [--scale S] [--theme NAME]...\n");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  std::string out;
  float scale = modelpicture::kDefaultScale;
  std::vector<int> themes;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--out" && i + 1 < argc) {
      out = argv[++i];
    } else if (arg == "--scale" && i + 1 < argc) {
      scale = std::strtof(argv[++i], nullptr);
      if (!(scale > 0 && scale <= 4)) return usage();
    } else if (arg == "--theme" && i + 1 < argc) {
      const int theme = Editor::themeNamed(argv[++i]);
      if (theme < 0) {
        std::fprintf(stderr, "quenz-model-picture: no theme %s\n", argv[i]);
        return 2;
      }
      themes.push_back(theme);
    } else {
      return usage();
    }
  }
  if (out.empty()) return usage();
  if (themes.empty()) themes = {Editor::defaultTheme(), Editor::themeNamed("Nebula")};
  std::filesystem::create_directories(out);

  std::string error;
  std::vector<modelpicture::Sheet> sheets = modelpicture::draw(themes, scale, error);
  if (sheets.empty()) {
    std::fprintf(stderr, "quenz-model-picture: %s\n", error.c_str());
    return 1;
  }
  for (modelpicture::Sheet& sheet : sheets) {
    const std::filesystem::path path =
        std::filesystem::path(out) / modelpicture::fileName(sheet.theme);
    shot::Picture picture{sheet.width, sheet.height, std::move(sheet.rgba)};
    if (!shot::writePng(path, picture, error)) {
      std::fprintf(stderr, "quenz-model-picture: %s\n", error.c_str());
      return 1;
    }
    std::printf("%s\n", path.c_str());
  }
  return 0;
}
