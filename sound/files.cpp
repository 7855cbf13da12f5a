#include "sound/files.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <string>

namespace formant::files {
namespace {

std::atomic<std::uint64_t> writes{0};

std::error_code errnoCode(int value) { return {value, std::generic_category()}; }

// Writes everything, resuming after partial writes and interruptions; false on any error.
bool writeAll(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t written = ::write(fd, bytes.data(), bytes.size());
    if (written < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    bytes.remove_prefix(static_cast<size_t>(written));
  }
  return true;
}

}  // namespace

std::filesystem::path temporaryBeside(const std::filesystem::path& target) {
  const auto ticks =
      static_cast<std::uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count());
  const std::uint64_t count = writes.fetch_add(1);
  std::string name = target.native();
  name += '.';
  name += std::to_string(ticks);
  name += '-';
  name += std::to_string(count);
  name += ".tmp";
  return name;
}

std::error_code writeTemporaryBeside(const std::filesystem::path& target, std::string_view bytes,
                                     std::filesystem::path& temporary) {
  std::filesystem::path name;
  int fd = -1;
  for (;;) {
    name = temporaryBeside(target);
    // Exclusive create: another process may have made the same name at the same tick.
    fd = ::open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd >= 0) break;
    if (errno == EINTR || errno == EEXIST) continue;
    return errnoCode(errno);
  }
  // The data reaches the disk before the rename makes it visible under the target's name, so a
  // power cut right after a replace cannot leave an empty file where the old one was.
  bool ok = writeAll(fd, bytes) && ::fsync(fd) == 0;
  if (::close(fd) != 0) ok = false;
  if (!ok) {
    ::unlink(name.c_str());
    return errnoCode(EIO);
  }
  temporary = std::move(name);
  return {};
}

bool writeWhole(const std::filesystem::path& target, std::string_view bytes) {
  std::filesystem::path temporary;
  if (writeTemporaryBeside(target, bytes, temporary)) return false;
  if (::rename(temporary.c_str(), target.c_str()) != 0) {
    ::unlink(temporary.c_str());
    return false;
  }
  return true;
}

std::error_code renameExclusive(const std::filesystem::path& from,
                                const std::filesystem::path& to) {
  if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return {};
  const int error = errno;
  if (error != EINVAL && error != ENOTSUP && error != ENOSYS) return errnoCode(error);
  // The file system refuses the flag: a hard link fails with EEXIST when the name is taken.
  if (::link(from.c_str(), to.c_str()) != 0) return errnoCode(errno);
  ::unlink(from.c_str());
  return {};
}

std::optional<std::string> readPrefix(const std::filesystem::path& file, std::size_t limit) {
  const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return std::nullopt;
  struct stat status {};
  std::optional<std::string> text;
  if (::fstat(fd, &status) == 0 && S_ISREG(status.st_mode)) {
    text.emplace();
    char buffer[16384];
    while (text->size() < limit) {
      const ssize_t got = ::read(fd, buffer, std::min(sizeof buffer, limit - text->size()));
      if (got < 0 && errno == EINTR) continue;
      if (got < 0) text.reset();
      if (got <= 0) break;
      text->append(buffer, static_cast<size_t>(got));
    }
  }
  ::close(fd);
  return text;
}

}  // namespace formant::files
