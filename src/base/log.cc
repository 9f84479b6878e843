/*
 * Builds logfmt records and hands each finished line to a sink. Logger::log checks the level, then
 * appends time, level, message, inherited attributes and the call's own attributes, in that order,
 * all through appendLogfmt. Loggers are values: with and withClock change a copy, which goes on
 * sharing the parent's sink. The sinks add the line ending and hold their own mutex, so the Logger
 * itself takes no lock.
 */
#include "base/log.h"

#include <fmt/format.h>
#include <unistd.h>

#include <ctime>

namespace zarvo {

void MemoryLogSink::write(std::string_view line) {
  std::lock_guard lock(mu_);
  lines_.emplace_back(line);
}

std::vector<std::string> MemoryLogSink::lines() const {
  std::lock_guard lock(mu_);
  return lines_;
}

// Searches the copy that lines() returns, so mu_ is not held here; taking it around that call
// would deadlock, as std::mutex is not recursive.
std::vector<std::string> MemoryLogSink::linesWith(std::string_view text) const {
  std::vector<std::string> found;
  for (const std::string& line : lines()) {
    if (line.find(text) != std::string::npos) found.push_back(line);
  }
  return found;
}

std::string MemoryLogSink::text() const {
  std::string out;
  for (const std::string& line : lines()) out += line + "\n";
  return out;
}

void StreamLogSink::write(std::string_view line) {
  std::lock_guard lock(mu_);
  out_ << line << '\n';
  out_.flush();
}

namespace {

class StderrSink : public LogSink {
 public:
  void write(std::string_view line) override {
    std::string buf(line);
    buf += '\n';
    // Held across the whole loop, because write may take only part of the buffer and another
    // thread's record could otherwise land in the gap.
    std::lock_guard lock(mu_);
    size_t off = 0;
    while (off < buf.size()) {
      ssize_t n = ::write(STDERR_FILENO, buf.data() + off, buf.size() - off);
      if (n <= 0) return;  // nowhere left to report a logging failure
      off += static_cast<size_t>(n);
    }
  }

 private:
  std::mutex mu_;  // keeps records whole
};

// An empty value is quoted so that it shows as key="". The bytes are read as unsigned, so UTF-8
// bytes from 0x80 up do not compare below the blank and need no quotes.
bool needsQuote(std::string_view v) {
  if (v.empty()) return true;
  for (unsigned char c : v) {
    if (c <= ' ' || c == '"' || c == '=' || c == '\\' || c == 0x7f) return true;
  }
  return false;
}

const char* levelName(LogLevel level) {
  switch (level) {
    case LogLevel::kDebug:
      return "DEBUG";
    case LogLevel::kInfo:
      return "INFO";
    case LogLevel::kWarn:
      return "WARN";
    case LogLevel::kError:
      return "ERROR";
  }
  return "INFO";
}

}  // namespace

std::string cutLogValue(std::string_view value, size_t most) {
  // Past this check value[most] exists, so the loop below may look at the first byte left out.
  // With most = 2, "a\xc3\xa9" has a continuation byte at index 2, so end steps back to 1 and the
  // result is "a...[cut, 3 bytes]". The marker comes on top of `most`.
  if (value.size() <= most) return std::string(value);
  // Back to the start of a UTF-8 sequence, so that the cut splits none.
  size_t end = most;
  while (end > 0 && (static_cast<unsigned char>(value[end]) & 0xC0) == 0x80) --end;
  return fmt::format("{}...[cut, {} bytes]", value.substr(0, end), value.size());
}

LogAttr::LogAttr(std::string_view k, double v) : key(k), value(fmt::format("{}", v)) {}

LogAttr::LogAttr(std::string_view k, std::chrono::system_clock::time_point t)
    : key(k), value(formatLogTime(t)) {}

// Only the value is quoted or escaped. The key is written as it stands, so callers must pass one
// without blanks, '=' or quotes.
void appendLogfmt(std::string& out, std::string_view key, std::string_view value) {
  out += key;
  out += '=';
  if (!needsQuote(value)) {
    out += value;
    return;
  }
  out += '"';
  for (unsigned char c : value) {
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      default:
        // Other control bytes become hex, such as \x1b, so no value can break the line; bytes from
        // 0x80 up pass unchanged.
        if (c < 0x20 || c == 0x7f) {
          out += fmt::format("\\x{:02x}", c);
        } else {
          out += static_cast<char>(c);
        }
    }
  }
  out += '"';
}

std::string formatLogTime(std::chrono::system_clock::time_point t) {
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(t.time_since_epoch()).count();
  std::time_t secs = static_cast<std::time_t>(ms / 1000);
  // Division truncates toward zero, so times before the epoch need a step back. For -1500 ms, secs
  // goes from -1 to -2 and the millisecond part below becomes 500, giving 23:59:58.500.
  if (ms % 1000 < 0) --secs;
  std::tm tm{};
  gmtime_r(&secs, &tm);
  return fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}.{:03}Z", tm.tm_year + 1900, tm.tm_mon + 1,
                     tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec, ((ms % 1000) + 1000) % 1000);
}

Logger::Logger(std::shared_ptr<LogSink> sink, LogLevel min) : sink_(std::move(sink)), min_(min) {}

Logger Logger::stderrLogger(LogLevel min) { return Logger(std::make_shared<StderrSink>(), min); }

Logger Logger::discard() { return Logger(nullptr, LogLevel::kError); }

// The attribute is encoded once, here, and kept with its leading blank, so log can append the
// prefix straight after msg. A repeated key is not replaced; both pairs are written.
Logger Logger::with(LogAttr attr) const {
  Logger child = *this;
  child.prefix_attrs_ += ' ';
  appendLogfmt(child.prefix_attrs_, attr.key, attr.value);
  return child;
}

Logger Logger::withClock(Clock::time_point (*now)()) const {
  Logger child = *this;
  child.now_ = now;
  return child;
}

// False at every level for a null sink, which is what lets log use sink_ without a check of its
// own.
bool Logger::enabled(LogLevel level) const { return sink_ && level >= min_; }

void Logger::log(LogLevel level, std::string_view msg, std::initializer_list<LogAttr> attrs) const {
  if (!enabled(level)) return;
  std::string line;
  line.reserve(96 + prefix_attrs_.size());
  appendLogfmt(line, "time", formatLogTime(now_ ? now_() : Clock::now()));
  line += ' ';
  appendLogfmt(line, "level", levelName(level));
  line += ' ';
  if (msg.size() <= kMaxLogValue) {
    appendLogfmt(line, "msg", msg);
  } else {
    appendLogfmt(line, "msg", cutLogValue(msg));
  }
  line += prefix_attrs_;
  for (const LogAttr& attr : attrs) {
    line += ' ';
    appendLogfmt(line, attr.key, attr.value);
  }
  sink_->write(line);
}

}  // namespace zarvo
