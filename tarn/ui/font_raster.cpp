#include "tarn/ui/font_raster.h"

#include <algorithm>
#include <cmath>

namespace tarn::ui::detail {

Raster::Raster(int w, int h)
    : width(std::max(w, 0)),
      height(std::max(h, 0)),
      cells(size_t(width) * size_t(height) + 2, 0.0f) {}

// Each row the edge crosses gets the signed area between the edge and the row's right end,
// spread over the cells the edge passes through: a cell's value is the change of winding area
// from the cell before it, so a running sum along the rows gives the covered fraction. The area
// an edge leaves right of its last cell lands on the next cell, which for the last column is the
// first cell of the next row; the running sum runs on across rows and carries it over.
void Raster::line(float x0, float y0, float x1, float y1) {
  if (y0 == y1 || !std::isfinite(x0 + y0 + x1 + y1)) return;
  const float dir = y0 < y1 ? 1.0f : -1.0f;
  const float xa = y0 < y1 ? x0 : x1, ya = y0 < y1 ? y0 : y1;
  const float xb = y0 < y1 ? x1 : x0, yb = y0 < y1 ? y1 : y0;
  const float dxdy = (xb - xa) / (yb - ya);
  if (!std::isfinite(dxdy)) return;  // rises by almost nothing: no area to add
  float x = xa + dxdy * (std::max(ya, 0.0f) - ya);

  // Row bounds as floats first, so that far-off edges never reach an int conversion.
  const float first = std::max(std::trunc(ya), 0.0f);
  const float last = std::min(float(height), std::ceil(yb));
  const float w = float(width);
  for (int y = int(first); y < int(last); ++y) {
    const float dy = std::min(float(y + 1), yb) - std::max(float(y), ya);
    const float xn = x + dxdy * dy;
    const float d = dy * dir;
    const float lx0 = std::clamp(std::min(x, xn), 0.0f, w);
    const float lx1 = std::clamp(std::max(x, xn), 0.0f, w);
    const int i0 = int(std::floor(lx0));
    const int i1 = int(std::ceil(lx1));
    float* row = cells.data() + size_t(y) * size_t(width);
    if (i1 <= i0 + 1) {
      const float m = (lx0 + lx1) / 2 - float(i0);
      row[i0] += d * (1 - m);
      row[i0 + 1] += d * m;
    } else {
      const float k = 1 / (lx1 - lx0);
      const float f0 = lx0 - float(i0);
      const float a0 = k * (1 - f0) * (1 - f0) / 2;
      const float f1 = lx1 - float(i1) + 1;
      const float am = k * f1 * f1 / 2;
      row[i0] += d * a0;
      if (i1 == i0 + 2) {
        row[i0 + 1] += d * (1 - a0 - am);
      } else {
        const float a1 = k * (1.5f - f0);
        row[i0 + 1] += d * (a1 - a0);
        for (int i = i0 + 2; i <= i1 - 2; ++i) row[i] += d * k;
        const float a2 = a1 + float(i1 - i0 - 3) * k;
        row[i1 - 1] += d * (1 - a2 - am);
      }
      row[i1] += d * am;
    }
    x = xn;
  }
}

void Raster::coverage(std::vector<float>& out) const {
  const size_t n = size_t(width) * size_t(height);
  out.resize(n);
  float sum = 0;
  for (size_t i = 0; i < n; ++i) {
    sum += cells[i];
    // Rounded to the nearest of 256 levels, halves up (the value is never negative).
    const float level = std::min(std::fabs(sum), 1.0f) * 255.0f;
    float whole = float(int(level));
    if (level - whole >= 0.5f) whole += 1;
    out[i] = whole / 255.0f;
  }
}

// A line of seeds of at most a quarter and kFar elsewhere: a cell's nearest seed on either side
// wins, since one a step further adds at least 1 to the squared distance and saves at most a
// quarter. Two scans, no envelope.
void Distances::nearestSeeds(const double* f, double* out, int n) {
  int seed = -1;
  for (int q = 0; q < n; ++q) {
    if (f[q] < kFar) seed = q;
    const double d = double(q - seed);
    out[q] = seed >= 0 ? d * d + f[seed] : f[q];
  }
  seed = -1;
  for (int q = n - 1; q >= 0; --q) {
    if (f[q] < kFar) seed = q;
    if (seed < 0) continue;
    const double d = double(seed - q);
    out[q] = std::min(out[q], d * d + f[seed]);
  }
}

// One line of the transform: the lower envelope of the parabolas (q - v)² + f(v), then its value
// at every q. `out` may be `f`: the envelope keeps the f(v) it needs.
void Distances::line(const double* f, double* out, int n) {
  // A constant line (one value everywhere, as every line far from the ink is) is its own
  // transform: each cell's nearest parabola is its own.
  bool constant = true;
  for (int q = 1; q < n && constant; ++q) constant = f[q] == f[0];
  if (constant) {
    if (out != f) std::copy(f, f + n, out);
    return;
  }
  int* v = parabolas.data();
  double* z = bounds.data();
  double* h = heights.data();  // f(v) + v² of the envelope's parabolas
  double* fv = values.data();  // f(v)
  int k = 0;
  v[0] = 0;
  h[0] = f[0];
  fv[0] = f[0];
  z[0] = -1e30;
  z[1] = 1e30;
  for (int q = 1; q < n; ++q) {
    const double fq = f[q] + double(q) * double(q);
    double s;
    for (;;) {
      s = (fq - h[k]) / (2.0 * (q - v[k]));
      if (s > z[k] || k == 0) break;
      --k;
    }
    ++k;
    v[k] = q;
    h[k] = fq;
    fv[k] = f[q];
    z[k] = s;
    z[k + 1] = 1e30;
  }
  k = 0;
  for (int q = 0; q < n; ++q) {
    while (z[k + 1] < q) ++k;
    const double d = double(q - v[k]);
    out[q] = d * d + fv[k];
  }
}

void Distances::transform(std::vector<double>& grid, int width, int height) {
  if (width <= 0 || height <= 0 || grid.size() < size_t(width) * size_t(height)) return;
  const size_t longest = size_t(std::max(width, height));
  if (input.size() < longest) {
    input.resize(longest);
    bounds.resize(longest + 1);
    parabolas.resize(longest);
    heights.resize(longest);
    values.resize(longest);
  }
  double* g = grid.data();
  for (int y = 0; y < height; ++y) {
    double* row = g + size_t(y) * size_t(width);
    bool constant = true, seeds = true, anySeed = false;
    for (int x = 0; x < width; ++x) {
      constant &= row[x] == row[0];
      seeds &= row[x] <= kSeedMost || row[x] == kFar;
      anySeed |= row[x] <= kSeedMost;
    }
    if (constant) continue;
    if (seeds && anySeed) {
      std::copy(row, row + width, input.data());
      nearestSeeds(input.data(), row, width);
    } else {
      line(row, row, width);
    }
  }
  // Columns a block at a time, gathered row by row, so each row's cache line is read once.
  constexpr int kBlock = 8;
  columns.resize(size_t(kBlock) * size_t(height));
  for (int x0 = 0; x0 < width; x0 += kBlock) {
    const int count = std::min(kBlock, width - x0);
    for (int y = 0; y < height; ++y) {
      const double* row = g + size_t(y) * size_t(width) + size_t(x0);
      for (int i = 0; i < count; ++i) columns[size_t(i) * size_t(height) + size_t(y)] = row[i];
    }
    for (int i = 0; i < count; ++i) {
      double* column = columns.data() + size_t(i) * size_t(height);
      line(column, column, height);
    }
    for (int y = 0; y < height; ++y) {
      double* row = g + size_t(y) * size_t(width) + size_t(x0);
      for (int i = 0; i < count; ++i) row[i] = columns[size_t(i) * size_t(height) + size_t(y)];
    }
  }
}

}  // namespace tarn::ui::detail
