#pragma once
// The engine's log: one process-wide level filter and destination for the short diagnostic lines
// of the renderer and the editor's GPU code.
//
//   tarn::logMessage(tarn::LogLevel::Warning, "Quenz editor: surface lost");
//   tarn::logFormat(tarn::LogLevel::Info, "Quenz editor: %d pipelines", count);
//
// Info lines go to standard output, warnings and errors to standard error, one write per message
// so that lines from different threads never interleave within a line.

#include <cstdint>
#include <functional>
#include <string_view>

namespace tarn {

enum class LogLevel : int32_t { Info = 1, Warning = 2, Error = 3, None = 4 };

namespace detail {

// Made on first use and only read afterwards. Nothing in Quenz changes either field; a test may.
struct LogState {
  LogLevel minimum = LogLevel::Info;
  std::function<void(LogLevel, std::string_view)> sink;  // replaces the streams when set
};

LogState& logState();

}  // namespace detail

// [thread-safe] Logs `text` (exactly its bytes, then a line feed) when `level` passes the filter.
void logMessage(LogLevel level, std::string_view text);

// [thread-safe] printf-style; filtered messages are never formatted.
void logFormat(LogLevel level, const char* format, ...) __attribute__((format(printf, 2, 3)));

}  // namespace tarn
