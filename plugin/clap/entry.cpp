// The one symbol the module exports: the CLAP entry, naming the plug-in library's functions.
// The module is the program that links the platform layer, so its init hands the platform's
// HTTP GET and settings folder to the update check, the HTTPS POST and the Secret Service to the
// assistant, the video devices to the mouth camera, and its window maker to the editor. A plug-in
// library linked into a program without this entry gets none of them unless the program hands them
// over itself.
#include "plugin/entry.h"

#include <clap/clap.h>

#include <memory>

#include "assistant/ask.h"
#include "camera/mouth_camera.h"
#include "platform/linux/fetch.h"
#include "platform/linux/folders.h"
#include "platform/linux/keyring.h"
#include "platform/linux/post.h"
#include "platform/linux/video_source.h"
#include "platform/linux/x11_window.h"
#include "plugin/update.h"

namespace {

bool init(const char* path) {
  plugin::UpdateState::setPlatformDefaults(editor::fetchText, editor::settingsFolder);
  plugin::AskState::setPlatformDefaults({editor::kCanAsk, editor::post, editor::hasSecret,
                                         editor::readSecret, editor::writeSecret,
                                         editor::removeSecret});
  formant::camera::useFrameSources(
      [] { return std::make_unique<formant::camera::VideoSource>("/dev"); });
  editor::setWindowMaker(editor::createX11Window);
  return plugin::entry::init(path);
}

void deinit() {
  plugin::entry::deinit();
  // A window closed while the renderer's thread was busy left its surface's connection to the
  // next window's tick; after the last deinit that thread has ended and no window comes.
  editor::closeRetiredConnections();
}

}  // namespace

extern "C" CLAP_EXPORT const clap_plugin_entry clap_entry{CLAP_VERSION_INIT, init, deinit,
                                                          plugin::entry::getFactory};
