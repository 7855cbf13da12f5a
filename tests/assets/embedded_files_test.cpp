// The embedded fonts are the fonts they are named for, and the generator makes the embedded
// models again byte for byte.
#include <ft2build.h>
#include FT_FREETYPE_H
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "assets/fonts.h"
#include "assets/models.h"
#include "tests/support/program.h"

namespace quenz::test {
namespace {

// Opens each font straight from its embedded bytes, with no file involved, and compares the names
// stored inside the font with the table below.
TEST(EmbeddedFonts, LoadAsTheirFamiliesWithTheNamesLetters) {
  struct Font {
    std::span<const uint8_t> bytes;
    const char* family;
    const char* style;
  };
  const Font fonts[] = {{formant::kUiFont, "DejaVu Sans", "Book"},
                        {formant::kTitleFont, "Quicksand", "Bold"},
                        {formant::kLogoFont, "League Spartan", "Bold"}};
  FT_Library library = nullptr;
  ASSERT_EQ(FT_Init_FreeType(&library), 0);
  for (const Font& font : fonts) {
    SCOPED_TRACE(font.family);
    FT_Face face = nullptr;
    // FreeType does not copy the buffer, so the bytes must outlive the face. Index 0 picks the
    // first face in the data.
    ASSERT_EQ(FT_New_Memory_Face(library, font.bytes.data(), FT_Long(font.bytes.size()), 0, &face),
              0);
    EXPECT_STREQ(face->family_name, font.family);
    EXPECT_STREQ(face->style_name, font.style);
    // Glyph index 0 is the missing-glyph box, so a nonzero index means the font maps the letter.
    for (char c : std::string("quenzAEIOU"))
      EXPECT_NE(FT_Get_Char_Index(face, FT_ULong(c)), 0u) << c;
    FT_Done_Face(face);
  }
  FT_Done_FreeType(library);
}

// A file that cannot be opened gives an empty vector, which then shows up as a size mismatch in
// the caller.
std::vector<uint8_t> readFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Finds the generator through the running program's own path, so the working directory does not
// matter.
TEST(EmbeddedModels, GeneratorMakesTheSameBytesAgain) {
  // quenz-modelgen is built beside this program.
  const std::filesystem::path here = std::filesystem::read_symlink("/proc/self/exe").parent_path();
  // The process id keeps test processes running at the same time out of each other's output.
  const std::filesystem::path out =
      std::filesystem::temp_directory_path() / ("quenz-models-" + std::to_string(getpid()));
  const ProgramResult made =
      runProgram({(here / "quenz-modelgen").string(), "--out", out.string()});
  ASSERT_EQ(made.status, 0) << made.errors;
  const std::pair<const char*, std::span<const uint8_t>> files[] = {
      {"mouth.tarnmdl", formant::kVowelMouthModel},
      {"knob.tarnmdl", formant::kKnobModel},
      {"name.tarnmdl", formant::kNameModel}};
  for (const auto& [file, embedded] : files) {
    SCOPED_TRACE(file);
    const std::vector<uint8_t> again = readFile(out / file);
    // Checked apart from the contents so that a failure prints both sizes.
    EXPECT_EQ(again.size(), embedded.size());
    // With both ends given, std::equal returns false on unequal lengths instead of reading past
    // the shorter range.
    EXPECT_TRUE(std::equal(again.begin(), again.end(), embedded.begin(), embedded.end()))
        << "assets/models/ is out of date: cmake --build build --target models";
  }
  std::filesystem::remove_all(out);
}

}  // namespace
}  // namespace quenz::test
