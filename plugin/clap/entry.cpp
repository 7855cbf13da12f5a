// The one symbol the module exports: the CLAP entry, naming the plug-in library's functions.
// The module is the program that links the platform layer, so its init hands the platform's
// HTTP GET and settings folder to the update check, and the video devices to the mouth camera.
#include "plugin/entry.h"

#include <clap/clap.h>

#include <memory>

#include "camera/mouth_camera.h"
#include "platform/linux/fetch.h"
#include "platform/linux/folders.h"
#include "platform/linux/video_source.h"
#include "plugin/update.h"

namespace {

bool init(const char* path) {
  plugin::UpdateState::setPlatformDefaults(editor::fetchText, editor::settingsFolder);
  formant::camera::useFrameSources(
      [] { return std::make_unique<formant::camera::VideoSource>("/dev"); });
  return plugin::entry::init(path);
}

}  // namespace

extern "C" CLAP_EXPORT const clap_plugin_entry clap_entry{
    CLAP_VERSION_INIT, init, plugin::entry::deinit, plugin::entry::getFactory};
