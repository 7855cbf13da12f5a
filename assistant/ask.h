#pragma once
// plugin::AskState: the assistant of one plug-in instance (the ask bar's conversation). The
// plug-in makes one in its constructor and destroys it first in its destructor. Until the
// assistant is built it holds no thread and answers nothing. [main-thread] throughout.

#include <atomic>
#include <string>

namespace plugin {

class Plugin;

class AskState {
 public:
  explicit AskState(Plugin& plugin);
  ~AskState();  // stops and joins the ask thread
  AskState(const AskState&) = delete;
  AskState& operator=(const AskState&) = delete;

  void stop();      // sets the stop flag and wakes every wait
  void runTasks();  // every tick: the queued main-thread tasks
  bool asked(bool clear);
  bool keepKey(const std::string& key);
  void ask(const std::string& line);

 private:
  Plugin& plugin;
  std::atomic<bool> stopping{false};
};

}  // namespace plugin
