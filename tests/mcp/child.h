#pragma once
// A program run as a child over pipes, as an AI client runs its tool server: lines written to its
// standard input, lines read from its standard output with a deadline, its standard error kept.

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace mcp_test {

extern "C" char** environ;

class Child {
 public:
  using Clock = std::chrono::steady_clock;

  // Starts `arguments[0]` with the environment of this process, where `environment` ("NAME=value")
  // adds or replaces variables.
  Child(const std::vector<std::string>& arguments, const std::vector<std::string>& environment) {
    int in[2], out[2], err[2];
    if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0 || ::pipe2(err, O_CLOEXEC) != 0)
      return;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in[0], 0);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_adddup2(&actions, err[1], 2);
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e) {
      const std::string_view entry(*e);
      bool replaced = false;
      for (const std::string& own : environment)
        replaced = replaced || entry.substr(0, entry.find('=') + 1) == own.substr(0, own.find('=') + 1);
      if (!replaced) env.emplace_back(entry);
    }
    env.insert(env.end(), environment.begin(), environment.end());
    std::vector<char*> argv, envp;
    for (const auto& a : arguments) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    for (const auto& e : env) envp.push_back(const_cast<char*>(e.c_str()));
    envp.push_back(nullptr);
    if (::posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), envp.data()) != 0) pid = -1;
    posix_spawn_file_actions_destroy(&actions);
    ::close(in[0]);
    ::close(out[1]);
    ::close(err[1]);
    input = in[1];
    output = out[0];
    errors = err[0];
    ::fcntl(output, F_SETFL, O_NONBLOCK);
    ::fcntl(errors, F_SETFL, O_NONBLOCK);
  }
  ~Child() {
    if (pid > 0 && !status) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, nullptr, 0);
    }
    for (int fd : {input, output, errors})
      if (fd >= 0) ::close(fd);
  }
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;

  bool started() const { return pid > 0; }

  // Writes all of `bytes`; false when the child's input is closed.
  bool send(const std::string& bytes) {
    std::string_view rest = bytes;
    while (!rest.empty()) {
      const ssize_t n = ::write(input, rest.data(), rest.size());
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return false;
      rest.remove_prefix(size_t(n));
    }
    return true;
  }
  void closeInput() {
    if (input >= 0) ::close(input);
    input = -1;
  }
  void signal(int number) { ::kill(pid, number); }

  // The next line of standard output (without its newline), or nothing at the deadline or the
  // end of output. `meanwhile` runs between looks (every 2 ms): a window's tick, say.
  std::optional<std::string> line(std::chrono::milliseconds limit,
                                  const std::function<void()>& meanwhile = {}) {
    const auto deadline = Clock::now() + limit;
    for (;;) {
      const size_t end = pending.find('\n');
      if (end != std::string::npos) {
        std::string line = pending.substr(0, end);
        pending.erase(0, end + 1);
        return line;
      }
      if (closed || Clock::now() >= deadline) return std::nullopt;
      drainErrors();
      pollfd watched{output, POLLIN, 0};
      ::poll(&watched, 1, meanwhile ? 2 : 20);
      char buffer[65536];
      const ssize_t n = ::read(output, buffer, sizeof buffer);
      if (n > 0) pending.append(buffer, size_t(n));
      if (n == 0) closed = true;
      if (meanwhile) meanwhile();
    }
  }

  // Waits for the child to exit: its status, or nothing at the deadline.
  std::optional<int> exit(std::chrono::milliseconds limit,
                          const std::function<void()>& meanwhile = {}) {
    const auto deadline = Clock::now() + limit;
    while (!status) {
      int raw = 0;
      const pid_t done = ::waitpid(pid, &raw, WNOHANG);
      if (done == pid) {
        status = raw;
        break;
      }
      if (Clock::now() >= deadline) return std::nullopt;
      drainErrors();
      if (meanwhile) meanwhile();
      ::usleep(2000);
    }
    drainErrors();
    return status;
  }

  // What the child wrote to standard error so far.
  const std::string& log() {
    drainErrors();
    return errorText;
  }

 private:
  void drainErrors() {
    char buffer[4096];
    for (ssize_t n; (n = ::read(errors, buffer, sizeof buffer)) > 0;) errorText.append(buffer, size_t(n));
  }

  pid_t pid = -1;
  int input = -1, output = -1, errors = -1;
  std::string pending;  // read from standard output, not yet handed out
  bool closed = false;  // standard output ended
  std::string errorText;
  std::optional<int> status;  // as waitpid gives it
};

}  // namespace mcp_test
