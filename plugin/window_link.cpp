// The window side of the window link. Every instance whose editor window is shown is in one list
// per process, the most recently opened, shown or used first; only the first looks at the link
// folder, at most every 250 ms from its editor tick, claims each fresh request by making its claim
// folder, gives its sound or loads the named user preset, and writes the answer.
//
// The same two operations serve the assistant inside the plug-in directly (soundAsked,
// loadAsked). Everything here runs on the host's main thread; the list's lock is held only for
// the list operations, never while a file is read or written.
#include <algorithm>
#include <mutex>
#include <string_view>
#include <vector>

#include "editor/window.h"
#include "plugin/plugin.h"
#include "sound/factory_presets.h"

namespace plugin {

namespace {

// Request ids this process has taken on, at most this many: older ones drop out.
constexpr size_t kAnsweredIds = 64;

struct Link {
  std::mutex lock;                    // guards both lists
  std::vector<Plugin*> windows;       // most recently opened, shown or used first; each once
  std::vector<std::string> answered;  // ids taken on, oldest first
};

Link& shared() {
  static Link link;
  return link;
}

void removeLocked(Link& link, const Plugin* p) {
  link.windows.erase(std::remove(link.windows.begin(), link.windows.end(), p), link.windows.end());
}

// Records the id as taken on; false when this process took it on already.
bool takeOn(const std::string& id) {
  Link& link = shared();
  std::lock_guard guard(link.lock);
  if (std::find(link.answered.begin(), link.answered.end(), id) != link.answered.end())
    return false;
  link.answered.push_back(id);
  if (link.answered.size() > kAnsweredIds) link.answered.erase(link.answered.begin());
  return true;
}

// The id of a request file's name: the stem of "<id>.request" when it passes the id rule.
std::optional<std::string> requestId(const std::string& name) {
  constexpr std::string_view kExtension = ".request";
  if (!std::string_view(name).ends_with(kExtension)) return std::nullopt;
  std::string stem = name.substr(0, name.size() - kExtension.size());
  if (!formant::link::isId(stem)) return std::nullopt;
  return stem;
}

}  // namespace

void Plugin::linkOpened() {
  Link& link = shared();
  {
    std::lock_guard guard(link.lock);
    removeLocked(link, this);
    link.windows.insert(link.windows.begin(), this);
  }
  nextLinkPoll = 0;
}

void Plugin::linkClosed() {
  Link& link = shared();
  std::lock_guard guard(link.lock);
  removeLocked(link, this);
}

void Plugin::linkUsed() {
  Link& link = shared();
  std::lock_guard guard(link.lock);
  auto it = std::find(link.windows.begin(), link.windows.end(), this);
  if (it != link.windows.end()) std::rotate(link.windows.begin(), it, it + 1);
}

bool Plugin::linkFirst() const {
  Link& link = shared();
  std::lock_guard guard(link.lock);
  return !link.windows.empty() && link.windows.front() == this;
}

void Plugin::standInWindow(std::unique_ptr<editor::Window> stand) { window = std::move(stand); }

bool Plugin::answerLink() {
  namespace link = formant::link;
  if (!window) return false;
  const std::filesystem::path settings = window->settingsFolder();
  if (settings.empty()) return false;
  // The window side never makes the folder: a missing one holds no requests.
  const std::optional<link::Folder> folder = link::Folder::open(settings, false);
  if (!folder) return false;

  const int64_t now = link::nowSeconds();
  std::vector<link::Request> selected;
  for (const std::string& name : folder->names()) {
    const std::optional<std::string> id = requestId(name);
    if (!id || folder->test(link::claimName(*id)) == link::Folder::Entry::Present) continue;
    const std::optional<std::string> text = folder->read(name, link::kTextLimit);
    if (!text) continue;
    std::optional<link::Request> request = link::parseRequest(*text);
    if (!request || !link::isFresh(request->sent, now) || request->id != *id) continue;
    selected.push_back(std::move(*request));
  }
  std::sort(selected.begin(), selected.end(), [](const link::Request& a, const link::Request& b) {
    return a.sent != b.sent ? a.sent < b.sent : a.id < b.id;
  });

  bool answered = false;
  for (const link::Request& request : selected) {
    // Recorded before the claim is tried, so that a claim lost to another window or the
    // requester is never tried again by this process.
    if (!takeOn(request.id)) continue;
    const std::string claim = link::claimName(request.id);
    if (folder->claim(claim) != link::Folder::Claim::Made) continue;
    if (folder->test(link::requestName(request.id)) == link::Folder::Entry::Missing) {
      folder->removeFolder(claim);  // the requester gave up between the look and the claim
      continue;
    }

    link::Answer answer;
    if (request.read) {
      const formant::mcp::Server::Sound sound = soundAsked();
      const std::vector<uint8_t> bytes =
          formant::state::saveState(sound.first, sound.second ? &*sound.second : nullptr);
      // The sound is complete before the answer that announces it appears.
      answer.done = folder->write(
          link::soundName(request.id),
          std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
      if (!answer.done) answer.message = "the sound couldn't be saved for it";
    } else {
      answer = loadAsked(request.load, request.in);
    }
    if (file) {
      answer.preset = file->name;
    } else if (factory >= 0 && size_t(factory) < formant::presets::kPresetCount) {
      answer.preset = formant::presets::kPresets[size_t(factory)].name;
    }
    answer.folder = formant::presets::utf8Of(window->presetsFolder());
    // A failed write is not reported: the requester times out.
    folder->write(link::answerName(request.id), link::format(answer));
    answered = true;
  }
  return answered;
}

formant::mcp::Server::Sound Plugin::soundAsked() {
  formant::mcp::Server::Sound sound;
  for (size_t i = 0; i < sound.first.size(); ++i) sound.first[i] = values[i].load();
  if (file) {
    sound.second = *file;
  } else if (factory >= 0 && size_t(factory) < formant::presets::kPresetCount) {
    const formant::presets::Preset& preset = formant::presets::kPresets[size_t(factory)];
    sound.second = formant::state::PresetFile{preset.name, preset.values};
  }
  return sound;
}

formant::link::Answer Plugin::loadAsked(const std::string& name, const std::string& folder) {
  formant::link::Answer answer;
  const std::string ours = window ? formant::presets::utf8Of(window->presetsFolder()) : "";
  if (!folder.empty() && window) {
    const std::filesystem::path meant = formant::presets::pathFrom(folder);
    if (meant.has_root_directory() && !formant::link::sameFolder(meant, window->presetsFolder())) {
      answer.message = "this window keeps its presets in " + ours + ", not " + folder;
      return answer;
    }
  }
  // The controller's load: one undo step, the sound unchanged when the file is no preset.
  const std::string usable = formant::presets::usableName(name);
  if (!usable.empty() && loadUserPreset(usable)) {
    answer.done = true;
    return answer;
  }
  answer.message = "no preset named \"" + name + "\" in " + ours;
  return answer;
}

}  // namespace plugin
