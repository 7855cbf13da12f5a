#pragma once
// What the window link's tests share: a settings folder of their own, files back-dated, and a
// watch on a canary folder that tells whether anything opened what is in it.

#include <fcntl.h>
#include <poll.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>

#include "tests/sound/files/temp_folder.h"

namespace link_test {

namespace fs = std::filesystem;

// Sets the entry's (not a link's target's) access and write times `seconds` into the past.
inline bool backDate(const fs::path& path, int seconds) {
  timespec now{};
  ::clock_gettime(CLOCK_REALTIME, &now);
  timespec times[2] = {now, now};
  times[0].tv_sec -= seconds;
  times[1].tv_sec -= seconds;
  return ::utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW) == 0;
}

inline int modeOf(const fs::path& path) {
  struct stat status {};
  if (::lstat(path.c_str(), &status) != 0) return -1;
  return int(status.st_mode & 07777);
}

// Waits, when needed, until the system clock is in the first 0.7 s of a whole second, so that a
// few steps in a row see the same whole second.
inline void earlyInASecond() {
  timespec now{};
  ::clock_gettime(CLOCK_REALTIME, &now);
  if (now.tv_nsec > 700'000'000) {
    const timespec rest{0, 1'000'000'000 - now.tv_nsec + 1'000'000};
    ::nanosleep(&rest, nullptr);
  }
}

// Files and folders that other users own can only be made by root: CI runs as root.
inline bool isRoot() { return ::geteuid() == 0; }
inline constexpr uid_t kNobody = 65534;

// Watches a folder for anything opening or reading its entries (or the folder itself).
class Canary {
 public:
  explicit Canary(const fs::path& folder) : path(folder) {
    fs::create_directories(folder);
    quenz::test::putBytes(folder / "secret", "secret\n");
    fd = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (fd >= 0) watch = ::inotify_add_watch(fd, folder.c_str(), IN_OPEN | IN_ACCESS | IN_MODIFY);
  }
  ~Canary() {
    if (fd >= 0) ::close(fd);
  }
  Canary(const Canary&) = delete;
  Canary& operator=(const Canary&) = delete;

  bool watching() const { return fd >= 0 && watch >= 0; }
  // Whether any event arrived since the last call.
  bool touched() {
    char buffer[4096];
    bool any = false;
    while (::read(fd, buffer, sizeof buffer) > 0) any = true;
    return any;
  }

  fs::path path;

 private:
  int fd = -1;
  int watch = -1;
};

}  // namespace link_test
