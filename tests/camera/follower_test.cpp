// The mouth follower inside the real plug-in, in the test host: how Vowel glides after the mouth,
// the host's gestures, the user's edits and undo beside it, and what the controller reports of
// the camera. Snapshots come through trackMouth with a scripted clock; the camera states from real
// readers over scripted sources.
#include "camera/follower.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>

#include "camera/mouth_camera.h"
#include "tests/camera/fixtures.h"
#include "tests/plugin/fixture.h"

namespace camera_test {
namespace {

using formant::camera::kVowelIndex;
using formant::camera::ReaderState;
using formant::camera::Snapshot;
using formant::mouth::Shape;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

constexpr int64_t kMs = 1'000'000;
constexpr Shape kU{0.08f, 0.52f};  // position 1
constexpr Shape kA{0.30f, 0.80f};  // position 0
constexpr Shape kI{0.08f, 0.96f};  // position 0.5

Snapshot seen(Shape shape, int64_t frameTime, ReaderState state = ReaderState::Running) {
  Snapshot s;
  s.state = state;
  s.reading = {true, shape, frameTime};
  return s;
}

Snapshot unseen(int64_t frameTime) {
  Snapshot s;
  s.state = ReaderState::Running;
  s.reading.time = frameTime;
  return s;
}

class Follower : public quenz_test::PluginTest {
 protected:
  void SetUp() override {
    PluginTest::SetUp();
    ASSERT_TRUE(host.activate(48000));
    ASSERT_TRUE(host.startProcessing());
    follower().lastTrack = t;
  }
  void TearDown() override {
    plugin().stopCamera();
    process();
    formant::camera::joinReaders();
    PluginTest::TearDown();
  }

  formant::camera::Follower& follower() { return plugin().cameraFollower(); }
  double vowel() { return plugin().paramValue(kVowelIndex); }
  // A tick `ms` later with this snapshot.
  void tick(int64_t ms, const Snapshot& s) {
    t += ms * kMs;
    plugin().trackMouth(s, t);
  }
  void tickSeeing(int64_t ms, Shape shape) {
    t += ms * kMs;
    plugin().trackMouth(seen(shape, t - 5 * kMs), t);
  }
  std::vector<std::string> process() {
    testhost::Block block(64);
    host.process(block);
    return quenz_test::describe(block.output);
  }
  // Vowel set by the host, as automation would, and the events it caused drained.
  void setVowel(double v) {
    testhost::InputEvents in;
    in.add(testhost::paramValueEvent(0, formant::params::Vowel, v));
    testhost::Block block(64);
    block.events = in;
    host.process(block);
  }

  int64_t t = 50'000 * kMs;  // steady-clock nanoseconds
};

TEST_F(Follower, GlidesWithASixtyMillisecondTimeConstant) {
  tickSeeing(15, kU);  // Vowel at 0, target 1: 1 - e^-0.25
  // (U lies at 1 - 1e-8: the measure divides in double, the vowel targets were divided in float.)
  EXPECT_NEAR(vowel(), 1 - std::exp(-0.25), 1e-8);
  EXPECT_NEAR(vowel(), 0.2212, 1e-4);
  const double before = vowel();
  tickSeeing(2000, kU);  // a long pause counts as 0.1 s
  EXPECT_NEAR(vowel(), before + (1 - before) * (1 - std::exp(-0.1 / 0.06)), 1e-7);
  EXPECT_NEAR((vowel() - before) / (1 - before), 0.811, 1e-3);
  EXPECT_TRUE(follower().following);
  EXPECT_TRUE(plugin().gesture(kVowelIndex));

  const std::vector<std::string> events = process();
  ASSERT_EQ(events.size(), 3u);
  EXPECT_EQ(events[0], "b29");
  EXPECT_THAT(events[1], ::testing::StartsWith("v29=0.22"));
}

TEST_F(Follower, ATargetWithinATenThousandthSendsNothing) {
  setVowel(0.5);
  process();
  for (int i = 0; i < 10; ++i) tickSeeing(15, kI);  // I is 0.5
  EXPECT_FALSE(follower().following);
  EXPECT_FALSE(plugin().gesture(kVowelIndex));
  EXPECT_THAT(process(), IsEmpty());
  EXPECT_EQ(vowel(), 0.5);
}

TEST_F(Follower, ALostFaceHoldsVowelOneSecondThenEndsTheGesture) {
  tickSeeing(15, kA);
  setVowel(0.6);
  tickSeeing(15, kU);
  const int64_t lastFace = t - 5 * kMs;
  process();
  host.clearCalls();

  const double held = vowel();
  t = lastFace;
  tick(500, unseen(t + 500 * kMs));
  tick(300, seen(kA, t - 400 * kMs));  // stale: 400 ms old
  tick(200, unseen(t + 200 * kMs));    // exactly 1 s after the face
  EXPECT_TRUE(follower().following);
  EXPECT_EQ(vowel(), held);
  EXPECT_THAT(process(), IsEmpty());

  t += 1;  // a nanosecond past the second
  plugin().trackMouth(unseen(t), t);
  EXPECT_FALSE(follower().following);
  EXPECT_FALSE(plugin().gesture(kVowelIndex));
  EXPECT_THAT(process(), ElementsAre("e29"));
  EXPECT_EQ(vowel(), held);
  EXPECT_EQ(host.count("state.mark_dirty"), 1);
}

TEST_F(Follower, ACameraThatStopsRunningEndsTheGestureAtOnce) {
  tickSeeing(15, kU);
  EXPECT_TRUE(follower().following);
  tick(15, seen(kU, t, ReaderState::Failed));
  EXPECT_FALSE(follower().following);
  EXPECT_THAT(process(), ElementsAre("b29", ::testing::StartsWith("v29="), "e29"));
}

// The user presses on the Vowel knob while the camera drives it: the camera's gesture ends, then
// the user's begins, and the camera sends nothing until the user lets go.
TEST_F(Follower, TheUserTakesVowelOver) {
  tickSeeing(15, kU);
  process();
  const double atPress = vowel();
  plugin().beginEdit(kVowelIndex);
  EXPECT_FALSE(follower().following);
  EXPECT_THAT(process(), ElementsAre("e29", "b29"));

  plugin().edit(kVowelIndex, 0.3);
  for (int i = 0; i < 5; ++i) tickSeeing(15, kU);
  EXPECT_EQ(vowel(), 0.3);
  EXPECT_THAT(process(), ElementsAre("v29=0.3"));

  plugin().endEdit(kVowelIndex);
  tickSeeing(15, kU);
  EXPECT_TRUE(follower().following);
  EXPECT_THAT(process(), ElementsAre("e29", "b29", ::testing::StartsWith("v29=0.")));
  // The user's own gesture is the one undo step; the camera's left none.
  plugin().stopCamera();
  process();
  ASSERT_TRUE(plugin().undo());
  EXPECT_EQ(vowel(), atPress);
  EXPECT_FALSE(plugin().canUndo());
}

TEST_F(Follower, UndoAndRedoEndTheCameraGestureFirst) {
  const int cutoff = formant::params::kParamIndices[formant::params::Cutoff];
  plugin().beginEdit(cutoff);
  plugin().edit(cutoff, 0.25);
  plugin().endEdit(cutoff);
  process();

  tickSeeing(15, kU);
  process();
  ASSERT_TRUE(plugin().undo());
  EXPECT_FALSE(follower().following);
  const std::vector<std::string> undone = process();
  ASSERT_FALSE(undone.empty());
  EXPECT_EQ(undone.front(), "e29");

  tickSeeing(15, kU);
  process();
  ASSERT_TRUE(plugin().redo());
  EXPECT_FALSE(follower().following);
  EXPECT_EQ(process().front(), "e29");

  // Nothing to undo: the camera's gesture goes on.
  plugin().stopCamera();
  ASSERT_TRUE(plugin().undo());
  tickSeeing(15, kU);
  process();
  EXPECT_FALSE(plugin().canUndo());
  EXPECT_FALSE(plugin().undo());
  EXPECT_TRUE(follower().following);
  EXPECT_THAT(process(), IsEmpty());
}

// A long run of faces coming and going, the user stepping in and the camera switched off: every
// host gesture on Vowel that begins also ends, and none of it is an undo step.
TEST_F(Follower, HostGesturesStayBalanced) {
  std::vector<std::string> events;
  auto drain = [&] {
    for (std::string& e : process()) events.push_back(std::move(e));
  };
  const Shape shapes[] = {kA, kU, kI, {0.17f, 0.9f}, {0.02f, 0.9f}};
  for (int i = 0; i < 400; ++i) {
    switch (i % 37) {
      case 5:
        plugin().beginEdit(kVowelIndex);
        break;
      case 9:
        plugin().endEdit(kVowelIndex);
        break;
      case 20:
        t += 1500 * kMs;  // a long look away
        plugin().trackMouth(unseen(t), t);
        break;
      case 30:
        plugin().stopCamera();
        break;
      default:
        tickSeeing(15 + i % 7, shapes[(i / 3) % 5]);
    }
    if (i % 4 == 0) drain();
  }
  plugin().stopCamera();
  drain();
  int open = 0, begins = 0;
  for (const std::string& e : events) {
    if (e == "b29") {
      EXPECT_EQ(open, 0);
      ++open;
      ++begins;
    } else if (e == "e29") {
      EXPECT_EQ(open, 1);
      --open;
    }
  }
  EXPECT_EQ(open, 0);
  EXPECT_GT(begins, 10);
  // The user's gestures are the only undo steps.
  int steps = 0;
  while (plugin().undo()) ++steps;
  EXPECT_LE(steps, 11);
}

// camera() through the plug-in for each state a reader can be in, with real readers.
TEST_F(Follower, CameraStateForEveryReaderState) {
  TempFolder folder;
  formant::camera::useFaceModel(writeQuickModel(folder.path()));
  auto script = std::make_shared<Script>();
  formant::camera::useFrameSources(script->maker());

  EXPECT_EQ(plugin().camera().state, 1);
  plugin().cameraChosen(true);  // no editor window shows: nothing happens
  EXPECT_EQ(plugin().camera().state, 1);
  EXPECT_EQ(script->made, 0);

  struct Case {
    const char* what;
    int open;
    int shown;
  };
  const Case cases[] = {{"no camera", formant::camera::FrameSource::kNoCamera, 5},
                        {"not allowed", EACCES, 4},
                        {"failed", EBUSY, 6},
                        {"running", 0, 3}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    script->openResult = c.open;
    follower().chosen(plugin(), true, true);  // as with an editor on screen
    EXPECT_TRUE(waitFor([&] { return plugin().camera().state == c.shown; }));
    EXPECT_FALSE(plugin().camera().hasShape);
    plugin().cameraChosen(false);
    EXPECT_EQ(plugin().camera().state, 1);
  }

  // Starting: the device does not answer yet.
  script->hold();
  follower().chosen(plugin(), true, true);
  EXPECT_EQ(plugin().camera().state, 2);
  plugin().stopCamera();
  EXPECT_EQ(plugin().camera().state, 1);
  script->release();

  // Running with a face in view: the shape comes along, and pictures when wanted.
  std::string error;
  const auto photo = camera_photo::astronaut(error);
  ASSERT_TRUE(photo) << error;
  script->openResult = 0;
  plugin().cameraPictureWanted(true);
  follower().chosen(plugin(), true, true);
  ASSERT_TRUE(waitFor([&] { return plugin().camera().state == 3; }));
  // A reading shows for 300 ms after its frame was taken, which a loaded machine may spend on
  // measuring it: frames go in as a camera's would, each once the last one's reading is out,
  // until a shape shows. None is under way then.
  const camera_photo::Image frame =
      camera_photo::place(*photo, 640, 480, camera_photo::faceAt(*photo, 180, 320, 240));
  editor::EditorController::CameraState state;
  int64_t measured = 0;
  int pushed = 0;
  ASSERT_TRUE(waitFor(
      [&] {
        const int64_t time = follower().camera->latest().reading.time;
        state = plugin().camera();
        if (state.hasShape) return true;
        if (pushed == 0 || time != measured) {
          measured = time;
          script->push(frame);
          ++pushed;
        }
        return false;
      },
      std::chrono::seconds(60)));
  EXPECT_GT(state.opening, 0);
  EXPECT_GT(state.width, 0);
  editor::EditorController::CameraPicture picture;
  EXPECT_TRUE(plugin().cameraPicture(picture));
  EXPECT_EQ(picture.serial, uint64_t(pushed)) << "a picture a frame";
  EXPECT_EQ(picture.pixels.size(), 256u * 256 * 4);
  EXPECT_EQ(picture.outer.size(), 24u);
  EXPECT_FALSE(plugin().cameraPicture(picture));

  // The editor's tick without a window on screen switches the camera off.
  plugin().followCamera();
  EXPECT_EQ(follower().camera, nullptr);
  EXPECT_EQ(plugin().camera().state, 1);
  EXPECT_FALSE(plugin().cameraPicture(picture));
}

// Without the face model the controller reports the camera unavailable. (Once per process: in a
// child.)
TEST(FollowerWithoutModel, CameraUnavailable) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        formant::camera::useFaceModel("/nonexistent/face_model.dat");
        formant::camera::Follower follower;
        std::_Exit(follower.shown().state == 0 ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace camera_test
