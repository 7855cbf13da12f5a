#pragma once
// The Repeat strip's slot walker, shared by the strip's painter and its drag: the grid cells of
// one slot length that a span of beats overlaps. [main-thread]

#include <cmath>

namespace editor::strip {

// Calls visit(g) for every cell [g, g + s) with g = shift + k s (k whole) that overlaps
// [from, to), in order. Nothing for an empty span, a slot length that is not positive and
// finite, or more than `limit` cells.
template <typename F>
void forStripSections(double from, double to, double shift, double s, F&& visit,
                      double limit = 4096) {
  if (!(s > 0) || !std::isfinite(s) || !std::isfinite(from) || !std::isfinite(to) ||
      !std::isfinite(shift) || !(to > from))
    return;
  const double first = std::floor((from - shift) / s);
  const double last = std::ceil((to - shift) / s);  // one past the last cell
  if (!(last - first <= limit)) return;
  for (double k = first; k < last; ++k) {
    const double g = shift + k * s;
    if (g + s > from && g < to) visit(g);
  }
}

// a mod b by floor: 0 <= result < b for b > 0.
inline double floorMod(double a, double b) { return a - b * std::floor(a / b); }

}  // namespace editor::strip
