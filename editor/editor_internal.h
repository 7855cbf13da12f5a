#pragma once
// Small helpers the editor's source files share.

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>

#include "editor/knob_rows.h"
#include "platform/steady_clock.h"

namespace editor {

// The steady clock's time in nanoseconds, as the editor keeps times.
using formant::platform::steadyNow;

// One 32-bit value from the random device named by `token` ("/dev/urandom"); from the steady
// clock when that device cannot be opened or read. Never throws.
uint32_t systemSeed(const char* token);

// The four arc sliders round the Formant ring, in hit-test order. A value t sits at angle
// start + sweep t (degrees clockwise from 12 o'clock) on kArcRadius. The beside arcs carry their
// depth handles beside their middle, the others just before their start.
struct Arc {
  int row;
  float start, sweep;
  bool beside;
};
inline constexpr std::array<Arc, 4> kArcs{{
    {kFormantShiftRow, -40, 80, true},  // over the top, left to right
    {kFormantMixRow, 234, 72, false},   // the left side upwards
    {kFormantQRow, 126, -72, false},    // the right side upwards
    {kFormantGainRow, 208, -56, true},  // under the bottom, left to right
}};
// The arc of knob row `row`; null for a row that is no arc slider.
inline const Arc* arcOf(int row) {
  for (const Arc& arc : kArcs)
    if (arc.row == row) return &arc;
  return nullptr;
}

// The centre of a knob relative to its card's top-left and whether it is the large knob; only
// the Filter card's rows and the Ceiling row are knobs.
struct KnobPlace {
  float x = 0, y = 0;
  bool large = false;
};
// clang-format off
inline constexpr std::array<KnobPlace, kCeilingRow + 1> kKnobPlaces{{
    {75, 112, true}, {49, 205}, {101, 205}, {}, {}, {}, {}, {}, {},
    {}, {}, {}, {}, {}, {}, {}, {}, {101, 205},
}};
// clang-format on
// Whether knob row `row` is the large knob.
inline bool largeKnob(int row) {
  return row >= 0 && row < int(kKnobPlaces.size()) && kKnobPlaces[size_t(row)].large;
}

// v x 100 as a whole number, rounded half away from zero: how the camera's mouth shape is shown
// and compared. 0 for a value that is not finite.
inline long long hundredths(float v) {
  if (!std::isfinite(v)) return 0;
  return std::llround(std::clamp(double(v) * 100, -1e15, 1e15));
}

}  // namespace editor
