#pragma once
// formant::camera::Follower: turns the user's mouth, seen through the camera, into the Vowel
// parameter. The plug-in holds one per instance; destroying it destroys its camera. Until the
// camera reader exists the follower is made empty and never follows.

#include <cstdint>
#include <memory>

namespace formant::camera {

// The camera reader with its face landmarks; owned by the follower while the camera runs.
class MouthCamera {
 public:
  virtual ~MouthCamera() = default;
};

struct Follower {
  Follower();
  ~Follower();

  std::unique_ptr<MouthCamera> camera;  // null while no camera runs
  bool following = false;               // the follower is steering Vowel (index 27)
  bool pictureWanted = false;           // the editor asked for camera pictures
  int64_t lastSeen = 0;                 // steady-clock nanoseconds of the last snapshot used
  int64_t lastMoved = 0;                // steady-clock nanoseconds of the last Vowel change
};

}  // namespace formant::camera
