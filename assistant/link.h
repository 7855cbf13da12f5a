#pragma once
// The window link: how a tool server outside a plug-in window (another program, or a server
// without direct hooks) reads the sound of an open window or loads a user preset into it. The two
// sides never talk directly; they exchange small files in the folder "Mcp" of the per-user
// settings folder:
//
//   <id>.request   text, written by the requester           read by windows      (4096 bytes)
//   <id>.claim     empty folder, made by the window that    tested by both
//                  answers, or by the requester on time-out
//   <id>.answer    text, written by the window              read by the requester (4096 bytes)
//   <id>.ffpreset  the window's sound in FFMT, for a read   read by the requester (65,536 bytes)
//
// An id is 1 to 32 ASCII letters and digits. Files are lines of a key, one blank and a value;
// writers turn carriage returns and line feeds inside values into blanks, readers accept CR LF
// endings and ignore keys they do not know.
//
// The folder is private to the user: made 0700, opened without following a link and only while
// it is the user's own; every file in it is reached relative to that open folder, never through a
// link, and only when the user owns it (link::Folder). Temporaries are made 0600 and renamed into
// place, claims are made 0700, so neither depends on the umask.
//
//   auto folder = formant::link::Folder::open(settingsFolder, true);   // the requester side
//   folder->write(formant::link::requestName(id), formant::link::format(request));
//
// Nothing here keeps state; every function may run on any thread.

#include <cstddef>
#include <cstdint>
#include <ctime>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace formant::link {

inline constexpr char kFolderName[] = "Mcp";
inline constexpr std::size_t kTextLimit = 4096;    // bytes of a request or an answer
inline constexpr std::size_t kSoundLimit = 65536;  // bytes of a sound file
inline constexpr std::size_t kMaxIdLength = 32;
inline constexpr int64_t kSentSlack = 10;  // seconds a request's time may differ from a window's

// One request of a requester.
struct Request {
  std::string id;
  int64_t sent = 0;  // seconds since the Unix epoch by the system clock
  bool read = true;  // true: give the window's sound; false: load the user preset `load`
  std::string load;  // the preset's name (UTF-8)
  std::string in;    // the presets folder the requester means (UTF-8); may be empty
};

// One answer of a window. A default answer is not done and has empty texts.
struct Answer {
  bool done = false;    // the window did what was asked
  std::string message;  // why it failed (empty when done)
  std::string preset;   // the preset the window's sound comes from afterwards; empty when none
  std::string folder;   // the window's own presets folder, as UTF-8
};

// Whether the text is a request id: 1 to 32 characters, each an ASCII digit or letter.
bool isId(std::string_view text);

// Now in whole seconds since the Unix epoch (the system clock's microseconds divided by 10^6).
int64_t nowSeconds();
// Whether a request sent at `sent` is fresh at `now`: within 10 s either way.
bool isFresh(int64_t sent, int64_t now);

// The request text: "id", "sent", then "read" or "load" (and "in" for a load with a folder).
std::string format(const Request& request);
// A request text read; nothing when it lacks a usable id, a valid "sent" (a whole number that
// fits 64 bits) or an action, or holds a NUL byte.
std::optional<Request> parseRequest(std::string_view text);
// The answer text: "done" or "failed <message>", then "preset" and "folder" when not empty.
std::string format(const Answer& answer);
// An answer text read; nothing when it holds neither a "done" nor a "failed" line, or a NUL byte.
std::optional<Answer> parseAnswer(std::string_view text);

// The whole content of a regular file of at most `limit` bytes, symbolic links followed; nothing
// when it is missing, no regular file, unreadable or longer. A FIFO or device is never waited on:
// the file is opened without blocking and checked through the open descriptor.
std::optional<std::string> readText(const std::filesystem::path& file, std::size_t limit);

// The names of one exchange's files, and those names joined to a link folder.
std::string requestName(const std::string& id);
std::string claimName(const std::string& id);
std::string answerName(const std::string& id);
std::string soundName(const std::string& id);
std::filesystem::path requestPath(const std::filesystem::path& folder, const std::string& id);
std::filesystem::path claimPath(const std::filesystem::path& folder, const std::string& id);
std::filesystem::path answerPath(const std::filesystem::path& folder, const std::string& id);
std::filesystem::path soundPath(const std::filesystem::path& folder, const std::string& id);

// Whether two paths name the same folder: equal once lexically normal, or the same existing file
// or folder on disk; false when that test fails (one of them does not exist).
bool sameFolder(const std::filesystem::path& a, const std::filesystem::path& b);

// The link folder "Mcp" of a settings folder, held open. Every operation names an entry of the
// folder (one plain name, no '/') and works relative to the open folder without following a
// symbolic link; a file counts only when it is a regular file the effective user owns.
class Folder {
 public:
  // What creating a claim did.
  enum class Claim { Made, Taken, Failed };  // created; it existed already; another error
  // What a test for an entry found.
  enum class Entry { Missing, Present, Unknown };  // the test itself failed: Unknown

  // Opens settings/"Mcp". With `create`, the missing folders of the settings path and "Mcp" are
  // made first, each 0700. Nothing when "Mcp" is missing (without create), is a symbolic link or
  // no folder, or is not the effective user's; a mode that lets others in is cut back to 0700.
  static std::optional<Folder> open(const std::filesystem::path& settings, bool create);

  Folder(Folder&& other) noexcept;
  Folder& operator=(Folder&& other) noexcept;
  Folder(const Folder&) = delete;
  Folder& operator=(const Folder&) = delete;
  ~Folder();

  const std::filesystem::path& path() const { return where; }

  // The entries' names, "." and ".." left out; none when the folder cannot be listed.
  std::vector<std::string> names() const;
  // A regular file of ours of at most `limit` bytes, whole; nothing otherwise (a link, FIFO,
  // folder, another user's file, a longer or unreadable file).
  std::optional<std::string> read(const std::string& name, std::size_t limit) const;
  // Writes `bytes` to a new temporary file (0600, exclusive) beside the name and renames it into
  // place, so readers see no file or the whole file; false (nothing left behind) on failure.
  bool write(const std::string& name, std::string_view bytes) const;
  // Makes a claim folder (0700). Of several processes making the same name, exactly one succeeds.
  Claim claim(const std::string& name) const;
  Entry test(const std::string& name) const;
  // Removes a file (never a folder); errors are ignored.
  void remove(const std::string& name) const;
  // Removes an empty folder (a claim); errors are ignored.
  void removeFolder(const std::string& name) const;
  // When the entry was last written (the entry itself, not what it links to); nothing when its
  // status cannot be read.
  std::optional<timespec> modified(const std::string& name) const;

 private:
  Folder(int descriptor, std::filesystem::path path) : fd(descriptor), where(std::move(path)) {}
  void close();

  int fd = -1;                  // the open "Mcp" folder
  std::filesystem::path where;  // its path, for messages and paths handed out
};

}  // namespace formant::link
