// User preset operations of the sound state. Each keeps the origin (and the history's recorded
// origins) telling the truth about the files on disk: which file the sound came from, what that
// file held and at which revision, so the editor can show the preset's name, whether the sound was
// changed from it, and whether it can still be saved in place.
//
// Writers keep apart through the folder's FolderLock (saving over, renaming, deleting; the
// assistant while it saves) and through the exclusive rename of new files (no lock).

#include <sys/stat.h>

#include <cerrno>
#include <cstdio>

#include "sound/core.h"
#include "sound/factory_presets.h"
#include "sound/files.h"

namespace core {
namespace {

namespace presets = formant::presets;
using formant::state::Values;

constexpr int kMaxNumber = 1000;  // numbered names tried before a save or import gives up

bool sameFile(const std::filesystem::path& a, const std::filesystem::path& b) {
  std::error_code error;
  return a == b || std::filesystem::equivalent(a, b, error);
}

std::string presetNameOf(const std::filesystem::path& path) { return presets::utf8Of(path.stem()); }

// The file's values when it did not change while it was read.
std::optional<Values> readSteady(const std::filesystem::path& path,
                                 std::optional<presets::FileRevision>& revision) {
  revision = presets::revisionOf(path);
  std::optional<Values> values = presets::readFile(path);
  const auto after = presets::revisionOf(path);
  if (!revision || !values || !after || *after != *revision) return std::nullopt;
  return values;
}

bool createFolder(const std::filesystem::path& folder) {
  std::error_code error;
  std::filesystem::create_directories(folder, error);
  return !error;
}

}  // namespace

Values Core::presetValuesToSave() const {
  Values out{};
  for (int i = 0; i < kParamCount; ++i) out[i] = values[i].load();
  return out;
}

std::vector<std::string> Core::userPresetNames() {
  const std::filesystem::path folder = presetsFolder();
  if (folder.empty()) return {};
  return presets::presetNamesIn(folder);
}

bool Core::canSaveInPlace() {
  if (!file || filePath.empty() || !fileRevision) return false;
  const auto now = presets::revisionOf(filePath);
  return now && *now == *fileRevision;
}

std::string Core::currentUserPresetName() {
  if (!file || filePath.empty()) return {};
  const std::filesystem::path folder = presetsFolder();
  if (folder.empty()) return {};
  std::error_code error;
  const bool same =
      std::filesystem::equivalent(filePath, presets::presetPathIn(folder, file->name), error);
  if (error || !same || !canSaveInPlace()) return {};
  return file->name;
}

bool Core::loadUserPreset(const std::string& name) {
  const std::filesystem::path folder = presetsFolder();
  if (folder.empty() || !presets::isPlainName(name)) return false;
  return loadPresetPath(presets::presetPathIn(folder, name));
}

bool Core::loadPresetPath(const std::filesystem::path& path) {
  std::optional<presets::FileRevision> revision;
  const std::optional<Values> read = readSteady(path, revision);
  if (!read) {
    std::fprintf(stderr, "Quenz: %s isn't a preset file\n", presets::utf8Of(path).c_str());
    return false;
  }
  loadPresetFileValues(path, *read, revision);
  return true;
}

void Core::loadPresetFileValues(const std::filesystem::path& path, const Values& preset,
                                std::optional<presets::FileRevision> revision) {
  presetFileHolds(path, preset, revision);
  openStep(true);
  factory = -1;
  file = formant::state::PresetFile{presetNameOf(path), preset};
  filePath = path;
  fileRevision = revision;
  setPresetValues(preset);
  closeStep();
}

bool Core::presetFileHolds(const std::filesystem::path& path, const Values& held,
                           std::optional<presets::FileRevision> revision) {
  for (PresetOrigin* origin : historyOriginsForPath(path)) {
    if (!origin->file) continue;
    origin->revision = revision;
    origin->file->values = held;
  }
  if (!file || filePath.empty() || !sameFile(filePath, path)) return false;
  if (file->values == held && fileRevision == revision) return false;
  file->values = held;
  fileRevision = revision;
  return true;
}

void Core::userPresetSavedOver(const std::string& name) {
  const std::filesystem::path folder = presetsFolder();
  if (folder.empty() || !presets::isPlainName(name)) return;
  const std::filesystem::path path = presets::presetPathIn(folder, name);
  std::optional<presets::FileRevision> revision;
  const std::optional<Values> read = readSteady(path, revision);
  if (read && presetFileHolds(path, *read, revision)) stateChanged();
}

std::optional<presets::FileRevision> Core::replacePreset(const std::filesystem::path& path,
                                                         const Values& toWrite, bool check) {
  const presets::FolderLock lock(path.parent_path());
  if (!lock.held) return std::nullopt;
  if (check) {
    // Under the lock, so that nobody who also takes it can write between this look and the write.
    if (!canSaveInPlace()) return std::nullopt;
    const std::optional<Values> onDisk = presets::readFile(path);
    if (!onDisk || *onDisk != file->values) return std::nullopt;
  }
  const std::vector<std::uint8_t> bytes = formant::state::saveState(toWrite, nullptr);
  if (!formant::files::writeWhole(
          path, std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()))) {
    return std::nullopt;
  }
  return presets::revisionOf(path);
}

void Core::didSavePreset(const std::filesystem::path& path, const Values& saved,
                         std::optional<presets::FileRevision> revision) {
  factory = -1;
  file = formant::state::PresetFile{presetNameOf(path), saved};
  filePath = path;
  fileRevision = revision;
  stateChanged();
}

bool Core::savePresetInPlace() {
  if (!canSaveInPlace()) return false;
  const Values current = presetValuesToSave();
  const std::vector<PresetOrigin*> origins = historyOriginsForPath(filePath);
  const auto revision = replacePreset(filePath, current, true);
  if (!revision) {
    std::fprintf(stderr, "Quenz: couldn't save %s\n", presets::utf8Of(filePath).c_str());
    return false;
  }
  for (PresetOrigin* origin : origins) {
    if (!origin->file || origin->revision != fileRevision) continue;
    origin->revision = revision;
    origin->file->values = current;
  }
  file->values = current;
  fileRevision = revision;
  stateChanged();
  return true;
}

std::string Core::saveNewUserPreset(const std::string& name) {
  const std::filesystem::path folder = presetsFolder();
  if (folder.empty() || !createFolder(folder)) return {};
  std::string base = presets::usableName(name);
  if (base.empty()) base = "New Preset";
  const Values current = presetValuesToSave();

  // Saving the sound that came from "Pad" as "Pad" again makes "Pad 2", never the same file.
  const int first = filePath == presets::presetPathIn(folder, base) ? 2 : 1;
  for (int n = first; n <= kMaxNumber; ++n) {
    const std::string numbered = presets::numberedName(base, n);
    const std::filesystem::path path = presets::presetPathIn(folder, numbered);
    std::optional<presets::FileRevision> revision;
    const std::error_code error = presets::createLibraryPreset(path, current, revision);
    if (!error) {
      didSavePreset(path, current, revision);
      return numbered;
    }
    if (error != std::errc::file_exists) return {};
  }
  return {};
}

void Core::savePresetFile(const std::string& suggestedName) {
  choosePresetFile(true, suggestedName, [this](const std::string& chosen) {
    const std::filesystem::path target = presets::withExtension(presets::pathFrom(chosen));
    const Values current = presetValuesToSave();
    const std::vector<PresetOrigin*> origins = historyOriginsForPath(target);
    const auto revision = replacePreset(target, current, false);
    if (!revision) {
      std::fprintf(stderr, "Quenz: couldn't save %s\n", chosen.c_str());
      return;
    }
    for (PresetOrigin* origin : origins) {
      if (!origin->file) continue;
      origin->revision = revision;
      origin->file->values = current;
    }
    didSavePreset(target, current, revision);
  });
}

void Core::loadPresetFile() {
  choosePresetFile(
      false, "", [this](const std::string& chosen) { loadPresetPath(presets::pathFrom(chosen)); });
}

void Core::importPresetFile() {
  choosePresetFile(false, "", [this](const std::string& chosen) {
    if (!importPresetPath(presets::pathFrom(chosen))) {
      std::fprintf(stderr, "Quenz: couldn't import %s\n", chosen.c_str());
    }
  });
}

bool Core::importPresetPath(const std::filesystem::path& source) {
  const std::filesystem::path folder = presetsFolder();
  if (folder.empty()) return false;
  const std::optional<Values> imported = presets::readFile(source);
  if (!imported) return false;
  std::string base = presets::usableName(presetNameOf(source));
  if (base.empty()) base = "Imported";
  if (!createFolder(folder)) return false;

  for (int n = 1; n <= kMaxNumber; ++n) {
    const std::filesystem::path candidate =
        presets::presetPathIn(folder, presets::numberedName(base, n));
    struct stat status {};
    if (::lstat(candidate.c_str(), &status) != 0) {
      if (errno != ENOENT) return false;
      std::optional<presets::FileRevision> revision;
      const std::error_code error = presets::createLibraryPreset(candidate, *imported, revision);
      if (!error) {
        loadPresetFileValues(candidate, *imported, revision);
        return true;
      }
      if (error != std::errc::file_exists) return false;
      // Taken meanwhile: look at what took it.
      if (::lstat(candidate.c_str(), &status) != 0) continue;
    }
    if (!S_ISREG(status.st_mode)) continue;

    // The same sound under this name was imported before: load that copy instead of a new one.
    const auto revision = presets::revisionOf(candidate);
    const std::optional<Values> existing = presets::readFile(candidate);
    if (!revision || !existing || !presets::samePresetValues(*existing, *imported)) continue;
    const std::filesystem::path entry = presets::libraryEntryPath(candidate);
    if (entry.empty() || presets::revisionOf(entry) != revision) continue;
    loadPresetFileValues(entry, *existing, revision);
    return true;
  }
  return false;
}

bool Core::renameUserPreset(const std::string& oldName, const std::string& newName) {
  const std::string name = presets::usableName(newName);
  const std::filesystem::path folder = presetsFolder();
  if (folder.empty() || name.empty() || !presets::isPlainName(oldName)) return false;
  const std::filesystem::path from = presets::presetPathIn(folder, oldName);
  const std::filesystem::path to = presets::presetPathIn(folder, name);

  const presets::FolderLock lock(folder);
  if (!lock.held) return false;
  std::error_code error;
  if (!std::filesystem::is_regular_file(from, error)) return false;
  const bool loaded = file && !filePath.empty() && sameFile(filePath, from);
  const std::vector<PresetOrigin*> origins = historyOriginsForPath(from);

  if (std::filesystem::equivalent(from, to, error) && !error) {
    // One file under both names: only a change of case on a volume that ignores case, where both
    // names lead to the folder's one entry. Two links of one file are left alone.
    const std::filesystem::path entry = presets::libraryEntryPath(from);
    if (entry.empty() || entry != presets::libraryEntryPath(to)) return false;
    std::filesystem::rename(from, to, error);
    if (error) return false;
  } else if (formant::files::renameExclusive(from, to)) {
    return false;  // never replaces a preset of the new name
  }

  for (PresetOrigin* origin : origins) {
    origin->path = to;
    if (origin->file) origin->file->name = name;
  }
  if (loaded) {
    filePath = to;
    file->name = name;
    stateChanged();
  }
  return true;
}

bool Core::deleteUserPreset(const std::string& name) {
  const std::filesystem::path folder = presetsFolder();
  if (folder.empty() || !presets::isPlainName(name)) return false;
  const std::filesystem::path path = presets::presetPathIn(folder, name);

  const presets::FolderLock lock(folder);
  if (!lock.held) return false;
  std::error_code error;
  if (!std::filesystem::is_regular_file(path, error)) return false;
  const bool loaded = !filePath.empty() && sameFile(filePath, path);
  const std::vector<PresetOrigin*> origins = historyOriginsForPath(path);

  if (!trashPreset(path)) {
    if (!std::filesystem::remove(path, error) || error) return false;
  }
  // The name and values stay known (the editor still names the preset and can tell whether the
  // sound was changed from it); only the tie to a file on disk goes.
  for (PresetOrigin* origin : origins) origin->path.clear();
  if (loaded) {
    filePath.clear();
    fileRevision.reset();
  }
  return true;
}

}  // namespace core
