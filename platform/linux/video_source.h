#pragma once
// The mouth camera's frames from a V4L2 video device, through libv4l2, which converts whatever the
// device delivers to 8-bit RGB.
//
// The camera is the lowest-numbered "video<N>" node of the device folder (/dev; tests pass their
// own) that is a character device capturing video by streaming: UVC cameras add metadata nodes
// beside the capture node, and those are passed over. Frames are 640 x 480 when the device offers
// that size, else its own size; they come through four memory-mapped buffers, and `take` hands out
// only the newest one, giving older ones straight back.

#include <filesystem>
#include <vector>

#include "platform/frame_source.h"

namespace formant::camera {

class VideoSource final : public FrameSource {
 public:
  explicit VideoSource(std::filesystem::path folder);
  ~VideoSource() override;
  VideoSource(const VideoSource&) = delete;
  VideoSource& operator=(const VideoSource&) = delete;

  // 0 with the device open; kNoCamera when no node captures video; EACCES or EPERM when the only
  // candidates refused us; another errno when opening one failed otherwise.
  int open() override;
  // Sets the format, maps the buffers and starts streaming: 0 or the errno of the step that
  // failed (EBUSY when another program holds the device; EINVAL when it gives no RGB frames).
  int start() override;
  int readyFd() const override { return fd; }
  int take(Frame& frame) override;

  const std::filesystem::path& device() const { return node; }

 private:
  struct Buffer {
    void* start = nullptr;
    size_t length = 0;
  };

  int control(unsigned long request, void* argument);  // an ioctl through libv4l2: 0 or errno
  int giveBack(unsigned index);

  std::filesystem::path folder;
  std::filesystem::path node;  // the device opened
  int fd = -1;
  uint32_t width = 0, height = 0, stride = 0;  // pixels, pixels, bytes
  std::vector<Buffer> buffers;
  int held = -1;  // the buffer last handed out, given back at the next take
  bool streaming = false;
};

}  // namespace formant::camera
