#pragma once
// The robot display's LED table and the night sky's star lists: process-wide tables built on
// first use and kept until what they were built for changes. The motion code reads them to know
// how the robot's columns quantise and which stars twinkle; the painters draw them.
//
//   const RobotLeds& leds = robotLeds(displayScreen);  // rebuilt only for another screen
//   for (const Star& star : backgroundStars()) ...     // rebuilt when an avoided rect moves
//   for (const Star& star : marginStars(-1, 0)) ...    // the tile left of the design
//
// [main-thread]: shared by every editor of the process without locks; a span or reference handed
// out stays valid until the next call that rebuilds its table.

#include <array>
#include <cstdint>
#include <span>
#include <vector>

#include "tarn/ui/types.h"

namespace editor {

// ---- The robot display ------------------------------------------------------------------------

// A twinkling LED beside the robot's face.
struct Sparkle {
  tarn::ui::Point position;  // design pixels
  bool cross = false;        // also lights its four neighbours
  double period = 0;         // s
  double phase = 0;          // 0..1 of the period
  bool pink = false;
};

// The LED matrix of a screen. Face coordinates: LED (c, k), column c and row k counted from the
// middle (k upward), lies at (cx + (c + 0.5) pitch, cy - (k + 0.5 + 0.5465122) pitch).
struct RobotLeds {
  tarn::ui::Rect rect;                               // the screen it was built for
  float pitch = 0;                                   // design pixels between neighbours; 0: no LEDs
  float radius = 0;                                  // an LED's radius
  std::vector<tarn::ui::Point> leds;                 // row by row from the lowest, left to right
  std::array<std::vector<tarn::ui::Point>, 3> eyes;  // open, closing, closed (squash 1, 2.6, 7)
  std::vector<float> rows;                           // y of every row, from the lowest upward
  int baseRow = 0;                          // index in rows of the row nearest the screen's middle
  int maxLevel = 0;                         // rows a spectrum column grows each way from baseRow
  std::vector<std::vector<float>> columns;  // the spectrum columns' x positions
  bool wide = false;  // the columns stand beside the face instead of across it
  std::vector<Sparkle> sparkles;
};
// Most LEDs a table holds; a screen that would take more (a flat screen whose height decides a
// tiny pitch) gets none.
inline constexpr int kMaxRobotLeds = 65536;
// The table for `screen`: built again when the screen differs from the last one's.
const RobotLeds& robotLeds(tarn::ui::Rect screen);

// The robot's random stream (Mulberry32): each draw moves the state by 0x6D2B79F5 and mixes it.
struct Mulberry32 {
  uint32_t state = 0;
  uint32_t next();                                         // the mixed 32-bit value
  double unit() { return double(next()) / 4294967296.0; }  // [0, 1)
};

// ---- The night sky ----------------------------------------------------------------------------

// One star of the night sky behind the cards.
struct Star {
  tarn::ui::Point position;  // design units; a margin tile's in the canvas extended by whole tiles
  int size = 1;              // 1, 2 or 3: the dot's nominal diameter
  float brightness = 0.3f;   // 0.3 .. 0.9
  int tint = 0;              // 0 white, 1 kNameViolet, 2 kNamePink
  bool twinkles = false;
  double period = 4.5;  // s, of the twinkle
  double phase = 0;     // s, the twinkle's offset
};

// How a twinkle step (1 to 3) changes a star: its brightness multiplied (or set), its size
// multiplied, and the share of the period at which the step ends.
struct TwinkleStep {
  float brightness;
  float size;
  double ends;
  bool sets;
};
inline constexpr std::array<TwinkleStep, 3> kTwinkleSteps{TwinkleStep{0.35f, 0.75f, 0.76, false},
                                                          TwinkleStep{1.0f, 1.45f, 0.84, true},
                                                          TwinkleStep{0.55f, 0.85f, 0.92, false}};

// The design canvas's stars (at most 55), and those of the design-sized tile (tx, ty) beside it.
std::span<const Star> backgroundStars();
std::span<const Star> marginStars(int tx, int ty);
// Counts the rebuilds of the background list; the margin tiles are made again after each.
int starRevision();

// The sky's generator (MINSTD): x <- x 16807 mod 2^31 - 1.
struct Minstd {
  uint32_t x = 1;
  uint32_t next() {
    x = uint32_t(uint64_t(x) * 16807 % 2147483647);
    return x;
  }
  double unit() { return double(next()) / 2147483647.0; }
};

// The star lists as built from what they keep clear of, for the lists above and for tests.
namespace sky {
// The rects the background stars keep clear of, from the theme and fonts in use.
std::vector<tarn::ui::Rect> avoidRects();
// The share of the design's inner area (3.5 in from its edges) outside every avoided rect, from a
// 96 x 96 grid of cell centres.
float skyFraction(std::span<const tarn::ui::Rect> avoid);
// The background list for those rects: a best-candidate scatter seeded with 42.
std::vector<Star> background(std::span<const tarn::ui::Rect> avoid);
// Tile (tx, ty)'s stars for a sky fraction: as many as 55 over the free share of the design.
// `nearest` picks how the nearest star is found: through a grid of the tile's stars, or by
// looking at every star placed so far (the same result, far slower at thousands of stars).
enum class Nearest { Grid, Scan };
std::vector<Star> tile(int tx, int ty, float skyFraction, Nearest nearest = Nearest::Grid);
// The tile's generator seed.
uint32_t tileSeed(int tx, int ty);
}  // namespace sky

}  // namespace editor
