/*
 * Feeds a camera reader with frames and failures chosen by a test, and builds the model, folders
 * and images those tests need. The test and the sources share one Script: the test changes its
 * state under the mutex, then signals through the eventfd or the condition variable, and a source
 * reads that state in open and take. A source holds the Script by shared_ptr, so its counters
 * outlive the test's own handle.
 */
#include "tests/camera/fixtures.h"

#include <dlib/image_processing/shape_predictor.h>

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <numbers>

namespace camera_test {

class ScriptedSource final : public formant::camera::FrameSource {
 public:
  explicit ScriptedSource(std::shared_ptr<Script> script) : script(std::move(script)) {
    ++this->script->made;
  }
  ~ScriptedSource() override { ++script->destroyed; }

  int open() override {
    std::unique_lock lock(script->mutex);
    // The predicate is tested before sleeping, so open passes straight through when nothing is
    // held.
    script->released.wait(lock, [&] { return !script->held; });
    ++script->opened;
    return script->openResult.load();
  }
  int start() override { return script->startResult.load(); }
  int readyFd() const override { return script->ready; }
  int take(formant::camera::Frame& frame) override {
    uint64_t count;
    // Draining comes before the state is looked at: a push landing in between leaves the eventfd
    // readable again, so its wake-up isn't lost. The reverse race only costs a spurious wake-up,
    // answered with EAGAIN.
    [[maybe_unused]] ssize_t n = read(script->ready, &count, sizeof(count));
    std::lock_guard lock(script->mutex);
    if (script->takeError) return script->takeError;
    if (!script->pending) return EAGAIN;
    current = std::move(script->next);
    script->pending = false;
    frame = current.frame();
    return 0;
  }

 private:
  std::shared_ptr<Script> script;
  camera_photo::Image current;
};

Script::Script() : ready(eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC)) {}

Script::~Script() { close(ready); }

void Script::hold() {
  std::lock_guard lock(mutex);
  held = true;
}

void Script::release() {
  {
    std::lock_guard lock(mutex);
    held = false;
  }
  released.notify_all();
}

void Script::push(const camera_photo::Image& image) {
  {
    std::lock_guard lock(mutex);
    // Two pushes before a take leave the second image and a count of 2, which one read resets to
    // 0.
    next = image;
    pending = true;
  }
  const uint64_t one = 1;
  [[maybe_unused]] ssize_t n = write(ready, &one, sizeof(one));
}

bool Script::framePending() {
  std::lock_guard lock(mutex);
  return pending;
}

void Script::failTakes(int error) {
  {
    std::lock_guard lock(mutex);
    takeError = error;
  }
  const uint64_t one = 1;
  [[maybe_unused]] ssize_t n = write(ready, &one, sizeof(one));
}

formant::camera::FrameSourceMaker Script::maker() {
  // Throws std::bad_weak_ptr unless a shared_ptr already owns the Script.
  std::shared_ptr<Script> self = shared_from_this();
  return [self]() -> std::unique_ptr<formant::camera::FrameSource> {
    return std::make_unique<ScriptedSource>(self);
  };
}

std::filesystem::path writeQuickModel(const std::filesystem::path& folder) {
  // A face in its box's unit square: a jaw, brows and a nose somewhere, the eyes and the lips
  // where the measure reads them, the lips open.
  std::vector<dlib::dpoint> points(68, dlib::dpoint(0.5, 0.5));
  // Starts at the right end: ring(36, 6, ...) puts point 36 at (0.38, 0.4) and point 39 at (0.26,
  // 0.4).
  auto ring = [&](size_t first, size_t count, double cx, double cy, double rx, double ry) {
    for (size_t i = 0; i < count; ++i) {
      const double a = 2 * std::numbers::pi * static_cast<double>(i) / static_cast<double>(count);
      points[first + i] = {cx + rx * std::cos(a), cy + ry * std::sin(a)};
    }
  };
  for (size_t i = 0; i < 17; ++i) points[i] = {0.1 + 0.05 * static_cast<double>(i), 0.8};
  ring(36, 6, 0.32, 0.4, 0.06, 0.02);
  ring(42, 6, 0.68, 0.4, 0.06, 0.02);
  ring(48, 12, 0.5, 0.75, 0.17, 0.07);
  ring(60, 8, 0.5, 0.75, 0.11, 0.04);
  dlib::matrix<float, 0, 1> start(136);
  for (size_t i = 0; i < 68; ++i) {
    // Coordinates alternate, x first: point 48 fills entries 96 and 97.
    start(2 * i) = static_cast<float>(points[i].x());
    start(2 * i + 1) = static_cast<float>(points[i].y());
  }
  const dlib::shape_predictor model(start, {}, {});
  const std::filesystem::path path = folder / "quick_face_model.dat";
  std::ofstream out(path, std::ios::binary);
  dlib::serialize(model, out);
  return path;
}

TempFolder::TempFolder() {
  std::string pattern = (std::filesystem::temp_directory_path() / "quenz-camera-XXXXXX").string();
  // mkdtemp rewrites the X's in place, hence the writable string. On failure path_ stays empty and
  // the destructor removes nothing.
  if (mkdtemp(pattern.data())) path_ = pattern;
}

TempFolder::~TempFolder() {
  std::error_code error;
  if (!path_.empty()) std::filesystem::remove_all(path_, error);
}

bool waitFor(const std::function<bool()>& done, std::chrono::milliseconds limit) {
  const auto until = std::chrono::steady_clock::now() + limit;
  // The condition is tested before the clock, so even a zero limit gives it one try.
  while (!done()) {
    if (std::chrono::steady_clock::now() > until) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

camera_photo::Image plainFrame(int32_t width, int32_t height, uint8_t value) {
  camera_photo::Image image;
  image.width = width;
  image.height = height;
  // Three bytes a pixel: 640 x 480 takes 921,600. Widening the first factor makes the whole
  // product size_t.
  image.pixels.assign(static_cast<size_t>(width) * height * 3, value);
  return image;
}

}  // namespace camera_test
