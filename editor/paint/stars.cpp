// The night sky behind the design and beside it: the background stars placed once per layout by a
// best-candidate scatter clear of the cards and header pieces, the margin tiles made as the view
// first shows them, and their drawing.
//
// [SECTION] index
// - sky: the avoided rects, the sky fraction, the background scatter, the tiles and their
//   nearest-star grid.
// - the process-wide lists: backgroundStars, marginStars, starRevision.
// - Editor::drawStars.
#include <algorithm>
#include <cmath>
#include <limits>
#include <map>
#include <utility>

#include "editor/editor.h"
#include "editor/editor_fonts.h"
#include "editor/paint/paint.h"
#include "editor/paint/robot_and_stars.h"
#include "editor/theme/layout.h"
#include "tarn/ui/canvas.h"
#include "tarn/ui/text.h"

namespace editor {

namespace {

using tarn::ui::Point;
using tarn::ui::Rect;

constexpr int kBackgroundStars = 55;
constexpr float kEdge = 3.5f;  // stars keep this far inside the design and outside avoided rects
constexpr double kInfinity = std::numeric_limits<double>::infinity();

bool avoided(std::span<const Rect> avoid, float x, float y) {
  for (const Rect& r : avoid)
    if (x > r.x - kEdge && x < r.x + r.width + kEdge && y > r.y - kEdge &&
        y < r.y + r.height + kEdge)
      return true;
  return false;
}

double distance2(Point a, Point b) {
  const double dx = double(a.x) - b.x, dy = double(a.y) - b.y;
  return dx * dx + dy * dy;
}

// The four draws after a star's place, and what its number in its list decides.
void finishStar(Star& star, int i, Minstd& random) {
  star.size = int(std::floor(random.unit() * 3)) + 1;
  star.brightness = float(0.3 + 0.6 * random.unit());
  star.phase = 12 * random.unit();
  star.period = 4.5 + 4 * random.unit();
  star.tint = i % 7 == 0 ? 2 : i % 5 == 0 ? 1 : 0;
  star.twinkles = i % 4 == 0;
}

void fillAvoidRects(std::vector<Rect>& out) {
  out.clear();
  out.push_back(displayBezel);
  out.push_back(filterCard);
  out.push_back(formantCard);
  out.push_back(outputCard);
  out.push_back(repeatCard);
  out.push_back(modulationCard);
  out.push_back({kMargin, kDesignHeight - kMargin - 116, kDesignWidth - 2 * kMargin, 116});
  float name = 60;
  if (const auto& font = fonts::title()) {
    tarn::ui::TextStyle style;
    style.size = titleTextSize;
    style.spacing = titleTextSize * kTitleSpacing;
    name = tarn::ui::measureText("quenz", *font, style);
  }
  const float w = std::max(nameLetters(kNameHeight), name);
  out.push_back({kTitleX - 8, kHeaderMiddle - 19, w + 16, 38});
  out.push_back({263, 17, 180, 26});  // the preset bar
  out.push_back({231, 17, 26, 26});   // the buttons beside it
  out.push_back({449, 17, 26, 26});
  const auto& ui = fonts::ui();
  const float bypass = ui ? tarn::ui::measureText("Bypass", *ui, headerTextSize) : 56;
  const float undo = std::round((1077 - bypass) / 2);
  out.push_back({undo, 17, 26, 26});
  out.push_back({undo + 30, 17, 26, 26});
  out.push_back({602, 18, 78, 24});   // Bypass
  out.push_back({690, 814, 16, 16});  // the resize grip
}

// The stars placed so far in a tile, bucketed in square cells so that the nearest to a point is
// found by looking at the cells around it, ring by ring, until no farther cell can hold a nearer
// one.
class NearestGrid {
 public:
  NearestGrid(Point origin, float width, float height, int expected) : origin_(origin) {
    cell_ = std::max(8.0, std::sqrt(double(width) * height / std::max(expected, 1)));
    cols_ = std::max(1, int(std::ceil(width / cell_)));
    rows_ = std::max(1, int(std::ceil(height / cell_)));
    heads_.assign(size_t(cols_) * size_t(rows_), -1);
    next_.reserve(size_t(std::max(expected, 0)));
    points_.reserve(size_t(std::max(expected, 0)));
  }

  void add(Point p) {
    const int cell = cellOf(p);
    next_.push_back(heads_[size_t(cell)]);
    heads_[size_t(cell)] = int(points_.size());
    points_.push_back(p);
  }

  // The squared distance to the nearest star; infinity while there is none.
  double nearest2(Point p) const {
    if (points_.empty()) return kInfinity;
    const int cx = column(p.x), cy = row(p.y);
    double best = kInfinity;
    const int reach = std::max(cols_, rows_);
    for (int ring = 0; ring <= reach; ++ring) {
      for (int y = cy - ring; y <= cy + ring; ++y) {
        if (y < 0 || y >= rows_) continue;
        const bool edge = y == cy - ring || y == cy + ring;
        for (int x = cx - ring; x <= cx + ring; x += edge ? 1 : 2 * std::max(ring, 1)) {
          if (x < 0 || x >= cols_) continue;
          for (int i = heads_[size_t(y) * size_t(cols_) + size_t(x)]; i >= 0; i = next_[size_t(i)])
            best = std::min(best, distance2(p, points_[size_t(i)]));
        }
      }
      // Every star outside this ring's block lies at least `ring` whole cells away.
      const double clear = double(ring) * cell_;
      if (best <= clear * clear) break;
    }
    return best;
  }

 private:
  int column(float x) const {
    return std::clamp(int(std::floor((double(x) - origin_.x) / cell_)), 0, cols_ - 1);
  }
  int row(float y) const {
    return std::clamp(int(std::floor((double(y) - origin_.y) / cell_)), 0, rows_ - 1);
  }
  int cellOf(Point p) const { return row(p.y) * cols_ + column(p.x); }

  Point origin_;
  double cell_ = 8;
  int cols_ = 1, rows_ = 1;
  std::vector<int> heads_, next_;
  std::vector<Point> points_;
};

// ---- The process-wide lists ---------------------------------------------------------------------

struct Sky {
  std::vector<Rect> avoid;  // what the list was built for
  bool built = false;
  std::vector<Star> stars;
  float fraction = 0;
  int revision = 0;
  std::vector<Rect> scratch;  // the rects in use now
  std::map<std::pair<int, int>, std::vector<Star>> tiles;
  int tilesRevision = 0;
};

Sky& theSky() {
  static Sky sky;
  return sky;
}

// Builds the background list again when an avoided rect moved.
Sky& currentSky() {
  Sky& sky = theSky();
  fillAvoidRects(sky.scratch);
  if (!sky.built || sky.scratch != sky.avoid) {
    sky.avoid = sky.scratch;
    sky.built = true;
    sky.fraction = sky::skyFraction(sky.avoid);
    sky.stars = sky::background(sky.avoid);
    ++sky.revision;
  }
  return sky;
}

}  // namespace

// ---- sky ----------------------------------------------------------------------------------------

std::vector<Rect> sky::avoidRects() {
  std::vector<Rect> rects;
  fillAvoidRects(rects);
  return rects;
}

float sky::skyFraction(std::span<const Rect> avoid) {
  int free = 0;
  for (int i = 0; i < 96; ++i) {
    const float x = (float(i) + 0.5f) * kDesignWidth / 96;
    for (int j = 0; j < 96; ++j) {
      const float y = (float(j) + 0.5f) * kDesignHeight / 96;
      if (x >= kEdge && x <= kDesignWidth - kEdge && y >= kEdge && y <= kDesignHeight - kEdge &&
          !avoided(avoid, x, y))
        ++free;
    }
  }
  return float(free) / 9216;
}

std::vector<Star> sky::background(std::span<const Rect> avoid) {
  std::vector<Star> stars;
  Minstd random{42};
  for (int i = 0; i < kBackgroundStars; ++i) {
    int valid = 0;
    double farthest = -1;
    Point chosen;
    for (int tries = 0; tries < 4000 && valid < 24; ++tries) {
      const Point p{float(random.unit() * kDesignWidth), float(random.unit() * kDesignHeight)};
      if (p.x < kEdge || p.y < kEdge || p.x > kDesignWidth - kEdge || p.y > kDesignHeight - kEdge ||
          avoided(avoid, p.x, p.y))
        continue;
      ++valid;
      double nearest = kInfinity;
      for (const Star& s : stars) nearest = std::min(nearest, distance2(p, s.position));
      if (nearest > farthest) {
        farthest = nearest;
        chosen = p;
      }
    }
    if (valid == 0) break;
    Star star;
    star.position = chosen;
    finishStar(star, i, random);
    stars.push_back(star);
  }
  return stars;
}

uint32_t sky::tileSeed(int tx, int ty) {
  const uint32_t g = (uint32_t(ty) * 19349663u) ^ (uint32_t(tx) * 73856093u);
  return g % 2147483646u + 1;
}

std::vector<Star> sky::tile(int tx, int ty, float fraction, Nearest nearest) {
  const int count = int(std::lround(kBackgroundStars / std::max(double(fraction), 0.02)));
  std::vector<Star> stars;
  stars.reserve(size_t(count));
  Minstd random{tileSeed(tx, ty)};
  const Point origin{float(706.0 * tx + 3.5), float(830.0 * ty + 3.5)};
  NearestGrid grid(origin, 699, 823, nearest == Nearest::Grid ? count : 0);
  for (int i = 0; i < count; ++i) {
    double farthest = -1;
    Point chosen;
    for (int c = 0; c < 24; ++c) {
      const Point p{float(origin.x + 699 * random.unit()), float(origin.y + 823 * random.unit())};
      double d = kInfinity;
      if (nearest == Nearest::Grid) {
        d = grid.nearest2(p);
      } else {
        for (const Star& s : stars) d = std::min(d, distance2(p, s.position));
      }
      if (d > farthest) {
        farthest = d;
        chosen = p;
      }
    }
    Star star;
    star.position = chosen;
    finishStar(star, i, random);
    stars.push_back(star);
    if (nearest == Nearest::Grid) grid.add(chosen);
  }
  return stars;
}

std::span<const Star> backgroundStars() { return currentSky().stars; }

std::span<const Star> marginStars(int tx, int ty) {
  Sky& sky = currentSky();
  if (sky.tilesRevision != sky.revision) {
    sky.tiles.clear();
    sky.tilesRevision = sky.revision;
  }
  const std::pair<int, int> key{tx, ty};
  auto found = sky.tiles.find(key);
  if (found == sky.tiles.end())
    found = sky.tiles.emplace(key, sky::tile(tx, ty, sky.fraction)).first;
  return found->second;
}

int starRevision() { return currentSky().revision; }

// ---- Drawing
// --------------------------------------------------------------------------------------

void Editor::drawStars(tarn::ui::Canvas& canvas) {
  Fit fit;  // scale 1.2, no offsets without a view size
  const bool sized =
      std::isfinite(view.width) && std::isfinite(view.height) && view.width > 0 && view.height > 0;
  if (sized) fit = fitView(view.width, view.height);
  const float s = fit.scale;
  const Point o{fit.x, fit.y};
  const float left = -(o.x / s + 3), right = kDesignWidth + o.x / s + 3;
  const float top = -(o.y / s + 3);
  const float bottom = sized ? (view.height - o.y) / s + 3 : kDesignHeight + 3;
  const float unit = pixelScale > 0 ? 1 / pixelScale : 1;

  size_t n = 0;
  const auto star = [&](const Star& p) {
    const size_t index = n++;
    if (!(p.position.x >= left && p.position.x <= right && p.position.y >= top &&
          p.position.y <= bottom))
      return;
    float b = p.brightness, d = float(p.size);
    // A star past the steps kept so far (none before the first tick) has step 0.
    const int k = index < twinkleSteps.size() ? twinkleSteps[index] : 0;
    if (k >= 1 && k <= 3) {
      const TwinkleStep& step = kTwinkleSteps[size_t(k - 1)];
      b = step.sets ? step.brightness : b * step.brightness;
      d = std::max(std::round(d * step.size), 1.0f);
    }
    const tarn::ui::Color tint = p.tint == 1   ? kNameViolet
                                 : p.tint == 2 ? kNamePink
                                               : tarn::ui::Color{1, 1, 1, 1};
    const float u = std::max(d / 1.2f, unit);
    const Point corner{(std::round(o.x + (p.position.x - u / 2) * s) - o.x) / s,
                       (std::round(o.y + (p.position.y - u / 2) * s) - o.y) / s};
    canvas.circle({corner.x + u / 2, corner.y + u / 2}, u * 1.128379f / 2,
                  withAlpha(tint, b * kStarOpacity));
  };

  for (const Star& p : backgroundStars()) star(p);
  const float side = o.x / s, above = o.y / s;
  // Without a view size there is nothing beside the design to fill.
  const float below = sized ? view.height / s - kDesignHeight - above : 0;
  const int cols = side > 0.5f ? int(std::min(std::ceil(side / kDesignWidth), 4.0f)) : 0;
  const float m = std::max(above, below);
  const int rows = m > 0.5f ? int(std::min(std::ceil(m / kDesignHeight), 4.0f)) : 0;
  for (int row = -rows; row <= rows; ++row)
    for (int col = -cols; col <= cols; ++col)
      if (row != 0 || col != 0)
        for (const Star& p : marginStars(col, row)) star(p);
}

}  // namespace editor
