#include "camera/mouth.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>

namespace formant::mouth {
namespace {

// The scale of both axes of the vowel plane: a typical wide-open gap and a typical width.
constexpr float kGapScale = 0.3f;
constexpr float kWidthScale = 0.45f;
constexpr float kClosedGap = 0.035f;  // below this the mouth counts as closed: no vowel

struct Target {
  double x, y;
};

// The vowels as (gap, width), scaled like a measurement; computed in single precision as the
// measurement's divisors are, so that A is exactly (1, 1.7777778f).
constexpr Target scaled(float gap, float width) {
  return {static_cast<double>(gap / kGapScale), static_cast<double>(width / kWidthScale)};
}

constexpr std::array<Target, 5> kPath = {
    scaled(0.30f, 0.80f),  // A
    scaled(0.17f, 0.90f),  // E
    scaled(0.08f, 0.96f),  // I
    scaled(0.19f, 0.60f),  // O
    scaled(0.08f, 0.52f),  // U
};

// The four segments A-E, E-I, I-O, O-U: start, direction and squared length.
struct Segment {
  double x, y, dx, dy, length2;
};

constexpr std::array<Segment, 4> kSegments = [] {
  std::array<Segment, 4> segments{};
  for (size_t s = 0; s < segments.size(); ++s) {
    const double dx = kPath[s + 1].x - kPath[s].x, dy = kPath[s + 1].y - kPath[s].y;
    segments[s] = {kPath[s].x, kPath[s].y, dx, dy, dx * dx + dy * dy};
  }
  return segments;
}();

bool centre(std::span<const Point> points, Point& c) {
  if (points.empty()) return false;
  for (const Point& p : points) {
    c.x += p.x;
    c.y += p.y;
  }
  c.x /= static_cast<double>(points.size());
  c.y /= static_cast<double>(points.size());
  return true;
}

// Half the absolute shoelace sum of the closed polygon.
double area(std::span<const Point> points) {
  double sum = 0;
  for (size_t i = 0; i < points.size(); ++i) {
    const Point& a = points[i];
    const Point& b = points[(i + 1) % points.size()];
    sum += a.x * b.y - b.x * a.y;
  }
  return std::fabs(sum) / 2;
}

}  // namespace

double reach(std::span<const Point> points, double dx, double dy) {
  if (points.empty()) return 0;
  double low = std::numeric_limits<double>::infinity();
  double high = -low;
  for (const Point& p : points) {
    const double v = p.x * dx + p.y * dy;
    if (std::isnan(v)) return v;  // a point that is no point spoils the reach
    low = std::min(low, v);
    high = std::max(high, v);
  }
  return high - low;
}

bool measureMouth(const FaceRegions& face, Shape& shape) {
  Point left, right;
  if (!centre(face.leftEye, left) || !centre(face.rightEye, right)) return false;
  const double ex = right.x - left.x, ey = right.y - left.y;
  const double d = std::hypot(ex, ey);
  if (!(d > 1)) return false;
  const double ux = ex / d, uy = ey / d;

  if (face.outerLips.size() < 2) return false;
  shape.width = static_cast<float>(reach(face.outerLips, ux, uy) / d);

  shape.gap = 0;
  if (face.innerLips.size() >= 3) {
    const double innerWidth = reach(face.innerLips, ux, uy);
    if (std::isnan(innerWidth))
      shape.gap = std::numeric_limits<float>::quiet_NaN();
    else if (innerWidth > 0.05 * d)
      shape.gap = static_cast<float>(area(face.innerLips) / innerWidth / d);
  }
  return std::isfinite(shape.gap) && std::isfinite(shape.width);
}

std::optional<double> vowelFor(Shape shape) {
  if (!std::isfinite(shape.gap) || !std::isfinite(shape.width) || shape.gap < kClosedGap)
    return std::nullopt;
  const double x = static_cast<double>(shape.gap) / static_cast<double>(kGapScale);
  const double y = static_cast<double>(shape.width) / static_cast<double>(kWidthScale);

  int best = 0;
  double bestT = 0;
  double bestDistance = std::numeric_limits<double>::infinity();
  for (int s = 0; s < static_cast<int>(kSegments.size()); ++s) {
    const Segment& g = kSegments[s];
    const double t = std::clamp(((x - g.x) * g.dx + (y - g.y) * g.dy) / g.length2, 0.0, 1.0);
    const double px = g.x + t * g.dx - x, py = g.y + t * g.dy - y;
    const double distance = px * px + py * py;
    if (distance < bestDistance) {  // a later segment only when strictly nearer
      best = s;
      bestT = t;
      bestDistance = distance;
    }
  }
  return (best + bestT) / 4;
}

}  // namespace formant::mouth
