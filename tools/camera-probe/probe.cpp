// quenz-camera-probe: what the mouth camera makes of one frame, as a PNG to look at: the
// mirrored 256 x 256 picture the editor shows, with the outer lips drawn in yellow and the inner
// lips in cyan, and the measured mouth on standard output.
//
//   quenz-camera-probe --out probe.png                    # the test photo, pillarboxed 640 x 480
//   quenz-camera-probe --photo face.png --out probe.png   # any PNG, pillarboxed 640 x 480
//   quenz-camera-probe --device /dev --out probe.png      # a frame of the first webcam
//
// Options: --model PATH (the face model), --zoom Z (the photo Z times larger about its centre;
// the test photo's face in the middle).

#include <poll.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>

#include "camera/face_finder.h"
#include "camera/mouth.h"
#include "camera/mouth_camera.h"
#include "camera/picture.h"
#include "platform/linux/video_source.h"
#include "tools/camera-probe/photo.h"

namespace {

using namespace formant::camera;

int usage() {
  std::fprintf(stderr,
               "usage: quenz-camera-probe [--photo PNG | --device FOLDER] [--zoom Z] "
               "[--model PATH] --out PNG\n");
  return 2;
}

// A frame from the first video device of the folder, after a second of frames so that the
// camera's exposure settles.
bool webcamFrame(const std::string& folder, camera_photo::Image& image) {
  VideoSource source(folder);
  if (int e = source.open()) {
    std::fprintf(stderr, "no camera in %s (%s)\n", folder.c_str(),
                 e == FrameSource::kNoCamera ? "no capture device" : std::strerror(e));
    return false;
  }
  if (int e = source.start()) {
    std::fprintf(stderr, "%s does not start: %s\n", source.device().c_str(), std::strerror(e));
    return false;
  }
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(1);
  Frame frame;
  bool got = false;
  while (!got || std::chrono::steady_clock::now() < until) {
    pollfd wait{source.readyFd(), POLLIN, 0};
    if (poll(&wait, 1, 3000) <= 0) {
      std::fprintf(stderr, "%s sends no frames\n", source.device().c_str());
      return false;
    }
    const int e = source.take(frame);
    if (e == EAGAIN) continue;
    if (e) {
      std::fprintf(stderr, "%s: %s\n", source.device().c_str(), std::strerror(e));
      return false;
    }
    got = true;
  }
  image.width = frame.width;
  image.height = frame.height;
  image.pixels.resize(static_cast<size_t>(frame.width) * frame.height * 3);
  for (int32_t r = 0; r < frame.height; ++r)
    std::memcpy(image.at(0, r), frame.pixels + r * frame.stride,
                static_cast<size_t>(frame.width) * 3);
  return true;
}

void dot(camera_photo::Image& picture, float x, float y, const uint8_t colour[3]) {
  const int cx = static_cast<int>(std::floor(x * kPictureSide));
  const int cy = static_cast<int>(std::floor(y * kPictureSide));
  for (int dy = -1; dy <= 1; ++dy) {
    for (int dx = -1; dx <= 1; ++dx) {
      const int px = cx + dx, py = cy + dy;
      if (px < 0 || py < 0 || px >= kPictureSide || py >= kPictureSide) continue;
      std::memcpy(picture.at(px, py), colour, 3);
    }
  }
}

// The closed outline through the points, in the picture's unit square.
void outline(camera_photo::Image& picture, const std::vector<float>& points,
             const uint8_t colour[3]) {
  const size_t n = points.size() / 2;
  for (size_t i = 0; i < n; ++i) {
    const float x0 = points[2 * i], y0 = points[2 * i + 1];
    const float x1 = points[2 * ((i + 1) % n)], y1 = points[2 * ((i + 1) % n) + 1];
    const int steps = 1 + static_cast<int>(std::hypot(x1 - x0, y1 - y0) * kPictureSide);
    for (int s = 0; s <= steps; ++s) {
      const float t = static_cast<float>(s) / steps;
      const int px = static_cast<int>(std::floor((x0 + (x1 - x0) * t) * kPictureSide));
      const int py = static_cast<int>(std::floor((y0 + (y1 - y0) * t) * kPictureSide));
      if (px >= 0 && py >= 0 && px < kPictureSide && py < kPictureSide)
        std::memcpy(picture.at(px, py), colour, 3);
    }
  }
  for (size_t i = 0; i < n; ++i) dot(picture, points[2 * i], points[2 * i + 1], colour);
}

}  // namespace

int main(int argc, char** argv) {
  std::string photoPath, device, out, model = faceModelPath().string();
  double zoom = 1;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    const bool hasValue = i + 1 < argc;
    if (arg == "--photo" && hasValue)
      photoPath = argv[++i];
    else if (arg == "--device" && hasValue)
      device = argv[++i];
    else if (arg == "--out" && hasValue)
      out = argv[++i];
    else if (arg == "--model" && hasValue)
      model = argv[++i];
    else if (arg == "--zoom" && hasValue)
      zoom = std::atof(argv[++i]);
    else
      return usage();
  }
  if (out.empty() || !(zoom > 0)) return usage();

  camera_photo::Image frameImage;
  if (!device.empty()) {
    if (!webcamFrame(device, frameImage)) return 1;
  } else {
    std::string error;
    std::optional<camera_photo::Image> photo =
        photoPath.empty() ? camera_photo::astronaut(error) : camera_photo::readPng(photoPath);
    if (!photo) {
      std::fprintf(stderr, "%s\n",
                   error.empty() ? ("cannot read " + photoPath).c_str() : error.c_str());
      return 1;
    }
    camera_photo::Placement placement = camera_photo::pillarboxed(*photo, 640, 480);
    if (zoom != 1 && photoPath.empty()) {  // the astronaut's face, larger, in the middle
      placement = camera_photo::faceAt(
          *photo, camera_photo::kAstronautFaceWidth * placement.scale * zoom, 320, 240);
    } else {
      placement.scale *= zoom;
    }
    frameImage = camera_photo::place(*photo, 640, 480, placement);
  }

  std::shared_ptr<const FaceModel> faceModel;
  try {
    faceModel = loadFaceModel(model);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "no face model: %s\n", e.what());
    return 1;
  }
  FaceFinder finder(faceModel);
  const Frame frame = frameImage.frame();
  Face face;
  formant::mouth::Shape shape;
  const bool found = finder.find(frame, face);
  const bool seen = found && formant::mouth::measureMouth(face.regions(), shape);

  PictureMaker pictures;
  std::vector<uint8_t> pixels;
  std::vector<float> outer, inner;
  if (!pictures.make(frame, seen ? face.outerLips() : std::span<const formant::mouth::Point>(),
                     seen ? face.innerLips() : std::span<const formant::mouth::Point>(), pixels,
                     outer, inner)) {
    std::fprintf(stderr, "the frame gives no picture\n");
    return 1;
  }
  camera_photo::Image picture{kPictureSide, kPictureSide, 4, pixels};
  const uint8_t yellow[3] = {255, 220, 0}, cyan[3] = {0, 230, 255};
  outline(picture, outer, yellow);
  outline(picture, inner, cyan);
  if (!camera_photo::writePng(out, picture)) {
    std::fprintf(stderr, "cannot write %s\n", out.c_str());
    return 1;
  }

  const ImageArea& area = pictures.area();
  std::printf("frame %dx%d, image area (%.1f, %.1f) %.1f x %.1f\n", frame.width, frame.height,
              area.left, area.bottom, area.width, area.height);
  if (!seen) {
    std::printf("no face\n");
    return 0;
  }
  const std::optional<double> vowel = formant::mouth::vowelFor(shape);
  std::printf("gap %.4f, width %.4f, vowel %s\n", shape.gap, shape.width,
              vowel ? std::to_string(*vowel).c_str() : "none");
  return 0;
}
