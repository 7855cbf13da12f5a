// The mouth measure, the vowel it maps to, and which detected face is measured.
#include "camera/mouth.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>
#include <vector>

#include "camera/face_finder.h"

namespace {

using formant::camera::chooseFace;
using formant::camera::FaceBox;
using formant::mouth::FaceRegions;
using formant::mouth::measureMouth;
using formant::mouth::Point;
using formant::mouth::Shape;
using formant::mouth::vowelFor;

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// A face by its regions, each a list of points.
struct Landmarks {
  std::vector<Point> leftEye, rightEye, outer, inner;
  FaceRegions regions() const { return {leftEye, rightEye, outer, inner}; }

  // The same face turned by `degrees`, scaled and moved: the measure must not change.
  Landmarks moved(double degrees, double scale, double dx, double dy) const {
    // acos(-1) is pi. Each point is turned about the origin first, then scaled, then shifted, so
    // dx and dy are in final units and aren't scaled.
    const double a = degrees * std::acos(-1.0) / 180, c = std::cos(a), s = std::sin(a);
    auto move = [&](std::vector<Point> points) {
      for (Point& p : points)
        p = {dx + scale * (c * p.x - s * p.y), dy + scale * (s * p.x + c * p.y)};
      return points;
    };
    return {move(leftEye), move(rightEye), move(outer), move(inner)};
  }
};

// Eyes 10 apart on the x axis; outer lips 8 wide along it; inner lips a 6 x 2 box (area 12,
// width 6): width 0.8, gap 12 / 6 / 10 = 0.2.
Landmarks plainFace() {
  // The four points of each eye average to (-5, 0) and (5, 0), which is where the distance of 10
  // comes from.
  return {{{-6, 0}, {-5, 1}, {-4, 0}, {-5, -1}},
          {{4, 0}, {5, 1}, {6, 0}, {5, -1}},
          {{-4, -5}, {0, -4}, {4, -5}, {0, -7}},
          {{-3, -6}, {3, -6}, {3, -4}, {-3, -4}}};
}

TEST(MouthMeasure, Cases) {
  struct Case {
    const char* what;
    // Each case owns its face, so the faces below can be edited one by one without touching those
    // already in the table.
    Landmarks face;
    bool seen;
    float gap, width;
  };
  std::vector<Case> cases;
  cases.push_back({"plain", plainFace(), true, 0.2f, 0.8f});
  cases.push_back(
      {"turned, larger and moved", plainFace().moved(33, 7.5, 300, -40), true, 0.2f, 0.8f});

  Landmarks reversed = plainFace();
  // Walking the outline backwards turns its signed area from 12 to -12; the gap must come from the
  // magnitude.
  std::reverse(reversed.inner.begin(), reversed.inner.end());
  cases.push_back({"inner lips the other way round", reversed, true, 0.2f, 0.8f});

  // Together with the next case this brackets the smallest usable eye distance: 1 is refused, 1.2
  // accepted.
  Landmarks close = plainFace().moved(0, 0.1, 0, 0);  // eyes 1 pixel apart
  cases.push_back({"eyes 1 pixel apart", close, false, 0, 0});
  cases.push_back({"eyes 1.2 pixels apart", plainFace().moved(0, 0.12, 0, 0), true, 0.2f, 0.8f});

  Landmarks twoInner = plainFace();
  // Two points enclose no area, but the width comes from the outer lips, so the face still counts
  // as seen with a closed mouth.
  twoInner.inner = {{-3, -5}, {3, -5}};
  cases.push_back({"two inner points: no gap", twoInner, true, 0, 0.8f});

  // Inner lips 0.5 wide along the eye line against 0.05 x 10 = 0.5: no gap; 0.6: a gap.
  Landmarks narrow = plainFace();
  // Area 0.5 x 2 = 1, so dividing would give 1 / 0.5 / 10 = 0.2, as for an open mouth. The
  // expected 0 shows that the width limit itself counts as too narrow.
  narrow.inner = {{-0.25, -6}, {0.25, -6}, {0.25, -4}, {-0.25, -4}};
  cases.push_back({"inner width 0.05 eye distances", narrow, true, 0, 0.8f});
  Landmarks wider = plainFace();
  // Area 0.6 x 2 = 1.2, and 1.2 / 0.6 / 10 = 0.2 again, now let through.
  wider.inner = {{-0.3, -6}, {0.3, -6}, {0.3, -4}, {-0.3, -4}};
  cases.push_back({"inner width 0.06 eye distances", wider, true, 0.2f, 0.8f});

  Landmarks oneOuter = plainFace();
  // Without a second outer point there is no width to measure, so the face is refused, unlike one
  // with too few inner points.
  oneOuter.outer = {{0, -5}};
  cases.push_back({"one outer point", oneOuter, false, 0, 0});
  Landmarks noEye = plainFace();
  noEye.rightEye.clear();
  cases.push_back({"an eye without points", noEye, false, 0, 0});
  Landmarks nanLip = plainFace();
  // This is the middle of the lip, not a corner that sets the width, yet the not-a-number must
  // still reject the face.
  nanLip.outer[1].x = kNaN;
  cases.push_back({"a lip point not a number", nanLip, false, 0, 0});
  Landmarks nanEye = plainFace();
  nanEye.leftEye[0].y = kNaN;
  cases.push_back({"an eye point not a number", nanEye, false, 0, 0});
  Landmarks nanInner = plainFace();
  // A bad inner point rejects the whole face; it isn't treated as a closed mouth with gap 0.
  nanInner.inner[2].y = kNaN;
  cases.push_back({"an inner point not a number", nanInner, false, 0, 0});

  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Shape shape;
    EXPECT_EQ(measureMouth(c.face.regions(), shape), c.seen);
    // For a refused face the expected gap and width are fillers, so they aren't compared.
    if (!c.seen) continue;
    EXPECT_NEAR(shape.gap, c.gap, 1e-5);
    EXPECT_NEAR(shape.width, c.width, 1e-5);
  }
}

TEST(VowelFor, VowelsAndLimits) {
  struct Case {
    float gap, width;
    // Empty when no vowel is expected: the gap is under 0.035, or one of the two values is
    // infinite or not a number. The first five cases are the path's corners, a quarter apart.
    std::optional<double> position;
  };
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float inf = std::numeric_limits<float>::infinity();
  const Case cases[] = {
      {0.30f, 0.80f, 0.0},
      {0.17f, 0.90f, 0.25},
      {0.08f, 0.96f, 0.5},
      {0.19f, 0.60f, 0.75},
      {0.08f, 0.52f, 1.0},
      {0.03f, 0.90f, std::nullopt},
      {0.0349f, 0.9f, std::nullopt},
      {nan, 0.9f, std::nullopt},
      {0.2f, nan, std::nullopt},
      {inf, 0.9f, std::nullopt},
      {0.2f, -inf, std::nullopt},
      // Far beyond A and U the ends hold.
      {0.9f, 1.2f, 0.0},
      {0.06f, 0.1f, 1.0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.gap << ", " << c.width);
    const std::optional<double> position = vowelFor({c.gap, c.width});
    // Ends the test on a mismatch, so the line below never reads an empty expected position.
    ASSERT_EQ(position.has_value(), c.position.has_value());
    if (position) EXPECT_NEAR(*position, *c.position, 1e-6);
  }
  EXPECT_TRUE(vowelFor({0.035f, 0.9f}).has_value());  // the smallest open mouth
}

// Against brute force: the position of the nearest of 4,000 points sampled along the path.
TEST(VowelFor, NearestPointOfThePath) {
  // The corners in path order, with gap divided by 0.3 and width by 0.45. Distances are compared
  // in this scaled plane, so the shapes below are divided the same way.
  const double targets[5][2] = {{0.30 / 0.3, 0.80 / 0.45},
                                {0.17 / 0.3, 0.90 / 0.45},
                                {0.08 / 0.3, 0.96 / 0.45},
                                {0.19 / 0.3, 0.60 / 0.45},
                                {0.08 / 0.3, 0.52 / 0.45}};
  std::vector<std::array<double, 3>> samples;  // x, y, position
  for (int i = 0; i <= 4000; ++i) {
    const double position = i / 4000.0;
    // Position 0.6 gives 2.4: segment 2, t = 0.4. Position 1 gives 4, which has no end corner; the
    // cap makes it segment 3 with t = 1, the last corner itself.
    const int segment = std::min(3, static_cast<int>(position * 4));
    const double t = position * 4 - segment;
    samples.push_back({targets[segment][0] + t * (targets[segment + 1][0] - targets[segment][0]),
                       targets[segment][1] + t * (targets[segment + 1][1] - targets[segment][1]),
                       position});
  }
  // A fixed seed repeats the same shapes on each run, so a failure can be reproduced.
  std::mt19937 random(7);
  // Gaps start at the smallest open mouth, so every shape drawn must have a position.
  std::uniform_real_distribution<float> gap(0.035f, 0.4f), width(0.3f, 1.2f);
  for (int n = 0; n < 2000; ++n) {
    const Shape shape{gap(random), width(random)};
    const double x = shape.gap / 0.3, y = shape.width / 0.45;
    double best = 1e9, bestPosition = -1, second = 1e9;
    for (const auto& s : samples) {
      const double d = std::hypot(s[0] - x, s[1] - y);
      // Strictly less: of equally near samples the earliest on the path is kept.
      if (d < best) {
        second = best;
        best = d;
        bestPosition = s[2];
      } else if (d < second) {
        second = d;
      }
    }
    const std::optional<double> position = vowelFor(shape);
    ASSERT_TRUE(position.has_value());
    // Where two parts of the path are about as near, either may win; elsewhere the positions
    // agree to the sampling step.
    const double step = 1 / 4000.0;
    // A difference of up to 0.0005 in position is put down to sampling. Beyond that the two
    // answers may lie on different segments, so distances are compared instead. The longest
    // segment is about 0.88 long in the scaled plane, so its samples are under 0.0009 apart and
    // the best one is less than 0.0005 farther than the true nearest point, within the 1e-3
    // allowed.
    if (std::fabs(*position - bestPosition) > 2 * step) {
      // The point must then lie (almost) as far from the path at the position found.
      const int segment = std::min(3, static_cast<int>(*position * 4));
      const double t = *position * 4 - segment;
      const double px = targets[segment][0] + t * (targets[segment + 1][0] - targets[segment][0]);
      const double py = targets[segment][1] + t * (targets[segment + 1][1] - targets[segment][1]);
      EXPECT_NEAR(std::hypot(px - x, py - y), best, 1e-3)
          << shape.gap << ", " << shape.width << ": " << *position << " vs " << bestPosition;
    }
  }
}

TEST(ChooseFace, LargestBoxAmongTrueFaces) {
  struct Case {
    const char* what;
    // The first number is the score and the last two multiply to the area. A face needs a score of
    // at least 0.5, which a not-a-number fails; size decides only among those left. So 180 x 180
    // at 0.19 loses to 88 x 88 at 1.6, and with equal areas the earlier face wins even over a
    // higher score.
    std::vector<FaceBox> faces;
    // An index into faces, or -1 when none qualifies.
    int chosen;
  };
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const Case cases[] = {
      {"areas 0.10 and 0.12", {{1.0, 0, 0, 0.5, 0.2}, {1.0, 0, 0, 0.4, 0.3}}, 1},
      {"equal areas: the first", {{1.0, 0, 0, 0.5, 0.2}, {1.2, 5, 5, 0.2, 0.5}}, 0},
      {"a wider weak face is passed over", {{0.19, 0, 0, 180, 180}, {1.6, 0, 0, 88, 88}}, 1},
      {"at the threshold", {{0.5, 0, 0, 10, 10}}, 0},
      {"only weak faces", {{0.49, 0, 0, 10, 10}, {0.01, 0, 0, 90, 90}}, -1},
      {"a score that is no number", {{nan, 0, 0, 100, 100}, {0.7, 0, 0, 10, 10}}, 1},
      {"none", {}, -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(chooseFace(c.faces), c.chosen);
  }
}

}  // namespace
