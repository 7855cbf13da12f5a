#include "platform/linux/trash.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <ctime>
#include <string>

#include "platform/linux/folders.h"

namespace editor {
namespace {

constexpr int kMaxTries = 10000;  // names tried before giving up on a crowded trash

bool sameDevice(const std::filesystem::path& path, dev_t device) {
  struct stat status {};
  return ::stat(path.c_str(), &status) == 0 && status.st_dev == device;
}

// A folder only this user may enter, made when missing; an existing one must be a real folder of
// this user, not a symbolic link somebody else placed.
bool privateFolder(const std::filesystem::path& folder) {
  if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) return false;
  struct stat status {};
  return ::lstat(folder.c_str(), &status) == 0 && S_ISDIR(status.st_mode) &&
         status.st_uid == ::getuid();
}

bool trashFolders(const std::filesystem::path& trash) {
  return privateFolder(trash) && privateFolder(trash / "files") && privateFolder(trash / "info");
}

// The path as the trash info's "Path" key wants it: every byte but the unreserved ones and '/'
// percent-encoded.
std::string escapedPath(const std::string& path) {
  static const char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (const char c : path) {
    const auto byte = static_cast<unsigned char>(c);
    const bool plain = (byte >= 'a' && byte <= 'z') || (byte >= 'A' && byte <= 'Z') ||
                       (byte >= '0' && byte <= '9') || c == '-' || c == '_' || c == '.' ||
                       c == '~' || c == '/';
    if (plain) {
      out += c;
    } else {
      out += '%';
      out += kHex[byte >> 4];
      out += kHex[byte & 15];
    }
  }
  return out;
}

std::string deletionDate() {
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  char text[32] = {};
  if (::localtime_r(&now, &local) == nullptr) return {};
  std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S", &local);
  return text;
}

bool writeAll(int fd, const std::string& bytes) {
  size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t written = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) return false;
    done += static_cast<size_t>(written);
  }
  return true;
}

// "Pad.ffpreset", then "Pad.2.ffpreset", "Pad.3.ffpreset", ...
std::string trashName(const std::filesystem::path& file, int n) {
  if (n == 1) return file.filename().native();
  return file.stem().native() + "." + std::to_string(n) + file.extension().native();
}

// Claims a name by creating its info file exclusively (so two trashers never pick the same one),
// then moves the file. `recorded` is the "Path" value: absolute, or relative to a volume's top.
bool trashInto(const std::filesystem::path& trash, const std::filesystem::path& file,
               const std::string& recorded) {
  const std::string info =
      "[Trash Info]\nPath=" + escapedPath(recorded) + "\nDeletionDate=" + deletionDate() + "\n";
  for (int n = 1; n <= kMaxTries; ++n) {
    const std::string name = trashName(file, n);
    const std::filesystem::path infoPath = trash / "info" / (name + ".trashinfo");
    const std::filesystem::path target = trash / "files" / name;
    const int fd = ::open(infoPath.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0) {
      if (errno == EEXIST || errno == EINTR) continue;
      return false;
    }
    struct stat status {};
    const bool taken = ::lstat(target.c_str(), &status) == 0;
    const bool written = !taken && writeAll(fd, info);
    const bool closed = ::close(fd) == 0;
    if (taken) {
      ::unlink(infoPath.c_str());
      continue;
    }
    if (!written || !closed || ::rename(file.c_str(), target.c_str()) != 0) {
      ::unlink(infoPath.c_str());
      return false;
    }
    return true;
  }
  return false;
}

// The top folder of the volume that holds `folder`: the highest ancestor on the same device.
std::filesystem::path volumeTop(std::filesystem::path folder, dev_t device) {
  while (folder.has_relative_path() && sameDevice(folder.parent_path(), device)) {
    folder = folder.parent_path();
  }
  return folder;
}

bool trashOnVolume(const std::filesystem::path& file, dev_t device) {
  const std::filesystem::path top = volumeTop(file.parent_path(), device);
  const std::string uid = std::to_string(::getuid());
  const std::string recorded = file.lexically_relative(top).native();

  // An administrator's shared ".Trash" counts only as a sticky folder, never a link.
  struct stat shared {};
  const std::filesystem::path sharedTrash = top / ".Trash";
  if (::lstat(sharedTrash.c_str(), &shared) == 0 && S_ISDIR(shared.st_mode) &&
      (shared.st_mode & S_ISVTX) != 0 && trashFolders(sharedTrash / uid) &&
      sameDevice(sharedTrash / uid, device) && trashInto(sharedTrash / uid, file, recorded)) {
    return true;
  }
  const std::filesystem::path own = top / (".Trash-" + uid);
  return trashFolders(own) && sameDevice(own, device) && trashInto(own, file, recorded);
}

}  // namespace

std::filesystem::path homeTrashFolder() {
  const std::filesystem::path data = dataFolder();
  return data.empty() ? data : data / "Trash";
}

bool moveToTrash(const std::filesystem::path& path) {
  std::error_code error;
  const std::filesystem::path file = std::filesystem::absolute(path, error).lexically_normal();
  struct stat status {};
  if (error || !file.has_filename() || ::lstat(file.c_str(), &status) != 0) return false;

  // Files on the home trash's volume go there or nowhere; others to their own volume's trash.
  const std::filesystem::path home = homeTrashFolder();
  if (!home.empty()) {
    std::filesystem::create_directories(home.parent_path(), error);
    if (sameDevice(home.parent_path(), status.st_dev)) {
      return trashFolders(home) && sameDevice(home / "files", status.st_dev) &&
             trashInto(home, file, file.native());
    }
  }
  return trashOnVolume(file, status.st_dev);
}

}  // namespace editor
