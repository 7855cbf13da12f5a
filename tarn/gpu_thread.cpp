/*
 * Jobs pass through a mutex-guarded queue to one worker thread, and their answers return through
 * the outbox, which has its own mutex. Neither jobs nor answers run with a mutex held, so both may
 * call back into this class. Shutdown must join the worker before the last drain and close the
 * outbox after it.
 */
#include "tarn/gpu_thread.h"

#include <chrono>
#include <utility>

namespace tarn {

bool GpuThread::Outbox::send(Job done) {
  std::lock_guard lock(mutex_);
  if (closed_) return false;
  answers_.push_back(std::move(done));
  return true;
}

GpuThread::GpuThread(WGPUInstance instance) : instance_(instance) {}

GpuThread::~GpuThread() {
  {
    std::lock_guard lock(mutex_);
    stop_ = true;
    jobs_.clear();
  }
  wake_.notify_all();
  if (thread_.joinable()) thread_.join();
  drain();
  std::lock_guard lock(outbox_->mutex_);
  outbox_->closed_ = true;
}

void GpuThread::post(Job job) {
  {
    std::lock_guard lock(mutex_);
    jobs_.push_back(std::move(job));
    if (!thread_.joinable()) thread_ = std::thread([this] { run(); });
  }
  wake_.notify_one();
}

void GpuThread::await(WGPUFuture future) {
  post([instance = instance_, future] { wait(instance, future); });
}

size_t GpuThread::drain() {
  std::vector<Job> ready;
  {
    std::lock_guard lock(outbox_->mutex_);
    ready.swap(outbox_->answers_);
  }
  // The swap took the answers out, so one sent meanwhile waits for the next drain.
  for (Job& done : ready) done();
  return ready.size();
}

void GpuThread::settle() {
  std::unique_lock lock(mutex_);
  jobs_.clear();
  idle_.wait(lock, [&] { return !running_; });
}

bool GpuThread::busy() {
  {
    std::lock_guard lock(outbox_->mutex_);
    if (!outbox_->answers_.empty()) return true;
  }
  std::lock_guard lock(mutex_);
  return running_ || !jobs_.empty();
}

void GpuThread::run() {
  std::unique_lock lock(mutex_);
  for (;;) {
    wake_.wait(lock, [&] { return stop_ || !jobs_.empty(); });
    if (stop_) return;
    Job job = std::move(jobs_.front());
    jobs_.pop_front();
    // Set under the same lock as the pop, so `settle` never misses a job between queue and run.
    running_ = true;
    lock.unlock();
    job();
    // Cleared before `running_` falls, so `settle` also waits for the captures to be released.
    job = nullptr;  // what it holds goes here, off the main thread
    lock.lock();
    running_ = false;
    idle_.notify_all();
  }
}

bool GpuThread::wait(WGPUInstance instance, WGPUFuture future) {
  // The instance is made without timed waits, so this polls; Dawn does the request's work (a
  // device's creation, a pipeline's compilation) inside the first poll that finds it due.
  WGPUFutureWaitInfo info = {future, false};
  for (;;) {
    const WGPUWaitStatus status = wgpuInstanceWaitAny(instance, 1, &info, 0);
    if (status == WGPUWaitStatus_Success) return true;
    // A zero timeout reports TimedOut while the future is pending; other statuses are failures.
    if (status != WGPUWaitStatus_TimedOut) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

}  // namespace tarn
