// Reading UI atlas files: what a valid file gives, and every rule that rejects a file whole.
#include "tarn/ui/ui_atlas.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>

#include "tests/canvas/ui_atlas_writer.h"

namespace {

using namespace ui_atlas_test;
using tarn::ui::parseUiAtlas;

// The first font is a distance field because its range is 6; the second keeps range 0 and must not
// be one. The atlas number passed to the parser is 0 because a default UiAtlas has 1 for its
// icons, so a parser that forgot to store it would be noticed.
TEST(UiAtlas, ReadsFontsGlyphsKerningAndIcons) {
  AtlasFile file;
  file.fonts[0].range = 6;
  file.fonts[0].glyphs.push_back({'A', 11, 2, 15});  // a later entry replaces an earlier one
  FontRecord second;
  second.columns = 8;
  second.cellWidth = 32;
  second.cellHeight = 40;
  // An empty pair list must leave the font without a kerning table, not with an empty one.
  second.kerning.clear();
  second.glyphs = {{' ', 8, 0, 0},    {'x', 20, 10, 30}, {'y', 21, 10, 36},
                   {'z', 19, 10, 30}, {'0', 20, 5, 30},  {'1', 20, 5, 30},
                   {'2', 20, 5, 30},  {'3', 20, 5, 30},  {'4', 20, 5, 30}};
  file.fonts.push_back(second);
  const auto atlas = parseUiAtlas(write(file), 0);
  ASSERT_TRUE(atlas.has_value());
  EXPECT_EQ(atlas->pageCount, 1u);
  EXPECT_EQ(atlas->bytesPerTexel, 2u);
  EXPECT_EQ(atlas->font.page, 0);
  EXPECT_EQ(atlas->font.atlas, 0);
  EXPECT_TRUE(atlas->font.distanceField);
  EXPECT_TRUE(atlas->font.filtered);
  EXPECT_EQ(atlas->font.size, 16);
  // 'A' is glyph 3 now: the fourth cell of the first row.
  const tarn::ui::Glyph& a = atlas->font.glyphs['A'];
  EXPECT_EQ(a.x, 48);
  EXPECT_EQ(a.y, 0);
  EXPECT_EQ(a.width, 16);
  EXPECT_EQ(a.height, 16);  // the cell less 4 rows
  EXPECT_EQ(a.advance, 11);
  EXPECT_EQ(atlas->font.glyphs['B'].x, 16);
  // Code points are kept in two places: 'A' and 'B' are looked up in `glyphs`, U+263A in the
  // `more` map. It is the third glyph in the file, so its cell starts at 2 * 16 = 32.
  ASSERT_EQ(atlas->font.more.count(0x263A), 1u);
  EXPECT_EQ(atlas->font.more.at(0x263A).x, 32);
  ASSERT_TRUE(atlas->font.kerning);
  // The key holds the left code point in the upper 32 bits and the right one in the lower, so the
  // order of a pair matters.
  EXPECT_EQ(atlas->font.kerning->at((uint64_t('A') << 32) | 'B'), -1.5f);
  // The second font: its ninth glyph starts the second row of 8 cells.
  EXPECT_FALSE(atlas->font2.distanceField);
  EXPECT_FALSE(atlas->font2.kerning);
  EXPECT_EQ(atlas->font2.glyphs['4'].x, 0);
  EXPECT_EQ(atlas->font2.glyphs['4'].y, 40);
  EXPECT_EQ(atlas->icons.firstPage, 0);
  EXPECT_EQ(atlas->icons.cell, 64);
  EXPECT_EQ(atlas->icons.range, 4);
  EXPECT_EQ(atlas->icons.atlas, 0);

  // One font: two identical fonts.
  file.fonts.resize(1);
  // Passing 1 this time shows that the second font, filled from the first, also carries the
  // caller's atlas number.
  const auto single = parseUiAtlas(write(file), 1);
  ASSERT_TRUE(single.has_value());
  EXPECT_EQ(single->font2.glyphs['A'].advance, single->font.glyphs['A'].advance);
  EXPECT_EQ(single->font2.more.size(), single->font.more.size());
  EXPECT_EQ(single->font2.atlas, 1);
}

TEST(UiAtlas, SizesThatExactlyFitAreAccepted) {
  // 8 rows of 32-texel cells to a page: 128 glyphs in 8 columns fill two pages exactly.
  AtlasFile glyphs;
  // The default icons still lie on page 0, under the first glyph cells. The file is accepted all
  // the same: the parser checks that cells stay within the pages, not that they are apart.
  glyphs.pages = 2;
  glyphs.fonts[0].columns = 8;
  glyphs.fonts[0].cellHeight = 32;
  glyphs.fonts[0].glyphs.clear();
  for (uint32_t i = 0; i < 128; ++i) glyphs.fonts[0].glyphs.push_back({0x4E00 + i, 8, 1, 9});
  EXPECT_TRUE(parseUiAtlas(write(glyphs), 1).has_value());
  glyphs.fonts[0].glyphs.push_back({0x5000, 8, 1, 9});  // a ninth row of 32 texels: a third page
  EXPECT_FALSE(parseUiAtlas(write(glyphs), 1).has_value());

  // Cells of 64: 16 icons to a page; the seventeenth needs a second page.
  AtlasFile icons;
  // 256 / 64 gives 4 columns and 4 rows, so 16 icons end exactly at the bottom of the page.
  icons.icons.count = 16;
  EXPECT_TRUE(parseUiAtlas(write(icons), 1).has_value());
  icons.icons.count = 17;
  EXPECT_FALSE(parseUiAtlas(write(icons), 1).has_value());
  icons.pages = 2;
  EXPECT_TRUE(parseUiAtlas(write(icons), 1).has_value());

  // Version 3: four bytes a texel. Version 5: blocks of any length, padded to 4.
  AtlasFile rgba;
  rgba.version = '3';
  const auto three = parseUiAtlas(write(rgba), 1);
  ASSERT_TRUE(three.has_value());
  EXPECT_EQ(three->bytesPerTexel, 4u);
  AtlasFile webp;
  // The picture bytes are arbitrary and still accepted, so parsing only locates the blocks and
  // does not decode them.
  webp.version = '5';
  webp.pages = 2;
  webp.blocks = {{1, 2, 3, 4, 5}, {6, 7, 8}};
  const auto five = parseUiAtlas(write(webp), 1);
  ASSERT_TRUE(five.has_value());
  ASSERT_EQ(five->pages.size(), 2u);
  EXPECT_EQ(five->pages[0].second, 5u);
  // From the first picture to the second: its 5 bytes, 3 of padding to reach a multiple of 4, then
  // the 4-byte length of the next block. The reported sizes leave the padding out.
  EXPECT_EQ(five->pages[1].first, five->pages[0].first + 5 + 3 + 4);
  EXPECT_EQ(five->pages[1].second, 3u);
}

// Each case breaks one rule of a valid file; every one is rejected whole.
TEST(UiAtlas, MalformedFilesAreRejected) {
  using Bytes = std::vector<uint8_t>;
  struct Case {
    const char* what;
    std::function<Bytes()> bytes;
  };
  // Changes the description before it is written, so the data offset, counts and page data still
  // agree and only the intended rule is broken.
  auto edit = [](std::function<void(AtlasFile&)> change) {
    return [change] {
      AtlasFile file;
      change(file);
      return write(file);
    };
  };
  // Changes the finished bytes, for values the writer works out itself, such as the data offset or
  // a count that must disagree with what follows it.
  auto patch = [](std::function<void(Bytes&)> change, AtlasFile file = {}) {
    return [change, file] {
      Bytes bytes = write(file);
      change(bytes);
      return bytes;
    };
  };
  // Static, so that the lambdas in the table can use these values without capturing them.
  static const float nan = std::numeric_limits<float>::quiet_NaN();
  static const float inf = std::numeric_limits<float>::infinity();
  AtlasFile v5;
  v5.version = '5';
  // One block for the default single page: its length stands at the data offset, followed by 4
  // bytes that need no padding. A length of 12 therefore runs past the end, and 0xFFFFFFFC would
  // wrap round if added to the position in 32 bits.
  v5.blocks = {{1, 2, 3, 4}};
  // The fixed offsets follow from the default file. The header has 20 bytes and the font's ten
  // fields 40, so the glyph count is at 60. Three glyphs of 16 bytes start at 64, which puts the
  // kerning count at 112, one pair at 116, the icon record at 128 and the page data at 144.
  // Changing the defaults in the writer moves these places.
  const std::vector<Case> cases = {
      {"shorter than a header", patch([](Bytes& b) { b.resize(19); })},
      {"another magic", patch([](Bytes& b) { b[0] = 'm'; })},
      {"version 2", edit([](AtlasFile& f) { f.version = '2'; })},
      {"version 6", edit([](AtlasFile& f) { f.version = '6'; })},
      {"reserved byte set", patch([](Bytes& b) { b[7] = 1; })},
      {"data offset below 20", patch([](Bytes& b) { set32(b, 8, 16); })},
      {"data offset not a multiple of 4", patch([](Bytes& b) { set32(b, 8, b[8] + 2); })},
      {"data offset past the end", patch([](Bytes& b) { set32(b, 8, uint32_t(b.size() + 4)); })},
      {"data offset near 2^32", patch([](Bytes& b) { set32(b, 8, 0xFFFFFFFC); })},
      {"no pages", patch([](Bytes& b) { set32(b, 12, 0); })},
      {"257 pages", patch([](Bytes& b) { set32(b, 12, 257); })},
      {"no font", patch([](Bytes& b) { set32(b, 16, 0); })},
      {"three fonts", edit([](AtlasFile& f) { f.fonts.resize(3); })},
      {"one byte more page data", patch([](Bytes& b) { b.push_back(0); })},
      {"one byte less page data", patch([](Bytes& b) { b.pop_back(); })},
      {"font page past the pages", edit([](AtlasFile& f) { f.fonts[0].firstPage = 1; })},
      {"cells of no width", edit([](AtlasFile& f) { f.fonts[0].cellWidth = 0; })},
      {"cells 3 high", edit([](AtlasFile& f) { f.fonts[0].cellHeight = 3; })},
      {"no columns", edit([](AtlasFile& f) { f.fonts[0].columns = 0; })},
      {"a row wider than a page", edit([](AtlasFile& f) { f.fonts[0].columns = 17; })},
      {"size 0", edit([](AtlasFile& f) { f.fonts[0].size = 0; })},
      {"size NaN", edit([](AtlasFile& f) { f.fonts[0].size = nan; })},
      {"infinite ascent", edit([](AtlasFile& f) { f.fonts[0].ascent = inf; })},
      {"NaN range", edit([](AtlasFile& f) { f.fonts[0].range = nan; })},
      {"65,537 glyphs", patch([](Bytes& b) { set32(b, 60, 65537); })},
      {"code point U+001F", edit([](AtlasFile& f) { f.fonts[0].glyphs[0].code = 0x1F; })},
      {"code point U+110000", edit([](AtlasFile& f) { f.fonts[0].glyphs[0].code = 0x110000; })},
      {"advance wider than the cell",
       edit([](AtlasFile& f) { f.fonts[0].glyphs[0].advance = 16.5f; })},
      {"negative advance", edit([](AtlasFile& f) { f.fonts[0].glyphs[0].advance = -1; })},
      {"NaN ink", edit([](AtlasFile& f) { f.fonts[0].glyphs[1].inkBottom = nan; })},
      {"1,048,577 kerning pairs", patch([](Bytes& b) { set32(b, 64 + 3 * 16, 1048577); })},
      {"kerning past the metadata", patch([](Bytes& b) { set32(b, 64 + 3 * 16, 2); })},
      {"NaN kerning", edit([](AtlasFile& f) { f.fonts[0].kerning[0].adjustment = nan; })},
      {"icon page past the pages", edit([](AtlasFile& f) { f.icons.firstPage = 1; })},
      {"icon cell 0", edit([](AtlasFile& f) { f.icons.cell = 0; })},
      {"icon cell 257", edit([](AtlasFile& f) { f.icons.cell = 257; })},
      {"icons past the pages", edit([](AtlasFile& f) { f.icons.count = 0xFFFFFFFF; })},
      {"icon record cut by the data offset", patch([](Bytes& b) {
         const uint32_t offset = b[8] | b[9] << 8;
         // The offset drops from 144 to 140 and the same four bytes are removed, so the page data
         // keeps its right length. Only the icon record is short, with 12 of its 16 bytes left.
         set32(b, 8, offset - 4);
         b.erase(b.begin() + offset - 4, b.begin() + offset);
       })},
      {"block past the end", patch([](Bytes& b) { set32(b, b[8] | b[9] << 8, 12); }, v5)},
      {"block length 0xFFFFFFFC",
       patch([](Bytes& b) { set32(b, b[8] | b[9] << 8, 0xFFFFFFFC); }, v5)},
      {"bytes after the last block", patch([](Bytes& b) { b.insert(b.end(), 4, 0); }, v5)},
      {"fewer blocks than pages", patch([](Bytes& b) { set32(b, 12, 2); }, v5)},
  };
  // Both unchanged files must parse first; otherwise the rejections below could come from the base
  // file and prove nothing about the rule each case breaks.
  EXPECT_TRUE(parseUiAtlas(write(AtlasFile{}), 1).has_value());
  EXPECT_TRUE(parseUiAtlas(write(v5), 1).has_value());
  for (const Case& c : cases) EXPECT_FALSE(parseUiAtlas(c.bytes(), 1).has_value()) << c.what;
}

// These are the values before any file is read. Page -1 marks fonts and icons that have no place
// in an atlas, and size 28 and weight 500 come from the type itself, not from the writer's
// defaults of 16 and 400.
TEST(UiAtlas, AnEmptyAtlasHasTheDefaultFontsAndNoIcons) {
  const tarn::ui::UiAtlas empty;
  EXPECT_EQ(empty.font.page, -1);
  EXPECT_EQ(empty.font.size, 28);
  EXPECT_EQ(empty.font.weight, 500);
  EXPECT_EQ(empty.font2.page, -1);
  EXPECT_EQ(empty.icons.firstPage, -1);
  EXPECT_EQ(empty.icons.atlas, 1);
  EXPECT_EQ(empty.icons.cell, 64);
  EXPECT_EQ(empty.icons.range, 0);
  EXPECT_EQ(empty.bytesPerTexel, 2u);
  EXPECT_TRUE(empty.pages.empty());
}

}  // namespace
