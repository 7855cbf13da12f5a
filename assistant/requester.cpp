// The tool server as the window link's requester: a server without window hooks writes a request
// into the link folder, waits for a window's answer, claims the request itself when nobody
// answers, and cleans up.
#include <unistd.h>

#include <cinttypes>
#include <cstdio>
#include <mutex>
#include <random>
#include <thread>

#include "assistant/server.h"
#include "engine/params.h"
#include "sound/presets_folder.h"

namespace formant::mcp {
namespace {

using Clock = std::chrono::steady_clock;

link::Answer failed(std::string message) {
  link::Answer answer;
  answer.message = std::move(message);
  return answer;
}

// Reads the answer file until one is accepted or the deadline passes; read at least once.
std::optional<link::Answer> awaitAnswer(const link::Folder& folder, const std::string& name,
                                        Clock::time_point deadline) {
  for (;;) {
    if (const auto text = folder.read(name, link::kTextLimit)) {
      if (auto answer = link::parseAnswer(*text)) return answer;
    }
    if (Clock::now() >= deadline) return std::nullopt;
    std::this_thread::sleep_for(Server::kAnswerPoll);
  }
}

// Whether the name is one of an exchange's four files or a temporary file, the only kinds the
// clean-up removes; `claim` tells a claim folder.
bool linkEntry(const std::string& name, bool& claim) {
  constexpr std::string_view kTemporary = ".tmp";
  claim = false;
  if (name.size() > kTemporary.size() &&
      name.compare(name.size() - kTemporary.size(), kTemporary.size(), kTemporary) == 0)
    return true;
  const size_t dot = name.rfind('.');
  if (dot == std::string::npos || !link::isId(std::string_view(name).substr(0, dot))) return false;
  const std::string id = name.substr(0, dot);
  if (name == link::claimName(id)) {
    claim = true;
    return true;
  }
  return name == link::requestName(id) || name == link::answerName(id) ||
         name == link::soundName(id);
}

}  // namespace

void Server::useWindow(Window hooks) { window = std::move(hooks); }

std::string Server::freshId() {
  const auto seed = [] {
    const auto ticks = static_cast<uint64_t>(Clock::now().time_since_epoch().count());
    return std::random_device()() ^ ticks;
  };
  static std::mutex mutex;
  static std::mt19937_64 source(seed());
  // A forked child would otherwise draw the same ids as its parent and its siblings, and two
  // requesters with one id read each other's answers: a new process seeds anew.
  static pid_t seededIn = ::getpid();
  uint64_t draw = 0;
  {
    std::lock_guard lock(mutex);
    if (seededIn != ::getpid()) {
      seededIn = ::getpid();
      source.seed(seed() ^ (uint64_t(seededIn) << 32));
    }
    draw = source();
  }
  char text[17];
  std::snprintf(text, sizeof text, "%016" PRIx64, draw);
  return text;
}

void Server::clearLeftOvers(const link::Folder& folder) {
  timespec now{};
  ::clock_gettime(CLOCK_REALTIME, &now);
  const auto age = [&now](const timespec& then) {
    return std::chrono::seconds(now.tv_sec - then.tv_sec) +
           std::chrono::nanoseconds(now.tv_nsec - then.tv_nsec);
  };
  struct Old {
    std::string name;
    bool claim;
  };
  std::vector<Old> old;
  for (const std::string& name : folder.names()) {
    bool claim = false;
    if (!linkEntry(name, claim)) continue;
    const std::optional<timespec> written = folder.modified(name);
    if (written && age(*written) > kLeftOverAge) old.push_back({name, claim});
  }
  // A claim goes only while empty: nothing of the link ever puts anything into one.
  for (const Old& entry : old) {
    if (entry.claim)
      folder.removeFolder(entry.name);
    else
      folder.remove(entry.name);
  }
}

std::optional<link::Answer> Server::ask(const link::Request& request) const {
  std::optional<link::Folder> folder = link::Folder::open(settingsFolder, true);
  const auto unwritten = [this] {
    return failed("the request couldn't be written to " +
                  presets::utf8Of(settingsFolder / link::kFolderName));
  };
  if (!folder || !link::isId(request.id)) return unwritten();
  clearLeftOvers(*folder);
  const std::string requestFile = link::requestName(request.id);
  const std::string answerFile = link::answerName(request.id);
  const std::string claimFile = link::claimName(request.id);
  if (!folder->write(requestFile, link::format(request))) return unwritten();

  std::optional<link::Answer> answer = awaitAnswer(*folder, answerFile, Clock::now() + answerWait);
  // Nobody answered in time: the claim decides between this requester and a window that is
  // answering right now. A claim made here, or one that could not be made, ends the exchange.
  if (!answer && folder->claim(claimFile) == link::Folder::Claim::Taken)
    answer = awaitAnswer(*folder, answerFile, Clock::now() + kClaimedWait);

  folder->remove(answerFile);
  folder->remove(requestFile);
  if (folder->test(requestFile) == link::Folder::Entry::Missing) folder->removeFolder(claimFile);
  return answer;
}

std::optional<Server::Sound> Server::readWindow(std::string& message) {
  if (window.read) {
    std::optional<Sound> sound = window.read();
    if (!sound) message = noWindow();
    return sound;
  }
  link::Request request;
  request.id = freshId();
  request.sent = link::nowSeconds();
  request.read = true;
  const std::optional<link::Answer> answer = ask(request);
  if (answer) windowPresetsFolder = windowKeeps(answer->folder);

  // The sound file goes whatever becomes of it; it is reached inside the link folder only.
  std::optional<link::Folder> folder = link::Folder::open(settingsFolder, false);
  const std::string soundFile = link::soundName(request.id);
  if (answer && answer->done) {
    std::optional<std::string> bytes;
    if (folder) {
      bytes = folder->read(soundFile, link::kSoundLimit);
      folder->remove(soundFile);
    }
    Sound sound;
    for (size_t i = 0; i < sound.first.size(); ++i)
      sound.first[i] = params::kParams[i].defaultValue;
    if (bytes && state::loadState(reinterpret_cast<const uint8_t*>(bytes->data()), bytes->size(),
                                  sound.first, &sound.second))
      return sound;
    message = "The window's sound couldn't be read.";
    return std::nullopt;
  }
  if (folder) folder->remove(soundFile);
  message = answer ? "The window couldn't give its sound: " + answer->message : noWindow();
  return std::nullopt;
}

std::string Server::noWindow() const {
  return "No quenz window answered. Open quenz's window in the DAW (the one to change was last "
         "opened or used), then try again. Settings folder: " +
         presets::utf8Of(settingsFolder);
}

std::optional<std::filesystem::path> Server::windowKeeps(const std::string& folder) const {
  if (folder.empty()) return std::nullopt;
  std::filesystem::path path = presets::pathFrom(folder);
  if (!path.has_root_directory() || link::sameFolder(path, presetsFolder)) return std::nullopt;
  if (refusedFolder && link::sameFolder(path, *refusedFolder)) return std::nullopt;
  return path;
}

}  // namespace formant::mcp
