#pragma once
// The editor's fonts, embedded in the program (files and licences in assets/fonts/):
//
//   std::span<const uint8_t> title = formant::kTitleFont;  // hand to HarfBuzz or FreeType as is
//
// The spans are constant-initialised, so they are usable from any static initialiser.
// [thread-safe]: read-only bytes.

#include <cstdint>
#include <span>

namespace formant {

extern const std::span<const std::uint8_t> kUiFont;     // DejaVu Sans (TrueType)
extern const std::span<const std::uint8_t> kTitleFont;  // Quicksand Bold (TrueType)
extern const std::span<const std::uint8_t> kLogoFont;   // League Spartan Bold (OpenType, CFF)

}  // namespace formant
