#pragma once
// The camera picture: a mirrored 256 x 256 view of the face region, as in a looking glass, with
// the lip outlines in its coordinates, for the editor's mouth screen.
//
//   ImageArea area = imageAreaOf(frame);   // the frame without black letterbox or pillarbox bars
//   pictureOf(frame, area, pixels);        // the centred square of that area, mirrored, RGBA
//   outlineOf(lips, area, outline);        // landmark points in the picture's unit square
//
// Frame coordinates here have their origin at the frame's lower left, y up, and one unit per
// pixel: the pixel in column c of top-first row r covers [c, c + 1) x [h - r - 1, h - r).
// Pictures are resampled with a box filter of one source pixel or more (an area average when
// shrinking, a linear blend when enlarging). Pure functions; any thread.

#include <cstdint>
#include <span>
#include <vector>

#include "camera/mouth.h"
#include "platform/frame_source.h"

namespace formant::camera {

inline constexpr int kPictureSide = 256;                                  // pixels
inline constexpr size_t kPictureBytes = kPictureSide * kPictureSide * 4;  // RGBA, top row first
inline constexpr int kProbeSide = 128;  // the probe the image area is found on, pixels a side

// The part of a frame that holds picture, in frame coordinates (origin lower left).
struct ImageArea {
  double left = 0;
  double bottom = 0;
  double width = 0;
  double height = 0;
};

// The image area: the frame shrunk to a 128 x 128 probe, whose rows and columns are dark when no
// channel of theirs exceeds 3. Bars are cut only when both ends have at least 2 dark probe rows
// (or columns), the two counts differ by at most 1, they add up to at most 76 and the frame is
// not all dark; then one probe row beyond the larger bar is cut at both ends. All zero for a
// frame without pixels.
ImageArea imageAreaOf(const Frame& frame);

// Renders the centred square of `area` (intersected with the frame), mirrored left to right, into
// `out` as 256 x 256 RGBA. False, `out` unchanged, when there is nothing to render: no pixels, an
// empty intersection or one whose shorter side is below 1 pixel.
bool pictureOf(const Frame& frame, const ImageArea& area, std::vector<uint8_t>& out);
// The same with the whole frame as the area.
bool pictureOf(const Frame& frame, std::vector<uint8_t>& out);

// The points (frame coordinates) in the picture's unit square: x 0 at its left edge to 1 at its
// right, y 0 at its top to 1 at its bottom, mirrored like the picture; points outside the square
// fall outside 0 to 1. `out` is emptied first and gets x, y per point.
void outlineOf(std::span<const mouth::Point> points, const ImageArea& area,
               std::vector<float>& out);

// How one axis of a picture samples a frame: output pixel i averages the `taps` frame pixels from
// first[i] on with weights[i * taps ...] (zero-padded, each row of weights summing to 1).
struct ResampleAxis {
  int32_t taps = 0;
  std::vector<int32_t> first;
  std::vector<float> weights;
};

// What a reader keeps between pictures: the image area, found again every 30 pictures and at once
// when the frame size changes, with the resampling it gives. [one thread at a time]
class PictureMaker {
 public:
  static constexpr int kAreaPictures = 30;

  // Renders the picture of one frame and, when lips are given, their outlines. False, nothing
  // changed, when the frame cannot be rendered.
  bool make(const Frame& frame, std::span<const mouth::Point> outerLips,
            std::span<const mouth::Point> innerLips, std::vector<uint8_t>& pixels,
            std::vector<float>& outer, std::vector<float>& inner);

  const ImageArea& area() const { return area_; }

 private:
  ImageArea area_;
  int32_t width_ = 0, height_ = 0;  // the frame size the area was found for
  int32_t age_ = 0;                 // pictures left before the area is found again
  bool drawable_ = false;           // the area gives a picture: the axes below are set
  ResampleAxis columns_, rows_;
  std::vector<float> line_;  // one resampled row, reused
};

}  // namespace formant::camera
