// Structured logging: one logfmt record a line on standard error.
//
//   time=2026-12-15T11:04:05.123Z level=INFO msg="server started" component=supervisor pid=4242
//
// A Logger is a cheap value; `with` returns a child that adds attributes to
// every record. Records are written whole under a lock, so lines from several
// threads never mix. Never log secrets (passwords, tokens, keys, proofs).
//
//   Logger log = Logger::stderrLogger(LogLevel::kInfo).with("component", "supervisor");
//   log.info("server started", {{"pid", 4242}, {"log", path}});
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <memory>
#include <mutex>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "base/duration.h"
#include "base/error.h"

namespace zarvo {

enum class LogLevel { kDebug = 0, kInfo = 1, kWarn = 2, kError = 3 };

// Where finished lines go. Implementations must be safe for concurrent use.
class LogSink {
 public:
  virtual ~LogSink() = default;
  virtual void write(std::string_view line) = 0;
};

// Lines kept in memory, for tests.
class MemoryLogSink : public LogSink {
 public:
  void write(std::string_view line) override;
  std::vector<std::string> lines() const;
  // The lines that hold `text`.
  std::vector<std::string> linesWith(std::string_view text) const;
  // The whole output as one text.
  std::string text() const;

 private:
  mutable std::mutex mu_;           // guards lines_
  std::vector<std::string> lines_;  // guarded by mu_
};

// Lines written to a stream (a command's error stream in tests), one lock
// around each line. The stream must outlive the sink.
class StreamLogSink : public LogSink {
 public:
  explicit StreamLogSink(std::ostream& out) : out_(out) {}
  void write(std::string_view line) override;

 private:
  std::mutex mu_;  // keeps records whole
  std::ostream& out_;
};

// The most bytes of an attribute's value or a message in a line; a longer
// one is cut (at a character boundary) and ends with a marker, "...[cut,
// 4096 bytes]", so that what a client sends (a 4 KB user name) cannot fill
// the log whatever the call site. An error's text, written by the program
// from bounded pieces, may run longer.
inline constexpr size_t kMaxLogValue = 1024;
inline constexpr size_t kMaxLogError = 8192;

// `value` when it has at most `most` bytes, else cut as above.
std::string cutLogValue(std::string_view value, size_t most = kMaxLogValue);

// One key=value attribute. The value is kept as text, cut to kMaxLogValue
// (kMaxLogError for an error); strings with blanks, quotes, '=' or control
// bytes are quoted when written.
struct LogAttr {
  LogAttr(std::string_view k, std::string_view v) : key(k), value(cutLogValue(v)) {}
  LogAttr(std::string_view k, const char* v)
      : LogAttr(k, v == nullptr ? std::string_view() : std::string_view(v)) {}
  LogAttr(std::string_view k, const std::string& v) : LogAttr(k, std::string_view(v)) {}
  LogAttr(std::string_view k, bool v) : key(k), value(v ? "true" : "false") {}
  LogAttr(std::string_view k, int v) : key(k), value(std::to_string(v)) {}
  LogAttr(std::string_view k, long v) : key(k), value(std::to_string(v)) {}
  LogAttr(std::string_view k, long long v) : key(k), value(std::to_string(v)) {}
  LogAttr(std::string_view k, unsigned v) : key(k), value(std::to_string(v)) {}
  LogAttr(std::string_view k, unsigned long v) : key(k), value(std::to_string(v)) {}
  LogAttr(std::string_view k, unsigned long long v) : key(k), value(std::to_string(v)) {}
  LogAttr(std::string_view k, double v);
  LogAttr(std::string_view k, const Error& e)
      : key(k), value(cutLogValue(e.message(), kMaxLogError)) {}
  template <typename Rep, typename Period>
  LogAttr(std::string_view k, std::chrono::duration<Rep, Period> d)
      : key(k), value(formatDuration(std::chrono::duration_cast<Duration>(d))) {}
  LogAttr(std::string_view k, std::chrono::system_clock::time_point t);

  std::string key;
  std::string value;
};

class Logger {
 public:
  using Clock = std::chrono::system_clock;

  // A logger writing to `sink`, dropping records below `min`.
  Logger(std::shared_ptr<LogSink> sink, LogLevel min);
  // Writes to standard error.
  static Logger stderrLogger(LogLevel min);
  // Drops everything.
  static Logger discard();

  Logger with(LogAttr attr) const;
  Logger with(std::string_view key, std::string_view value) const {
    return with(LogAttr(key, value));
  }
  // A child whose records carry a fixed time, for tests of the layout.
  Logger withClock(Clock::time_point (*now)()) const;

  bool enabled(LogLevel level) const;
  void log(LogLevel level, std::string_view msg, std::initializer_list<LogAttr> attrs = {}) const;
  void debug(std::string_view msg, std::initializer_list<LogAttr> attrs = {}) const {
    log(LogLevel::kDebug, msg, attrs);
  }
  void info(std::string_view msg, std::initializer_list<LogAttr> attrs = {}) const {
    log(LogLevel::kInfo, msg, attrs);
  }
  void warn(std::string_view msg, std::initializer_list<LogAttr> attrs = {}) const {
    log(LogLevel::kWarn, msg, attrs);
  }
  void error(std::string_view msg, std::initializer_list<LogAttr> attrs = {}) const {
    log(LogLevel::kError, msg, attrs);
  }

 private:
  std::shared_ptr<LogSink> sink_;  // null: discard
  LogLevel min_;
  std::string prefix_attrs_;  // " k=v k=v" written after msg
  Clock::time_point (*now_)() = nullptr;
};

// Appends key=value to `out` in logfmt, quoting the value when needed.
void appendLogfmt(std::string& out, std::string_view key, std::string_view value);

// RFC 3339 UTC with milliseconds: 2026-12-15T11:04:05.123Z.
std::string formatLogTime(std::chrono::system_clock::time_point t);

}  // namespace zarvo
