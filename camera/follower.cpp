#include "camera/follower.h"

namespace formant::camera {

Follower::Follower() = default;
Follower::~Follower() = default;

}  // namespace formant::camera
