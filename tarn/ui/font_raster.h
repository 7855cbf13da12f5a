#pragma once
// The glyph rasteriser's two steps, behind the font source: non-zero-winding coverage of straight
// edges by signed-area accumulation, and the exact squared Euclidean distance transform
// (Felzenszwalb and Huttenlocher's lower envelope of parabolas). Internal to tarn_ui; the header
// exists so that the tests can check them against brute force.
//
//   detail::Raster raster(4 * w, 4 * h);      // subsamples, four per pixel each way
//   raster.line(x0, y0, x1, y1);              // every edge of every contour, closed
//   raster.coverage(cells);                   // 0..1 per subsample, 256 levels
//   detail::Distances edt;
//   edt.transform(seeds, 4 * w, 4 * h);       // seeds: 0 on the set, 1e20 elsewhere
//
// [thread-safe] per object: no shared state.

#include <vector>

namespace tarn::ui::detail {

struct Raster {
  Raster(int width, int height);

  // Accumulates one straight edge, in subsamples (y down); edges outside the raster clip to it.
  void line(float x0, float y0, float x1, float y1);
  // The first width x height cells' coverage, rows top to bottom: the running sum of the
  // accumulated areas, carried across rows, magnitude clamped to 1, rounded to 1/255.
  void coverage(std::vector<float>& out) const;

  int width = 0;  // subsamples
  int height = 0;
  std::vector<float> cells;  // width·height + 2: the spare two take the last row's spill
};

struct Distances {
  static constexpr double kFar = 1e20;       // a cell far from everything
  static constexpr double kSeedMost = 0.25;  // seeds of a glyph's raster are at most this

  // The squared Euclidean distance transform of a width x height grid (row-major), in place:
  // each value becomes min over all cells q of (|p - q|² + value(q)).
  void transform(std::vector<double>& grid, int width, int height);

 private:
  void line(const double* f, double* out, int n);
  void nearestSeeds(const double* f, double* out, int n);

  std::vector<double> input;    // a copy of one row
  std::vector<double> columns;  // a block of columns, each contiguous
  std::vector<double> bounds;   // envelope boundaries, one longer
  std::vector<int> parabolas;   // envelope's parabola positions
  std::vector<double> heights;  // their f(v) + v²
  std::vector<double> values;   // their f(v)
};

}  // namespace tarn::ui::detail
