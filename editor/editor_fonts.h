#pragma once
// The editor's three process-wide fonts (the UI font, the title font and the logo font), which
// every editor of the process copies. The first editor that finds the UI font missing loads all
// three into one glyph atlas of their own; Editor::releaseFont frees them.
//
// The files come from the program's embedded fonts (assets/fonts.h); tests hand in others.
// [main-thread]: read and written without a lock, only while editors are made and destroyed.

#include <cstdint>
#include <optional>
#include <span>

#include "tarn/ui/font.h"

namespace editor::fonts {

// The three font files, TrueType or OpenType.
struct Files {
  std::span<const std::uint8_t> ui, title, logo;
};

inline constexpr float kSize = 40;     // pixels the fonts' metrics and glyphs are made at
inline constexpr float kRange = 6;     // the glyphs' distance range, pixels
inline constexpr int kAtlasPages = 8;  // the fonts' own atlas, not the toolkit's shared one

// The embedded files.
Files embedded();
// The files the next loading reads; the embedded ones until changed.
void useFiles(const Files& files);

// When the UI font is not loaded: loads all three from the files into a new atlas of kAtlasPages
// pages, printing "Quenz: no editor font: <error>" (or title, or logo) on standard error for each
// that fails. Nothing while the UI font is loaded, even when another one failed.
void load();
// Frees the three (and with the last copy their atlas); nothing for those not loaded.
void release();

const std::optional<tarn::ui::BitmapFont>& ui();
const std::optional<tarn::ui::BitmapFont>& title();
const std::optional<tarn::ui::BitmapFont>& logo();

}  // namespace editor::fonts
