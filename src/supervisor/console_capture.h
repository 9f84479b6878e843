// Console capture: the line loop that reads the game's joined output and
// hands each line to the sinks (the tail, the echo, the line callback, the
// log file), and the reader task around it. Private to the supervisor.
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

#include "base/error.h"
#include "supervisor/console_log.h"
#include "supervisor/console_tail.h"
#include "supervisor/pipe.h"
#include "supervisor/supervisor.h"
#include "supervisor/tasks.h"

namespace zarvo::supervisor {

// Bytes read at once, and the length at which a line without a line feed is
// cut. Together they bound the memory one console line can take.
inline constexpr size_t kReadBuffer = 64 * 1024;
inline constexpr size_t kLineCut = 1024 * 1024;

// Where copyLines delivers complete lines, each with its line feed.
class LineSink {
 public:
  virtual ~LineSink() = default;
  virtual void Write(std::string_view line) = 0;
  // Called before each wait for more input.
  virtual void Flush() {}
};

// What copyLines ends with: the bytes of a line not yet completed (possibly
// empty) and the read error that ended it.
struct CopyEnd {
  std::string pending;
  Error err;
};

// Reads `source` through a 64 KiB buffer and writes every line, with its
// line feed, to `sink`; the first line starts with `partial`. A line that
// reaches 1 MiB without a line feed is written as a line of its own (a line
// feed added) and the rest starts a new line. Returns at the first read
// error.
CopyEnd copyLines(LineSink& sink, ByteSource& source, std::string partial);

// Calls `fn` once per line of `bytes` (split after each line feed; the last
// piece may have none) with the line's text without the carriage returns and
// line feeds at its end. A lone line feed gives an empty line.
void lineFuncWrite(const LineFunc& fn, std::string_view bytes);

// The sinks of one reader, in delivery order: the tail (always), the echo,
// the line callback and the log file, each when set. A sink that fails a
// write ends that line's delivery to the sinks after it.
class ConsoleSinks final : public LineSink {
 public:
  // `tail` is not owned and outlives this.
  ConsoleSinks(ConsoleTail& tail, WriteFunc echo, LineFunc on_line, LogFile* log)
      : tail_(tail), echo_(std::move(echo)), on_line_(std::move(on_line)), log_(log) {}

  void Write(std::string_view line) override;
  void Flush() override;

 private:
  ConsoleTail& tail_;
  WriteFunc echo_;
  LineFunc on_line_;
  LogFile* log_;  // not owned; may be null
};

// What the reader task reports when it ends.
struct ReaderEnd {
  bool eof = false;     // the output ended for good
  std::string partial;  // a line begun but not completed (read deadline only)
};

// The body of the reader task: copies `out` to the sinks, starting with
// `partial`. When a read deadline stops it, it reports the pending bytes and
// leaves the pipe and the log file open for the next reader. On any other
// end it writes the pending bytes as a last line (a line feed added), closes
// the pipe and the log file and reports eof. The report goes to `done`.
void runReader(ConsoleTail& tail, const WriteFunc& echo, const LineFunc& on_line,
               std::shared_ptr<OutputPipe> out, std::shared_ptr<LogFile> log, std::string partial,
               Mailbox<ReaderEnd>& done);

}  // namespace zarvo::supervisor
