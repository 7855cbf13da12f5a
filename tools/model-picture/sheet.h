#pragma once
// Sheets of the editor's model picture, drawn by the model layer on the first GPU Dawn finds
// (lavapipe on a machine without one): for one theme, the picture in each vowel A, E, I, O, U side
// by side over the theme's card colour, each with six knob faces (-135, 0 and 135 degrees, unlit
// in the second row, lit in the third) and both names. `quenz-model-picture` and
// `quenz-shot --model-picture` write them as PNGs.
//
// [main-thread]: the caller's thread makes the device and sets the editor's theme.

#include <cstdint>
#include <string>
#include <vector>

namespace modelpicture {

inline constexpr float kDefaultScale = 2;  // pixels per point of the sheets

struct Sheet {
  int theme = 0;  // the editor's theme index
  uint32_t width = 0, height = 0;
  std::vector<uint8_t> rgba;  // 8-bit sRGB RGBA, opaque, rows top first
};

// One sheet per theme at `scale` (0 to 4, exclusive of 0). Every wait is bounded; empty with a
// message in `error` when there is no device, the models are not ready or a read-back fails.
std::vector<Sheet> draw(const std::vector<int>& themes, float scale, std::string& error);

// The theme's name in lower case, as the sheets' file names use it ("model-picture-nebula.png").
std::string fileName(int theme);

}  // namespace modelpicture
