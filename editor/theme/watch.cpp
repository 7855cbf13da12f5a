// The live theme preview: a theme file on disk, and the current built-in theme's own file beside
// it, applied again whenever either is written.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>

#include "editor/editor.h"
#include "editor/theme/theme.h"

namespace editor {

namespace fs = std::filesystem;

namespace {

// A file's bytes, when it is a regular file of at most ThemeWatch::kMaxFileSize. A file that cannot
// be opened or read reads as empty; anything else (a FIFO, a device, a folder, a larger file) is
// not read at all, as reading it could block the main thread or take its memory: then the reason.
struct FileText {
  std::string text;
  const char* refused = nullptr;
};

FileText readThemeFile(const std::string& path) {
  FileText file;
  // Non-blocking, so that opening a FIFO without a writer cannot wait; the checks run on what was
  // opened, not on the name, which may change in between.
  const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return file;
  struct stat info {};
  if (::fstat(fd, &info) != 0) {
    ::close(fd);
    return file;
  }
  if (!S_ISREG(info.st_mode)) {
    file.refused = "not a regular file, so not read";
  } else if (std::uintmax_t(info.st_size) > ThemeWatch::kMaxFileSize) {
    file.refused = "larger than 1 MiB, so not read";
  } else {
    file.text.resize(size_t(info.st_size));
    size_t got = 0;
    while (got < file.text.size()) {
      const ssize_t n = ::read(fd, file.text.data() + got, file.text.size() - got);
      if (n <= 0) break;
      got += size_t(n);
    }
    file.text.resize(got);
  }
  ::close(fd);
  return file;
}

void print(const std::string& path, const std::string& message) {
  std::fprintf(stderr, "Quenz theme, %s: %s\n", path.c_str(), message.c_str());
}

}  // namespace

ThemeWatch ThemeWatch::fromEnvironment() {
  const char* path = std::getenv("QUENZ_THEME");
  return ThemeWatch(path && *path ? path : "");
}

void ThemeWatch::forget() {
  themeTime_ = {};
  nextLook_ = 0;
}

bool ThemeWatch::follow(long long now) {
  if (path_.empty() || now < nextLook_) return false;
  nextLook_ = now + kInterval;

  std::error_code error;
  const fs::file_time_type themeTime = fs::last_write_time(path_, error);
  if (error) return false;

  const int theme = Editor::currentTheme();
  fs::path ownPath;
  fs::file_time_type ownTime{};
  if (theme != 0) {
    std::string name = Editor::themeName(theme);
    for (char& c : name) c = char(std::tolower(static_cast<unsigned char>(c)));
    ownPath = fs::path(path_).parent_path() / "themes" / (name + ".yaml");
    ownTime = fs::last_write_time(ownPath, error);
    if (error) {
      ownPath.clear();
      ownTime = {};
    }
  }
  if (themeTime == themeTime_ && ownTime == ownTime_) return false;
  themeTime_ = themeTime;
  ownTime_ = ownTime;

  const FileText base = readThemeFile(path_);
  if (base.refused) {
    print(path_, base.refused);
    return false;
  }
  for (const std::string& message : Editor::applyTheme(base.text)) print(path_, message);

  FileText own;
  if (!ownPath.empty()) {
    own = readThemeFile(ownPath.string());
    if (own.refused) {
      print(ownPath.string(), std::string(own.refused) + "; the built-in theme is used");
      ownPath.clear();
    }
  }
  if (!ownPath.empty()) {
    for (const std::string& message : Editor::applyTheme(own.text))
      if (message.find("has no line") == std::string::npos) print(ownPath.string(), message);
  } else {
    const std::string_view builtIn = kBuiltInThemes[size_t(theme)].ownText();
    if (!builtIn.empty()) Editor::applyTheme(builtIn);
  }
  return true;
}

}  // namespace editor
