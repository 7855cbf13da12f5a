#pragma once
// Replaces the global operator new and delete with versions that count calls while `gCounting`
// is set. Include it from exactly one source file of a test or benchmark program: the program's
// every allocation (plain, array, nothrow and over-aligned) then goes through it. The flag is the
// setting thread's own, so only that thread's allocations count (a library's own calls on it
// included): background threads of a GPU driver or of earlier tests cannot make a quiet frame look
// busy.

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

void* allocateAligned(std::size_t size, std::align_val_t align) {
  if (gCounting) gAllocations.fetch_add(1);
  const std::size_t a = std::size_t(align);
  if (void* p = std::aligned_alloc(a, (size + a - 1) / a * a)) return p;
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
void* operator new(std::size_t size, std::align_val_t align) {
  return allocateAligned(size, align);
}
void* operator new[](std::size_t size, std::align_val_t align) {
  return allocateAligned(size, align);
}
void operator delete(void* p) noexcept { release(p); }
void operator delete[](void* p) noexcept { release(p); }
void operator delete(void* p, std::size_t) noexcept { release(p); }
void operator delete[](void* p, std::size_t) noexcept { release(p); }
void operator delete(void* p, std::align_val_t) noexcept { release(p); }
void operator delete[](void* p, std::align_val_t) noexcept { release(p); }
void operator delete(void* p, std::size_t, std::align_val_t) noexcept { release(p); }
void operator delete[](void* p, std::size_t, std::align_val_t) noexcept { release(p); }

namespace {
// Counts the calling thread's allocations from its making until it goes:
//   { AllocationCount counted; work(); n = counted.made(); }
class AllocationCount {
 public:
  AllocationCount() : was_(gCounting), start_(gAllocations.load()) { gCounting = true; }
  ~AllocationCount() { gCounting = was_; }
  AllocationCount(const AllocationCount&) = delete;
  AllocationCount& operator=(const AllocationCount&) = delete;
  long made() const { return gAllocations.load() - start_; }

 private:
  bool was_;
  long start_;
};
}  // namespace
