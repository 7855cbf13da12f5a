/*
 * Passes a message through the level filter, then to the sink if one is set, otherwise to a
 * standard stream as one line. The printf-style call tests the filter before it formats, then
 * hands the finished text to the plain call, which tests it again.
 */
#include "tarn/log.h"

#include <algorithm>
#include <climits>
#include <cstdarg>
#include <cstdio>
#include <string>

namespace tarn {

namespace detail {

LogState& logState() {
  static LogState state;
  return state;
}

}  // namespace detail

namespace {

bool passes(LogLevel level, const detail::LogState& state) {
  return level != LogLevel::None &&
         static_cast<int32_t>(level) >= static_cast<int32_t>(state.minimum);
}

}  // namespace

void logMessage(LogLevel level, std::string_view text) {
  if (level == LogLevel::None) return;
  const detail::LogState& state = detail::logState();
  if (!passes(level, state)) return;
  if (state.sink) {
    state.sink(level, text);
    return;
  }
  std::FILE* stream = static_cast<int32_t>(level) <= 1 ? stdout : stderr;
  // One call per line; a text beyond the precision's int range is cut rather than over-read.
  const int length = static_cast<int>(std::min<size_t>(text.size(), INT_MAX));
  std::fprintf(stream, "%.*s\n", length, text.data());
  if (stream == stdout) std::fflush(stream);
}

void logFormat(LogLevel level, const char* format, ...) {
  if (level == LogLevel::None || !passes(level, detail::logState())) return;
  std::va_list args;
  va_start(args, format);
  std::va_list measure;
  // Measuring uses up an argument list, so it runs on a copy and leaves `args` for the writing.
  va_copy(measure, args);
  int length = std::vsnprintf(nullptr, 0, format, measure);
  va_end(measure);
  if (length < 0) length = 0;
  std::string text(static_cast<size_t>(length), '\0');
  // The extra one is for the terminating null: "ab" has length 2 and needs size 3.
  std::vsnprintf(text.data(), text.size() + 1, format, args);
  va_end(args);
  logMessage(level, text);
}

}  // namespace tarn
