#pragma once
// A small writer of UI atlas files ("MOSAIK") for the tests: a description with sensible defaults
// in, the file's bytes out. Tests break one rule at a time by changing the description or the
// bytes; nothing here checks the rules.

#include <cstdint>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

namespace ui_atlas_test {

struct FontRecord {
  uint32_t firstPage = 0;
  uint32_t cellWidth = 16;
  uint32_t cellHeight = 20;
  uint32_t columns = 16;
  float size = 16, weight = 400, baseline = 14, ascent = 13, descent = 4, range = 0;
  struct Glyph {
    uint32_t code;
    float advance, inkTop, inkBottom;
  };
  std::vector<Glyph> glyphs = {{'A', 10, 3, 14}, {'B', 9, 3, 14}, {0x263A, 15, 2, 16}};
  struct Pair {
    uint32_t left, right;
    float adjustment;
  };
  std::vector<Pair> kerning = {{'A', 'B', -1.5f}};
};

struct IconRecord {
  uint32_t firstPage = 0;
  uint32_t cell = 64;
  uint32_t count = 4;
  float range = 4;
};

struct AtlasFile {
  char version = '4';
  uint32_t pages = 1;
  std::vector<FontRecord> fonts = {FontRecord{}};
  IconRecord icons;
  uint32_t spare = 0;  // metadata bytes left over before the page data
  // Texel channel c (0 distance, 1 coverage; RGBA for version 3) of (x, y) on a page.
  std::function<uint8_t(uint32_t page, uint32_t x, uint32_t y, int c)> texel =
      [](uint32_t, uint32_t, uint32_t, int c) { return uint8_t(c == 0 ? 128 : 255); };
  std::vector<std::vector<uint8_t>> blocks;  // version 5: one picture per page
};

inline void put32(std::vector<uint8_t>& out, uint32_t v) {
  for (int i = 0; i < 4; ++i) out.push_back(uint8_t(v >> (8 * i)));
}
inline void putFloat(std::vector<uint8_t>& out, float f) {
  uint32_t bits;
  std::memcpy(&bits, &f, 4);
  put32(out, bits);
}
inline void set32(std::vector<uint8_t>& bytes, size_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i) bytes[at + i] = uint8_t(v >> (8 * i));
}

// The bytes of the metadata region: font records, then the icon record.
inline std::vector<uint8_t> metadata(const AtlasFile& file) {
  std::vector<uint8_t> out;
  for (const FontRecord& f : file.fonts) {
    for (uint32_t v : {f.firstPage, f.cellWidth, f.cellHeight, f.columns}) put32(out, v);
    for (float v : {f.size, f.weight, f.baseline, f.ascent, f.descent, f.range}) putFloat(out, v);
    put32(out, uint32_t(f.glyphs.size()));
    for (const auto& g : f.glyphs) {
      put32(out, g.code);
      putFloat(out, g.advance);
      putFloat(out, g.inkTop);
      putFloat(out, g.inkBottom);
    }
    put32(out, uint32_t(f.kerning.size()));
    for (const auto& k : f.kerning) {
      put32(out, k.left);
      put32(out, k.right);
      putFloat(out, k.adjustment);
    }
  }
  put32(out, file.icons.firstPage);
  put32(out, file.icons.cell);
  put32(out, file.icons.count);
  putFloat(out, file.icons.range);
  return out;
}

inline std::vector<uint8_t> write(const AtlasFile& file) {
  std::vector<uint8_t> meta = metadata(file);
  meta.resize(meta.size() + file.spare, 0);
  while (meta.size() % 4 != 0) meta.push_back(0);
  std::vector<uint8_t> out = {'M', 'O', 'S', 'A', 'I', 'K', uint8_t(file.version), 0};
  put32(out, uint32_t(20 + meta.size()));
  put32(out, file.pages);
  put32(out, uint32_t(file.fonts.size()));
  out.insert(out.end(), meta.begin(), meta.end());
  if (file.version == '5') {
    for (const std::vector<uint8_t>& block : file.blocks) {
      put32(out, uint32_t(block.size()));
      out.insert(out.end(), block.begin(), block.end());
      while (out.size() % 4 != 0) out.push_back(0);
    }
    return out;
  }
  for (uint32_t page = 0; page < file.pages; ++page) {
    if (file.version == '3') {
      for (uint32_t y = 0; y < 256; ++y)
        for (uint32_t x = 0; x < 256; ++x)
          for (int c = 0; c < 4; ++c) out.push_back(file.texel(page, x, y, c));
    } else {
      for (int plane = 0; plane < 2; ++plane)
        for (uint32_t y = 0; y < 256; ++y)
          for (uint32_t x = 0; x < 256; ++x) out.push_back(file.texel(page, x, y, plane));
    }
  }
  return out;
}

}  // namespace ui_atlas_test
