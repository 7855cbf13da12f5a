#pragma once
// What the camera tests share: a frame source run by a script (frames pushed by the test, open,
// start and take results chosen by it), a small face model that loads at once, and temporary
// folders.

#include <sys/eventfd.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/frame_source.h"
#include "camera/mouth_camera.h"
#include "tools/camera-probe/photo.h"

namespace camera_test {

// What the sources made from it do. [thread-safe]
class Script : public std::enable_shared_from_this<Script> {
 public:
  Script();
  ~Script();

  // Results of the sources' open and start.
  std::atomic<int> openResult{0};
  std::atomic<int> startResult{0};
  // While held, open() waits (a device that is slow to open) until `release`.
  void hold();
  void release();
  // The frame the next take gives (it replaces one not yet taken).
  void push(const camera_photo::Image& image);
  // Whether a pushed frame waits to be taken.
  bool framePending();
  // The next take fails with this errno (EAGAIN included), and so does every take after it.
  void failTakes(int error);

  // How many sources were made, opened and destroyed.
  std::atomic<int> made{0}, opened{0}, destroyed{0};

  formant::camera::FrameSourceMaker maker();

 private:
  friend class ScriptedSource;
  std::mutex mutex;
  std::condition_variable released;
  bool held = false;
  int takeError = 0;
  bool pending = false;
  camera_photo::Image next;
  const int ready;  // eventfd, readable while a frame or a failure waits
};

// A face model of the 68 points of a plain mean face and no refinement: it loads in a moment and
// puts the landmarks at the same place in every face box the detector draws.
std::filesystem::path writeQuickModel(const std::filesystem::path& folder);

// A fresh folder under the system's temporary folder, removed with everything in it at the end.
class TempFolder {
 public:
  TempFolder();
  ~TempFolder();
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

// Waits up to `limit` for `done` to hold, polling every millisecond.
bool waitFor(const std::function<bool()>& done,
             std::chrono::milliseconds limit = std::chrono::milliseconds(20000));

// A plain frame of one colour.
camera_photo::Image plainFrame(int32_t width, int32_t height, uint8_t value);

}  // namespace camera_test
