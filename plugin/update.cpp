/*
 * Finds out in the background whether a newer version is published and keeps the result in memory
 * and in a small text file shared between processes. open() merges the file into memory and, when
 * a check is due, starts a worker; the worker takes the file lock, looks at the record again,
 * fetches, parses, writes the record and publishes the result under dataMutex, where
 * newerVersion() reads it. workerMutex covers the worker's life and is taken before dataMutex; the
 * worker itself takes only dataMutex, so it can be joined under workerMutex.
 */
#include "plugin/update.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <locale>
#include <sstream>

#include "sound/files.h"
#include "sound/settings.h"

namespace formant::update {
namespace {

bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// One to six decimal digits at the front of `text`, consumed.
std::optional<std::uint32_t> readNumber(std::string_view& text) {
  size_t digits = 0;
  std::uint32_t value = 0;
  while (digits < text.size() && text[digits] >= '0' && text[digits] <= '9') {
    // A seventh digit rejects the number, so the value stays at or below 999999 and cannot
    // overflow. The count is already raised here, hence digits - 1 below.
    if (++digits > 6) return std::nullopt;
    value = value * 10 + static_cast<std::uint32_t>(text[digits - 1] - '0');
  }
  if (digits == 0) return std::nullopt;
  text.remove_prefix(digits);
  return value;
}

}  // namespace

std::optional<Version> parseVersion(std::string_view text) {
  while (!text.empty() && isSpace(text.front())) text.remove_prefix(1);
  while (!text.empty() && isSpace(text.back())) text.remove_suffix(1);
  if (text.empty()) return std::nullopt;
  if (text.front() == 'v' || text.front() == 'V') text.remove_prefix(1);
  Version version;
  std::uint32_t* parts[] = {&version.major, &version.minor, &version.patch};
  for (int i = 0; i < 3; ++i) {
    if (i > 0) {
      if (text.empty() || text.front() != '.') return std::nullopt;
      text.remove_prefix(1);
    }
    const auto number = readNumber(text);
    if (!number) return std::nullopt;
    *parts[i] = *number;
  }
  if (!text.empty()) return std::nullopt;
  return version;
}

std::string latestIn(std::string_view text) {
  if (text.size() > 2 && text.substr(0, 3) == "\xEF\xBB\xBF") text.remove_prefix(3);
  // Without a line feed, find gives npos and the whole text is taken. "v1.02.3\r\nnotes" gives
  // "1.2.3": parseVersion trims the carriage return, and printing the numbers drops the "v" and
  // the leading zero.
  const auto version = parseVersion(text.substr(0, text.find('\n')));
  if (!version) return {};
  return std::to_string(version->major) + '.' + std::to_string(version->minor) + '.' +
         std::to_string(version->patch);
}

Kept read(const std::filesystem::path& folder) {
  Kept kept;
  if (folder.empty()) return kept;
  // The record is two short lines; the rest of a larger file is ignored.
  const auto text = files::readPrefix(folder / kFileName, 65536);
  if (!text) return kept;
  std::istringstream lines(*text);
  std::string line;
  while (std::getline(lines, line)) {
    std::istringstream in(line);
    in.imbue(std::locale::classic());
    std::string key;
    if (!(in >> key)) continue;
    if (key == "latest") {
      std::string word;
      // Normalised again on reading, so a malformed version in the file becomes an empty one.
      if (in >> word) kept.latest = latestIn(word);
    } else if (key == "next-check") {
      std::int64_t next = 0;
      // A negative, unreadable or overflowing number is passed over; if no other line sets it, the
      // time stays 0 and a check is due at once.
      if (in >> next && next > 0) kept.nextCheck = next;
    }
  }
  return kept;
}

bool writeVersion(const std::filesystem::path& folder, const Kept& kept) {
  if (folder.empty()) return false;
  std::error_code ignored;  // a folder that cannot be made fails the write below
  std::filesystem::create_directories(folder, ignored);
  std::ostringstream text;
  // A global locale with digit grouping could otherwise put separators into the seconds, and
  // read() would not get the same number back.
  text.imbue(std::locale::classic());
  if (!kept.latest.empty()) text << "latest " << kept.latest << '\n';
  text << "next-check " << kept.nextCheck << '\n';
  return files::writeWhole(folder / kFileName, text.str());
}

}  // namespace formant::update

namespace plugin {
namespace {

struct PlatformDefaults {
  std::mutex mutex;
  UpdateState::Fetch fetch;
  UpdateState::Folder folder;
};

PlatformDefaults& platformDefaults() {
  static PlatformDefaults defaults;
  return defaults;
}

std::int64_t systemTime() {
  return std::chrono::duration_cast<std::chrono::seconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

// Holds "Update.lock" open; closing it releases the advisory lock.
struct LockFile {
  int fd = -1;
  ~LockFile() {
    if (fd >= 0) ::close(fd);
  }
};

}  // namespace

const char* const kVersionAddress = "https://" QUENZ_UPDATE_HOST "/quenz-version.txt";

UpdateState::UpdateState() : clock(systemTime), current(kThisVersion) {
  auto& defaults = platformDefaults();
  std::lock_guard lock(defaults.mutex);
  fetch = defaults.fetch;
  // Asked once, here: later defaults do not reach a checker that exists. The function runs with
  // the mutex held, so it must not set defaults or make a checker itself.
  if (defaults.folder) folder = defaults.folder();
}

UpdateState::~UpdateState() { stop(); }

UpdateState& UpdateState::shared() {
  static UpdateState state;
  return state;
}

void UpdateState::setPlatformDefaults(Fetch fetch, Folder folder) {
  auto& defaults = platformDefaults();
  std::lock_guard lock(defaults.mutex);
  defaults.fetch = std::move(fetch);
  defaults.folder = std::move(folder);
}

void UpdateState::open(bool enabled) {
  std::lock_guard lock(workerMutex);
  if (running.load()) return;
  // Read before `enabled` is tested, so a version already on record can be shown even when checks
  // are off.
  const formant::update::Kept kept = readCache();
  if (!enabled || !fetch || clock() < kept.nextCheck) return;
  // A worker that has ended is still joinable until joined, and assigning over a joinable
  // std::thread ends the program.
  joinWorker();
  // Set before the thread starts; set afterwards, it could overwrite the false of a quick worker
  // and block every later check.
  running.store(true);
  try {
    worker = std::thread([this] {
      try {
        check();
      } catch (...) {
        // An exception that left the thread's function would end the program.
        retryLater();
      }
      running.store(false);
    });
  } catch (...) {
    // The thread could not be started, which is put off like a failed check.
    retryLater();
    running.store(false);
  }
}

std::string UpdateState::newerVersion() {
  std::lock_guard lock(dataMutex);
  const auto found = formant::update::parseVersion(latest);
  const auto ours = formant::update::parseVersion(current);
  // Compares numbers, not text, so 1.0.10 is newer than 1.0.9. An empty or unreadable version on
  // either side gives "".
  return found && ours && *found > *ours ? latest : std::string();
}

void UpdateState::stop() {
  std::lock_guard lock(workerMutex);
  stopping.store(true, std::memory_order_release);
  joinWorker();
  // Cleared only after the join, so that the worker can't miss it and a later open() can check
  // again.
  stopping.store(false, std::memory_order_release);
}

void UpdateState::finish() {
  std::lock_guard lock(workerMutex);
  joinWorker();
}

void UpdateState::joinWorker() {
  if (worker.joinable()) worker.join();
}

void UpdateState::configure(Fetch newFetch, std::filesystem::path newFolder, Clock newClock,
                            std::string newCurrent) {
  std::lock_guard lock(workerMutex);
  // The worker reads fetch, folder and clock without a lock, so it must have ended before they are
  // replaced; workerMutex keeps open() from starting another meanwhile.
  joinWorker();
  fetch = std::move(newFetch);
  folder = std::move(newFolder);
  clock = std::move(newClock);
  std::lock_guard data(dataMutex);
  current = std::move(newCurrent);
  latest.clear();
  nextCheck = 0;
}

void UpdateState::checkNothing() {
  configure(
      nullptr, {}, [] { return std::int64_t{0}; }, kThisVersion);
}

formant::update::Kept UpdateState::readCache() {
  formant::update::Kept kept = formant::update::read(folder);
  std::lock_guard lock(dataMutex);
  // Another process's newer result wins, but an empty latest never erases a known one.
  if (kept.nextCheck >= nextCheck) {
    if (!kept.latest.empty()) latest = kept.latest;
    nextCheck = kept.nextCheck;
  }
  // The merged state, not the file's: with 5000 in the file and 9000 in memory, 9000 is returned.
  // A record that could not be written therefore still holds back this process's next check.
  return {latest, nextCheck};
}

void UpdateState::retryLater() {
  const std::int64_t now = clock();
  std::lock_guard lock(dataMutex);
  // At 5000, a next check of 4000 becomes 8600, while one of 5001 stays, though it is less than an
  // hour away.
  if (now >= nextCheck) nextCheck = now + formant::update::kHour;
}

std::optional<std::string> UpdateState::tryFetch(const std::string& url, std::uint64_t limit) {
  try {
    return fetch ? fetch(url, limit) : std::nullopt;
  } catch (...) {
    return std::nullopt;
  }
}

void UpdateState::check() {
  // Declared first, so the lock is held until the function returns, past the fetch and the write.
  LockFile lockFile;
  bool writer = false;
  if (!folder.empty()) {
    std::error_code error;
    std::filesystem::create_directories(folder, error);
    if (!error) {
      lockFile.fd =
          ::open((folder / formant::update::kLockName).c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    }
    if (lockFile.fd >= 0) {
      int result;
      do {
        result = ::flock(lockFile.fd, LOCK_EX | LOCK_NB);
      } while (result != 0 && errno == EINTR);
      if (result == 0) {
        writer = true;
      } else if (errno == EWOULDBLOCK) {
        return;  // another process is checking; its result is read at the next open
      }
      // Any other failure: check anyway, but leave "Update.txt" to a process that holds the lock.
    }
  }

  formant::update::Kept kept = readCache();
  // Asked again under the lock, since another process may have finished a check after open()
  // looked. A stop leaves the next check as it was, so it is still due at the next open().
  if (clock() < kept.nextCheck || stopping.load(std::memory_order_acquire)) return;
  const auto body = tryFetch(kVersionAddress, formant::update::kLimit);
  const std::string found = body ? formant::update::latestIn(*body) : std::string();
  if (!found.empty()) kept.latest = found;
  // Counted from the end of the fetch: at 1000000 the next check is 1086400 after a success and
  // 1003600 after a failure. A failure keeps the version known before.
  kept.nextCheck = clock() + (found.empty() ? formant::update::kHour : formant::update::kDay);
  if (writer) formant::update::writeVersion(folder, kept);
  // Taken only after the fetch and the write, so newerVersion() does not wait for the network.
  std::lock_guard lock(dataMutex);
  latest = kept.latest;
  nextCheck = kept.nextCheck;
}

void lookForUpdate(UpdateState& update,
                   const std::optional<std::filesystem::path>& windowSettingsFolder) {
  const bool enabled =
      !windowSettingsFolder ||
      formant::settings::read(*windowSettingsFolder, formant::settings::kFileName).updateCheck;
  update.open(enabled);
}

}  // namespace plugin
