/*
 * Turns preset names into paths in one flat folder and lists, reads and creates the files there,
 * using plain POSIX calls where the file type, a lock or a file's identity matters. A typed name
 * passes through usableName, may get a number from numberedName, and becomes a path in
 * presetPathIn. createLibraryPreset then writes the sound beside that path and renames it into
 * place, while readFile takes the opposite way back to parameter values. The functions share no
 * state, and failures come back as empty results, error codes or an unset `held`, which callers
 * have to test.
 */
#include "sound/presets_folder.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "engine/params.h"
#include "sound/files.h"

namespace formant::presets {
namespace {

bool isBlank(char c) { return c == ' ' || c == '\t'; }

FileRevision revisionFrom(const struct stat& status) {
  FileRevision revision;
  revision.device = static_cast<uint64_t>(status.st_dev);
  revision.inode = static_cast<uint64_t>(status.st_ino);
  revision.size = static_cast<uint64_t>(status.st_size);
  revision.seconds = static_cast<int64_t>(status.st_mtim.tv_sec);
  revision.nanoseconds = static_cast<int64_t>(status.st_mtim.tv_nsec);
  return revision;
}

// Only A to Z change, whatever the locale; the bytes of multi-byte UTF-8 characters stay intact.
std::string lowered(std::string text) {
  for (char& c : text) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return text;
}

// std::string compares its bytes as unsigned values, a prefix first.
bool listedBefore(const std::string& a, const std::string& b) {
  // "a" comes before "Z" although its byte is larger (97 against 90). The tie-break makes only
  // identical names equal, so the sorted order does not depend on the directory's.
  const int byLetters = lowered(a).compare(lowered(b));
  return byLetters != 0 ? byLetters < 0 : a < b;
}

}  // namespace

std::optional<FileRevision> revisionOf(const std::filesystem::path& path) {
  struct stat status {};
  if (::stat(path.c_str(), &status) != 0) return std::nullopt;
  return revisionFrom(status);
}

std::filesystem::path pathFrom(const std::string& utf8) { return std::filesystem::path(utf8); }

std::string utf8Of(const std::filesystem::path& path) { return path.native(); }

bool isPlainName(std::string_view name) {
  // The length 2 is given because a view made from the bare literal would stop at the NUL and miss
  // it.
  return !name.empty() && name != "." && name != ".." &&
         name.find_first_of(std::string_view("/\0", 2)) == std::string_view::npos;
}

std::string usableName(std::string_view name) {
  while (!name.empty() && isBlank(name.front())) name.remove_prefix(1);
  while (!name.empty() && isBlank(name.back())) name.remove_suffix(1);
  if (name.empty() || name.size() > kMaxNameBytes || name.front() == '.' || name.back() == '.') {
    return {};
  }
  for (const char c : name) {
    const auto byte = static_cast<unsigned char>(c);
    // Compared as unsigned: where char is signed, UTF-8 bytes from 128 up would be negative and
    // count as control bytes.
    if (byte < 32 || byte == 127) return {};
    if (std::string_view("/\\:*?\"<>|").find(c) != std::string_view::npos) return {};
  }
  return std::string(name);
}

std::string numberedName(std::string name, int n) {
  if (n == 1) return name;
  const std::string suffix = " " + std::to_string(n);
  if (name.size() + suffix.size() > kMaxNameBytes) {
    // For n = 12 the suffix " 12" takes 3 bytes, so cut is 117. name[cut] is the first byte
    // dropped; if it continues a character, the cut moves back to that character's first byte,
    // which is dropped too.
    size_t cut = kMaxNameBytes - suffix.size();
    // Never split a character: back over UTF-8 continuation bytes (10xxxxxx).
    while (cut > 0 && (static_cast<unsigned char>(name[cut]) & 0xC0) == 0x80) --cut;
    name.resize(cut);
    while (!name.empty() && (isBlank(name.back()) || name.back() == '.')) name.pop_back();
  }
  return name + suffix;
}

std::filesystem::path presetPathIn(const std::filesystem::path& folder, const std::string& name) {
  // An absolute `name` would replace the folder in this join, hence the need for isPlainName on
  // outside names.
  return folder / pathFrom(name + kPresetExtension);
}

std::filesystem::path withExtension(std::filesystem::path path) {
  // Appended, not substituted: "Pad 1.5" keeps its ".5" and becomes "Pad 1.5.ffpreset".
  if (path.extension() != kPresetExtension) path += kPresetExtension;
  return path;
}

std::vector<std::string> presetNamesIn(const std::filesystem::path& folder) {
  std::vector<std::string> names;
  std::error_code error;
  std::filesystem::directory_iterator entries(folder, error);
  if (error) return names;
  for (; entries != std::filesystem::directory_iterator(); entries.increment(error)) {
    if (error) break;
    const auto& path = entries->path();
    if (path.extension() != kPresetExtension) continue;
    std::error_code statusError;
    // An entry whose status fails, such as a dangling link, is skipped without ending the listing.
    if (!std::filesystem::is_regular_file(path, statusError)) continue;
    std::string name = utf8Of(path.stem());
    if (name.empty() || name.front() == '.') continue;
    names.push_back(std::move(name));
  }
  std::sort(names.begin(), names.end(), listedBefore);
  return names;
}

std::optional<state::Values> readFile(const std::filesystem::path& path) {
  // Non-blocking, so that a FIFO put in the file's place cannot hang the caller; the type is then
  // checked on the open descriptor, which no later swap of the name can change.
  const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  std::vector<std::uint8_t> bytes;
  bool ok = false;
  struct stat status {};
  if (::fstat(fd, &status) == 0 && S_ISREG(status.st_mode) && status.st_size >= 1 &&
      static_cast<uint64_t>(status.st_size) <= kMaxPresetFileBytes) {
    // One byte more than allowed tells a file that grew since the fstat.
    bytes.resize(kMaxPresetFileBytes + 1);
    size_t filled = 0;
    ok = true;
    while (filled < bytes.size()) {
      const ssize_t got = ::read(fd, bytes.data() + filled, bytes.size() - filled);
      if (got < 0 && errno == EINTR) continue;
      if (got < 0) ok = false;
      if (got <= 0) break;
      filled += static_cast<size_t>(got);
    }
    bytes.resize(filled);
    // A file emptied since the fstat gives 0 bytes and one that grew past the limit gives 65,537;
    // both are refused.
    ok = ok && filled >= 1 && filled <= kMaxPresetFileBytes;
  }
  ::close(fd);
  if (!ok) return std::nullopt;

  state::Values values{};
  for (size_t i = 0; i < values.size(); ++i) values[i] = params::kParams[i].defaultValue;
  if (!state::loadState(bytes.data(), bytes.size(), values, nullptr)) return std::nullopt;
  return values;
}

FolderLock::FolderLock(const std::filesystem::path& folder) {
  // An empty path means the current folder, which open does not accept as "".
  const char* name = folder.empty() ? "." : folder.c_str();
  fd = ::open(name, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  int result;
  do {
    // The lock belongs to this one open of the folder, so a second FolderLock on it in the same
    // thread would wait for the first forever.
    result = ::flock(fd, LOCK_EX);
  } while (result != 0 && errno == EINTR);
  held = result == 0;
}

FolderLock::~FolderLock() {
  if (fd >= 0) ::close(fd);
}

std::filesystem::path libraryEntryPath(const std::filesystem::path& path) {
  std::filesystem::path parent = path.parent_path();
  if (parent.empty()) parent = ".";
  std::error_code error;
  std::filesystem::directory_iterator entries(parent, error);
  if (error) return {};
  std::vector<std::filesystem::path> same;
  for (; entries != std::filesystem::directory_iterator(); entries.increment(error)) {
    if (error) return {};
    const auto& entry = entries->path();
    // Entries of "." read "./Pad.ffpreset", so a path without a folder is compared by file name.
    if (entry == path || (path.parent_path().empty() && entry.filename() == path)) return path;
    std::error_code entryError;
    // Symbolic links are left out because `equivalent` follows them and would match a link as well
    // as its target.
    if (!entries->is_symlink(entryError) && entries->is_regular_file(entryError) &&
        std::filesystem::equivalent(entry, path, entryError)) {
      same.push_back(entry);
    }
  }
  // A failed increment also ends the loop, so `error` is tested again here. Two hard links to one
  // file leave the spelling ambiguous and give an empty path.
  if (error || same.size() != 1 || same.front().extension() != kPresetExtension) return {};
  return same.front();
}

std::error_code createLibraryPreset(const std::filesystem::path& path, const state::Values& values,
                                    std::optional<FileRevision>& revision) {
  const std::vector<std::uint8_t> bytes = state::saveState(values, nullptr);
  std::filesystem::path temporary;
  const std::error_code written = files::writeTemporaryBeside(
      path, std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()), temporary);
  if (written) return written;

  // A rename keeps device, inode, size and modification time: this is the new file's revision.
  revision = revisionOf(temporary);
  // Without a revision, later changes by others could not be noticed, so creation stops before the
  // name is taken.
  if (!revision) {
    ::unlink(temporary.c_str());
    return {EIO, std::generic_category()};
  }
  const std::error_code renamed = files::renameExclusive(temporary, path);
  if (renamed) {
    ::unlink(temporary.c_str());
    // It described the temporary file just removed.
    revision.reset();
  }
  return renamed;
}

}  // namespace formant::presets
