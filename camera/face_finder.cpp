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

constexpr int kCheckEvery = 5;        // frames followed between two detections near the face
constexpr long kHalfSizeFace = 176;   // boxes at least this wide are looked for at half size
constexpr int kFullSearchEvery = 4;   // while lost, the whole frame at full size every 4th frame
constexpr double kSmallestBox = 40;   // pixels: a followed box smaller than this is lost

// The detector, made once: making one takes 0.4 s, copying it microseconds.
const dlib::frontal_face_detector& detectorPrototype() {
  static std::mutex mutex;
  static std::optional<dlib::frontal_face_detector> detector;
  std::lock_guard lock(mutex);
  if (!detector) detector = dlib::get_frontal_face_detector();
  return *detector;
}

void toGray(const Frame& frame, dlib::array2d<unsigned char>& gray) {
  gray.set_size(frame.height, frame.width);
  for (int32_t r = 0; r < frame.height; ++r) {
    const uint8_t* p = frame.pixels + static_cast<size_t>(r) * frame.stride;
    unsigned char* to = &gray[r][0];
    for (int32_t c = 0; c < frame.width; ++c, p += 3)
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
      out[c] = static_cast<unsigned char>((a[2 * c] + a[2 * c + 1] + b[2 * c] + b[2 * c + 1] + 2) / 4);
  }
}

FaceBox boxOf(const dlib::rect_detection& d, long offsetX, long offsetY, long scale) {
  const dlib::rectangle& r = d.rect;
  return {d.detection_confidence, static_cast<double>(r.left() * scale + offsetX),
          static_cast<double>(r.top() * scale + offsetY), static_cast<double>(r.width() * scale),
          static_cast<double>(r.height() * scale)};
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
  dlib::array2d<unsigned char> gray, region, half;
  std::vector<dlib::rect_detection> detections;
  std::vector<FaceBox> boxes;

  bool following = false;
  dlib::full_object_detection last;  // the landmarks of the face followed
  int sinceCheck = 0;                // frames since the last detection
  int misses = 0;                    // frames searched in vain in a row

  // The detector on `area` of the frame (clipped), at half size when asked; the face chosen.
  std::optional<FaceBox> detect(dlib::rectangle area, bool halfSize) {
    area = area.intersect(dlib::get_rect(gray));
    if (area.is_empty()) return std::nullopt;
    const bool whole = area == dlib::get_rect(gray);
    const dlib::array2d<unsigned char>* image = &gray;
    if (!whole) {
      region.set_size(area.height(), area.width());
      for (long r = 0; r < region.nr(); ++r)
        std::copy_n(&gray[area.top() + r][area.left()], region.nc(), &region[r][0]);
      image = &region;
    }
    if (halfSize) {
      halve(*image, half);
      image = &half;
    }
    detections.clear();
    detector(*image, detections);
    boxes.clear();
    for (const dlib::rect_detection& d : detections)
      boxes.push_back(boxOf(d, area.left(), area.top(), halfSize ? 2 : 1));
    const int chosen = chooseFace(boxes);
    if (chosen < 0) return std::nullopt;
    return boxes[chosen];
  }

  // The box the detector would most likely draw around these landmarks: the predictor's mean shape
  // fitted to them by a scale and a shift.
  std::optional<dlib::rectangle> boxFor(const dlib::full_object_detection& shape) const {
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
    const double scale = along / spread;
    const dlib::dpoint corner = shapeCentre - scale * meanCentre;
    const dlib::dpoint middle = corner + dlib::dpoint(scale, scale) / 2;
    if (!(scale >= kSmallestBox) || middle.x() < 0 || middle.y() < 0 || middle.x() >= gray.nc() ||
        middle.y() >= gray.nr())
      return std::nullopt;
    return dlib::rectangle(std::lround(corner.x()), std::lround(corner.y()),
                           std::lround(corner.x() + scale), std::lround(corner.y() + scale));
  }

  void landmarks(const dlib::rectangle& box, Face& face) {
    last = model->predictor(gray, box);
    const double height = static_cast<double>(gray.nr());
    for (size_t i = 0; i < Face::kPoints; ++i)
      face.points[i] = {last.part(i).x() + 0.5, height - last.part(i).y() - 0.5};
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
  toGray(frame, f.gray);

  std::optional<dlib::rectangle> followed;
  if (f.following) followed = f.boxFor(f.last);
  if (!followed) f.following = false;

  if (f.following && f.sinceCheck < kCheckEvery) {
    ++counts_.followed;
    ++f.sinceCheck;
    f.landmarks(*followed, face);
    return true;
  }
  if (f.following) {
    // Look again near the face, with a box width of margin on every side.
    ++counts_.checks;
    const long margin = followed->width();
    const std::optional<FaceBox> found =
        f.detect(dlib::grow_rect(*followed, margin), followed->width() >= kHalfSizeFace);
    if (found) {
      f.sinceCheck = 1;
      f.landmarks(rectangleOf(*found), face);
      return true;
    }
    f.following = false;
    f.misses = 0;
  }

  ++counts_.searches;
  std::optional<FaceBox> found = f.detect(dlib::get_rect(f.gray), true);
  if (!found && f.misses % kFullSearchEvery == 0) found = f.detect(dlib::get_rect(f.gray), false);
  if (!found) {
    ++f.misses;
    return false;
  }
  f.following = true;
  f.sinceCheck = 1;
  f.misses = 0;
  f.landmarks(rectangleOf(*found), face);
  return true;
}

bool FaceFinder::findPlain(const Frame& frame, Face& face) {
  Impl& f = *impl;
  toGray(frame, f.gray);
  const std::optional<FaceBox> found = f.detect(dlib::get_rect(f.gray), false);
  if (!found) return false;
  f.landmarks(rectangleOf(*found), face);
  return true;
}

}  // namespace formant::camera
