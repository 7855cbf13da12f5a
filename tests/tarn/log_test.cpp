/*
 * Checks the exact bytes the log functions send to stdout, stderr or a sink, by running each call
 * with both streams captured. The sink is state shared by the whole program, so the stream tests
 * need it unset and the test that installs one clears it again.
 */
#include "tarn/log.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using tarn::LogLevel;

struct Captured {
  std::string out, err;
};

template <typename Body>
Captured capture(Body body) {
  testing::internal::CaptureStdout();
  testing::internal::CaptureStderr();
  body();
  return {testing::internal::GetCapturedStdout(), testing::internal::GetCapturedStderr()};
}

TEST(Log, LevelsChooseTheStreamAndTheFilter) {
  struct Case {
    LogLevel level;
    const char* out;
    const char* err;
  };
  // None and the value 0 are dropped whole: not even the newline is written.
  const Case cases[] = {
      {LogLevel::Info, "x\n", ""},
      {LogLevel::Warning, "", "x\n"},
      {LogLevel::Error, "", "x\n"},
      {LogLevel::None, "", ""},
      {static_cast<LogLevel>(0), "", ""},
  };
  for (const Case& c : cases) {
    Captured got = capture([&] { tarn::logMessage(c.level, "x"); });
    EXPECT_EQ(got.out, c.out) << "level " << int(c.level);
    EXPECT_EQ(got.err, c.err) << "level " << int(c.level);
  }
}

TEST(Log, WritesExactlyTheGivenBytes) {
  std::string_view part("abcdef", 3);  // not terminated after "abc"
  Captured got = capture([&] { tarn::logMessage(LogLevel::Info, part); });
  EXPECT_EQ(got.out, "abc\n");
}

TEST(Log, FormatsWithoutCuttingAndFormatsNothingWhenFiltered) {
  Captured empty = capture([] { tarn::logFormat(LogLevel::Error, "%s", ""); });
  EXPECT_EQ(empty.err, "\n");

  // Long enough that a formatter with a small fixed buffer would lose the closing "|7>".
  std::string big(10000, 'q');
  Captured whole = capture([&] { tarn::logFormat(LogLevel::Warning, "<%s|%d>", big.c_str(), 7); });
  EXPECT_EQ(whole.err, "<" + big + "|7>\n");

  Captured none = capture([] { tarn::logFormat(LogLevel::None, "%s", "x"); });
  EXPECT_EQ(none.out + none.err, "");
}

TEST(Log, SinkReceivesMessagesInsteadOfTheStreams) {
  std::string seen;
  tarn::detail::logState().sink = [&](LogLevel level, std::string_view text) {
    seen += std::to_string(int(level)) + ":" + std::string(text) + ";";
  };
  Captured got = capture([] {
    tarn::logMessage(LogLevel::Warning, "w");
    tarn::logFormat(LogLevel::Info, "n=%d", 3);
  });
  // The sink holds `seen` by reference, so it must be removed before this test returns.
  tarn::detail::logState().sink = nullptr;
  // Warning is 2 and Info 1; the sink gets the text without the newline the streams get.
  EXPECT_EQ(seen, "2:w;1:n=3;");
  EXPECT_EQ(got.out + got.err, "");
}

}  // namespace
