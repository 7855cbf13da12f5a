#pragma once
// Replaces the global operator new and delete with versions that count calls while `gCounting`
// is set. Include it from exactly one source file of a test program: the program's every
// allocation then goes through it. The flag is the setting thread's own, so only that thread's
// allocations count (a library's own calls on it included): background threads of a GPU driver
// or of earlier tests cannot make a quiet frame look busy.

#include <atomic>
#include <cstdlib>
#include <new>

namespace {
thread_local bool gCounting = false;
std::atomic<long> gAllocations{0};
std::atomic<long> gReleases{0};

void* allocate(std::size_t size) {
  if (gCounting) gAllocations.fetch_add(1);
  if (void* p = std::malloc(size == 0 ? 1 : size)) return p;
  throw std::bad_alloc();
}

void release(void* p) {
  if (p != nullptr && gCounting) gReleases.fetch_add(1);
  std::free(p);
}
}  // namespace

void* operator new(std::size_t size) { return allocate(size); }
void* operator new[](std::size_t size) { return allocate(size); }
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
  try {
    return allocate(size);
  } catch (...) {
    return nullptr;
  }
}
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept {
  try {
    return allocate(size);
  } catch (...) {
    return nullptr;
  }
}
void operator delete(void* p) noexcept { release(p); }
void operator delete[](void* p) noexcept { release(p); }
void operator delete(void* p, std::size_t) noexcept { release(p); }
void operator delete[](void* p, std::size_t) noexcept { release(p); }
