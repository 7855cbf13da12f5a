#pragma once
// The daily update check: at most once a day (an hour after a failure) a worker thread fetches the
// published version text, and the editor shows a notice when that version is newer than ours.
//
//   "Update.txt"   latest 1.0.13         (only when a version is known)
//                  next-check 1765900000 (Unix seconds, always)
//   "Update.lock"  an empty file; a process holds an exclusive advisory lock on it while it checks,
//                  so two processes never check at once and only the holder writes "Update.txt".
//
// One checker per process (`plugin::UpdateState::shared`), shared by all instances. It reaches the
// platform's HTTP GET and settings folder only through the functions it is given.

#include <atomic>
#include <compare>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

namespace formant::update {

inline constexpr char kFileName[] = "Update.txt";
inline constexpr char kLockName[] = "Update.lock";
inline constexpr std::uint64_t kLimit = 4096;  // bytes of the version text read at most
inline constexpr std::int64_t kDay = 86400;    // seconds until the next check after a success
inline constexpr std::int64_t kHour = 3600;    // seconds until the next check after a failure

// What "Update.txt" holds.
struct Kept {
  std::string latest;          // normalised version; empty when none is known
  std::int64_t nextCheck = 0;  // Unix seconds
};

struct Version {
  std::uint32_t major = 0, minor = 0, patch = 0;
  auto operator<=>(const Version&) const = default;
};

// [thread-safe] "Update.txt" in the folder; an empty latest and 0 for an empty folder, a missing
// file and every malformed line.
Kept read(const std::filesystem::path& folder);

// [thread-safe] Creates the folder and replaces "Update.txt" whole; false for an empty folder or a
// failed write.
bool writeVersion(const std::filesystem::path& folder, const Kept& kept);

// The normalised version on the first line of a fetched text (a UTF-8 byte-order mark skipped);
// "" when that line is no version.
std::string latestIn(std::string_view text);

// "1.0.12", "v1.2.3" or "V10.0.0" with blanks, tabs, carriage returns and line feeds around it:
// three numbers of one to six digits each. Nothing for anything else.
std::optional<Version> parseVersion(std::string_view text);

}  // namespace formant::update

namespace plugin {

// The maker's web site, named by the descriptor; its host is a build setting (QUENZ_UPDATE_HOST in
// plugin/CMakeLists.txt).
#ifndef QUENZ_UPDATE_HOST
#error "QUENZ_UPDATE_HOST is set by the build"
#endif
inline constexpr char kMakerSite[] = "https://" QUENZ_UPDATE_HOST;
// The address of the published version text on that site.
extern const char* const kVersionAddress;
// This program's version: the project's version in CMake, which the descriptor and the VST3
// bundle read as well.
#ifndef QUENZ_VERSION
#error "QUENZ_VERSION is set by the build, from the project's version"
#endif
inline constexpr char kThisVersion[] = QUENZ_VERSION;

class UpdateState {
 public:
  using Fetch =
      std::function<std::optional<std::string>(const std::string& url, std::uint64_t limit)>;
  using Clock = std::function<std::int64_t()>;  // Unix time in whole seconds
  using Folder = std::function<std::filesystem::path()>;

  // Made with the defaults: the platform's GET and settings folder (see setPlatformDefaults),
  // the system clock and kThisVersion.
  UpdateState();
  // Stops the checker: a running check skips its fetch when it has not begun it, and is joined.
  ~UpdateState();
  UpdateState(const UpdateState&) = delete;
  UpdateState& operator=(const UpdateState&) = delete;

  // [thread-safe] The process-wide checker, made on first use and destroyed at exit.
  static UpdateState& shared();

  // [thread-safe] The platform's GET and settings folder that checkers are made with. The program
  // that links the platform layer sets them once, before its first shared(); a checker made
  // without them fetches nothing and writes nothing.
  static void setPlatformDefaults(Fetch fetch, Folder folder);

  // [main-thread] Starts a check on the worker when enabled, none is running and one is due.
  void open(bool enabled);
  // [thread-safe] The latest published version when it is newer than this one, else "".
  std::string newerVersion();
  // [main-thread] Asks a running check to skip its fetch and waits for it to end.
  void stop();
  // [main-thread] Waits for a running check to end.
  void finish();
  // [main-thread] Replaces the services (waiting for a running check first) and forgets what was
  // found.
  void configure(Fetch fetch, std::filesystem::path folder, Clock clock, std::string current);
  // [main-thread] No fetch, no folder, a clock at 0: nothing is ever fetched or written.
  void checkNothing();

  // Takes what "Update.txt" holds when it is at least as recent as what this process knows.
  formant::update::Kept readCache();
  // Puts the next check an hour from now unless it is already later.
  void retryLater();
  // The fetch, with every exception turned into nothing.
  std::optional<std::string> tryFetch(const std::string& url, std::uint64_t limit);
  // The worker's body.
  void check();

 private:
  void joinWorker();  // the caller holds workerMutex

  std::mutex workerMutex;  // serialises starting, stopping and joining the worker
  std::mutex dataMutex;    // guards current, latest and nextCheck
  Fetch fetch;
  std::filesystem::path folder;  // where "Update.txt" and "Update.lock" live; empty: none
  Clock clock;
  std::string current;
  std::string latest;          // normalised; "" when none was found
  std::int64_t nextCheck = 0;  // Unix seconds
  std::thread worker;
  std::atomic<bool> running{false};   // a check is under way
  std::atomic<bool> stopping{false};  // a stop was asked: the worker skips its fetch
};

// [main-thread] What an opening editor window does: starts a check unless "update-check off" is in
// the settings of the window's settings folder. Without a window (nullopt) the check may run.
void lookForUpdate(UpdateState& update,
                   const std::optional<std::filesystem::path>& windowSettingsFolder);

}  // namespace plugin
