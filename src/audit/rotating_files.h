// One set of rotated files of the trail ("audit.log", "audit.log.1", ...
// the oldest last), appended to a line at a time and read back as a stream.
// Private to the audit component; not safe for concurrent use (the trail
// holds its lock around every call).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "base/error.h"

namespace zarvo::audit {

// An open file of a set and how much of it was there when opened: a reader
// reads no further, so a line being written is never half read.
struct OpenFile {
  int fd = -1;
  int64_t size = 0;
};

// The lines of open files, one file after the other, read in chunks of
// 64 KiB: memory stays bounded whatever the files' size. A line longer than
// kMaxLine (no entry the trail writes comes near) is skipped. Owns the files
// and closes them.
class FileLines {
 public:
  static constexpr size_t kMaxLine = 64 * 1024;

  explicit FileLines(std::vector<OpenFile> files);
  ~FileLines();
  FileLines(const FileLines&) = delete;
  FileLines& operator=(const FileLines&) = delete;

  // The next line without its '\n' (valid until the next call); false at
  // the end. Errors: a read that failed.
  Result<bool> Next(std::string_view& line);

 private:
  // Reads more of the current file into the buffer; false at its end.
  Result<bool> fill();

  std::vector<OpenFile> files_;
  size_t file_ = 0;     // the file being read
  int64_t offset_ = 0;  // how much of it was read
  std::string buffer_;  // read and not yet returned, from start_
  size_t start_ = 0;
  bool skipping_ = false;  // within a line too long to keep
};

class RotatingFiles {
 public:
  // `path` the newest file; a file is rotated before a line would take it
  // past `max_bytes`; at most `files` (at least 1) are kept.
  RotatingFiles(std::string path, int64_t max_bytes, int files);
  ~RotatingFiles();
  RotatingFiles(const RotatingFiles&) = delete;
  RotatingFiles& operator=(const RotatingFiles&) = delete;

  // Appends one line (ending in '\n') with one write(2), rotating first
  // when it would pass the size limit; creates the file (mode 0600).
  Status Append(const std::string& line);

  // The files that exist, oldest first, opened for reading; the caller
  // closes them. Errors: a file that exists but cannot be opened.
  Result<std::vector<OpenFile>> OpenAll() const;

  const std::string& path() const { return path_; }

 private:
  Status rotate();
  std::string name(int index) const;

  const std::string path_;
  const int64_t max_bytes_;
  const int files_;
  int fd_ = -1;
  int64_t size_ = 0;
};

}  // namespace zarvo::audit
