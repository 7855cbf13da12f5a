/*
 * Finds a V4L2 capture device, negotiates RGB24 frames and hands out the newest one without
 * copying it. The calls go in order: open picks the node and sets fd, start sets the format and
 * queues the mapped buffers, then take is called repeatedly. Buffers circulate between the
 * driver's queue and this object, which keeps at most one for the caller between takes. Steps
 * report 0 or an error number, and the destructor releases whatever was reached.
 */
#include "platform/linux/video_source.h"

#include <fcntl.h>
#include <libv4l2.h>
#include <linux/videodev2.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string>
#include <utility>

namespace formant::camera {
namespace {

constexpr uint32_t kWantedWidth = 640;
constexpr uint32_t kWantedHeight = 480;
constexpr uint32_t kBuffers = 4;

// The number of a "video<N>" name, or -1.
long nodeNumber(const std::string& name) {
  constexpr std::string_view prefix = "video";
  if (name.size() <= prefix.size() || name.compare(0, prefix.size(), prefix) != 0) return -1;
  long n = 0;
  for (size_t i = prefix.size(); i < name.size(); ++i) {
    // The bound is tested before multiplying, so n never exceeds 10,000,009 and cannot overflow a
    // long. "video10" gives 10, while "video1a" gives -1.
    if (name[i] < '0' || name[i] > '9' || n > 1'000'000) return -1;
    n = n * 10 + (name[i] - '0');
  }
  return n;
}

// Whether an open descriptor is a character device that captures video by streaming.
bool capturesVideo(int fd) {
  struct stat status {};
  if (fstat(fd, &status) != 0 || !S_ISCHR(status.st_mode)) return false;
  v4l2_capability caps{};
  int result;
  do {
    result = ioctl(fd, VIDIOC_QUERYCAP, &caps);
  } while (result < 0 && errno == EINTR);
  if (result < 0) return false;
  // On a device with several nodes, capabilities covers the whole device and device_caps just the
  // opened node, so the latter decides when it is filled in.
  const uint32_t own =
      (caps.capabilities & V4L2_CAP_DEVICE_CAPS) ? caps.device_caps : caps.capabilities;
  return (own & V4L2_CAP_VIDEO_CAPTURE) && (own & V4L2_CAP_STREAMING);
}

}  // namespace

VideoSource::VideoSource(std::filesystem::path folder) : folder(std::move(folder)) {}

VideoSource::~VideoSource() {
  // Streaming stops before the buffers are unmapped, and the descriptor closes last. Each step
  // checks its own state, so this also cleans up after a start that failed halfway.
  if (streaming) {
    int type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    control(VIDIOC_STREAMOFF, &type);
  }
  for (const Buffer& b : buffers) {
    if (b.start) v4l2_munmap(b.start, b.length);
  }
  if (fd >= 0) v4l2_close(fd);
}

int VideoSource::control(unsigned long request, void* argument) {
  int result;
  do {
    result = v4l2_ioctl(fd, request, argument);
  } while (result < 0 && errno == EINTR);
  return result < 0 ? errno : 0;
}

int VideoSource::open() {
  std::vector<std::pair<long, std::filesystem::path>> nodes;
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator(folder, error)) {
    const long n = nodeNumber(entry.path().filename().string());
    if (n >= 0) nodes.emplace_back(n, entry.path());
  }
  // Pairs sort by number first, so video2 comes before video10, which sorting by name would
  // reverse.
  std::sort(nodes.begin(), nodes.end());

  int refused = 0, failed = 0;
  for (const auto& [number, path] : nodes) {
    // Non-blocking: opening a FIFO named like a device must not hang, and frames are polled.
    const int candidate = ::open(path.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
    if (candidate < 0) {
      if (errno == EACCES || errno == EPERM) {
        // The first error of each kind is kept while the search goes on. A later usable node still
        // wins, and errors count just when none is found.
        if (!refused) refused = errno;
      } else if (!failed) {
        failed = errno;
      }
      continue;
    }
    if (!capturesVideo(candidate)) {
      close(candidate);
      continue;
    }
    // On success libv4l2 works on this same descriptor, and v4l2_close ends both. On failure it is
    // still ours to close plainly.
    if (v4l2_fd_open(candidate, 0) < 0) {
      if (!failed) failed = errno ? errno : EIO;
      close(candidate);
      continue;
    }
    fd = candidate;
    node = path;
    return 0;
  }
  if (refused) return refused;
  if (failed) return failed;
  return kNoCamera;
}

int VideoSource::start() {
  if (fd < 0) return EBADF;
  v4l2_format format{};
  format.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
  if (int e = control(VIDIOC_G_FMT, &format)) return e;
  // 640 x 480 when the device offers it; its own size otherwise.
  v4l2_format wanted = format;
  wanted.fmt.pix.width = kWantedWidth;
  wanted.fmt.pix.height = kWantedHeight;
  wanted.fmt.pix.pixelformat = V4L2_PIX_FMT_RGB24;
  wanted.fmt.pix.field = V4L2_FIELD_ANY;
  // TRY_FMT leaves the device unchanged but may adjust the size in the struct, so success alone
  // does not mean 640 x 480 was accepted.
  if (control(VIDIOC_TRY_FMT, &wanted) != 0 || wanted.fmt.pix.width != kWantedWidth ||
      wanted.fmt.pix.height != kWantedHeight) {
    wanted = format;
    wanted.fmt.pix.pixelformat = V4L2_PIX_FMT_RGB24;
    wanted.fmt.pix.field = V4L2_FIELD_ANY;
  }
  if (int e = control(VIDIOC_S_FMT, &wanted)) return e;
  if (wanted.fmt.pix.pixelformat != V4L2_PIX_FMT_RGB24 || wanted.fmt.pix.width == 0 ||
      wanted.fmt.pix.height == 0)
    return EINVAL;
  width = wanted.fmt.pix.width;
  height = wanted.fmt.pix.height;
  // A row may be padded but is never taken as shorter than its pixels: at 640 wide, the stride is
  // at least 1920 bytes.
  stride = std::max(wanted.fmt.pix.bytesperline, width * 3);

  v4l2_requestbuffers request{};
  request.count = kBuffers;
  request.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
  request.memory = V4L2_MEMORY_MMAP;
  if (int e = control(VIDIOC_REQBUFS, &request)) return e;
  // The driver may grant fewer buffers than requested. With one held by the caller, another must
  // remain for the device to fill.
  if (request.count < 2) return ENOMEM;
  for (uint32_t i = 0; i < request.count; ++i) {
    v4l2_buffer buffer{};
    buffer.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    buffer.memory = V4L2_MEMORY_MMAP;
    buffer.index = i;
    if (int e = control(VIDIOC_QUERYBUF, &buffer)) return e;
    void* start =
        v4l2_mmap(nullptr, buffer.length, PROT_READ | PROT_WRITE, MAP_SHARED, fd, buffer.m.offset);
    if (start == MAP_FAILED) return errno ? errno : ENOMEM;
    // Recorded right after mapping, so that the destructor unmaps it if a later step fails.
    buffers.push_back({start, buffer.length});
  }
  for (uint32_t i = 0; i < buffers.size(); ++i) {
    if (int e = giveBack(i)) return e;
  }
  int type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
  if (int e = control(VIDIOC_STREAMON, &type)) return e;
  streaming = true;
  return 0;
}

int VideoSource::giveBack(unsigned index) {
  v4l2_buffer buffer{};
  buffer.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
  buffer.memory = V4L2_MEMORY_MMAP;
  buffer.index = index;
  return control(VIDIOC_QBUF, &buffer);
}

int VideoSource::take(Frame& frame) {
  if (!streaming) return EBADF;
  // The previous frame's pixels are valid just until this point, since the driver may now
  // overwrite them. Clearing held first keeps a failed call from queuing the same buffer twice.
  if (held >= 0) {
    const int index = std::exchange(held, -1);
    if (int e = giveBack(static_cast<unsigned>(index))) return e;
  }
  // Drain what is queued: only the newest frame is measured.
  int newest = -1;
  for (;;) {
    v4l2_buffer buffer{};
    buffer.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    buffer.memory = V4L2_MEMORY_MMAP;
    const int e = control(VIDIOC_DQBUF, &buffer);
    // The descriptor is non-blocking, so EAGAIN means the queue is empty and ends the drain
    // normally.
    if (e == EAGAIN) break;
    if (e) return e;
    const bool whole = !(buffer.flags & V4L2_BUF_FLAG_ERROR) &&
                       buffer.bytesused >= static_cast<uint64_t>(stride) * (height - 1) + width * 3;
    if (buffer.index >= buffers.size() || !whole) {
      if (buffer.index < buffers.size()) {
        if (int q = giveBack(buffer.index)) return q;
      }
      continue;
    }
    // If buffers 1, 2 and 3 are ready, 1 and 2 go back in turn and 3 stays out of the queue as the
    // result.
    if (newest >= 0) {
      if (int q = giveBack(static_cast<unsigned>(newest))) return q;
    }
    newest = static_cast<int>(buffer.index);
  }
  if (newest < 0) return EAGAIN;
  held = newest;
  frame.pixels = static_cast<const uint8_t*>(buffers[static_cast<size_t>(newest)].start);
  frame.width = static_cast<int32_t>(width);
  frame.height = static_cast<int32_t>(height);
  frame.stride = stride;
  return 0;
}

}  // namespace formant::camera
