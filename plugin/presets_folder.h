#pragma once
// The user presets folder: what the sound state keeps to tell whether somebody else has touched a
// preset file since this instance last read or wrote it.

#include <cstdint>

namespace formant::presets {

// A preset file's identity and version as the file system reports it (stat), taken right after
// this instance reads or writes the file. A later revision that differs means the file was
// written, replaced or moved by somebody else.
struct FileRevision {
  uint64_t device = 0;
  uint64_t inode = 0;
  uint64_t size = 0;        // bytes
  int64_t seconds = 0;      // last modification, seconds since the epoch
  int64_t nanoseconds = 0;  // and the nanoseconds within that second

  friend bool operator==(const FileRevision&, const FileRevision&) = default;
};

}  // namespace formant::presets
