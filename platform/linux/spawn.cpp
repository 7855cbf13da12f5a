/*
 * Launches child programs with posix_spawnp and collects their wait statuses without blocking. A
 * caller keeps the pid from start and polls ended until it returns true. An owner that goes
 * earlier passes the pid to leave, which parks it in a static list that reapLeft polls later. That
 * list has no lock.
 */
#include "platform/linux/spawn.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

extern char** environ;

namespace editor::processes {

namespace {

// Children whose owner went before they ended. [main-thread]
std::vector<pid_t>& leftChildren() {
  static std::vector<pid_t> left;
  return left;
}

}  // namespace

pid_t start(const std::vector<std::string>& argv, int output, bool quiet) {
  if (argv.empty()) return -1;
  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attributes;
  if (posix_spawn_file_actions_init(&actions) != 0) return -1;
  if (posix_spawnattr_init(&attributes) != 0) {
    posix_spawn_file_actions_destroy(&actions);
    return -1;
  }
  bool ready = true;
  if (output >= 0) ready = ready && posix_spawn_file_actions_adddup2(&actions, output, 1) == 0;
  if (quiet)
    ready = ready && posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0) == 0;
  // File actions run in the order they were added, so output is copied to descriptor 1 before the
  // original, if it is 3 or above, is closed here.
  ready = ready && posix_spawn_file_actions_addclosefrom_np(&actions, 3) == 0;
  // The host may block or catch signals; the program starts with none blocked and all at their
  // defaults.
  sigset_t none, all;
  sigemptyset(&none);
  sigfillset(&all);
  sigdelset(&all, SIGKILL);
  sigdelset(&all, SIGSTOP);
  ready =
      ready && posix_spawnattr_setsigmask(&attributes, &none) == 0 &&
      posix_spawnattr_setsigdefault(&attributes, &all) == 0 &&
      posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF) == 0;

  std::vector<char*> args;
  args.reserve(argv.size() + 1);
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  pid_t pid = -1;
  if (ready && posix_spawnp(&pid, args[0], &actions, &attributes, args.data(), environ) != 0)
    pid = -1;
  posix_spawnattr_destroy(&attributes);
  posix_spawn_file_actions_destroy(&actions);
  return pid;
}

bool ended(pid_t pid, int* status) {
  // A failed start's -1 counts as ended. It must not reach waitpid, where -1 means any child and 0
  // the caller's process group.
  if (pid <= 0) return true;
  int got = 0;
  pid_t r;
  do {
    r = waitpid(pid, &got, WNOHANG);
  } while (r < 0 && errno == EINTR);
  if (r == 0) return false;
  if (status) *status = r == pid ? got : -1;
  return true;
}

void leave(pid_t pid) {
  if (pid > 0 && !ended(pid)) leftChildren().push_back(pid);
}

void reapLeft() {
  std::vector<pid_t>& left = leftChildren();
  // The predicate has a side effect: ended reaps the child, so its pid must leave the list at
  // once, before the system can reuse the number.
  left.erase(std::remove_if(left.begin(), left.end(), [](pid_t pid) { return ended(pid); }),
             left.end());
}

}  // namespace editor::processes
