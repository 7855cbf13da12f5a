#pragma once
// The mouth camera: watches the user's face through the camera and measures the mouth, frame by
// frame (camera/mouth.h); while pictures are wanted it also keeps the mirrored face picture with
// the lip outlines (camera/picture.h).
//
//   if (MouthCamera::hostAllows()) {       // the face model is installed
//     MouthCamera camera;
//     camera.start();                      // state Opening, then Running (or a failure state)
//     Snapshot s = camera.latest();        // each editor tick
//     camera.stop();                       // state Off; returns at once
//   }
//
// Each started camera has a reader with one thread of its own, which opens the device through the
// frame source (the module entry hands in the platform's video device; tests and tools their own),
// loads the shared face model, then measures the newest frame whenever one arrives. Stopping never
// waits for the device or for dlib: the thread keeps the reader alive until it notices and ends;
// `joinReaders`, at the module's last deinit, waits for the threads that remain.
//
// Threads: MouthCamera is [main-thread]; its reader's thread writes the snapshot and the picture
// under the reader's mutex, held only for copies and swaps.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <vector>

#include "camera/mouth.h"
#include "platform/frame_source.h"
#include "platform/system_name.h"

namespace formant::camera {

// Who allows or refuses camera use, as the editor's note names it ("Not allowed by Linux").
using formant::platform::kSystemName;

enum class ReaderState : int32_t {
  Off = 1,       // also the state without a reader
  Asking = 2,    // asking the user for permission (never here: the device's file mode decides)
  Opening = 3,   // opening the device and loading the face model
  Running = 4,   // frames are measured
  Denied = 5,    // the system refuses the camera (EACCES, EPERM)
  NoCamera = 6,  // no device that captures video
  Failed = 7,    // the device or the model failed, or no frame came for 3 s
};

struct Reading {
  bool seen = false;   // a face was found and both numbers of its shape are finite
  mouth::Shape shape;  // meaningful only when seen
  int64_t time = 0;    // steady-clock nanoseconds when the frame arrived
};

struct Snapshot {
  ReaderState state = ReaderState::Off;
  Reading reading;
};

// A reader fails when no frame arrives for this long after streaming starts or after a frame.
inline constexpr int64_t kSilenceLimit = 3'000'000'000;  // ns

// [main-thread] What new readers use: the source of their frames (none: no camera) and the face
// model file (the build's setting until changed). Cameras already started keep theirs.
void useFrameSources(FrameSourceMaker maker);
void useFaceModel(std::filesystem::path path);
std::filesystem::path faceModelPath();

// [main-thread] Stops every reader thread still running and waits for them. The module's last
// deinit calls it.
void joinReaders();

class MouthCamera {
 public:
  MouthCamera();
  ~MouthCamera();  // as stop()
  MouthCamera(const MouthCamera&) = delete;
  MouthCamera& operator=(const MouthCamera&) = delete;

  // Whether the camera can work at all: the face model is a readable file. Looked up once per
  // process; when it is not, one line on standard error names the file.
  static bool hostAllows();

  // When allowed and no reader exists: a reader is made, told whether pictures are wanted and
  // started (state Opening).
  void start();
  // Stops and releases the reader, if any. Never waits.
  void stop();

  // The reader's snapshot; without a reader state Off with an empty reading.
  Snapshot latest() const;
  // Pictures are kept only while wanted; turning the wish off frees them.
  void wantPicture(bool want);
  // Copies the reader's picture and outlines when one exists whose serial differs from `serial`,
  // and updates `serial`; false (nothing copied) otherwise or without a reader.
  bool picture(uint64_t& serial, std::vector<uint8_t>& pixels, std::vector<float>& outer,
               std::vector<float>& inner) const;

 private:
  struct Inner;
  std::unique_ptr<Inner> inner;
};

}  // namespace formant::camera
