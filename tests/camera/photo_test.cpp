// The real face model on the test photo: the astronaut's smile through a reader, the same mouth
// however the face lies in the frame, and frames without a face. The photo is read from Debian's
// python3-skimage at test time (tools/setup installs it) and checked against its SHA-256.
#include <gtest/gtest.h>

#include <chrono>

#include "camera/face_finder.h"
#include "camera/mouth.h"
#include "camera/mouth_camera.h"
#include "camera/picture.h"
#include "tests/camera/fixtures.h"

namespace camera_test {
namespace {

using namespace formant::camera;
using camera_photo::Image;
using camera_photo::Placement;

class Photo : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string error;
    auto image = camera_photo::astronaut(error);
    ASSERT_TRUE(image.has_value()) << error;
    photo = std::move(*image);
    useFaceModel(QUENZ_FACE_MODEL);
  }
  Image photo;
};

// The photo pillarboxed into 640 x 480, as a camera might send it, through a real reader: a wide
// smile reads as I.
TEST_F(Photo, TheSmileReadsAsI) {
  auto script = std::make_shared<Script>();
  useFrameSources(script->maker());
  MouthCamera camera;
  camera.wantPicture(true);
  camera.start();
  // The reader runs once the face model is loaded: seconds on a loaded machine.
  ASSERT_TRUE(waitFor([&] { return camera.latest().state == ReaderState::Running; },
                      std::chrono::seconds(60)));

  script->push(camera_photo::place(photo, 640, 480, camera_photo::pillarboxed(photo, 640, 480)));
  ASSERT_TRUE(waitFor([&] { return camera.latest().reading.time != 0; }));
  const Snapshot s = camera.latest();
  EXPECT_EQ(s.state, ReaderState::Running);
  ASSERT_TRUE(s.reading.seen);
  EXPECT_GE(s.reading.shape.gap, 0.09f);
  EXPECT_LE(s.reading.shape.gap, 0.11f);
  EXPECT_GE(s.reading.shape.width, 1.0f);
  EXPECT_LE(s.reading.shape.width, 1.08f);
  const std::optional<double> vowel = formant::mouth::vowelFor(s.reading.shape);
  ASSERT_TRUE(vowel.has_value());
  EXPECT_GE(*vowel, 0.48);
  EXPECT_LE(*vowel, 0.50);

  // The picture shows the mouth where the outlines say: a little below and right of the middle
  // (mirrored: the face sits left of the photo's middle), inside the picture.
  uint64_t serial = 0;
  std::vector<uint8_t> pixels;
  std::vector<float> outer, inner;
  ASSERT_TRUE(camera.picture(serial, pixels, outer, inner));
  ASSERT_EQ(outer.size(), 24u);
  ASSERT_EQ(inner.size(), 16u);
  float mx = 0, my = 0;
  for (size_t i = 0; i < outer.size(); i += 2) {
    mx += outer[i] / 12;
    my += outer[i + 1] / 12;
  }
  EXPECT_GT(mx, 0.5f);
  EXPECT_LT(mx, 0.65f);
  EXPECT_GT(my, 0.2f);
  EXPECT_LT(my, 0.35f);

  // The mission patch alone (the detector's weak false face) and a frame of flag and wall: no
  // face, but each frame's time is kept.
  struct Faceless {
    const char* what;
    Placement placement;
  };
  const Faceless frames[] = {
      {"the mission patch", {320 - (172 - 256) * 2.0, 240 - (381 - 256) * 2.0, 2.0, 0, false}},
      {"flag and wall", {320 - (60 - 256) * 2.5, 240 - (150 - 256) * 2.5, 2.5, 0, false}},
  };
  for (const Faceless& f : frames) {
    SCOPED_TRACE(f.what);
    const int64_t before = camera.latest().reading.time;
    script->push(camera_photo::place(photo, 640, 480, f.placement));
    ASSERT_TRUE(waitFor([&] { return camera.latest().reading.time != before; }));
    EXPECT_FALSE(camera.latest().reading.seen);
    EXPECT_GT(camera.latest().reading.time, before);
  }
  camera.stop();
  joinReaders();
}

// Mirrored, smaller, turned: the same mouth within a little.
TEST_F(Photo, TheSameMouthHoweverTheFaceLies) {
  const std::shared_ptr<const FaceModel> model = loadFaceModel(QUENZ_FACE_MODEL);
  auto measure = [&](const Placement& placement, formant::mouth::Shape& shape) {
    const Image frame = camera_photo::place(photo, 640, 480, placement);
    FaceFinder finder(model);
    Face face;
    return finder.find(frame.frame(), face) && formant::mouth::measureMouth(face.regions(), shape);
  };
  const Placement base = camera_photo::faceAt(photo, 180, 320, 240);
  formant::mouth::Shape reference;
  ASSERT_TRUE(measure(base, reference));

  struct Case {
    const char* what;
    Placement placement;
  };
  Placement mirrored = base;
  mirrored.mirrored = true;
  mirrored.centreX = 640 - base.centreX;  // the face stays in the middle
  const Case cases[] = {
      {"mirrored", mirrored},
      {"scaled 0.75", camera_photo::faceAt(photo, 135, 320, 240)},
      {"turned 10 degrees",
       [&] {
         Placement p = base;
         p.degrees = 10;
         // Turn about the face, not the photo's middle.
         double fx, fy;
         camera_photo::placePoint(photo, p, camera_photo::kAstronautFaceX,
                                  camera_photo::kAstronautFaceY, fx, fy);
         p.centreX += 320 - fx;
         p.centreY += 240 - fy;
         return p;
       }()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    formant::mouth::Shape shape;
    ASSERT_TRUE(measure(c.placement, shape));
    EXPECT_NEAR(shape.gap, reference.gap, 0.015);
    EXPECT_NEAR(shape.width, reference.width, 0.03);
  }
}

}  // namespace
}  // namespace camera_test
