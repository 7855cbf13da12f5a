#pragma once
// formant::camera::Follower: lets the user's mouth play Vowel. While the camera runs and a face is
// in view, each editor tick maps the measured mouth to a vowel position (mouth::vowelFor) and
// glides Vowel toward it with a 60 ms time constant, as one host gesture of begin, values and end
// that the undo history does not record:
//
//   chosen(core, true, showing)   camera on (only while the editor shows)
//   follow(core, showing)         each editor tick: track the camera's latest snapshot
//   chosen(core, false, ...)      camera off; the gesture ends
//
// The gesture never fights the user: while the user holds Vowel the follower sends nothing, and
// the plug-in ends the camera's gesture before a user edit of Vowel, undo or redo (endGesture).
// The plug-in holds one per instance. [main-thread]

#include <cstdint>
#include <memory>

#include "camera/mouth_camera.h"
#include "sound/editor_controller.h"

namespace core {
class Core;
}

namespace formant::camera {

// The parameter the follower drives: Vowel's kParams index.
inline constexpr int kVowelIndex = 27;

struct Follower {
  using CameraState = editor::EditorController::CameraState;

  // A reading older than this is no face.
  static constexpr int64_t kStaleReading = 300'000'000;  // ns
  // A face lost for up to this long keeps the gesture open, Vowel holding still.
  static constexpr int64_t kFaceLostGrace = 1'000'000'000;  // ns
  static constexpr double kGlideSeconds = 0.06;             // time constant of the glide
  static constexpr double kLongestStep = 0.1;               // s: a longer pause counts as this
  static constexpr double kSmallestChange = 0.0001;         // smaller moves are not sent

  Follower();
  ~Follower();

  // What the controller reports: 0 unavailable without the face model, 1 off, 2 starting,
  // 3 running (with the shape while the reading is seen and fresh), 4 not allowed, 5 no camera,
  // 6 failed.
  CameraState shown() const;
  // Off: the camera goes, then the gesture ends. On: a camera is made and started, only while the
  // editor shows, none exists and the host allows it.
  void chosen(core::Core& core, bool on, bool showing);
  // Each editor tick: tracks the camera's latest snapshot while showing; not showing, the camera
  // goes and the gesture ends. Nothing without a camera.
  void follow(core::Core& core, bool showing);
  // One step toward the vowel of the snapshot at `now` (steady-clock nanoseconds).
  void track(core::Core& core, const Snapshot& snapshot, int64_t now);
  // Ends the camera's gesture on Vowel, if one is open: the flag clears, the host gets an end
  // carrying the stored value, and the saved state is marked changed.
  void endGesture(core::Core& core);

  std::unique_ptr<MouthCamera> camera;  // null while the camera is off
  bool following = false;               // an unrecorded gesture on Vowel is open
  bool pictureWanted = false;           // the editor wants pictures; passed to every new camera
  int64_t lastTrack = 0;                // steady-clock ns of the last track, or of switching on
  int64_t lastFace = 0;                 // frame time (steady-clock ns) of the last face used
};

}  // namespace formant::camera
