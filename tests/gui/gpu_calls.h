#pragma once
// The WebGPU calls each thread of the program makes, counted per function. The program defines
// every wgpu* function of webgpu.h itself (GpuCalls.cmake generates them): each counts the call for
// the calling thread, then forwards it to Dawn's library through dlsym(RTLD_NEXT). Linked with
// ENABLE_EXPORTS, those definitions are the ones the plug-in's code, linked into the program, and
// Dawn's library itself bind to.
//
//   const gpu_calls::Thread* host = gpu_calls::thisThread();   // remembers the calling thread
//   const auto before = gpu_calls::tally();
//   ... run the code under test ...
//   for (const gpu_calls::Tally& t : gpu_calls::since(before)) ...   // per thread, per function
//   { gpu_calls::OwnCalls own; wgpuDeviceForceLoss(...); }   // a test's own calls: not counted
//
// Counting is [thread-safe] and lock-free once a thread has made its first call; a thread's record
// outlives it, so that what an ended thread did is still counted.

#include <dlfcn.h>
#include <pthread.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace gpu_calls {

// Defined by the generated source: the functions' names, in the order of their indices.
extern const size_t kFunctions;
extern const char* const kNames[];

// One thread's calls.
struct Thread {
  pid_t tid = 0;
  std::string name;  // the thread's name at its first call
  std::unique_ptr<std::atomic<uint64_t>[]> calls { new std::atomic<uint64_t>[kFunctions] {} };
};

struct Registry {
  std::mutex mutex;
  std::vector<const Thread*> threads;
};
// Never freed: threads may still make calls while the program's statics go.
inline Registry& registry() {
  static Registry* registry = new Registry;
  return *registry;
}

inline thread_local Thread* current = nullptr;
inline thread_local int ownDepth = 0;  // OwnCalls alive on this thread

// The calling thread's record, made at its first use.
inline const Thread* thisThread() {
  if (current != nullptr) return current;
  auto* made = new Thread;
  made->tid = gettid();
  char name[32] = "";
  pthread_getname_np(pthread_self(), name, sizeof name);
  made->name = name;
  Registry& r = registry();
  std::lock_guard lock(r.mutex);
  r.threads.push_back(made);
  current = made;
  return made;
}

// Counts a call of function `index` for the calling thread, unless it is the test's own.
inline void count(size_t index) {
  if (ownDepth > 0) return;
  thisThread();
  current->calls[index].fetch_add(1, std::memory_order_relaxed);
}

// While one lives, the calling thread's calls (and those they make in turn, such as callbacks run
// inside them) are the test's own and are not counted.
struct OwnCalls {
  OwnCalls() { ++ownDepth; }
  ~OwnCalls() { --ownDepth; }
  OwnCalls(const OwnCalls&) = delete;
  OwnCalls& operator=(const OwnCalls&) = delete;
};

// The definition after the program's own: Dawn's.
template <class Function>
Function next(const char* name) {
  void* found = dlsym(RTLD_NEXT, name);
  if (found == nullptr) {
    std::fprintf(stderr, "gpu_calls: no %s after the program's own\n", name);
    std::abort();
  }
  return reinterpret_cast<Function>(found);
}

// One thread's counts at one moment.
struct Tally {
  const Thread* thread = nullptr;
  std::vector<uint64_t> calls;  // by function index
  uint64_t total() const {
    uint64_t sum = 0;
    for (uint64_t n : calls) sum += n;
    return sum;
  }
  // The functions called, most called first, at most `limit`.
  std::vector<std::pair<std::string, uint64_t>> top(size_t limit) const {
    std::vector<std::pair<std::string, uint64_t>> list;
    for (size_t i = 0; i < calls.size(); ++i)
      if (calls[i] > 0) list.emplace_back(kNames[i], calls[i]);
    std::stable_sort(list.begin(), list.end(),
                     [](const auto& a, const auto& b) { return a.second > b.second; });
    if (list.size() > limit) list.resize(limit);
    return list;
  }
};

// Every thread's counts so far.
inline std::vector<Tally> tally() {
  Registry& r = registry();
  std::lock_guard lock(r.mutex);
  std::vector<Tally> all;
  for (const Thread* t : r.threads) {
    Tally& one = all.emplace_back(Tally{t, std::vector<uint64_t>(kFunctions)});
    for (size_t i = 0; i < kFunctions; ++i)
      one.calls[i] = t->calls[i].load(std::memory_order_relaxed);
  }
  return all;
}

// The calls of each thread known now since `before` was taken.
inline std::vector<Tally> since(const std::vector<Tally>& before) {
  std::vector<Tally> now = tally();
  for (Tally& t : now)
    for (const Tally& b : before)
      if (b.thread == t.thread)
        for (size_t i = 0; i < kFunctions; ++i) t.calls[i] -= b.calls[i];
  return now;
}

}  // namespace gpu_calls
