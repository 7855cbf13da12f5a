// A loadable module holding the assistant's code with the platform's keyring, as the plug-in
// holds it: the unload test starts a request in it, then unloads it the way a host does.
#include <chrono>
#include <filesystem>

#include "assistant/ask.h"
#include "platform/linux/keyring.h"

namespace {

class Owner final : public plugin::AskOwner {
 public:
  explicit Owner(const char* folder) : folder(folder) {}
  std::optional<formant::mcp::Folders> askFolders() override {
    return formant::mcp::Folders{folder, folder};
  }
  formant::mcp::Server::Sound soundAsked() override { return {}; }
  formant::link::Answer loadAsked(const std::string&, const std::string&) override { return {}; }
  void userPresetSavedOver(const std::string&) override {}

 private:
  std::filesystem::path folder;
};

Owner* owner = nullptr;
plugin::AskState* assistant = nullptr;

}  // namespace

// Starts a request (its key read first) with settings in `folder`; the state shown then.
extern "C" __attribute__((visibility("default"))) int quenzAskStart(const char* folder) {
  owner = new Owner(folder);
  assistant = new plugin::AskState(*owner);
  assistant->configure({true,
                        [](const formant::ask::Request&, const std::atomic<bool>&) {
                          return formant::ask::Response{};
                        },
                        editor::hasSecret, editor::readSecret, editor::writeSecret,
                        editor::removeSecret});
  assistant->ask("a line");
  return assistant->asked(false).state;
}

extern "C" __attribute__((visibility("default"))) int quenzAskState() {
  return assistant->asked(false).state;
}

// 1 while a key read runs (in the keyring once the daemon is stopped), 0 otherwise.
extern "C" __attribute__((visibility("default"))) int quenzAskReading() {
  return plugin::AskState::keyReadsEnd(std::chrono::milliseconds(0)) ? 0 : 1;
}

// Destroys the assistant, then does what the plug-in's last deinit does: 1 when every key read
// had ended, 2 when one had not and the module is kept loaded, 0 when it could not be kept.
extern "C" __attribute__((visibility("default"))) int quenzAskUnload() {
  delete assistant;
  delete owner;
  if (plugin::AskState::keyReadsEnd(std::chrono::seconds(1))) return 1;
  return plugin::AskState::keepModuleLoaded() ? 2 : 0;
}
