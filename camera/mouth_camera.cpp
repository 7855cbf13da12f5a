#include "camera/mouth_camera.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <fstream>
#include <mutex>
#include <thread>

#include "camera/face_finder.h"
#include "camera/picture.h"
#include "platform/steady_clock.h"

namespace formant::camera {
namespace {

using platform::steadyNow;

// What new readers use.
struct Setup {
  std::mutex mutex;
  FrameSourceMaker sources;
  std::filesystem::path model = QUENZ_FACE_MODEL;
};

// Only the calling threads read it (start copies what a reader needs), so it can go with the
// module's other statics when the host unloads it.
Setup& setup() {
  static Setup s;
  return s;
}

ReaderState stateForError(int error) {
  if (error == FrameSource::kNoCamera) return ReaderState::NoCamera;
  if (error == EACCES || error == EPERM) return ReaderState::Denied;
  return ReaderState::Failed;
}

// One camera run: the snapshot and picture the main thread reads, and the thread that fills them.
class Reader {
 public:
  Reader(FrameSourceMaker sources, std::filesystem::path model)
      : sources(std::move(sources)),
        model(std::move(model)),
        stopFd(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}
  ~Reader() {
    if (stopFd >= 0) close(stopFd);
  }

  // [thread-safe]
  Snapshot latest() const {
    std::lock_guard lock(mutex);
    return snapshot;
  }

  // Only a reader that is opening or running moves on; a stopped one stays off.
  bool moveOn(ReaderState to) {
    std::lock_guard lock(mutex);
    if (snapshot.state != ReaderState::Opening && snapshot.state != ReaderState::Running)
      return false;
    snapshot = {to, {}};
    return true;
  }

  void wantPicture(bool want) {
    wantsPicture.store(want);
    if (want) return;
    std::lock_guard lock(mutex);
    std::vector<uint8_t>().swap(picture);
    std::vector<float>().swap(outerLips);
    std::vector<float>().swap(innerLips);
  }

  bool copyPicture(uint64_t& serial, std::vector<uint8_t>& pixels, std::vector<float>& outer,
                   std::vector<float>& inner) const {
    std::lock_guard lock(mutex);
    if (picture.empty() || pictureSerial == serial) return false;
    serial = pictureSerial;
    pixels = picture;
    outer = outerLips;
    inner = innerLips;
    return true;
  }

  // [main-thread] State Opening; the thread starts. It holds the reader until it ends, then
  // sets `ended`.
  static std::thread start(std::shared_ptr<Reader> reader,
                           std::shared_ptr<std::atomic<bool>> ended) {
    {
      std::lock_guard lock(reader->mutex);
      reader->snapshot = {ReaderState::Opening, {}};
    }
    return std::thread([reader = std::move(reader), ended = std::move(ended)]() mutable {
      reader->run();
      reader.reset();
      ended->store(true);
    });
  }

  // [thread-safe] State Off, pictures no longer wanted, and the thread told to end.
  void stop() {
    {
      std::lock_guard lock(mutex);
      snapshot = {ReaderState::Off, {}};
    }
    wantPicture(false);
    halt();
  }

  // [thread-safe] Tells the thread to end, changing nothing else.
  void halt() {
    halting.store(true);
    const uint64_t one = 1;
    [[maybe_unused]] ssize_t written = write(stopFd, &one, sizeof(one));
  }

 private:
  bool halted() const { return halting.load(); }

  void run() {
    // The source lives and dies on this thread: closing a device may take a while.
    std::unique_ptr<FrameSource> source;
    try {
      source = sources ? sources() : nullptr;
      const int opened = source ? source->open() : FrameSource::kNoCamera;
      if (halted()) return;
      if (opened != 0) {
        moveOn(stateForError(opened));
        return;
      }
      FaceFinder finder(loadFaceModel(model));
      if (halted()) return;
      const int started = source->start();
      if (started != 0) {
        moveOn(started == FrameSource::kNoCamera ? ReaderState::Failed : stateForError(started));
        return;
      }
      {
        std::lock_guard lock(mutex);
        if (snapshot.state != ReaderState::Opening) return;
        snapshot.state = ReaderState::Running;
      }
      follow(*source, finder);
    } catch (const std::exception& e) {
      std::fprintf(stderr, "Quenz camera: %s\n", e.what());
      moveOn(ReaderState::Failed);
    } catch (...) {
      moveOn(ReaderState::Failed);
    }
  }

  // Measures the newest frame whenever one arrives, until stopped, failed or silent for too long.
  void follow(FrameSource& source, FaceFinder& finder) {
    pollfd waits[2] = {{source.readyFd(), POLLIN, 0}, {stopFd, POLLIN, 0}};
    int64_t waitingSince = steadyNow();  // the camera is silent from here until a frame comes
    PictureMaker pictures;
    Face face;
    std::vector<uint8_t> pixels;
    std::vector<float> outer, inner;
    for (;;) {
      const int64_t left = kSilenceLimit - (steadyNow() - waitingSince);
      if (left <= 0) {
        moveOn(ReaderState::Failed);
        return;
      }
      const int ready = poll(waits, 2, static_cast<int>((left + 999'999) / 1'000'000));
      if (halted()) return;
      if (ready < 0 && errno == EINTR) continue;
      if (ready < 0 || (waits[0].revents & POLLNVAL)) {
        moveOn(ReaderState::Failed);
        return;
      }
      if (ready == 0) continue;

      Frame frame;
      const int taken = source.take(frame);
      if (taken == EAGAIN && !(waits[0].revents & (POLLERR | POLLHUP))) continue;
      if (taken != 0) {
        moveOn(ReaderState::Failed);
        return;
      }
      Reading reading;
      reading.time = steadyNow();
      const bool found = finder.find(frame, face);
      if (found) reading.seen = mouth::measureMouth(face.regions(), reading.shape);

      if (wantsPicture.load()) {
        const bool lips = reading.seen;
        if (pictures.make(frame, lips ? face.outerLips() : std::span<const mouth::Point>(),
                          lips ? face.innerLips() : std::span<const mouth::Point>(), pixels, outer,
                          inner)) {
          std::lock_guard lock(mutex);
          if (wantsPicture.load() && snapshot.state == ReaderState::Running) {
            ++pictureSerial;
            picture.swap(pixels);
            outerLips.swap(outer);
            innerLips.swap(inner);
          }
        }
      }
      // The camera's silence counts from here: measuring a frame is the reader's time, not the
      // camera's, and a loaded machine may take seconds over one.
      waitingSince = steadyNow();
      std::lock_guard lock(mutex);
      if (snapshot.state == ReaderState::Running) snapshot.reading = reading;
    }
  }

  const FrameSourceMaker sources;
  const std::filesystem::path model;
  const int stopFd;
  std::atomic<bool> halting{false};
  std::atomic<bool> wantsPicture{false};

  mutable std::mutex mutex;  // guards what follows
  Snapshot snapshot;
  uint64_t pictureSerial = 0;
  std::vector<uint8_t> picture;  // 256 x 256 RGBA, top row first; empty when none
  std::vector<float> outerLips, innerLips;
};

// The reader threads of the process, joined when they have ended (at the next start) or by
// joinReaders.
struct Threads {
  struct Entry {
    std::thread thread;
    std::weak_ptr<Reader> reader;
    std::shared_ptr<std::atomic<bool>> ended;
  };
  std::mutex mutex;
  std::vector<Entry> entries;

  static Threads& shared() {
    static Threads threads;
    return threads;
  }

  // The module's last deinit has joined every reader; a host that exits without it leaves its
  // readers to the end of the process instead of terminating it here.
  ~Threads() {
    for (Entry& e : entries) {
      if (e.thread.joinable()) e.thread.detach();
    }
  }

  void add(const std::shared_ptr<Reader>& reader) {
    auto ended = std::make_shared<std::atomic<bool>>(false);
    std::thread thread = Reader::start(reader, ended);
    std::vector<Entry> done;
    std::lock_guard lock(mutex);
    for (auto it = entries.begin(); it != entries.end();) {
      if (it->ended->load()) {
        done.push_back(std::move(*it));
        it = entries.erase(it);
      } else {
        ++it;
      }
    }
    entries.push_back({std::move(thread), reader, ended});
    for (Entry& e : done) e.thread.join();  // already past their last step
  }
};

}  // namespace

void useFrameSources(FrameSourceMaker maker) {
  std::lock_guard lock(setup().mutex);
  setup().sources = std::move(maker);
}

void useFaceModel(std::filesystem::path path) {
  std::lock_guard lock(setup().mutex);
  setup().model = std::move(path);
}

std::filesystem::path faceModelPath() {
  std::lock_guard lock(setup().mutex);
  return setup().model;
}

void joinReaders() {
  std::vector<Threads::Entry> entries;
  {
    std::lock_guard lock(Threads::shared().mutex);
    entries.swap(Threads::shared().entries);
  }
  for (Threads::Entry& e : entries) {
    if (auto reader = e.reader.lock()) reader->halt();
  }
  for (Threads::Entry& e : entries) e.thread.join();
}

struct MouthCamera::Inner {
  std::shared_ptr<Reader> reader;  // null while stopped
  bool wantsPicture = false;
};

MouthCamera::MouthCamera() : inner(std::make_unique<Inner>()) {}

MouthCamera::~MouthCamera() { stop(); }

bool MouthCamera::hostAllows() {
  static const bool allowed = [] {
    const std::filesystem::path path = faceModelPath();
    std::error_code error;
    const bool readable =
        std::filesystem::is_regular_file(path, error) && std::ifstream(path, std::ios::binary);
    if (!readable)
      std::fprintf(stderr, "Quenz camera: off, no face model at %s\n", path.string().c_str());
    return readable;
  }();
  return allowed;
}

void MouthCamera::start() {
  if (!hostAllows() || inner->reader) return;
  FrameSourceMaker sources;
  std::filesystem::path model;
  {
    std::lock_guard lock(setup().mutex);
    sources = setup().sources;
    model = setup().model;
  }
  inner->reader = std::make_shared<Reader>(std::move(sources), std::move(model));
  inner->reader->wantPicture(inner->wantsPicture);
  Threads::shared().add(inner->reader);
}

void MouthCamera::stop() {
  if (!inner->reader) return;
  inner->reader->stop();
  inner->reader.reset();
}

Snapshot MouthCamera::latest() const {
  return inner->reader ? inner->reader->latest() : Snapshot{};
}

void MouthCamera::wantPicture(bool want) {
  inner->wantsPicture = want;
  if (inner->reader) inner->reader->wantPicture(want);
}

bool MouthCamera::picture(uint64_t& serial, std::vector<uint8_t>& pixels, std::vector<float>& outer,
                          std::vector<float>& inner_) const {
  return inner->reader && inner->reader->copyPicture(serial, pixels, outer, inner_);
}

}  // namespace formant::camera
