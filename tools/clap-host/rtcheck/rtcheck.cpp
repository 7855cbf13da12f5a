// Interposes the allocator and the blocking primitives for the whole program (and for any
// plug-in it dlopen()s, which binds to the program's definitions first), counting the calls
// made inside the test host's guarded regions. Linked only into tests and benchmarks.
#include <dlfcn.h>
#include <pthread.h>
#include <semaphore.h>
#include <time.h>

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
  static auto real = next<int (*)(pthread_mutex_t*)>("pthread_mutex_lock");
  if (guarded()) testhost::rt::countLock();
  return real(m);
}
int pthread_mutex_trylock(pthread_mutex_t* m) {
  static auto real = next<int (*)(pthread_mutex_t*)>("pthread_mutex_trylock");
  if (guarded()) testhost::rt::countLock();
  return real(m);
}
int pthread_rwlock_rdlock(pthread_rwlock_t* l) {
  static auto real = next<int (*)(pthread_rwlock_t*)>("pthread_rwlock_rdlock");
  if (guarded()) testhost::rt::countLock();
  return real(l);
}
int pthread_rwlock_wrlock(pthread_rwlock_t* l) {
  static auto real = next<int (*)(pthread_rwlock_t*)>("pthread_rwlock_wrlock");
  if (guarded()) testhost::rt::countLock();
  return real(l);
}
int sem_wait(sem_t* s) {
  static auto real = next<int (*)(sem_t*)>("sem_wait");
  if (guarded()) testhost::rt::countLock();
  return real(s);
}

// Waits with a time-out, condition waits and sleeps block the thread just the same.
int pthread_mutex_timedlock(pthread_mutex_t* m, const timespec* t) {
  static auto real = next<int (*)(pthread_mutex_t*, const timespec*)>("pthread_mutex_timedlock");
  if (guarded()) testhost::rt::countLock();
  return real(m, t);
}
int pthread_mutex_clocklock(pthread_mutex_t* m, clockid_t c, const timespec* t) {
  static auto real =
      next<int (*)(pthread_mutex_t*, clockid_t, const timespec*)>("pthread_mutex_clocklock");
  if (guarded()) testhost::rt::countLock();
  return real(m, c, t);
}
int pthread_cond_wait(pthread_cond_t* c, pthread_mutex_t* m) {
  static auto real = next<int (*)(pthread_cond_t*, pthread_mutex_t*)>("pthread_cond_wait");
  if (guarded()) testhost::rt::countLock();
  return real(c, m);
}
int pthread_cond_timedwait(pthread_cond_t* c, pthread_mutex_t* m, const timespec* t) {
  static auto real =
      next<int (*)(pthread_cond_t*, pthread_mutex_t*, const timespec*)>("pthread_cond_timedwait");
  if (guarded()) testhost::rt::countLock();
  return real(c, m, t);
}
int pthread_cond_clockwait(pthread_cond_t* c, pthread_mutex_t* m, clockid_t k, const timespec* t) {
  static auto real = next<int (*)(pthread_cond_t*, pthread_mutex_t*, clockid_t, const timespec*)>(
      "pthread_cond_clockwait");
  if (guarded()) testhost::rt::countLock();
  return real(c, m, k, t);
}
int sem_timedwait(sem_t* s, const timespec* t) {
  static auto real = next<int (*)(sem_t*, const timespec*)>("sem_timedwait");
  if (guarded()) testhost::rt::countLock();
  return real(s, t);
}
int sem_clockwait(sem_t* s, clockid_t c, const timespec* t) {
  static auto real = next<int (*)(sem_t*, clockid_t, const timespec*)>("sem_clockwait");
  if (guarded()) testhost::rt::countLock();
  return real(s, c, t);
}
int nanosleep(const timespec* t, timespec* rest) {
  static auto real = next<int (*)(const timespec*, timespec*)>("nanosleep");
  if (guarded()) testhost::rt::countLock();
  return real(t, rest);
}
int clock_nanosleep(clockid_t c, int flags, const timespec* t, timespec* rest) {
  static auto real = next<int (*)(clockid_t, int, const timespec*, timespec*)>("clock_nanosleep");
  if (guarded()) testhost::rt::countLock();
  return real(c, flags, t, rest);
}

}  // extern "C"

#endif  // QUENZ_RTCHECK_OFF
