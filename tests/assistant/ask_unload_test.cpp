// A key read that outlives the module holding its code: the host unloads the plug-in while the
// keyring hangs, and the read returns later. Runs inside tests/support/private-keyring; this
// program does not link the assistant: the module brings it, as the plug-in brings it into a host.
#include <dirent.h>
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <thread>

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

int threads() {
  int count = 0;
  if (DIR* tasks = ::opendir("/proc/self/task")) {
    while (const dirent* entry = ::readdir(tasks)) count += entry->d_name[0] != '.';
    ::closedir(tasks);
  }
  return count;
}

struct Module {
  void* handle = ::dlopen(QUENZ_ASK_MODULE, RTLD_NOW | RTLD_LOCAL);
  int (*start)(const char*) = reinterpret_cast<int (*)(const char*)>(::dlsym(handle, "quenzAskStart"));
  int (*state)() = reinterpret_cast<int (*)()>(::dlsym(handle, "quenzAskState"));
  int (*reading)() = reinterpret_cast<int (*)()>(::dlsym(handle, "quenzAskReading"));
  int (*unload)() = reinterpret_cast<int (*)()>(::dlsym(handle, "quenzAskUnload"));
};

bool loaded() {
  void* handle = ::dlopen(QUENZ_ASK_MODULE, RTLD_NOW | RTLD_NOLOAD);
  if (handle) ::dlclose(handle);
  return handle != nullptr;
}

TEST(AskModule, AKeyReadThatOutlivesItsModuleStillFindsItsCode) {
  ::alarm(60);  // a hang ends the program rather than waiting for ctest's time-out
  const pid_t keyring = static_cast<pid_t>(std::atoi(std::getenv("QUENZ_TEST_KEYRING_PID")));
  const char* home = std::getenv("HOME");

  // The keyring answers: the module goes whole.
  {
    Module module;
    ASSERT_NE(module.handle, nullptr) << ::dlerror();
    EXPECT_EQ(module.start(home), 3);
    const auto end = Clock::now() + 10s;
    while (module.state() == 3 && Clock::now() < end) std::this_thread::sleep_for(5ms);
    EXPECT_EQ(module.state(), 1);  // no key stored
    EXPECT_EQ(module.unload(), 1);
    ASSERT_EQ(::dlclose(module.handle), 0);
    EXPECT_FALSE(loaded());
  }

  // The keyring hangs: the module is kept for the read that still runs in its code.
  ::kill(keyring, SIGSTOP);
  Module module;
  ASSERT_NE(module.handle, nullptr) << ::dlerror();
  EXPECT_EQ(module.start(home), 3);
  // The request's worker starts the read: once it runs, it is in the stopped keyring.
  const auto started = Clock::now() + 30s;
  while (module.reading() == 0 && Clock::now() < started) std::this_thread::sleep_for(1ms);
  ASSERT_EQ(module.reading(), 1);
  const int running = threads();
  const auto unloading = Clock::now();
  const int unloaded = module.unload();
  EXPECT_GE(Clock::now() - unloading, 900ms);
  ::dlclose(module.handle);
  ::kill(keyring, SIGCONT);
  ASSERT_EQ(unloaded, 2);
  EXPECT_TRUE(loaded());

  // The read returns into the kept code and its thread ends; the program goes on.
  const auto end = Clock::now() + 30s;
  while (threads() >= running && Clock::now() < end) std::this_thread::sleep_for(10ms);
  EXPECT_LT(threads(), running);
  std::this_thread::sleep_for(100ms);
  ::alarm(0);
}

}  // namespace
