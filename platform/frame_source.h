#pragma once
// The seam between the camera reader (camera/) and whatever delivers frames: the platform's video
// device (platform/linux/video_source.h), or a script in tests and tools. Plain interface below
// every library, so the platform implements it without depending on the camera. A reader makes
// one source, uses it only on its own thread and destroys it there.
//
//   open()          find and open the camera          0, kNoCamera or an errno
//   start()         start the frames                  0 or an errno
//   poll readyFd()  readable when a frame may wait
//   take(frame)     the newest frame, older dropped   0, EAGAIN (none after all) or an errno
//
// Errors are errno values: EACCES and EPERM mean the system refuses the camera; any other error
// means the camera failed.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>

namespace formant::camera {

// One frame: 8-bit RGB, top row first. What `pixels` points at stays valid until the source's
// next `take` or its destruction.
struct Frame {
  const uint8_t* pixels = nullptr;
  int32_t width = 0;   // pixels
  int32_t height = 0;  // pixels
  size_t stride = 0;   // bytes from one row to the next, at least 3 width
};

class FrameSource {
 public:
  static constexpr int kNoCamera = -1;  // open(): no device that captures video

  virtual ~FrameSource() = default;
  virtual int open() = 0;
  virtual int start() = 0;
  virtual int readyFd() const = 0;
  virtual int take(Frame& frame) = 0;
};

// Makes the source of a new reader. [thread-safe]: readers call it on their own threads.
using FrameSourceMaker = std::function<std::unique_ptr<FrameSource>()>;

}  // namespace formant::camera
