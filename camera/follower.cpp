/*
 * Turns camera snapshots into moves of the Vowel parameter and reports the camera's state to the
 * editor. Switching on creates the camera, and each later tick passes its latest snapshot to the
 * tracking step, which opens a gesture on the first real move. Switching off, hiding the editor or
 * losing the face for too long leads to the same closing step, which does nothing when no gesture
 * is open.
 */
#include "camera/follower.h"

#include <algorithm>
#include <cmath>

#include "engine/params.h"
#include "platform/steady_clock.h"
#include "sound/core.h"

namespace formant::camera {

static_assert(kVowelIndex == params::kParamIndices[params::Vowel]);

namespace {

using Kind = core::MainChange::Kind;

using platform::steadyNow;

bool fresh(const Reading& reading, int64_t now) {
  return now - reading.time <= Follower::kStaleReading;
}

}  // namespace

Follower::Follower() = default;
Follower::~Follower() = default;

Follower::CameraState Follower::shown() const {
  CameraState shown;
  if (!MouthCamera::hostAllows()) return shown;
  if (!camera) {
    shown.state = 1;
    return shown;
  }
  const Snapshot snapshot = camera->latest();
  switch (snapshot.state) {
    case ReaderState::Off:
      shown.state = 1;
      break;
    case ReaderState::Asking:
    case ReaderState::Opening:
      shown.state = 2;
      break;
    case ReaderState::Running:
      shown.state = 3;
      if (snapshot.reading.seen && fresh(snapshot.reading, steadyNow())) {
        shown.hasShape = true;
        shown.opening = snapshot.reading.shape.gap;
        shown.width = snapshot.reading.shape.width;
      }
      break;
    case ReaderState::Denied:
      shown.state = 4;
      break;
    case ReaderState::NoCamera:
      shown.state = 5;
      break;
    case ReaderState::Failed:
      shown.state = 6;
      break;
  }
  return shown;
}

void Follower::chosen(core::Core& core, bool on, bool showing) {
  if (!on) {
    camera.reset();
    endGesture(core);
    return;
  }
  if (!showing || camera || !MouthCamera::hostAllows()) return;
  camera = std::make_unique<MouthCamera>();
  camera->wantPicture(pictureWanted);
  camera->start();
  // The first step is timed from here; a time left from an earlier run would make it count as the
  // longest step.
  lastTrack = steadyNow();
}

void Follower::follow(core::Core& core, bool showing) {
  if (!camera) return;
  if (showing) {
    track(core, camera->latest(), steadyNow());
    return;
  }
  camera.reset();
  endGesture(core);
}

void Follower::track(core::Core& core, const Snapshot& snapshot, int64_t now) {
  const double dt = std::min(static_cast<double>(now - lastTrack) / 1e9, kLongestStep);
  lastTrack = now;

  const bool running = snapshot.state == ReaderState::Running;
  std::optional<double> target;
  if (running && snapshot.reading.seen && fresh(snapshot.reading, now))
    target = mouth::vowelFor(snapshot.reading.shape);

  if (!target) {
    // A closed mouth gives no target either, so it also holds Vowel for up to a second after the
    // last face used. A camera that stops running gets no such grace.
    if (running && now - lastFace <= kFaceLostGrace) return;  // a brief loss: Vowel holds
    endGesture(core);
    return;
  }
  // The camera's own gesture sets the same flag in the core, so only `following` tells the two
  // apart.
  if (!following && core.gesture(kVowelIndex)) return;  // the user holds Vowel

  lastFace = snapshot.reading.time;
  const double current = core.paramValue(kVowelIndex);
  // Exponential glide, independent of the tick rate: with Vowel at 0.2, a target of 0.7 and 60 ms
  // elapsed, the factor is 0.632 and next is 0.516.
  const double next = std::clamp(
      current + (*target - current) * (1 - std::exp(-std::max(dt, 0.0) / kGlideSeconds)), 0.0, 1.0);
  // lastFace is already updated, so a still mouth keeps an open gesture alive without sending
  // values.
  if (std::fabs(next - current) <= kSmallestChange) return;
  if (!following) {
    following = true;
    core.setGesture(kVowelIndex, true);
    core.changeFromMain(kVowelIndex, current, Kind::Begin, false);
  }
  core.changeFromMain(kVowelIndex, next, Kind::Reported, false);
}

void Follower::endGesture(core::Core& core) {
  if (!following) return;
  following = false;
  core.setGesture(kVowelIndex, false);
  core.changeFromMain(kVowelIndex, core.paramValue(kVowelIndex), Kind::End, false);
  core.stateChanged();
}

}  // namespace formant::camera
