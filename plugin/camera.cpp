// The plug-in's mouth camera: the controller's camera operations over the instance's follower,
// and the edits that must end the camera's gesture on Vowel first.
#include "editor/window.h"
#include "plugin/plugin.h"

namespace plugin {

Plugin::CameraState Plugin::camera() { return follower.shown(); }

void Plugin::cameraChosen(bool on) { follower.chosen(*this, on, window && window->isShowing()); }

void Plugin::cameraPictureWanted(bool want) {
  follower.pictureWanted = want;
  if (follower.camera) follower.camera->wantPicture(want);
}

bool Plugin::cameraPicture(CameraPicture& picture) {
  return follower.camera &&
         follower.camera->picture(picture.serial, picture.pixels, picture.outer, picture.inner);
}

void Plugin::beginEdit(int index) {
  if (index == formant::camera::kVowelIndex) follower.endGesture(*this);
  core::Core::beginEdit(index);
}

bool Plugin::undo() {
  if (canUndo()) follower.endGesture(*this);
  return core::Core::undo();
}

bool Plugin::redo() {
  if (canRedo()) follower.endGesture(*this);
  return core::Core::redo();
}

void Plugin::stopCamera() {
  follower.camera.reset();
  follower.endGesture(*this);
}

void Plugin::followCamera() { follower.follow(*this, window && window->isShowing()); }

void Plugin::trackMouth(const formant::camera::Snapshot& snapshot, int64_t now) {
  follower.track(*this, snapshot, now);
}

}  // namespace plugin
