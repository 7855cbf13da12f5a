/*
 * Keeps a nesting depth and a pause count per thread, and event totals shared by all threads,
 * which the interposers add to when guarded() is true. enter() and leave() must pair up on the
 * same thread.
 */
#include "tools/clap-host/rt_guard.h"

#include <atomic>

namespace testhost::rt {
namespace {
// Plain thread_local ints: the interposed malloc reads them, so they must need no constructor.
thread_local int depth = 0;
thread_local int paused = 0;
std::atomic<uint64_t> allocations{0}, frees{0}, locks{0};
std::atomic<bool> linkedIn{false};
}  // namespace

void enter() { ++depth; }
void leave() { --depth; }
Pause::Pause() { ++paused; }
Pause::~Pause() { --paused; }

// Counters rather than flags let regions and pauses nest: with depth 2 and paused 1 this is false,
// and true again once that Pause is destroyed.
bool guarded() { return depth > 0 && paused == 0; }
void countAllocation() { allocations.fetch_add(1, std::memory_order_relaxed); }
void countFree() { frees.fetch_add(1, std::memory_order_relaxed); }
void countLock() { locks.fetch_add(1, std::memory_order_relaxed); }
void markInstrumented() { linkedIn.store(true); }
bool instrumented() { return linkedIn.load(); }

Counts counts() { return {allocations.load(), frees.load(), locks.load()}; }
void clearCounts() {
  allocations = 0;
  frees = 0;
  locks = 0;
}

}  // namespace testhost::rt
