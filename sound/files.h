#pragma once
// Whole-file writes: a reader never sees a half-written file, and a failed write never destroys
// the previous one.
//
//   formant::files::writeWhole(folder / "Settings.txt", text);   // temporary beside, then rename
//
// New files that must never replace an existing one (new presets) are written with
// writeTemporaryBeside and moved to their name with renameExclusive.

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

namespace formant::files {

// [thread-safe] A fresh temporary name in the target's folder: the target's full path, ".", the
// steady clock's ticks, "-", a process-wide counter and ".tmp". Two names made in one process
// never coincide; names from different processes may, which the exclusive create detects.
std::filesystem::path temporaryBeside(const std::filesystem::path& target);

// [thread-safe] Writes `bytes` to a new temporary file beside `target` and hands its path back in
// `temporary`. Errors are errno values in the generic category (EIO for a short write or a failed
// close); on an error no file is left behind.
std::error_code writeTemporaryBeside(const std::filesystem::path& target, std::string_view bytes,
                                     std::filesystem::path& temporary);

// [thread-safe] Replaces the target's content with `bytes` through a temporary file and a rename.
// On failure the target is as it was and no temporary file is left.
bool writeWhole(const std::filesystem::path& target, std::string_view bytes);

// [thread-safe] Moves `from` to `to` only while `to` is free: exactly one of several writers racing
// for one name wins, the others get EEXIST. On a file system that cannot rename exclusively, a hard
// link to the new name followed by the removal of the old one gives the same promise. On failure
// `from` is left where it was for the caller to remove.
std::error_code renameExclusive(const std::filesystem::path& from, const std::filesystem::path& to);

// [thread-safe] At most the first `limit` bytes of a regular file; nothing when it cannot be opened
// or is no regular file. Small text files are read with it so that a huge file cannot exhaust
// memory and a FIFO cannot block the reader.
std::optional<std::string> readPrefix(const std::filesystem::path& file, std::size_t limit);

}  // namespace formant::files
