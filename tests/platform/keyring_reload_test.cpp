// Runs inside tests/support/private-keyring. This program itself does not link libsecret: the
// module brings it, as the plug-in brings it into a host.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <string>

namespace {

TEST(KeyringModule, LoadsUsesAndUnloadsThreeTimesWithoutAMessage) {
  // A libsecret loaded twice into one GLib can also hang in its type registration: end the
  // program then rather than wait for ctest's time-out.
  ::alarm(30);
  ASSERT_EQ(::dlopen("libsecret-1.so.0", RTLD_NOW | RTLD_NOLOAD), nullptr)
      << "libsecret must come with the module only";
  // GLib's warnings and criticals go to stderr: catch them in a file.
  std::fflush(stderr);
  const int saved = ::dup(2);
  std::FILE* captured = std::tmpfile();
  ASSERT_NE(captured, nullptr);
  ::dup2(::fileno(captured), 2);
  for (int round = 0; round < 3; ++round) {
    void* module = ::dlopen(QUENZ_KEYRING_MODULE, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(module, nullptr) << ::dlerror();
    using RoundTrip = int (*)(const char*);
    auto roundTrip = reinterpret_cast<RoundTrip>(::dlsym(module, "quenzKeyringRoundTrip"));
    ASSERT_NE(roundTrip, nullptr);
    EXPECT_EQ(roundTrip("reload"), 0) << "round " << round;
    ASSERT_EQ(::dlclose(module), 0);
    // The module is really gone, libsecret stays.
    EXPECT_EQ(::dlopen(QUENZ_KEYRING_MODULE, RTLD_NOW | RTLD_NOLOAD), nullptr) << round;
    EXPECT_NE(::dlopen("libsecret-1.so.0", RTLD_NOW | RTLD_NOLOAD), nullptr) << round;
  }
  std::fflush(stderr);
  ::dup2(saved, 2);
  ::close(saved);
  std::rewind(captured);
  std::string printed;
  for (int c; (c = std::fgetc(captured)) != EOF;) printed += static_cast<char>(c);
  std::fclose(captured);
  EXPECT_EQ(printed, "");
  ::alarm(0);
}

}  // namespace
