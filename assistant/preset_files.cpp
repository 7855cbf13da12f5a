// The assistant's preset files: it never destroys a preset it did not make. A new sound goes to a
// file whose name was free, created so that it cannot replace anything that appeared meanwhile; a
// file is written over only when this server wrote it and it still holds exactly those bytes.
// Saving happens under the presets folder's lock, which the editor's own preset operations take
// too, in this and in other processes.
#include <sys/stat.h>

#include <cerrno>

#include "assistant/control_names.h"
#include "assistant/server.h"
#include "sound/factory_presets.h"
#include "sound/files.h"
#include "sound/presets_folder.h"

namespace formant::mcp {
namespace {

namespace fs = std::filesystem;

// The most numbered names tried for one save.
constexpr int kMostNumbers = 1000;

// Whether anything, a dangling link included, is at the path.
bool taken(const fs::path& path) {
  std::error_code error;
  const fs::file_status status = fs::symlink_status(path, error);
  return !error && status.type() != fs::file_type::not_found;
}

// Whether the path exists for the same-file test (links followed).
bool present(const fs::path& path) {
  std::error_code error;
  return fs::exists(path, error) && !error;
}

}  // namespace

std::error_code writeNewPreset(const fs::path& path, const state::Values& values) {
  std::optional<presets::FileRevision> revision;
  const std::error_code error = presets::createLibraryPreset(path, values, revision);
  if (!error || error == std::errc::file_exists) return error;
  // A failure for another reason while something now stands at the name is a taken name too.
  struct stat status {};
  if (::lstat(path.c_str(), &status) == 0) return std::make_error_code(std::errc::file_exists);
  return error;
}

std::string Server::bytesOf(const state::Values& values) {
  const std::vector<uint8_t> bytes = state::saveState(values, nullptr);
  return {bytes.begin(), bytes.end()};
}

bool Server::ownName(const std::string& name) {
  if (sameName(name, "current") || sameName(name, "init")) return true;
  for (const presets::Preset& preset : presets::kPresets)
    if (sameName(name, preset.name)) return true;
  return false;
}

Server::Saved* Server::savedAt(const fs::path& path) {
  for (Saved& entry : saved)
    if (entry.path == path) return &entry;
  // Another spelling of the same file: the folder reached another way, or a volume that ignores
  // the case of names. Only entries of that name (in any case) are worth a look at the disk, so a
  // long record costs no more than a short one.
  const std::string name = path.filename().native();
  for (Saved& entry : saved) {
    if (!sameName(entry.path.filename().native(), name)) continue;
    std::error_code error;
    if (present(path) && present(entry.path) && fs::equivalent(entry.path, path, error) && !error)
      return &entry;
  }
  return nullptr;
}

uint8_t Server::savedHere(const fs::path& path) {
  Saved* entry = savedAt(path);
  if (!entry) return 0;
  const std::optional<std::string> bytes = link::readText(path, presets::kMaxPresetFileBytes);
  if (bytes && *bytes == entry->bytes) return 2;
  saved.erase(saved.begin() + (entry - saved.data()));
  return 1;
}

void Server::remember(const fs::path& path, const state::Values& values) {
  if (Saved* entry = savedAt(path)) {
    entry->bytes = bytesOf(values);
    return;
  }
  saved.push_back({path, bytesOf(values)});
}

void Server::forget(const fs::path& path) {
  if (Saved* entry = savedAt(path)) saved.erase(saved.begin() + (entry - saved.data()));
}

Server::Place Server::savePreset(const std::string& name, bool replace,
                                 const state::Values& values) {
  Place place;
  place.name = name;
  place.path = presets::presetPathIn(presetsFolder, name);
  place.ownName = ownName(name);
  // Without a presets folder the name alone would be a file in the working folder.
  if (presetsFolder.empty()) return place;
  std::error_code ignored;
  fs::create_directories(presetsFolder, ignored);

  const presets::FolderLock lock(presetsFolder);
  if (!lock.held) return place;

  if (replace && !place.ownName) {
    place.kept = savedHere(place.path);
    if (place.kept == 2) {
      // Written over or not at all: a failed overwrite never becomes a numbered copy.
      place.saved = files::writeWhole(place.path, bytesOf(values));
      if (place.saved) remember(place.path, values);
      return place;
    }
  }

  for (int n = 1; n <= kMostNumbers; ++n) {
    place.name = presets::numberedName(name, n);
    if (ownName(place.name)) continue;
    place.path = presets::presetPathIn(presetsFolder, place.name);
    if (taken(place.path)) continue;
    const std::error_code error = writeNewPreset(place.path, values);
    if (!error) {
      place.saved = place.created = true;
      remember(place.path, values);
      return place;
    }
    if (error != std::errc::file_exists) return place;  // another writer took it: next number
  }
  return place;
}

std::optional<state::Values> Server::userPreset(const std::string& name) const {
  const auto findIn = [&name](const fs::path& folder) -> std::optional<state::Values> {
    // Only a listed name is ever joined to the folder: "../x" or "a/b" names nothing.
    for (const std::string& listed : presets::presetNamesIn(folder)) {
      if (sameName(listed, name)) return presets::readFile(presets::presetPathIn(folder, listed));
    }
    return std::nullopt;
  };
  if (windowPresetsFolder) {
    if (auto values = findIn(*windowPresetsFolder)) return values;
  }
  return findIn(presetsFolder);
}

}  // namespace formant::mcp
