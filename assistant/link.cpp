#include "assistant/link.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <limits>

#include "sound/files.h"
#include "sound/presets_folder.h"

namespace formant::link {
namespace {

constexpr char kRequestExtension[] = ".request";
constexpr char kClaimExtension[] = ".claim";
constexpr char kAnswerExtension[] = ".answer";
constexpr char kSoundExtension[] = ".ffpreset";

bool isAsciiDigit(char c) { return c >= '0' && c <= '9'; }
bool isAsciiLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
// The white space a C "%lld" skips before a number.
bool isBlank(char c) { return c == ' ' || c == '\t' || c == '\v' || c == '\f' || c == '\r'; }

// The value, with every carriage return and line feed written as a blank.
std::string flat(std::string_view value) {
  std::string out(value);
  std::replace_if(
      out.begin(), out.end(), [](char c) { return c == '\r' || c == '\n'; }, ' ');
  return out;
}

// Calls `line` for each non-empty line of the text; a line feed ends a line, one carriage return
// before it is dropped, and a last piece without a line feed counts as a line.
template <class Line>
void eachLine(std::string_view text, Line line) {
  while (!text.empty()) {
    const size_t end = text.find('\n');
    std::string_view piece = text.substr(0, end);
    text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
    if (!piece.empty() && piece.back() == '\r') piece.remove_suffix(1);
    if (!piece.empty()) line(piece);
  }
}

// Whether the line is the key alone (value empty) or the key, one blank and the value.
bool keyed(std::string_view line, std::string_view key, std::string_view& value) {
  if (line.substr(0, key.size()) != key) return false;
  if (line.size() == key.size()) {
    value = {};
    return true;
  }
  if (line[key.size()] != ' ') return false;
  value = line.substr(key.size() + 1);
  return true;
}

// A signed 64-bit decimal number filling the whole text after optional white space and a sign;
// nothing for an empty text, other characters, or a number outside 64 bits.
std::optional<int64_t> wholeNumber(std::string_view text) {
  size_t at = 0;
  while (at < text.size() && isBlank(text[at])) ++at;
  bool negative = false;
  if (at < text.size() && (text[at] == '+' || text[at] == '-')) negative = text[at++] == '-';
  if (at == text.size()) return std::nullopt;
  // Accumulated as a negative number, whose range holds the lowest value too.
  constexpr int64_t kLowest = std::numeric_limits<int64_t>::min();
  int64_t value = 0;
  for (; at < text.size(); ++at) {
    if (!isAsciiDigit(text[at])) return std::nullopt;
    const int digit = text[at] - '0';
    if (value < (kLowest + digit) / 10) return std::nullopt;
    value = value * 10 - digit;
  }
  if (negative) return value;
  if (value == kLowest) return std::nullopt;
  return -value;
}

}  // namespace

bool isId(std::string_view text) {
  return !text.empty() && text.size() <= kMaxIdLength &&
         std::all_of(text.begin(), text.end(),
                     [](char c) { return isAsciiDigit(c) || isAsciiLetter(c); });
}

int64_t nowSeconds() {
  const auto micro = std::chrono::duration_cast<std::chrono::microseconds>(
      std::chrono::system_clock::now().time_since_epoch());
  return micro.count() / 1000000;
}

bool isFresh(int64_t sent, int64_t now) {
  // Compared as `sent` against now ± 10, so that no subtraction can overflow.
  return sent >= now - kSentSlack && sent <= now + kSentSlack;
}

// ---- Texts -------------------------------------------------------------------------------------

std::string format(const Request& request) {
  std::string text = "id " + flat(request.id) + "\n";
  text += "sent " + std::to_string(request.sent) + "\n";
  if (request.read) {
    text += "read\n";
  } else {
    text += "load " + flat(request.load) + "\n";
    if (!request.in.empty()) text += "in " + flat(request.in) + "\n";
  }
  return text;
}

std::optional<Request> parseRequest(std::string_view text) {
  // A NUL would make the name the checks see differ from the one the system sees.
  if (text.find('\0') != std::string_view::npos) return std::nullopt;
  Request request;
  bool sentValid = false;
  bool action = false;
  eachLine(text, [&](std::string_view line) {
    std::string_view value;
    if (keyed(line, "id", value)) {
      request.id = value;
    } else if (keyed(line, "sent", value)) {
      const std::optional<int64_t> sent = wholeNumber(value);
      sentValid = sent.has_value();
      request.sent = sent.value_or(0);
    } else if (keyed(line, "load", value)) {
      request.read = false;
      request.load = value;
      action = !value.empty();
    } else if (keyed(line, "in", value)) {
      request.in = value;
    } else if (keyed(line, "read", value)) {
      request.read = true;
      action = true;
    }
  });
  if (!isId(request.id) || !sentValid || !action) return std::nullopt;
  return request;
}

std::string format(const Answer& answer) {
  std::string text = answer.done ? "done\n" : "failed " + flat(answer.message) + "\n";
  if (!answer.preset.empty()) text += "preset " + flat(answer.preset) + "\n";
  if (!answer.folder.empty()) text += "folder " + flat(answer.folder) + "\n";
  return text;
}

std::optional<Answer> parseAnswer(std::string_view text) {
  if (text.find('\0') != std::string_view::npos) return std::nullopt;
  Answer answer;
  bool outcome = false;
  eachLine(text, [&](std::string_view line) {
    std::string_view value;
    if (keyed(line, "done", value)) {
      answer.done = true;
      outcome = true;
    } else if (keyed(line, "failed", value)) {
      answer.done = false;
      answer.message = value;
      outcome = true;
    } else if (keyed(line, "preset", value)) {
      answer.preset = value;
    } else if (keyed(line, "folder", value)) {
      answer.folder = value;
    }
  });
  if (!outcome) return std::nullopt;
  return answer;
}

// ---- Files -------------------------------------------------------------------------------------

namespace {

// Reads a regular file from an open descriptor: at most `limit` bytes, else nothing. With
// `ownerOnly`, only a file the effective user owns.
std::optional<std::string> readOpen(int fd, std::size_t limit, bool ownerOnly) {
  struct stat status {};
  if (::fstat(fd, &status) != 0 || !S_ISREG(status.st_mode)) return std::nullopt;
  if (ownerOnly && status.st_uid != ::geteuid()) return std::nullopt;
  if (status.st_size < 0 || static_cast<uint64_t>(status.st_size) > limit) return std::nullopt;
  std::string text;
  char buffer[16384];
  // One byte past the limit shows a file that grew after fstat.
  while (text.size() <= limit) {
    const ssize_t got = ::read(fd, buffer, std::min(sizeof buffer, limit + 1 - text.size()));
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return std::nullopt;
    if (got == 0) break;
    text.append(buffer, static_cast<size_t>(got));
  }
  if (text.size() > limit) return std::nullopt;
  return text;
}

}  // namespace

std::optional<std::string> readText(const std::filesystem::path& file, std::size_t limit) {
  const int fd = ::open(file.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  std::optional<std::string> text = readOpen(fd, limit, false);
  ::close(fd);
  return text;
}

std::string requestName(const std::string& id) { return id + kRequestExtension; }
std::string claimName(const std::string& id) { return id + kClaimExtension; }
std::string answerName(const std::string& id) { return id + kAnswerExtension; }
std::string soundName(const std::string& id) { return id + kSoundExtension; }

std::filesystem::path requestPath(const std::filesystem::path& folder, const std::string& id) {
  return folder / presets::pathFrom(requestName(id));
}
std::filesystem::path claimPath(const std::filesystem::path& folder, const std::string& id) {
  return folder / presets::pathFrom(claimName(id));
}
std::filesystem::path answerPath(const std::filesystem::path& folder, const std::string& id) {
  return folder / presets::pathFrom(answerName(id));
}
std::filesystem::path soundPath(const std::filesystem::path& folder, const std::string& id) {
  return folder / presets::pathFrom(soundName(id));
}

bool sameFolder(const std::filesystem::path& a, const std::filesystem::path& b) {
  if (a.lexically_normal() == b.lexically_normal()) return true;
  std::error_code error;
  const bool same = std::filesystem::equivalent(a, b, error);
  return !error && same;
}

// ---- The open folder ---------------------------------------------------------------------------

namespace {

// Makes each missing folder of the path, 0700; what exists is left as it is.
void makeFolders(const std::filesystem::path& path) {
  std::filesystem::path built;
  for (const std::filesystem::path& part : path) {
    built /= part;
    if (built == built.root_path()) continue;
    ::mkdir(built.c_str(), 0700);
  }
}

}  // namespace

std::optional<Folder> Folder::open(const std::filesystem::path& settings, bool create) {
  if (settings.empty()) return std::nullopt;
  if (create) makeFolders(settings);
  // The settings folder is the user's choice and may be reached through a link; "Mcp" inside it
  // may not.
  const int parent = ::open(settings.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (parent < 0) return std::nullopt;
  if (create) ::mkdirat(parent, kFolderName, 0700);
  const int fd = ::openat(parent, kFolderName, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  ::close(parent);
  if (fd < 0) return std::nullopt;
  struct stat status {};
  const bool ours = ::fstat(fd, &status) == 0 && S_ISDIR(status.st_mode) &&
                    status.st_uid == ::geteuid() &&
                    ((status.st_mode & 077) == 0 || ::fchmod(fd, 0700) == 0);
  if (!ours) {
    ::close(fd);
    return std::nullopt;
  }
  return Folder(fd, settings / kFolderName);
}

Folder::Folder(Folder&& other) noexcept : fd(other.fd), where(std::move(other.where)) {
  other.fd = -1;
}

Folder& Folder::operator=(Folder&& other) noexcept {
  if (this != &other) {
    close();
    fd = other.fd;
    where = std::move(other.where);
    other.fd = -1;
  }
  return *this;
}

Folder::~Folder() { close(); }

void Folder::close() {
  if (fd >= 0) ::close(fd);
  fd = -1;
}

std::vector<std::string> Folder::names() const {
  std::vector<std::string> out;
  // A descriptor of its own, so that the listing's position is not shared with `fd`.
  const int listing = ::openat(fd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (listing < 0) return out;
  DIR* dir = ::fdopendir(listing);
  if (!dir) {
    ::close(listing);
    return out;
  }
  while (const dirent* entry = ::readdir(dir)) {
    const std::string_view name = entry->d_name;
    if (name != "." && name != "..") out.emplace_back(name);
  }
  ::closedir(dir);
  return out;
}

std::optional<std::string> Folder::read(const std::string& name, std::size_t limit) const {
  if (!presets::isPlainName(name)) return std::nullopt;
  const int file =
      ::openat(fd, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (file < 0) return std::nullopt;
  std::optional<std::string> text = readOpen(file, limit, true);
  ::close(file);
  return text;
}

bool Folder::write(const std::string& name, std::string_view bytes) const {
  if (!presets::isPlainName(name)) return false;
  std::string temporary;
  int file = -1;
  for (;;) {
    temporary = files::temporaryBeside(name).native();
    file =
        ::openat(fd, temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (file >= 0) break;
    if (errno != EINTR && errno != EEXIST) return false;
  }
  // Link files are small and short-lived: a crash that loses one only costs a time-out, so they
  // are not synced to the disk.
  bool ok = true;
  while (ok && !bytes.empty()) {
    const ssize_t written = ::write(file, bytes.data(), bytes.size());
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0)
      ok = false;
    else
      bytes.remove_prefix(static_cast<size_t>(written));
  }
  if (::close(file) != 0) ok = false;
  if (ok && ::renameat(fd, temporary.c_str(), fd, name.c_str()) == 0) return true;
  ::unlinkat(fd, temporary.c_str(), 0);
  return false;
}

Folder::Claim Folder::claim(const std::string& name) const {
  if (!presets::isPlainName(name)) return Claim::Failed;
  if (::mkdirat(fd, name.c_str(), 0700) == 0) return Claim::Made;
  return errno == EEXIST ? Claim::Taken : Claim::Failed;
}

Folder::Entry Folder::test(const std::string& name) const {
  if (!presets::isPlainName(name)) return Entry::Unknown;
  struct stat status {};
  if (::fstatat(fd, name.c_str(), &status, AT_SYMLINK_NOFOLLOW) == 0) return Entry::Present;
  return errno == ENOENT ? Entry::Missing : Entry::Unknown;
}

void Folder::remove(const std::string& name) const {
  if (presets::isPlainName(name)) ::unlinkat(fd, name.c_str(), 0);
}

void Folder::removeFolder(const std::string& name) const {
  if (presets::isPlainName(name)) ::unlinkat(fd, name.c_str(), AT_REMOVEDIR);
}

std::optional<timespec> Folder::modified(const std::string& name) const {
  if (!presets::isPlainName(name)) return std::nullopt;
  struct stat status {};
  if (::fstatat(fd, name.c_str(), &status, AT_SYMLINK_NOFOLLOW) != 0) return std::nullopt;
  return status.st_mtim;
}

}  // namespace formant::link
