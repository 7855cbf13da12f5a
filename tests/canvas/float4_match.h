/*
 * Puts rectangles and colours into one four-float form with f4, so that near4 can compare them
 * component by component and report both records at the first mismatch.
 */
#pragma once
// Comparison of the canvas's four-float records in tests, with a message naming what differed.

#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "tarn/ui/canvas.h"

namespace canvas_test {

inline testing::AssertionResult near4(const tarn::ui::Float4& got, const tarn::ui::Float4& want,
                                      float tolerance = 1e-4f) {
  const float g[4] = {got.x, got.y, got.z, got.w}, w[4] = {want.x, want.y, want.z, want.w};
  for (int i = 0; i < 4; ++i) {
    // The allowance is relative above 1 and absolute below: a wanted 200 may be off by 0.02. NaN
    // on either side fails, since the comparison is then false.
    if (std::fabs(g[i] - w[i]) <= tolerance * std::max(1.0f, std::fabs(w[i]))) continue;
    return testing::AssertionFailure()
           << "got (" << g[0] << ", " << g[1] << ", " << g[2] << ", " << g[3] << "), want (" << w[0]
           << ", " << w[1] << ", " << w[2] << ", " << w[3] << ")";
  }
  return testing::AssertionSuccess();
}

inline tarn::ui::Float4 f4(tarn::ui::Rect r) { return {r.x, r.y, r.width, r.height}; }
inline tarn::ui::Float4 f4(tarn::ui::Color c) { return {c.red, c.green, c.blue, c.alpha}; }

}  // namespace canvas_test
