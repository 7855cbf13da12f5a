#pragma once
// The mouth as the camera measures it, and where on the vowel path that shape lies.
//
//   Shape shape;
//   if (measureMouth(face, shape)) position = vowelFor(shape);   // 0 A .. 0.25 E .. 1 U
//
// Both numbers of a shape are ratios of lengths in camera pixels to the distance between the eye
// centres, so they stay the same as the face moves closer or farther. Everything here is pure and
// usable from any thread.

#include <cstddef>
#include <optional>
#include <span>

namespace formant::mouth {

struct Shape {
  float gap = 0;    // inner-lip area / inner-lip width / eye distance: how far the lips are open
  float width = 0;  // outer lips' extent along the eye line / eye distance
};

// A point of a face in frame pixels, origin at the frame's lower left (y up).
struct Point {
  double x = 0;
  double y = 0;
};

// The landmark regions the measure reads, each in the order the landmark finder gives them.
struct FaceRegions {
  std::span<const Point> leftEye;
  std::span<const Point> rightEye;
  std::span<const Point> outerLips;
  std::span<const Point> innerLips;
};

// The largest minus the smallest of x dx + y dy over the points; 0 for none, NaN when a point
// gives NaN.
double reach(std::span<const Point> points, double dx, double dy);

// Measures the mouth of one face into `shape`. True when the face is usable: both eyes have points
// and lie more than 1 pixel apart, the outer lips have at least 2 points, and both numbers are
// finite. Fewer than 3 inner-lip points, or an inner width of at most 0.05 eye distances, give a
// gap of 0. On false `shape` holds whatever was reached and means nothing.
bool measureMouth(const FaceRegions& face, Shape& shape);

// The vowel the shape is nearest to, as a position on the path A-E-I-O-U (A 0, E 0.25, I 0.5,
// O 0.75, U 1); none for a non-finite shape or a gap below 0.035 (a nearly closed mouth).
std::optional<double> vowelFor(Shape shape);

}  // namespace formant::mouth
