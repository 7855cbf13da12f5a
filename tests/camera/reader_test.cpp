// The camera reader over scripted frame sources and over V4L2 device folders: its states, stopping
// at any moment, and pictures. The face model here is the quick one (fixtures.h), so that no test
// waits a second for the real one.
#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <fstream>
#include <thread>

#include "camera/mouth_camera.h"
#include "camera/picture.h"
#include "platform/linux/video_source.h"
#include "tests/camera/fixtures.h"

namespace camera_test {
namespace {

using namespace formant::camera;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

class Reader : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(folder.path().empty());
    useFaceModel(writeQuickModel(folder.path()));
    useFrameSources(script->maker());
    ASSERT_TRUE(MouthCamera::hostAllows());
  }
  void TearDown() override {
    camera.stop();
    joinReaders();  // every reader thread ends, whatever it was doing
    EXPECT_EQ(script->destroyed.load(), script->made.load());
  }

  ReaderState state() const { return camera.latest().state; }
  bool reaches(ReaderState s, std::chrono::milliseconds limit = 20000ms) {
    return waitFor([&] { return state() == s; }, limit);
  }

  TempFolder folder;
  std::shared_ptr<Script> script = std::make_shared<Script>();
  MouthCamera camera;
};

TEST_F(Reader, EndStates) {
  struct Case {
    const char* what;
    int open, start;
    bool truncatedModel;
    ReaderState end;
  };
  const Case cases[] = {
      {"streaming", 0, 0, false, ReaderState::Running},
      {"no capture device", FrameSource::kNoCamera, 0, false, ReaderState::NoCamera},
      {"refused by the file mode", EACCES, 0, false, ReaderState::Denied},
      {"refused by policy", EPERM, 0, false, ReaderState::Denied},
      {"device gone while opening", ENODEV, 0, false, ReaderState::Failed},
      {"held by another program", 0, EBUSY, false, ReaderState::Failed},
      {"no RGB format", 0, EINVAL, false, ReaderState::Failed},
      {"a face model cut short", 0, 0, true, ReaderState::Failed},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    if (c.truncatedModel) {
      // Models are kept by path once loaded: this one has a path of its own.
      const std::filesystem::path cut = folder.path() / "cut";
      std::filesystem::create_directory(cut);
      const std::filesystem::path model = writeQuickModel(cut);
      std::filesystem::resize_file(model, std::filesystem::file_size(model) / 2);
      useFaceModel(model);
    }
    script->openResult = c.open;
    script->startResult = c.start;
    MouthCamera one;
    one.start();
    EXPECT_TRUE(waitFor([&] { return one.latest().state == c.end; })) << int(one.latest().state);
    if (c.end != ReaderState::Running) {
      // A failed reader closes its device and stays failed.
      EXPECT_TRUE(waitFor([&] { return script->destroyed == script->made; }));
      EXPECT_EQ(one.latest().state, c.end);
    }
  }
}

TEST_F(Reader, NoFrameSourceIsNoCamera) {
  useFrameSources(nullptr);
  camera.start();
  EXPECT_TRUE(reaches(ReaderState::NoCamera));
}

TEST_F(Reader, UnseenFramesKeepTheirTimeAndALostDeviceClearsTheReading) {
  camera.start();
  ASSERT_TRUE(reaches(ReaderState::Running));
  const int64_t before =
      std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now().time_since_epoch()).count();
  script->push(plainFrame(160, 120, 128));
  ASSERT_TRUE(waitFor([&] { return camera.latest().reading.time != 0; }));
  Reading reading = camera.latest().reading;
  EXPECT_FALSE(reading.seen);  // no face in a grey frame
  EXPECT_GE(reading.time, before);

  script->failTakes(ENODEV);
  ASSERT_TRUE(reaches(ReaderState::Failed));
  reading = camera.latest().reading;
  EXPECT_FALSE(reading.seen);
  EXPECT_EQ(reading.time, 0);
}

TEST_F(Reader, ThreeSecondsWithoutAFrameFail) {
  camera.start();
  ASSERT_TRUE(reaches(ReaderState::Running));
  script->push(plainFrame(64, 48, 90));
  ASSERT_TRUE(waitFor([&] { return camera.latest().reading.time != 0; }));
  const std::chrono::nanoseconds frameAt(camera.latest().reading.time);
  ASSERT_TRUE(reaches(ReaderState::Failed));
  const auto silence = Clock::now().time_since_epoch() - frameAt;
  EXPECT_GE(silence, 2900ms);
  EXPECT_LE(silence, 3500ms);
}

// stop() returns at once in every state, the reader reports off from then on, and its thread
// still ends (closing the device) by itself.
TEST_F(Reader, StopsAtOnceInEveryState) {
  auto stopQuickly = [&](MouthCamera& c) {
    const auto start = Clock::now();
    c.stop();
    EXPECT_LT(Clock::now() - start, 1s);  // a held device would hold it for ever
    EXPECT_EQ(c.latest().state, ReaderState::Off);
  };
  {
    SCOPED_TRACE("opening: the device does not answer");
    script->hold();
    MouthCamera c;
    c.start();
    ASSERT_TRUE(waitFor([&] { return script->made == 1; }));
    stopQuickly(c);
    script->release();
  }
  for (int open : {0, EACCES, FrameSource::kNoCamera, EBUSY}) {
    SCOPED_TRACE(open);
    script->openResult = open;
    MouthCamera c;
    c.start();
    ASSERT_TRUE(waitFor([&] { return c.latest().state != ReaderState::Opening; }));
    stopQuickly(c);
  }
  {
    SCOPED_TRACE("loading the real face model");
    script->openResult = 0;
    useFaceModel(QUENZ_FACE_MODEL);
    MouthCamera c;
    c.start();
    ASSERT_TRUE(waitFor([&] { return script->opened == 6; }));
    std::this_thread::sleep_for(50ms);  // well inside the second the model takes
    stopQuickly(c);
  }
  joinReaders();
  EXPECT_EQ(script->destroyed.load(), script->made.load());
}

TEST_F(Reader, PicturesWhileWanted) {
  camera.wantPicture(true);
  camera.start();
  ASSERT_TRUE(reaches(ReaderState::Running));
  uint64_t serial = 0;
  std::vector<uint8_t> pixels;
  std::vector<float> outer{1}, inner{1};
  EXPECT_FALSE(camera.picture(serial, pixels, outer, inner));

  // The reader publishes a frame's picture before its reading: each wait below for a reading
  // starts from the reading of the frame before, so it sees the frame just pushed.
  script->push(plainFrame(320, 240, 200));
  ASSERT_TRUE(waitFor([&] { return camera.picture(serial, pixels, outer, inner); }));
  ASSERT_TRUE(waitFor([&] { return camera.latest().reading.time != 0; }));
  const int64_t first = camera.latest().reading.time;
  EXPECT_EQ(serial, 1u);
  EXPECT_EQ(pixels.size(), kPictureBytes);
  EXPECT_EQ(pixels[0], 200);
  EXPECT_TRUE(outer.empty());                                  // no face: no lips
  EXPECT_FALSE(camera.picture(serial, pixels, outer, inner));  // nothing newer

  script->push(plainFrame(320, 240, 100));
  ASSERT_TRUE(waitFor([&] { return camera.picture(serial, pixels, outer, inner); }));
  EXPECT_EQ(serial, 2u);
  EXPECT_EQ(pixels[0], 100);
  ASSERT_TRUE(waitFor([&] { return camera.latest().reading.time != first; }));

  camera.wantPicture(false);
  uint64_t none = 0;
  EXPECT_FALSE(camera.picture(none, pixels, outer, inner));
  const int64_t before = camera.latest().reading.time;
  script->push(plainFrame(320, 240, 50));
  ASSERT_TRUE(waitFor([&] { return camera.latest().reading.time != before; }));

  // Wanted again: serials go on from where they were.
  camera.wantPicture(true);
  script->push(plainFrame(320, 240, 30));
  ASSERT_TRUE(waitFor([&] { return camera.picture(serial, pixels, outer, inner); }));
  EXPECT_EQ(serial, 3u);
  EXPECT_EQ(pixels[0], 30);
}

// A camera far faster than the reader: 200 frames a second from another thread while the main
// thread reads snapshots and pictures and turns pictures on and off. (Run under
// ThreadSanitizer by tools/checks.)
TEST_F(Reader, FastCameraBesideTheMainThread) {
  camera.start();
  ASSERT_TRUE(reaches(ReaderState::Running));
  std::atomic<bool> done{false};
  std::thread camera200([&] {
    for (int i = 0; !done; ++i) {
      script->push(plainFrame(160, 120, static_cast<uint8_t>(i)));
      std::this_thread::sleep_for(5ms);
    }
  });
  uint64_t serial = 0;
  std::vector<uint8_t> pixels;
  std::vector<float> outer, inner;
  int pictures = 0;
  int64_t firstTime = 0, lastTime = 0;
  // A second at least, and on until a picture came: a loaded machine may give the reader no
  // frame while pictures were wanted in the first second.
  const auto until = Clock::now() + 1s;
  const auto giveUp = Clock::now() + 30s;
  for (int i = 0; Clock::now() < until || (pictures == 0 && Clock::now() < giveUp); ++i) {
    const Snapshot s = camera.latest();
    EXPECT_EQ(s.state, ReaderState::Running);
    if (!firstTime) firstTime = s.reading.time;
    lastTime = s.reading.time;
    pictures += camera.picture(serial, pixels, outer, inner);
    if (i % 50 == 0) camera.wantPicture(i % 100 == 0);
    std::this_thread::sleep_for(1ms);
  }
  camera.stop();
  done = true;
  camera200.join();
  EXPECT_GT(lastTime, firstTime);
  EXPECT_GT(pictures, 0);
}

// Real device folders: the lowest "video<N>" that captures video, else why not.
TEST(VideoSource, DeviceFolders) {
  TempFolder folder;
  const std::filesystem::path dir = folder.path();
  VideoSource empty(dir);
  EXPECT_EQ(empty.open(), FrameSource::kNoCamera);

  std::ofstream(dir / "video0") << "not a device";
  ASSERT_EQ(mkfifo((dir / "video1").c_str(), 0600), 0);
  std::ofstream(dir / "video") << "no number";
  std::ofstream(dir / "videoX") << "no number";
  VideoSource files(dir);
  EXPECT_EQ(files.open(), FrameSource::kNoCamera);  // a FIFO does not block the search either
}

// The reader on a folder: no camera, and a device node the user may not open.
TEST(VideoSource, ThroughTheReader) {
  TempFolder folder, models;
  useFaceModel(writeQuickModel(models.path()));
  useFrameSources([dir = folder.path()] { return std::make_unique<VideoSource>(dir); });
  {
    MouthCamera camera;
    camera.start();
    EXPECT_TRUE(waitFor([&] { return camera.latest().state == ReaderState::NoCamera; }));
  }
  // Mode 000 refuses everyone but root, so the check runs as nobody in a child.
  const std::filesystem::path node = folder.path() / "video0";
  std::ofstream(node) << "";
  ASSERT_EQ(chmod(node.c_str(), 0), 0);
  ASSERT_EQ(chmod(folder.path().c_str(), 0755), 0);
  joinReaders();  // the child must not inherit reader threads it would have to join
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    if (geteuid() == 0 && (setgroups(0, nullptr) != 0 || setgid(65534) != 0 || setuid(65534) != 0))
      _exit(100);
    MouthCamera camera;
    camera.start();
    const bool denied = waitFor([&] { return camera.latest().state == ReaderState::Denied; });
    camera.stop();
    joinReaders();
    _exit(denied ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

// Without the face model there is no camera at all. (Once per process: checked in a child.)
TEST(NoFaceModel, CameraUnavailable) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        useFaceModel("/nonexistent/shape_predictor_68_face_landmarks.dat");
        MouthCamera camera;
        camera.start();
        std::_Exit(!MouthCamera::hostAllows() && camera.latest().state == ReaderState::Off ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "no face model at /nonexistent/");
}

}  // namespace
}  // namespace camera_test
