/*
 * Works out the user's folders from environment variables, the password database and the desktop's
 * user-dirs.dirs file. An absolute path in the matching variable wins; otherwise the path is built
 * on homeFolder, and presetsFolder builds on documentsFolder. An empty path means unknown and is
 * passed on as it is, because appending to it would give a path relative to the working directory.
 * Nothing is cached, so a changed variable or file shows at the next call.
 */
#include "platform/linux/folders.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace editor {
namespace {

// An absolute path from the environment; relative ones are ignored, as the XDG rules ask.
std::filesystem::path absoluteFromEnvironment(const char* name) {
  const char* value = std::getenv(name);
  // A variable set to the empty string fails the slash test too and counts as unset.
  if (value == nullptr || value[0] != '/') return {};
  return value;
}

// The folder a user-dirs.dirs line sets XDG_DOCUMENTS_DIR to: `XDG_DOCUMENTS_DIR="$HOME/Docs"` or
// `XDG_DOCUMENTS_DIR="/abs/path"` (shell quoting, backslash escapes); nothing for any other line.
std::optional<std::filesystem::path> documentsLine(std::string_view line,
                                                   const std::filesystem::path& home) {
  // Works on line itself, so each step below sees only what is still unread.
  const auto skipBlanks = [&line] {
    while (!line.empty() && (line.front() == ' ' || line.front() == '\t')) line.remove_prefix(1);
  };
  skipBlanks();
  constexpr std::string_view kKey = "XDG_DOCUMENTS_DIR";
  if (line.substr(0, kKey.size()) != kKey) return std::nullopt;
  line.remove_prefix(kKey.size());
  skipBlanks();
  // Also turns away longer names that begin with the key: after XDG_DOCUMENTS_DIR_OLD loses the
  // key, an underscore stands where the equals sign must be.
  if (line.empty() || line.front() != '=') return std::nullopt;
  line.remove_prefix(1);
  skipBlanks();
  if (line.empty() || line.front() != '"') return std::nullopt;
  line.remove_prefix(1);
  std::string value;
  bool closed = false;
  for (size_t i = 0; i < line.size(); ++i) {
    if (line[i] == '"') {
      closed = true;
      break;
    }
    // Steps over the backslash so the next character is taken literally; an escaped quote joins
    // the value instead of ending it.
    if (line[i] == '\\' && i + 1 < line.size()) ++i;
    value += line[i];
  }
  if (!closed) return std::nullopt;
  constexpr std::string_view kHome = "$HOME";
  // The name must end or meet a slash: $HOME/Docs is expanded, while $HOMEWORK/Docs is not and
  // then fails the absolute path test below.
  if (std::string_view(value).substr(0, kHome.size()) == kHome &&
      (value.size() == kHome.size() || value[kHome.size()] == '/')) {
    if (home.empty()) return std::nullopt;
    const std::string rest = value.substr(kHome.size());
    // Leading slashes go first, since joining an absolute path would replace home altogether. With
    // home /home/u, $HOME//Docs gives /home/u/Docs, and $HOME/ gives /home/u.
    return rest.find_first_not_of('/') == std::string::npos
               ? home
               : home / rest.substr(rest.find_first_not_of('/'));
  }
  if (value.empty() || value.front() != '/') return std::nullopt;
  return std::filesystem::path(value);
}

}  // namespace

std::filesystem::path homeFolder() {
  if (auto home = absoluteFromEnvironment("HOME"); !home.empty()) return home;
  long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
  // sysconf gives -1 when the system names no size, hence the fallback.
  std::vector<char> buffer(size > 0 ? static_cast<size_t>(size) : 16384);
  passwd entry{};
  passwd* found = nullptr;
  // A user without an entry is not an error: the call returns 0 and leaves found null. The entry's
  // strings lie in buffer, so the path must be built before this function returns.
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

std::filesystem::path cacheFolder() {
  if (auto cache = absoluteFromEnvironment("XDG_CACHE_HOME"); !cache.empty())
    return cache / "Quenz";
  const auto home = homeFolder();
  return home.empty() ? home : home / ".cache" / "Quenz";
}

std::filesystem::path documentsFolder() {
  const auto home = homeFolder();
  auto config = absoluteFromEnvironment("XDG_CONFIG_HOME");
  if (config.empty() && !home.empty()) config = home / ".config";
  std::optional<std::filesystem::path> documents;
  // A missing file ends the loop at once and leaves the default below. A malformed line yields
  // nothing, so it does not displace an earlier good setting.
  if (!config.empty()) {
    std::ifstream dirs(config / "user-dirs.dirs");
    std::string line;
    while (std::getline(dirs, line))  // the last setting wins, as when the shell reads the file
      if (auto folder = documentsLine(line, home)) documents = std::move(folder);
  }
  if (documents) return *documents;
  return home.empty() ? home : home / "Documents";
}

std::filesystem::path presetsFolder() {
  if (auto folder = absoluteFromEnvironment("QUENZ_PRESETS_DIR"); !folder.empty()) return folder;
  const auto documents = documentsFolder();
  return documents.empty() ? documents : formant::presets::presetFolder(documents);
}

}  // namespace editor

namespace formant::presets {

// Plain joining: empty documents would give the relative Quenz/Presets, which is why presetsFolder
// tests for that first.
std::filesystem::path presetFolder(const std::filesystem::path& documents) {
  return documents / "Quenz" / "Presets";
}

}  // namespace formant::presets
