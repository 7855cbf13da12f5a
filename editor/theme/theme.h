#pragma once
// editor/theme/: the theme engine. theme.h (this file) reads theme texts and keeps the built-in
// themes and the live preview's watch; keys.h holds the colour and number keys a theme sets and
// their current values; layout.h the layout numbers derived from them; watch.cpp the preview's
// file watch; themes/ the built-in theme texts, embedded at build time. It may use the engine's
// number helpers, Tarn's UI types and editor.h (the editor's theme members are defined here); it
// draws nothing and knows nothing of the GPU.
//
// The theme engine's parts outside editor::Editor: the table of built-in themes, the readers of the
// theme text format, and the live preview's per-editor file watch. Applying texts, choosing a
// built-in theme and the process-wide switches are static members of editor::Editor (editor.h).
//
// A theme text is "name: value" lines in a one-level subset of YAML:
//
//   # a comment
//   kCard: hsla(282, 65.5, 10.4)          colours: hsl()/hsla(), or "#rrggbb" / '#rrggbbaa' quoted
//   kMargin: 16                           numbers: '.' as the decimal point in every locale
//   kSpectrumInput: hsl(194.7, 79.2, 17.1), hsl(...), ...   ramps: exactly nine stops
//
// The base text (Nebula, editor/theme/themes/nebula.yaml) sets all 160 keys; each other built-in
// theme's own text (editor/theme/themes/themes/<name>.yaml) is applied over it and sets only some.

#include <array>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>

#include "editor/theme/keys.h"
#include "editor/theme/layout.h"
#include "tarn/ui/types.h"

namespace formant {
// The built-in theme texts, embedded from editor/theme/themes/ (constant-initialised, so usable
// from any static initialiser; the bytes are not terminated).
extern const std::span<const std::uint8_t> kThemeText;  // the base text, Nebula
extern const std::span<const std::uint8_t> kThemeAurora;
extern const std::span<const std::uint8_t> kThemeComet;
extern const std::span<const std::uint8_t> kThemeNova;
extern const std::span<const std::uint8_t> kThemeEclipse;
extern const std::span<const std::uint8_t> kThemeUmbra;
}  // namespace formant

namespace editor {

// One built-in theme: its name and its own text, applied over the base text.
struct BuiltInTheme {
  const char* name;
  const std::span<const std::uint8_t>* text;  // null for Nebula, which is the base text itself
  std::string_view ownText() const;
};
inline constexpr int kBuiltInThemeCount = 6;
// Nebula, Aurora, Comet, Nova, Eclipse, Umbra: the settings menu's themes in table order.
extern const std::array<BuiltInTheme, kBuiltInThemeCount> kBuiltInThemes;
std::string_view baseThemeText();

// The colours of one theme's chip in the settings menu: its card, and the two ends of its gradient.
struct ThemeSwatch {
  tarn::ui::Color card{1, 1, 1, 1};
  tarn::ui::Color from{1, 1, 1, 1};
  tarn::ui::Color to{1, 1, 1, 1};
};

// The readers of the text format. Pure; nothing is written on failure.
namespace themetext {

// A value as YAML reads a scalar here: quoted with ' or " (taken literally up to the same quote;
// then only blanks and an optional '#' comment), a comment alone (empty), or plain text up to a '#'
// after a blank, trimmed. False for a missing closing quote or anything else after it.
bool readScalar(std::string_view value, std::string& out);
// The same without a copy: the scalar is always a piece of the value, as there are no escapes.
bool scalarOf(std::string_view value, std::string_view& out);
// "#rrggbb", "#rrggbbaa", or hsl()/hsla() of three or four finite decimal numbers (hue in degrees,
// saturation and lightness in percent, alpha 0 to 1) separated by commas or blanks.
bool readColor(std::string_view text, tarn::ui::Color& out);
// The whole text is one finite decimal number ('.' as the point whatever the locale).
bool readNumber(std::string_view text, float& out);
// Exactly nine items hsl(h, s, l) or hsla(h, s, l) (no alpha), between commas or blanks.
bool readRamp(std::string_view text, ColourRamp& out);
// The colour on the first line that begins with `key` and ':', when it reads; else `out` stays.
void colourIn(std::string_view text, std::string_view key, tarn::ui::Color& out);

}  // namespace themetext

// The live preview of one editor: a theme file (the variable QUENZ_THEME names it) and the current
// built-in theme's own file in the folder "themes" beside it, looked at every 250 ms. When either
// was written since the last look, both are applied again, the theme file taking the base text's
// place, and what the engine reports is printed on standard error as "Quenz theme, <path>:
// <message>"
// ("has no line" messages of the own file left out: it sets only some keys). A missing theme file
// applies nothing. Only regular files of at most 1 MiB are read; anything else is reported in one
// line and nothing is applied, so a FIFO or a device cannot hang the host's main thread.
// [main-thread]
class ThemeWatch {
 public:
  static constexpr long long kInterval = 250'000'000;  // ns between looks
  static constexpr std::uintmax_t kMaxFileSize = 1 << 20;

  ThemeWatch() = default;  // idle
  // Watches `path`; an empty path stays idle for ever.
  explicit ThemeWatch(std::string path) : path_(std::move(path)) {}
  // The watch QUENZ_THEME asks for: idle when it is unset or empty.
  static ThemeWatch fromEnvironment();

  // Looks at the files when `now` (steady-clock ns) has reached the next look; true when it applied
  // them (the editor then lays itself out and repaints).
  bool follow(long long now);
  // Another built-in theme was chosen: look and apply at the next call, over the new theme.
  void forget();

  const std::string& path() const { return path_; }

 private:
  std::string path_;
  std::filesystem::file_time_type themeTime_{};  // the theme file's write time as last seen
  std::filesystem::file_time_type ownTime_{};    // the own file's; 0 when there was none
  long long nextLook_ = 0;                       // steady-clock ns
};

}  // namespace editor
