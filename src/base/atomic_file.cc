/*
 * Replaces a file so that a reader finds either the old content or the new, and reads whole files
 * back. New data goes to a temporary file in the same folder, is synced there and then renamed
 * over the target, after which the folder is synced. Errors carry the failed step and the path.
 */
#include "base/atomic_file.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cassert>
#include <cerrno>
#include <cstdlib>

namespace zarvo {

namespace {

// The folder holding `path`: "." for a bare name, "/" for a file at the root.
std::string folderOf(const std::string& path) {
  // "bans.json" gives ".", "/bans.json" gives "/" and "/a/b.json" gives "/a".
  size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

Status writeAll(int fd, std::string_view data, const std::string& name) {
  while (!data.empty()) {
    // A write may take fewer bytes than asked, so the loop goes on with the rest; a call
    // interrupted by a signal is repeated.
    ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return fail(errnoError(errno, fmt::format("write {}", name)));
    data.remove_prefix(static_cast<size_t>(n));
  }
  return {};
}

// Writes, sets the mode and syncs the open temporary file, and closes it in
// every case.
Status fillAndClose(int fd, const std::string& name, std::string_view data, mode_t mode) {
  // A step runs only if those before it succeeded, so the first error is the one reported. The
  // sync must precede the caller's rename, or a crash could leave the new name on incomplete data.
  Status s = writeAll(fd, data, name);
  if (s && ::fchmod(fd, mode) != 0) s = fail(errnoError(errno, fmt::format("chmod {}", name)));
  if (s && ::fsync(fd) != 0) s = fail(errnoError(errno, fmt::format("sync {}", name)));
  // Linux releases the descriptor even when close fails; never retry it.
  if (::close(fd) != 0 && s) s = fail(errnoError(errno, fmt::format("close {}", name)));
  return s;
}

// Makes the rename durable.
Status syncFolder(const std::string& dir) {
  int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return fail(errnoError(errno, fmt::format("open folder {}", dir)));
  Status s;
  if (::fsync(fd) != 0) s = fail(errnoError(errno, fmt::format("sync folder {}", dir)));
  ::close(fd);
  return s;
}

}  // namespace

Status writeFileAtomic(const std::string& path, std::string_view data, mode_t mode,
                       std::string_view temp_prefix) {
  assert(temp_prefix.find('/') == std::string_view::npos);
  std::string dir = folderOf(path);
  // The same folder means the same file system, without which rename fails. mkostemp replaces the
  // six X in place, so temp then names the real file.
  std::string temp = fmt::format("{}/{}XXXXXX", dir, temp_prefix);
  int fd = ::mkostemp(temp.data(), O_CLOEXEC);
  if (fd < 0) return fail(errnoError(errno, fmt::format("create temp file in {}", dir)));
  Status s = fillAndClose(fd, temp, data, mode);
  if (s && ::rename(temp.c_str(), path.c_str()) != 0) {
    s = fail(errnoError(errno, fmt::format("rename {} {}", temp, path)));
  }
  if (!s) {
    ::unlink(temp.c_str());
    return s;
  }
  // An error from here comes after the rename: the new content is already in place, but may not
  // survive a crash.
  return syncFolder(dir);
}

Result<std::string> readFile(const std::string& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return fail(errnoError(errno, fmt::format("open {}", path)));
  std::string out;
  char buf[65536];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      // Taken before the close, which may overwrite errno.
      Error err = errnoError(errno, fmt::format("read {}", path));
      ::close(fd);
      return fail(std::move(err));
    }
    if (n == 0) break;
    out.append(buf, static_cast<size_t>(n));
  }
  ::close(fd);
  return out;
}

}  // namespace zarvo
