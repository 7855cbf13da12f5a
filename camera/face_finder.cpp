// dlib's detector and shape predictor are templates compiled here; this file is built at -O3,
// where the predictor takes 1.4 ms a face instead of 4 ms.
#include "camera/face_finder.h"

#include <dlib/image_processing.h>
#include <dlib/image_processing/frontal_face_detector.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <mutex>
#include <optional>
#include <stdexcept>

namespace formant::camera {

class FaceModel {
 public:
  dlib::shape_predictor predictor;
  // The predictor's starting shape in its box's unit square: where a face's landmarks sit, on
  // average, in the boxes the detector draws.
  std::array<dlib::dpoint, Face::kPoints> mean;
};

namespace {

// A followed face is looked for in a neighbourhood of 1.5 face boxes around where it is expected,
// resampled to 136 pixels a side: the face then measures about 91 pixels, a little more than the
// detector's 80-pixel window, and is found from 12 % smaller to 39 % larger than expected.
constexpr long kNearSide = 136;
constexpr double kNearCrop = 1.5;
constexpr int kFullSearchEvery = 4;  // while lost, the whole frame at full size every 4th frame
constexpr double kSmallestBox = 40;  // pixels: a face expected smaller than this is lost

// The detector, made once: making one takes 0.4 s, copying it microseconds.
const dlib::frontal_face_detector& detectorPrototype() {
  static std::mutex mutex;
  static std::optional<dlib::frontal_face_detector> detector;
  std::lock_guard lock(mutex);
  if (!detector) detector = dlib::get_frontal_face_detector();
  return *detector;
}

// The frame in grey, (r + g + b) / 3; only `area` of it (the rest of `gray` keeps what it had)
// when one is given.
void toGray(const Frame& frame, dlib::array2d<unsigned char>& gray,
            std::optional<dlib::rectangle> area = std::nullopt) {
  if (gray.nr() != frame.height || gray.nc() != frame.width) {
    gray.set_size(frame.height, frame.width);
    area.reset();
  }
  const dlib::rectangle all(0, 0, frame.width - 1, frame.height - 1);
  const dlib::rectangle part = area ? area->intersect(all) : all;
  for (long r = part.top(); r <= part.bottom(); ++r) {
    const uint8_t* p = frame.pixels + static_cast<size_t>(r) * frame.stride + part.left() * 3;
    unsigned char* to = &gray[r][0];
    for (long c = part.left(); c <= part.right(); ++c, p += 3)
      to[c] = static_cast<unsigned char>((p[0] + p[1] + p[2]) / 3);
  }
}

void halve(const dlib::array2d<unsigned char>& from, dlib::array2d<unsigned char>& to) {
  to.set_size(from.nr() / 2, from.nc() / 2);
  for (long r = 0; r < to.nr(); ++r) {
    const unsigned char* a = &from[2 * r][0];
    const unsigned char* b = &from[2 * r + 1][0];
    unsigned char* out = &to[r][0];
    for (long c = 0; c < to.nc(); ++c)
      out[c] =
          static_cast<unsigned char>((a[2 * c] + a[2 * c + 1] + b[2 * c] + b[2 * c + 1] + 2) / 4);
  }
}

dlib::rectangle rectangleOf(const FaceBox& box) {
  const long left = std::lround(box.left), top = std::lround(box.top);
  return {left, top, left + std::lround(box.width) - 1, top + std::lround(box.height) - 1};
}

}  // namespace

int chooseFace(std::span<const FaceBox> faces) {
  int best = -1;
  double bestArea = 0;
  for (size_t i = 0; i < faces.size(); ++i) {
    if (!(faces[i].score >= kMinFaceScore)) continue;
    const double area = faces[i].width * faces[i].height;
    if (best < 0 || area > bestArea) {
      best = static_cast<int>(i);
      bestArea = area;
    }
  }
  return best;
}

std::shared_ptr<const FaceModel> loadFaceModel(const std::filesystem::path& path) {
  static std::mutex mutex;
  static std::filesystem::path loadedPath;
  static std::shared_ptr<const FaceModel> loaded;
  std::lock_guard lock(mutex);
  if (loaded && loadedPath == path) return loaded;

  auto model = std::make_shared<FaceModel>();
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + path.string());
  dlib::deserialize(model->predictor, in);
  if (model->predictor.num_parts() != Face::kPoints)
    throw std::runtime_error(path.string() + " has no 68-point face model");
  // The starting shape is the first thing the file holds after its version.
  in.clear();
  in.seekg(0);
  int version = 0;
  dlib::matrix<float, 0, 1> start;
  dlib::deserialize(version, in);
  dlib::deserialize(start, in);
  if (start.size() != 2 * static_cast<long>(Face::kPoints))
    throw std::runtime_error(path.string() + " has no 68-point face model");
  for (size_t i = 0; i < Face::kPoints; ++i) model->mean[i] = {start(2 * i), start(2 * i + 1)};

  loadedPath = path;
  loaded = std::move(model);
  return loaded;
}

struct FaceFinder::Impl {
  std::shared_ptr<const FaceModel> model;
  dlib::frontal_face_detector detector = detectorPrototype();
  dlib::array2d<unsigned char> gray, half, near;
  std::vector<dlib::rect_detection> detections;
  std::vector<FaceBox> boxes;

  bool following = false;
  dlib::full_object_detection last;  // the landmarks of the face followed
  int misses = 0;                    // frames searched in vain in a row

  // The detector on the whole frame, at half size when asked; the face chosen.
  std::optional<FaceBox> detect(bool halfSize) {
    const dlib::array2d<unsigned char>* image = &gray;
    if (halfSize) {
      halve(gray, half);
      image = &half;
    }
    return detectIn(*image, 0, 0, halfSize ? 2 : 1);
  }

  // The detector on an image whose pixel (x, y) is frame pixel (x0 + x step, y0 + y step).
  std::optional<FaceBox> detectIn(const dlib::array2d<unsigned char>& image, double x0, double y0,
                                  double step) {
    detections.clear();
    detector(image, detections);
    boxes.clear();
    for (const dlib::rect_detection& d : detections) {
      const dlib::rectangle& r = d.rect;
      boxes.push_back({d.detection_confidence, x0 + r.left() * step, y0 + r.top() * step,
                       r.width() * step, r.height() * step});
    }
    const int chosen = chooseFace(boxes);
    if (chosen < 0) return std::nullopt;
    return boxes[chosen];
  }

  // The detector on the neighbourhood of an expected face box only, shrunk (or enlarged) so that
  // the face is a little larger than the detector's 80-pixel window: faces from 20 % smaller to
  // half again as large are found, for a fraction of a whole frame's cost.
  std::optional<FaceBox> detectNear(const dlib::rectangle& expected) {
    const double side = (expected.right() - expected.left()) * kNearCrop;
    const double step = side / kNearSide;  // frame pixels per pixel of the neighbourhood
    const double x0 = (expected.left() + expected.right()) / 2.0 - side / 2;
    const double y0 = (expected.top() + expected.bottom()) / 2.0 - side / 2;
    near.set_size(kNearSide, kNearSide);
    const long lastColumn = gray.nc() - 1, lastRow = gray.nr() - 1;
    for (long r = 0; r < kNearSide; ++r) {
      const double y = std::clamp(y0 + (r + 0.5) * step - 0.5, 0.0, static_cast<double>(lastRow));
      const long ya = static_cast<long>(y), yb = std::min(ya + 1, lastRow);
      const float fy = static_cast<float>(y - ya);
      const unsigned char* a = &gray[ya][0];
      const unsigned char* b = &gray[yb][0];
      unsigned char* out = &near[r][0];
      for (long c = 0; c < kNearSide; ++c) {
        const double x =
            std::clamp(x0 + (c + 0.5) * step - 0.5, 0.0, static_cast<double>(lastColumn));
        const long xa = static_cast<long>(x), xb = std::min(xa + 1, lastColumn);
        const float fx = static_cast<float>(x - xa);
        const float top = a[xa] + fx * (a[xb] - a[xa]), bottom = b[xa] + fx * (b[xb] - b[xa]);
        out[c] = static_cast<unsigned char>(top + fy * (bottom - top) + 0.5f);
      }
    }
    return detectIn(near, x0, y0, step);
  }

  // The predictor's mean shape fitted to landmarks by a scale and a shift: the centre and side of
  // the box in which the mean shape lies where these landmarks do.
  struct Fit {
    dlib::dpoint centre;
    double side = 0;
  };
  Fit fit(const dlib::full_object_detection& shape) const {
    dlib::dpoint meanCentre, shapeCentre;
    for (size_t i = 0; i < Face::kPoints; ++i) {
      meanCentre += model->mean[i];
      shapeCentre += dlib::dpoint(shape.part(i));
    }
    meanCentre /= Face::kPoints;
    shapeCentre /= Face::kPoints;
    double along = 0, spread = 0;
    for (size_t i = 0; i < Face::kPoints; ++i) {
      const dlib::dpoint m = model->mean[i] - meanCentre;
      const dlib::dpoint p = dlib::dpoint(shape.part(i)) - shapeCentre;
      along += m.dot(p);
      spread += m.dot(m);
    }
    const double side = along / spread;
    return {shapeCentre + side * (dlib::dpoint(0.5, 0.5) - meanCentre), side};
  }

  // How the detector's box lay around the fit of the landmarks it gave, at the last detection.
  dlib::dpoint shift;  // box centre - fit centre, in fit sides
  double ratio = 1;    // box side / fit side

  void learn(const dlib::rectangle& detected, const dlib::full_object_detection& shape) {
    const Fit f = fit(shape);
    if (!(f.side > 0)) return;
    shift =
        (dlib::dpoint(detected.left() + detected.right(), detected.top() + detected.bottom()) / 2 -
         f.centre) /
        f.side;
    ratio = static_cast<double>(detected.right() - detected.left()) / f.side;
  }

  // The box the detector would most likely draw around these landmarks now; none when the face
  // has shrunk away or left the frame.
  std::optional<dlib::rectangle> boxFor(const dlib::full_object_detection& shape) const {
    const Fit f = fit(shape);
    const double side = f.side * ratio;
    const dlib::dpoint middle = f.centre + shift * f.side;
    if (!(side >= kSmallestBox) || middle.x() < 0 || middle.y() < 0 || middle.x() >= gray.nc() ||
        middle.y() >= gray.nr())
      return std::nullopt;
    return dlib::rectangle(std::lround(middle.x() - side / 2), std::lround(middle.y() - side / 2),
                           std::lround(middle.x() + side / 2), std::lround(middle.y() + side / 2));
  }

  // The landmarks on a box, into `shape` and, turned to frame coordinates, into `face`.
  void landmarks(const dlib::rectangle& box, dlib::full_object_detection& shape, Face& face) {
    shape = model->predictor(gray, box);
    const double height = static_cast<double>(gray.nr());
    for (size_t i = 0; i < Face::kPoints; ++i)
      face.points[i] = {shape.part(i).x() + 0.5, height - shape.part(i).y() - 0.5};
  }
};

FaceFinder::FaceFinder(std::shared_ptr<const FaceModel> model) : impl(std::make_unique<Impl>()) {
  impl->model = std::move(model);
}

FaceFinder::~FaceFinder() = default;

void FaceFinder::forget() {
  impl->following = false;
  impl->misses = 0;
}

bool FaceFinder::find(const Frame& frame, Face& face) {
  Impl& f = *impl;
  ++counts_.frames;

  // A face followed is looked for near where its last landmarks say it is now: only that part of
  // the frame (twice the face box) is needed.
  std::optional<dlib::rectangle> expected;
  if (f.following && f.gray.nr() == frame.height && f.gray.nc() == frame.width)
    expected = f.boxFor(f.last);
  f.following = false;
  if (expected) {
    toGray(frame, f.gray, dlib::grow_rect(*expected, expected->width() / 2));
    if (const std::optional<FaceBox> found = f.detectNear(*expected)) {
      ++counts_.followed;
      f.following = true;
      f.landmarks(rectangleOf(*found), f.last, face);
      f.learn(rectangleOf(*found), f.last);
      return true;
    }
    f.misses = 0;  // just lost: look everywhere at once
  }

  // Searching: the whole frame at half size, and at full size for smaller faces now and then.
  toGray(frame, f.gray);
  ++counts_.searches;
  std::optional<FaceBox> found = f.detect(true);
  if (!found && f.misses % kFullSearchEvery == 0) found = f.detect(false);
  if (!found) {
    ++f.misses;
    return false;
  }
  f.following = true;
  f.misses = 0;
  f.landmarks(rectangleOf(*found), f.last, face);
  f.learn(rectangleOf(*found), f.last);
  return true;
}

bool FaceFinder::findPlain(const Frame& frame, Face& face) {
  Impl& f = *impl;
  toGray(frame, f.gray);
  const std::optional<FaceBox> found = f.detect(false);
  if (!found) return false;
  dlib::full_object_detection shape;
  f.landmarks(rectangleOf(*found), shape, face);
  return true;
}

}  // namespace formant::camera
