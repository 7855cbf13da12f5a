#pragma once
// Runs a test under each process locale that could change how names and values read: "C", a
// ',' decimal separator (de_DE), a two-byte separator (ps_AF) and a single-byte Turkish locale in
// which the C library's case functions map 'I' and 'i' outside ASCII. tools/setup makes them.
#include <gtest/gtest.h>

#include <cctype>
#include <clocale>
#include <string>

namespace quenz_test {

class EveryLocale : public testing::TestWithParam<const char*> {
 protected:
  void SetUp() override {
    ASSERT_NE(std::setlocale(LC_ALL, GetParam()), nullptr)
        << GetParam() << " is missing: run tools/setup";
    const std::string name = GetParam();
    if (name.starts_with("tr_TR")) {
      // The trap the readers must not fall into: here toupper('i') is no 'I'.
      ASSERT_NE(std::toupper('i'), 'I');
      ASSERT_NE(std::tolower('I'), 'i');
    }
  }
  void TearDown() override { std::setlocale(LC_ALL, "C"); }
};

inline std::string localeName(const testing::TestParamInfo<const char*>& info) {
  const std::string name = info.param;
  return name.substr(0, name.find_first_of("_."));
}

}  // namespace quenz_test

#define QUENZ_EVERY_LOCALE(Suite)                                                                  \
  INSTANTIATE_TEST_SUITE_P(Locales, Suite,                                                         \
                           testing::Values("C", "de_DE.UTF-8", "ps_AF.UTF-8", "tr_TR.ISO-8859-9"), \
                           quenz_test::localeName)
