// Console log files: one per launch, "et_server_<local start time>.log" in
// the log folder, the oldest pruned. Private to the supervisor.
#pragma once

#include <chrono>
#include <memory>
#include <string>
#include <string_view>

#include "base/error.h"
#include "supervisor/console_tail.h"
#include "supervisor/pipe.h"
#include "supervisor/supervisor.h"

namespace zarvo::supervisor {

// An open console log file. Writes are gathered in a buffer of up to 64 KiB
// and written out by flush() (the console reader flushes whenever it waits
// for more output) or when the buffer is full, so that a flood of short
// lines costs one system call per buffer, not one per line. Not
// thread-safe: one user at a time (the reader that owns it).
class LogFile {
 public:
  LogFile(UniqueFd fd, std::string path) : fd_(std::move(fd)), path_(std::move(path)) {}
  ~LogFile();
  LogFile(const LogFile&) = delete;
  LogFile& operator=(const LogFile&) = delete;

  // Appends `bytes`. Errors of an earlier buffered write may show here.
  zarvo::Status write(std::string_view bytes);
  // Writes out what is buffered. On an error the buffered bytes are dropped.
  zarvo::Status flush();
  // Flushes (ignoring errors) and closes the file.
  void close();

  const std::string& path() const { return path_; }
  int fd() const { return fd_.get(); }

 private:
  zarvo::Status writeOut(std::string_view bytes);

  UniqueFd fd_;
  std::string path_;
  std::string buf_;
};

// "et_server_" + the local time as 2024-03-05_21-07-09 + ".log".
std::string logFileName(std::chrono::system_clock::time_point now);

// Opens (creating, appending) the log file for a launch at `now` in `dir`,
// creating the folder and its parents (mode 0755) when missing, then prunes
// the folder to `keep` files. Errors: "create <dir>: ...", "open <path>:
// ...". Precondition: dir is not empty.
Result<std::unique_ptr<LogFile>> openLog(const std::string& dir, int keep,
                                         std::chrono::system_clock::time_point now);

// Removes the oldest "et_server_*.log" files of `dir` (by name, which is
// start-time order) until `keep` remain; nothing when keep <= 0. Errors are
// ignored.
void pruneLogs(const std::string& dir, int keep);

// Replays the log file at `path` (of a process taken over) into `tail` and,
// when set, `on_line`, line by line from its beginning, and returns it open
// for appending. Errors: "open <path>: ...", "read <path>: ...".
Result<std::unique_ptr<LogFile>> replayLog(const std::string& path, ConsoleTail& tail,
                                           const LineFunc& on_line);

}  // namespace zarvo::supervisor
