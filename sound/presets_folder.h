#pragma once
// The user presets folder: one flat folder of ".ffpreset" files, one sound per file, the file's
// name without extension being the preset's name. These are the pieces every operation on the
// folder shares (the sound state's and the assistant's): names, paths, listing, reading, the
// revision that tells whether somebody else touched a file, creating a file that must not exist
// yet, and the lock that keeps writers in this and other processes apart.
//
//   auto names = formant::presets::presetNamesIn(folder);          // sorted, regular files only
//   formant::presets::FolderLock lock(folder);                     // before saving over a file
//   if (lock.held) ... formant::files::writeWhole(path, bytes) ...
//
// Nothing here throws or keeps state; every function may run on any thread.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "sound/state_format.h"

namespace formant::presets {

inline constexpr char kPresetExtension[] = ".ffpreset";
inline constexpr std::size_t kMaxNameBytes = 120;
inline constexpr std::uint64_t kMaxPresetFileBytes = 65536;

// A preset file's identity and version as the file system reports it (stat), taken right after
// this instance reads or writes the file. A later revision that differs means the file was
// written, replaced or moved by somebody else.
struct FileRevision {
  uint64_t device = 0;
  uint64_t inode = 0;
  uint64_t size = 0;        // bytes
  int64_t seconds = 0;      // last modification, seconds since the epoch
  int64_t nanoseconds = 0;  // and the nanoseconds within that second

  friend bool operator==(const FileRevision&, const FileRevision&) = default;
};

// The revision of the file at `path` (following symbolic links); nothing when it cannot be read.
std::optional<FileRevision> revisionOf(const std::filesystem::path& path);

// Paths and UTF-8 names, byte for byte (Linux names are bytes).
std::filesystem::path pathFrom(const std::string& utf8);
std::string utf8Of(const std::filesystem::path& path);

// A name that is one plain component inside the folder: not empty, no '/' or NUL, not "." or "..".
// Names that come from outside the editor's own list (the window link, the assistant) must pass
// this before they are joined to the folder.
bool isPlainName(std::string_view name);

// The typed name trimmed of spaces and tabs at both ends; empty when it cannot name a preset file
// (empty, over 120 bytes, a leading or trailing dot, a control byte, or one of / \ : * ? " < > |).
std::string usableName(std::string_view name);

// The n-th candidate name for a preset called `name`: the name itself for n = 1, else the name
// and " n", the name cut (never inside a UTF-8 character) so that the result fits 120 bytes.
std::string numberedName(std::string name, int n);

// folder / (name + ".ffpreset").
std::filesystem::path presetPathIn(const std::filesystem::path& folder, const std::string& name);

// The path with ".ffpreset" appended unless its extension is exactly that.
std::filesystem::path withExtension(std::filesystem::path path);

// The preset names in the folder, sorted ignoring the case of A to Z, ties in byte order ("Pad",
// "pad", "Pads"). Only regular files (following links) named "*.ffpreset" whose name does not
// begin with a dot; a folder that cannot be listed gives none.
std::vector<std::string> presetNamesIn(const std::filesystem::path& folder);

// The sound in a preset file: a regular file of 1 to 65,536 bytes holding FFMT data, read from the
// parameters' defaults. A preset record in the file is checked but not returned. Nothing for
// anything else; a FIFO or device is never opened for reading.
std::optional<state::Values> readFile(const std::filesystem::path& path);

// A scoped exclusive advisory lock (flock) on a folder, shared with other threads and processes.
// Blocks until the lock is free and never times out; `held` is false when the folder could not be
// opened. Killing the holder releases the lock; a process forked while it is held shares it.
class FolderLock {
 public:
  explicit FolderLock(const std::filesystem::path& folder);
  ~FolderLock();
  FolderLock(const FolderLock&) = delete;
  FolderLock& operator=(const FolderLock&) = delete;

  bool held = false;

 private:
  int fd = -1;  // the open folder; -1 when opening it failed
};

// How the folder itself spells the file at `path`, for volumes that ignore the case of names: the
// path when an entry of that exact name exists, else the one ".ffpreset" entry that is the same
// regular file; empty otherwise (none, several links, an error).
std::filesystem::path libraryEntryPath(const std::filesystem::path& path);

// Creates the preset file `path` holding `values` (FFMT without a preset record) only when no entry
// of that name exists: exactly one of several writers racing for a name wins, the others get
// EEXIST. `revision` gets the new file's revision on success (and is emptied when it could not be
// taken). On any failure no file is left behind and an existing file is untouched.
std::error_code createLibraryPreset(const std::filesystem::path& path, const state::Values& values,
                                    std::optional<FileRevision>& revision);

}  // namespace formant::presets
