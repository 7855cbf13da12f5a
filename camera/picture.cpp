#include "camera/picture.h"

#include <algorithm>
#include <array>
#include <cmath>

namespace formant::camera {
namespace {

constexpr int kDarkLevel = 3;       // a probe row or column no brighter than this is a bar
constexpr int kMinBar = 2;          // probe rows a bar needs at each end
constexpr int kMostBars = 76;       // probe rows both bars may take together
constexpr int kBarDifference = 1;   // how far the two ends may disagree

// The source pixels one output pixel averages: indices [first, first + weights.size()).
struct Taps {
  int32_t first = 0;
  std::vector<float> weights;  // summing to 1
};

// The taps of an output pixel that covers [from, to) in source pixel units along an axis of
// `size` pixels. A span narrower than one pixel is widened to one around its centre, which turns
// the box average into a linear blend of the two nearest pixels.
Taps tapsFor(double from, double to, int32_t size) {
  const double centre = (from + to) / 2;
  const double half = std::max(to - from, 1.0) / 2;
  double lo = std::clamp(centre - half, 0.0, static_cast<double>(size));
  double hi = std::clamp(centre + half, 0.0, static_cast<double>(size));
  if (hi - lo < 1e-9) {  // off the edge: the nearest edge pixel
    lo = std::clamp(std::floor(centre), 0.0, size - 1.0);
    hi = lo + 1;
  }
  Taps taps;
  taps.first = std::clamp(static_cast<int32_t>(std::floor(lo)), 0, size - 1);
  const int32_t last = std::clamp(static_cast<int32_t>(std::ceil(hi)) - 1, taps.first, size - 1);
  double total = 0;
  for (int32_t i = taps.first; i <= last; ++i) {
    const double w = std::min(hi, i + 1.0) - std::max(lo, static_cast<double>(i));
    taps.weights.push_back(static_cast<float>(std::max(w, 0.0)));
    total += std::max(w, 0.0);
  }
  for (float& w : taps.weights) w = static_cast<float>(w / total);
  return taps;
}

// Resamples the frame through column and row taps into `rows` x `columns` RGB floats (0..255).
// Only the source rows some output row reads are filtered across.
void resample(const Frame& frame, const std::vector<Taps>& columns, const std::vector<Taps>& rows,
              std::vector<float>& out) {
  const size_t outColumns = columns.size();
  int32_t firstRow = frame.height, lastRow = -1;
  for (const Taps& t : rows) {
    firstRow = std::min(firstRow, t.first);
    lastRow = std::max(lastRow, t.first + static_cast<int32_t>(t.weights.size()) - 1);
  }
  // Across first: one filtered line per source row read.
  std::vector<float> across(static_cast<size_t>(lastRow - firstRow + 1) * outColumns * 3);
  for (int32_t r = firstRow; r <= lastRow; ++r) {
    const uint8_t* line = frame.pixels + static_cast<size_t>(r) * frame.stride;
    float* to = &across[static_cast<size_t>(r - firstRow) * outColumns * 3];
    for (size_t c = 0; c < outColumns; ++c) {
      const Taps& t = columns[c];
      const uint8_t* p = line + static_cast<size_t>(t.first) * 3;
      float red = 0, green = 0, blue = 0;
      for (float w : t.weights) {
        red += w * p[0];
        green += w * p[1];
        blue += w * p[2];
        p += 3;
      }
      to[c * 3] = red;
      to[c * 3 + 1] = green;
      to[c * 3 + 2] = blue;
    }
  }
  // Then down.
  out.assign(rows.size() * outColumns * 3, 0.0f);
  for (size_t r = 0; r < rows.size(); ++r) {
    float* to = &out[r * outColumns * 3];
    const Taps& t = rows[r];
    for (size_t k = 0; k < t.weights.size(); ++k) {
      const float w = t.weights[k];
      const float* from = &across[static_cast<size_t>(t.first - firstRow + k) * outColumns * 3];
      for (size_t i = 0; i < outColumns * 3; ++i) to[i] += w * from[i];
    }
  }
}

uint8_t toByte(float v) { return static_cast<uint8_t>(std::clamp(std::lround(v), 0L, 255L)); }

bool usable(const Frame& frame) {
  return frame.pixels && frame.width >= 1 && frame.height >= 1 &&
         frame.stride >= static_cast<size_t>(frame.width) * 3;
}

// The share of the probe a bar pair takes from each end: 0 unless the bars look like letterbox
// bars, else one probe line beyond the larger bar.
double barShare(const std::array<bool, kProbeSide>& dark) {
  int lead = 0, trail = 0;
  while (lead < kProbeSide && dark[lead]) ++lead;
  while (trail < kProbeSide && dark[kProbeSide - 1 - trail]) ++trail;
  if (lead == kProbeSide || lead < kMinBar || trail < kMinBar ||
      std::abs(lead - trail) > kBarDifference || lead + trail > kMostBars)
    return 0;
  return (std::max(lead, trail) + 1) / static_cast<double>(kProbeSide);
}

}  // namespace

ImageArea imageAreaOf(const Frame& frame) {
  if (!usable(frame)) return {};
  const double w = frame.width, h = frame.height;
  std::vector<Taps> columns, rows;
  for (int i = 0; i < kProbeSide; ++i) {
    columns.push_back(tapsFor(i * w / kProbeSide, (i + 1) * w / kProbeSide, frame.width));
    rows.push_back(tapsFor(i * h / kProbeSide, (i + 1) * h / kProbeSide, frame.height));
  }
  std::vector<float> probe;
  resample(frame, columns, rows, probe);

  std::array<bool, kProbeSide> darkRows, darkColumns;
  darkRows.fill(true);
  darkColumns.fill(true);
  for (int r = 0; r < kProbeSide; ++r) {
    for (int c = 0; c < kProbeSide; ++c) {
      const float* p = &probe[(static_cast<size_t>(r) * kProbeSide + c) * 3];
      const int brightest = std::max({toByte(p[0]), toByte(p[1]), toByte(p[2])});
      if (brightest > kDarkLevel) darkRows[r] = darkColumns[c] = false;
    }
  }
  const double rowShare = barShare(darkRows), columnShare = barShare(darkColumns);
  return {w * columnShare, h * rowShare, w * (1 - 2 * columnShare), h * (1 - 2 * rowShare)};
}

bool pictureOf(const Frame& frame, const ImageArea& area, std::vector<uint8_t>& out) {
  if (!usable(frame)) return false;
  const double w = frame.width, h = frame.height;
  const double left = std::max(0.0, area.left), bottom = std::max(0.0, area.bottom);
  const double right = std::min(w, area.left + area.width);
  const double top = std::min(h, area.bottom + area.height);
  if (!(right > left) || !(top > bottom)) return false;  // also catches NaN
  const double m = std::min(right - left, top - bottom);
  if (!(m >= 1)) return false;
  const double x0 = (left + right) / 2 - m / 2, y0 = (bottom + top) / 2 - m / 2;
  const double k = m / kPictureSide;  // source pixels per picture pixel

  std::vector<Taps> columns, rows;
  for (int i = 0; i < kPictureSide; ++i) {
    // Picture column i shows, mirrored, the source from the square's right edge leftwards.
    columns.push_back(tapsFor(x0 + (kPictureSide - 1 - i) * k, x0 + (kPictureSide - i) * k,
                              frame.width));
    // Picture row i (top first) shows the square's row i from its top, in top-first rows.
    rows.push_back(tapsFor(h - y0 - (kPictureSide - i) * k, h - y0 - (kPictureSide - 1 - i) * k,
                           frame.height));
  }
  std::vector<float> rgb;
  resample(frame, columns, rows, rgb);

  out.assign(kPictureBytes, 0);
  for (size_t i = 0; i < static_cast<size_t>(kPictureSide) * kPictureSide; ++i) {
    out[i * 4] = toByte(rgb[i * 3]);
    out[i * 4 + 1] = toByte(rgb[i * 3 + 1]);
    out[i * 4 + 2] = toByte(rgb[i * 3 + 2]);
    out[i * 4 + 3] = 255;
  }
  return true;
}

bool pictureOf(const Frame& frame, std::vector<uint8_t>& out) {
  return pictureOf(frame, ImageArea{0, 0, static_cast<double>(frame.width),
                                    static_cast<double>(frame.height)},
                   out);
}

void outlineOf(std::span<const mouth::Point> points, const ImageArea& area,
               std::vector<float>& out) {
  out.clear();
  const double m = std::min(area.width, area.height);
  for (const mouth::Point& p : points) {
    out.push_back(static_cast<float>(1 - (p.x - area.left - (area.width - m) / 2) / m));
    out.push_back(static_cast<float>(1 - (p.y - area.bottom - (area.height - m) / 2) / m));
  }
}

bool PictureMaker::make(const Frame& frame, std::span<const mouth::Point> outerLips,
                        std::span<const mouth::Point> innerLips, std::vector<uint8_t>& pixels,
                        std::vector<float>& outer, std::vector<float>& inner) {
  if (age_ < 1 || frame.width != width_ || frame.height != height_) {
    const ImageArea found = imageAreaOf(frame);
    area_ = found.width >= 1 && found.height >= 1
                ? found
                : ImageArea{0, 0, static_cast<double>(frame.width),
                            static_cast<double>(frame.height)};
    width_ = frame.width;
    height_ = frame.height;
    age_ = kAreaPictures;
  }
  --age_;
  if (!pictureOf(frame, area_, pixels)) return false;
  outlineOf(outerLips, area_, outer);
  outlineOf(innerLips, area_, inner);
  return true;
}

}  // namespace formant::camera
