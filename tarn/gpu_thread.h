#pragma once
// tarn::GpuThread: a thread of a renderer's own for the slow work of a device: requesting the
// adapter and the device (the driver builds its own shaders there) and compiling pipelines. The
// thread that owns it (a plug-in's host thread) only hands work over and, in `drain`, picks up
// what is finished; it never waits for the work itself.
//
//   tarn::GpuThread thread(instance);
//   thread.post([&] { ... slow ...; thread.answer([=] { use(result); }); });   // [main-thread]
//   thread.await(future);        // a request made with WGPUCallbackMode_WaitAnyOnly runs there
//   every tick: thread.drain();  // runs the answers that are in, on the calling thread
//
// Jobs run one at a time, in the order posted. A device used both here and on the main thread is
// made with Dawn's implicit device synchronisation. Answers go through an outbox that outlives
// the thread: a request whose callback comes after the thread has gone (Dawn calls the rest when
// the instance goes) finds it closed and releases what it carries itself.

#include <webgpu/webgpu.h>

#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace tarn {

class GpuThread {
 public:
  using Job = std::function<void()>;

  // Where answers go. Shared with the requests in flight.
  class Outbox {
   public:
    // [any] Queues `done` for the main thread's next drain; false once the thread has gone.
    bool send(Job done);

   private:
    friend class GpuThread;
    std::mutex mutex_;
    std::vector<Job> answers_;
    bool closed_ = false;
  };

  // Waits on `instance` (not owned; it must outlive the thread).
  explicit GpuThread(WGPUInstance instance);
  // Drops the jobs not started, lets the running one finish, then runs the answers still in on
  // the calling thread, so that what they carry is released.
  ~GpuThread();
  GpuThread(const GpuThread&) = delete;
  GpuThread& operator=(const GpuThread&) = delete;

  // [main-thread] Queues `job` for the thread (started at the first post).
  void post(Job job);
  // [main-thread] Queues a wait for `future`, a request made with WGPUCallbackMode_WaitAnyOnly:
  // Dawn does the request's work (a pipeline's compilation) and runs its callback on the thread.
  void await(WGPUFuture future);
  // [gpu-thread] From a job: `done` runs on the main thread at its next `drain`; false when it
  // never will (the thread is going), and the job releases what it carries itself.
  bool answer(Job done) { return outbox_->send(std::move(done)); }
  const std::shared_ptr<Outbox>& outbox() const { return outbox_; }
  // [main-thread] Runs the answers that are in; how many. Never waits for a job.
  size_t drain();
  // [main-thread] Drops the jobs not started and waits for the running one to end. For the end of
  // a device (loss, shutdown): nothing may compile on a device being destroyed.
  void settle();
  // [main-thread] Jobs queued or running, or answers not yet drained.
  bool busy();

  // [gpu-thread] Waits for `future` (a request made with WGPUCallbackMode_WaitAnyOnly), which
  // runs its callback here; false when the wait fails.
  static bool wait(WGPUInstance instance, WGPUFuture future);
  WGPUInstance instance() const { return instance_; }

 private:
  void run();

  WGPUInstance instance_;
  std::shared_ptr<Outbox> outbox_ = std::make_shared<Outbox>();
  std::mutex mutex_;
  std::condition_variable wake_;  // a job was posted, or the thread is to stop
  std::condition_variable idle_;  // the running job ended
  std::deque<Job> jobs_;
  bool running_ = false;  // a job is under way
  bool stop_ = false;
  std::thread thread_;
};

}  // namespace tarn
