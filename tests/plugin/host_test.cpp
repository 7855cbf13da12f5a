// The test host itself: it must notice the faults it exists to catch.
#include "tools/clap-host/host.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <pthread.h>
#include <semaphore.h>

#include <chrono>
#include <cstdlib>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "tools/clap-host/rt_guard.h"

namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;

// An entry that only counts its init and deinit calls.
int entryInits = 0, entryDeinits = 0;
const clap_plugin_entry kCountingEntry{CLAP_VERSION_INIT,
                                       [](const char*) {
                                         ++entryInits;
                                         return true;
                                       },
                                       [] { ++entryDeinits; },
                                       [](const char*) -> const void* { return nullptr; }};

TEST(TestHost, AModuleAssignedOverAnotherDeinitialisesItOnce) {
  entryInits = entryDeinits = 0;
  std::string error;
  {
    std::optional<testhost::Module> kept = testhost::Module::linked(&kCountingEntry, "a", error);
    std::optional<testhost::Module> moved = testhost::Module::linked(&kCountingEntry, "b", error);
    ASSERT_TRUE(kept && moved) << error;
    *kept = std::move(*moved);
    EXPECT_EQ(entryDeinits, 1) << "the replaced module's entry, at once";
    EXPECT_EQ(kept->entry(), &kCountingEntry);
    EXPECT_EQ(moved->entry(), nullptr);
  }
  EXPECT_EQ(entryInits, 2);
  EXPECT_EQ(entryDeinits, 2) << "the moved-from module deinitialises nothing";
}

TEST(TestHost, FlagsHostCallsOnTheWrongThread) {
  testhost::Host host;
  const clap_host* h = host.clapHost();
  auto* params = static_cast<const clap_host_params*>(h->get_extension(h, CLAP_EXT_PARAMS));
  auto* state = static_cast<const clap_host_state*>(h->get_extension(h, CLAP_EXT_STATE));
  ASSERT_TRUE(params && state);
  host.onAudioThread([&] {
    params->request_flush(h);  // never from the audio thread
    state->mark_dirty(h);      // main thread only
    h->request_callback(h);    // allowed anywhere
  });
  params->request_flush(h);
  const auto violations = host.violations();
  ASSERT_EQ(violations.size(), 2u);
  EXPECT_THAT(violations[0], HasSubstr("params.request_flush"));
  EXPECT_THAT(violations[1], HasSubstr("state.mark_dirty"));
}

TEST(TestHost, OffersExtensionsFinalDraftOrNot) {
  testhost::Host host;
  host.offer(testhost::Ext::ContextMenu, testhost::Offer::DraftOnly);
  host.offer(testhost::Ext::Gui, testhost::Offer::Off);
  const clap_host* h = host.clapHost();
  EXPECT_EQ(h->get_extension(h, CLAP_EXT_CONTEXT_MENU), nullptr);
  EXPECT_NE(h->get_extension(h, CLAP_EXT_CONTEXT_MENU_COMPAT), nullptr);
  EXPECT_EQ(h->get_extension(h, CLAP_EXT_GUI), nullptr);
  EXPECT_NE(h->get_extension(h, CLAP_EXT_LATENCY), nullptr);
}

TEST(TestHost, CountsAllocationsAndLocksOnlyInsideGuardedCalls) {
  if (!testhost::rt::instrumented()) GTEST_SKIP() << "built without the allocation counter";
  testhost::Host host;
  host.clearRtStats();
  std::mutex m;
  void* volatile p = nullptr;
  host.onAudioThread([&] {
    testhost::rt::enter();
    p = std::malloc(16);
    std::free(p);
    { std::lock_guard lock(m); }
    testhost::rt::leave();
    p = std::malloc(16);  // outside the guard
    std::free(p);
  });
  EXPECT_EQ(host.rtStats().allocations, 1u);
  EXPECT_EQ(host.rtStats().frees, 1u);
  EXPECT_EQ(host.rtStats().locks, 1u);
}

// Waiting is as bad as locking on the audio thread: a timed lock, a condition or semaphore wait
// and a sleep each count, also when they give up at once.
TEST(TestHost, CountsWaitsInsideGuardedCalls) {
  if (!testhost::rt::instrumented()) GTEST_SKIP() << "built without the allocation counter";
  testhost::Host host;
  host.clearRtStats();
  pthread_mutex_t mutex = PTHREAD_MUTEX_INITIALIZER;
  pthread_cond_t condition = PTHREAD_COND_INITIALIZER;
  sem_t semaphore;
  sem_init(&semaphore, 0, 0);
  host.onAudioThread([&] {
    timespec past{};  // long gone: every timed wait returns at once
    testhost::rt::enter();
    pthread_mutex_timedlock(&mutex, &past);             // 1 (takes it)
    pthread_cond_timedwait(&condition, &mutex, &past);  // 2
    pthread_mutex_unlock(&mutex);
    sem_timedwait(&semaphore, &past);                          // 3
    std::this_thread::sleep_for(std::chrono::nanoseconds(1));  // 4
    testhost::rt::leave();
  });
  sem_destroy(&semaphore);
  EXPECT_EQ(host.rtStats().locks, 4u);
}

// A function-local static first reached inside the guard runs its initialiser there, behind a
// guard that another thread arriving meanwhile waits on: that counts as a lock; reached again, it
// costs nothing and counts nothing.
TEST(TestHost, CountsTheFirstUseOfAFunctionLocalStatic) {
  if (!testhost::rt::instrumented()) GTEST_SKIP() << "built without the allocation counter";
  testhost::Host host;
  host.clearRtStats();
  static volatile int seed = 3;
  const auto firstUse = [] {
    static const int value = seed * 7;  // not a constant: a guarded initialisation
    return value;
  };
  int sum = 0;
  host.onAudioThread([&] {
    testhost::rt::enter();
    sum += firstUse();
    sum += firstUse();
    testhost::rt::leave();
  });
  EXPECT_EQ(sum, 42);
  EXPECT_EQ(host.rtStats().locks, 1u);
}

}  // namespace
