/*
 * Runs a program with its three standard streams on pipes, and returns what it wrote and its exit
 * status. After the spawn, one poll loop feeds the input and collects both outputs until all three
 * pipes are done, and only then is the child waited for. If the program cannot be started, the
 * result comes back as it was constructed.
 */
#include "tests/support/program.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string_view>

extern char** environ;

namespace quenz::test {
namespace {

// A write to a pipe whose reader has gone: EPIPE, without the SIGPIPE that would end the test.
ssize_t writeQuietly(int fd, std::string_view bytes) {
  sigset_t pipe, old;
  // SIGPIPE is blocked for this thread alone, so the rest of the process keeps its own handling.
  sigemptyset(&pipe);
  sigaddset(&pipe, SIGPIPE);
  pthread_sigmask(SIG_BLOCK, &pipe, &old);
  const ssize_t sent = ::write(fd, bytes.data(), bytes.size());
  if (sent < 0 && errno == EPIPE) {
    // The blocked signal is still pending and would arrive once the mask is restored. A zero
    // timeout takes it off without waiting.
    const timespec now{0, 0};
    sigtimedwait(&pipe, nullptr, &now);
  }
  pthread_sigmask(SIG_SETMASK, &old, nullptr);
  return sent;
}

}  // namespace

ProgramResult runProgram(const std::vector<std::string>& arguments, const std::string& input) {
  ProgramResult result;
  if (arguments.empty()) return result;
  int in[2], out[2], err[2];
  // Close-on-exec keeps the child from inheriting the spare pipe ends; holding in[1] itself, it
  // would never see its input end. The copies made by dup2 below stay open.
  if (::pipe2(in, O_CLOEXEC) != 0) return result;
  if (::pipe2(out, O_CLOEXEC) != 0 || ::pipe2(err, O_CLOEXEC) != 0) return result;

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, in[0], 0);
  posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  posix_spawn_file_actions_adddup2(&actions, err[1], 2);
  std::vector<char*> argv;
  for (const auto& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
  argv.push_back(nullptr);
  pid_t child = -1;
  const int spawned = ::posix_spawnp(&child, argv[0], &actions, nullptr, argv.data(), environ);
  // The parent then closes its copies of the child's ends: out[0] and err[0] reach end of file
  // only once no write end is open.
  posix_spawn_file_actions_destroy(&actions);
  ::close(in[0]);
  ::close(out[1]);
  ::close(err[1]);
  if (spawned != 0) {
    ::close(in[1]);
    ::close(out[0]);
    ::close(err[0]);
    return result;
  }

  // Feed the input and drain both outputs together, so that neither side can block the other.
  std::string_view pending = input;
  // With nothing to send, closing at once gives the child end of file. poll skips a descriptor of
  // -1, which is how finished pipes leave the loop.
  if (pending.empty()) {
    ::close(in[1]);
    in[1] = -1;
  }
  int open = 2;
  while (open > 0 || in[1] >= 0) {
    pollfd waits[3] = {{out[0], POLLIN, 0}, {err[0], POLLIN, 0}, {in[1], POLLOUT, 0}};
    if (::poll(waits, 3, -1) < 0) break;
    for (int k = 0; k < 2; ++k) {
      // A hang-up is read too, since the pipe may still hold data; it is closed once read returns
      // no more.
      if (waits[k].fd < 0 || !(waits[k].revents & (POLLIN | POLLHUP | POLLERR))) continue;
      char buffer[4096];
      const ssize_t got = ::read(waits[k].fd, buffer, sizeof buffer);
      if (got > 0) {
        (k == 0 ? result.output : result.errors).append(buffer, static_cast<size_t>(got));
      } else {
        ::close(waits[k].fd);
        (k == 0 ? out[0] : err[0]) = -1;
        --open;
      }
    }
    if (in[1] >= 0 && (waits[2].revents & (POLLOUT | POLLERR | POLLHUP))) {
      const ssize_t sent = writeQuietly(in[1], pending);
      if (sent > 0) pending.remove_prefix(static_cast<size_t>(sent));
      // Closing marks the end of the input. A failed write, as when the child stopped reading,
      // drops the rest.
      if (sent <= 0 || pending.empty()) {
        ::close(in[1]);
        in[1] = -1;
      }
    }
  }
  int status = 0;
  pid_t waited;
  do {
    waited = ::waitpid(child, &status, 0);
  } while (waited < 0 && errno == EINTR);
  // An exit code of 3 gives 3; a child ended by a signal gives -1.
  result.status = waited == child && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return result;
}

}  // namespace quenz::test
