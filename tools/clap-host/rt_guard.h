// Real-time guard of the test host: while a thread is inside a guarded region (the plug-in's
// audio-thread calls), allocations, locks and waits made on that thread are counted.
// The counting itself happens in the interposed allocator and lock functions of
// quenz_clap_host_rtcheck; without that library linked, the counts stay 0.
#pragma once

#include <cstdint>

namespace testhost::rt {

// [thread-safe] Marks the calling thread as inside (or out of) a guarded region.
void enter();
void leave();

// Host callbacks run inside the plug-in's call but are the host's own business: they pause.
struct Pause {
  Pause();
  ~Pause();
};

struct Counts {
  uint64_t allocations, frees, locks;
};
Counts counts();
void clearCounts();

// Whether the interposers are linked into this program.
bool instrumented();

// Used by the interposers.
bool guarded();
void countAllocation();
void countFree();
void countLock();
void markInstrumented();

}  // namespace testhost::rt
