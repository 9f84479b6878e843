#include "audit/rotating_files.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <string_view>

#include "base/syserror.h"

namespace zarvo::audit {

RotatingFiles::RotatingFiles(std::string path, int64_t max_bytes, int files)
    : path_(std::move(path)), max_bytes_(max_bytes), files_(std::max(1, files)) {}

RotatingFiles::~RotatingFiles() {
  if (fd_ >= 0) ::close(fd_);
}

std::string RotatingFiles::name(int index) const {
  return index == 0 ? path_ : fmt::format("{}.{}", path_, index);
}

Status RotatingFiles::rotate() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
  ::unlink(name(files_ - 1).c_str());
  for (int i = files_ - 2; i >= 0; --i) {
    if (::rename(name(i).c_str(), name(i + 1).c_str()) != 0 && errno != ENOENT) {
      return fail(errnoError(errno, fmt::format("rename {}", name(i))));
    }
  }
  if (files_ == 1) ::unlink(name(0).c_str());
  size_ = 0;
  return {};
}

Status RotatingFiles::Append(const std::string& line) {
  for (int attempt = 0; attempt < 2; ++attempt) {
    if (fd_ < 0) {
      fd_ = ::open(path_.c_str(), O_RDWR | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
      if (fd_ < 0) return fail(errnoError(errno, fmt::format("open {}", path_)));
      struct stat st {};
      if (::fstat(fd_, &st) != 0) return fail(errnoError(errno, fmt::format("stat {}", path_)));
      size_ = st.st_size;
      // A line cut by a crash is ended, so that the next one parses.
      char last = '\n';
      if (size_ > 0 && ::pread(fd_, &last, 1, size_ - 1) == 1 && last != '\n' &&
          ::write(fd_, "\n", 1) == 1) {
        ++size_;
      }
      // The umask cannot widen the mode, but a file made by hand may be wider.
      if ((st.st_mode & 07777) != 0600 && ::fchmod(fd_, 0600) != 0) {
        return fail(errnoError(errno, fmt::format("chmod {}", path_)));
      }
    }
    // A line longer than the limit still goes whole into a file of its own.
    if (size_ == 0 || size_ + static_cast<int64_t>(line.size()) <= max_bytes_) break;
    if (Status rotated = rotate(); !rotated) return rotated;
  }
  // One write for the whole line: a crash cuts at most this line.
  std::string_view left = line;
  while (!left.empty()) {
    ssize_t n = ::write(fd_, left.data(), left.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      Error err = errnoError(n < 0 ? errno : EIO, fmt::format("write {}", path_));
      // Reopened at the next line, which then starts on a line of its own
      // only if this one was written whole or not at all.
      ::close(fd_);
      fd_ = -1;
      return fail(std::move(err));
    }
    left.remove_prefix(static_cast<size_t>(n));
    size_ += n;
  }
  return {};
}

Result<std::vector<OpenFile>> RotatingFiles::OpenAll() const {
  std::vector<OpenFile> open;
  auto closeAll = [&] {
    for (const OpenFile& f : open) ::close(f.fd);
  };
  for (int i = files_ - 1; i >= 0; --i) {
    int fd = ::open(name(i).c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
      if (errno == ENOENT) continue;
      Error err = errnoError(errno, fmt::format("open {}", name(i)));
      closeAll();
      return fail(std::move(err));
    }
    struct stat st {};
    if (::fstat(fd, &st) != 0) {
      Error err = errnoError(errno, fmt::format("stat {}", name(i)));
      ::close(fd);
      closeAll();
      return fail(std::move(err));
    }
    open.push_back({fd, st.st_size});
  }
  return open;
}

FileLines::FileLines(std::vector<OpenFile> files) : files_(std::move(files)) {}

FileLines::~FileLines() {
  for (const OpenFile& f : files_) ::close(f.fd);
}

Result<bool> FileLines::fill() {
  static constexpr size_t kChunk = 64 * 1024;
  while (file_ < files_.size()) {
    const OpenFile& f = files_[file_];
    if (offset_ >= f.size) {
      ++file_;
      offset_ = 0;
      // A file's last line without its '\n' (a crash) ends with the file.
      if (start_ < buffer_.size() && !skipping_) {
        buffer_ += '\n';
        return true;
      }
      buffer_.clear();
      start_ = 0;
      skipping_ = false;
      continue;
    }
    size_t want = static_cast<size_t>(std::min<int64_t>(kChunk, f.size - offset_));
    buffer_.erase(0, start_);
    start_ = 0;
    size_t had = buffer_.size();
    buffer_.resize(had + want);
    ssize_t n = ::pread(f.fd, buffer_.data() + had, want, offset_);
    if (n < 0 && errno == EINTR) {
      buffer_.resize(had);
      continue;
    }
    if (n < 0) return fail(errnoError(errno, "read audit file"));
    buffer_.resize(had + static_cast<size_t>(n));
    if (n == 0) {
      offset_ = f.size;  // shorter than it was: read no further
      continue;
    }
    offset_ += n;
    return true;
  }
  return false;
}

Result<bool> FileLines::Next(std::string_view& line) {
  while (true) {
    size_t newline = buffer_.find('\n', start_);
    if (newline != std::string::npos) {
      std::string_view found(buffer_.data() + start_, newline - start_);
      start_ = newline + 1;
      if (skipping_) {
        skipping_ = false;
        continue;
      }
      line = found;
      return true;
    }
    // No whole line yet: a line too long is dropped as it comes.
    if (buffer_.size() - start_ > kMaxLine) {
      skipping_ = true;
      start_ = buffer_.size();
    }
    Result<bool> more = fill();
    if (!more) return fail(more.error());
    if (!*more) return false;
  }
}

}  // namespace zarvo::audit
