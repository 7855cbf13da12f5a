#include "camera/picture.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace formant::camera {
namespace {

constexpr int kDarkLevel = 3;      // a probe row or column no brighter than this is a bar
constexpr int kMinBar = 2;         // probe rows a bar needs at each end
constexpr int kMostBars = 76;      // probe rows both bars may take together
constexpr int kBarDifference = 1;  // how far the two ends may disagree

// Adds output pixel i covering [from, to) in source pixels along an axis of `size` pixels. A
// span narrower than one pixel is widened to one around its centre, which turns the box average
// into a linear blend of the two nearest pixels.
void addTaps(ResampleAxis& axis, size_t i, double from, double to, int32_t size) {
  const double centre = (from + to) / 2;
  const double half = std::max(to - from, 1.0) / 2;
  double lo = std::clamp(centre - half, 0.0, static_cast<double>(size));
  double hi = std::clamp(centre + half, 0.0, static_cast<double>(size));
  if (hi - lo < 1e-9) {  // off the edge: the nearest edge pixel
    lo = std::clamp(std::floor(centre), 0.0, size - 1.0);
    hi = lo + 1;
  }
  // The same number of taps for every output pixel, starting early enough to stay in the frame.
  const int32_t first = std::clamp(static_cast<int32_t>(std::floor(lo)), 0, size - axis.taps);
  axis.first[i] = first;
  float* weights = &axis.weights[i * static_cast<size_t>(axis.taps)];
  double total = 0;
  for (int32_t k = 0; k < axis.taps; ++k) {
    const double w = std::max(0.0, std::min(hi, first + k + 1.0) - std::max(lo, first + k + 0.0));
    weights[k] = static_cast<float>(w);
    total += w;
  }
  for (int32_t k = 0; k < axis.taps; ++k) weights[k] = static_cast<float>(weights[k] / total);
}

// An axis of `count` output pixels, pixel i covering [start + i step, start + (i + 1) step) of
// the frame's `size` pixels, or that span mirrored (pixel 0 at the far end) when step < 0.
ResampleAxis axisOf(int32_t count, double start, double step, int32_t size) {
  ResampleAxis axis;
  axis.taps = std::min(size, static_cast<int32_t>(std::ceil(std::max(std::fabs(step), 1.0))) + 1);
  axis.first.resize(static_cast<size_t>(count));
  axis.weights.resize(static_cast<size_t>(count) * axis.taps);
  for (int32_t i = 0; i < count; ++i) {
    const double a = start + i * step, b = start + (i + 1) * step;
    addTaps(axis, static_cast<size_t>(i), std::min(a, b), std::max(a, b), size);
  }
  return axis;
}

// line[i] += weight * bytes[i] for i < n, sixteen at a time where SSE2 is at hand.
void addRow(float* __restrict line, const uint8_t* __restrict bytes, float weight, size_t n) {
  size_t i = 0;
#if defined(__SSE2__)
  const __m128 w = _mm_set1_ps(weight);
  const __m128i zero = _mm_setzero_si128();
  for (; i + 16 <= n; i += 16) {
    const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes + i));
    const __m128i low = _mm_unpacklo_epi8(b, zero), high = _mm_unpackhi_epi8(b, zero);
    const __m128i quarters[4] = {_mm_unpacklo_epi16(low, zero), _mm_unpackhi_epi16(low, zero),
                                 _mm_unpacklo_epi16(high, zero), _mm_unpackhi_epi16(high, zero)};
    for (int q = 0; q < 4; ++q) {
      float* at = line + i + 4 * q;
      _mm_storeu_ps(at, _mm_add_ps(_mm_loadu_ps(at), _mm_mul_ps(w, _mm_cvtepi32_ps(quarters[q]))));
    }
  }
#endif
  for (; i < n; ++i) line[i] += weight * bytes[i];
}

// Resamples the frame through the two axes into `out`, `channels` bytes a pixel (3 RGB, or 4
// RGBA with opaque alpha). Rows first (down the frame, across the columns read), then across.
void resample(const Frame& frame, const ResampleAxis& columns, const ResampleAxis& rows,
              int channels, std::vector<float>& line, std::vector<uint8_t>& out) {
  const size_t width = columns.first.size(), height = rows.first.size();
  const int32_t c0 = *std::min_element(columns.first.begin(), columns.first.end());
  const int32_t c1 = *std::max_element(columns.first.begin(), columns.first.end()) + columns.taps;
  const size_t span = static_cast<size_t>(c1 - c0) * 3;
  line.resize(span);
  out.resize(width * height * channels);
  for (size_t r = 0; r < height; ++r) {
    std::fill(line.begin(), line.end(), 0.0f);
    const float* rw = &rows.weights[r * rows.taps];
    for (int32_t k = 0; k < rows.taps; ++k) {
      if (rw[k] != 0)
        addRow(line.data(),
               frame.pixels + static_cast<size_t>(rows.first[r] + k) * frame.stride +
                   static_cast<size_t>(c0) * 3,
               rw[k], span);
    }
    uint8_t* to = &out[r * width * channels];
    for (size_t c = 0; c < width; ++c, to += channels) {
      const float* cw = &columns.weights[c * columns.taps];
      const float* from = &line[static_cast<size_t>(columns.first[c] - c0) * 3];
      float red = 0, green = 0, blue = 0;
      for (int32_t k = 0; k < columns.taps; ++k, from += 3) {
        red += cw[k] * from[0];
        green += cw[k] * from[1];
        blue += cw[k] * from[2];
      }
      to[0] = static_cast<uint8_t>(std::min(255.0f, std::max(0.0f, red + 0.5f)));
      to[1] = static_cast<uint8_t>(std::min(255.0f, std::max(0.0f, green + 0.5f)));
      to[2] = static_cast<uint8_t>(std::min(255.0f, std::max(0.0f, blue + 0.5f)));
      if (channels == 4) to[3] = 255;
    }
  }
}

// The axes of the mirrored centred square of an area; false when the area gives no picture.
bool pictureAxes(const Frame& frame, const ImageArea& area, ResampleAxis& columns,
                 ResampleAxis& rows) {
  if (std::isnan(area.left) || std::isnan(area.bottom) || std::isnan(area.width) ||
      std::isnan(area.height))
    return false;
  const double w = frame.width, h = frame.height;
  const double left = std::max(0.0, area.left), bottom = std::max(0.0, area.bottom);
  const double right = std::min(w, area.left + area.width);
  const double top = std::min(h, area.bottom + area.height);
  if (!(right > left) || !(top > bottom)) return false;  // also catches NaN
  const double m = std::min(right - left, top - bottom);
  if (!(m >= 1)) return false;
  const double x0 = (left + right) / 2 - m / 2, y0 = (bottom + top) / 2 - m / 2;
  const double k = m / kPictureSide;  // frame pixels per picture pixel
  // Picture column 0 shows the square's right edge (mirrored); picture row 0 its top, which in
  // top-first frame rows lies at h - (y0 + m).
  columns = axisOf(kPictureSide, x0 + m, -k, frame.width);
  rows = axisOf(kPictureSide, h - (y0 + m), k, frame.height);
  return true;
}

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
  std::vector<float> line;
  std::vector<uint8_t> probe;
  resample(frame, axisOf(kProbeSide, 0, w / kProbeSide, frame.width),
           axisOf(kProbeSide, 0, h / kProbeSide, frame.height), 3, line, probe);

  std::array<bool, kProbeSide> darkRows, darkColumns;
  darkRows.fill(true);
  darkColumns.fill(true);
  for (int r = 0; r < kProbeSide; ++r) {
    for (int c = 0; c < kProbeSide; ++c) {
      const uint8_t* p = &probe[(static_cast<size_t>(r) * kProbeSide + c) * 3];
      if (std::max({p[0], p[1], p[2]}) > kDarkLevel) darkRows[r] = darkColumns[c] = false;
    }
  }
  const double rowShare = barShare(darkRows), columnShare = barShare(darkColumns);
  return {w * columnShare, h * rowShare, w * (1 - 2 * columnShare), h * (1 - 2 * rowShare)};
}

bool pictureOf(const Frame& frame, const ImageArea& area, std::vector<uint8_t>& out) {
  ResampleAxis columns, rows;
  if (!usable(frame) || !pictureAxes(frame, area, columns, rows)) return false;
  std::vector<float> line;
  resample(frame, columns, rows, 4, line, out);
  return true;
}

bool pictureOf(const Frame& frame, std::vector<uint8_t>& out) {
  return pictureOf(
      frame, ImageArea{0, 0, static_cast<double>(frame.width), static_cast<double>(frame.height)},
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
  if (!usable(frame)) return false;
  if (age_ < 1 || frame.width != width_ || frame.height != height_) {
    const ImageArea found = imageAreaOf(frame);
    area_ =
        found.width >= 1 && found.height >= 1
            ? found
            : ImageArea{0, 0, static_cast<double>(frame.width), static_cast<double>(frame.height)};
    width_ = frame.width;
    height_ = frame.height;
    age_ = kAreaPictures;
    drawable_ = pictureAxes(frame, area_, columns_, rows_);
  }
  --age_;
  if (!drawable_) return false;
  resample(frame, columns_, rows_, 4, line_, pixels);
  outlineOf(outerLips, area_, outer);
  outlineOf(innerLips, area_, inner);
  return true;
}

}  // namespace formant::camera
