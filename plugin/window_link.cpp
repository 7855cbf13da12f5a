// The window link's list of open plug-in windows, most recently opened, shown or used first.
// Answering requests comes with the link itself; until then the list is kept and nothing is
// answered.
#include <algorithm>
#include <mutex>
#include <vector>

#include "plugin/plugin.h"

namespace plugin {

namespace {
std::mutex linkMutex;
std::vector<const Plugin*>& openWindows() {
  static std::vector<const Plugin*> list;
  return list;
}
void removeLocked(const Plugin* p) {
  auto& list = openWindows();
  list.erase(std::remove(list.begin(), list.end(), p), list.end());
}
}  // namespace

void Plugin::linkOpened() {
  std::lock_guard lock(linkMutex);
  removeLocked(this);
  openWindows().insert(openWindows().begin(), this);
  nextLinkPoll = 0;
}

void Plugin::linkClosed() {
  std::lock_guard lock(linkMutex);
  removeLocked(this);
}

void Plugin::linkUsed() {
  std::lock_guard lock(linkMutex);
  auto& list = openWindows();
  auto it = std::find(list.begin(), list.end(), this);
  if (it != list.end()) std::rotate(list.begin(), it, it + 1);
}

bool Plugin::linkFirst() const {
  std::lock_guard lock(linkMutex);
  return !openWindows().empty() && openWindows().front() == this;
}

void Plugin::answerLink() {}

}  // namespace plugin
