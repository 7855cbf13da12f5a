#pragma once
// Programs the editor window starts on Linux: the opener of web addresses and the file chooser.
//
// A program is looked up on PATH and started without a shell, each argument one element of argv,
// with the signals at their defaults and unblocked and none of the host's descriptors but 0 to 2
// (standard output replaced by a pipe when asked). Its process is reaped by its pid, never by
// waiting for any child: SIGCHLD and the host's other children are the host's. [main-thread]

#include <sys/types.h>

#include <string>
#include <vector>

namespace editor::processes {

// Starts the program argv[0] with `argv`. `output`, when not -1, becomes its standard output;
// `quiet` sends its standard error to /dev/null. The pid, or -1 when it could not be started.
pid_t start(const std::vector<std::string>& argv, int output = -1, bool quiet = false);

// Whether the child `pid` has ended; then it is reaped and *status holds its wait status. A child
// somebody else reaped already (the host ignoring SIGCHLD, say) has ended with status -1. Never
// waits.
bool ended(pid_t pid, int* status = nullptr);

// A child whose owner goes while it may still run: kept in a process-wide list that `reapLeft`
// goes through, so it never stays a zombie.
void leave(pid_t pid);
// Reaps the children left that have ended since.
void reapLeft();

}  // namespace editor::processes
