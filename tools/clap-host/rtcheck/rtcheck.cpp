// Interposes the allocator and the blocking primitives for the whole program (and for any
// plug-in it dlopen()s, which binds to the program's definitions first), counting the calls
// made inside the test host's guarded regions. Linked only into tests and benchmarks.
#include <dlfcn.h>
#include <pthread.h>
#include <semaphore.h>
#include <time.h>

#include <atomic>
#include <cstddef>

#include "tools/clap-host/rt_guard.h"

#ifndef QUENZ_RTCHECK_OFF

extern "C" {
void* __libc_malloc(size_t);
void* __libc_calloc(size_t, size_t);
void* __libc_realloc(void*, size_t);
void* __libc_memalign(size_t, size_t);
void __libc_free(void*);
}

namespace {
using testhost::rt::guarded;

struct Marker {
  Marker() { testhost::rt::markInstrumented(); }
} marker;

template <class F>
F next(const char* name) {
  return reinterpret_cast<F>(dlsym(RTLD_NEXT, name));
}

// The next definition of a function, looked up on its first call. Constant-initialised, so that a
// function-local one takes no guard: that would count as a lock the first time it is reached in a
// guarded region, and would call __cxa_guard_acquire from itself.
template <class F>
struct Real {
  const char* name;
  std::atomic<F> function{nullptr};
  F get() {
    F f = function.load(std::memory_order_relaxed);
    if (f == nullptr) {
      f = next<F>(name);
      function.store(f, std::memory_order_relaxed);
    }
    return f;
  }
};
}  // namespace

extern "C" {

void* malloc(size_t n) {
  if (guarded()) testhost::rt::countAllocation();
  return __libc_malloc(n);
}
void* calloc(size_t a, size_t b) {
  if (guarded()) testhost::rt::countAllocation();
  return __libc_calloc(a, b);
}
void* realloc(void* p, size_t n) {
  if (guarded()) testhost::rt::countAllocation();
  return __libc_realloc(p, n);
}
void* aligned_alloc(size_t a, size_t n) {
  if (guarded()) testhost::rt::countAllocation();
  return __libc_memalign(a, n);
}
void* memalign(size_t a, size_t n) {
  if (guarded()) testhost::rt::countAllocation();
  return __libc_memalign(a, n);
}
int posix_memalign(void** out, size_t a, size_t n) {
  if (guarded()) testhost::rt::countAllocation();
  void* p = __libc_memalign(a, n);
  if (!p) return 12;  // ENOMEM
  *out = p;
  return 0;
}
void free(void* p) {
  if (p && guarded()) testhost::rt::countFree();
  __libc_free(p);
}

int pthread_mutex_lock(pthread_mutex_t* m) {
  static Real<int (*)(pthread_mutex_t*)> real{"pthread_mutex_lock"};
  if (guarded()) testhost::rt::countLock();
  return real.get()(m);
}
int pthread_mutex_trylock(pthread_mutex_t* m) {
  static Real<int (*)(pthread_mutex_t*)> real{"pthread_mutex_trylock"};
  if (guarded()) testhost::rt::countLock();
  return real.get()(m);
}
int pthread_rwlock_rdlock(pthread_rwlock_t* l) {
  static Real<int (*)(pthread_rwlock_t*)> real{"pthread_rwlock_rdlock"};
  if (guarded()) testhost::rt::countLock();
  return real.get()(l);
}
int pthread_rwlock_wrlock(pthread_rwlock_t* l) {
  static Real<int (*)(pthread_rwlock_t*)> real{"pthread_rwlock_wrlock"};
  if (guarded()) testhost::rt::countLock();
  return real.get()(l);
}
int sem_wait(sem_t* s) {
  static Real<int (*)(sem_t*)> real{"sem_wait"};
  if (guarded()) testhost::rt::countLock();
  return real.get()(s);
}

// Waits with a time-out, condition waits and sleeps block the thread just the same.
int pthread_mutex_timedlock(pthread_mutex_t* m, const timespec* t) {
  static Real<int (*)(pthread_mutex_t*, const timespec*)> real{"pthread_mutex_timedlock"};
  if (guarded()) testhost::rt::countLock();
  return real.get()(m, t);
}
int pthread_mutex_clocklock(pthread_mutex_t* m, clockid_t c, const timespec* t) {
  static Real<int (*)(pthread_mutex_t*, clockid_t, const timespec*)> real{
      "pthread_mutex_clocklock"};
  if (guarded()) testhost::rt::countLock();
  return real.get()(m, c, t);
}
int pthread_cond_wait(pthread_cond_t* c, pthread_mutex_t* m) {
  static Real<int (*)(pthread_cond_t*, pthread_mutex_t*)> real{"pthread_cond_wait"};
  if (guarded()) testhost::rt::countLock();
  return real.get()(c, m);
}
int pthread_cond_timedwait(pthread_cond_t* c, pthread_mutex_t* m, const timespec* t) {
  static Real<int (*)(pthread_cond_t*, pthread_mutex_t*, const timespec*)> real{
      "pthread_cond_timedwait"};
  if (guarded()) testhost::rt::countLock();
  return real.get()(c, m, t);
}
int pthread_cond_clockwait(pthread_cond_t* c, pthread_mutex_t* m, clockid_t k, const timespec* t) {
  static Real<int (*)(pthread_cond_t*, pthread_mutex_t*, clockid_t, const timespec*)> real{
      "pthread_cond_clockwait"};
  if (guarded()) testhost::rt::countLock();
  return real.get()(c, m, k, t);
}
int sem_timedwait(sem_t* s, const timespec* t) {
  static Real<int (*)(sem_t*, const timespec*)> real{"sem_timedwait"};
  if (guarded()) testhost::rt::countLock();
  return real.get()(s, t);
}
int sem_clockwait(sem_t* s, clockid_t c, const timespec* t) {
  static Real<int (*)(sem_t*, clockid_t, const timespec*)> real{"sem_clockwait"};
  if (guarded()) testhost::rt::countLock();
  return real.get()(s, c, t);
}
int nanosleep(const timespec* t, timespec* rest) {
  static Real<int (*)(const timespec*, timespec*)> real{"nanosleep"};
  if (guarded()) testhost::rt::countLock();
  return real.get()(t, rest);
}

// The first use of a function-local static takes its guard: the initialiser runs right there, on
// the calling thread, and a second thread that arrives meanwhile waits on a futex for it. The
// compiler reads the guard inline and calls here only while it is not yet done, so any call on
// the audio thread is work (and a possible wait) that belonged before processing.
int __cxa_guard_acquire(long long* guard) {
  static Real<int (*)(long long*)> real{"__cxa_guard_acquire"};
  if (guarded()) testhost::rt::countLock();
  return real.get()(guard);
}

int clock_nanosleep(clockid_t c, int flags, const timespec* t, timespec* rest) {
  static Real<int (*)(clockid_t, int, const timespec*, timespec*)> real{"clock_nanosleep"};
  if (guarded()) testhost::rt::countLock();
  return real.get()(c, flags, t, rest);
}

}  // extern "C"

#endif  // QUENZ_RTCHECK_OFF
