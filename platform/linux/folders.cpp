#include "platform/linux/folders.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <vector>

namespace editor {
namespace {

// An absolute path from the environment; relative ones are ignored, as the XDG rules ask.
std::filesystem::path absoluteFromEnvironment(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr || value[0] != '/') return {};
  return value;
}

}  // namespace

std::filesystem::path homeFolder() {
  if (auto home = absoluteFromEnvironment("HOME"); !home.empty()) return home;
  long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
  std::vector<char> buffer(size > 0 ? static_cast<size_t>(size) : 16384);
  passwd entry{};
  passwd* found = nullptr;
  if (::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &found) != 0 || !found ||
      !found->pw_dir || found->pw_dir[0] != '/')
    return {};
  return found->pw_dir;
}

std::filesystem::path dataFolder() {
  if (auto data = absoluteFromEnvironment("XDG_DATA_HOME"); !data.empty()) return data;
  const auto home = homeFolder();
  return home.empty() ? home : home / ".local" / "share";
}

std::filesystem::path settingsFolder() {
  if (auto folder = absoluteFromEnvironment("QUENZ_SETTINGS_DIR"); !folder.empty()) return folder;
  if (auto config = absoluteFromEnvironment("XDG_CONFIG_HOME"); !config.empty())
    return config / "Quenz";
  const auto home = homeFolder();
  return home.empty() ? home : home / ".config" / "Quenz";
}

std::filesystem::path presetsFolder() {
  if (auto folder = absoluteFromEnvironment("QUENZ_PRESETS_DIR"); !folder.empty()) return folder;
  const auto home = homeFolder();
  return home.empty() ? home : home / "Documents" / "Quenz" / "Presets";
}

}  // namespace editor
